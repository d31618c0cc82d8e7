// Executors of the UI application. The ForegroundExecutor runs tasks and
// timers on the UI thread, between events, and is used from that thread only;
// the BackgroundExecutor runs work on a pool of named threads and hands each
// result back to the UI thread.
// Dispatcher is the one handle other threads may hold: it posts a closure to
// the UI thread through a bounded channel and wakes the event loop.
//
// Every spawn returns a Task. Dropping a Task cancels what has not run yet
// (the timer, the queued closure, the background job or its hand-back);
// detach() lets it run to completion without a handle.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/channel.hpp"
#include "foundation/deadline.hpp"
#include "foundation/named_thread.hpp"

namespace torvelane::ui {

namespace detail {
struct TaskState {
  std::atomic<bool> cancelled{false};
  std::atomic<bool> finished{false};
};
}  // namespace detail

class [[nodiscard]] Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { cancel(); }

  void detach() { state_.reset(); }
  // Whether the task's last closure has run (a repeating timer never finishes).
  bool finished() const { return state_ && state_->finished.load(std::memory_order_acquire); }
  bool valid() const { return static_cast<bool>(state_); }

 private:
  void cancel() {
    if (state_)
      state_->cancelled.store(true, std::memory_order_release);
    state_.reset();
  }
  std::shared_ptr<detail::TaskState> state_;
};

using UiClosure = std::function<void()>;

enum class DispatchError : std::uint8_t { LoopGone, Stopped };
std::string_view message(DispatchError error);

// Posts closures to the UI thread from any thread. Copyable.
class Dispatcher {
 public:
  using WakeFn = void (*)(std::uint32_t event_type, std::int32_t code, std::uint32_t window);
  static constexpr std::int32_t WAKE_ONLY = 0;
  static constexpr std::int32_t WAKE_FOR_FRAME = 1;
  Dispatcher(foundation::Sender<UiClosure> sender, std::uint32_t wake_event, WakeFn wake_fn)
      : sender_(std::move(sender)), wake_event_(wake_event), wake_(wake_fn) {}

  // Blocks while the UI thread's queue is full; gives up once `stop` is set
  // or the event loop is gone. The UI thread itself spawns on the
  // ForegroundExecutor instead: it would wait on its own full queue.
  foundation::Result<void, DispatchError> post(UiClosure closure, const std::stop_token& stop = {});
  // Wakes the event loop without work, so it re-checks its timers and windows.
  void wake() const { wake_(wake_event_, WAKE_ONLY, 0); }
  // Asks the window with this id for a frame; never blocks.
  void request_frame(std::uint32_t window_id) const { wake_(wake_event_, WAKE_FOR_FRAME, window_id); }

 private:
  foundation::Sender<UiClosure> sender_;
  std::uint32_t wake_event_;
  WakeFn wake_;
};

class ForegroundExecutor {
 public:
  using Clock = std::function<foundation::MonotonicClock::time_point()>;
  ForegroundExecutor() = default;
  // Timers are set against `clock` instead of the monotonic clock (a test
  // steps it by hand and calls run_due with its time).
  explicit ForegroundExecutor(Clock clock) : clock_(std::move(clock)) {}
  ForegroundExecutor(const ForegroundExecutor&) = delete;
  ForegroundExecutor& operator=(const ForegroundExecutor&) = delete;

  // Runs `closure` on the next turn of the loop.
  Task spawn(UiClosure closure);
  // Runs `closure` once after `delay`.
  Task timer(foundation::Duration delay, UiClosure closure);
  // Runs `closure` every `period` until the task is dropped. A turn that falls
  // behind skips the missed ticks rather than running them back to back.
  Task repeating(foundation::Duration period, UiClosure closure);

  // The time timers are set against.
  foundation::MonotonicClock::time_point now() const {
    return clock_ ? clock_() : foundation::MonotonicClock::now();
  }

  // The event loop's side: runs what is due and says when to wake next.
  void run_due(foundation::MonotonicClock::time_point now);
  std::optional<foundation::MonotonicClock::time_point> next_deadline() const;
  bool has_ready() const { return !ready_.empty(); }

 private:
  struct Entry {
    std::shared_ptr<detail::TaskState> state;
    UiClosure closure;
  };
  struct Timer {
    foundation::MonotonicClock::time_point when;
    std::uint64_t sequence;
    foundation::Duration period;  // zero for a one-shot timer
    std::shared_ptr<detail::TaskState> state;
    UiClosure closure;
    bool operator>(const Timer& other) const {
      return when != other.when ? when > other.when : sequence > other.sequence;
    }
  };
  Clock clock_;
  std::vector<Entry> ready_;
  std::vector<Entry> running_;
  // A min-heap on `when`, kept by hand so that a firing timer is moved out
  // and back in: copying its closure would cost an allocation every tick.
  std::vector<Timer> timers_;
  std::uint64_t sequence_ = 0;
};

class BackgroundExecutor {
 public:
  // Starts `threads` workers named "torvelane-ui-worker-<n>".
  BackgroundExecutor(std::size_t threads, Dispatcher dispatcher);
  ~BackgroundExecutor();
  BackgroundExecutor(const BackgroundExecutor&) = delete;
  BackgroundExecutor& operator=(const BackgroundExecutor&) = delete;

  // Runs `work` on a worker, then `done` with its result on the UI thread.
  // Dropping the task skips work that has not started and discards a result
  // that has not been handed back. Never blocks: when every worker's queue
  // is full the job waits in the backlog until the loop hands it over.
  template <typename T>
  Task spawn(std::function<T()> work, std::function<void(T)> done) {
    auto state = std::make_shared<detail::TaskState>();
    Dispatcher dispatcher = dispatcher_;
    submit([state, dispatcher, work = std::move(work),
            done = std::move(done)](const std::stop_token& stop) mutable {
      if (state->cancelled.load(std::memory_order_acquire))
        return;
      auto result = std::make_shared<T>(work());
      (void)dispatcher.post(
          [state, result, done]() {
            if (state->cancelled.load(std::memory_order_acquire))
              return;
            done(std::move(*result));
            state->finished.store(true, std::memory_order_release);
          },
          stop);
    });
    return Task(std::move(state));
  }

  std::size_t thread_count() const { return workers_.size(); }
  // Jobs spawned while every worker queue was full, waiting on the UI side.
  std::size_t backlog() const { return backlog_.size(); }
  // The event loop's side: hands waiting jobs to workers that have room.
  // Workers wake the loop when they take a job while a backlog waits.
  void feed_workers();

 private:
  using Job = std::function<void(const std::stop_token&)>;
  void submit(Job job);
  bool try_hand_over(Job& job);

  Dispatcher dispatcher_;
  std::vector<foundation::Sender<Job>> queues_;
  std::vector<foundation::NamedThread> workers_;
  std::size_t next_ = 0;
  // Spawning happens on the UI thread, which also drains the inbox that the
  // workers' results go to: it must never wait for a worker's room, or a
  // burst of spawns leaves the UI thread waiting on workers that wait on it.
  std::deque<Job> backlog_;
  std::shared_ptr<std::atomic<bool>> backlog_waiting_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace torvelane::ui
