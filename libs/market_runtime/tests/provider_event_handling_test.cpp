/*
 * Feeds live provider events and catalogue replies to the handlers of an EngineCoordinator and
 * checks what they leave behind: the provider's session state, the flags of its live series, the
 * books, the alert prices, the consumers' outboxes and the requests queued for the provider. A
 * shared fixture builds the coordinator and keeps hold of the queues, so a test can read what was
 * sent without a provider running. Reading an outbox or a queue empties it, so tests drain them
 * before the event under test and then compare exact counts. Session generations decide which
 * events apply, and several tests send a stale one beside the current one.
 */
#include "market_runtime/provider_event_handling.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "market_runtime/consumer_history.hpp"
#include "market_runtime/consumer_pushes.hpp"
#include "market_runtime/history_completion.hpp"
#include "market_runtime/history_submission.hpp"
#include "market_runtime/realtime.hpp"
#include "market_runtime/session_transitions.hpp"
#include "test_services.hpp"
#include "test_support/stderr_capture.hpp"

namespace torvelane::market_runtime {
namespace {

using market_engine::BarCadenceKind;
using market_engine::ConsumerId;
using market_engine::ProviderInstrument;
using market_engine::SeriesDefinition;

// Leaves smaller nonzero generations free, such as SESSION - 1 and SESSION - 2, to stand for older
// sessions.
constexpr std::uint64_t SESSION = 5;
constexpr std::int64_t RECEIVED = 1'705'309'200'000'000'000;
constexpr std::string_view RITHMIC = "rithmic";
constexpr std::string_view HYPERLIQUID = "hyperliquid";

// Different seconds give different series of one instrument, so two consumers can follow ES or BTC
// with separate live state.
SeriesDefinition es(std::uint32_t seconds = 60) {
  return SeriesDefinition{"rithmic", "ESZ6", "rithmic-cme", {BarCadenceKind::Seconds, seconds}, 1};
}

SeriesDefinition btc(std::uint32_t seconds = 60) {
  return SeriesDefinition{"hyperliquid", "BTC", "hyperliquid-public", {BarCadenceKind::Seconds, seconds}, 1};
}

ProviderInstrument instrument_of(const SeriesDefinition& series) {
  ProviderInstrument out;
  out.provider = series.provider_id;
  out.instrument_id = series.instrument_id;
  out.provider_symbol = series.instrument_id;
  out.display_symbol = series.instrument_id;
  out.venue_id = series.provider_id == RITHMIC ? "CME" : "hyperliquid";
  // Provider, instrument and entitlement all come from the series, as they do in trade(), so a
  // trade made from the same series matches the book's identity.
  out.entitlement_id = series.entitlement_id;
  out.session_generation = SESSION;
  out.selection_generation = 1;
  out.price_scale = 2;
  return out;
}

// A given provider replaces the one in the metadata and leaves the rest alone, which produces a
// trade whose identity disagrees with the session that delivers it.
market_engine::CanonicalTrade trade(const SeriesDefinition& series, std::uint64_t sequence,
                                    std::string provider = {}) {
  market_engine::CanonicalTrade out;
  out.metadata.provider_id = provider.empty() ? series.provider_id : std::move(provider);
  out.metadata.instrument_id = series.instrument_id;
  out.metadata.entitlement_id = series.entitlement_id;
  // Adding the sequence makes a later trade also later in time, by one nanosecond a step.
  out.metadata.received_unix_nanos = RECEIVED + static_cast<std::int64_t>(sequence);
  out.metadata.source_sequence = sequence;
  out.metadata.revision = SESSION;
  out.trade_id = "t" + std::to_string(sequence);
  out.price = 100;
  out.quantity = 1;
  out.aggressor = market_engine::AggressorSide::Buy;
  return out;
}

// Both providers registered, by default in session SESSION and streaming,
// each with its queues in the handle table and one instrument installed.
struct Fixture {
  // With begun false both providers are registered but have no session, which is the state before
  // the first SessionStarted.
  explicit Fixture(bool begun = true)
      : rithmic(ProviderKind::Rithmic, 16), hyperliquid(ProviderKind::Hyperliquid, 16) {
    // The engine is prepared as a local and then moved into the coordinator, so providers and
    // sessions must be set up before that move. Later changes go through c->engine.
    market_engine::MarketEngine engine;
    for (std::string_view provider : {RITHMIC, HYPERLIQUID}) {
      EXPECT_TRUE(engine.register_provider(
          std::string(provider),
          market_engine::ProviderRegistration{std::string(provider) + "-feed",
                                              market_engine::ReconnectDelay{0, 250'000'000},
                                              market_engine::ProviderCapabilities{true, true, 11}}));
      if (begun) {
        EXPECT_TRUE(engine.providers().begin_session(provider, SESSION));
        EXPECT_TRUE(engine.providers().set_session_state(provider, SESSION, SESSION_STATE_STREAMING));
      }
    }
    // The coordinator gets the handles, while the queues stay in the fixture, where a test reads
    // the requests back.
    ProviderHandleTable table;
    table.emplace(std::string(RITHMIC), rithmic.handles());
    table.emplace(std::string(HYPERLIQUID), hyperliquid.handles());
    c = std::make_unique<EngineCoordinator>(std::move(engine), std::move(table));
    for (const SeriesDefinition& series : {es(), btc()})
      c->instrument_catalog.emplace(InstrumentKey{series.provider_id, series.instrument_id},
                                    instrument_of(series));
  }

