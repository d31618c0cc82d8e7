/*
 * Checks how demand for a series becomes live provider state, and how that state goes away again
 * when demand ends. Tests prepare a coordinator through Fixture, usually installing an instrument
 * and adding a consumer's demand first, because acceptance refuses a series that lacks either.
 * They then call the acceptance, reconcile, prune or handoff functions and read the outcome from
 * the coordinator's public maps and the provider request queues. Looking at the Rithmic queue also
 * empties it, so each look shows only what was sent since the one before.
 */
#include "market_runtime/realtime.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "market_runtime/history_handoff.hpp"
#include "market_runtime/series_checks.hpp"
#include "test_services.hpp"

namespace torvelane::market_runtime {
namespace {

using market_engine::BarCadenceKind;
using market_engine::ProviderInstrument;
using market_engine::SeriesDefinition;
using testing::ProviderQueues;
using testing::ServiceCalls;
using testing::TestServices;

// The defaults give a one-minute series. Passing 3600 instead gives a second series on the same
// instrument that differs only in cadence, so the two are separate keys in the live maps.
SeriesDefinition rithmic(const std::string& instrument, BarCadenceKind kind = BarCadenceKind::Seconds,
                         std::uint32_t count = 60) {
  return SeriesDefinition{"rithmic", instrument, "rithmic-cme", {kind, count}, 1};
}
SeriesDefinition hyperliquid(const std::string& coin) {
  return SeriesDefinition{"hyperliquid", coin, "hyperliquid-public", {BarCadenceKind::Seconds, 60}, 1};
}

// Takes its ids from the series so that the catalog entry matches the definition being installed.
// The venue is left to the caller because acceptance of weekly and monthly Rithmic bars depends on
// it.
ProviderInstrument instrument(const SeriesDefinition& series, const std::string& venue = "CME") {
  ProviderInstrument out;
  out.provider = series.provider_id;
  out.instrument_id = series.instrument_id;
  out.provider_symbol = series.instrument_id;
  out.entitlement_id = series.entitlement_id;
  out.venue_id = venue;
  out.price_scale = 2;
  return out;
}

// Both providers registered and streaming (sessions 4 and 9), their live
// request queues in the handle table, the test services answering alerts.
struct Fixture {
  // A small capacity lets a test fill the Rithmic queue on purpose; with 1, a single untaken
  // request is enough to hold back the next selection list.
  explicit Fixture(std::size_t rithmic_capacity = LIVE_REQUEST_CAPACITY)
      : rithmic_queues(ProviderKind::Rithmic, rithmic_capacity),
        hyperliquid_queues(ProviderKind::Hyperliquid) {
    market_engine::MarketEngine engine;
    for (const std::string provider : {"rithmic", "hyperliquid"}) {
      EXPECT_TRUE(engine.register_provider(
          provider, market_engine::ProviderRegistration{
                        provider + "-public", market_engine::ReconnectDelay{0, 250'000'000},
                        market_engine::ProviderCapabilities{true, true, 11}}));
    }
    // Only Rithmic is moved on to state 2 after its session begins. A series accepted under
    // session 4 therefore has session_live set, while one accepted under Hyperliquid's session 9
    // does not.
    EXPECT_TRUE(engine.providers().begin_session("rithmic", 4));
    EXPECT_TRUE(engine.providers().set_session_state("rithmic", 4, 2));
    EXPECT_TRUE(engine.providers().begin_session("hyperliquid", 9));
    ProviderHandleTable table;
    table.emplace("rithmic", rithmic_queues.handles());
    table.emplace("hyperliquid", hyperliquid_queues.handles());
    auto owned = std::make_unique<TestServices>(calls);
    services = owned.get();
    coordinator = std::make_unique<EngineCoordinator>(std::move(engine), std::move(table), std::move(owned));
  }

