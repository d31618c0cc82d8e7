/*
 * Encodes a record with the gateway's frame builders, decodes the bytes with the client's codec
 * and demands the same record back. Each test fills a table of cases and hands it to
 * expect_round_trips, which checks the template id first and then the whole decoded message. The
 * tables pair full records with sparse ones, so that absent fields must come back as absent and
 * not as zero or empty text. Any change to a builder or to a decoder that the other does not
 * follow shows up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rithmic_protocol/envelope.hpp"
#include "rithmic_protocol/inbound_dispatch.hpp"
#include "rithmic_test_gateway.hpp"

namespace torvelane::rithmic_protocol {
namespace {

namespace frames = testing::gateway_frames;
using testing::Bytes;

// The template id is given as a plain number and not taken from the builder, so a builder that
// picks the wrong template fails even if a decoder accepts the frame.
struct RoundTrip {
  const char* name;
  Bytes frame;
  std::int32_t template_id;
  InboundMessage expected;
};

// A failed ASSERT leaves this function, so the cases after it in the same table are not run. The
// trace name tells which case it was.
void expect_round_trips(const std::vector<RoundTrip>& cases) {
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = decode_template_id(c.frame);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, c.template_id);
    auto decoded = decode_inbound_frame(c.frame);
    ASSERT_TRUE(decoded) << decoded.error().debug();
    // The comparison covers the message type as well as its fields: a replay end decoded as a bar
    // would fail here.
    EXPECT_EQ(*decoded, c.expected);
  }
}

// Sets every field that the reference_data builder can write, so a field that is dropped on the
// way makes the comparison fail.
RithmicReferenceData full_reference() {
  RithmicReferenceData data;
  data.min_qprice_change = 0.25;
  data.single_point_value = 50.0;
  data.symbol = "ESZ6";
  data.exchange = "CME";
  data.exchange_symbol = "ES";
  data.symbol_name = "E-Mini S&P 500";
  data.product_code = "ES";
  data.instrument_type = "Future";
  data.underlying_symbol = "ES";
  data.expiration_date = "20261218";
  data.currency = "USD";
  data.price_display_format = "4";
  data.min_qprice_change_precision = 2;
  return data;
}

// The opposite of the full record is one with just symbol and exchange, whose other fields must
// decode to nullopt. Hits and search ends share template 110 and refused references share 15 with
// good ones, so the decoder has to tell them apart by their codes.
TEST(GatewayFrames, InstrumentAnswersRoundTrip) {
  RithmicReferenceData minimal;
  minimal.symbol = "NQH7";
  minimal.exchange = "CME";
  const RithmicSearchResult hit{"CLF7", "NYMEX", "Crude Oil", "CL", "Future", "20261220"};
  const RithmicSearchResult bare{"GC", "COMEX", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  using Message = RithmicReferenceMessage;
  expect_round_trips({
      {"full reference", frames::reference_data(full_reference()), 15, Message{full_reference()}},
      {"minimal reference", frames::reference_data(minimal), 15, Message{minimal}},
      {"refused reference", frames::reference_data_rejected(), 15, Message{Message::ReferenceDataRejected{}}},
      {"search hit", frames::search_result(hit), 110, Message{hit}},
      {"bare search hit", frames::search_result(bare), 110, Message{bare}},
      {"search done", frames::search_completed(true), 110, Message{Message::SearchCompleted{true}}},
      {"search refused", frames::search_completed(false), 110, Message{Message::SearchCompleted{false}}},
  });
}

TEST(GatewayFrames, BarsRoundTrip) {
  // The minute bar has all four counts and the day bar below has none. The day bar also has marker
  // 0, which must survive as a real value.
  const TimeBarRecord minute{
      "ESZ6", "CME", "60", TimeBarUnit::Minute, 1'797'000'000, 6000.25, 6010.0, 5995.5, 6001.75, 812,
      4'100,  2'000, 2'100};
  const TimeBarRecord day{"CLF7", "NYMEX",      "1",          TimeBarUnit::Day, 0,           70.0, 70.0, 70.0,
                          70.0,   std::nullopt, std::nullopt, std::nullopt,     std::nullopt};
  // Two keys check that sequences, seconds and microseconds stay matched by position. 999'999 is
  // the last microsecond of a second, and the next key starts again at 0.
  TickBarRecord ticks{"ESZ6", "CME",  "500",  {{"17", 1'797'000'000, 999'999}, {"18", 1'797'000'001, 0}},
                      6000.0, 6002.0, 5999.0, 6001.0,
                      500,    730,    300,    430};
  // Leaves out the volume but keeps the other three counts, so a decoder that treats the counts as
  // all or nothing would fail.
  TickBarRecord one_key = ticks;
  one_key.keys.resize(1);
  one_key.volume = std::nullopt;
  using Message = BarMessage;
  expect_round_trips({
      {"live minute bar", frames::time_bar(minute, false), 250, Message{Message::TimeBar{minute, false}}},
      {"replayed day bar", frames::time_bar(day, true), 203, Message{Message::TimeBar{day, true}}},
      {"live tick bar", frames::tick_bar(ticks, false), 251, Message{Message::TickBar{ticks, false}}},
      {"replayed tick bar", frames::tick_bar(one_key, true), 207, Message{Message::TickBar{one_key, true}}},
      {"time replay done", frames::bar_replay_completed(BarKind::Time, true), 203,
       Message{Message::ReplayCompleted{BarKind::Time, true}}},
      {"tick replay refused", frames::bar_replay_completed(BarKind::Tick, false), 207,
       Message{Message::ReplayCompleted{BarKind::Tick, false}}},
  });
}

// Inbound market data is held as an optional message, so the expected value needs both wrappers. A
// frame that decodes to an empty optional does not equal it.
InboundMessage market(RithmicMarketMessage::Variant message) {
  return std::optional<RithmicMarketMessage>{RithmicMarketMessage{std::move(message)}};
}

TEST(GatewayFrames, MarketDataRoundTrips) {
  const RithmicTimestamp time{1'797'000'000, 123'456};
  const RithmicTrade trade{"ESZ6", "CME", 6001.25, time, 3, true, TradeAggressor::Sell};
  // Zero time and zero size are written to the frame, while the snapshot flag and the aggressor
  // are left out. They must come back as zeros, false and None.
  const RithmicTrade plain_trade{"ESZ6", "CME", 6001.5, {0, 0}, 0, false, TradeAggressor::None};
  using Side = QuoteSideUpdate;
  const RithmicQuote both{
      "ESZ6", "CME", Side{Side::Updated{6001.0, 12, 4}}, Side{Side::Updated{6001.25, 9, std::nullopt}},
      time,   true};
  // Neither side has a price here. The bid sets only the clear bit, giving clear 1 and presence 0,
  // and the ask must be read as Unchanged from the lack of both bits.
  const RithmicQuote mixed{"ESZ6", "CME", Side{Side::Cleared{}}, Side{Side::Unchanged{}}, time, false};
  // The second bid level holds a 0 where the ask level holds nullopt. The bid column is therefore
  // sent with its zero and the ask column is left out, and the decoder must keep the two apart.
  const RithmicOrderBook book{
      "ESZ6", "CME", {{3, 7, 6001.0, 20}, {1, 0, 6000.75, 5}}, {{2, std::nullopt, 6001.25, 8}}, time, true,
      true,   2};
  // The ask side is marked as not present, so the mask is 1, and the book has no time. Update type
  // 0 goes out as 1.
  const RithmicOrderBook bids_only{
      "ESZ6", "CME", {{std::nullopt, std::nullopt, 6001.0, 1}}, {}, std::nullopt, true, false, 0};
  // The priorities are above 4'294'967'295, so a decoder that cut them to 32 bits would fail.
  const RithmicDepthSnapshot snapshot_orders{RithmicDepthSnapshot::Orders{
      "ESZ6", "CME", 41, 1, 6001.25, {{"A1", 900'000'000'001, 2}, {"A2", 900'000'000'002, 5}}}};
  // A complete end with identity and sequence number, against a failed one below that has nothing
  // but its refusal codes.
  const RithmicDepthSnapshot snapshot_end{
      RithmicDepthSnapshot::End{true, RithmicSymbolExchange{"ESZ6", "CME"}, 42}};
  const RithmicDepthSnapshot snapshot_failed{RithmicDepthSnapshot::End{false, std::nullopt, std::nullopt}};
  // Only the middle entry has a previous price, so the frame holds flags 0, 1, 0 and one price. A
  // decoder that matched prices by entry position would give 6001.25 to the first entry.
  const RithmicDepthByOrder depth{"ESZ6",
                                  "CME",
                                  {{0, 0, 6001.0, std::nullopt, 2, 7, "B1"},
                                   {1, 1, 6001.5, 6001.25, 4, 8, "B2"},
                                   {2, 0, 6000.75, std::nullopt, 0, 9, "B3"}},
                                  43,
                                  time};
  // With no previous price in any entry the frame has no flags either, and the missing column must
  // not be taken for an error.
  const RithmicDepthByOrder no_previous{
      "ESZ6", "CME", {{0, 1, 6002.0, std::nullopt, 1, 1, "C1"}}, 44, std::nullopt};
  const RithmicDepthByOrderEnd end{{{"ESZ6", "CME"}, {"NQZ6", "CME"}}, 45, time};
  expect_round_trips({
      {"trade", frames::last_trade(trade), 150, market(trade)},
      {"plain trade", frames::last_trade(plain_trade), 150, market(plain_trade)},
      {"quote both sides", frames::best_bid_offer(both), 151, market(both)},
      {"quote cleared and unchanged", frames::best_bid_offer(mixed), 151, market(mixed)},
      {"order book", frames::order_book(book), 156, market(book)},
      {"bid-only book without time", frames::order_book(bids_only), 156, market(bids_only)},
      {"snapshot orders", frames::depth_snapshot(snapshot_orders), 116, market(snapshot_orders)},
      {"snapshot end", frames::depth_snapshot(snapshot_end), 116, market(snapshot_end)},
      {"snapshot failed", frames::depth_snapshot(snapshot_failed), 116, market(snapshot_failed)},
      {"depth by order", frames::depth_by_order(depth), 160, market(depth)},
      {"depth without previous prices", frames::depth_by_order(no_previous), 160, market(no_previous)},
      {"depth end", frames::depth_by_order_end(end), 161, market(end)},
  });
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
