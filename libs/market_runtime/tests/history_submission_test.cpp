/*
 * Checks how history requests for a series are sized, trimmed, sent, queued, held back or refused.
 * A submission runs against an EngineCoordinator, and the tests read its effect in two places: the
 * worker's end of the request queue, and the coordinator's maps of requests in flight, queued
 * windows, empty ranges, cancel flags and retries. Those maps are keyed by series and session
 * generation, so a test seeds or clears an entry by hand to stand for an earlier request or its
 * answer. The tests take the worker's place and drain the queue themselves.
 */
#include "market_runtime/history_submission.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "test_services.hpp"

namespace torvelane::market_runtime {
namespace {

using namespace std::chrono_literals;
using market_engine::BarCadence;
using market_engine::BarCadenceKind;
using market_engine::SeriesDefinition;
using testing::ProviderQueues;

// Times are in nanoseconds; kT0 is a whole multiple of kMinute, so one-minute ranges that start
// there begin on a bar boundary.
constexpr std::int64_t kMinute = 60'000'000'000;
constexpr std::int64_t kT0 = 1'765'800'000'000'000'000;

SeriesDefinition es() {
  return SeriesDefinition{"rithmic", "ESZ6", "rithmic-cme", {BarCadenceKind::Seconds, 60}, 1};
}

// The table includes windows that a plain division of span by bar length would get wrong. The span
// of the whole time line does not fit a signed 64-bit integer, so subtracting its ends directly
// would overflow, and a zero-second cadence would divide by zero.
TEST(HistorySubmissionTest, BarLimitFollowsTheWindowAndCadence) {
  const std::int64_t year = 365 * 24 * 60 * kMinute;
  struct Case {
    const char* name;
    HistoryWindow window;
    BarCadence cadence;
    std::uint64_t limit;
  };
  // The expected limits fit a bar count rounded up, plus 64, with a ceiling of 8192: 30 seconds of
  // one-minute bars give 1 + 64 = 65, and a year gives 525'600 bars, cut to 8192. The day cadence
  // and the inverted range expect 600 + 64 = 664, where 600 is also the limit of a latest request.
  // The zero-second cadence expects 10 + 64 = 74 for its 10 ns, as if a bar lasted 1 ns.
  const Case cases[] = {
      {"latest", HistoryWindow::latest(), {BarCadenceKind::Seconds, 60}, 600},
      {"range of a day cadence",
       HistoryWindow::range(kT0, kT0 + 10 * kMinute),
       {BarCadenceKind::SessionDays, 1},
       664},
      {"one-minute range of a year",
       HistoryWindow::range(kT0, kT0 + year),
       {BarCadenceKind::Seconds, 60},
       8192},
      {"one-minute range of 30 seconds",
       HistoryWindow::range(kT0, kT0 + kMinute / 2),
       {BarCadenceKind::Seconds, 60},
       65},
      {"inverted range", HistoryWindow::range(kT0 + 2 * kMinute, kT0), {BarCadenceKind::Seconds, 60}, 664},
      {"range over the whole time line",
       HistoryWindow::range(INT64_MIN, INT64_MAX),
       {BarCadenceKind::Seconds, 1},
       8192},
      {"zero-second cadence", HistoryWindow::range(kT0, kT0 + 10), {BarCadenceKind::Seconds, 0}, 74},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(history_bar_limit(c.window, c.cadence), c.limit);
  }
}

// One provider in session 3 with ESZ6 installed under the same generation. The session, the
// installed instrument, the key and the default argument of submit all have to agree on 3 for a
// request to reach the queue.
struct Fixture {
  Fixture() : rithmic(ProviderKind::Rithmic), coordinator(engine(), table()) {
    market_engine::ProviderInstrument installed;
    installed.provider = "rithmic";
    installed.instrument_id = "ESZ6";
    installed.entitlement_id = "rithmic-cme";
    installed.session_generation = 3;
    coordinator.instrument_catalog.emplace(InstrumentKey{"rithmic", "ESZ6"}, installed);
  }

  static market_engine::MarketEngine engine() {
    market_engine::MarketEngine out;
    EXPECT_TRUE(out.register_provider(
        "rithmic",
        market_engine::ProviderRegistration{"rithmic-cme", market_engine::ReconnectDelay{0, 250'000'000},
                                            market_engine::ProviderCapabilities{true, true, 11}}));
    EXPECT_TRUE(out.providers().begin_session("rithmic", 3));
    return out;
  }
  ProviderHandleTable table() {
    ProviderHandleTable out;
    out.emplace("rithmic", rithmic.handles());
    return out;
  }
  // The window is passed as a member because the submission rewrites it to the part that was left
  // after trimming; tests compare last_window afterwards.
  HistoryOutcome submit(HistoryRange window, std::uint64_t generation = 3) {
    last_window = window;
    return submit_provider_history(coordinator, es(), generation, last_window, now);
  }
  // Takes the requests out of the queue, so a second call shows just what was sent since the
  // first.
  std::vector<HistoryRequest> sent() {
    std::vector<HistoryRequest> out;
    while (auto request = rithmic.history_requests_rx->try_recv())
      out.push_back(std::move(request).value());
    return out;
  }

