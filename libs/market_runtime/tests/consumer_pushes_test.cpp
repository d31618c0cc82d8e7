/*
 * Checks which outboxes receive an event when an order book, a provider state or a series state is
 * pushed through an EngineCoordinator, and how a runtime book answers snapshots and the loss of
 * its session. The tests start from a fresh Fixture, change its single BTC book through book(),
 * call the function under test and read the outboxes with take(). Reading removes the event, so a
 * following take that returns nothing proves that no second event was queued. Consumers differ in
 * selection, pause state and provider, so each push has both receivers and consumers it must pass
 * over.
 */
#include "market_runtime/consumer_pushes.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>

namespace torvelane::market_runtime {
namespace {

using market_engine::BarCadenceKind;
using market_engine::DepthLevel;
using market_engine::OrderBookState;
using market_engine::SeriesDefinition;

// One fixed time shared by metadata, snapshots and the bar, so no result depends on the clock. The
// bar further down pairs it with 1'765'800'000, which is this value divided by a billion.
constexpr std::int64_t kT0 = 1'765'800'000'000'000'000;

SeriesDefinition series(std::string provider, std::uint32_t seconds) {
  // Built before the return because a braced list is evaluated left to right: the move of provider
  // in its first element would otherwise leave nothing to append "-public" to.
  const std::string entitlement = provider + "-public";
  return SeriesDefinition{std::move(provider), "BTC", entitlement, {BarCadenceKind::Seconds, seconds}, 1};
}

market_engine::ProviderRegistration registration(const std::string& provider) {
  // The entitlement has the same "-public" ending as in series(), so a selection made with
  // series() carries the entitlement its provider was registered with.
  return market_engine::ProviderRegistration{provider + "-public",
                                             market_engine::ReconnectDelay{0, 250'000'000},
                                             market_engine::ProviderCapabilities{true, true, 11}};
}

// Two bid levels and one ask, so bid 100 gives bids at 100 and 90. The caller chooses whether the
// book is crossed. The default revision 2 equals the session the fixture begins for "hyperliquid".
market_engine::DepthUpdate depth(std::uint64_t sequence, std::int64_t bid, std::int64_t ask,
                                 std::uint64_t revision = 2) {
  market_engine::DepthUpdate out;
  out.metadata = {"hyperliquid", "BTC",        "hyperliquid-public", sequence,
                  revision,      std::nullopt, std::nullopt,         kT0};
  out.bids = {DepthLevel{std::nullopt, bid, 3}, DepthLevel{std::nullopt, bid - 10, 7}};
  out.asks = {DepthLevel{std::nullopt, ask, 4}};
  return out;
}

// Consumers: 1 on BTC 1m, 2 paused on BTC 5m, 3 on BTC of "rithmic", 4 without
// a selection, 5 on BTC 5m.
struct Fixture {
  Fixture() : coordinator(market_engine::MarketEngine{}, {}) {
    auto& engine = coordinator.engine;
    EXPECT_TRUE(engine.register_provider("hyperliquid", registration("hyperliquid")));
    EXPECT_TRUE(engine.register_provider("rithmic", registration("rithmic")));
    // Only "hyperliquid" gets a session. "rithmic" stays registered without one, which the
    // provider state test relies on.
    EXPECT_TRUE(engine.providers().begin_session("hyperliquid", 2));
    const std::pair<market_engine::ConsumerId, std::optional<SeriesDefinition>> consumers[] = {
        {1, series("hyperliquid", 60)},  {2, series("hyperliquid", 300)},
        {3, series("rithmic", 60)},      {4, std::nullopt},
        {5, series("hyperliquid", 300)},
    };
    for (const auto& [consumer, selected] : consumers) {
      EXPECT_TRUE(engine.register_consumer(1, 0, consumer, 0));
      if (selected) {
        // The selection generation is 10 plus the consumer id, 11 for consumer 1 and 15 for
        // consumer 5, so an event carrying the wrong consumer's generation is noticed.
        EXPECT_TRUE(engine.select_series(consumer, 10 + consumer, *selected, 1));
      }
      // Indexing creates the empty outbox. Consumer 4 gets one too, although it selects nothing,
      // because take() uses at(), which throws for an id without an entry.
      coordinator.outboxes[consumer];
    }
    EXPECT_TRUE(engine.set_consumer_flag(2, 1));
    // The book starts with an instrument but no snapshot. Tests that need prices apply one
    // themselves.
    RuntimeOrderBook book;
    book.instrument.provider = "hyperliquid";
    book.instrument.instrument_id = "BTC";
    book.instrument.entitlement_id = "hyperliquid-public";
    coordinator.order_books.emplace(InstrumentKey{"hyperliquid", "BTC"}, std::move(book));
  }
  RuntimeOrderBook& book() { return coordinator.order_books.at({"hyperliquid", "BTC"}); }
  std::optional<OutboxEvent> take(market_engine::ConsumerId consumer) {
    return coordinator.outboxes.at(consumer).take_next();
  }