  // The catalog key leaves out the cadence, so two series on one instrument share an entry and the
  // later install overwrites the earlier one.
  void install(const SeriesDefinition& series, const std::string& venue = "CME") {
    coordinator->instrument_catalog.insert_or_assign(InstrumentKey{series.provider_id, series.instrument_id},
                                                     instrument(series, venue));
  }
  // A consumer selecting the series with a stream set.
  void demand(market_engine::ConsumerId consumer, const SeriesDefinition& series,
              market_engine::StreamSet streams) {
    ASSERT_TRUE(coordinator->engine.register_consumer(1, 0, consumer, 0));
    ASSERT_TRUE(coordinator->engine.select_series(consumer, 1, series, streams));
  }
  // Drains the Rithmic queue. The size of the result counts requests of either kind, because a
  // request that holds no selection list still adds an empty entry; a test expecting silence can
  // check for an empty result.
  std::vector<MarketSelections> sent_lists() {
    std::vector<MarketSelections> out;
    for (auto& request : rithmic_queues.take_live_requests()) {
      if (auto* list = std::get_if<RithmicSelections>(&request))
        out.push_back(list->selections);
      else
        out.push_back({});  // a stop shows as an empty entry with no list
    }
    return out;
  }

  ProviderQueues rithmic_queues;
  ProviderQueues hyperliquid_queues;
  ServiceCalls calls;
  TestServices* services = nullptr;
  // Declared last and so destroyed first: the coordinator and the services it owns are gone before
  // the calls object and the queues they were built from.
  std::unique_ptr<EngineCoordinator> coordinator;
};

std::vector<std::uint8_t> flags(const MarketSelection& selection) {
  return {selection.streams[0], selection.streams[1], selection.streams[2]};
}

TEST(RealtimeAcceptanceTest, EachRefusalReturnsItsTextAndLeavesTheMapsAlone) {
  struct Case {
    const char* name;
    SeriesDefinition series;
    std::string venue;
    bool install;
    bool demanded;
    std::string error;
  };
  // Each row leaves one thing wrong. The first has an instrument but no demand, two have demand
  // but no instrument, and the calendar rows have both, so only the venue together with the
  // cadence is left to refuse them.
  const Case cases[] = {
      {"nobody demands it", rithmic("ESZ6"), "CME", true, false, std::string(SERIES_NOT_SUBSCRIBED)},
      {"not installed", rithmic("ESZ6"), "CME", false, true, std::string(RITHMIC_INSTRUMENT_NOT_INSTALLED)},
      {"weekly outside the four exchanges", rithmic("FESX", BarCadenceKind::CalendarWeeks, 1), "EUREX", true,
       true, std::string(RITHMIC_CALENDAR_LIVE_UNSUPPORTED)},
      {"monthly outside the four exchanges", rithmic("FESX", BarCadenceKind::CalendarMonths, 1), "EUREX",
       true, true, std::string(RITHMIC_CALENDAR_LIVE_UNSUPPORTED)},
      {"hyperliquid not installed", hyperliquid("BTC"), "", false, true,
       std::string(HYPERLIQUID_INSTRUMENT_NOT_INSTALLED)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.install)
      f.install(c.series, c.venue);
    if (c.demanded)
      f.demand(1, c.series, 1);
    auto accepted = accept_upstream_subscription(*f.coordinator, c.series);
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error(), c.error);
    // A refused series must leave no entry behind, since reconciling builds the selection list
    // from the live series and would go on asking the worker for it.
    EXPECT_TRUE(f.coordinator->rithmic_live_series.empty());
    EXPECT_TRUE(f.coordinator->hyperliquid_live_series.empty());
    EXPECT_TRUE(f.sent_lists().empty());
  }
}

TEST(RealtimeAcceptanceTest, RithmicSeriesShareOneSelectionPerInstrumentAndAreSentOnce) {
  Fixture f(8);
  const auto minutes = rithmic("ESZ6");
  const auto hours = rithmic("ESZ6", BarCadenceKind::Seconds, 3600);
  const auto weekly = rithmic("NQZ6", BarCadenceKind::CalendarWeeks, 1);
  for (const auto& series : {minutes, hours, weekly})
    f.install(series);
  // All the demand is in place before the first acceptance, so differences between the lists sent
  // later come from which series have been accepted and not from demand.
  f.demand(1, minutes, 1);
  f.demand(2, hours, 11);
  f.demand(3, weekly, 1);
  for (const auto& series : {minutes, hours, weekly})
    ASSERT_TRUE(accept_upstream_subscription(*f.coordinator, series));
  ASSERT_EQ(f.coordinator->rithmic_live_series.size(), 3u);
  const RithmicLiveSeries& live = f.coordinator->rithmic_live_series.at(minutes);
  EXPECT_EQ(live.live_session_generation, 4u);
  EXPECT_TRUE(live.session_live);
  EXPECT_EQ(live.covering_history, CoveringHistory::Absent);
  EXPECT_EQ(f.coordinator->rithmic_live_series.at(weekly).bar_rule.kind, LiveBarRuleKind::Calendar);

  // Each acceptance sent the list as it then was.
  auto lists = f.sent_lists();
  ASSERT_EQ(lists.size(), 3u);
  // With only the minute series accepted, ESZ6 carries that series' streams, {1, 0, 0}. Accepting
  // the hourly one merges its wider set into the same selection, which is why the last list shows
  // {1, 0, 1}.
  ASSERT_EQ(lists[0].size(), 1u);
  EXPECT_EQ(flags(lists[0][0]), (std::vector<std::uint8_t>{1, 0, 0}));
  ASSERT_EQ(lists[2].size(), 2u);
  EXPECT_EQ(lists[2][0].instrument.instrument_id, "ESZ6");
  EXPECT_EQ(flags(lists[2][0]), (std::vector<std::uint8_t>{1, 0, 1}));
  EXPECT_EQ(lists[2][1].instrument.instrument_id, "NQZ6");
  // A list that was queued becomes the applied one, and later passes compare against it to decide
  // whether anything needs sending.
  EXPECT_EQ(f.coordinator->rithmic_selections_applied, lists[2]);

  // Accepting a live series again keeps its state and sends nothing new.
  f.coordinator->rithmic_live_series.at(minutes).publication_pending = true;
  // The flag set by hand is a marker: an entry rebuilt by the second acceptance would have lost
  // it.
  ASSERT_TRUE(accept_upstream_subscription(*f.coordinator, minutes));
  EXPECT_TRUE(f.coordinator->rithmic_live_series.at(minutes).publication_pending);
  EXPECT_TRUE(f.sent_lists().empty());

  // An alert on an instrument without a series adds a trades-only selection;
  // one on a selected instrument only sets its trades flag.
  testing::set_active_alerts(*f.coordinator, 99, {instrument(rithmic("CLZ6")), instrument(minutes)});
  ASSERT_TRUE(reconcile_provider_subscriptions(*f.coordinator));
  lists = f.sent_lists();
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_EQ(lists[0].size(), 3u);
  EXPECT_EQ(lists[0][0].instrument.instrument_id, "CLZ6");
  EXPECT_EQ(flags(lists[0][0]), (std::vector<std::uint8_t>{1, 0, 0}));
  EXPECT_EQ(flags(lists[0][1]), (std::vector<std::uint8_t>{1, 0, 1}));
}

TEST(RealtimeAcceptanceTest, HyperliquidSeriesGetOneEntryAndMarkTheSubscriptionsEachTime) {
  Fixture f;
  const auto btc = hyperliquid("BTC");
  f.install(btc);
  f.demand(1, btc, 1);
  for (int pass = 0; pass < 2; ++pass) {
    // Cleared before each pass so that the second one proves a repeated acceptance marks the
    // subscriptions again, even though its entry already exists.
    f.coordinator->hyperliquid_subscriptions_dirty = false;
    ASSERT_TRUE(accept_upstream_subscription(*f.coordinator, btc));
    EXPECT_TRUE(f.coordinator->hyperliquid_subscriptions_dirty);
  }
  ASSERT_EQ(f.coordinator->hyperliquid_live_series.size(), 1u);
  const HyperliquidLiveSeries& live = f.coordinator->hyperliquid_live_series.at(btc);
  EXPECT_EQ(live.interval, "1m");
  EXPECT_EQ(live.live_session_generation, 9u);
  // Session 9 has begun but is not streaming yet.
  EXPECT_FALSE(live.session_live);
  // Unlike a Rithmic acceptance, this one queues nothing itself; it only sets the dirty mark for a
  // later step to act on.
  EXPECT_TRUE(f.hyperliquid_queues.take_live_requests().empty());
}

TEST(RithmicSubscriptionTest, AFullQueueLeavesTheListPendingAndAClosedOneIsReported) {
  Fixture f(1);
  const auto minutes = rithmic("ESZ6");
  f.install(minutes);
  f.demand(1, minutes, 1);
  // The worker has not taken its last command yet.
  ASSERT_TRUE(f.rithmic_queues.live_requests_tx->try_send(LiveRequest{LiveStop{}}));
  // A full queue is not a failure for the caller: acceptance succeeds and the list is kept as
  // pending.
  ASSERT_TRUE(accept_upstream_subscription(*f.coordinator, minutes));
  EXPECT_FALSE(f.coordinator->rithmic_selections_applied);
  ASSERT_TRUE(f.coordinator->rithmic_selections_pending);
  ASSERT_EQ(f.sent_lists().size(), 1u);  // the stop only

  // Nothing changed, yet the pending list goes out and becomes the applied one.
  ASSERT_TRUE(reconcile_provider_subscriptions(*f.coordinator));
  EXPECT_EQ(f.sent_lists().size(), 1u);
  EXPECT_FALSE(f.coordinator->rithmic_selections_pending);
  ASSERT_TRUE(f.coordinator->rithmic_selections_applied);
  // The wanted list now equals the applied one and none is pending, so this pass sends nothing.
  ASSERT_TRUE(reconcile_provider_subscriptions(*f.coordinator));
  EXPECT_TRUE(f.sent_lists().empty());

  // A worker that is gone: the error is returned and both lists stay.
  f.coordinator->rithmic_live_series.at(minutes).session_live = false;
  // The alert changes the wanted list. Without a change there would be nothing to send, and the
  // closed queue would not be noticed.
  testing::set_active_alerts(*f.coordinator, 99, {instrument(rithmic("CLZ6"))});
  f.rithmic_queues.live_requests_rx.reset();
  auto sent = reconcile_provider_subscriptions(*f.coordinator);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), RITHMIC_LIVE_WORKER_UNAVAILABLE);
  EXPECT_EQ(f.coordinator->rithmic_selections_applied->size(), 1u);

  // A live series whose instrument was uninstalled aborts the whole list.
  f.coordinator->instrument_catalog.clear();
  // The queue is still closed, yet the catalog error comes back, so the list is built in full
  // before a send is tried.
  sent = reconcile_provider_subscriptions(*f.coordinator);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), RITHMIC_INSTRUMENT_NOT_INSTALLED);
}

