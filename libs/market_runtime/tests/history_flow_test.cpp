// History from a consumer's request to its live bars: the completion rules,
// installation, live publication and consumer history on a coordinator
// without a thread, then the whole road through a running engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "foundation/deadline.hpp"
#include "market_runtime/consumer_history.hpp"
#include "market_runtime/consumer_pushes.hpp"
#include "market_runtime/engine_services.hpp"
#include "market_runtime/engine_shutdown.hpp"
#include "market_runtime/engine_start.hpp"
#include "market_runtime/history_completion.hpp"
#include "market_runtime/history_handoff.hpp"
#include "market_runtime/history_submission.hpp"
#include "market_runtime/live_fan_out.hpp"
#include "market_runtime/live_publication.hpp"
#include "market_runtime/realtime.hpp"
#include "market_runtime/series_checks.hpp"
#include "test_coordinator.hpp"
#include "test_runtimes.hpp"
#include "test_services.hpp"
#include "test_support/stderr_capture.hpp"

namespace torvelane::market_runtime {
namespace {

using namespace std::chrono_literals;
using market_engine::BarCadenceKind;
using market_engine::CanonicalBar;
using market_engine::SeriesDefinition;
using market_engine::SnapshotPublication;

constexpr std::int64_t NANOS = 1'000'000'000;
constexpr std::int64_t BASE = 1'705'309'200;  // Monday 2024-01-15 09:00 UTC, a minute boundary.
constexpr std::uint64_t SESSION = 4;

SeriesDefinition minutes(std::uint32_t count = 60) {
  return SeriesDefinition{"rithmic", "ESZ6", "rithmic-cme", {BarCadenceKind::Seconds, count}, 1};
}

CanonicalBar bar_at(std::uint64_t sequence, std::int64_t minute, std::int64_t close = 100) {
  const std::int64_t open = BASE + minute * 60;
  return CanonicalBar{sequence, open, open * NANOS, close, close, close, close, 1};
}

// Bars `first`..`last` of consecutive minutes, numbered from 1.
std::vector<CanonicalBar> bars(std::int64_t first, std::int64_t last, std::int64_t close = 100) {
  std::vector<CanonicalBar> out;
  for (std::int64_t minute = first; minute <= last; ++minute)
    out.push_back(bar_at(static_cast<std::uint64_t>(minute - first + 1), minute, close));
  return out;
}

HistoryFetchResult batch(std::vector<CanonicalBar> completed, FormingBar forming = {}) {
  HistoryBatch out;
  out.bars = std::move(completed);
  out.forming_bar = forming;
  out.price_precision = 2;
  return out;
}

market_engine::ProviderInstrument instrument(const SeriesDefinition& series) {
  market_engine::ProviderInstrument out;
  out.provider = series.provider_id;
  out.instrument_id = series.instrument_id;
  out.provider_symbol = series.instrument_id;
  out.entitlement_id = series.entitlement_id;
  out.display_symbol = series.instrument_id;
  out.venue_id = "CME";
  out.session_generation = 1;
  out.selection_generation = 1;
  out.price_scale = 2;
  return out;
}

template <typename T>
std::optional<T> payload(const std::optional<OutboxEvent>& event) {
  if (event == std::nullopt || !std::holds_alternative<T>(event->payload))
    return std::nullopt;
  return std::get<T>(event->payload);
}

// "rithmic" registered and streaming in session 4, its queues in the handle
// table, ESZ6 installed; consumer 1 selects the one-minute series.
struct Fixture {
  explicit Fixture(market_engine::MarketEngineLimits limits = {}) : queues(ProviderKind::Rithmic) {
    market_engine::MarketEngine engine(limits);
    EXPECT_TRUE(engine.register_provider(
        "rithmic",
        market_engine::ProviderRegistration{"rithmic-cme", market_engine::ReconnectDelay{0, 250'000'000},
                                            market_engine::ProviderCapabilities{true, true, 11}}));
    EXPECT_TRUE(engine.register_provider(
        "hyperliquid", market_engine::ProviderRegistration{
                           "hyperliquid-public", market_engine::ReconnectDelay{0, 250'000'000},
                           market_engine::ProviderCapabilities{true, true, 11}}));
    for (const char* provider : {"rithmic", "hyperliquid"}) {
      EXPECT_TRUE(engine.providers().begin_session(provider, SESSION));
      EXPECT_TRUE(engine.providers().set_session_state(provider, SESSION, 2));
    }
    ProviderHandleTable table;
    table.emplace("rithmic", queues.handles());
    coordinator = std::make_unique<EngineCoordinator>(std::move(engine), std::move(table));
    coordinator->instrument_catalog.emplace(InstrumentKey{"rithmic", "ESZ6"}, instrument(minutes()));
    select(1, minutes());
  }

  void select(market_engine::ConsumerId consumer, const SeriesDefinition& series) {
    (void)coordinator->engine.register_consumer(1, 0, consumer, 0);
    ASSERT_TRUE(coordinator->engine.select_series(consumer, 1, series, 11));
    coordinator->outboxes[consumer];
  }
  void wait(market_engine::ConsumerId consumer, const SeriesDefinition& series, MonotonicInstant at) {
    coordinator->history_waiters[series].push_back(HistoryWaiter{consumer, 1, at});
  }
  void complete(const HistoryWindow& window, HistoryFetchResult result,
                const SeriesDefinition& series = minutes()) {
    run_due_work(*coordinator, series, SESSION, window, std::move(result), now);
  }
  // What the consumer's outbox held, kept by where it was held: a newer
  // state or demand error replaces the kept one, as in the outbox.
  struct Pulled {
    std::vector<OutboxEvent> series;
    std::optional<OutboxEvent> state;
    std::optional<OutboxEvent> error;
  };
  Pulled& pull(market_engine::ConsumerId consumer) {
    Pulled& kept = pulled[consumer];
    while (auto event = coordinator->outboxes.at(consumer).take_next()) {
      if (event->kind() == PushedEventKind::RealtimeState)
        kept.state = std::move(event);
      else if (event->kind() == PushedEventKind::DemandError)
        kept.error = std::move(event);
      else if (event->kind() == PushedEventKind::RealtimeSnapshot ||
               event->kind() == PushedEventKind::RealtimeUpdate)
        kept.series.push_back(std::move(*event));
    }
    return kept;
  }
  std::optional<OutboxEvent> take(OutboxSlot slot, market_engine::ConsumerId consumer = 1) {
    Pulled& kept = pull(consumer);
    return std::exchange(slot == OutboxSlot::RealtimeState ? kept.state : kept.error, std::nullopt);
  }
  std::vector<OutboxEvent> series_events(market_engine::ConsumerId consumer = 1) {
    return std::exchange(pull(consumer).series, {});
  }
  std::vector<HistoryWindow> sent_windows() {
    std::vector<HistoryWindow> out;
    while (auto request = queues.history_requests_rx->try_recv())
      out.push_back(request->window);
    return out;
  }
  std::vector<CanonicalBar> stored(const SeriesDefinition& series = minutes()) {
    auto snapshot = coordinator->engine.series_bars(series);
    if (!snapshot)
      return {};
    return {snapshot->bar_span().begin(), snapshot->bar_span().end()};
  }
  RithmicLiveSeries& live() { return coordinator->rithmic_live_series.at(minutes()); }
  void push_live(const CanonicalBar& bar) {
    ASSERT_TRUE(live().transitions.push(bar, RITHMIC_PUBLICATION_OVERFLOWED));
    live().publication_pending = true;
  }