  EngineCoordinator coordinator;
};

TEST(ConsumerPushesTest, OrderBookGoesToEveryUnpausedSelectionOfTheInstrumentNewestOnly) {
  Fixture f;
  ASSERT_TRUE(f.book().apply_snapshot(depth(1, 100, 110), kT0));
  // Nothing is taken between the three pushes, so each finds the previous event still waiting. The
  // second take below returns nothing because the newest event replaced the older ones.
  for (int i = 0; i < 3; ++i)
    push_order_book(f.coordinator, "hyperliquid", "BTC");
  for (const market_engine::ConsumerId consumer : {1, 5}) {
    SCOPED_TRACE(consumer);
    const auto event = f.take(consumer);
    ASSERT_TRUE(event);
    const auto& book = std::get<OrderBookEvent>(event->payload);
    EXPECT_EQ(book.consumer, consumer);
    EXPECT_EQ(book.selection_generation, 10 + consumer);
    EXPECT_EQ(book.book->bids.size(), 2u);
    EXPECT_EQ(f.take(consumer), std::nullopt);
  }
  for (const market_engine::ConsumerId consumer : {2, 3, 4}) {
    SCOPED_TRACE(consumer);
    EXPECT_EQ(f.take(consumer), std::nullopt);
  }
}

// One push shares one picture between its consumers; a picture an event
// still holds is never written again, and one nobody holds is reused.
TEST(ConsumerPushesTest, PushedPicturesAreSharedAndReusedOnlyOnceReleased) {
  Fixture f;
  // Moves the shared picture out of the event, so the caller's pointer is what keeps it alive once
  // the event is gone. A missing event is recorded as a failure and gives null.
  const auto book_of = [&](market_engine::ConsumerId consumer) {
    auto event = f.take(consumer);
    EXPECT_TRUE(event);
    return event ? std::get<OrderBookEvent>(std::move(event->payload)).book : nullptr;
  };
  ASSERT_TRUE(f.book().apply_snapshot(depth(1, 100, 110), kT0));
  push_order_book(f.coordinator, "hyperliquid", "BTC");
  const auto held = book_of(1);
  ASSERT_TRUE(held);
  EXPECT_EQ(book_of(5), held);

  // While the first picture is held, later pushes leave it as it was.
  for (std::uint64_t sequence = 2; sequence <= 6; ++sequence) {
    ASSERT_TRUE(
        f.book().apply_snapshot(depth(sequence, 100 + static_cast<std::int64_t>(sequence), 120), kT0));
    push_order_book(f.coordinator, "hyperliquid", "BTC");
    // Consumer 5 is drained in each round as well. Otherwise its outbox would still hold a picture
    // after the round, and the reuse checked below could not be expected.
    const auto pushed = book_of(1);
    ASSERT_TRUE(pushed);
    // Compares addresses, not contents: the push must have written into another picture than the
    // one held.
    EXPECT_NE(pushed, held);
    EXPECT_EQ(pushed->bids.front().price, 100 + static_cast<std::int64_t>(sequence));
    (void)book_of(5);
  }
  EXPECT_EQ(held->bids.front().price, 100);
  EXPECT_EQ(held->asks.front().price, 110);
  EXPECT_EQ(held->last_sequence, 1u);

  // Nobody holds the later pictures any more: the next push reuses one.
  const market_engine::OrderBookSnapshot* const first = held.get();
  // Raw addresses, compared but not dereferenced, since the pictures behind them may be
  // overwritten by later pushes.
  std::set<const market_engine::OrderBookSnapshot*> seen;
  for (std::uint64_t sequence = 7; sequence <= 12; ++sequence) {
    ASSERT_TRUE(
        f.book().apply_snapshot(depth(sequence, 100 + static_cast<std::int64_t>(sequence), 130), kT0));
    push_order_book(f.coordinator, "hyperliquid", "BTC");
    // The temporary pointer dies at the end of this statement, so the address is remembered
    // without keeping the picture in use.
    seen.insert(book_of(1).get());
    (void)book_of(5);
  }
  // The first picture is still held here, so its address must not turn up. Six pushes may use at
  // most two others between them.
  EXPECT_FALSE(seen.contains(first));
  EXPECT_LE(seen.size(), 2u);
}

// The snapshot has revision 2. With quote and trades of revision 2 the quote's 101 and 109 win
// over the book's 100 and 110, and the trade at 105 is counted. With revision 1 both are ignored.
TEST(ConsumerPushesTest, TopOfBookAndTradeVolumeComeOnlyFromTheBooksSession) {
  struct Case {
    const char* name;
    std::uint64_t quote_revision;
    std::uint64_t window_revision;
    std::int64_t best_bid;
    bool volume;
  };
  const Case cases[] = {
      {"same session", 2, 2, 101, true},
      {"quote and trades of an older session", 1, 1, 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ASSERT_TRUE(f.book().apply_snapshot(depth(1, 100, 110), kT0));
    market_engine::TopOfBookQuote quote;
    quote.metadata = {"hyperliquid", "BTC", "hyperliquid-public", 7, c.quote_revision, {}, {}, kT0};
    quote.bid = DepthLevel{std::nullopt, 101, 1};
    quote.ask = DepthLevel{std::nullopt, 109, 1};
    f.book().quote = quote;
    // The window takes the trade's revision in both cases, so the trade is recorded either way.
    // Volume missing in the second case is therefore due to building the event, not to a refused
    // trade.
    f.book().recent_events.reset(c.window_revision);
    market_engine::CanonicalTrade trade;
    trade.metadata = {"hyperliquid", "BTC", "hyperliquid-public", 3, c.window_revision, {}, kT0, kT0};
    trade.trade_id = "t3";
    trade.price = 105;
    trade.quantity = 2;
    trade.aggressor = market_engine::AggressorSide::Buy;
    ASSERT_TRUE(
        f.book().recent_events.record_market_event({"hyperliquid", "BTC", "hyperliquid-public"}, trade));

    const auto event = build_order_book_event(f.book(), 1, 11);
    ASSERT_TRUE(event.book->best_bid);
    EXPECT_EQ(event.book->best_bid->price, c.best_bid);
    ASSERT_TRUE(event.book->best_ask);
    // The ask follows from the expected bid: 101 means the quote was used, hence 109, while 100
    // means the book's own levels, hence 110.
    EXPECT_EQ(event.book->best_ask->price, c.best_bid == 101 ? 109 : 110);
    EXPECT_EQ(event.book->trade_volume_by_price.contains(105), c.volume);
  }
}

TEST(ConsumerPushesTest, ABookWithoutIdentityIsNamedByItsInstrumentAndEmptySidesHaveNoBest) {
  Fixture f;
  const auto event = build_order_book_event(f.book(), 1, 11);
  EXPECT_EQ(event.book->provider_id, "hyperliquid");
  EXPECT_EQ(event.book->instrument_id, "BTC");
  EXPECT_EQ(event.book->entitlement_id, "hyperliquid-public");
  EXPECT_FALSE(event.book->best_bid);
  EXPECT_FALSE(event.book->best_ask);
}

TEST(ConsumerPushesTest, SingleConsumerPushComparesTheEntitlement) {
  Fixture f;
  // No snapshot was applied yet, and the event still comes: a push does not wait for prices.
  push_order_book_to_consumer(f.coordinator, 1);
  EXPECT_TRUE(f.take(1));
  // Paused, or without a selection: nothing.
  push_order_book_to_consumer(f.coordinator, 2);
  push_order_book_to_consumer(f.coordinator, 4);
  EXPECT_EQ(f.take(2), std::nullopt);
  EXPECT_EQ(f.take(4), std::nullopt);
  // Changes the book's side alone. Consumer 1 still selects "hyperliquid-public", so the two no
  // longer match.
  f.book().instrument.entitlement_id = "hyperliquid-pro";
  push_order_book_to_consumer(f.coordinator, 1);
  EXPECT_EQ(f.take(1), std::nullopt);
  // The all-consumers push does not look at entitlements.
  push_order_book(f.coordinator, "hyperliquid", "BTC");
  EXPECT_TRUE(f.take(1));
}

TEST(ConsumerPushesTest, ProviderStateGoesToEverySelectionOfTheProviderPausedOrNot) {
  Fixture f;
  push_provider_state(f.coordinator, "hyperliquid", std::string("reconnecting"));
  for (const market_engine::ConsumerId consumer : {1, 2, 5}) {
    SCOPED_TRACE(consumer);
    const auto event = f.take(consumer);
    ASSERT_TRUE(event);
    const auto& report = std::get<ProviderStateReport>(event->payload);
    EXPECT_EQ(report.provider, "hyperliquid");
    EXPECT_EQ(report.session_generation, 2u);
    EXPECT_EQ(report.status_text, "reconnecting");
  }
  EXPECT_EQ(f.take(3), std::nullopt);
  EXPECT_EQ(f.take(4), std::nullopt);
  // "rithmic" never had a session, "binance" is not registered.
  push_provider_state(f.coordinator, "rithmic", std::nullopt);
  push_provider_state(f.coordinator, "binance", std::nullopt);
  EXPECT_EQ(f.take(3), std::nullopt);
}

TEST(ConsumerPushesTest, SeriesStateTellsWhetherTheSeriesIsStored) {
  Fixture f;
  const auto minute = series("hyperliquid", 60);
  // Without an event this records a failure and returns a default state, so the comparison at the
  // call fails instead of reading an empty optional.
  const auto state_of = [&](market_engine::ConsumerId consumer) {
    const auto event = f.take(consumer);
    EXPECT_TRUE(event);
    return event ? std::get<RealtimeState>(event->payload) : RealtimeState{};
  };
  push_series_state(f.coordinator, minute, "Refreshing provider coverage");
  EXPECT_EQ(state_of(1), (RealtimeState{minute, "Refreshing provider coverage", 1, 11, SERIES_NOT_STORED}));
  // Only the exact series: the 5-minute consumers get nothing.
  EXPECT_EQ(f.take(5), std::nullopt);

  const market_engine::CanonicalBar bar{1, 1'765'800'000, kT0, 100, 100, 100, 100, 1};
  // Storing one bar is all that changes between the two pushes, and the phase moves from not
  // stored to stored.
  ASSERT_TRUE(f.coordinator.engine.install_series_snapshot(2, minute, 1, 1, {bar}));
  push_series_state(f.coordinator, minute, "");
  EXPECT_EQ(state_of(1).phase, SERIES_STORED);

  // No bars were installed for the 5-minute series, yet the notice carries the stored phase. It
  // also reaches consumer 2, which is paused.
  push_series_notice(f.coordinator, series("hyperliquid", 300), std::nullopt);
  for (const market_engine::ConsumerId consumer : {2, 5}) {
    SCOPED_TRACE(consumer);
    const auto state = state_of(consumer);
    EXPECT_EQ(state.status_text, std::nullopt);
    EXPECT_EQ(state.phase, SERIES_STORED);
  }
}

// The result of apply_snapshot means that a push is wanted, not that the snapshot was accepted:
// the crossed one, bid 110 over ask 100, returns true as well.
TEST(ConsumerPushesTest, DepthSnapshotAsksForAPushWhenTheBookChangedOrStillWaits) {
  Fixture f;
  // Crossed: rejected while the book awaits a snapshot.
  EXPECT_TRUE(f.book().apply_snapshot(depth(1, 110, 100), kT0));
  EXPECT_TRUE(f.book().apply_snapshot(depth(2, 100, 110), kT0));
  // The same snapshot again changes nothing on a live book.
  EXPECT_FALSE(f.book().apply_snapshot(depth(2, 100, 110), kT0));
  EXPECT_TRUE(f.book().apply_snapshot(depth(3, 101, 110), kT0));
}

TEST(ConsumerPushesTest, SessionLossResetsLiveBooksAndKeepsYieldingThem) {
  Fixture f;
  // Never synchronised, no trades: nothing to tell.
  EXPECT_TRUE(reset_provider_order_books(f.coordinator, "hyperliquid").empty());

  ASSERT_TRUE(f.book().apply_snapshot(depth(1, 100, 110), kT0));
  // Read before the first reset. The second round resets a book that is already reset: its key is
  // returned again, but the generation stays one above this value.
  const std::uint64_t generation = f.book().book.generation();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(reset_provider_order_books(f.coordinator, "hyperliquid"),
              (std::vector<InstrumentKey>{{"hyperliquid", "BTC"}}));
    EXPECT_EQ(f.book().book.state(), OrderBookState::SessionReset);
    EXPECT_TRUE(f.book().book.bids().empty());
    EXPECT_EQ(f.book().book.generation(), generation + 1);
  }
  EXPECT_TRUE(reset_provider_order_books(f.coordinator, "rithmic").empty());
}

}  // namespace
}  // namespace torvelane::market_runtime
