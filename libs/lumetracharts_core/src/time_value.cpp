/*
 * Turns a floating-point count of seconds into a whole 64-bit time, or into an error that gives
 * the reason. Finiteness, wholeness and range are checked in that order, and only a range failure
 * can carry a unit hint.
 */
#include "lumetracharts_core/time_value.hpp"

#include <cmath>

namespace lumetracharts::core {

namespace {

using torvelane::foundation::fail;

bool accepted(double seconds) {
  return seconds >= static_cast<double>(MIN_SERIES_TIME) && seconds <= static_cast<double>(MAX_SERIES_TIME);
}

// The value is never converted: a probable unit only makes the error clearer.
TimeUnitHint unit_hint(double seconds) {
  const double magnitude = std::fabs(seconds);
  // The first division that lands in the accepted range decides the hint, so the order of the
  // units matters.
  if (magnitude >= 1e12 && accepted(seconds / 1e3))
    return TimeUnitHint::Milliseconds;
  if (magnitude >= 1e15 && accepted(seconds / 1e6))
    return TimeUnitHint::Microseconds;
  if (magnitude >= 1e18 && accepted(seconds / 1e9))
    return TimeUnitHint::Nanoseconds;
  return TimeUnitHint::None;
}

}  // namespace

torvelane::foundation::Result<std::int64_t, TimeValueError> time_from_seconds_f64(double seconds) {
  if (!std::isfinite(seconds))
    return fail(TimeValueError{InvalidTimeReason::NotFinite, TimeUnitHint::None});
  if (seconds != std::trunc(seconds))
    return fail(TimeValueError{InvalidTimeReason::NotWholeSeconds, TimeUnitHint::None});
  if (!accepted(seconds))
    return fail(TimeValueError{InvalidTimeReason::OutOfRange, unit_hint(seconds)});
  // The checks must come first, because casting a double that int64 cannot hold is undefined.
  return static_cast<std::int64_t>(seconds);
}

}  // namespace lumetracharts::core