  testing::ProviderQueues queues;
  std::unique_ptr<EngineCoordinator> coordinator;
  std::map<market_engine::ConsumerId, Pulled> pulled;
  MonotonicInstant now = foundation::MonotonicClock::now();
  const HistoryKey key{minutes(), SESSION};
};

TEST(HistoryFlowTest, BoundingKeepsShortListsAndCutsLongOnesAroundTheWindow) {
  const auto time = [](std::int64_t sequence) { return (BASE + sequence * 60) * NANOS; };
  struct Case {
    const char* name;
    std::int64_t count;
    std::size_t reserve;
    HistorySpan window;
    std::size_t kept;
    std::uint64_t first;
    bool newer_cut;
  };
  const Case cases[] = {
      {"just below the bound", 16383, 0, std::nullopt, 16383, 1, false},
      {"just below, with a reserve", 16383, 1, std::nullopt, 12287, 4097, false},
      {"at the bound", 16384, 0, std::nullopt, 12288, 4097, false},
      {"window near the start", 20000, 0, std::pair{time(1001), time(1101)}, 12288, 1, true},
      {"window in the middle", 20000, 0, std::pair{time(10001), time(10101)}, 12288, 3857, true},
      {"window at the end", 20000, 0, std::pair{time(19901), time(19951)}, 12288, 7713, false},
      {"window before every bar", 20000, 0, std::pair{time(-1000), time(-900)}, 12288, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CanonicalBar> list;
    for (std::int64_t sequence = 1; sequence <= c.count; ++sequence)
      list.push_back(bar_at(static_cast<std::uint64_t>(sequence), sequence));
    const BoundedHistory bounded = bound_history_bars(std::move(list), c.window, c.reserve);
    ASSERT_EQ(bounded.bars.size(), c.kept);
    EXPECT_EQ(bounded.bars.front().source_sequence, c.first);
    EXPECT_EQ(bounded.bars.back().source_sequence, c.first + c.kept - 1);
    EXPECT_EQ(bounded.newer_cut, c.newer_cut);
  }
}

TEST(HistoryFlowTest, VisiblePlansReachOneViewWidthAndReloadOnlyWhileCoveringIsRequired) {
  const std::int64_t day = BASE - 9 * 3600;
  const auto at = [&](std::int64_t hours, std::int64_t mins) {
    return (day + hours * 3600 + mins * 60) * NANOS;
  };
  std::vector<CanonicalBar> morning;  // 10:00 to 12:00
  for (std::int64_t minute = 0; minute <= 120; ++minute)
    morning.push_back(CanonicalBar{static_cast<std::uint64_t>(minute + 1), 0, at(10, minute), 1, 1, 1, 1, 0});
  std::vector<CanonicalBar> night;  // 00:00 to 02:00
  for (std::int64_t minute = 0; minute <= 120; ++minute)
    night.push_back(CanonicalBar{static_cast<std::uint64_t>(minute + 1), 0, at(0, minute), 1, 1, 1, 1, 0});
  const market_engine::BarCadence minute{BarCadenceKind::Seconds, 60};
  using Kind = VisibleHistoryPlanKind;
  struct Case {
    const char* name;
    const std::vector<CanonicalBar>* bars;
    std::int64_t start, end;
    bool required;
    std::optional<std::int64_t> live_oldest;
    VisibleHistoryPlan plan;
  };
  const Case cases[] = {
      {"view before the bars",
       &morning,
       at(9, 30),
       at(10, 30),
       false,
       std::nullopt,
       {Kind::Range, at(8, 30), at(10, 0)}},
      {"view from 1970",
       &night,
       0,
       at(1, 0),
       false,
       std::nullopt,
       {Kind::Range, at(0, 0) - 7680 * 60 * NANOS, at(0, 0)}},
      {"view inside", &morning, at(10, 30), at(11, 30), false, at(11, 0), {}},
      {"inside, covering required, live window reached",
       &morning,
       at(10, 30),
       at(11, 30),
       true,
       at(11, 0),
       {Kind::ReloadLatest}},
      {"past the newest bar, no live window",
       &morning,
       at(11, 30),
       at(12, 30),
       true,
       std::nullopt,
       {Kind::Range, at(12, 0), at(13, 30)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan_visible_history(minute, *c.bars, c.start, c.end, c.required, c.live_oldest), c.plan);
  }
}

TEST(HistoryFlowTest, FailedLatestFetchesRetryThreeTimesThenTheWaitersAreTold) {
  Fixture f;
  f.wait(1, minutes(), f.now - 1500ms);
  for (unsigned attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    test_support::StderrCapture capture;
    f.complete(HistoryWindow::latest(), foundation::fail(std::string("gateway timed out")));
    EXPECT_EQ(capture.take(), "Torvelane engine rithmic history attempt " + std::to_string(attempt) +
                                  " failed for ESZ6: gateway timed out\n");
    const HistoryRetry& retry = f.coordinator->history_retries.at(f.key);
    EXPECT_EQ(retry.attempts, attempt);
    EXPECT_EQ(retry.deadline, f.now + 1s);
    auto state = payload<RealtimeState>(f.take(OutboxSlot::RealtimeState));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status_text, std::string(RITHMIC_HISTORY_RETRYING));
    EXPECT_EQ(state->phase, SERIES_NOT_STORED);
  }
  {
    // The third failure's line was checked above.
    test_support::StderrCapture quiet;
    f.complete(HistoryWindow::latest(), foundation::fail(std::string("gateway timed out")));
  }
  // Given up, the key cools down: nothing asks for it again at once.
  const HistoryRetry& cooled = f.coordinator->history_retries.at(f.key);
  EXPECT_EQ(cooled.attempts, 4);
  EXPECT_EQ(cooled.deadline, f.now + HISTORY_COOL_DOWN);
  EXPECT_EQ(cooled.window, HistoryWindow::latest());
  EXPECT_FALSE(f.coordinator->history_waiters.contains(minutes()));
  auto state = payload<RealtimeState>(f.take(OutboxSlot::RealtimeState));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->phase, HISTORY_FAILED);
  EXPECT_EQ(state->status_text, std::string(RITHMIC_HISTORY_UNAVAILABLE));
  auto error = payload<DemandError>(f.take(OutboxSlot::DemandError));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 1u);
  EXPECT_EQ(error->message, RITHMIC_HISTORY_UNAVAILABLE);
  EXPECT_EQ(error->detail, "provider history did not produce usable canonical bars");
  EXPECT_EQ(error->elapsed_millis, 1500u);

  // Attempts saturate.
  f.coordinator->history_retries[f.key] = HistoryRetry{f.now, 255, HistoryWindow::latest()};
  test_support::StderrCapture saturated;
  f.complete(HistoryWindow::latest(), foundation::fail(std::string("down")));
  EXPECT_EQ(saturated.take(), "Torvelane engine rithmic history attempt 255 failed for ESZ6: down\n");
}

TEST(HistoryFlowTest, AFourthFailedRangeCoolsDownAndTellsTheConsumers) {
  Fixture f;
  const HistoryWindow range = HistoryWindow::range(100, 200);
  f.coordinator->history_retries[f.key] = HistoryRetry{f.now, 3, range};
  // The queued follow-up is submitted, and meets the cool-down.
  f.coordinator->history_queued[f.key] = range;
  test_support::StderrCapture capture;
  f.complete(range, foundation::fail(std::string("slow")));
  EXPECT_EQ(capture.take(), "Torvelane engine rithmic history attempt 4 failed for ESZ6: slow\n");
  const HistoryRetry& retry = f.coordinator->history_retries.at(f.key);
  EXPECT_EQ(retry.attempts, 4);
  EXPECT_EQ(retry.deadline, f.now + 30s);
  EXPECT_EQ(retry.window, range);
  auto error = payload<DemandError>(f.take(OutboxSlot::DemandError));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, VISIBLE_BACKFILL_UNAVAILABLE);
  EXPECT_EQ(error->detail, "provider history did not produce usable canonical bars");
  EXPECT_EQ(error->elapsed_millis, std::nullopt);
  EXPECT_FALSE(f.coordinator->history_queued.contains(f.key));
  EXPECT_TRUE(f.sent_windows().empty());
}