TEST(RealtimeDemandTest, LosingDemandDropsLiveStateCancelsHistoryAndLeavesTheWorkerToTheIdleStop) {
  Fixture f(8);
  const auto minutes = rithmic("ESZ6");
  const auto btc = hyperliquid("BTC");
  f.install(minutes);
  f.install(btc);
  f.demand(1, minutes, 1);
  f.demand(2, btc, 1);
  ASSERT_TRUE(accept_upstream_subscription(*f.coordinator, minutes));
  ASSERT_TRUE(accept_upstream_subscription(*f.coordinator, btc));
  ASSERT_EQ(f.sent_lists().size(), 1u);
  auto in_flight = std::make_shared<std::atomic<bool>>(false);
  auto other = std::make_shared<std::atomic<bool>>(false);
  // The minute series is entered under session 3 while the current one is 4; its request is
  // cancelled for lack of demand, whatever session it was made under.
  f.coordinator->history_cancel_flags.emplace(HistoryKey{minutes, 3}, in_flight);
  f.coordinator->history_cancel_flags.emplace(HistoryKey{btc, 9}, other);
  f.coordinator->hyperliquid_subscriptions_active = true;

  // A released consumer keeps nothing alive.
  ASSERT_TRUE(f.coordinator->engine.release_consumer(1));
  testing::set_active_alerts(*f.coordinator, 99, {instrument(minutes)});
  reconcile_after_demand_change(*f.coordinator);
  EXPECT_TRUE(f.coordinator->rithmic_live_series.empty());
  EXPECT_TRUE(in_flight->load());
  EXPECT_FALSE(other->load());
  EXPECT_EQ(f.coordinator->hyperliquid_live_series.size(), 1u);
  // No empty list, and no idle stop while an alert still wants the trades.
  EXPECT_TRUE(f.sent_lists().empty());
  // The field holds the session that was last sent an idle stop; 0 means none so far.
  EXPECT_EQ(f.coordinator->rithmic_idle_stop_generation, 0u);

  // Without the alert the idle stop goes out once for the session.
  testing::set_active_alerts(*f.coordinator, 99, {});
  reconcile_live_workers(*f.coordinator);
  reconcile_live_workers(*f.coordinator);
  auto requests = f.rithmic_queues.take_live_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<LiveStop>(requests[0]));
  EXPECT_EQ(f.coordinator->rithmic_idle_stop_generation, 4u);

  // The Hyperliquid series loses its demand: marked for the loop, then stopped.
  ASSERT_TRUE(f.coordinator->engine.release_consumer(2));
  f.coordinator->hyperliquid_subscriptions_dirty = false;
  // Dropping the receiver closes the queue, so the idle stop for Hyperliquid cannot be delivered.
  f.hyperliquid_queues.live_requests_rx.reset();
  reconcile_after_demand_change(*f.coordinator);
  EXPECT_TRUE(f.coordinator->hyperliquid_live_series.empty());
  // The worker was gone: its session ends and nothing stays marked.
  EXPECT_FALSE(f.coordinator->hyperliquid_subscriptions_dirty);
  EXPECT_FALSE(f.coordinator->hyperliquid_subscriptions_active);
  // Stays 0 because the stop was not delivered; the provider's session is ended instead.
  EXPECT_EQ(f.coordinator->hyperliquid_idle_stop_generation, 0u);
  EXPECT_FALSE(f.coordinator->engine.providers().find("hyperliquid")->active);
}