  // Must stay declared before coordinator: the constructor builds the coordinator from table(),
  // which already calls handles() on this member.
  ProviderQueues rithmic;
  EngineCoordinator coordinator;
  // Read once, so that deadlines derived from it can be compared exactly.
  MonotonicInstant now = foundation::MonotonicClock::now();
  HistoryRange last_window;
  const HistoryKey key{es(), 3};
};

// Offsets are nanoseconds from kT0. A HistoryRange without a value, passed as std::nullopt, asks
// for the latest bars instead.
HistoryRange range(std::int64_t start, std::int64_t end) {
  return std::pair{kT0 + start, kT0 + end};
}

TEST(HistorySubmissionTest, ASentRequestIsRecordedInFlightAndTheNextOneOfItsKeyIsQueued) {
  Fixture f;
  ASSERT_TRUE(f.submit(std::nullopt));
  auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].window, HistoryWindow::latest());
  EXPECT_EQ(sent[0].bar_limit, 600u);
  EXPECT_EQ(sent[0].session_generation, 3u);
  ASSERT_TRUE(sent[0].instrument);
  EXPECT_EQ(sent[0].instrument->instrument_id, "ESZ6");
  EXPECT_EQ(f.coordinator.history_in_flight.size(), 1u);
  ASSERT_EQ(f.coordinator.history_cancel_flags.size(), 1u);
  // The coordinator's handle is the request's flag.
  f.coordinator.history_cancel_flags.at(f.key)->store(true);
  EXPECT_TRUE(sent[0].cancel_flag->load());

  // While the latest bars are in flight: a range queues, a later latest
  // request turns it into latest.
  ASSERT_TRUE(f.submit(range(0, 10 * kMinute)));
  EXPECT_EQ(f.coordinator.history_queued.at(f.key), HistoryWindow::range(kT0, kT0 + 10 * kMinute));
  ASSERT_TRUE(f.submit(std::nullopt));
  EXPECT_EQ(f.coordinator.history_queued.at(f.key), HistoryWindow::latest());
  // Both submissions succeeded although nothing left for the worker: with a request of the key in
  // flight, success can also mean queued.
  EXPECT_TRUE(f.sent().empty());

  // Once answered, the queued request goes out.
  f.coordinator.history_in_flight.clear();
  ASSERT_TRUE(submit_queued(f.coordinator, es(), 3, f.now));
  EXPECT_TRUE(f.coordinator.history_queued.empty());
  EXPECT_EQ(f.sent().size(), 1u);
  // With nothing queued the call still succeeds and sends nothing.
  ASSERT_TRUE(submit_queued(f.coordinator, es(), 3, f.now));
  EXPECT_TRUE(f.sent().empty());
}

TEST(HistorySubmissionTest, RangesAreTrimmedAgainstEmptyAndInFlightRangesOrAnsweredLocally) {
  struct Case {
    const char* name;
    std::optional<std::pair<std::int64_t, std::int64_t>> empty;
    std::optional<std::pair<std::int64_t, std::int64_t>> in_flight;
    HistoryRange request;
    // What last_window must hold after the submission.
    HistoryRange written_back;
    bool sent;
    // No value means that the queue must stay empty.
    std::optional<HistoryWindow> queued;
  };
  // A range that overlaps a known range at one end loses the overlap: 50..150 against an empty
  // 0..100 leaves 100..150. One that reaches past both ends stays whole, since cutting out the
  // middle would leave two pieces. One that lies inside succeeds with nothing sent or queued.
  // Against a range in flight the remainder is queued, not sent: 0..80 against 50..100 queues
  // 0..50.
  const Case cases[] = {
      {"inside an empty range", std::pair{0, 100}, {}, range(10, 20), range(10, 20), false, {}},
      {"over the empty range's upper part", std::pair{0, 100}, {}, range(50, 150), range(100, 150), true, {}},
      {"over the empty range's lower part", std::pair{50, 100}, {}, range(0, 80), range(0, 50), true, {}},
      {"around the empty range", std::pair{50, 60}, {}, range(0, 100), range(0, 100), true, {}},
      {"inside the range in flight", {}, std::pair{0, 100}, range(10, 20), range(10, 20), false, {}},
      {"below the range in flight",
       {},
       std::pair{50, 100},
       range(0, 80),
       range(0, 50),
       false,
       HistoryWindow::range(kT0, kT0 + 50)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.empty)
      f.coordinator.empty_history_ranges[f.key] = {kT0 + c.empty->first, kT0 + c.empty->second};
    if (c.in_flight)
      f.coordinator.history_in_flight[f.key] =
          HistoryWindow::range(kT0 + c.in_flight->first, kT0 + c.in_flight->second);
    ASSERT_TRUE(f.submit(c.request));
    EXPECT_EQ(f.last_window, c.written_back);
    const auto sent = f.sent();
    EXPECT_EQ(sent.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(sent[0].window, HistoryWindow::range(c.written_back->first, c.written_back->second));
    }
    if (c.queued) {
      EXPECT_EQ(f.coordinator.history_queued.at(f.key), *c.queued);
    } else {
      EXPECT_TRUE(f.coordinator.history_queued.empty());
    }
  }
}

