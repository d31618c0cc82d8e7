/*
 * Checks how provider workers are started, how they report their end and how they are stopped and
 * joined. A plan with scripted runtimes goes to start_provider_workers, which returns the threads,
 * the queue ends and a status slot; moving these into a map hands them to the stop code. The tests
 * watch from outside through the set of active thread names, a probe that counts runs and
 * destroyed objects, and the engine command queue. Worker progress is polled for with a deadline
 * or signalled through promises, because threads start and end in their own time.
 */
#include "market_runtime/provider_workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/deadline.hpp"
#include "market_runtime/provider_handles.hpp"
#include "test_runtimes.hpp"

namespace torvelane::market_runtime {
namespace {

using namespace std::chrono_literals;
using testing::Ending;
using testing::RuntimeProbe;
using testing::ScriptedSpawner;
using testing::SharedProbe;

// Used both as the nanosecond part of the registered delay and as the total the runtimes should
// report. The two agree only because the seconds part is 0, and the value has to stay below one
// second.
constexpr std::uint64_t DELAY_NANOS = 250'000'000;

// Both providers are registered, so either can be started live. The case that needs a missing
// reconnect policy uses an empty registry instead.
market_engine::ProviderRegistry engine_registry() {
  market_engine::ProviderRegistry registry;
  for (const char* provider : {"rithmic", "hyperliquid"}) {
    market_engine::ProviderRegistration registration;
    registration.feed_id = std::string(provider) + "-feed";
    registration.reconnect_delay = {0, static_cast<std::uint32_t>(DELAY_NANOS)};
    registration.capabilities = {true, true, 11};
    EXPECT_TRUE(registry.register_provider(provider, registration));
  }
  return registry;
}

SharedProbe probe() {
  return std::make_shared<RuntimeProbe>();
}

// Fills in the history provider and all three runtimes whichever provider is asked for. That makes
// four probed objects per plan, which is why later tests expect a destroyed count of 4 even when
// some of them never ran.
ProviderWorkerPlan plan(std::string provider, bool live, const SharedProbe& seen,
                        Ending ending = Ending::WhenStopped, std::chrono::milliseconds provider_delay = {}) {
  ProviderWorkerPlan result;
  result.provider = std::move(provider);
  result.history = testing::history_provider(seen);
  result.live_runtime = live;
  result.runtimes.rithmic = std::make_unique<testing::TestRithmicRuntime>(seen, ending);
  result.runtimes.hyperliquid_catalog = std::make_unique<testing::TestHyperliquidCatalog>(seen, ending);
  result.runtimes.hyperliquid_provider =
      std::make_unique<testing::TestHyperliquidProvider>(seen, ending, provider_delay);
  return result;
}

// Polls every millisecond and returns false if the condition has not held within five seconds.
// Callers use ASSERT where later lines depend on the condition.
bool eventually(const std::function<bool()>& done) {
  return foundation::poll_until(foundation::Deadline::after(5s), done, 1ms);
}

std::vector<std::string> thread_names(const ProviderWorkers& workers) {
  std::vector<std::string> names;
  for (const auto& thread : workers.threads)
    names.emplace_back(thread.name());
  return names;
}

// Keeps alive what the workers use. The receiver is stored so that the command queue stays open,
// and the workers are declared last so that they are destroyed first, before the queue, the probe
// and the active set.
struct Started {
  market_engine::ProviderRegistry registry = engine_registry();
  SharedActiveWorkers active = std::make_shared<ActiveWorkerSet>();
  SharedProbe seen = probe();
  std::optional<EngineCommandReceiver> commands;
  ProviderWorkers workers;
};

Started start(std::string provider, bool live, Ending ending = Ending::WhenStopped,
              std::chrono::milliseconds provider_delay = {}) {
  Started started;
  auto [sender, receiver] = engine_command_queue();
  started.commands = std::move(receiver);
  auto result = start_provider_workers(plan(std::move(provider), live, started.seen, ending, provider_delay),
                                       std::move(sender), started.registry, started.active);
  EXPECT_TRUE(result);
  // If the start failed, the workers stay empty and the EXPECT above has already recorded it.
  if (result)
    started.workers = std::move(result).value();
  return started;
}

TEST(ProviderWorkerStartTest, StartsEachProvidersThreadsInOrderUnderItsKind) {
  struct Case {
    const char* provider;
    std::vector<std::string> threads;
    ProviderKind kind;
  };
  const Case cases[] = {
      {"rithmic", {"torvelane-rithmic-history", "torvelane-rithmic-provider"}, ProviderKind::Rithmic},
      {"hyperliquid",
       {"torvelane-hyperliquid-history", "torvelane-hyperliquid-catalog", "torvelane-hyperliquid-provider"},
       ProviderKind::Hyperliquid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    Started s = start(c.provider, true);
    EXPECT_EQ(thread_names(s.workers), c.threads);
    EXPECT_EQ(s.workers.live.kind, c.kind);
    EXPECT_EQ(s.workers.catalogue.kind, c.kind);
    EXPECT_TRUE(s.workers.live.live_runtime && s.workers.catalogue.live_runtime);
    const std::set<std::string> expected(c.threads.begin(), c.threads.end());
    // Polled because a thread may not have registered its name yet when start returns. The
    // comparison is with the exact set, so an extra thread would fail it too.
    EXPECT_TRUE(eventually([&] { return s.active->names() == expected; }));
    EXPECT_EQ(s.seen->reconnect_nanos.load(), DELAY_NANOS);
    if (c.kind == ProviderKind::Hyperliquid) {
      // The test begins no session in the registry; the runtime still has to be given generation
      // 1.
      EXPECT_EQ(s.seen->session_generation.load(), 1u);
    }

    // Taken before the workers are moved away, because the map is empty after the stop and the
    // slot could no longer be reached through it.
    const SharedRuntimeStatus status = s.workers.status;
    ProviderWorkerMap map;
    map.insert(c.provider, std::move(s.workers));
    EXPECT_TRUE(stop_and_join_provider_workers(map).empty());
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(s.active->names().empty());
    // Stopped by the engine, so nothing is recorded as an unexpected end.
    EXPECT_EQ(status->status_text(), std::nullopt);
  }
}

TEST(ProviderWorkerStartTest, WithoutLiveRuntimeOnlyTheHistoryWorkerRuns) {
  Started s = start("hyperliquid", false);
  EXPECT_EQ(thread_names(s.workers), std::vector<std::string>{"torvelane-hyperliquid-history"});
  EXPECT_FALSE(s.workers.live.live_runtime);
  EXPECT_FALSE(s.workers.catalogue.live_runtime);
  // The runtime-side ends were released at once.
  auto live = s.workers.live.events->try_recv();
  auto catalogue = s.workers.catalogue.events->try_recv();
  // Asserted before error() is read, which has a meaning only on a failed receive.
  ASSERT_FALSE(live);
  ASSERT_FALSE(catalogue);
  EXPECT_EQ(live.error(), foundation::TryRecvError::Disconnected);
  EXPECT_EQ(catalogue.error(), foundation::TryRecvError::Disconnected);
  // Checks the other direction as well: a request sent to a runtime that does not exist has to
  // fail at once instead of waiting in a queue nobody reads.
  EXPECT_EQ(s.workers.live.requests->try_send(LiveRequest{LiveStop{}}).error(),
            foundation::TrySendError::Disconnected);
  // The runtimes it was handed were never run.
  EXPECT_EQ(s.seen->runs.load(), 0);
}

TEST(ProviderWorkerStartTest, AFailureAtEveryStepLeavesNothingRunning) {
  struct Case {
    const char* name;
    std::string provider;
    // Which thread creation the spawner refuses, counting from 1; 0 refuses none, so the failure
    // has to come from the plan or the registry.
    int fail_at;
    bool registered;
    bool with_runtime;
    std::string error;
    // Names in the order they were asked for, the refused one included: with fail_at 2, the
    // Rithmic case lists the history thread that ran and the provider thread that did not.
    std::vector<std::string> spawned;
  };
  const std::string refused = "thread creation refused";
  // The last three cases refuse no thread. They list one name each because the history thread is
  // started before the key, the reconnect policy and the runtime are found to be unusable, so that
  // thread has to be stopped again. For the key "binance" it runs under the Rithmic name.
  const std::vector<Case> cases = {
      {"rithmic history", "rithmic", 1, true, true, refused, {"torvelane-rithmic-history"}},
      {"rithmic provider",
       "rithmic",
       2,
       true,
       true,
       refused,
       {"torvelane-rithmic-history", "torvelane-rithmic-provider"}},
      {"hyperliquid history", "hyperliquid", 1, true, true, refused, {"torvelane-hyperliquid-history"}},
      {"hyperliquid catalog",
       "hyperliquid",
       2,
       true,
       true,
       refused,
       {"torvelane-hyperliquid-history", "torvelane-hyperliquid-catalog"}},
      {"hyperliquid provider",
       "hyperliquid",
       3,
       true,
       true,
       refused,
       {"torvelane-hyperliquid-history", "torvelane-hyperliquid-catalog", "torvelane-hyperliquid-provider"}},
      {"unsupported key",
       "binance",
       0,
       true,
       true,
       "market provider is unsupported: binance",
       {"torvelane-rithmic-history"}},
      {"no reconnect policy",
       "hyperliquid",
       0,
       false,
       true,
       "hyperliquid reconnect policy is unavailable",
       {"torvelane-hyperliquid-history"}},
      {"no runtime",
       "rithmic",
       0,
       true,
       false,
       "rithmic live runtime is unavailable",
       {"torvelane-rithmic-history"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const market_engine::ProviderRegistry registry =
        c.registered ? engine_registry() : market_engine::ProviderRegistry{};
    auto active = std::make_shared<ActiveWorkerSet>();
    SharedProbe seen = probe();
    ScriptedSpawner spawner(c.fail_at);
    auto [sender, receiver] = engine_command_queue();
    ProviderWorkerPlan request = plan(c.provider, true, seen);
    // The removed runtime is destroyed here rather than by the start call, and still counts
    // towards the four destroyed objects.
    if (!c.with_runtime)
      request.runtimes.rithmic.reset();

    auto result =
        start_provider_workers(std::move(request), std::move(sender), registry, active, spawner.spawner());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(spawner.names(), c.spawned);
    // Every thread of the call has been joined: none is registered, and
    // everything handed over, the command senders included, is released.
    EXPECT_TRUE(active->names().empty());
    // The history provider and three runtimes, including those of the provider that was not asked
    // for.
    EXPECT_EQ(seen->destroyed.load(), 4);
    // Disconnected, not Empty: the receiver reports this only when no sender is left, so a copy
    // still held by some worker would show up here.
    EXPECT_EQ(receiver.try_recv().error(), foundation::TryRecvError::Disconnected);
  }
}

TEST(ProviderRuntimeStatusTest, RuntimesThatEndOnTheirOwnSayWhy) {
  const market_engine::ProviderRegistry registry = engine_registry();
  {
    Started s = start("rithmic", true, Ending::AtOnce);
    // The run count is needed as well as the name. Before the thread has registered itself its
    // name is also absent, and the wait would end too early.
    ASSERT_TRUE(
        eventually([&] { return !s.active->contains(RITHMIC_PROVIDER_THREAD) && s.seen->runs == 1; }));
    ProviderWorkerMap map;
    map.insert("rithmic", std::move(s.workers));
    const auto table = build_provider_handle_table(map);
    const auto report = provider_state(registry, table, "rithmic");
    ASSERT_TRUE(report);
    // The slot is read through the table after the thread has gone, so the text has to outlive the
    // runtime that caused it.
    EXPECT_EQ(report->status_text, std::string(RITHMIC_PROVIDER_STOPPED_UNEXPECTEDLY));
  }
  {
    // Both Hyperliquid runtimes end; the provider runtime writes last.
    Started s = start("hyperliquid", true, Ending::AtOnce, 30ms);
    ASSERT_TRUE(eventually([&] {
      return !s.active->contains(HYPERLIQUID_PROVIDER_THREAD) &&
             !s.active->contains(HYPERLIQUID_CATALOG_THREAD) && s.seen->runs == 2;
    }));
    // Both runtimes write to one slot and a later text replaces an earlier one. The 30 ms delay of
    // the provider runtime makes its text the one that remains, not the catalogue's.
    EXPECT_EQ(s.workers.status->status_text(), std::string(HYPERLIQUID_PROVIDER_STOPPED_UNEXPECTEDLY));
  }
}

TEST(ProviderWorkerStopTest, AbnormalEndsAreNamedAndTheOtherProvidersStillJoined) {
  Started rithmic = start("rithmic", true);
  Started hyperliquid = start("hyperliquid", true, Ending::Throws);
  // Waits until both throwing threads are gone, so that the status check below cannot run ahead of
  // them.
  ASSERT_TRUE(eventually([&] {
    return !hyperliquid.active->contains(HYPERLIQUID_PROVIDER_THREAD) &&
           !hyperliquid.active->contains(HYPERLIQUID_CATALOG_THREAD);
  }));
  // An abnormal end is not an end on the runtime's own terms.
  EXPECT_EQ(hyperliquid.workers.status->status_text(), std::nullopt);

  // A history worker whose provider fails.
  ProviderWorkerPlan failing = plan("rithmic", false, rithmic.seen);
  // Replaces the history provider that plan() put in. The exception is thrown only when a request
  // is fetched, so the worker starts normally and fails on the request sent below.
  failing.history = testing::history_provider(rithmic.seen, [](const HistoryRequest&) -> HistoryFetchResult {
    throw std::runtime_error("fetch failed");
  });
  auto [sender, receiver] = engine_command_queue();
  auto history =
      start_provider_workers(std::move(failing), std::move(sender), rithmic.registry, rithmic.active);
  ASSERT_TRUE(history);
  ASSERT_TRUE(history->history_requests->try_send(HistoryRequest{}));
  ASSERT_TRUE(eventually([&] { return history->threads.front().finished(); }));

  ProviderWorkerMap map;
  map.insert("rithmic", std::move(rithmic.workers));
  map.insert("hyperliquid", std::move(hyperliquid.workers));
  // The key only has to be distinct from "rithmic", which is taken. The entry holds a Rithmic
  // history worker, and that worker is the source of the last name in the expected list; the
  // threads under "rithmic" itself end normally.
  map.insert("zz-history", std::move(history).value());
  EXPECT_EQ(stop_and_join_provider_workers(map),
            (std::vector<std::string>{"torvelane-hyperliquid-catalog", "torvelane-hyperliquid-provider",
                                      "torvelane-rithmic-history"}));
  // Covers the threads that ended normally too: an abnormal end elsewhere must not leave them
  // running.
  EXPECT_TRUE(rithmic.active->names().empty());
  EXPECT_TRUE(hyperliquid.active->names().empty());
}

TEST(ProviderWorkerStopTest, ReleasingTheMapStopsAndJoinsEveryProvider) {
  Started rithmic = start("rithmic", true);
  Started hyperliquid = start("hyperliquid", true);
  {
    // Nothing calls the stop function in this scope. The map's destructor has to stop and join, so
    // by the closing brace no thread may be left and all probed objects must be destroyed.
    ProviderWorkerMap map;
    map.insert("rithmic", std::move(rithmic.workers));
    map.insert("hyperliquid", std::move(hyperliquid.workers));
  }
  EXPECT_TRUE(rithmic.active->names().empty());
  EXPECT_TRUE(hyperliquid.active->names().empty());
  EXPECT_EQ(rithmic.seen->destroyed.load(), 4);
  EXPECT_EQ(hyperliquid.seen->destroyed.load(), 4);
}

// Only the instrument varies, so comparing series shows which request a completion answers.
market_engine::SeriesDefinition series(std::string instrument) {
  return {"hyperliquid", std::move(instrument), "public", {market_engine::BarCadenceKind::Seconds, 60}, 1};
}

HistoryRequest history_request(HistoryWindow window, std::string instrument, std::uint64_t generation) {
  HistoryRequest request;
  request.window = window;
  request.series = series(std::move(instrument));
  request.session_generation = generation;
  return request;
}

// Unlike Started, this also keeps a command sender of its own. Tests use it to fill the queue, and
// while it exists an idle queue reports Empty rather than Disconnected.
struct HistoryStarted {
  market_engine::ProviderRegistry registry = engine_registry();
  SharedActiveWorkers active = std::make_shared<ActiveWorkerSet>();
  SharedProbe seen = probe();
  std::optional<EngineCommandSender> commands;
  std::optional<EngineCommandReceiver> completions;
  ProviderWorkers workers;
};

std::unique_ptr<HistoryStarted> start_history(testing::TestHistoryProvider::Fetch fetch) {
  auto started = std::make_unique<HistoryStarted>();
  auto [sender, receiver] = engine_command_queue();
  // Copied before the original is moved into the start call below.
  started->commands = sender;
  started->completions = std::move(receiver);
  ProviderWorkerPlan request;
  // No live runtime is requested and none is supplied, so the history thread is the only one,
  // threads.front() is always that thread, and the probe has a single object to count.
  request.provider = "hyperliquid";
  request.history = testing::history_provider(started->seen, std::move(fetch));
  auto result =
      start_provider_workers(std::move(request), std::move(sender), started->registry, started->active);
  EXPECT_TRUE(result);
  started->workers = std::move(result).value();
  return started;
}

// Waits up to five seconds for the next command, checks its kind and moves the completion out.
// Completions come off in queue order, so callers have to ask for them in the order they expect.
HistoryCompletion next_completion(EngineCommandReceiver& completions, EngineCommandKind expected_kind) {
  auto command = completions.recv_timeout(5s);
  EXPECT_TRUE(command);
  EXPECT_EQ(command->kind(), expected_kind);
  return std::move(std::get<HistoryResultCommand>(command->payload).completion);
}

TEST(HistoryWorkerTest, PostsEachOutcomeWithTheKindOfItsWindowUntilItsQueueCloses) {
  auto s = start_history([](const HistoryRequest& request) -> HistoryFetchResult {
    // Makes the range request fail and the two latest requests succeed, so one run covers both
    // outcomes and shows that a failed fetch does not end the worker.
    if (request.window.kind == HistoryWindowKind::Range)
      return foundation::fail(std::string("Hyperliquid history request was cancelled"));
    HistoryBatch batch;
    batch.bars.push_back({1, 60, 60'000'000'000, 10, 12, 9, 11, 5});
    batch.price_precision = 2;
    return batch;
  });
  ASSERT_TRUE(s->workers.history_requests->try_send(history_request(HistoryWindow::latest(), "BTC", 3)));
  ASSERT_TRUE(s->workers.history_requests->try_send(history_request(HistoryWindow::range(5, 9), "ETH", 4)));
  ASSERT_TRUE(s->workers.history_requests->try_send(history_request(HistoryWindow::latest(), "SOL", 4)));
  // Requests still queued when the coordinator lets go of the queue are
  // fetched and answered before the worker ends.
  s->workers.history_requests.reset();

  HistoryCompletion latest = next_completion(*s->completions, EngineCommandKind::HistoryLatest);
  EXPECT_EQ(latest.series, series("BTC"));
  EXPECT_EQ(latest.session_generation, 3u);
  ASSERT_TRUE(latest.result);
  EXPECT_EQ(latest.result->bars.size(), 1u);
  EXPECT_EQ(latest.result->price_precision, 2);

  // A failed fetch is still posted, with its own window and series beside the error, so the
  // receiver can tell which request it belongs to.
  HistoryCompletion range = next_completion(*s->completions, EngineCommandKind::HistoryRange);
  EXPECT_EQ(range.window, HistoryWindow::range(5, 9));
  EXPECT_EQ(range.series, series("ETH"));
  ASSERT_FALSE(range.result);
  EXPECT_EQ(range.result.error(), "Hyperliquid history request was cancelled");

  // The third answer proves that the worker drained its queue after the sender was released: BTC,
  // ETH and SOL are answered in the order they were sent.
  EXPECT_EQ(next_completion(*s->completions, EngineCommandKind::HistoryLatest).series, series("SOL"));
  // The stop flag was never set, so the closed request queue alone has ended the thread.
  EXPECT_TRUE(eventually([&] { return s->active->names().empty(); }));
  // The worker releases its provider when it ends.
  EXPECT_EQ(s->seen->destroyed.load(), 1);
}

TEST(HistoryWorkerTest, AfterTheStopFlagNothingIsFetchedOrPosted) {
  {
    // A request taken after the stop flag is cancelled, not fetched.
    auto s = start_history({});
    // Set before the request is sent, so the worker cannot take the request without the flag being
    // visible.
    s->workers.stop->store(true);
    HistoryRequest request = history_request(HistoryWindow::latest(), "BTC", 1);
    // The flag is shared, and this copy is taken before the request is moved away so that the
    // worker's change can still be seen.
    const CancelFlag cancel = request.cancel_flag;
    ASSERT_TRUE(s->workers.history_requests->try_send(std::move(request)));
    ASSERT_TRUE(eventually([&] { return s->workers.threads.front().finished(); }));
    EXPECT_TRUE(s->active->names().empty());
    EXPECT_TRUE(cancel->load());
    EXPECT_EQ(s->seen->runs.load(), 0);
    EXPECT_EQ(s->completions->try_recv().error(), foundation::TryRecvError::Empty);
  }
  {
    // A fetch that ends after the stop flag is dropped.
    std::promise<void> fetching;
    std::promise<void> finish;
    // A shared future because the lambda is stored as a copyable callable, while a plain
    // std::future can only be moved.
    auto finish_future = finish.get_future().share();
    auto s = start_history([&, finish_future](const HistoryRequest&) -> HistoryFetchResult {
      fetching.set_value();
      finish_future.wait();
      return HistoryBatch{};
    });
    ASSERT_TRUE(s->workers.history_requests->try_send(history_request(HistoryWindow::latest(), "BTC", 1)));
    // Waits until the fetch is under way. Setting the stop flag earlier would repeat the first
    // case, where the request is cancelled without a fetch.
    fetching.get_future().wait();
    s->workers.stop->store(true);
    // Lets the fetch return only after the flag is set, so its successful batch is there to be
    // posted and must be dropped.
    finish.set_value();
    ASSERT_TRUE(eventually([&] { return s->workers.threads.front().finished(); }));
    EXPECT_TRUE(s->active->names().empty());
    EXPECT_EQ(s->completions->try_recv().error(), foundation::TryRecvError::Empty);
  }
}

TEST(HistoryWorkerTest, ACompletionBlockedOnAFullCommandQueueGivesUpAtTheStopFlag) {
  auto s = start_history({});
  // The coordinator has stopped taking commands and its queue is full.
  for (std::size_t i = 0; i < ENGINE_COMMAND_CAPACITY; ++i)
    ASSERT_TRUE(s->commands->try_send(EngineCommand{WakeCommand{}}));
  ASSERT_TRUE(s->workers.history_requests->try_send(history_request(HistoryWindow::latest(), "BTC", 1)));
  // The fetch has begun once the run count is 1. The short sleep that follows gives the worker
  // time to reach the full queue, and its name still being registered then shows that it has not
  // given up before the stop.
  ASSERT_TRUE(eventually([&] { return s->seen->runs.load() == 1; }));
  std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(s->active->contains(HYPERLIQUID_HISTORY_THREAD));

  // The stop a coordinator performs: stop flags, queue ends, joins, with the
  // command queue still held and undrained.
  ProviderWorkerMap map;
  map.insert("hyperliquid", std::move(s->workers));
  // Runs on another thread so that the test can notice a join that takes longer than five seconds.
  auto stopped = std::async(std::launch::async, [&] { return stop_and_join_provider_workers(map); });
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(stopped.get().empty());
  EXPECT_TRUE(s->active->names().empty());
  // Exactly the wake commands sent above: the completion was given up, not squeezed in, and
  // nothing was drained to make room.
  EXPECT_EQ(s->completions->size(), ENGINE_COMMAND_CAPACITY);
}

TEST(HistoryWorkerTest, AClosedCommandQueueEndsTheWorkerAfterItsFetch) {
  auto s = start_history({});
  // Destroying the only receiver makes every later post fail. The request queue stays open and the
  // stop flag is not set, so the failed post is what ends the worker.
  s->completions.reset();
  ASSERT_TRUE(s->workers.history_requests->try_send(history_request(HistoryWindow::latest(), "BTC", 1)));
  ASSERT_TRUE(eventually([&] { return s->workers.threads.front().finished(); }));
  EXPECT_TRUE(s->active->names().empty());
  EXPECT_EQ(s->seen->runs.load(), 1);
}

// A Rithmic runtime learns of the stop only from its closed queues, so it
// must not wait for another provider's threads to be joined first: here the
// Hyperliquid history fetch in flight ends only once the Rithmic runtime has.
TEST(ProviderWorkerStopTest, EveryProviderIsToldToStopBeforeAnyIsJoined) {
  Started rithmic = start("rithmic", true);
  // The fetch below waits for this name to disappear, so it has to be present first; otherwise the
  // wait would succeed before any stop was sent.
  ASSERT_TRUE(eventually([&] { return rithmic.active->contains(RITHMIC_PROVIDER_THREAD); }));
  const SharedActiveWorkers rithmic_active = rithmic.active;
  std::promise<void> fetching;
  std::atomic<bool> rithmic_ended_first{false};
  auto hyperliquid = start_history([&](const HistoryRequest&) -> HistoryFetchResult {
    fetching.set_value();
    // True only if the Rithmic thread ended while this fetch was still running; false if five
    // seconds passed first.
    rithmic_ended_first = foundation::poll_until(
        foundation::Deadline::after(5s), [&] { return !rithmic_active->contains(RITHMIC_PROVIDER_THREAD); },
        1ms);
    return HistoryBatch{};
  });
  ASSERT_TRUE(
      hyperliquid->workers.history_requests->try_send(history_request(HistoryWindow::latest(), "BTC", 1)));
  // The stop must begin with the fetch already in flight, as an idle history worker would end at
  // once and prove nothing.
  fetching.get_future().wait();

  ProviderWorkerMap map;
  // Hyperliquid is inserted first and also sorts first. Stopping and joining one provider at a
  // time in that order would wait on the fetch before Rithmic was told anything.
  map.insert("hyperliquid", std::move(hyperliquid->workers));
  map.insert("rithmic", std::move(rithmic.workers));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(stop_and_join_provider_workers(map).empty());
  // Such a stop would take the fetch's full five seconds, so a limit of two tells the cases apart
  // with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // Read after the join, when the fetch has returned and stored its answer.
  EXPECT_TRUE(rithmic_ended_first);
  EXPECT_TRUE(rithmic.active->names().empty());
  EXPECT_TRUE(hyperliquid->active->names().empty());
}

}  // namespace
}  // namespace torvelane::market_runtime