TEST(RealtimeDemandTest, PruningKeepsOnlyWhatADemandedKeySelectedSeriesOrCurrentSessionNeeds) {
  Fixture f;
  const auto kept = rithmic("ESZ6");
  const auto left = rithmic("NQZ6");
  f.demand(1, kept, 1);
  auto& c = *f.coordinator;
  auto kept_flag = std::make_shared<std::atomic<bool>>(false);
  auto left_flag = std::make_shared<std::atomic<bool>>(false);
  c.history_cancel_flags.emplace(HistoryKey{kept, 3}, kept_flag);
  c.history_cancel_flags.emplace(HistoryKey{left, 4}, left_flag);
  // One key meets both conditions, one has demand but an older session, and one has the current
  // session but no demand. Together they show which condition each map applies.
  for (const HistoryKey& key : {HistoryKey{kept, 4}, HistoryKey{kept, 3}, HistoryKey{left, 4}}) {
    c.history_queued.emplace(key, HistoryWindow::latest());
    c.empty_history_ranges.emplace(key, std::pair<std::int64_t, std::int64_t>{1, 2});
    c.covering_history_required.insert(key);
    c.history_retries.emplace(key, HistoryRetry{});
  }
  prune_idle_series(c);
  // Cancellation looks at demand only: the kept series' request from session 3 goes on, the other
  // is cancelled though its session is current.
  EXPECT_FALSE(kept_flag->load());
  EXPECT_TRUE(left_flag->load());
  EXPECT_EQ(c.history_cancel_flags.size(), 2u);  // flags go with the worker's answer
  // Queued requests follow demand alone, whatever the generation.
  EXPECT_EQ(c.history_queued.size(), 2u);
  EXPECT_FALSE(c.history_queued.contains(HistoryKey{left, 4}));
  // The rest also needs the provider's current session (4).
  for (const auto& key : {HistoryKey{kept, 4}}) {
    EXPECT_TRUE(c.empty_history_ranges.contains(key));
    EXPECT_TRUE(c.covering_history_required.contains(key));
    EXPECT_TRUE(c.history_retries.contains(key));
  }
  EXPECT_EQ(c.empty_history_ranges.size(), 1u);
  EXPECT_EQ(c.covering_history_required.size(), 1u);
  EXPECT_EQ(c.history_retries.size(), 1u);
}

}  // namespace
}  // namespace torvelane::market_runtime