TEST(HistoryFlowTest, StaleCancelledAndEmptyAnswersInstallNothing) {
  Fixture f;
  // An answer of an older session only ends its request.
  const HistoryKey old{minutes(), SESSION - 1};
  f.coordinator->history_in_flight[old] = HistoryWindow::latest();
  f.coordinator->history_retries[old] = HistoryRetry{f.now, 2, HistoryWindow::latest()};
  test_support::StderrCapture capture;
  run_due_work(*f.coordinator, minutes(), SESSION - 1, HistoryWindow::latest(),
               foundation::fail(std::string("late")), f.now);
  EXPECT_EQ(capture.take(), "");
  EXPECT_FALSE(f.coordinator->history_in_flight.contains(old));
  EXPECT_EQ(f.coordinator->history_retries.at(old).attempts, 2);

  // Cancelled answers: the demanded series asks again, the other does not.
  for (const SeriesDefinition& series : {minutes(), minutes(300)}) {
    ASSERT_TRUE(park_retry(*f.coordinator, series, SESSION, f.now));
    f.coordinator->history_cancel_flags.at(HistoryKey{series, SESSION})->store(true);
    (void)f.sent_windows();
    f.complete(HistoryWindow::latest(), batch(bars(1, 10)), series);
    EXPECT_TRUE(f.stored(series).empty());
    EXPECT_EQ(f.sent_windows().size(), series == minutes() ? 1u : 0u);
  }

  // Empty ranges widen when they touch, and are replaced when they do not.
  f.coordinator->empty_history_ranges[f.key] = {150, 300};
  f.complete(HistoryWindow::range(100, 200), batch({}));
  EXPECT_EQ(f.coordinator->empty_history_ranges.at(f.key), (std::pair<std::int64_t, std::int64_t>{100, 300}));
  f.coordinator->empty_history_ranges[f.key] = {250, 300};
  f.complete(HistoryWindow::range(100, 200), batch({}));
  EXPECT_EQ(f.coordinator->empty_history_ranges.at(f.key), (std::pair<std::int64_t, std::int64_t>{100, 200}));

  // Latest bars that are not there: waiters without stored bars are told so.
  f.wait(1, minutes(), f.now);
  f.complete(HistoryWindow::latest(), batch({}, bar_at(0, 5)));
  auto error = payload<DemandError>(f.take(OutboxSlot::DemandError));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, RITHMIC_HISTORY_UNAVAILABLE);
  EXPECT_TRUE(f.stored().empty());
}

TEST(HistoryFlowTest, AFirstAnswerIsInstalledHandedOverAnnouncedLiveAndItsUpdatesCoalesce) {
  Fixture f;
  f.wait(1, minutes(), f.now);
  f.complete(HistoryWindow::latest(), batch(bars(1, 600), bar_at(0, 601, 105)));
  EXPECT_EQ(f.stored().size(), 600u);
  EXPECT_FALSE(f.coordinator->history_waiters.contains(minutes()));
  RithmicLiveSeries& live = f.live();
  EXPECT_EQ(live.covering_history, CoveringHistory::Present);
  ASSERT_EQ(live.transitions.size(), 1u);
  EXPECT_EQ(live.transitions.pending()[0].source_sequence, 601u);

  // The live state replaced the snapshot's state 3.
  auto state = payload<RealtimeState>(f.take(OutboxSlot::RealtimeState));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->phase, SERIES_LIVE);
  auto events = f.series_events();
  ASSERT_EQ(events.size(), 1u);
  const auto* snapshot = std::get_if<SnapshotPublication>(&events[0].payload);
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot->snapshot->bar_count(), 600u);

  // One new bar and two changes of it, not pulled in between, queue one update.
  publish_rithmic_live_updates(*f.coordinator);
  f.push_live(bar_at(602, 602, 106));
  publish_rithmic_live_updates(*f.coordinator);
  for (std::int64_t close : {107, 108}) {
    f.push_live(bar_at(602, 602, close));
    publish_rithmic_live_updates(*f.coordinator);
  }
  events = f.series_events();
  ASSERT_EQ(events.size(), 2u);
  const auto* forming = std::get_if<market_engine::BarUpdate>(&events[0].payload);
  const auto* newest = std::get_if<market_engine::BarUpdate>(&events[1].payload);
  ASSERT_TRUE(forming && newest);
  EXPECT_EQ(forming->bar.source_sequence, 601u);
  EXPECT_EQ(newest->bar.source_sequence, 602u);
  EXPECT_EQ(newest->bar.close, 108);
  EXPECT_TRUE(newest->appended);
  EXPECT_EQ(f.stored().size(), 602u);
}

TEST(HistoryFlowTest, LaterAnswersMergeRepairOrHoldLivePublicationBack) {
  Fixture f;
  f.complete(HistoryWindow::latest(), batch(bars(1, 10)));
  ASSERT_EQ(f.stored().size(), 10u);

  // Held bars older than the answer stay, those of the same minute are replaced.
  f.complete(HistoryWindow::latest(), batch(bars(8, 12, 200)));
  auto held = f.stored();
  ASSERT_EQ(held.size(), 12u);
  EXPECT_EQ(held[6].close, 100);
  EXPECT_EQ(held[7].close, 200);
  EXPECT_EQ(held.back().source_sequence, 12u);
  EXPECT_FALSE(f.coordinator->covering_history_required.contains(f.key));

  // A range after the newest bar that leaves a gap is installed as it is and
  // holds live publication back until the latest bars cover it.
  const auto later = bars(15, 18, 300);
  f.complete(HistoryWindow::range(later.front().exchange_timestamp, later.back().exchange_timestamp),
             batch(later));
  held = f.stored();
  ASSERT_EQ(held.size(), 4u);
  EXPECT_EQ(held.front().open_time, BASE + 15 * 60);
  EXPECT_TRUE(f.coordinator->covering_history_required.contains(f.key));
  f.push_live(bar_at(5, 19, 1));
  publish_rithmic_live_updates(*f.coordinator);
  EXPECT_EQ(f.stored().size(), 4u);

  // The latest answer for the held-back key repairs without merging.
  f.complete(HistoryWindow::latest(), batch(bars(10, 20, 400)));
  held = f.stored();
  ASSERT_EQ(held.size(), 11u);
  EXPECT_EQ(held.front().close, 400);
  EXPECT_FALSE(f.coordinator->covering_history_required.contains(f.key));

  // A merged bar whose seconds disagree with its nanoseconds spoils the whole answer.
  auto spoiled = bars(20, 22, 500);
  spoiled[2].open_time += 1;
  (void)f.take(OutboxSlot::RealtimeState);
  f.complete(HistoryWindow::latest(), batch(spoiled));
  EXPECT_EQ(f.stored().size(), 11u);
  auto state = payload<RealtimeState>(f.take(OutboxSlot::RealtimeState));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status_text, std::string(OLDER_HISTORY_UNAVAILABLE));
}

// Bars nobody kept current, or kept through a session that was down longer
// than the latest page reaches back, end before the page begins: merged,
// they would be shown live beside the hole between; the page replaces them.
TEST(HistoryFlowTest, ALatestAnswerThatStartsAfterEveryHeldBarReplacesThem) {
  Fixture f;
  f.complete(HistoryWindow::latest(), batch(bars(1, 10)));
  ASSERT_EQ(f.stored().size(), 10u);
  (void)f.series_events();
  f.complete(HistoryWindow::latest(), batch(bars(700, 720, 300), bar_at(0, 721, 301)));
  const auto held = f.stored();
  ASSERT_EQ(held.size(), 21u);
  EXPECT_EQ(held.front().open_time, BASE + 700 * 60);
  const auto events = f.series_events();
  ASSERT_FALSE(events.empty());
  const auto* snapshot = std::get_if<SnapshotPublication>(&events.front().payload);
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot->snapshot->bar_span().front().open_time, BASE + 700 * 60);
  auto state = payload<RealtimeState>(f.take(OutboxSlot::RealtimeState));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->phase, SERIES_LIVE);
}

TEST(HistoryFlowTest, RefusedInstallsAndHandOffsReachTheWaitersWithTheirCategory) {
  auto equal_times = bars(1, 3);
  equal_times[2] = equal_times[1];
  equal_times[2].source_sequence = 3;
  struct Case {
    const char* name;
    std::uint64_t bar_limit;
    std::vector<CanonicalBar> bars;
    std::uint32_t kind;
    std::string message;
  };
  const Case cases[] = {
      {"timestamps", market_engine::BAR_LIMIT, equal_times, 2, "series timestamps must increase"},
      {"bar limit", 5, bars(1, 8), 3, "bar limit 5 exceeded by requested total 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(market_engine::MarketEngineLimits{market_engine::CONSUMER_LIMIT, market_engine::SERIES_LIMIT,
                                                c.bar_limit});
    f.wait(1, minutes(), f.now);
    f.complete(HistoryWindow::latest(), batch(c.bars));
    EXPECT_TRUE(f.stored().empty());
    auto error = payload<DemandError>(f.take(OutboxSlot::DemandError));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, c.kind);
    EXPECT_EQ(error->message, c.message);
  }

  // Installed, but nobody demands the series upstream: the bars stay, the
  // waiter learns why, and the queued request waits.
  Fixture f;
  const SeriesDefinition idle = minutes(300);
  ASSERT_TRUE(f.coordinator->engine.register_consumer(1, 0, 2, 0));
  f.coordinator->outboxes[2];
  f.wait(2, idle, f.now);
  f.coordinator->history_queued[HistoryKey{idle, SESSION}] = HistoryWindow::range(1, 2);
  f.complete(HistoryWindow::latest(), batch(bars(1, 3)), idle);
  EXPECT_EQ(f.stored(idle).size(), 3u);
  auto error = payload<DemandError>(f.take(OutboxSlot::DemandError, 2));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 9u);
  EXPECT_EQ(error->message, SERIES_NOT_SUBSCRIBED);
  EXPECT_EQ(error->detail, "history and realtime state could not be joined safely");
  EXPECT_TRUE(f.coordinator->history_queued.contains(HistoryKey{idle, SESSION}));
  EXPECT_TRUE(f.sent_windows().empty());
}

