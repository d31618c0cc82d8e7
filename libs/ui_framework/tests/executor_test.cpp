/*
 * Exercises the UI thread's executor, the background executor and the dispatcher, mostly through
 * the shared test application. Closures meant for the UI thread wait until the application's loop
 * is run, so a test starts work, pumps the loop until a condition or deadline, then checks what
 * ran. The Task handle owns the work, and dropping it cancels what has not been delivered yet. One
 * test builds its own executor over a clock moved by hand, which checks timers without waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace torvelane::ui {
namespace {

using namespace std::chrono_literals;
using testing::app;

// Runs the application's loop until done holds or limit has passed. The tests take the result as
// whether done was met in time.
bool pump_until(const std::function<bool()>& done, foundation::Duration limit = 2s) {
  return app().run_until(foundation::Deadline::after(limit), done);
}

TEST(ForegroundExecutor, SpawnedClosuresRunOnTheNextTurnUnlessTheirTaskIsDropped) {
  int ran = 0;
  Task kept = app().foreground().spawn([&] { ran += 1; });
  {
    // Dropped before the loop turns. It would add 10 where the kept closure adds 1, so a wrong run
    // shows as 11.
    Task dropped = app().foreground().spawn([&] { ran += 10; });
  }
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(pump_until([&] { return kept.finished(); }));
  // Pumps on after the kept task has finished, so that a dropped closure still in the queue would
  // get its turn before the check.
  app().run_until(foundation::Deadline::after(10ms));
  EXPECT_EQ(ran, 1);
}

TEST(ForegroundExecutor, TimerFiresAfterItsDelayAndNotBefore) {
  // The application first: starting it in a fresh test process can take a
  // loaded machine longer than the bound below.
  ForegroundExecutor& foreground = app().foreground();
  // Read before the timer is made, so the measured span covers the whole delay.
  const auto start = foundation::MonotonicClock::now();
  foundation::MonotonicClock::time_point fired{};
  Task timer = foreground.timer(40ms, [&] { fired = foundation::MonotonicClock::now(); });
  EXPECT_TRUE(pump_until([&] { return timer.finished(); }));
  EXPECT_GE(fired - start, 40ms);
  // Only a gross lateness is a fault: a loaded CI machine has delayed the
  // turn by more than a second.
  EXPECT_LT(fired - start, 10s);
}

TEST(ForegroundExecutor, TimersFollowTheClockTheExecutorWasGiven) {
  // The executor reads this local by reference, so time passes for it only when the test moves it.
  foundation::MonotonicClock::time_point now{std::chrono::hours(1)};
  ForegroundExecutor executor([&] { return now; });
  EXPECT_EQ(executor.now(), now);
  int fired = 0;
  Task timer = executor.timer(16ms, [&] { ++fired; });
  EXPECT_EQ(executor.next_deadline(), now + 16ms);
  // At 15ms the 16ms timer must still wait. The next millisecond lands exactly on the deadline,
  // which already counts as due.
  now += 15ms;
  executor.run_due(now);
  EXPECT_EQ(fired, 0);
  now += 1ms;
  executor.run_due(now);
  EXPECT_EQ(fired, 1);
}

TEST(ForegroundExecutor, RepeatingTimerRunsUntilItsTaskIsDropped) {
  int ticks = 0;
  Task task = app().foreground().repeating(5ms, [&] { ++ticks; });
  EXPECT_TRUE(pump_until([&] { return ticks >= 3; }));
  // Assigning an empty Task drops the repeating one. The 30ms pumped afterwards would have room
  // for about six more ticks.
  task = Task();
  const int at_drop = ticks;
  app().run_until(foundation::Deadline::after(30ms));
  EXPECT_EQ(ticks, at_drop);
}

TEST(ForegroundExecutor, RepeatingTimerKeepsItsClosureWithoutCopying) {
  struct CopyCounter {
    int* copies;
    CopyCounter(int* c) : copies(c) {}
    CopyCounter(const CopyCounter& other) : copies(other.copies) { ++*copies; }
    // The declared copy constructor suppresses the implicit move, so without this line every move
    // would be counted as a copy.
    CopyCounter(CopyCounter&&) noexcept = default;
  };
  int copies = 0;
  int ticks = 0;
  Task task = app().foreground().repeating(1ms, [counter = CopyCounter(&copies), &ticks] { ++ticks; });
  // Copies made while handing the closure over do not count, only those made as the timer runs and
  // repeats.
  copies = 0;
  EXPECT_TRUE(pump_until([&] { return ticks >= 5; }));
  EXPECT_EQ(copies, 0);
}

TEST(ForegroundExecutor, DroppingAPendingTimerCancelsIt) {
  bool fired = false;
  {
    Task t = app().foreground().timer(5ms, [&] { fired = true; });
  }
  app().run_until(foundation::Deadline::after(30ms));
  EXPECT_FALSE(fired);
}

TEST(ForegroundExecutor, EndlessDelaysNeitherFireNorOverflowTheClock) {
  bool fired = false;
  // Adding the largest duration to the current time would overflow, and a wrapped deadline in the
  // past would fire at once.
  Task once = app().foreground().timer(foundation::Duration::max(), [&] { fired = true; });
  Task every = app().foreground().repeating(foundation::Duration::max(), [&] { fired = true; });
  app().run_until(foundation::Deadline::after(10ms));
  EXPECT_FALSE(fired);
}

TEST(BackgroundExecutor, ResultsComeBackOnTheUiThread) {
  const auto ui_thread = std::this_thread::get_id();
  std::thread::id worker_thread;
  std::thread::id done_thread;
  int result = 0;
  // The first closure runs on a worker, and its result goes to the second on this thread. The
  // plain locals are read only after the task has finished.
  Task task = app().background().spawn<int>(
      [&] {
        worker_thread = std::this_thread::get_id();
        return 6 * 7;
      },
      [&](int value) {
        done_thread = std::this_thread::get_id();
        result = value;
      });
  EXPECT_TRUE(pump_until([&] { return task.finished(); }));
  EXPECT_EQ(result, 42);
  EXPECT_NE(worker_thread, ui_thread);
  EXPECT_EQ(done_thread, ui_thread);
}

TEST(BackgroundExecutor, ADroppedTaskDeliversNothing) {
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  bool delivered = false;
  {
    Task task = app().background().spawn<int>(
        [&] {
          started = true;
          while (!release)
            std::this_thread::sleep_for(1ms);
          return 1;
        },
        [&](int) { delivered = true; });
    // Waits until the job is running, so the drop below hits work in progress and not a queued
    // job. The drop must not wait for the job either, as release is still false then.
    ASSERT_TRUE(foundation::poll_until(foundation::Deadline::after(2s), [&] { return started.load(); }));
  }
  release = true;
  app().run_until(foundation::Deadline::after(50ms));
  EXPECT_FALSE(delivered);
}

TEST(BackgroundExecutor, ABurstLargerThanEveryQueueNeitherBlocksNorLosesResults) {
  // More jobs in one UI turn than the worker queues and the UI inbox hold
  // together, so workers must wait for the UI thread to drain its inbox.
  const int jobs = static_cast<int>(4 * (app().background().thread_count() * 256 + 4096));
  std::atomic<bool> spawned{false};
  // A UI thread stuck in spawn cannot fail the test itself.
  std::thread watchdog([&] {
    if (!foundation::poll_until(foundation::Deadline::after(60s), [&] { return spawned.load(); })) {
      std::fprintf(stderr, "spawning a burst of background jobs blocked the UI thread\n");
      // Ends the process without running destructors, as the stuck thread could not be unwound.
      std::_Exit(1);
    }
  });
  std::vector<Task> tasks;
  tasks.reserve(static_cast<std::size_t>(jobs));
  long long sum = 0;
  int delivered = 0;
  // The loop is not run in here, so no result is delivered while spawning. The tasks are kept
  // because dropping one would cancel its delivery.
  for (int i = 0; i < jobs; ++i)
    tasks.push_back(app().background().spawn<int>([i] { return i; },
                                                  [&](int value) {
                                                    sum += value;
                                                    ++delivered;
                                                  }));
  spawned = true;
  watchdog.join();
  EXPECT_GT(app().background().backlog(), 0U);
  EXPECT_TRUE(pump_until([&] { return delivered == jobs; }, 60s));
  // The sum of 0 to jobs - 1, so 4 jobs would give 4 * 3 / 2 = 6. The cast comes before the
  // product, which can exceed an int on machines with many workers.
  EXPECT_EQ(sum, static_cast<long long>(jobs) * (jobs - 1) / 2);
  EXPECT_EQ(app().background().backlog(), 0U);
}

TEST(Dispatcher, ClosuresPostedFromOtherThreadsRunOnTheUiThread) {
  const auto ui_thread = std::this_thread::get_id();
  std::atomic<int> ran{0};
  std::thread::id seen;
  Dispatcher dispatcher = app().dispatcher();
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i)
      ASSERT_TRUE(dispatcher.post([&] {
        seen = std::this_thread::get_id();
        ++ran;
      }));
  });
  // Joined before the loop runs, so all 100 posts must be queued without help from this thread.
  poster.join();
  EXPECT_TRUE(pump_until([&] { return ran.load() == 100; }));
  EXPECT_EQ(seen, ui_thread);
}

}  // namespace
}  // namespace torvelane::ui