  // The consumer selects the series; with `live` its upstream subscription is accepted.
  void follow(ConsumerId consumer, const SeriesDefinition& series, bool live = true) {
    (void)c->engine.register_consumer(1, 0, consumer, 0);
    ASSERT_TRUE(c->engine.select_series(consumer, 1, series, 11));
    // The subscript creates the outbox. take() uses at(), which throws for a consumer that has
    // none, so follow() has to come first.
    c->outboxes[consumer];
    if (live) {
      // A failed ASSERT here returns from follow() alone; the test goes on with the failure
      // recorded.
      ASSERT_TRUE(accept_upstream_subscription(*c, series));
    }
  }
  // A runtime book of the series' instrument holding one recent trade.
  RuntimeOrderBook& book(const SeriesDefinition& series) {
    RuntimeOrderBook entry;
    entry.instrument = instrument_of(series);
    entry.session_generation = SESSION;
    // The returned reference points into c->order_books, so a test sees through it what a handler
    // later does to the book. A second call for the same instrument overwrites the first book.
    auto& made =
        c->order_books
            .insert_or_assign(InstrumentKey{series.provider_id, series.instrument_id}, std::move(entry))
            .first->second;
    const auto& instrument = made.instrument;
    // Recorded under the book's own identity with sequence 1. Tests count on this entry: it is
    // gone after a session loss, and trades they send start at sequence 2.
    EXPECT_TRUE(made.recent_events.record_market_event(
        {instrument.provider, instrument.instrument_id, instrument.entitlement_id}, trade(series, 1)));
    return made;
  }
  void rithmic_event(RithmicLiveEventKind kind, std::uint64_t generation, LivePayload payload = {},
                     std::uint8_t failure_class = NO_FAILURE_CLASS) {
    handle_rithmic_live_event(*c, RithmicLiveEvent{kind, failure_class, generation, std::move(payload)});
  }
  void hyperliquid_event(HyperliquidLiveEventKind kind, std::uint64_t generation, LivePayload payload = {}) {
    handle_hyperliquid_live_event(*c, HyperliquidLiveEvent{kind, generation, std::move(payload)});
  }
  const market_engine::ProviderEntry& provider(std::string_view key) const {
    // The lookup result is dereferenced directly, so the key must be one of the two providers
    // registered in the constructor.
    return *c->engine.providers().find(key);
  }
  std::vector<OutboxEvent> take(ConsumerId consumer) {
    std::vector<OutboxEvent> events;
    while (auto event = c->outboxes.at(consumer).take_next())
      events.push_back(std::move(*event));
    return events;
  }
  // The payloads of one type among what the consumer's outbox held.
  template <typename T>
  std::vector<T> taken(ConsumerId consumer) {
    // The whole outbox is drained and payloads of other types are dropped. A test that needs two
    // types from the same step must call take() once and sort them out itself.
    std::vector<T> out;
    for (OutboxEvent& event : take(consumer)) {
      if (auto* payload = std::get_if<T>(&event.payload))
        out.push_back(std::move(*payload));
    }
    return out;
  }

  // The queues are declared before c, so they are built first and outlive the coordinator that
  // holds their handles.
  testing::ProviderQueues rithmic;
  testing::ProviderQueues hyperliquid;
  std::unique_ptr<EngineCoordinator> c;
};

TEST(RithmicSessionTest, StartsBeginReplaceOrAreIgnoredByGeneration) {
  // No session has begun, and the series is selected but not yet accepted upstream; that follows
  // below, once the session streams.
  Fixture f(false);
  f.follow(1, es(), false);
  // Generation 0 stands for no session, so a start that carries it is ignored.
  f.rithmic_event(RithmicLiveEventKind::SessionStarted, 0);
  EXPECT_EQ(f.provider(RITHMIC).session.generation, 0u);

  // The first session after start-up begins without reloading anything.
  f.rithmic_event(RithmicLiveEventKind::SessionStarted, SESSION);
  EXPECT_TRUE(f.provider(RITHMIC).active);
  EXPECT_EQ(f.provider(RITHMIC).session.state, SESSION_STATE_CONNECTING);
  auto states = f.taken<ProviderStateReport>(1);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].session_generation, SESSION);
  // The series was selected before the session existed, yet the first start asks for no history.
  EXPECT_TRUE(f.rithmic.take_history_requests().empty());