namespace torvelane::market_runtime {
namespace {

TEST(CachedHandoffTest, AStoredSnapshotWithAFormingLastBarHandsThatBarOverAsForming) {
  Fixture f;
  const auto minutes = rithmic("ESZ6");
  f.install(minutes);
  f.demand(1, minutes, 1);
  constexpr std::int64_t open = 1'705'309'200;
  std::vector<market_engine::CanonicalBar> bars;
  for (std::uint64_t sequence = 1; sequence <= 3; ++sequence) {
    const std::int64_t at = open + static_cast<std::int64_t>(sequence) * 60;
    bars.push_back({sequence, at, at * market_engine::NANOS_PER_SECOND, 100, 100, 100, 100, 1});
  }
  market_engine::SeriesSnapshot snapshot;
  snapshot.definition = minutes;
  snapshot.bars = std::make_shared<const std::vector<market_engine::CanonicalBar>>(bars);
  snapshot.last_bar_forming = true;
  snapshot.price_precision = 2;

  // An empty snapshot cannot be handed over.
  market_engine::SeriesSnapshot empty = snapshot;
  empty.bars = std::make_shared<const std::vector<market_engine::CanonicalBar>>();
  const auto failed = hand_off_cached_rithmic(*f.coordinator, minutes, empty);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), RITHMIC_CACHED_HANDOFF_FAILED);