// The latest request in flight forces both ranges into the queue, where one window is held per
// key: 100..200 and 50..150 merge into 50..200.
TEST(HistorySubmissionTest, TwoQueuedRangesBecomeTheirUnion) {
  Fixture f;
  f.coordinator.history_in_flight[f.key] = HistoryWindow::latest();
  ASSERT_TRUE(f.submit(range(100, 200)));
  ASSERT_TRUE(f.submit(range(50, 150)));
  EXPECT_EQ(f.coordinator.history_queued.at(f.key), HistoryWindow::range(kT0 + 50, kT0 + 200));
}

// Both seeded entries match the submitted window and have deadlines still ahead. The one with 4
// attempts holds the submission back, the one with 3 lets it through. Being held back is reported
// as success, so the empty queue is what shows it.
TEST(HistorySubmissionTest, ACooledDownKeyRefusesTheSameWindowUntilItsDeadline) {
  Fixture f;
  f.coordinator.history_retries[f.key] = HistoryRetry{f.now + 30s, 4, HistoryWindow::range(kT0, kT0 + 100)};
  ASSERT_TRUE(f.submit(range(0, 100)));
  EXPECT_TRUE(f.sent().empty());
  EXPECT_TRUE(f.coordinator.history_retries.contains(f.key));
  // Another window lifts the cool-down and is sent.
  ASSERT_TRUE(f.submit(range(0, 200)));
  EXPECT_EQ(f.sent().size(), 1u);
  EXPECT_FALSE(f.coordinator.history_retries.contains(f.key));

  // A retry entry of a failed attempt does not hold a submission back.
  Fixture g;
  g.coordinator.history_retries[g.key] = HistoryRetry{g.now + 1s, 3, HistoryWindow::latest()};
  ASSERT_TRUE(g.submit(std::nullopt));
  EXPECT_EQ(g.sent().size(), 1u);
  EXPECT_TRUE(g.coordinator.history_retries.contains(g.key));
}

// A refused request must not leave an entry in flight: later submissions of the key would queue
// behind a request that no worker will answer.
TEST(HistorySubmissionTest, RefusalsLeaveNothingInFlight) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> arrange;
    std::uint64_t generation;
    std::string_view text;
  };
  const Case cases[] = {
      {"provider without a session",
       [](Fixture& f) { ASSERT_TRUE(f.coordinator.engine.providers().end_session("rithmic", 3)); }, 3,
       HISTORY_UNSUPPORTED},
      {"no worker handles", [](Fixture& f) { f.coordinator.providers.clear(); }, 3,
       HISTORY_RUNTIME_UNAVAILABLE},
      {"worker gone", [](Fixture& f) { f.rithmic.history_requests_rx.reset(); }, 3,
       HISTORY_WORKER_UNAVAILABLE},
      {"queue full",
       [](Fixture& f) {
         // Fills the queue to its capacity, so that the submission under test is the first one
         // without room.
         for (std::uint64_t i = 0; i < HISTORY_REQUEST_CAPACITY; ++i)
           ASSERT_TRUE(f.rithmic.history_requests_tx->try_send(HistoryRequest{}));
       },
       3, HISTORY_CAPACITY_EXHAUSTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.arrange(f);
    const auto outcome = f.submit(std::nullopt, c.generation);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), c.text);
    EXPECT_TRUE(f.coordinator.history_in_flight.empty());
    EXPECT_TRUE(f.coordinator.history_cancel_flags.empty());
  }
}

TEST(HistorySubmissionTest, AFullQueueIsParkedAsARetryDueOneSecondLater) {
  Fixture f;
  for (std::uint64_t i = 0; i < HISTORY_REQUEST_CAPACITY; ++i)
    ASSERT_TRUE(f.rithmic.history_requests_tx->try_send(HistoryRequest{}));
  // A full queue counts as success here, unlike in a direct submission, because the request is
  // kept as a retry.
  ASSERT_TRUE(park_retry(f.coordinator, es(), 3, f.now));
  const HistoryRetry& parked = f.coordinator.history_retries.at(f.key);
  EXPECT_EQ(parked.deadline, f.now + 1s);
  // Parking is not counted as a failed attempt.
  EXPECT_EQ(parked.attempts, 0u);
  EXPECT_EQ(parked.window, HistoryWindow::latest());
  // A second park keeps the first deadline.
  ASSERT_TRUE(park_retry(f.coordinator, es(), 3, f.now + 500ms));
  // Still one second after the first park, not 1.5 seconds, so repeated parking cannot push the
  // retry ever further away.
  EXPECT_EQ(f.coordinator.history_retries.at(f.key).deadline, f.now + 1s);

  // Other refusals are returned and park nothing.
  Fixture g;
  g.coordinator.providers.clear();
  const auto outcome = park_retry(g.coordinator, es(), 3, g.now);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), HISTORY_RUNTIME_UNAVAILABLE);
  EXPECT_TRUE(g.coordinator.history_retries.empty());
}

}  // namespace
}  // namespace torvelane::market_runtime
