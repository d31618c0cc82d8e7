/*
 * Checks the conversion of a floating-point count of seconds into a time value: whole seconds
 * inside the calendar range come back unchanged, and other input yields an error pairing a reason
 * with a guess at the unit meant. The accepted and refused values differ by one second at each end
 * of the range, which pins both limits as inclusive.
 */
#include "lumetracharts_core/time_value.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace lumetracharts::core {
namespace {

TEST(TimeValue, AcceptsWholeSecondsOfTheCalendarRange) {
  for (const double seconds : {0.0, -1.0, -62167219200.0, 253402300799.0, 1.7e9}) {
    SCOPED_TRACE(seconds);
    const auto time = time_from_seconds_f64(seconds);
    ASSERT_TRUE(time);
    EXPECT_EQ(static_cast<double>(*time), seconds);
  }
}

TEST(TimeValue, RefusalsNameTheReasonAndTheProbableUnit) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double seconds;
    TimeValueError expected;
  };
  // A fraction is reported ahead of the range: 1.7e12 + 0.5 is also too large, yet gives
  // NotWholeSeconds and no hint. The hint goes by magnitude whatever the sign, so -2e12 suggests
  // milliseconds, while 3e11 is too small and 1e21 too large for one.
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), {InvalidTimeReason::NotFinite, TimeUnitHint::None}},
      {inf, {InvalidTimeReason::NotFinite, TimeUnitHint::None}},
      {-inf, {InvalidTimeReason::NotFinite, TimeUnitHint::None}},
      {0.5, {InvalidTimeReason::NotWholeSeconds, TimeUnitHint::None}},
      {1.7e12 + 0.5, {InvalidTimeReason::NotWholeSeconds, TimeUnitHint::None}},
      {253402300800.0, {InvalidTimeReason::OutOfRange, TimeUnitHint::None}},
      {-62167219201.0, {InvalidTimeReason::OutOfRange, TimeUnitHint::None}},
      {3e11, {InvalidTimeReason::OutOfRange, TimeUnitHint::None}},
      {1.7e12, {InvalidTimeReason::OutOfRange, TimeUnitHint::Milliseconds}},
      {-2e12, {InvalidTimeReason::OutOfRange, TimeUnitHint::Milliseconds}},
      {2e15, {InvalidTimeReason::OutOfRange, TimeUnitHint::Microseconds}},
      {2e18, {InvalidTimeReason::OutOfRange, TimeUnitHint::Nanoseconds}},
      {1e20, {InvalidTimeReason::OutOfRange, TimeUnitHint::Nanoseconds}},
      {1e21, {InvalidTimeReason::OutOfRange, TimeUnitHint::None}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    const auto time = time_from_seconds_f64(c.seconds);
    ASSERT_FALSE(time);
    EXPECT_EQ(time.error(), c.expected);
  }
}

}  // namespace
}  // namespace lumetracharts::core