  f.rithmic_event(RithmicLiveEventKind::SessionStreaming, SESSION);
  EXPECT_EQ(f.provider(RITHMIC).session.state, SESSION_STATE_STREAMING);
  ASSERT_TRUE(accept_upstream_subscription(*f.c, es()));
  RithmicLiveSeries& live = f.c->rithmic_live_series.at(es());
  EXPECT_TRUE(live.session_live);
  // Marked as present by hand, so that the next steps show which start keeps the loaded history
  // and which one throws it away.
  live.covering_history = CoveringHistory::Present;
  (void)f.take(1);

  // The same generation again only reports it connecting.
  f.rithmic_event(RithmicLiveEventKind::SessionStarted, SESSION);
  EXPECT_EQ(f.provider(RITHMIC).session.state, SESSION_STATE_CONNECTING);
  EXPECT_EQ(live.covering_history, CoveringHistory::Present);
  EXPECT_EQ(f.taken<ProviderStateReport>(1).size(), 1u);
  // A late start of an older session changes nothing.
  f.rithmic_event(RithmicLiveEventKind::SessionStarted, SESSION - 1);
  EXPECT_EQ(f.provider(RITHMIC).session.generation, SESSION);
  EXPECT_TRUE(f.take(1).empty());

  // A newer one abandons the old session's history and reloads every series.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // Stands in for a history request still running under the old session. The test keeps its own
  // pointer to the flag, so it can read the cancellation whatever becomes of the map entry.
  f.c->history_cancel_flags[HistoryKey{es(), SESSION}] = cancel;
  f.c->history_in_flight[HistoryKey{es(), SESSION}] = HistoryWindow::latest();
  f.rithmic_event(RithmicLiveEventKind::SessionStarted, SESSION + 1);
  EXPECT_TRUE(cancel->load());
  EXPECT_EQ(live.live_session_generation, SESSION + 1);
  EXPECT_EQ(live.covering_history, CoveringHistory::Absent);
  // The series already carries the new generation but is not live: the new session is still
  // connecting.
  EXPECT_FALSE(live.session_live);
  EXPECT_EQ(f.provider(RITHMIC).session.generation, SESSION + 1);
  EXPECT_EQ(f.provider(RITHMIC).session.state, SESSION_STATE_CONNECTING);
  const auto events = f.take(1);
  // The order matters: the consumer hears of the new provider session first and then that its
  // series is being reloaded.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<ProviderStateReport>(events[0].payload).session_generation, SESSION + 1);
  const auto& reloading = std::get<RealtimeState>(events[1].payload);
  EXPECT_EQ(reloading.status_text, std::string(RITHMIC_SESSION_CHANGED));
  EXPECT_EQ(reloading.phase, SERIES_NOT_STORED);
  // The replacement request is keyed by the new generation, so its reply cannot be taken for that
  // of the cancelled one.
  EXPECT_EQ(f.rithmic.take_history_requests(), (std::vector<HistoryKey>{{es(), SESSION + 1}}));
}

TEST(HyperliquidSessionTest, StreamingAnnouncesCoveredSeriesAndAsksHistoryOnceForTheOthers) {
  Fixture f;
  // Moves the fixture's streaming session back to connecting, so that the change to streaming is
  // visible.
  ASSERT_TRUE(f.c->engine.providers().set_session_state(HYPERLIQUID, SESSION, SESSION_STATE_CONNECTING));
  f.follow(1, btc(60));
  f.follow(2, btc(300));
  // Consumer 1's series has its history and consumer 2's does not. The same event must announce
  // the first as live and request history for the second.
  f.c->hyperliquid_live_series.at(btc(60)).covering_history = CoveringHistory::Present;
  (void)f.take(1);
  (void)f.take(2);

  f.hyperliquid_event(HyperliquidLiveEventKind::SessionStreaming, SESSION - 1);
  EXPECT_EQ(f.provider(HYPERLIQUID).session.state, SESSION_STATE_CONNECTING);
  EXPECT_TRUE(f.take(1).empty());

  f.hyperliquid_event(HyperliquidLiveEventKind::SessionStreaming, SESSION);
  EXPECT_EQ(f.provider(HYPERLIQUID).session.state, SESSION_STATE_STREAMING);
  const auto covered = f.take(1);
  ASSERT_EQ(covered.size(), 2u);
  EXPECT_EQ(covered[0].kind(), PushedEventKind::ProviderState);
  EXPECT_EQ(std::get<RealtimeState>(covered[1].payload).phase, SERIES_LIVE);
  // Consumer 2 is not told that its series is live while history is missing. This read also
  // discards its provider report, so the count after the heartbeat starts from zero.
  EXPECT_EQ(f.taken<RealtimeState>(2).size(), 0u);
  EXPECT_EQ(f.hyperliquid.take_history_requests(), (std::vector<HistoryKey>{{btc(300), SESSION}}));
  // A heartbeat repeats the steps; the request in flight is not sent again.
  f.hyperliquid_event(HyperliquidLiveEventKind::Heartbeat, SESSION, std::optional<std::uint64_t>{});
  EXPECT_EQ(f.taken<ProviderStateReport>(2).size(), 1u);
  EXPECT_TRUE(f.hyperliquid.take_history_requests().empty());
}

