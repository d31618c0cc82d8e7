/*
 * Lets a thread sleep until another rings or a deadline passes; a flag under the mutex keeps a
 * ring that arrives before the wait.
 */
#include "market_runtime/queue_doorbell.hpp"

namespace torvelane::market_runtime {

void QueueDoorbell::ring() {
  {
    std::lock_guard lock(mutex_);
    rung_since_wait_ = true;
  }
  rung_.notify_one();
  if (read_wake_)
    read_wake_->signal();
}

bool QueueDoorbell::wait_until(const foundation::Deadline& deadline) {
  std::unique_lock lock(mutex_);
  const auto rung = [this] { return rung_since_wait_; };
  if (deadline.when() == foundation::MonotonicClock::time_point::max())
    rung_.wait(lock, rung);
  else
    (void)rung_.wait_until(lock, deadline.when(), rung);
  // Reading clears the flag, so two rings before one wait count once.
  return std::exchange(rung_since_wait_, false);
}

}  // namespace torvelane::market_runtime