TEST(HistoryFlowTest, AHyperliquidAnswerJoinsTheBufferedCandlesOrTellsTheWaitersItCouldNot) {
  const SeriesDefinition btc{"hyperliquid", "BTC", "hyperliquid-public", {BarCadenceKind::Seconds, 60}, 1};
  struct Case {
    const char* name;
    std::int64_t buffered_seconds;
    bool joined;
  };
  // Minutes without trades have no candle: only a candle off the minute grid
  // cannot be joined.
  for (const Case& c : {Case{"the next minute", 11 * 60, true}, Case{"after quiet minutes", 50 * 60, true},
                        Case{"off the minute grid", 50 * 60 + 30, false}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.coordinator->instrument_catalog.emplace(InstrumentKey{"hyperliquid", "BTC"}, instrument(btc));
    f.select(3, btc);
    HyperliquidLiveSeries live;
    live.definition = btc;
    live.provider_symbol = "BTC";
    live.interval = "1m";
    live.live_session_generation = SESSION;
    live.session_live = true;
    live.buffered_candles.push_back(
        HyperliquidCandle{"BTC", "1m", (BASE + c.buffered_seconds) * NANOS, 100, 101, 99, 100, 1});
    f.coordinator->hyperliquid_live_series.emplace(btc, std::move(live));
    f.wait(3, btc, f.now);
    const HistoryKey key{btc, SESSION};
    f.coordinator->history_queued[key] = HistoryWindow::range(1, 2);

    f.complete(HistoryWindow::latest(), batch(bars(1, 10)), btc);
    EXPECT_EQ(f.stored(btc).size(), 10u);
    const HyperliquidLiveSeries& joined = f.coordinator->hyperliquid_live_series.at(btc);
    const auto state = payload<RealtimeState>(f.take(OutboxSlot::RealtimeState, 3));
    ASSERT_TRUE(state);
    if (c.joined) {
      EXPECT_EQ(joined.covering_history, CoveringHistory::Present);
      EXPECT_EQ(joined.forming_bar->exchange_timestamp, (BASE + c.buffered_seconds) * NANOS);
      EXPECT_EQ(state->phase, SERIES_LIVE);
      // The queued request was taken; the table has no Hyperliquid history worker.
      EXPECT_FALSE(f.coordinator->history_queued.contains(key));
    } else {
      EXPECT_EQ(joined.covering_history, CoveringHistory::Absent);
      const auto error = payload<DemandError>(f.take(OutboxSlot::DemandError, 3));
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code, 9u);
      EXPECT_EQ(error->message, HYPERLIQUID_HANDOFF_FAILED);
      EXPECT_TRUE(f.coordinator->history_queued.contains(key));
      // Not left buffering for good under bars shown as live: the latest
      // history is asked again a second later and will replace the bars, and
      // meanwhile the consumer is told the live edge is being joined.
      const auto retry_of = [&]() -> std::optional<HistoryRetry> {
        const auto entry = f.coordinator->history_retries.find(key);
        return entry == f.coordinator->history_retries.end() ? std::nullopt : std::optional(entry->second);
      };
      for (std::uint8_t attempt = 1; attempt <= 4; ++attempt) {
        SCOPED_TRACE(static_cast<int>(attempt));
        if (attempt > 1) {
          f.coordinator->hyperliquid_live_series.at(btc).buffered_candles.push_back(
              HyperliquidCandle{"BTC", "1m", (BASE + c.buffered_seconds) * NANOS, 100, 101, 99, 100, 1});
          f.complete(HistoryWindow::latest(), batch(bars(1, 10)), btc);
        }
        const auto told = attempt == 1 ? state : payload<RealtimeState>(f.take(OutboxSlot::RealtimeState, 3));
        ASSERT_TRUE(told);
        if (attempt <= 3) {
          EXPECT_EQ(told->phase, SNAPSHOT_DELIVERED);
          ASSERT_TRUE(retry_of());
          EXPECT_EQ(retry_of()->attempts, attempt);
          EXPECT_EQ(retry_of()->deadline, f.now + 1s);
          EXPECT_EQ(retry_of()->window, HistoryWindow::latest());
          EXPECT_TRUE(f.coordinator->covering_history_required.contains(key));
        } else {
          // The last attempt: the consumer learns why, and nothing is retried.
          EXPECT_EQ(told->phase, HISTORY_FAILED);
          EXPECT_EQ(told->status_text, std::string(HYPERLIQUID_HANDOFF_FAILED));
          EXPECT_FALSE(retry_of());
        }
      }
      // The next answer that joins replaces the bars and the series is live again.
      f.complete(HistoryWindow::latest(), batch(bars(1, 10)), btc);
      EXPECT_EQ(f.coordinator->hyperliquid_live_series.at(btc).covering_history, CoveringHistory::Present);
      const auto live_again = payload<RealtimeState>(f.take(OutboxSlot::RealtimeState, 3));
      ASSERT_TRUE(live_again);
      EXPECT_EQ(live_again->phase, SERIES_LIVE);
      EXPECT_FALSE(f.coordinator->handoff_attempts.contains(key));
    }
  }
}

TEST(HistoryFlowTest, ASeriesReaching16384BarsIsCompactedBeforeItsNextBar) {
  Fixture f;
  f.complete(HistoryWindow::latest(), batch(bars(1, 16383)));
  ASSERT_EQ(f.stored().size(), 16383u);
  (void)f.series_events();

  f.push_live(bar_at(16384, 16384));
  publish_rithmic_live_updates(*f.coordinator);
  EXPECT_EQ(f.stored().size(), 16384u);
  f.push_live(bar_at(16385, 16385));
  publish_rithmic_live_updates(*f.coordinator);

  // The newest 12288 bars stay, the consumer is given them anew, then the bar.
  const auto held = f.stored();
  ASSERT_EQ(held.size(), 12289u);
  EXPECT_EQ(held.front().source_sequence, 4097u);
  const auto events = f.series_events();
  ASSERT_EQ(events.size(), 2u);
  const auto* snapshot = std::get_if<SnapshotPublication>(&events[0].payload);
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot->snapshot->bar_count(), 12288u);
  const auto* update = std::get_if<market_engine::BarUpdate>(&events[1].payload);
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->bar.source_sequence, 16385u);
  EXPECT_FALSE(f.coordinator->covering_history_required.contains(f.key));
}

TEST(HistoryFlowTest, AFailedPublicationWaitsForCoveringHistoryWithOneRequest) {
  Fixture f;
  f.complete(HistoryWindow::latest(), batch(bars(1, 10)));
  (void)f.sent_windows();
  for (int failure = 1; failure <= 2; ++failure) {
    SCOPED_TRACE(failure);
    f.live().covering_history = CoveringHistory::Present;
    f.push_live(bar_at(20, 20));  // not the next bar
    test_support::StderrCapture capture;
    publish_rithmic_live_updates(*f.coordinator);
    EXPECT_EQ(
        capture.take(),
        "Torvelane engine Rithmic live publication failed: one provider generation produced conflicting "
        "series snapshots\n");
    EXPECT_EQ(f.live().covering_history, CoveringHistory::Absent);
    EXPECT_TRUE(f.live().transitions.empty());
    auto state = payload<RealtimeState>(f.take(OutboxSlot::RealtimeState));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status_text, std::string(RITHMIC_PUBLICATION_REQUIRES_HISTORY));
    EXPECT_EQ(state->phase, SERIES_STORED);
    // The second failure finds the first request still in flight.
    EXPECT_EQ(f.sent_windows().size(), failure == 1 ? 1u : 0u);
  }
  // Not live without covering history.
  series_status(*f.coordinator, minutes());
  EXPECT_TRUE(f.coordinator->outboxes.at(1).slot_empty(OutboxSlot::RealtimeState));
}

