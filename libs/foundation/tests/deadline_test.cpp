/*
 * Checks Deadline at the edges of its arithmetic and the polling loop built on it. Steps are
 * capped at POLL_STEP, the remaining time does not go below zero, and timeouts too large for the
 * clock become never() instead of wrapping into the past.
 */
#include "foundation/deadline.hpp"

#include <gtest/gtest.h>

namespace torvelane::foundation {
namespace {

using namespace std::chrono_literals;

TEST(Deadline, StepsNeverPassTheDeadlineOrThePollStep) {
  const auto far = Deadline::after(1h);
  EXPECT_EQ(far.next_step(), POLL_STEP);
  EXPECT_FALSE(far.expired());
  const auto past = Deadline::after(-1ms);
  EXPECT_TRUE(past.expired());
  EXPECT_EQ(past.remaining(), Duration::zero());
  EXPECT_EQ(Deadline::never().remaining(), Duration::max());
}

TEST(Deadline, TimeoutsBeyondTheClockSaturateInsteadOfWrapping) {
  struct Case {
    const char* name;
    Duration timeout;
    bool never_expires;
  };
  // The first two cannot be added to a positive clock reading and must saturate. A century still
  // fits and has to stay a finite deadline, while the minimum must count as expired.
  const Case cases[] = {
      {"largest duration", Duration::max(), true},
      {"one tick under the largest", Duration::max() - Duration(1), true},
      {"a century", std::chrono::duration_cast<Duration>(std::chrono::years(100)), false},
      {"most negative duration", Duration::min(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Deadline deadline = Deadline::after(c.timeout);
    if (c.timeout > Duration::zero()) {
      EXPECT_FALSE(deadline.expired());
      // Fifty years is a loose bound that a century passes with ease, but a wrapped value would
      // not.
      EXPECT_GT(deadline.remaining(), 24h * 365 * 50);
      EXPECT_EQ(deadline.next_step(), POLL_STEP);
    } else {
      EXPECT_TRUE(deadline.expired());
      EXPECT_EQ(deadline.remaining(), Duration::zero());
    }
    // Compares the time points themselves, so that saturating to some other late moment fails.
    EXPECT_EQ(deadline.when() == Deadline::never().when(), c.never_expires);
  }
  // A deadline given far in the past is expired, not a wrapped-around future.
  EXPECT_EQ(Deadline::at(MonotonicClock::time_point::min()).remaining(), Duration::zero());
}

TEST(Deadline, PollUntilReportsWhetherTheConditionCameTrue) {
  int polls = 0;
  // The condition turns true on its third call; a count of exactly 3 shows that polling stops
  // there.
  EXPECT_TRUE(poll_until(Deadline::after(1s), [&] { return ++polls == 3; }));
  EXPECT_EQ(polls, 3);
  const auto start = MonotonicClock::now();
  EXPECT_FALSE(poll_until(Deadline::after(20ms), [] { return false; }));
  EXPECT_GE(MonotonicClock::now() - start, 20ms);
}

TEST(Deadline, WallClockIsNanosecondsSinceEpoch) {
  // 2020-01-01 in nanoseconds; anything earlier means the unit is wrong.
  EXPECT_GT(wall_clock_nanos(), 1'577'836'800'000'000'000);
}

}  // namespace
}  // namespace torvelane::foundation