// Offline: every attempt to connect fails at once and the runtime tries
// again. The panes hear why, and the failed history keeps its own schedule
// (three retries a second apart, then a cool-down) however often the
// session generation moves on.
TEST(HyperliquidSessionTest, AnUnreachableProviderSaysWhyAndItsHistoryKeepsItsScheduleAcrossReconnects) {
  using Kind = HyperliquidLiveEventKind;
  using namespace std::chrono_literals;
  Fixture f;
  f.follow(1, btc());
  (void)f.hyperliquid.take_history_requests();
  (void)f.take(1);
  std::uint64_t generation = SESSION;
  // One failed connection: a new generation starts, reports the unresolved host and ends. Each
  // call moves the generation on by one, so later checks refer to the newest session.
  const auto attempt = [&] {
    ++generation;
    f.hyperliquid_event(Kind::SessionStarted, generation);
    f.hyperliquid_event(Kind::SessionRecovering, generation, std::string(HYPERLIQUID_HOST_UNRESOLVED));
    f.hyperliquid_event(Kind::SessionEnded, generation);
  };
  const auto requests = [&] { return f.hyperliquid.take_history_requests(); };
  // Instants are passed as offsets from here, so the one second retries and the cool-down are
  // tested without waiting.
  const MonotonicInstant start = foundation::MonotonicClock::now();
  test_support::StderrCapture capture;
  // Delivers a failed history result for the current generation. What it does next depends on how
  // many attempts the key already has, so the order of calls to fail() is the schedule being
  // tested.
  const auto fail = [&](std::chrono::seconds after) {
    run_due_work(*f.c, btc(), generation, HistoryWindow::latest(),
                 foundation::fail(std::string("hyperliquid info host could not be resolved")), start + after);
  };

  attempt();
  EXPECT_EQ(requests(), (std::vector<HistoryKey>{{btc(), generation}}));
  const auto states = f.taken<ProviderStateReport>(1);
  ASSERT_FALSE(states.empty());
  // The last report is the one checked, after the session has already ended: the reason given
  // while recovering must still be there.
  EXPECT_TRUE(states.back().connect_failed);
  EXPECT_EQ(states.back().status_text, std::string(HYPERLIQUID_HOST_UNRESOLVED));
  fail(0s);
  for (int second = 1; second <= 3; ++second) {
    SCOPED_TRACE(second);
    // A reconnect before the retry is due sends nothing; the retry follows
    // the new session.
    attempt();
    EXPECT_TRUE(requests().empty());
    // The pending retry moves to the key of the new generation and keeps its count. If it stayed
    // under the old key, each reconnect would start counting afresh and the cool-down would not be
    // reached.
    EXPECT_FALSE(f.c->history_retries.contains(HistoryKey{btc(), generation - 1}));
    // The failure at 0 s made the count 1. The retries at 1, 2 and 3 s fail in turn, so the loop
    // meets counts 1, 2 and 3 and leaves with 4.
    EXPECT_EQ(f.c->history_retries.at(HistoryKey{btc(), generation}).attempts, second);
    f.c->resubmit_due_history_retry(start + std::chrono::seconds(second));
    EXPECT_EQ(requests(), (std::vector<HistoryKey>{{btc(), generation}}));
    fail(std::chrono::seconds(second));
  }
  // The fourth failure cools the key down: reconnects and due retries send
  // nothing for 30 s, and a consumer that asks now is told at once.
  attempt();
  f.c->resubmit_due_history_retry(start + 20s);
  EXPECT_TRUE(requests().empty());
  const HistoryRetry& cooled = f.c->history_retries.at(HistoryKey{btc(), generation});
  EXPECT_EQ(cooled.attempts, 4);
  // Measured from the fourth failure at 3 s, not from the first one, and not pushed back by the
  // reconnect that followed it.
  EXPECT_EQ(cooled.deadline, start + 3s + HISTORY_COOL_DOWN);
  // A waiter that arrives during the cool-down. The call below returns true and removes it, so the
  // consumer is answered now instead of being held until the deadline.
  f.c->history_waiters[btc()].push_back(HistoryWaiter{1, 1, start});
  EXPECT_TRUE(park_retry(*f.c, btc(), generation, start + 20s));
  EXPECT_FALSE(f.c->history_waiters.contains(btc()));
  EXPECT_TRUE(requests().empty());
  // After the cool-down the next reconnect asks again, counting from one.
  f.c->history_retries.at(HistoryKey{btc(), generation}).deadline = foundation::MonotonicClock::now();
  attempt();
  EXPECT_EQ(requests(), (std::vector<HistoryKey>{{btc(), generation}}));
  fail(34s);
  std::string expected;
  // The trailing 1 is the failure after the cool-down. The comparison covers all captured text, so
  // a reconnect that logged a line of its own would fail the test.
  for (int n : {1, 2, 3, 4, 1})
    expected += "Torvelane engine hyperliquid history attempt " + std::to_string(n) +
                " failed for BTC: hyperliquid info host could not be resolved\n";
  EXPECT_EQ(capture.take(), expected);

  // Streaming again ends the explanation.
  (void)f.take(1);
  // A further start is needed because the previous session has ended; streaming then clears
  // connect_failed.
  f.hyperliquid_event(Kind::SessionStarted, generation + 1);
  f.hyperliquid_event(Kind::SessionStreaming, generation + 1);
  const auto live = f.taken<ProviderStateReport>(1);
  ASSERT_FALSE(live.empty());
  EXPECT_FALSE(live.back().connect_failed);
  EXPECT_EQ(live.back().session_state, SESSION_STATE_STREAMING);
}

