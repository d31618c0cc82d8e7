/*
 * Feeds hand-built market messages into one market state and checks what comes out: a canonical
 * event, no event, or a failure of a particular kind. The helper functions build trades, quotes,
 * aggregated books and order-level records, and the fixture applies them under a rising ordinal,
 * so each step in a test depends on the state left by the steps before it. Aggregated books are
 * either complete in one message or assembled from parts, while the order-level book needs
 * snapshot levels, then a completion, then batches whose sequence numbers follow on without a
 * hole. Prices go in as doubles and come out as integers at the instrument's scale, so 4.25 at
 * scale 2 is expected as 425.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "rithmic_protocol/market_state.hpp"
#include "rithmic_protocol/price_conversion.hpp"

namespace {

using namespace torvelane::rithmic_protocol;
namespace me = torvelane::market_engine;

// The price scale of 2 and quantity scale of 0 set the numbers expected throughout: 10.75 becomes
// 1075 and a size of 3 stays 3. With order_book false the instrument still takes trades and
// quotes, but a book for it is refused.
RithmicInstrumentEntry entry(std::string id, std::string symbol, bool order_book) {
  RithmicInstrumentEntry e;
  e.instrument.instrument_id = std::move(id);
  e.instrument.provider_symbol = std::move(symbol);
  e.instrument.display_symbol = e.instrument.provider_symbol;
  e.instrument.venue_id = "CME";
  e.instrument.price_scale = 2;
  e.instrument.quantity_scale = 0;
  e.entitlement_id = "cme-realtime";
  e.last_trades = true;
  e.best_bid_offer = true;
  e.order_book = order_book;
  return e;
}

class MarketStateTest : public ::testing::Test {
 protected:
  // Only es-dec is entered with an order book. The 7 reappears as the revision in event metadata
  // and inside local trade ids.
  RithmicMarketState state =
      new_market_state(std::vector{entry("es-dec", "ESZ6", true), entry("nq-dec", "NQZ6", false)}, 7);
  std::uint64_t ordinal = 0;

  MarketApplyOutcome apply(RithmicMarketMessage::Variant message) {
    // The ordinal is raised before use, so the first message of a test has ordinal 1. It comes
    // back as the source sequence of the event, and the fixed 1'000 as the received time.
    return apply_market_message(state, RithmicMarketMessage{std::move(message)}, ++ordinal, 1'000);
  }
};

// The time is a pair of seconds and microseconds, so 250 adds 250'000 nanoseconds to the expected
// exchange time.
RithmicTrade trade(double price, std::uint32_t size, std::string exchange = "CME") {
  return RithmicTrade{"ESZ6", std::move(exchange), price, {1'700'000'000, 250}, size,
                      false,  TradeAggressor::Sell};
}

RithmicQuote quote(QuoteSideUpdate bid, QuoteSideUpdate ask, bool snapshot = false) {
  return RithmicQuote{"ESZ6", "CME", bid, ask, {1'700'000'000, 0}, snapshot};
}
// The trailing 2 is the order count, which the quote test looks for on the ask side.
QuoteSideUpdate level(double price, std::uint32_t size) {
  return {QuoteSideUpdate::Updated{price, size, 2}};
}
// Unchanged leaves the cached side as it was, unlike Cleared, which removes it.
QuoteSideUpdate unchanged() {
  return {QuoteSideUpdate::Unchanged{}};
}

// The outcome's event of kind T; a default T when the outcome is another.
template <typename T>
T take(MarketApplyOutcome outcome) {
  const auto* event = std::get_if<me::MarketEvent>(&outcome);
  // A mismatch is recorded without stopping the test, so the function still has to return
  // something. The variant index in the message tells which alternative came instead.
  EXPECT_TRUE(event != nullptr && std::holds_alternative<T>(*event)) << "outcome " << outcome.index();
  if (event == nullptr || !std::holds_alternative<T>(*event))
    return T{};
  return std::get<T>(std::move(*event));
}

std::optional<MarketFailure> failure_of(const MarketApplyOutcome& outcome) {
  if (const auto* failure = std::get_if<MarketFailure>(&outcome))
    return *failure;
  return std::nullopt;
}

TEST(PriceConversion, ExamplesAtTheirScales) {
  struct Case {
    double value;
    std::uint8_t scale;
    std::optional<std::int64_t> mantissa;
  };
  // 4.255 would need 425.5 at scale 2 and is refused rather than rounded. 1e17 would need 1e19,
  // which is beyond a signed 64-bit integer, as is the factor for scale 19. The tiny 1e-16 is
  // positive and converts to 0, so a caller that needs a price above zero must check the mantissa
  // as well.
  const Case cases[] = {
      {4.25, 2, 425},
      {4.255, 2, std::nullopt},
      {0.0, 2, std::nullopt},
      {-1.0, 2, std::nullopt},
      {1.0, 19, std::nullopt},
      {1e17, 2, std::nullopt},
      {123'456'789.0, 0, 123'456'789},
      {1e-16, 2, 0},
      {std::numeric_limits<double>::quiet_NaN(), 2, std::nullopt},
      {std::numeric_limits<double>::infinity(), 2, std::nullopt},
  };
  for (const Case& c : cases) {
    auto result = price_from_f64(c.value, c.scale);
    // Asserting here keeps value() below from being reached on a result that holds an error. The
    // cast makes the scale print as a number, since a uint8_t would print as a character.
    ASSERT_EQ(result.has_value(), c.mantissa.has_value()) << c.value << " at " << int{c.scale};
    if (c.mantissa) {
      EXPECT_EQ(result.value(), *c.mantissa) << c.value;
    }
  }
  // Sizes are scaled up by powers of ten: 3 at scale 2 is 300. The largest 32-bit size at scale 10
  // would be about 4.29e19, too large for 64 signed bits, so it is refused.
  EXPECT_EQ(quantity_from_size(3, 2).value(), 300);
  EXPECT_FALSE(quantity_from_size(0, 0));
  EXPECT_FALSE(quantity_from_size(4'294'967'295u, 10));
}

TEST_F(MarketStateTest, TradeCarriesIdentityTimeAndTradeId) {
  const auto t = take<me::CanonicalTrade>(apply(trade(4.25, 3)));
  EXPECT_EQ(t.trade_id, "rithmic-local-7-1");
  EXPECT_EQ(t.price, 425);
  EXPECT_EQ(t.quantity, 3);
  EXPECT_EQ(t.aggressor, me::AggressorSide::Sell);
  EXPECT_EQ(t.metadata.provider_id, "rithmic");
  EXPECT_EQ(t.metadata.instrument_id, "es-dec");
  EXPECT_EQ(t.metadata.entitlement_id, "cme-realtime");
  EXPECT_EQ(t.metadata.exchange_unix_nanos, 1'700'000'000'000'250'000);
  EXPECT_FALSE(t.metadata.provider_unix_nanos);
  EXPECT_EQ(t.metadata.source_sequence, 1u);
  EXPECT_EQ(t.metadata.revision, 7u);
  EXPECT_EQ(t.metadata.received_unix_nanos, 1'000);
}

TEST_F(MarketStateTest, TradeFailuresEndTheSessionTerminally) {
  // In order: an exchange other than the instrument's, a price between ticks of the scale, a zero
  // price, a zero size, and a price that converts to mantissa 0. The last passes the conversion
  // itself, so the trade path has to reject it separately.
  const RithmicTrade bad[] = {trade(4.25, 3, "CBOT"), trade(4.255, 3), trade(0.0, 3), trade(4.25, 0),
                              trade(1e-16, 3)};
  for (const RithmicTrade& t : bad)
    EXPECT_EQ(failure_of(apply(t)), MarketFailure::malformed()) << t.price << " " << t.exchange;
}

TEST_F(MarketStateTest, QuoteIsBuiltFromTheWholeCachedState) {
  (void)apply(quote(level(4.25, 5), unchanged()));
  // This message carries only the ask; the bid in the result comes from the cache filled by the
  // previous quote.
  const auto& both = take<me::TopOfBookQuote>(apply(quote(unchanged(), level(4.5, 6))));
  ASSERT_TRUE(both.bid && both.ask);
  EXPECT_EQ(both.bid->price, 425);
  EXPECT_EQ(both.ask->price, 450);
  EXPECT_EQ(both.ask->order_count, 2u);

  // The snapshot flag discards the cached sides first, so an unchanged bid now means no bid,
  // although 4.25 was cached a moment ago.
  const auto& fresh = take<me::TopOfBookQuote>(apply(quote(unchanged(), level(4.75, 1), true)));
  EXPECT_FALSE(fresh.bid);
  EXPECT_EQ(fresh.ask->price, 475);

  const auto& empty = take<me::TopOfBookQuote>(apply(quote(unchanged(), {QuoteSideUpdate::Cleared{}})));
  EXPECT_FALSE(empty.bid || empty.ask);
}

TEST_F(MarketStateTest, CrossedQuoteFailsAndKeepsTheCachedSides) {
  (void)apply(quote(unchanged(), level(4.5, 6)));
  // A bid equal to the ask already counts as crossed. The new bid is nevertheless stored before
  // the failure is returned, and the cache holds the raw double 4.5, not the mantissa 450.
  EXPECT_EQ(failure_of(apply(quote(level(4.5, 1), unchanged()))), MarketFailure::malformed());
  const QuoteState& cached = state.quotes.at("es-dec");
  ASSERT_TRUE(cached.bid && cached.ask);
  EXPECT_EQ(cached.bid->price, 4.5);
}

// --- aggregated books --------------------------------------------------------

RithmicOrderBook book(std::uint8_t wire, std::vector<double> bids, std::vector<double> asks,
                      std::optional<RithmicTimestamp> time = RithmicTimestamp{1'700'000'000, 5}) {
  // Callers pass the wire number, and the struct holds the value one below it, so book(3, ...)
  // stores 2. In these tests 1 is a clear, 2 is no book, 3 and 7 are complete books, and 4, 5 and
  // 6 are the first, middle and last parts.
  RithmicOrderBook b{"ESZ6", "CME", {}, {}, time, true, true, static_cast<std::uint8_t>(wire - 1)};
  for (double p : bids)
    b.bids.push_back({1, std::nullopt, p, 10});
  for (double p : asks)
    b.asks.push_back({1, std::nullopt, p, 10});
  return b;
}

std::vector<std::int64_t> prices(const std::vector<me::DepthLevel>& side) {
  std::vector<std::int64_t> out;
  for (const auto& l : side)
    out.push_back(l.price);
  return out;
}

TEST_F(MarketStateTest, CompleteBookIsSortedBestFirst) {
  // The bids are given worst first on purpose, so the expected order can only come from sorting:
  // bids descending, asks ascending.
  const auto& depth = take<me::DepthUpdate>(apply(book(3, {10.5, 10.75}, {11.0})));
  EXPECT_EQ(prices(depth.bids), (std::vector<std::int64_t>{1075, 1050}));
  EXPECT_EQ(prices(depth.asks), (std::vector<std::int64_t>{1100}));
  EXPECT_EQ(depth.bids[0], (me::DepthLevel{1, 1075, 10})) << "the order count and the size come along";
  const auto& one_sided = take<me::DepthUpdate>(apply(book(7, {}, {11.25, 11.0})));
  EXPECT_EQ(prices(one_sided.asks), (std::vector<std::int64_t>{1100, 1125}));
}

TEST_F(MarketStateTest, PartsAssembleIntoOneBookWithTheFirstPartsTime) {
  EXPECT_TRUE(std::holds_alternative<MarketNoEvent>(apply(book(4, {10.5}, {11.0}))));
  EXPECT_TRUE(std::holds_alternative<MarketNoEvent>(apply(book(5, {10.25}, {}))));
  // Only the last part publishes. Levels from the three parts are merged and sorted together, and
  // the source sequence is the ordinal of this closing message, 3.
  const auto& depth = take<me::DepthUpdate>(apply(book(6, {10.75}, {11.25})));
  EXPECT_EQ(prices(depth.bids), (std::vector<std::int64_t>{1075, 1050, 1025}));
  EXPECT_EQ(prices(depth.asks), (std::vector<std::int64_t>{1100, 1125}));
  EXPECT_EQ(depth.metadata.source_sequence, 3u);
  EXPECT_EQ(depth.metadata.exchange_unix_nanos, 1'700'000'000'000'005'000);
  // Publishing must empty the assembly; otherwise the next first part would look like a second one
  // and fail as a gap.
  EXPECT_FALSE(state.aggregated_books.at("es-dec").pending_bids);
}

TEST_F(MarketStateTest, IrregularBooksAreSequenceGaps) {
  using Steps = std::vector<RithmicMarketMessage::Variant>;
  // A first part without a time cannot be joined by a last part that has one.
  const RithmicOrderBook untimed_first = book(4, {10.5}, {}, std::nullopt);
  const std::vector<std::pair<const char*, Steps>> cases = {
      {"trade between parts", {book(4, {10.5}, {}), trade(4.25, 1), book(6, {10.25}, {})}},
      {"middle without first", {book(5, {10.5}, {})}},
      {"time mismatch", {untimed_first, book(6, {10.25}, {})}},
      {"second first part", {book(4, {10.5}, {}), book(4, {10.25}, {})}},
      {"clear", {book(1, {}, {})}},
      {"no book", {book(2, {}, {})}},
      {"best bid at best ask", {book(3, {11.0}, {11.0})}},
      {"duplicate price", {book(3, {10.5, 10.5}, {})}},
      {"zero price", {book(3, {0.0}, {})}},
  };
  for (const auto& [name, steps] : cases) {
    // A fresh state per case keeps a half-assembled book from leaking into the next case. Only the
    // outcome of the final step is judged, so earlier steps may yield anything.
    state = new_market_state(std::vector{entry("es-dec", "ESZ6", true)}, 7);
    MarketApplyOutcome last;
    for (const auto& step : steps)
      last = apply(step);
    EXPECT_EQ(failure_of(last), MarketFailure::sequence_gap()) << name;
    // After the failure no partial bids may remain, or later parts could be joined to a broken
    // book.
    EXPECT_FALSE(state.aggregated_books.at("es-dec").pending_bids) << name;
  }
  // A zero size inside a book is a sequence gap, whereas a trade with zero size is malformed.
  RithmicOrderBook zero_size = book(3, {10.5}, {});
  zero_size.bids[0].size = 0;
  EXPECT_EQ(failure_of(apply(zero_size)), MarketFailure::sequence_gap());
}

TEST_F(MarketStateTest, LevelAndPartLimits) {
  std::vector<double> bids;
  // Whole-number prices from 1 to 4'096 are distinct, so only the level count is under test: 4'096
  // on a side passes and one more is a gap.
  for (int i = 1; i <= 4'096; ++i)
    bids.push_back(i);
  EXPECT_EQ(apply(book(3, bids, {})).index(), 1u);
  bids.push_back(4'097);
  EXPECT_EQ(failure_of(apply(book(3, bids, {}))), MarketFailure::sequence_gap());

  EXPECT_TRUE(std::holds_alternative<MarketNoEvent>(apply(book(4, {1.0}, {}))));
  // With the first part this makes 64 parts, all accepted, and the closing one would be the 65th.
  // The bid prices run 1, 3 to 65, then 100, so a duplicate price cannot be the cause of the
  // failure.
  for (int part = 2; part <= 64; ++part)
    ASSERT_TRUE(std::holds_alternative<MarketNoEvent>(apply(book(5, {1.0 + part}, {})))) << part;
  EXPECT_EQ(failure_of(apply(book(6, {100.0}, {}))), MarketFailure::sequence_gap());
}

TEST_F(MarketStateTest, OrderBookForUnbookedOrUnknownInstrumentIsMalformed) {
  // NQZ6 is a known instrument set up without an order book, and YMZ6 is not in the state at all.
  // Both are malformed rather than gaps.
  RithmicOrderBook nq = book(3, {10.5}, {});
  nq.symbol = "NQZ6";
  EXPECT_EQ(failure_of(apply(nq)), MarketFailure::malformed());
  RithmicOrderBook unknown = book(3, {10.5}, {});
  unknown.symbol = "YMZ6";
  EXPECT_EQ(failure_of(apply(unknown)), MarketFailure::malformed());
}

// --- book by order -----------------------------------------------------------

RithmicDepthSnapshot::Orders snapshot_level(std::uint64_t sequence, std::uint8_t side, double price,
                                            std::vector<std::pair<std::string, std::uint32_t>> orders) {
  RithmicDepthSnapshot::Orders part{"ESZ6", "CME", sequence, side, price, {}};
  // Queue priorities count up from 1 in the order the orders are listed.
  std::uint64_t priority = 1;
  for (auto& [id, size] : orders)
    part.orders.push_back({id, priority++, size});
  return part;
}

// Without a sequence, the completion relies on the one carried by the snapshot levels. With
// complete false it reports a failed snapshot.
RithmicDepthSnapshot completion(std::optional<std::uint64_t> sequence, bool complete = true) {
  return {RithmicDepthSnapshot::End{complete, std::nullopt, sequence}};
}

// The previous price says where the order rested before a change or delete; when given, it must
// agree with the book.
RithmicDepthEntry record(std::uint8_t kind, std::uint8_t side, std::string id, double price,
                         std::uint32_t size, std::optional<double> previous = std::nullopt) {
  return {kind, side, price, previous, size, 1, std::move(id)};
}
// Kinds and sides share the values 0 and 1, so swapping the first two arguments of record()
// compiles without complaint.
constexpr std::uint8_t NEW = 0, CHANGE = 1, DELETE = 2, BID = 0, ASK = 1;

RithmicDepthByOrder batch(std::uint64_t sequence, std::vector<RithmicDepthEntry> entries) {
  return {"ESZ6", "CME", std::move(entries), sequence, RithmicTimestamp{1'700'000'100, 0}};
}

class BookByOrderTest : public MarketStateTest {
 protected:
  const DepthByOrderBook& book_state() const { return state.order_books.at("es-dec"); }

  // A live book at sequence 500: bids A 10.25 x 5, B 10.25 x 3; ask C 10.75 x 4.
  void go_live() {
    // A failed assertion in this helper returns from the helper only; the calling test carries on.
    ASSERT_TRUE(std::holds_alternative<MarketNoEvent>(
        apply(RithmicDepthSnapshot{snapshot_level(500, BID, 10.25, {{"A", 5}, {"B", 3}})})));
    ASSERT_TRUE(std::holds_alternative<MarketNoEvent>(
        apply(RithmicDepthSnapshot{snapshot_level(500, ASK, 10.75, {{"C", 4}})})));
    // The completion has no sequence, so the book goes live at 500, the sequence of both levels,
    // and the next batch must be 501.
    ASSERT_EQ(apply(completion(std::nullopt)).index(), 1u);
    ASSERT_TRUE(book_state().live);
  }
};

TEST_F(BookByOrderTest, BufferedBatchesReplayBySequence) {
  EXPECT_TRUE(std::holds_alternative<MarketNoEvent>(apply(batch(400, {record(NEW, BID, "X", 9.0, 1)}))));
  EXPECT_TRUE(std::holds_alternative<MarketNoEvent>(
      apply(RithmicDepthSnapshot{snapshot_level(500, BID, 10.25, {{"A", 5}})})));
  // Already in the snapshot: ignored at once.
  EXPECT_TRUE(std::holds_alternative<MarketNoEvent>(apply(batch(400, {record(NEW, BID, "Y", 9.0, 1)}))));
  EXPECT_TRUE(std::holds_alternative<MarketNoEvent>(apply(batch(501, {record(NEW, ASK, "D", 11.0, 2)}))));
  // The first batch at 400 was buffered because no snapshot sequence was known yet. The second 400
  // was dropped on arrival, so the two records are X and D.
  EXPECT_EQ(book_state().buffered_records, 2u);

  // Completion replays the buffer: 400 is at or below 500 and is skipped, 501 is applied and adds
  // D at 11.00. The published time is that of the replayed batch.
  const auto& depth = take<me::DepthUpdate>(apply(completion(500)));
  EXPECT_EQ(prices(depth.bids), (std::vector<std::int64_t>{1025}));
  EXPECT_EQ(prices(depth.asks), (std::vector<std::int64_t>{1100}));
  EXPECT_EQ(depth.metadata.exchange_unix_nanos, 1'700'000'100'000'000'000);
  EXPECT_FALSE(book_state().orders.contains("X"));
  EXPECT_EQ(book_state().last_sequence, 501u);
  EXPECT_EQ(book_state().buffered_records, 0u);

  // The book stands at 501, so 503 reveals that 502 is missing.
  EXPECT_EQ(failure_of(apply(batch(503, {record(NEW, BID, "E", 10.0, 1)}))), MarketFailure::sequence_gap());
}

TEST_F(BookByOrderTest, SnapshotSequencingAndCompletionFailures) {
  EXPECT_EQ(failure_of(apply(completion(std::nullopt))), MarketFailure::malformed());
  // The checks below share one state: the snapshot at 500 with order A must survive each failure,
  // or the later mismatch and the repeated id would not be detected as such.
  EXPECT_EQ(failure_of(apply(completion(500, false))), MarketFailure::transport());
  (void)apply(RithmicDepthSnapshot{snapshot_level(500, BID, 10.25, {{"A", 5}})});
  EXPECT_EQ(failure_of(apply(RithmicDepthSnapshot{snapshot_level(501, BID, 10.5, {{"B", 5}})})),
            MarketFailure::sequence_gap());
  EXPECT_EQ(failure_of(apply(completion(502))), MarketFailure::sequence_gap());
  EXPECT_EQ(failure_of(apply(RithmicDepthSnapshot{snapshot_level(500, ASK, 10.75, {{"A", 1}})})),
            MarketFailure::queue_overflow());
}

TEST_F(BookByOrderTest, RecordsKeepLevelTotals) {
  go_live();
  // Change moves B from 10.25 to 10.50, then a delete empties 10.75.
  const auto& moved = take<me::DepthUpdate>(
      apply(batch(501, {record(CHANGE, BID, "B", 10.5, 3, 10.25), record(DELETE, ASK, "C", 10.75, 4)})));
  // Level 10.25 began with two orders totalling 8. Moving B away leaves one order of 5, and B
  // forms its own level at 10.50. Both records arrive in one batch and give one update.
  ASSERT_EQ(moved.bids.size(), 2u);
  EXPECT_EQ(moved.bids[0], (me::DepthLevel{1, 1050, 3}));
  EXPECT_EQ(moved.bids[1], (me::DepthLevel{1, 1025, 5}));
  EXPECT_TRUE(moved.asks.empty());
  EXPECT_EQ(book_state().orders.size(), 2u);
  EXPECT_TRUE(book_invariants_hold(book_state()));
}

TEST_F(BookByOrderTest, RecordFailures) {
  struct Case {
    const char* name;
    RithmicDepthEntry entry;
    MarketFailure failure;
  };
  // The live book has A resting at 10.25, so a new A repeats an id, and a delete of A naming 10.50
  // as its previous price contradicts the book. The price 10.001 would need 1000.1 at scale 2.
  const Case cases[] = {
      {"new with resting id", record(NEW, BID, "A", 10.0, 1), MarketFailure::queue_overflow()},
      {"delete unknown", record(DELETE, BID, "Z", 10.25, 1), MarketFailure::sequence_gap()},
      {"change unknown", record(CHANGE, BID, "Z", 10.25, 1), MarketFailure::sequence_gap()},
      {"previous price differs", record(DELETE, BID, "A", 10.25, 5, 10.5), MarketFailure::sequence_gap()},
      {"zero size", record(NEW, BID, "N", 10.0, 0), MarketFailure::malformed()},
      {"price off the scale", record(NEW, BID, "N", 10.001, 1), MarketFailure::malformed()},
  };
  for (const Case& c : cases) {
    state = new_market_state(std::vector{entry("es-dec", "ESZ6", true)}, 7);
    ordinal = 0;
    go_live();
    EXPECT_EQ(failure_of(apply(batch(501, {c.entry}))), c.failure) << c.name;
    // A rejected record must not leave level totals out of step with the orders.
    EXPECT_TRUE(book_invariants_hold(book_state())) << c.name;
  }
}

TEST_F(BookByOrderTest, PublishedBookIsCappedAt4096LevelsASide) {
  std::vector<RithmicDepthEntry> entries;
  // Bids from 1 to 5'000 stay below the ask at 6'000, so the book is not crossed.
  for (int i = 1; i <= 5'000; ++i)
    entries.push_back(record(NEW, BID, "b" + std::to_string(i), i, 1));
  (void)apply(RithmicDepthSnapshot{snapshot_level(1, ASK, 6'000.0, {{"a", 1}})});
  (void)apply(completion(1));
  const auto& depth = take<me::DepthUpdate>(apply(batch(2, std::move(entries))));
  ASSERT_EQ(depth.bids.size(), 4'096u);
  EXPECT_EQ(depth.bids.front().price, 500'000);
  // The best 4'096 of 5'000 bids run from 5'000 down to 905, which is 90'500 at scale 2. Excess
  // levels are cut from the published update here, while an aggregated book with too many levels
  // fails.
  EXPECT_EQ(depth.bids.back().price, 90'500);
}

TEST_F(BookByOrderTest, EndEventsAndAggregatedBooksOnceLive) {
  go_live();
  (void)apply(batch(501, {}));
  // The empty batch moved the book to 501, so an end at 501 agrees with it, while 502 points to a
  // batch that did not arrive.
  const RithmicDepthByOrderEnd at{{{"ESZ6", "CME"}}, 501, std::nullopt};
  EXPECT_TRUE(std::holds_alternative<MarketNoEvent>(apply(at)));
  const RithmicDepthByOrderEnd beyond{{{"ESZ6", "CME"}}, 502, std::nullopt};
  EXPECT_EQ(failure_of(apply(beyond)), MarketFailure::sequence_gap());
  const RithmicDepthByOrderEnd nobody{{{"YMZ6", "CBOT"}}, 1, std::nullopt};
  EXPECT_EQ(failure_of(apply(nobody)), MarketFailure::malformed());

  // A clear is a sequence gap for an aggregated book elsewhere; once the order-level book is live
  // it is ignored, and even the last ordinal of the aggregated side stays put.
  const std::uint64_t last_ordinal = state.aggregated_books.at("es-dec").last_ordinal;
  EXPECT_TRUE(std::holds_alternative<MarketNoEvent>(apply(book(1, {}, {}))));
  EXPECT_EQ(state.aggregated_books.at("es-dec").last_ordinal, last_ordinal);
}

}  // namespace
