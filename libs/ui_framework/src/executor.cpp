#include "ui_framework/executor.hpp"

#include <algorithm>
#include <string>

namespace torvelane::ui {

namespace {
constexpr std::size_t WORKER_QUEUE_CAPACITY = 256;
// Delays are capped so that now + delay cannot overflow the clock.
constexpr foundation::Duration LONGEST_DELAY = std::chrono::hours(24 * 365);
}  // namespace

std::string_view message(DispatchError error) {
  switch (error) {
    case DispatchError::LoopGone:
      return "the UI event loop has shut down";
    case DispatchError::Stopped:
      return "stopped before the UI thread took the closure";
  }
  return "unknown dispatch error";
}

foundation::Result<void, DispatchError> Dispatcher::post(UiClosure closure, const std::stop_token& stop) {
  auto sent =
      stop.stop_possible() ? sender_.send(std::move(closure), stop) : sender_.send(std::move(closure));
  if (!sent)
    return foundation::fail(sent.error() == foundation::SendError::Stopped ? DispatchError::Stopped
                                                                           : DispatchError::LoopGone);
  wake();
  return {};
}

Task ForegroundExecutor::spawn(UiClosure closure) {
  auto state = std::make_shared<detail::TaskState>();
  ready_.push_back({state, std::move(closure)});
  return Task(std::move(state));
}

Task ForegroundExecutor::timer(foundation::Duration delay, UiClosure closure) {
  auto state = std::make_shared<detail::TaskState>();
  delay = std::clamp(delay, foundation::Duration::zero(), LONGEST_DELAY);
  timers_.push_back({now() + delay, sequence_++, foundation::Duration::zero(), state, std::move(closure)});
  std::push_heap(timers_.begin(), timers_.end(), std::greater<>());
  return Task(std::move(state));
}

Task ForegroundExecutor::repeating(foundation::Duration period, UiClosure closure) {
  auto state = std::make_shared<detail::TaskState>();
  const auto step = std::clamp(period, foundation::Duration(std::chrono::milliseconds(1)), LONGEST_DELAY);
  timers_.push_back({now() + step, sequence_++, step, state, std::move(closure)});
  std::push_heap(timers_.begin(), timers_.end(), std::greater<>());
  return Task(std::move(state));
}

void ForegroundExecutor::run_due(foundation::MonotonicClock::time_point now) {
  // Closures spawned while these run wait for the next turn, so a task that
  // respawns itself cannot starve the event loop.
  running_.swap(ready_);
  for (auto& entry : running_) {
    if (!entry.state->cancelled.load(std::memory_order_acquire)) {
      entry.closure();
      entry.state->finished.store(true, std::memory_order_release);
    }
  }
  running_.clear();

  while (!timers_.empty() && timers_.front().when <= now) {
    std::pop_heap(timers_.begin(), timers_.end(), std::greater<>());
    // Out of the heap before it runs: the closure may add timers.
    Timer timer = std::move(timers_.back());
    timers_.pop_back();
    if (timer.state->cancelled.load(std::memory_order_acquire))
      continue;
    timer.closure();
    if (timer.period == foundation::Duration::zero()) {
      timer.state->finished.store(true, std::memory_order_release);
      continue;
    }
    if (timer.state->cancelled.load(std::memory_order_acquire))
      continue;
    timer.when += timer.period;
    if (timer.when <= now)
      timer.when = now + timer.period;
    timer.sequence = sequence_++;
    timers_.push_back(std::move(timer));
    std::push_heap(timers_.begin(), timers_.end(), std::greater<>());
  }
}

std::optional<foundation::MonotonicClock::time_point> ForegroundExecutor::next_deadline() const {
  if (timers_.empty())
    return std::nullopt;
  return timers_.front().when;
}

BackgroundExecutor::BackgroundExecutor(std::size_t threads, Dispatcher dispatcher)
    : dispatcher_(std::move(dispatcher)) {
  threads = std::max<std::size_t>(threads, 1);
  for (std::size_t i = 0; i < threads; ++i) {
    auto [tx, rx] = foundation::bounded_channel<Job>(WORKER_QUEUE_CAPACITY);
    auto worker = foundation::NamedThread::spawn(
        "torvelane-ui-worker-" + std::to_string(i + 1),
        [rx = std::make_shared<foundation::Receiver<Job>>(std::move(rx)), waiting = backlog_waiting_,
         dispatcher = dispatcher_](std::stop_token stop) {
          while (!stop.stop_requested()) {
            // An idle worker sleeps until a job comes; dropping the senders
            // (the executor's end) wakes it to leave.
            auto job = rx->recv();
            if (!job)
              return;
            // Taking a job made room: let the loop hand over more. One
            // wake-up per refill, not one per job taken.
            if (waiting->exchange(false, std::memory_order_acq_rel))
              dispatcher.wake();
            (*job)(stop);
          }
        });
    if (worker) {
      queues_.push_back(std::move(tx));
      workers_.push_back(std::move(*worker));
    }
  }
}

BackgroundExecutor::~BackgroundExecutor() {
  backlog_.clear();
  for (auto& worker : workers_)
    worker.request_stop();
  // Dropping the senders wakes idle workers at once.
  queues_.clear();
  workers_.clear();
}

bool BackgroundExecutor::try_hand_over(Job& job) {
  // Round robin, skipping full workers.
  for (std::size_t attempt = 0; attempt < queues_.size(); ++attempt) {
    const std::size_t index = (next_ + attempt) % queues_.size();
    if (queues_[index].try_send(std::move(job))) {
      next_ = (index + 1) % queues_.size();
      return true;
    }
  }
  return false;
}

void BackgroundExecutor::submit(Job job) {
  if (queues_.empty())
    return;
  // Jobs keep their order: nothing overtakes a waiting backlog.
  if (backlog_.empty() && try_hand_over(job))
    return;
  backlog_.push_back(std::move(job));
  backlog_waiting_->store(true, std::memory_order_release);
}

void BackgroundExecutor::feed_workers() {
  while (!backlog_.empty() && try_hand_over(backlog_.front()))
    backlog_.pop_front();
  backlog_waiting_->store(!backlog_.empty(), std::memory_order_release);
}

}  // namespace torvelane::ui