TEST(RithmicSessionTest, LossesTellTheirClassAndBringBackOnlyRecoverableOnes) {
  struct Case {
    const char* name;
    RithmicLiveEventKind kind;
    std::uint8_t failure_class;
    std::uint8_t state;
    std::string_view text;
    bool lists_kept;
    bool reconciled;
  };
  // The class picks the text and decides whether subscriptions are sent again. Recovering keeps
  // the lists in force and sends nothing. An end drops them, and they are sent again without a
  // class or after a heartbeat timeout, but not after a rejected authentication. An end with a
  // class reports FAILED even where the lists are sent again.
  const Case cases[] = {
      {"recovering, heartbeat timeout", RithmicLiveEventKind::SessionRecovering, 5, SESSION_STATE_INTERRUPTED,
       "Rithmic heartbeat response timed out", true, false},
      {"ended without a class", RithmicLiveEventKind::SessionEnded, NO_FAILURE_CLASS,
       SESSION_STATE_INTERRUPTED, RITHMIC_SESSION_RECOVERING, false, true},
      {"ended, authentication", RithmicLiveEventKind::SessionEnded, 1, SESSION_STATE_FAILED,
       "Rithmic authentication was rejected", false, false},
      {"ended, heartbeat timeout", RithmicLiveEventKind::SessionEnded, 5, SESSION_STATE_FAILED,
       "Rithmic heartbeat response timed out", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.follow(1, es());
    f.follow(2, es(300));
    // A series still of an older session stops publishing too.
    f.c->rithmic_live_series.at(es(300)).live_session_generation = SESSION - 2;
    f.book(es());
    f.c->price_alert_last_prices[price_alert_key(instrument_of(es()))] = PriceAlertLastPrice{100, SESSION, 1};
    // Draining here removes the request caused by follow(), so the count at the end belongs to the
    // loss alone.
    ASSERT_FALSE(f.rithmic.take_live_requests().empty());
    ASSERT_TRUE(f.c->rithmic_selections_applied);
    (void)f.take(1);

    f.rithmic_event(c.kind, SESSION, {}, c.failure_class);
    EXPECT_EQ(f.provider(RITHMIC).session.state, c.state);
    const auto events = f.take(1);
    // Exactly two events: the provider's state with its reason, then the emptied book.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<ProviderStateReport>(events[0].payload).status_text, std::string(c.text));
    // The book lost its trades and is sent again.
    EXPECT_TRUE(f.c->order_books.begin()->second.recent_events.empty());
    EXPECT_EQ(events[1].kind(), PushedEventKind::OrderBook);
    for (const auto& [series, live] : f.c->rithmic_live_series)
      EXPECT_FALSE(live.session_live);
    // The next trade only re-arms the alerts.
    EXPECT_TRUE(f.c->price_alert_last_prices.empty());
    // Set in two different ways: the lists were left alone while recovering, or they were dropped
    // at the end and filled again by the new request. The request count on the next line tells the
    // two apart.
    EXPECT_EQ(f.c->rithmic_selections_applied.has_value(), c.lists_kept || c.reconciled);
    EXPECT_EQ(f.rithmic.take_live_requests().size(), c.reconciled ? 1u : 0u);
  }
}

TEST(IdleStopTest, AnIdleStoppedSessionEndsUnlessItsProviderIsWantedAgain) {
  struct Case {
    const char* name;
    std::string_view provider;
    // What is left when the session's end arrives.
    bool live_series;
    std::optional<SeriesDefinition> book;
    bool ended;
  };
  // What keeps a provider wanted is a live series or a book of its own. In the third case the book
  // belongs to Rithmic, so it does not hold the Hyperliquid session.
  const Case cases[] = {
      {"Rithmic with nothing left", RITHMIC, false, std::nullopt, true},
      {"Rithmic with a live series", RITHMIC, true, std::nullopt, false},
      {"Hyperliquid with only a Rithmic book", HYPERLIQUID, false, es(), true},
      {"Hyperliquid with a Hyperliquid book", HYPERLIQUID, false, btc(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const bool rithmic = c.provider == RITHMIC;
    // Without live the consumer still has an outbox and a selected series, so it receives the
    // provider report, but there is no live series to keep the session wanted.
    f.follow(1, rithmic ? es() : btc(), c.live_series);
    if (c.book)
      f.book(*c.book);
    f.c->rithmic_selections_applied.emplace();
    // Both markers name the current session as stopped for idleness, so the end that follows is
    // taken as the expected one.
    f.c->rithmic_idle_stop_generation = SESSION;
    f.c->hyperliquid_idle_stop_generation = SESSION;
    f.c->hyperliquid_subscriptions_active = true;
    // Starts clean, so a set flag at the end can come just from the session end asking for the
    // subscriptions again.
    f.c->hyperliquid_subscriptions_dirty = false;
    (void)f.rithmic.take_live_requests();
    (void)f.take(1);

    if (rithmic)
      f.rithmic_event(RithmicLiveEventKind::SessionEnded, SESSION);
    else
      f.hyperliquid_event(HyperliquidLiveEventKind::SessionEnded, SESSION);
    // The marker is cleared in both outcomes; left in place, it would still name a session that is
    // over.
    EXPECT_EQ(rithmic ? f.c->rithmic_idle_stop_generation : f.c->hyperliquid_idle_stop_generation, 0u);
    EXPECT_EQ(f.provider(c.provider).active, !c.ended);
    // A wanted end leaves the provider inactive with state 0 and no text. If the provider is
    // wanted again, it stays active as interrupted, with the overlap text, so that it can
    // reconnect.
    EXPECT_EQ(f.provider(c.provider).session.state, c.ended ? 0 : SESSION_STATE_INTERRUPTED);
    const auto states = f.taken<ProviderStateReport>(1);
    ASSERT_EQ(states.size(), 1u);
    const std::optional<std::string> overlap =
        std::string(rithmic ? RITHMIC_IDLE_STOP_OVERLAP : HYPERLIQUID_IDLE_STOP_OVERLAP);
    EXPECT_EQ(states[0].status_text, c.ended ? std::nullopt : overlap);
    if (rithmic) {
      EXPECT_EQ(f.rithmic.take_live_requests().size(), c.ended ? 0u : 1u);
    } else {
      EXPECT_FALSE(f.c->hyperliquid_subscriptions_active);
      EXPECT_EQ(f.c->hyperliquid_subscriptions_dirty, !c.ended);
    }
  }
}

// The live thread can end a session the engine has already moved past; what
// it streams now belongs to the newer one, so the subscriptions stay active
// and a later close of the last pane still tells the thread to go idle.
TEST(HyperliquidSessionTest, TheEndOfAnOlderSessionLeavesTheSubscriptionsActive) {
  Fixture f;
  f.follow(1, btc());
  f.c->hyperliquid_subscriptions_active = true;
  f.c->hyperliquid_subscriptions_dirty = false;
  (void)f.take(1);

  f.hyperliquid_event(HyperliquidLiveEventKind::SessionEnded, SESSION - 1);
  EXPECT_TRUE(f.c->hyperliquid_subscriptions_active);
  EXPECT_EQ(f.provider(HYPERLIQUID).session.state, SESSION_STATE_STREAMING);

  // The same event with the current generation does take effect, so it was the generation that
  // protected the subscriptions above.
  f.hyperliquid_event(HyperliquidLiveEventKind::SessionEnded, SESSION);
  EXPECT_FALSE(f.c->hyperliquid_subscriptions_active);
  EXPECT_EQ(f.provider(HYPERLIQUID).session.state, SESSION_STATE_INTERRUPTED);
}

TEST(LiveTradesTest, ATradeOfAnotherIdentityRecoversTheSessionAndIsNotRecorded) {
  Fixture f;
  f.follow(1, btc());
  f.follow(2, es());
  RuntimeOrderBook& hyperliquid_book = f.book(btc());
  RuntimeOrderBook& rithmic_book = f.book(es());
  HyperliquidLiveSeries& candles = f.c->hyperliquid_live_series.at(btc());
  // Present history, a pending publication and a buffered candle are planted because the recovery
  // has to discard all three.
  candles.covering_history = CoveringHistory::Present;
  // A candle of a session the registry does not hold is dropped.
  HyperliquidCandle candle{"BTC", "1m", RECEIVED, 100, 100, 100, 100, 1};
  f.hyperliquid_event(HyperliquidLiveEventKind::Candle, SESSION - 1, candle);
  EXPECT_TRUE(candles.transitions.empty());
  candles.publication_pending = true;
  candles.buffered_candles.push_back(candle);
  // An active alert has its instrument subscribed again after the recovery.
  testing::set_active_alerts(*f.c, 1, {instrument_of(btc())});
  // Cleared after the alert is set, so that the recovery alone can account for the flag at the
  // end.
  f.c->hyperliquid_subscriptions_dirty = false;
  (void)f.take(1);
  (void)f.take(2);

  // The second trade of the batch names the other provider.
  f.hyperliquid_event(HyperliquidLiveEventKind::Trades, SESSION,
                      std::vector<market_engine::CanonicalTrade>{trade(btc(), 2), trade(btc(), 3, "rithmic"),
                                                                 trade(btc(), 4)});
  // The recovery emptied the book's trades; the third trade was recorded after it.
  EXPECT_EQ(hyperliquid_book.recent_events.size(), 1u);
  EXPECT_EQ(hyperliquid_book.recent_events.last_sequence(), 4u);
  EXPECT_EQ(f.provider(HYPERLIQUID).session.state, SESSION_STATE_INTERRUPTED);
  const auto states = f.taken<ProviderStateReport>(1);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].status_text, std::string(HYPERLIQUID_IDENTITY_RECOVERY));
  EXPECT_EQ(candles.covering_history, CoveringHistory::Absent);
  EXPECT_FALSE(candles.publication_pending);
  EXPECT_TRUE(candles.buffered_candles.empty());
  // Resubscribing is needed for the alert's instrument as well as for the followed series.
  EXPECT_TRUE(f.c->hyperliquid_subscriptions_dirty);

  f.rithmic_event(RithmicLiveEventKind::Trade, SESSION, trade(es(), 2, "hyperliquid"));
  // The foreign trade carried sequence 2, so a last sequence of 1 shows that it was not recorded.
  EXPECT_EQ(rithmic_book.recent_events.last_sequence(), 1u);
  EXPECT_EQ(f.provider(RITHMIC).session.state, SESSION_STATE_INTERRUPTED);
  const auto rithmic_states = f.taken<ProviderStateReport>(2);
  // Consumer 2 follows ES, and its outbox was last drained before both mismatches. A single report
  // means it heard nothing of the Hyperliquid recovery.
  ASSERT_EQ(rithmic_states.size(), 1u);
  EXPECT_EQ(rithmic_states[0].status_text, std::string(RITHMIC_IDENTITY_RECOVERY));
}

TEST(LiveTradesTest, ASnapshotTradeAfterAReconnectMovesTheLastPriceButCountsNothing) {
  constexpr std::int64_t NS = 1'000'000'000;
  // Integer division rounds the time down to a whole minute, in seconds, to serve as the start of
  // the forming bar.
  constexpr std::int64_t MINUTE = RECEIVED / NS / 60 * 60;
  const std::uint64_t next = SESSION + 1;
  Fixture f;
  f.follow(1, es());
  RuntimeOrderBook& book = f.book(es());
  // Crossing 100, once.
  testing::set_active_alerts(*f.c, 1, {instrument_of(es())});
  // Restamps a trade for a given session and price. Ten seconds into the minute plus the sequence
  // in nanoseconds keeps the trades in order and inside the same bar.
  const auto at = [](market_engine::CanonicalTrade made, std::uint64_t revision, std::int64_t price) {
    made.metadata.revision = revision;
    made.metadata.exchange_unix_nanos =
        (MINUTE + 10) * NS + static_cast<std::int64_t>(made.metadata.source_sequence);
    made.price = price;
    return made;
  };
  // Leaves a last price of 99, below the alert at 100. The loss of the session forgets it, so the
  // alert needs a new starting price before it can fire.
  f.rithmic_event(RithmicLiveEventKind::Trade, SESSION, at(trade(es(), 2), SESSION, 99));

  // The connection drops and the next session streams again, its history in.
  f.rithmic_event(RithmicLiveEventKind::SessionRecovering, SESSION, {}, 0);
  f.rithmic_event(RithmicLiveEventKind::SessionStarted, next);
  f.rithmic_event(RithmicLiveEventKind::SessionStreaming, next);
  RithmicLiveSeries& live = f.c->rithmic_live_series.at(es());
  ASSERT_EQ(live.live_session_generation, next);
  // The bar already holds one trade at 99 with volume 1, the same trade that the snapshot repeats.
  const market_engine::CanonicalBar forming{1, MINUTE, MINUTE * NS, 99, 99, 99, 99, 1};
  live.window.assign(1, forming);
  live.forming_sequence = 1;
  // Both trades sent below are stamped ten seconds after this mark and one nanosecond apart, so it
  // is the event kind, not the time, that decides which one is counted.
  live.handoff_watermark_nanos = MINUTE * NS;
  live.covering_history = CoveringHistory::Present;
  live.session_live = true;
  const std::size_t recent = book.recent_events.size();
  (void)f.take(1);

  // The gateway repeats the trade that the bar already holds.
  f.rithmic_event(RithmicLiveEventKind::SnapshotTrade, next, at(trade(es(), 1), next, 99));
  // An unchanged bar means the volume is still 1. Counting the repeated trade would have made it 2
  // before the new trade arrived.
  EXPECT_EQ(live.window.back(), forming);
  EXPECT_FALSE(live.publication_pending);
  EXPECT_TRUE(live.buffered_trades.empty());
  EXPECT_EQ(book.recent_events.size(), recent);
  const auto last = f.c->price_alert_last_prices.find(price_alert_key(instrument_of(es())));
  ASSERT_NE(last, f.c->price_alert_last_prices.end());
  // The snapshot does set the alert's starting price, under the new session, although neither the
  // bar nor the book took the trade.
  EXPECT_EQ(last->second.price, 99);
  EXPECT_EQ(last->second.session_generation, next);

  // The next trade is counted and, from the snapshot's price, crosses the alert.
  f.rithmic_event(RithmicLiveEventKind::Trade, next, at(trade(es(), 2), next, 101));
  EXPECT_EQ(live.window.back().volume, 2);
  EXPECT_EQ(live.window.back().close, 101);
  EXPECT_EQ(book.recent_events.size(), recent + 1);
  // The step from 99 to 101 passes 100. Without the snapshot's price, the trade at 101 would have
  // been the first one seen and would only have armed the alert.
  const auto fired = f.taken<FiredPriceAlert>(1);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].trade_price, 101);
}