  ASSERT_TRUE(hand_off_cached_rithmic(*f.coordinator, minutes, snapshot));
  // The checks after the second handoff read through this reference, so they rely on that call
  // keeping the entry in place.
  const RithmicLiveSeries& live = f.coordinator->rithmic_live_series.at(minutes);
  EXPECT_EQ(live.covering_history, CoveringHistory::Present);
  // All three bars fill the window, but just the last, sequence 3, is forming and goes into the
  // transitions to be published.
  EXPECT_EQ(live.forming_sequence, 3u);
  EXPECT_EQ(live.window, bars);
  EXPECT_EQ(live.handoff_watermark_nanos, bars.back().exchange_timestamp);
  ASSERT_EQ(live.transitions.size(), 1u);
  EXPECT_EQ(live.transitions.pending()[0], bars.back());

  // Joined, the series keeps its live state and the bar still waiting to be
  // published when another consumer's selection hands the stored bars over.
  ASSERT_TRUE(hand_off_cached_rithmic(*f.coordinator, minutes, empty));
  // The empty snapshot refused earlier was accepted this time: a joined series needs no bars from
  // it and keeps its own.
  ASSERT_EQ(live.transitions.size(), 1u);
  EXPECT_EQ(live.transitions.pending()[0], bars.back());
  EXPECT_EQ(live.window, bars);
}

}  // namespace
}  // namespace torvelane::market_runtime
