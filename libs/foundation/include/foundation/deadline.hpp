// Monotonic deadlines and the polling rule every background service follows:
// waits are cut into steps of at most POLL_STEP so that a stop flag is seen
// between steps. Wall-clock time is read only where a record stores it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace torvelane::foundation {

using MonotonicClock = std::chrono::steady_clock;
using Duration = MonotonicClock::duration;

inline constexpr std::chrono::milliseconds POLL_STEP{5};

class Deadline {
 public:
  // Saturates: a timeout too long for the clock never expires, and a
  // negative one has already expired.
  static Deadline after(Duration timeout) {
    const MonotonicClock::time_point now = MonotonicClock::now();
    if (timeout <= Duration::zero())
      return Deadline(now);
    if (now.time_since_epoch() > Duration::max() - timeout)
      return never();
    return Deadline(now + timeout);
  }
  static Deadline at(MonotonicClock::time_point when) { return Deadline(when); }
  static Deadline never() { return Deadline(MonotonicClock::time_point::max()); }

  MonotonicClock::time_point when() const { return when_; }
  bool expired() const { return MonotonicClock::now() >= when_; }
  Duration remaining() const {
    if (when_ == MonotonicClock::time_point::max())
      return Duration::max();
    const MonotonicClock::time_point now = MonotonicClock::now();
    // Compared first: the difference of a far-past deadline would overflow.
    return when_ <= now ? Duration::zero() : when_ - now;
  }
  // The next sleep of a poll loop: never longer than `step`, never past the deadline.
  Duration next_step(Duration step = POLL_STEP) const { return std::min(step, remaining()); }

 private:
  explicit Deadline(MonotonicClock::time_point when) : when_(when) {}
  MonotonicClock::time_point when_;
};

// Polls `done` until it returns true or the deadline passes, sleeping at most
// `step` between polls. Returns whether `done` became true.
template <typename Predicate>
bool poll_until(const Deadline& deadline, Predicate&& done, Duration step = POLL_STEP) {
  for (;;) {
    if (done())
      return true;
    if (deadline.expired())
      return false;
    std::this_thread::sleep_for(deadline.next_step(step));
  }
}

// Nanoseconds since the Unix epoch on the wall clock.
inline std::int64_t wall_clock_nanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace torvelane::foundation
