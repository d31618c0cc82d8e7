/*
 * Feeds depth snapshots and top-of-book quotes to a coordinator and checks two results: the state
 * kept in the book and the event queued for consumer 1. A test builds a Fixture, calls
 * apply_depth_snapshot or apply_top_of_book_quote, then drains the outbox through pushed(). That
 * drain matters between steps, because an event left behind would be counted against the next one.
 * Recent trades are a second reason to send the book: an update that is itself refused can still
 * age them out by its receive time.
 */
#include "market_runtime/order_book_updates.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

namespace torvelane::market_runtime {
namespace {

using market_engine::DepthLevel;
using market_engine::OrderBookState;

constexpr std::int64_t kT0 = 1'765'800'000'000'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;

// The default revision 2 equals the session the fixture begins. An event whose revision differs
// from the session it is delivered under is dropped.
market_engine::EventMetadata metadata(std::uint64_t sequence, std::uint64_t revision = 2,
                                      std::int64_t received = kT0) {
  return {"hyperliquid", "BTC",        "hyperliquid-public", sequence,
          revision,      std::nullopt, std::nullopt,         received};
}

// Bids `bid` and `bid` - 10, one ask at `ask` (mantissas at scale 1).
market_engine::DepthUpdate depth(std::uint64_t sequence, std::int64_t bid, std::int64_t ask,
                                 std::int64_t received = kT0) {
  market_engine::DepthUpdate out;
  out.metadata = metadata(sequence, 2, received);
  // depth(2, 100, 110) gives bids of 100 and 90 and an ask of 110. Passing a bid above the ask, as
  // in depth(1, 110, 100), makes a crossed snapshot.
  out.bids = {DepthLevel{std::nullopt, bid, 3}, DepthLevel{std::nullopt, bid - 10, 7}};
  out.asks = {DepthLevel{std::nullopt, ask, 4}};
  return out;
}

market_engine::TopOfBookQuote quote(std::uint64_t sequence, std::uint64_t revision, std::int64_t bid,
                                    std::int64_t ask, std::int64_t received = kT0) {
  // The last values, 1 and 2, differ from the 3 and 4 that depth() gives its best levels, so a
  // quote's level never compares equal to a snapshot's.
  return {metadata(sequence, revision, received), DepthLevel{std::nullopt, bid, 1},
          DepthLevel{std::nullopt, ask, 2}};
}

// "hyperliquid" in session 2 with the BTC book of session 2 and one consumer
// on BTC; "rithmic" registered without a session.
struct Fixture {
  Fixture() : coordinator(market_engine::MarketEngine{}, {}) {
    auto& engine = coordinator.engine;
    for (const std::string provider : {"hyperliquid", "rithmic"}) {
      EXPECT_TRUE(engine.register_provider(
          provider,
          {provider + "-public", {0, 250'000'000}, market_engine::ProviderCapabilities{true, true, 11}}));
    }
    EXPECT_TRUE(engine.providers().begin_session("hyperliquid", 2));
    EXPECT_TRUE(engine.register_consumer(1, 0, 1, 0));
    EXPECT_TRUE(engine.select_series(
        1, 7,
        market_engine::SeriesDefinition{
            "hyperliquid", "BTC", "hyperliquid-public", {market_engine::BarCadenceKind::Seconds, 60}, 1},
        11));
    // Indexing creates the empty outbox of consumer 1. pushed() looks it up with at(), which would
    // throw without this line.
    coordinator.outboxes[1];
    RuntimeOrderBook book;
    book.instrument.provider = "hyperliquid";
    book.instrument.instrument_id = "BTC";
    book.instrument.entitlement_id = "hyperliquid-public";
    book.session_generation = 2;
    // The key holds only provider and instrument, so an update under another entitlement still
    // leads to this book and has to be refused by comparing entitlements. The book starts
    // unsynchronized, with no levels and no quote.
    coordinator.order_books.emplace(InstrumentKey{"hyperliquid", "BTC"}, std::move(book));
  }