TEST(HistoryFlowTest, WaitersTellANoSessionRefusalFromAProviderWithoutHistory) {
  // After an idle stop the session has ended: same text, its own category.
  Fixture ended;
  ASSERT_TRUE(ended.coordinator->engine.providers().end_session("rithmic", SESSION));
  wait_for_consumer_history(*ended.coordinator, 1, 1, minutes(), SESSION, ended.now);
  auto state = payload<RealtimeState>(ended.take(OutboxSlot::RealtimeState));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->phase, HISTORY_FAILED);
  EXPECT_EQ(state->status_text, std::string(HISTORY_UNSUPPORTED));
  auto error = payload<DemandError>(ended.take(OutboxSlot::DemandError));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 5u);
  EXPECT_EQ(error->message, HISTORY_UNSUPPORTED);
  EXPECT_EQ(error->detail, "");
  EXPECT_FALSE(ended.coordinator->history_waiters.contains(minutes()));

  // A provider the registry does not know has no history at all.
  Fixture unknown;
  SeriesDefinition elsewhere = minutes();
  elsewhere.provider_id = "elsewhere";
  wait_for_consumer_history(*unknown.coordinator, 1, 1, elsewhere, SESSION, unknown.now);
  error = payload<DemandError>(unknown.take(OutboxSlot::DemandError));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 1u);
  EXPECT_EQ(error->message, HISTORY_UNSUPPORTED);

  // A second waiter joins the first one's request.
  Fixture waiting;
  wait_for_consumer_history(*waiting.coordinator, 1, 1, minutes(), SESSION, waiting.now);
  waiting.select(2, minutes());
  wait_for_consumer_history(*waiting.coordinator, 2, 1, minutes(), SESSION, waiting.now);
  EXPECT_EQ(waiting.sent_windows().size(), 1u);
  EXPECT_EQ(waiting.coordinator->history_waiters.at(minutes()).size(), 2u);
}

TEST(HistoryFlowTest, ConsumerHistoryServesOnlyTheDrivingConsumerOfAStoredSeries) {
  Fixture f;
  EXPECT_EQ(consumer_history(*f.coordinator, 9, 1, 0, 1, f.now).error(), CONSUMER_UNAVAILABLE);
  f.complete(HistoryWindow::latest(), batch(bars(100, 200)));
  f.select(2, minutes());
  const std::int64_t start = (BASE + 50 * 60) * NANOS;
  const std::int64_t end = (BASE + 120 * 60) * NANOS;
  ASSERT_TRUE(f.coordinator->engine.set_visible_range(1, market_engine::VisibleRange{start, end}));
  ASSERT_TRUE(f.coordinator->engine.set_visible_range(2, market_engine::VisibleRange{start, end}));
  (void)f.sent_windows();

  EXPECT_TRUE(consumer_history(*f.coordinator, 2, 1, start, end, f.now));  // consumer 1 drives
  EXPECT_TRUE(consumer_history(*f.coordinator, 1, 7, start, end, f.now));  // another selection
  EXPECT_TRUE(f.sent_windows().empty());
  ASSERT_TRUE(consumer_history(*f.coordinator, 1, 1, start, end, f.now));
  EXPECT_EQ(f.sent_windows(), std::vector<HistoryWindow>{
                                  HistoryWindow::range(start - 70 * 60 * NANOS, (BASE + 100 * 60) * NANOS)});
}

// The provider answers an older range with the bars it has in it, the
// held first bar included; when that is all, its history starts there.
TEST(HistoryFlowTest, AnOlderRangeThatBringsNothingOlderIsNotAskedForAgain) {
  const auto minute = [](std::int64_t m) { return (BASE + m * 60) * NANOS; };
  struct Case {
    const char* answer;
    std::vector<CanonicalBar> bars;
    std::vector<HistoryWindow> asked_after;
  };
  const std::vector<Case> cases{
      {"the held first bar", bars(100, 100), {}},
      {"held bars only", bars(100, 130), {}},
      {"older bars", bars(95, 100), {HistoryWindow::range(minute(-20), minute(95))}},
  };
  // A case that fails stops there, and the others still run.
  const auto play = [&](const Case& c) {
    Fixture f;
    f.complete(HistoryWindow::latest(), batch(bars(100, 200)));
    const std::int64_t start = minute(50);
    const std::int64_t end = minute(120);
    ASSERT_TRUE(f.coordinator->engine.set_visible_range(1, market_engine::VisibleRange{start, end}));
    (void)f.sent_windows();
    ASSERT_TRUE(consumer_history(*f.coordinator, 1, 1, start, end, f.now));
    const HistoryWindow older = HistoryWindow::range(minute(-20), minute(100));
    ASSERT_EQ(f.sent_windows(), std::vector<HistoryWindow>{older});
    f.complete(older, batch(c.bars));
    EXPECT_EQ(f.sent_windows(), c.asked_after);
    if (!c.asked_after.empty())
      return;
    ASSERT_TRUE(consumer_history(*f.coordinator, 1, 1, start, end, f.now));
    EXPECT_TRUE(f.sent_windows().empty());

    // A view further back asks only for what lies before the known start.
    const std::int64_t back = minute(0);
    ASSERT_TRUE(f.coordinator->engine.set_visible_range(1, market_engine::VisibleRange{back, end}));
    ASSERT_TRUE(consumer_history(*f.coordinator, 1, 1, back, end, f.now));
    const HistoryWindow before = HistoryWindow::range(minute(-120), minute(-20));
    ASSERT_EQ(f.sent_windows(), std::vector<HistoryWindow>{before});
    f.complete(before, batch({}));
    ASSERT_TRUE(consumer_history(*f.coordinator, 1, 1, back, end, f.now));
    EXPECT_TRUE(f.sent_windows().empty());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    play(c);
  }
}

TEST(HistoryFlowTest, AnOlderRangeAnsweredAfterAFailedAttemptShowsTheSeriesLiveAgain) {
  const HistoryWindow older = HistoryWindow::range((BASE + 20 * 60) * NANOS, (BASE + 100 * 60) * NANOS);
  for (const auto& [answer, completed] : std::vector<std::pair<const char*, std::vector<CanonicalBar>>>{
           {"nothing", {}}, {"the held first bar", bars(100, 100)}, {"older bars", bars(90, 100)}}) {
    SCOPED_TRACE(answer);
    Fixture f;
    f.complete(HistoryWindow::latest(), batch(bars(100, 200)));
    {
      test_support::StderrCapture quiet;
      f.complete(older, foundation::fail(std::string("gateway timed out")));
    }
    const auto retrying = payload<RealtimeState>(f.take(OutboxSlot::RealtimeState));
    EXPECT_TRUE(retrying && retrying->status_text == std::string(RITHMIC_HISTORY_RETRYING));
    f.complete(older, batch(completed));
    const auto state = payload<RealtimeState>(f.take(OutboxSlot::RealtimeState));
    EXPECT_TRUE(state && state->phase == SERIES_LIVE && !state->status_text)
        << (state ? state->status_text.value_or("no text") : "no state");
  }
}

market_engine::CanonicalTrade trade_at(std::int64_t minute, std::int64_t price) {
  market_engine::CanonicalTrade out;
  out.metadata.provider_id = "rithmic";
  out.metadata.instrument_id = "ESZ6";
  out.metadata.entitlement_id = "rithmic-cme";
  out.metadata.source_sequence = 1;
  out.metadata.revision = 1;
  out.metadata.exchange_unix_nanos = (BASE + minute * 60 + 5) * NANOS;
  out.metadata.received_unix_nanos = *out.metadata.exchange_unix_nanos;
  out.trade_id = "t1";
  out.price = price;
  out.quantity = 1;
  return out;
}

