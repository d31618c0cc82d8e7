// Writes the seed corpus of the dispatch fuzz target: every request the
// encoder produces, and the answers, market data and bars of every inbound
// template built with the tests' frame builder, so that the fuzzer starts from
// well-formed frames of every template.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "detail/field_ids.hpp"
#include "rithmic_protocol/request_encoder.hpp"
#include "wire_test_support.hpp"

namespace {

using namespace torvelane::rithmic_protocol;
using R = RithmicRequest;
using testing::FrameBuilder;
namespace field = detail::field;

}  // namespace

// Gathers every seed in memory, the encoded requests first and then the hand-built frames, and
// only then writes one file per seed. A request that fails to encode therefore leaves the
// directory untouched. Returns 2 for a wrong argument count, 1 when encoding or writing fails, and
// 0 once the loop over the files has finished.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  // The directory has to exist already: it is not created here, and without it the first file
  // fails to open and the run ends with 1.
  const std::filesystem::path directory(argv[1]);
  // Each pair is a file name and the bytes of one frame. Names must differ, since a second seed of
  // the same name would replace the first one's file and still be counted in the total printed at
  // the end.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seeds;

  // These go through the real encoder, unlike the frames further down. The values are given by
  // position, so they have to follow the order each request type expects; neighbouring texts or
  // numbers swapped by mistake would still compile. Both replay requests span 3,600, from
  // 1'700'000'000 to 1'700'003'600.
  const std::pair<const char*, RithmicRequest> requests[] = {
      {"request-system-info", {R::SystemInfo{}}},
      {"request-login",
       {R::Login{"user", "password", "Torvelane", "0.2.2", "Rithmic Test", RithmicPlant::Ticker}}},
      {"request-logout", {R::Logout{}}},
      {"request-heartbeat", {R::Heartbeat{}}},
      {"request-market-data",
       {R::MarketDataUpdate{"ESZ6", "CME", SubscriptionAction::Subscribe, true, true, false}}},
      {"request-depth-updates", {R::DepthByOrderUpdates{"ESZ6", "CME", SubscriptionAction::Subscribe}}},
      {"request-depth-snapshot", {R::DepthByOrderSnapshot{"ESZ6", "CME"}}},
      {"request-search",
       {R::SearchSymbols{"ES", "CME", "ES", RithmicInstrumentType::Future, SearchPattern::Contains}}},
      {"request-reference-data", {R::ReferenceData{"ESZ6", "CME"}}},
      {"request-time-bars",
       {R::TimeBarUpdate{"ESZ6", "CME", 1, TimeBarUnit::Minute, SubscriptionAction::Subscribe}}},
      {"request-time-bar-replay",
       {R::TimeBarReplay{"ESZ6", "CME", 1, TimeBarUnit::Minute, 1'700'000'000, 1'700'003'600, 60}}},
      {"request-tick-bars", {R::TickBarUpdate{"ESZ6", "CME", 100, SubscriptionAction::Subscribe}}},
      {"request-tick-bar-replay", {R::TickBarReplay{"ESZ6", "CME", 1'700'000'000, 1'700'003'600, 100, 60}}},
  };
  for (const auto& [name, request] : requests) {
    // The first request the encoder refuses stops the run and is named on stderr, so no corpus is
    // written with a request silently left out.
    auto encoded = encode_request(request);
    if (!encoded) {
      std::fprintf(stderr, "%s: %s\n", name, encoded.error().debug().c_str());
      return 1;
    }
    // The seed owns its name and bytes, because the encoded result is gone after this pass of the
    // loop.
    seeds.emplace_back(name, *encoded);
  }

  // bytes() returns a reference into the temporary builder, which lives until the end of the full
  // statement, so emplace_back copies the vector in time. The same holds for the seeds below; a
  // reference kept beyond its statement would dangle.
  seeds.emplace_back("answer-login", FrameBuilder()
                                         .template_id(11)
                                         .string(field::RP_CODE, "0")
                                         .string(field::UNIQUE_USER_ID, "u-123")
                                         .double_value(field::HEARTBEAT_INTERVAL, 60.0)
                                         .string(field::TEMPLATE_VERSION, "3.9")
                                         .string(field::FCM_ID, "TEST")
                                         .bytes());
  // Shares template 11 with the accepted login but writes RP_CODE twice, first a code and then a
  // text. The builder appends them as two entries of one field, so only their order tells them
  // apart.
  seeds.emplace_back("answer-login-refused", FrameBuilder()
                                                 .template_id(11)
                                                 .string(field::RP_CODE, "1036")
                                                 .string(field::RP_CODE, "permission denied")
                                                 .bytes());
  // A template id and a single RP_CODE of "0" is the smallest shape used in this corpus. The
  // forced logout, the market data answer, the search end and the bar replay end have it too and
  // differ from this one in the template id alone.
  seeds.emplace_back("answer-logout", FrameBuilder().template_id(13).string(field::RP_CODE, "0").bytes());
  // SYSTEM_NAME is repeated, one entry per name. HAS_AGGREGATED_QUOTES goes through string()
  // because a packed list is length-delimited like text: the bytes 01 00 are a packed true and
  // false. The explicit length of 2 is needed, as the literal alone would end at its NUL and only
  // 01 would be written.
  seeds.emplace_back("answer-system-info",
                     FrameBuilder()
                         .template_id(17)
                         .string(field::RP_CODE, "0")
                         .string(field::SYSTEM_NAME, "Rithmic Test")
                         .string(field::SYSTEM_NAME, "Rithmic Paper Trading")
                         .string(field::HAS_AGGREGATED_QUOTES, std::string("\x01\x00", 2))
                         .bytes());
  // The two varints differ in length: 1'765'000'000 needs 31 bits and so takes five bytes, while 5
  // fits in one.
  seeds.emplace_back("answer-heartbeat", FrameBuilder()
                                             .template_id(19)
                                             .string(field::RP_CODE, "0")
                                             .varint(field::SSBOE, 1'765'000'000)
                                             .varint(field::USECS, 5)
                                             .bytes());
  // The one seed that carries USER_MSG, written ahead of the two RP_CODE entries.
  seeds.emplace_back("reject", FrameBuilder()
                                   .template_id(75)
                                   .string(field::USER_MSG, "request")
                                   .string(field::RP_CODE, "3")
                                   .string(field::RP_CODE, "bad")
                                   .bytes());
  seeds.emplace_back("forced-logout", FrameBuilder().template_id(77).string(field::RP_CODE, "0").bytes());
  seeds.emplace_back("answer-market-data",
                     FrameBuilder().template_id(101).string(field::RP_CODE, "0").bytes());
  // Has a code and a text in RP_CODE where the market data answer above has a lone "0", so the two
  // answers cover both shapes.
  seeds.emplace_back(
      "answer-depth-updates",
      FrameBuilder().template_id(118).string(field::RP_CODE, "5").string(field::RP_CODE, "x").bytes());

  // Reference data and search answers.
  seeds.emplace_back("reference-data", FrameBuilder()
                                           .template_id(15)
                                           .string(field::RP_CODE, "0")
                                           .string(field::SYMBOL, "ESZ6")
                                           .string(field::EXCHANGE, "CME")
                                           .string(field::SYMBOL_NAME, "E-Mini S&P 500")
                                           .string(field::INSTRUMENT_TYPE, "Future")
                                           .double_value(field::MIN_QPRICE_CHANGE, 0.25)
                                           .double_value(field::SINGLE_POINT_VALUE, 50.0)
                                           .varint(field::MIN_QPRICE_CHANGE_PRECISION, 2)
                                           .string(field::CURRENCY, "USD")
                                           .bytes());
  // Reuses template 15 of the reference data above without a symbol, an exchange or prices. A
  // reader of that template has to cope with those fields being absent.
  seeds.emplace_back("reference-refused", FrameBuilder()
                                              .template_id(15)
                                              .string(field::RP_CODE, "7")
                                              .string(field::RP_CODE, "no such symbol")
                                              .bytes());
  // Carries RQ_HANDLER_RP_CODE, while the end frame below has RP_CODE under the same template 110.
  // In these seeds that choice of field separates one row of an answer from its close, and the
  // depth snapshot pair follows the same pattern.
  seeds.emplace_back("search-hit", FrameBuilder()
                                       .template_id(110)
                                       .string(field::RQ_HANDLER_RP_CODE, "0")
                                       .string(field::SYMBOL, "ESZ6")
                                       .string(field::EXCHANGE, "CME")
                                       .string(field::PRODUCT_CODE, "ES")
                                       .string(field::EXPIRATION_DATE, "20261218")
                                       .bytes());
  seeds.emplace_back("search-end", FrameBuilder().template_id(110).string(field::RP_CODE, "0").bytes());

  // Market data.
  seeds.emplace_back("last-trade", FrameBuilder()
                                       .template_id(150)
                                       .double_value(field::TRADE_PRICE, 6'012.25)
                                       .varint(field::TRADE_SIZE, 3)
                                       .string(field::SYMBOL, "ESZ6")
                                       .string(field::EXCHANGE, "CME")
                                       .varint(field::AGGRESSOR, 1)
                                       .varint(field::SSBOE, 1'765'000'000)
                                       .varint(field::USECS, 250)
                                       .bytes());
  // The two prices are 0.25 apart, which is the MIN_QPRICE_CHANGE given in the reference data
  // seed. USECS, present in the trade above, is left out here, so the corpus has SSBOE both with
  // and without it.
  seeds.emplace_back("best-bid-offer", FrameBuilder()
                                           .template_id(151)
                                           .double_value(field::BID_PRICE, 6'012.0)
                                           .double_value(field::ASK_PRICE, 6'012.25)
                                           .varint(field::BID_SIZE, 12)
                                           .varint(field::ASK_SIZE, 9)
                                           .string(field::SYMBOL, "ESZ6")
                                           .string(field::EXCHANGE, "CME")
                                           .varint(field::PRESENCE_BITS, 3)
                                           .varint(field::SSBOE, 1'765'000'000)
                                           .varint(field::BID_ORDERS, 4)
                                           .bytes());
  // Prices and sizes are separate repeated fields that pair up by position: 6012.0 goes with 10
  // and 6011.75 with 20, and the single ask is 6012.25 with 5. A price added here needs a size at
  // the same place in its own list. Each entry is written with its own key, not as a packed run.
  seeds.emplace_back("order-book", FrameBuilder()
                                       .template_id(156)
                                       .string(field::SYMBOL, "ESZ6")
                                       .string(field::EXCHANGE, "CME")
                                       .varint(field::PRESENCE_BITS, 3)
                                       .double_value(field::BOOK_BID_PRICE, 6'012.0)
                                       .double_value(field::BOOK_BID_PRICE, 6'011.75)
                                       .varint(field::BOOK_BID_SIZE, 10)
                                       .varint(field::BOOK_BID_SIZE, 20)
                                       .double_value(field::BOOK_ASK_PRICE, 6'012.25)
                                       .varint(field::BOOK_ASK_SIZE, 5)
                                       .varint(field::BOOK_UPDATE_TYPE, 1)
                                       .bytes());
  // SEQUENCE_NUMBER runs from 41 to 44 over this frame and the next three, so together they read
  // as one consecutive series. Each still goes to its own file, and a new frame placed among them
  // should keep the numbers rising.
  seeds.emplace_back("depth-snapshot-orders", FrameBuilder()
                                                  .template_id(116)
                                                  .string(field::RQ_HANDLER_RP_CODE, "0")
                                                  .string(field::SYMBOL, "ESZ6")
                                                  .string(field::EXCHANGE, "CME")
                                                  .varint(field::SEQUENCE_NUMBER, 41)
                                                  .varint(field::DEPTH_SIDE, 1)
                                                  .double_value(field::DEPTH_PRICE, 6'012.0)
                                                  .varint(field::DEPTH_SIZE, 2)
                                                  .varint(field::DEPTH_ORDER_PRIORITY, 900)
                                                  .string(field::EXCHANGE_ORDER_ID, "A1")
                                                  .bytes());
  // Closes the snapshot under the same template 116, with a sequence number but no symbol or
  // exchange.
  seeds.emplace_back(
      "depth-snapshot-end",
      FrameBuilder().template_id(116).string(field::RP_CODE, "0").varint(field::SEQUENCE_NUMBER, 42).bytes());
  // Describes a price change: PREV_DEPTH_PRICE is 6012.5, with its flag set to 1, and the new
  // price is 6012.25. DEPTH_SIDE is 2 where the snapshot order has 1, so both values occur in the
  // corpus, and the order id and priority differ from the snapshot's as well.
  seeds.emplace_back("depth-by-order", FrameBuilder()
                                           .template_id(160)
                                           .varint(field::UPDATE_TYPE, 1)
                                           .varint(field::SEQUENCE_NUMBER, 43)
                                           .string(field::SYMBOL, "ESZ6")
                                           .string(field::EXCHANGE, "CME")
                                           .string(field::EXCHANGE_ORDER_ID, "A2")
                                           .varint(field::DEPTH_SIDE, 2)
                                           .varint(field::DEPTH_ORDER_PRIORITY, 901)
                                           .double_value(field::DEPTH_PRICE, 6'012.25)
                                           .varint(field::DEPTH_SIZE, 1)
                                           .double_value(field::PREV_DEPTH_PRICE, 6'012.5)
                                           .varint(field::PREV_DEPTH_PRICE_FLAG, 1)
                                           .bytes());
  // Names the symbol and the exchange but has no RP_CODE, the reverse of the snapshot's end frame.
  seeds.emplace_back("depth-by-order-end", FrameBuilder()
                                               .template_id(161)
                                               .string(field::SYMBOL, "ESZ6")
                                               .string(field::EXCHANGE, "CME")
                                               .varint(field::SEQUENCE_NUMBER, 44)
                                               .bytes());

  // Bars.
  seeds.emplace_back("time-bar-replayed", FrameBuilder()
                                              .template_id(203)
                                              .string(field::RQ_HANDLER_RP_CODE, "0")
                                              .string(field::SYMBOL, "ESZ6")
                                              .string(field::EXCHANGE, "CME")
                                              .varint(field::BAR_TYPE, 2)
                                              .varint(field::MARKER, 1'765'000'020)
                                              .string(field::BAR_TYPE_PERIOD, "60")
                                              .varint(field::TIME_VOLUME, 1'200)
                                              .double_value(field::OPEN_PRICE, 6'012.0)
                                              .double_value(field::HIGH_PRICE, 6'013.0)
                                              .double_value(field::LOW_PRICE, 6'011.5)
                                              .double_value(field::CLOSE_PRICE, 6'012.75)
                                              .bytes());
  // All four prices are equal, which makes a bar without any range, whereas the replayed time bar
  // runs from 6011.5 to 6013.0. BAR_TYPE_SPECIFIER and DATA_BAR_SEQ_NUM hold digits but are
  // written as text, so they must go through string() and not varint(). Unlike the replayed bar,
  // this one has no RQ_HANDLER_RP_CODE.
  seeds.emplace_back("tick-bar-live", FrameBuilder()
                                          .template_id(251)
                                          .string(field::SYMBOL, "ESZ6")
                                          .string(field::EXCHANGE, "CME")
                                          .varint(field::BAR_TYPE, 1)
                                          .varint(field::BAR_SUB_TYPE, 1)
                                          .string(field::BAR_TYPE_SPECIFIER, "10")
                                          .string(field::DATA_BAR_SEQ_NUM, "1")
                                          .varint(field::DATA_BAR_SSBOE, 1'765'000'000)
                                          .varint(field::DATA_BAR_USECS, 5)
                                          .varint(field::TICK_VOLUME, 10)
                                          .double_value(field::OPEN_PRICE, 6'012.0)
                                          .double_value(field::HIGH_PRICE, 6'012.0)
                                          .double_value(field::LOW_PRICE, 6'012.0)
                                          .double_value(field::CLOSE_PRICE, 6'012.0)
                                          .bytes());
  // Uses template 207, not the 203 of the replayed bar above, whereas the search and snapshot ends
  // share the template of their rows.
  seeds.emplace_back("bar-replay-end", FrameBuilder().template_id(207).string(field::RP_CODE, "0").bytes());

  // Stops at the first file that fails, and the files written before it stay in the directory.
  for (const auto& [name, bytes] : seeds) {
    // Binary mode keeps a 0A byte inside a frame from being expanded on platforms that translate
    // line ends. Truncating matters on a second run, when a shorter frame would otherwise keep the
    // tail of the older file.
    std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One test after the write also covers a failed open, since the stream keeps its failed state
    // and the write then does nothing.
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", name.c_str());
      return 1;
    }
  }
  // Counts requests and frames together: 13 requests and 23 hand-built frames give 36.
  std::printf("wrote %zu seeds\n", seeds.size());
  return 0;
}
