/*
 * Tests the engine's shutdown against real threads that either obey the stop flag, ignore it or
 * throw. A fixture holds the shared state and the client, and the tests add threads to it before
 * calling the shutdown with a deadline in seconds and nanoseconds. They check the outcome, the
 * exact worker names in the error and the refusal of a second call. Each shutdown that is meant to
 * do its work needs a fresh fixture, because one state accepts a single call.
 */
#include "market_runtime/engine_shutdown.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>

namespace torvelane::market_runtime {
namespace {

using namespace std::chrono_literals;

// Members are initialised in the order declared, so `queue` and `state` must stay above `client`,
// which is built from both.
struct ShutdownFixture {
  std::pair<EngineCommandSender, EngineCommandReceiver> queue = engine_command_queue();
  std::shared_ptr<EngineShutdownState> state = std::make_shared<EngineShutdownState>();
  MarketEngineClient client{queue.first, state};
  // Lets the threads that ignore the stop flag end once the test is done.
  std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);

  // Runs before the members are destroyed. Stuck threads hold their own share of the flag, so they
  // can still read it after the fixture is gone.
  ~ShutdownFixture() { release->store(true); }

  // The list of handles is created with the first thread. It is shared with the shutdown, hence
  // the lock.
  void add(WorkerThread thread) {
    std::lock_guard lock(state->handles_mutex);
    if (!state->handles) {
      state->handles.emplace();
    }
    state->handles->push_back(std::move(thread));
  }

  // Ends when the engine stop flag is set, after `linger`.
  void add_stopping(std::string name, std::chrono::milliseconds linger = 0ms) {
    // Captures the flag's shared pointer and not the fixture, so the thread doesn't depend on the
    // fixture's lifetime.
    add(WorkerThread::spawn(std::move(name), [stop = state->stop, linger] {
          while (!stop->load()) {
            std::this_thread::sleep_for(1ms);
          }
          std::this_thread::sleep_for(linger);
        }).value());
  }

  // Ignores the stop flag until the test ends.
  void add_stuck(std::string name) {
    // `release = release` copies the pointer; capturing `this` would leave the thread reading a
    // destroyed fixture once the test ends.
    add(WorkerThread::spawn(std::move(name), [release = release] {
          while (!release->load()) {
            std::this_thread::sleep_for(1ms);
          }
        }).value());
  }
};

TEST(EngineShutdownTest, JoinsThreadsThatEndAfterTheStopFlagThenRefusesASecondCall) {
  ShutdownFixture engine;
  // The 30 ms begin after the stop flag is seen, so the shutdown has to wait for this thread and
  // can't just find it finished.
  engine.add_stopping("torvelane-market-engine", 30ms);
  engine.add_stopping("torvelane-rithmic-history");
  EXPECT_TRUE(shutdown_market_engine(engine.client, {2, 0}).has_value());
  EXPECT_TRUE(engine.state->stop->load());

  // Refused even though the first call has completed with success.
  const auto again = shutdown_market_engine(engine.client, {2, 0});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), SHUTDOWN_ALREADY_IN_PROGRESS);
}

TEST(EngineShutdownTest, NamesAbnormalEndsInJoinOrder) {
  ShutdownFixture engine;
  // The error must give the thread's name and not the exception's text. The second thread ends
  // normally and so must not be named.
  engine.add(WorkerThread::spawn("torvelane-market-engine", [] {
               throw std::runtime_error("provider runtime workers panicked during shutdown: x");
             }).value());
  engine.add_stopping("torvelane-hyperliquid-history");
  const auto result = shutdown_market_engine(engine.client, {2, 0});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "market engine workers panicked during shutdown: torvelane-market-engine");
}

TEST(EngineShutdownTest, ExpiryNamesRunningThreadsAndActiveWorkersOnceInOrderWithinTheDeadline) {
  ShutdownFixture engine;
  engine.add_stuck("torvelane-market-engine");
  // The guards enter names among the active workers without any thread behind them, and they stay
  // entered because the guards live until the test ends. The expected message is in alphabetical
  // order: the catalog, added last, comes first.
  RuntimeStopGuard stuck_provider("torvelane-rithmic-provider", engine.state->active_workers);
  RuntimeStopGuard catalog("torvelane-hyperliquid-catalog", engine.state->active_workers);

  const auto started = std::chrono::steady_clock::now();
  const auto result = shutdown_market_engine(engine.client, {0, 120'000'000});
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "market engine shutdown deadline expired with active workers: torvelane-hyperliquid-catalog, "
            "torvelane-market-engine, torvelane-rithmic-provider");
  // The stuck thread never ends by itself, so the call has to use up the full 120 ms before giving
  // up.
  EXPECT_GE(waited, 120ms);
  // Generous: a loaded machine may be late, but a wait that ignored the deadline would hang here.
  EXPECT_LT(waited, 5s);

  // The handles were given up, so a later call cannot wait again.
  EXPECT_EQ(shutdown_market_engine(engine.client, {1, 0}).error(), SHUTDOWN_ALREADY_IN_PROGRESS);
}

// A zero deadline is valid and still reports the running thread, while a deadline too large to
// represent gets an error of its own.
TEST(EngineShutdownTest, ZeroDeadlineAndUnrepresentableDeadline) {
  {
    ShutdownFixture engine;
    engine.add_stuck("torvelane-market-engine");
    const auto result = shutdown_market_engine(engine.client, {0, 0});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "market engine shutdown deadline expired with active workers: torvelane-market-engine");
  }
  // The first overflows by its seconds alone. The second has 18'446'744'073 seconds, which as
  // nanoseconds leave 709'551'615 below the 64-bit maximum, so the added 999'999'999 go past it.
  for (const ShutdownDeadline deadline :
       {ShutdownDeadline{std::numeric_limits<std::uint64_t>::max(), 0},
        ShutdownDeadline{std::numeric_limits<std::uint64_t>::max() / 1'000'000'000, 999'999'999}}) {
    ShutdownFixture engine;
    engine.add_stuck("torvelane-market-engine");
    const auto result = shutdown_market_engine(engine.client, deadline);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SHUTDOWN_DEADLINE_OVERFLOWED);
    // A refused deadline still tells the threads to stop.
    EXPECT_TRUE(engine.state->stop->load());
  }
}

}  // namespace
}  // namespace torvelane::market_runtime