// Older bars merged in while a series is live number every stored bar
// afresh; the live state follows the new numbers, so that its bar not yet
// published and the ones after it continue the stored bars.
TEST(HistoryFlowTest, AnOlderRangeLoadedWhileLiveKeepsTheLiveBarsInStep) {
  const SeriesDefinition btc{"hyperliquid", "BTC", "hyperliquid-public", {BarCadenceKind::Seconds, 60}, 1};
  struct Case {
    const char* provider;
    SeriesDefinition series;
    // Folds the provider's live data for a new bar of the minute into the live state.
    std::function<void(Fixture&, std::int64_t minute, std::uint64_t nth)> live_bar;
    std::function<void(Fixture&)> publish;
  };
  const Case cases[] = {
      {"rithmic", minutes(),
       [](Fixture& f, std::int64_t minute, std::uint64_t nth) {
         market_engine::CanonicalTrade trade = trade_at(minute, 110);
         trade.metadata.source_sequence = nth;
         ASSERT_TRUE(f.live().apply_trade(trade));
       },
       [](Fixture& f) { publish_rithmic_live_updates(*f.coordinator); }},
      {"hyperliquid", btc,
       [&btc](Fixture& f, std::int64_t minute, std::uint64_t) {
         ASSERT_TRUE(f.coordinator->hyperliquid_live_series.at(btc).apply_candle(
             HyperliquidCandle{"BTC", "1m", (BASE + minute * 60) * NANOS, 110, 110, 110, 110, 1}));
       },
       [](Fixture& f) { publish_hyperliquid_live_updates(*f.coordinator); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    Fixture f;
    if (c.series == btc) {
      f.coordinator->instrument_catalog.emplace(InstrumentKey{"hyperliquid", "BTC"}, instrument(btc));
      f.select(3, btc);
      HyperliquidLiveSeries live;
      live.definition = btc;
      live.provider_symbol = "BTC";
      live.interval = "1m";
      live.live_session_generation = SESSION;
      live.session_live = true;
      f.coordinator->hyperliquid_live_series.emplace(btc, std::move(live));
    }
    f.complete(HistoryWindow::latest(), batch(bars(100, 200), bar_at(0, 201, 105)), c.series);
    c.publish(f);
    ASSERT_EQ(f.stored(c.series).size(), 102u);
    c.live_bar(f, 202, 1);

    const HistoryWindow older = HistoryWindow::range((BASE + 80 * 60) * NANOS, (BASE + 100 * 60) * NANOS);
    f.complete(older, batch(bars(90, 99)), c.series);
    ASSERT_EQ(f.stored(c.series).size(), 112u);
    test_support::StderrCapture capture;
    c.publish(f);
    c.live_bar(f, 203, 2);
    c.publish(f);
    EXPECT_EQ(capture.take(), "");

    const auto held = f.stored(c.series);
    ASSERT_EQ(held.size(), 114u);
    for (std::size_t i = 0; i < held.size(); ++i) {
      ASSERT_EQ(held[i].source_sequence, i + 1) << i;
      ASSERT_EQ(held[i].open_time, BASE + (90 + static_cast<std::int64_t>(i)) * 60) << i;
    }
    const auto events = f.series_events(c.series == btc ? 3 : 1);
    ASSERT_FALSE(events.empty());
    const auto* newest = std::get_if<market_engine::BarUpdate>(&events.back().payload);
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->bar.source_sequence, 114u);
    EXPECT_TRUE(newest->appended);
    EXPECT_FALSE(f.coordinator->covering_history_required.contains(HistoryKey{c.series, SESSION}));
  }
}

TEST(HistoryFlowTest, ASelectionOfStoredBarsIsHandedOverOrRefreshed) {
  Fixture f;
  f.complete(HistoryWindow::latest(), batch(bars(1, 10)));
  const auto snapshot = f.coordinator->engine.series_bars(minutes());
  (void)f.sent_windows();
  auto cached = submit_consumer_history(*f.coordinator, minutes(), SESSION, *snapshot, f.now);
  ASSERT_TRUE(cached);
  EXPECT_FALSE(cached.value());
  EXPECT_TRUE(f.sent_windows().empty());

  // Bars of an older session are refreshed; a failed refresh is shown.
  auto refreshed = submit_consumer_history(*f.coordinator, minutes(), SESSION + 1, *snapshot, f.now);
  ASSERT_TRUE(refreshed);
  EXPECT_TRUE(refreshed.value());
  f.queues.history_requests_rx.reset();
  (void)f.take(OutboxSlot::RealtimeState);
  refreshed = submit_consumer_history(*f.coordinator, minutes(), SESSION + 2, *snapshot, f.now);
  ASSERT_TRUE(refreshed);
  auto state = payload<RealtimeState>(f.take(OutboxSlot::RealtimeState));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status_text, std::string(HISTORY_WORKER_UNAVAILABLE));
}

// ---- The engine end to end ----

// Hands the test's events to the coordinator after announcing a streaming
// session. It keeps the session through an idle stop and ends when its
// request queue closes.
struct Feed {
  std::mutex mutex;
  std::deque<RithmicLiveEvent> pending;

  void send(RithmicLiveEvent event) {
    std::lock_guard lock(mutex);
    pending.push_back(std::move(event));
  }
};

class FeedRuntime final : public RithmicRuntime {
 public:
  explicit FeedRuntime(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}

  void run(RithmicRuntimeQueues& queues, EngineCommandSender& commands,
           market_engine::ReconnectDelay) override {
    const std::atomic<bool> never{false};
    feed_->send(RithmicLiveEvent{RithmicLiveEventKind::SessionStarted, NO_FAILURE_CLASS, 1, {}});
    feed_->send(RithmicLiveEvent{RithmicLiveEventKind::SessionStreaming, NO_FAILURE_CLASS, 1, {}});
    for (;;) {
      auto request = queues.live_requests.recv_timeout(2ms);
      if (!request && request.error() == foundation::RecvError::Disconnected)
        return;
      std::deque<RithmicLiveEvent> taken;
      {
        std::lock_guard lock(feed_->mutex);
        taken.swap(feed_->pending);
      }
      for (auto& event : taken)
        (void)send_live_provider_event(queues.live_events, ProviderEvent{std::move(event)}, never, commands);
    }
  }

 private:
  std::shared_ptr<Feed> feed_;
};

// Scripted history answers, one per fetch; a fetch marked to wait holds
// until its request is cancelled.
struct Script {
  std::mutex mutex;
  std::deque<std::function<HistoryFetchResult(const HistoryRequest&)>> answers;
  std::atomic<int> fetches{0};
  std::atomic<int> completions{0};
  std::atomic<bool> saw_cancel{false};
};

// The engine's own services, counting the history answers it applied.
class RoadServices final : public EngineServices {
 public:
  explicit RoadServices(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  void run_due_work(EngineCoordinator& c, HistoryCompletion completion) override {
    EngineServices::run_due_work(c, std::move(completion));
    script_->completions.fetch_add(1);
  }

 private:
  std::shared_ptr<Script> script_;
};

class ScriptedHistory final : public HistoryProvider {
 public:
  explicit ScriptedHistory(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  HistoryFetchResult fetch_history(const HistoryRequest& request) const override {
    script_->fetches.fetch_add(1);
    std::function<HistoryFetchResult(const HistoryRequest&)> answer;
    {
      std::lock_guard lock(script_->mutex);
      if (script_->answers.empty())
        return foundation::fail(std::string("no answer scripted"));
      answer = std::move(script_->answers.front());
      script_->answers.pop_front();
    }
    return answer(request);
  }

 private:
  std::shared_ptr<Script> script_;
};

struct Road {
  Road() {
    EngineProvider rithmic;
    rithmic.history = std::make_unique<ScriptedHistory>(script);
    rithmic.runtimes.rithmic = std::make_unique<FeedRuntime>(feed);
    auto started = start_market_engine(std::move(rithmic), testing::idle_hyperliquid(), spawn_worker_thread,
                                       std::make_unique<RoadServices>(script));
    if (!started) {
      ADD_FAILURE() << started.error();
      return;
    }
    client.emplace(std::move(started).value());
    EXPECT_TRUE(client->attach_client(1));
    EXPECT_TRUE(foundation::poll_until(
        foundation::Deadline::after(5s),
        [&] {
          const auto states = client->provider_states();
          return states && !states->providers.empty() && states->providers.front().session_state == 2;
        },
        1ms));
    EXPECT_TRUE(client->install_provider_instrument(instrument(minutes())));
  }
  ~Road() {
    if (client) {
      EXPECT_TRUE(shutdown_market_engine(*client, {5, 0}));
    }
  }

