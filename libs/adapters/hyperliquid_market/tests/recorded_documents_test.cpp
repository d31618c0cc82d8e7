// Every document recorded from the public service that these readers take
// must be accepted with the values it carries. A recorded file that no entry
// names fails the test, so a new recording gets a reader (or a reason).
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "foundation/json/parse.hpp"
#include "foundation/json/raw_text.hpp"
#include "hyperliquid_market/book_payloads.hpp"
#include "hyperliquid_market/candles.hpp"
#include "hyperliquid_market/instrument_catalog.hpp"
#include "hyperliquid_market/stream_frame.hpp"
#include "hyperliquid_market/trades.hpp"
#include "hyperliquid_market/wire_records.hpp"
#include "hyperliquid_testing/recorded_documents.hpp"

namespace torvelane::hyperliquid_market {
namespace {

namespace json = foundation::json;
using market_engine::BarCadence;
using market_engine::BarCadenceKind;

// Set during static initialisation, before any test runs; the first test checks that it is a
// directory.
const std::filesystem::path kRoot = testing::recorded_documents_root();

// The raw text of a member path inside a document (its keys are written
// without escapes).
std::string_view member(std::string_view text, std::initializer_list<std::string_view> keys) {
  // Each round narrows `text` to the raw value of one member, so {"data", "i"} first enters "data"
  // and then reads its "i". The result is a view into the caller's document, which has to stay
  // alive, and a string value keeps its quotes. A missing key records a failure and goes on with
  // an empty text.
  for (const auto key : keys) {
    json::RawObjectCursor members(text);
    std::optional<json::RawMember> found = members.next();
    while (found && found->key != key)
      found = members.next();
    EXPECT_TRUE(found) << "no member " << key;
    text = found ? found->value : std::string_view();
  }
  return text;
}

// A text that does not parse records a failure and yields a default value, so callers check the
// shape before they reach into it.
json::Value tree(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value());
  return value ? std::move(value).value() : json::Value();
}

// Compares the first level of each side as the wire wrote it, before any scaling. `per_side` must
// be at least 1, because front() needs a level to return. A failed ASSERT leaves only this
// function, and the calling check continues.
void check_levels(std::string_view frame, std::size_t per_side, WireLevel best_bid, WireLevel best_ask) {
  WireReader reader;
  const auto book = reader.book(member(frame, {"data"}));
  ASSERT_TRUE(book.has_value()) << message(book.error());
  ASSERT_TRUE(book->levels_readable);
  ASSERT_EQ(book->bids.size(), per_side);
  ASSERT_EQ(book->asks.size(), per_side);
  EXPECT_EQ(book->bids.front(), best_bid);
  EXPECT_EQ(book->asks.front(), best_ask);
}

// The long number is in nanoseconds and lies 69 ms after the recorded trades' own time,
// 1791480516231 ms.
constexpr TradeBatchContext kBtcTrades{"BTC", "hyperliquid:perp:BTC",    "hyperliquid-public",
                                       1,     1'791'480'516'300'000'000, 1};

// The time is again in nanoseconds, 261 ms after the time the recorded BTC book carries.
constexpr BookPayloadContext kBtcBook{"BTC", "hyperliquid:perp:BTC",   "hyperliquid-public", 1,
                                      1,     1'791'480'444'700'000'000};

// The table is built on the first call and shared afterwards. Its keys are paths below kRoot with
// forward slashes, the form in which the directory walk names each file, and each function
// receives the whole text of its document.
const std::map<std::string, std::function<void(std::string_view)>>& checks() {
  static const std::map<std::string, std::function<void(std::string_view)>> table = {
      {"info/candlesnapshot_kpepe_1h_24.json",
       [](std::string_view text) {
         // This clock is far past the last close, so all 24 hours count as completed.
         const BarCadence hour{BarCadenceKind::Seconds, 3600};
         const auto page = parse_hyperliquid_candle_page(text, hour, 8, 8, 1'700'000'000'000);
         ASSERT_TRUE(page.has_value()) << page.error().text();
         ASSERT_EQ(page->completed.size(), 24u);
         EXPECT_FALSE(page->forming);
         EXPECT_EQ(page->last_close_time_ms, 1'684'785'599'999);
         const auto& first = page->completed.front();
         // Three time units meet here: exchange_timestamp is in nanoseconds, open_time in seconds
         // and last_close_time_ms in milliseconds.
         EXPECT_EQ(first.exchange_timestamp, 1'684'699'200'000'000'000);
         EXPECT_EQ(first.open_time, 1'684'699'200);
         // Prices are integers with 8 decimals, so 160'100 stands for 0.001601.
         EXPECT_EQ(first.open, 160'100);
         EXPECT_EQ(first.high, 161'600);
         EXPECT_EQ(first.low, 160'100);
         EXPECT_EQ(first.close, 160'400);
         EXPECT_EQ(first.volume, 52'066'568'300'000'000);
         EXPECT_EQ(page->completed.back().source_sequence, 24u);
         EXPECT_EQ(page->completed.back().close, 154'000);
         // Asked for while its last hour was still running.
         const auto running = parse_hyperliquid_candle_page(text, hour, 8, 8, 1'684'785'000'000);
         // The clock is now 600 s before the last hour ends at 1'684'785'600'000. That candle
         // moves from `completed` to `forming` and keeps its sequence 24.
         ASSERT_TRUE(running.has_value());
         EXPECT_EQ(running->completed.size(), 23u);
         ASSERT_TRUE(running->forming);
         EXPECT_EQ(running->forming->source_sequence, 24u);
       }},
      {"info/meta_2023.json",
       [](std::string_view text) {
         const auto meta = read_perp_meta(tree(text));
         ASSERT_TRUE(meta.has_value()) << message(meta.error());
         ASSERT_EQ(meta->universe.size(), 28u);
         // First, sixteenth and last entry are fixed along with the count, so a dropped or
         // reordered asset would show.
         EXPECT_EQ(meta->universe.front(), (PerpAsset{"BTC", 5}));
         EXPECT_EQ(meta->universe[15], (PerpAsset{"kPEPE", 0}));
         EXPECT_EQ(meta->universe.back(), (PerpAsset{"APT", 2}));
       }},
      {"info/metaandassetctxs_main_trimmed34.json",
       [](std::string_view text) {
         const json::Value response = tree(text);
         // Asserted first because if_array() is dereferenced on the next line. The response is a
         // pair, with the metadata at position 0.
         ASSERT_TRUE(response.is_array());
         const auto meta = read_perp_meta((*response.if_array())[0]);
         ASSERT_TRUE(meta.has_value()) << message(meta.error());
         ASSERT_EQ(meta->universe.size(), 34u);
         EXPECT_EQ(meta->universe[3], (PerpAsset{"MATIC", 1}));
         EXPECT_EQ(meta->universe.back(), (PerpAsset{"HPOS", 0}));
       }},
      {"info/spotmetaandassetctxs_trimmed_2026.json",
       [](std::string_view text) {
         const json::Value response = tree(text);
         ASSERT_TRUE(response.is_array());
         const auto meta = read_spot_meta((*response.if_array())[0]);
         ASSERT_TRUE(meta.has_value()) << message(meta.error());
         ASSERT_EQ(meta->universe.size(), 3u);
         EXPECT_EQ(meta->universe[0], (SpotPair{"PURR/USDC", {1, 0}, 0}));
         // The last number is the pair's own index from the document, 107 here, not its position 1
         // in the list.
         EXPECT_EQ(meta->universe[1], (SpotPair{"@107", {150, 0}, 107}));
         EXPECT_EQ(meta->universe[2], (SpotPair{"@142", {197, 0}, 142}));
         ASSERT_EQ(meta->tokens.size(), 5u);
         // HYPE stands at position 2 but carries the number 150, which is what pair "@107" refers
         // to. Tokens therefore have to be matched by that number and not by position.
         EXPECT_EQ(meta->tokens[2], (SpotToken{"HYPE", 2, 150}));
         EXPECT_EQ(meta->tokens[4], (SpotToken{"RAT", 2, 253}));
         // The contexts' day volumes order the search without being parsed.
         const json::Value& contexts = (*response.if_array())[1];
         // Gives the day volume text of one context. The lookups are dereferenced directly, so the
         // document must hold an object with this member at position `i`.
         const auto volume = [&](std::size_t i) {
           return (*contexts.if_array())[i].if_object()->find("dayNtlVlm")->get_string().value_or("");
         };
         EXPECT_EQ(split_volume_digits(volume(1)).first, "32605968");
         // Both sides use the same rank and the same instrument, so the volume alone decides the
         // comparison.
         const HyperliquidInstrument a{"a", "a", "a", "v", PerpetualMarket{}, 0, 8, 8};
         EXPECT_TRUE(compare_catalog_matches({3, &a, volume(1)}, {3, &a, volume(0)}));
       }},
      {"ws/trades_btc.json",
       [](std::string_view text) {
         const auto trades = parse_hyperliquid_trades(member(text, {"data"}), kBtcTrades);
         ASSERT_TRUE(trades.has_value()) << trades.error().text();
         ASSERT_EQ(trades->size(), 2u);
         // The id joins the coin, the time in milliseconds and the trade's own number. Both trades
         // share the millisecond, so only that last number keeps their ids apart.
         EXPECT_EQ((*trades)[0].trade_id, "hl:BTC:1791480516231:717978735161105");
         // With 8 decimals this is a price of 80600, and the quantity below is 0.16.
         EXPECT_EQ((*trades)[0].price, 8'060'000'000'000);
         EXPECT_EQ((*trades)[0].quantity, 16'000'000);
         EXPECT_EQ((*trades)[0].aggressor, market_engine::AggressorSide::Sell);
         EXPECT_EQ((*trades)[1].trade_id, "hl:BTC:1791480516231:8986569314831");
         EXPECT_EQ((*trades)[1].quantity, 84'000'000);
         // Sequences count up within the batch, so the second trade gets 2.
         EXPECT_EQ((*trades)[1].metadata.source_sequence, 2u);
       }},
      {"ws/trades_empty.json",
       [](std::string_view text) {
         // An empty batch is a success without trades, not an error.
         const auto trades = parse_hyperliquid_trades(member(text, {"data"}), kBtcTrades);
         ASSERT_TRUE(trades.has_value()) << trades.error().text();
         EXPECT_TRUE(trades->empty());
       }},
      {"ws/candle_btc_1m.json",
       [](std::string_view text) {
         // The raw member is "1m" with its quotes, so the two characters after the first quote are
         // the interval.
         EXPECT_EQ(hyperliquid_interval_cadence(member(text, {"data", "i"}).substr(1, 2)),
                   (BarCadence{BarCadenceKind::Seconds, 60}));
         const auto candle = parse_hyperliquid_live_candle(member(text, {"data"}), 8, 8);
         ASSERT_TRUE(candle.has_value()) << candle.error().text();
         // The open time is in nanoseconds and the close time in milliseconds; they are 59,999 ms
         // apart, one minute less the last millisecond.
         EXPECT_EQ(*candle, (HyperliquidLiveCandle{1'791'480'420'000'000'000, 8'042'900'000'000,
                                                   8'047'000'000'000, 8'041'600'000'000, 8'045'900'000'000,
                                                   3'083'890'000, 1'791'480'479'999}));
       }},
      {"ws/candle_hype_1d_long_volume.json",
       [](std::string_view text) {
         const auto candle = parse_hyperliquid_live_candle(member(text, {"data"}), 8, 8);
         ASSERT_TRUE(candle.has_value()) << candle.error().text();
         // With 8 decimals the close is 34.868 and the volume 3495670.84.
         EXPECT_EQ(candle->close, 3'486'800'000);
         EXPECT_EQ(candle->volume, 349'567'084'000'000);
       }},
      {"ws/l2book_btc_20x20.json",
       [](std::string_view text) {
         // The same payload is read twice: first as wire texts, then as scaled integers.
         check_levels(text, 20, {"80459.0", "16.87185", 49}, {"80460.0", "4.21967", 21});
         const auto book = parse_hyperliquid_l2_book(member(text, {"data"}), kBtcBook);
         ASSERT_TRUE(book.has_value()) << book.error().text();
         EXPECT_EQ(book->bids.back(), (market_engine::DepthLevel{10, 8'044'000'000'000, 1'050'980'000}));
         // A DepthLevel starts with the count that a WireLevel ends with. The wire level
         // {"80460.0", "4.21967", 21} becomes 21, then 8'046'000'000'000 and 421'967'000 at 8
         // decimals.
         EXPECT_EQ(book->asks.front(), (market_engine::DepthLevel{21, 8'046'000'000'000, 421'967'000}));
         EXPECT_EQ(book->metadata.exchange_unix_nanos, 1'791'480'444'439'000'000);
       }},
      {"ws/l2book_sol_fast_5x5.json",
       [](std::string_view text) {
         check_levels(text, 5, {"106.55", "197.7", 2}, {"106.56", "39.47", 1});
         // The shared context is copied because its expected coin is BTC, while this document
         // carries SOL.
         BookPayloadContext sol = kBtcBook;
         sol.expected_coin = "SOL";
         const auto book = parse_hyperliquid_l2_book(member(text, {"data"}), sol);
         ASSERT_TRUE(book.has_value()) << book.error().text();
         EXPECT_EQ(book->asks.back().price, 10'660'000'000);
       }},
      {"ws/bbo_btc.json",
       [](std::string_view text) {
         WireReader reader;
         const auto envelope = reader.bbo_envelope(member(text, {"data"}));
         ASSERT_TRUE(envelope.has_value()) << message(envelope.error());
         // The pair holds the bid first and the ask second.
         EXPECT_EQ(envelope->bbo.first, (WireLevel{"80459.0", "18.36712", 48}));
         EXPECT_EQ(envelope->bbo.second, (WireLevel{"80460.0", "1.59648", 9}));
         const auto quote = parse_hyperliquid_bbo(member(text, {"data"}), kBtcBook);
         ASSERT_TRUE(quote.has_value()) << quote.error().text();
         // The ask "1.59648" becomes 159'648'000 at 8 decimals, with its count 9 moved to the
         // front.
         EXPECT_EQ(quote->ask, (market_engine::DepthLevel{9, 8'046'000'000'000, 159'648'000}));
       }},
  };
  return table;
}

// Envelopes that carry no record of these readers: the frame dispatch owns them.
const std::set<std::string> kDispatchOnly = {"ws/ack_candle.json",
                                             "ws/ack_l2book_fast.json",
                                             "ws/ack_unsubscribe_trades.json",
                                             "ws/error_already_subscribed.json",
                                             "ws/error_bad_interval.json",
                                             "ws/pong.json"};

TEST(HyperliquidRecordedDocuments, EveryRecordingIsAcceptedWithItsValues) {
  // Stops here when the directory is missing, since the iterator below would throw.
  ASSERT_TRUE(std::filesystem::is_directory(kRoot)) << kRoot;
  std::set<std::string> seen;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kRoot)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".json")
      continue;
    // generic_string() writes forward slashes on every platform, so the name matches the table
    // keys.
    const std::string name = entry.path().lexically_relative(kRoot).generic_string();
    SCOPED_TRACE(name);
    // Noted before the lookup, so `seen` holds each recording whether or not a check takes it.
    seen.insert(name);
    const auto check = checks().find(name);
    if (check == checks().end()) {
      EXPECT_TRUE(kDispatchOnly.count(name)) << "a recording no reader takes";
      continue;
    }
    const auto text = testing::read_recorded_document(name);
    ASSERT_TRUE(text.has_value()) << text.error();
    // An ASSERT that fails inside the check returns only from that function, so the walk goes on
    // to the remaining files.
    check->second(*text);
  }
  // Covers the opposite direction: a check whose file has vanished would otherwise simply never
  // run.
  for (const auto& [name, check] : checks())
    EXPECT_TRUE(seen.count(name)) << name << " is missing";
}

TEST(HyperliquidRecordedDocuments, EveryStreamRecordingDispatchesAsTheServiceMeansIt) {
  using Kind = HyperliquidStreamFrame::Kind;
  // Keys are bare file names, because only the "ws" directory is walked. Acknowledgements, errors,
  // pong and the empty trades batch are expected to have no coin.
  const std::map<std::string, std::pair<Kind, std::string_view>> expected = {
      {"ack_candle.json", {Kind::SubscriptionAck, ""}},
      {"ack_l2book_fast.json", {Kind::SubscriptionAck, ""}},
      {"ack_unsubscribe_trades.json", {Kind::SubscriptionAck, ""}},
      {"bbo_btc.json", {Kind::Bbo, "BTC"}},
      {"candle_btc_1m.json", {Kind::Candle, "BTC"}},
      {"candle_hype_1d_long_volume.json", {Kind::Candle, "HYPE"}},
      {"error_already_subscribed.json", {Kind::ServiceError, ""}},
      {"error_bad_interval.json", {Kind::ServiceError, ""}},
      {"l2book_btc_20x20.json", {Kind::L2Book, "BTC"}},
      {"l2book_sol_fast_5x5.json", {Kind::L2Book, "SOL"}},
      {"pong.json", {Kind::Pong, ""}},
      {"trades_btc.json", {Kind::Trades, "BTC"}},
      {"trades_empty.json", {Kind::EmptyTrades, ""}},
  };
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kRoot / "ws")) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const auto found = expected.find(name);
    // Must end the test on failure, because `found` is dereferenced below.
    ASSERT_NE(found, expected.end()) << "a stream recording without an expectation";
    ++seen;
    const auto text = testing::read_recorded_document("ws/" + name);
    ASSERT_TRUE(text.has_value()) << text.error();
    const auto frame = parse_hyperliquid_frame(*text);
    ASSERT_TRUE(frame.has_value()) << frame.error().text();
    EXPECT_EQ(frame->kind, found->second.first);
    EXPECT_EQ(frame->coin, found->second.second);
    // The data of an error frame starts with the message itself, without a quote. Either of the
    // two openings is accepted for either recording.
    if (frame->kind == Kind::ServiceError) {
      EXPECT_TRUE(frame->data.starts_with("Already subscribed: ") ||
                  frame->data.starts_with("Error parsing JSON into valid websocket request: "));
    }
  }
  // Each file matched an expectation and file names are unique, so equal counts mean that no
  // expected recording is absent.
  EXPECT_EQ(seen, expected.size());
}

TEST(HyperliquidRecordedDocuments, AMissingRecordingIsAnErrorNamingItsFile) {
  const auto missing = testing::read_recorded_document("ws/not_recorded.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("ws/not_recorded.json"), std::string::npos) << missing.error();
  // recorded_document reports the missing file as a test failure of its own. The macro catches it
  // and requires exactly one non-fatal failure whose text contains the name.
  EXPECT_NONFATAL_FAILURE((void)testing::recorded_document("info/not_recorded.json"),
                          "info/not_recorded.json");
}

}  // namespace
}  // namespace torvelane::hyperliquid_market