  RuntimeOrderBook& book() { return coordinator.order_books.at({"hyperliquid", "BTC"}); }
  // The order book the consumer was pushed since the last call, if any.
  std::optional<market_engine::OrderBookSnapshot> pushed() {
    auto event = coordinator.outboxes.at(1).take_next();
    if (!event)
      return std::nullopt;
    // One update may queue at most one event, so a second take must come back empty.
    EXPECT_EQ(coordinator.outboxes.at(1).take_next(), std::nullopt);
    return *std::get<OrderBookEvent>(event->payload).book;
  }
  // Puts a trade straight into the book's recent events, without going through the functions under
  // test. The receive time decides when a later update ages it out.
  void trade_at(std::int64_t received) {
    market_engine::CanonicalTrade trade{metadata(1, 2, received), "t1", 105, 2,
                                        market_engine::AggressorSide::Buy};
    ASSERT_TRUE(
        book().recent_events.record_market_event({"hyperliquid", "BTC", "hyperliquid-public"}, trade));
  }

  EngineCoordinator coordinator;
};

TEST(OrderBookUpdatesTest, EventsOutsideTheProvidersCurrentSessionOrWithoutABookAreDropped) {
  struct Case {
    const char* name;
    std::string provider;
    std::uint64_t generation;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*edit)(market_engine::EventMetadata&);
  };
  const auto none = [](market_engine::EventMetadata&) {};
  const Case cases[] = {
      {"generation zero", "hyperliquid", 0, none},
      {"not the current session", "hyperliquid", 1, none},
      {"provider without a session", "rithmic", 2, none},
      {"unregistered provider", "binance", 2, none},
      {"event of another provider", "hyperliquid", 2,
       [](market_engine::EventMetadata& m) { m.provider_id = "rithmic"; }},
      {"revision is not the session", "hyperliquid", 2,
       [](market_engine::EventMetadata& m) { m.revision = 3; }},
      {"no book for the instrument", "hyperliquid", 2,
       [](market_engine::EventMetadata& m) { m.instrument_id = "ETH"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case keeps a wrongly accepted update from affecting the cases after
    // it.
    Fixture f;
    auto snapshot = depth(1, 100, 110);
    c.edit(snapshot.metadata);
    auto top = quote(1, 2, 101, 109);
    c.edit(top.metadata);
    // A quote that would have aged trades out, to show that nothing was looked at.
    top.metadata.received_unix_nanos = kT0 + 600 * kSecond;
    f.trade_at(kT0);
    apply_depth_snapshot(f.coordinator, c.provider, c.generation, snapshot);
    apply_top_of_book_quote(f.coordinator, c.provider, c.generation, top);
    EXPECT_EQ(f.pushed(), std::nullopt);
    EXPECT_FALSE(f.book().book.synchronized());
    EXPECT_FALSE(f.book().quote);
    // The trade is still held although the quote was stamped 600 seconds after it. The tests below
    // show that 481 seconds are enough to age it out, so the quote's time was not used.
    EXPECT_EQ(f.book().recent_events.size(), 1u);
  }
}

TEST(OrderBookUpdatesTest, SnapshotsReplaceTheBookAcrossSequenceGapsAndStaleOnesAreNotPushed) {
  Fixture f;
  const auto apply = [&](const market_engine::DepthUpdate& snapshot) {
    apply_depth_snapshot(f.coordinator, "hyperliquid", 2, snapshot);
    return f.pushed();
  };
  // A crossed first snapshot is refused, but the waiting book is pushed.
  auto pushed = apply(depth(1, 110, 100));
  ASSERT_TRUE(pushed);
  EXPECT_TRUE(pushed->bids.empty());
  EXPECT_FALSE(f.book().book.synchronized());

  pushed = apply(depth(2, 100, 110));
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->bids.front().price, 100);
  EXPECT_EQ(f.book().book.state(), OrderBookState::Live);
  // The same sequence again, and an older one after a gap: nothing to send.
  EXPECT_EQ(apply(depth(2, 100, 110)), std::nullopt);
  // The jump from sequence 2 to 9 is accepted because a snapshot carries the whole book and needs
  // none of the updates in between.
  pushed = apply(depth(9, 104, 112));
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->bids.front().price, 104);
  EXPECT_EQ(apply(depth(5, 90, 95)), std::nullopt);
  EXPECT_EQ(f.book().book.last_sequence(), 9u);

