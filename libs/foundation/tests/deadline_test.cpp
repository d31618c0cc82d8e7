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

TEST(Deadline, PollUntilReportsWhetherTheConditionCameTrue) {
  int polls = 0;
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