  void answer(std::function<HistoryFetchResult(const HistoryRequest&)> next) {
    std::lock_guard lock(script->mutex);
    script->answers.push_back(std::move(next));
  }
  void select(market_engine::ConsumerId consumer, const SeriesDefinition& series = minutes()) {
    ASSERT_TRUE(client->register_consumer(1, 1, consumer));
    const auto selected = client->select_series(1, consumer, 1, series, 11);
    ASSERT_TRUE(selected) << selected.error();
  }
  // Pulls the consumer's events until `done` holds for one of them.
  template <typename Done>
  std::vector<OutboxEvent> pull_until(market_engine::ConsumerId consumer, Done done) {
    std::vector<OutboxEvent> seen;
    const auto deadline = foundation::Deadline::after(10s);
    while (!deadline.expired()) {
      auto pulled = client->pull_pushed_events(1, {ConsumerCredit{consumer, 64}});
      if (!pulled)
        break;
      for (auto& event : pulled.value()) {
        seen.push_back(std::move(event.event));
        if (done(seen.back()))
          return seen;
      }
      std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "the awaited event did not arrive";
    return seen;
  }

  std::shared_ptr<Feed> feed = std::make_shared<Feed>();
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::optional<MarketEngineClient> client;
};

bool has_phase(const OutboxEvent& event, std::uint32_t phase) {
  const auto* state = std::get_if<RealtimeState>(&event.payload);
  return state != nullptr && state->phase == phase;
}

TEST(HistoryFlowTest, TheEngineDeliversHistoryAfterARetryThenLiveBars) {
  Road road;
  road.answer(
      [](const HistoryRequest&) { return HistoryFetchResult(foundation::fail(std::string("timed out"))); });
  road.answer([](const HistoryRequest& request) {
    EXPECT_EQ(request.window, HistoryWindow::latest());
    EXPECT_EQ(request.bar_limit, LATEST_BAR_LIMIT);
    return batch(bars(1, 30), bar_at(0, 31, 105));
  });
  test_support::StderrCapture capture;
  road.select(1);

  // Pulled every few milliseconds, the second-long wait for the retry shows.
  std::vector<std::string> steps;
  std::vector<std::uint64_t> live_bars;
  const auto record = [&](const OutboxEvent& event) {
    if (const auto* state = std::get_if<RealtimeState>(&event.payload)) {
      steps.push_back("state " + std::to_string(state->phase) + " " + state->status_text.value_or(""));
    } else if (const auto* snapshot = std::get_if<SnapshotPublication>(&event.payload)) {
      steps.push_back("snapshot of " + std::to_string(snapshot->snapshot->bar_count()));
    } else if (const auto* update = std::get_if<market_engine::BarUpdate>(&event.payload)) {
      live_bars.push_back(update->bar.source_sequence);
    }
    return has_phase(event, SERIES_LIVE);
  };
  (void)road.pull_until(1, record);
  EXPECT_EQ(capture.take(), "Torvelane engine rithmic history attempt 1 failed for ESZ6: timed out\n");
  ASSERT_FALSE(steps.empty());
  // The plain waiting state may already have been replaced when the first pull came.
  if (steps.front() == "state 1 ")
    steps.erase(steps.begin());
  EXPECT_EQ(steps, (std::vector<std::string>{"state 1 Rithmic current history is retrying", "snapshot of 30",
                                             "state 4 "}));
  EXPECT_EQ(road.script->fetches.load(), 2);

  // The forming bar of the history, then the bar a live trade opens.
  road.feed->send(RithmicLiveEvent{RithmicLiveEventKind::Trade, NO_FAILURE_CLASS, 1, trade_at(32, 110)});
  (void)road.pull_until(1, [&](const OutboxEvent& event) {
    (void)record(event);
    return !live_bars.empty() && live_bars.back() == 32;
  });
  EXPECT_EQ(live_bars, (std::vector<std::uint64_t>{31, 32}));
}

// The cancelled request answers with its bars, or with the error the
// providers give a request cut short; either way it was no failed attempt:
// nothing says so and the next consumer's request goes out at once.
TEST(HistoryFlowTest, AConsumerThatGoesAwayMidRequestCancelsItsHistory) {
  for (const bool answers_bars : {true, false}) {
    SCOPED_TRACE(answers_bars ? "answered with bars" : "answered with an error");
    test_support::StderrCapture capture;
    Road road;
    auto script = road.script;
    road.answer([script, answers_bars](const HistoryRequest& request) -> HistoryFetchResult {
      (void)foundation::poll_until(
          foundation::Deadline::after(10s), [&] { return request.cancel_flag->load(); }, 1ms);
      script->saw_cancel.store(request.cancel_flag->load());
      if (!answers_bars)
        return foundation::fail(std::string("history request was cancelled"));
      return batch(bars(1, 30, 111));
    });
    road.answer([](const HistoryRequest&) { return batch(bars(1, 30, 222)); });
    road.select(1);
    ASSERT_TRUE(foundation::poll_until(
        foundation::Deadline::after(5s), [&] { return script->fetches.load() == 1; }, 1ms));
    ASSERT_TRUE(road.client->release_consumer(1, 1));
    ASSERT_TRUE(foundation::poll_until(
        foundation::Deadline::after(10s), [&] { return script->completions.load() == 1; }, 1ms));
    EXPECT_TRUE(script->saw_cancel.load());

    // The abandoned bars were not kept: the next consumer waits for its own request.
    road.select(2);
    const auto seen = road.pull_until(2, [](const OutboxEvent& event) {
      return std::holds_alternative<SnapshotPublication>(event.payload);
    });
    ASSERT_FALSE(seen.empty());
    const auto& snapshot = std::get<SnapshotPublication>(seen.back().payload);
    EXPECT_EQ(snapshot.snapshot->bar_span().front().close, 222);
    EXPECT_EQ(script->fetches.load(), 2);
    for (const OutboxEvent& event : seen) {
      if (const auto* state = std::get_if<RealtimeState>(&event.payload)) {
        EXPECT_EQ(state->status_text, std::nullopt);
      }
    }
    EXPECT_EQ(capture.take(), "");
  }
}

// The trades of ESZ6 as the exchange printed them, and the bars of any
// whole-second cadence they give: the history service's answer, and what a
// consumer must hold once it is told its series is live.
struct TradeTape {
  std::mutex mutex;
  std::vector<market_engine::CanonicalTrade> trades;

  market_engine::CanonicalTrade print(std::int64_t seconds, std::int64_t price, std::int64_t quantity) {
    std::lock_guard lock(mutex);
    market_engine::CanonicalTrade out = trade_at(0, price);
    out.metadata.source_sequence = trades.size() + 1;
    out.metadata.exchange_unix_nanos = (BASE + seconds) * NANOS;
    out.metadata.received_unix_nanos = *out.metadata.exchange_unix_nanos;
    out.trade_id = "t" + std::to_string(trades.size() + 1);
    out.quantity = quantity;
    trades.push_back(out);
    return out;
  }
  std::map<std::int64_t, CanonicalBar> bars(std::int64_t interval) {
    std::lock_guard lock(mutex);
    std::map<std::int64_t, CanonicalBar> out;
    for (const auto& trade : trades) {
      const std::int64_t at = *trade.metadata.exchange_unix_nanos / NANOS;
      const std::int64_t open = at - at % interval;
      auto [entry, opened] = out.try_emplace(
          open, CanonicalBar{0, open, open * NANOS, trade.price, trade.price, trade.price, trade.price, 0});
      CanonicalBar& bar = entry->second;
      bar.high = std::max(bar.high, trade.price);
      bar.low = std::min(bar.low, trade.price);
      bar.close = trade.price;
      bar.volume += trade.quantity;
    }
    return out;
  }
  // The latest page: the closed bars and the forming one, covered up to the
  // newest trade.
  HistoryFetchResult page(const HistoryRequest& request) {
    const auto by_open = bars(request.series.cadence.count);
    HistoryBatch out;
    for (const auto& [open, bar] : by_open)
      out.bars.push_back(bar);
    for (std::size_t i = 0; i < out.bars.size(); ++i)
      out.bars[i].source_sequence = i + 1;
    if (!out.bars.empty()) {
      out.forming_bar = out.bars.back();
      out.bars.pop_back();
    }
    std::lock_guard lock(mutex);
    if (!trades.empty())
      out.covered_until_nanos = trades.back().metadata.exchange_unix_nanos;
    out.price_precision = 2;
    return out;
  }
};

// What a consumer holds: its last snapshot with the updates since, by open time.
struct HeldBars {
  std::map<std::int64_t, CanonicalBar> bars;
  bool live = false;
  // The newest bar of every snapshot taken, by open time.
  std::vector<std::int64_t> snapshot_ends;