  // Another entitlement never touches the book.
  auto foreign = depth(10, 120, 130);
  // Sequence 10 is newer than the stored 9 and the prices are not crossed, which leaves the
  // entitlement as the only ground for refusal.
  foreign.metadata.entitlement_id = "hyperliquid-pro";
  EXPECT_EQ(apply(foreign), std::nullopt);
  EXPECT_EQ(f.book().book.last_sequence(), 9u);

  // A stale snapshot whose time ages the recent trades out still sends the book.
  f.trade_at(kT0);
  // Sequence 5 is still behind 9, so the levels stay at 104. The receive time, 481 seconds after
  // the trade, empties the volume by price, and that change is what gets sent.
  pushed = apply(depth(5, 90, 95, kT0 + 481 * kSecond));
  ASSERT_TRUE(pushed);
  EXPECT_TRUE(pushed->trade_volume_by_price.empty());
  EXPECT_EQ(pushed->bids.front().price, 104);
}

TEST(OrderBookUpdatesTest, AQuoteIsStoredOnlyWhenValidAndNewerThanTheStoredOne) {
  struct Step {
    const char* name;
    std::uint64_t session;  // the provider's current session
    market_engine::TopOfBookQuote quote;
    bool stored;
  };
  // The steps run in order on one book, so each is judged against the last stored quote. After
  // sequence 5, a repeated 5 is refused even with new prices, while 6 is stored with unchanged
  // ones. Session 3 then wins with sequence 1, since the session is compared before the sequence.
  const Step steps[] = {
      {"first quote", 2, quote(5, 2, 101, 109), true},
      {"same sequence, other prices", 2, quote(5, 2, 102, 108), false},
      {"higher sequence, same prices", 2, quote(6, 2, 101, 109), true},
      {"lower sequence", 2, quote(4, 2, 103, 107), false},
      {"bid not below ask", 2, quote(7, 2, 105, 105), false},
      {"newer session, lower sequence", 3, quote(1, 3, 99, 111), true},
  };
  Fixture f;
  apply_depth_snapshot(f.coordinator, "hyperliquid", 2, depth(1, 100, 110));
  // Takes the snapshot's own event out of the outbox, so the first step sees only what its quote
  // caused.
  ASSERT_TRUE(f.pushed());
  std::optional<market_engine::TopOfBookQuote> expected;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Only the last step changes the session. It must begin before the quote is applied, or the
    // quote would be dropped as not belonging to the current session.
    if (f.coordinator.engine.providers().find("hyperliquid")->session.generation != step.session) {
      ASSERT_TRUE(f.coordinator.engine.providers().begin_session("hyperliquid", step.session));
    }
    apply_top_of_book_quote(f.coordinator, "hyperliquid", step.session, step.quote);
    if (step.stored)
      expected = step.quote;
    EXPECT_EQ(f.book().quote, expected);
    const auto pushed = f.pushed();
    // No trades are recorded here, so nothing can age out and a refused quote has no other reason
    // to send the book.
    ASSERT_EQ(pushed.has_value(), step.stored);
    // The levels are of session 2: only a quote of that session shows as the best prices.
    if (pushed && step.session == 2) {
      EXPECT_EQ(pushed->best_bid, step.quote.bid);
      EXPECT_EQ(pushed->best_ask, step.quote.ask);
    } else if (pushed) {
      // The best bid comes from the snapshot's level at 100, not from the stored quote of session
      // 3 at 99.
      EXPECT_EQ(pushed->best_bid->price, 100);
    }
  }
}

TEST(OrderBookUpdatesTest, ARefusedQuoteThatAgedTradesOutStillSendsTheBook) {
  Fixture f;
  f.trade_at(kT0);
  // A bid of 110 over an ask of 100 makes the quote invalid, yet its receive time is still applied
  // to the recent trades.
  apply_top_of_book_quote(f.coordinator, "hyperliquid", 2, quote(1, 2, 110, 100, kT0 + 481 * kSecond));
  EXPECT_FALSE(f.book().quote);
  const auto pushed = f.pushed();
  ASSERT_TRUE(pushed);
  EXPECT_TRUE(pushed->trade_volume_by_price.empty());
  EXPECT_TRUE(f.book().recent_events.empty());
}

}  // namespace
}  // namespace torvelane::market_runtime