TEST(CatalogueReplyTest, FailedRefreshesAreReportedOncePerEpisodeWhileStreaming) {
  Fixture f;
  // A refused refresh prints a line and stores the session generation as a marker. While the
  // marker names the current session, further failures are silent.
  const auto degraded = [&](std::string error) {
    handle_catalogue_reply(*f.c, HYPERLIQUID, CatalogueReply{CatalogueRefreshDegraded{std::move(error)}});
  };
  // A reply to a search proves the catalogue works again and clears the marker, so the next
  // failure opens a new episode and is printed.
  const auto searched = [&] {
    handle_catalogue_reply(*f.c, HYPERLIQUID,
                           CatalogueReply{InstrumentSearchResult{1, "hyperliquid", 1, {}}});
  };
  test_support::StderrCapture degraded_lines;
  degraded("info endpoint timed out");
  degraded("still down");
  EXPECT_EQ(f.c->hyperliquid_catalog_degraded_generation, SESSION);
  searched();
  EXPECT_EQ(f.c->hyperliquid_catalog_degraded_generation, 0u);
  degraded("down again");
  searched();
  // Outside streaming a failed refresh is neither printed nor marked. The marker is 0 at this
  // point, so it is not an earlier report that silences it.
  ASSERT_TRUE(f.c->engine.providers().set_session_state(HYPERLIQUID, SESSION, SESSION_STATE_CONNECTING));
  degraded("while connecting");
  EXPECT_EQ(f.c->hyperliquid_catalog_degraded_generation, 0u);
  EXPECT_EQ(degraded_lines.take(),
            "Torvelane engine Hyperliquid catalog refresh degraded: info endpoint timed out\n"
            "Torvelane engine Hyperliquid catalog refresh degraded: down again\n");

  // A Rithmic rejection reaches its consumer and leaves the marker alone.
  f.follow(1, es(), false);
  // The entry is keyed by consumer and provider and holds the request id. The rejection below
  // carries the same three values, so it finds the search and removes it.
  f.c->pending_instrument_searches[{1, "rithmic"}] = 3;
  // A value that is neither 0 nor SESSION, so both clearing the marker and setting it anew would
  // show.
  f.c->hyperliquid_catalog_degraded_generation = 7;
  InstrumentRequestRejected rejection;
  rejection.provider = "rithmic";
  rejection.consumer = 1;
  rejection.request_id = 3;
  handle_catalogue_reply(*f.c, RITHMIC, CatalogueReply{rejection});
  EXPECT_TRUE(f.c->pending_instrument_searches.empty());
  EXPECT_EQ(f.taken<InstrumentRequestRejected>(1).size(), 1u);
  EXPECT_EQ(f.c->hyperliquid_catalog_degraded_generation, 7u);
}

}  // namespace
}  // namespace torvelane::market_runtime