  void take(const OutboxEvent& event) {
    if (const auto* snapshot = std::get_if<SnapshotPublication>(&event.payload)) {
      bars.clear();
      for (const auto& bar : snapshot->snapshot->bar_span())
        bars.insert_or_assign(bar.open_time, bar);
      if (!bars.empty())
        snapshot_ends.push_back(bars.rbegin()->first);
    } else if (const auto* update = std::get_if<market_engine::BarUpdate>(&event.payload)) {
      bars.insert_or_assign(update->bar.open_time, update->bar);
    } else if (const auto* state = std::get_if<RealtimeState>(&event.payload)) {
      live = state->phase == SERIES_LIVE;
    }
  }
};

// "open high low close volume" per bar, for a readable difference.
std::vector<std::string> described(const std::map<std::int64_t, CanonicalBar>& bars) {
  std::vector<std::string> out;
  for (const auto& [open, bar] : bars)
    out.push_back(std::to_string((open - BASE) / 60) + "m " + std::to_string(bar.open) + " " +
                  std::to_string(bar.high) + " " + std::to_string(bar.low) + " " + std::to_string(bar.close) +
                  " v" + std::to_string(bar.volume));
  return out;
}

// Thirty-two minutes of trades, which the provider's history answers give
// (eight answers).
std::shared_ptr<TradeTape> tape_behind_history(Road& road) {
  auto tape = std::make_shared<TradeTape>();
  for (std::int64_t second = 5; second < 32 * 60; second += 40)
    tape->print(second, 100 + second / 60 % 7, 1);
  for (int answer = 0; answer < 8; ++answer)
    road.answer([tape](const HistoryRequest& request) { return tape->page(request); });
  return tape;
}

// One minute's trades on the live feed.
void trade_minute(Road& road, TradeTape& tape, std::int64_t minute) {
  for (std::int64_t second = 3; second < 60; second += 9) {
    const auto trade = tape.print(minute * 60 + second, 100 + (minute + second) % 9, 1 + second % 3);
    road.feed->send(RithmicLiveEvent{RithmicLiveEventKind::Trade, NO_FAILURE_CLASS, 1, trade});
  }
}

// Pulls `consumer`'s events into `held` until `done` holds, for 10 s at most.
template <typename Done>
void hold_until(Road& road, market_engine::ConsumerId consumer, HeldBars& held, Done done) {
  const auto deadline = foundation::Deadline::after(10s);
  while (!deadline.expired()) {
    auto pulled = road.client->pull_pushed_events(1, {ConsumerCredit{consumer, 256}});
    ASSERT_TRUE(pulled) << pulled.error();
    for (const auto& event : pulled.value())
      held.take(event.event);
    if (done())
      return;
    std::this_thread::sleep_for(2ms);
  }
  ADD_FAILURE() << "consumer " << consumer << " waited in vain";
}

// Consumer 1 keeps the provider session on the one-minute series; consumer 2
// is suspended while twenty minutes of trades arrive, then resumes. The bars
// it holds once it is told it is live are the bars of the trades: on the
// five-minute series nothing kept them current while it was away, on the
// one-minute series consumer 1's demand did. Every snapshot it is handed
// after the resume reaches the last trades: a pane coming back is never
// shown the bars of the moment it left, not even until the history replaces
// them.
TEST(HistoryFlowTest, AResumedConsumerIsLiveOnlyOnTheBarsOfEveryTrade) {
  for (const std::uint32_t interval : {300u, 60u}) {
    SCOPED_TRACE(interval);
    Road road;
    const std::shared_ptr<TradeTape> tape = tape_behind_history(road);

    HeldBars keeper;
    HeldBars resumed;
    road.select(1);
    hold_until(road, 1, keeper, [&] { return keeper.live; });
    road.select(2, minutes(interval));
    hold_until(road, 2, resumed, [&] { return resumed.live; });

    ASSERT_TRUE(road.client->set_consumer_flag(1, 2, 1));
    // Twenty minutes of trades, each minute's taken in by consumer 1 before the next.
    for (std::int64_t minute = 32; minute < 52; ++minute) {
      trade_minute(road, *tape, minute);
      hold_until(road, 1, keeper, [&] { return described(keeper.bars) == described(tape->bars(60)); });
    }

    resumed.live = false;
    resumed.snapshot_ends.clear();
    ASSERT_TRUE(road.client->set_consumer_flag(1, 2, 0));
    hold_until(road, 2, resumed, [&] { return resumed.live; });
    EXPECT_EQ(described(resumed.bars), described(tape->bars(interval)));
    // A snapshot ends with the forming bar or the one closed before it.
    const std::int64_t newest = tape->bars(interval).rbegin()->first;
    ASSERT_FALSE(resumed.snapshot_ends.empty());
    for (const std::int64_t end : resumed.snapshot_ends)
      EXPECT_GE((end - BASE) / 60, (newest - interval - BASE) / 60)
          << "a snapshot ends before the bars of the time the consumer was suspended";
    // A trade after the resume reaches whatever the consumer was made live on.
    road.feed->send(
        RithmicLiveEvent{RithmicLiveEventKind::Trade, NO_FAILURE_CLASS, 1, tape->print(52 * 60 + 7, 104, 2)});
    const std::int64_t probe_open = BASE + 52 * 60 - (52 * 60) % interval;
    hold_until(road, 2, resumed, [&] {
      const auto bar = resumed.bars.find(probe_open);
      return bar != resumed.bars.end() && bar->second.close == 104;
    });
    EXPECT_EQ(described(resumed.bars), described(tape->bars(interval)));
  }
}

// Consumer 1 switches its pane from the one-minute series to the five-minute
// one and back while twenty minutes of trades arrive. The one-minute bars it
// left stay stored; once it is told it is live again they are the bars of
// the trades: rebuilt from the history when nothing kept them current,
// reused as they are when consumer 2 demanded them the whole time.
TEST(HistoryFlowTest, ASeriesSelectedAgainIsLiveOnlyOnTheBarsOfEveryTrade) {
  struct Case {
    const char* name;
    bool kept;
  };
  for (const Case& c : {Case{"nobody kept the bars current", false}, Case{"consumer 2 kept them", true}}) {
    SCOPED_TRACE(c.name);
    Road road;
    const std::shared_ptr<TradeTape> tape = tape_behind_history(road);

    std::map<market_engine::ConsumerId, HeldBars> held;
    const auto switch_to = [&](std::uint64_t generation, std::uint32_t interval) {
      held[1].live = false;
      const auto selected = road.client->select_series(1, 1, generation, minutes(interval), 11);
      ASSERT_TRUE(selected) << selected.error();
      hold_until(road, 1, held[1], [&] { return held[1].live; });
    };
    road.select(1);
    hold_until(road, 1, held[1], [&] { return held[1].live; });
    if (c.kept) {
      road.select(2);
      hold_until(road, 2, held[2], [&] { return held[2].live; });
    }
    switch_to(2, 300);

    // Twenty minutes of trades, each minute's taken in by every pane before the next.
    for (std::int64_t minute = 32; minute < 52; ++minute) {
      trade_minute(road, *tape, minute);
      hold_until(road, 1, held[1], [&] { return described(held[1].bars) == described(tape->bars(300)); });
      if (c.kept)
        hold_until(road, 2, held[2], [&] { return described(held[2].bars) == described(tape->bars(60)); });
    }

    const int fetches = road.script->fetches.load();
    switch_to(3, 60);
    EXPECT_EQ(described(held[1].bars), described(tape->bars(60)));
    // A trade after the switch reaches whatever the pane was made live on.
    road.feed->send(
        RithmicLiveEvent{RithmicLiveEventKind::Trade, NO_FAILURE_CLASS, 1, tape->print(52 * 60 + 7, 104, 2)});
    hold_until(road, 1, held[1], [&] {
      const auto bar = held[1].bars.find(BASE + 52 * 60);
      return bar != held[1].bars.end() && bar->second.close == 104;
    });
    EXPECT_EQ(described(held[1].bars), described(tape->bars(60)));
    // Only the bars nobody kept current were asked of the provider again.
    EXPECT_EQ(road.script->fetches.load() - fetches, c.kept ? 0 : 1);
  }
}

}  // namespace
}  // namespace torvelane::market_runtime
