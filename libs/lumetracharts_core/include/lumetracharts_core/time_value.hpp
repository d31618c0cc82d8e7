// Checking a time given as a floating-point number of seconds: whole seconds
// from 0000-01-01 to 9999-12-31T23:59:59 UTC are accepted; a time out of that
// range names its probable unit when it reads as ms, us or ns. Pure.
#pragma once

#include <cstdint>

#include "foundation/result.hpp"

namespace lumetracharts::core {

inline constexpr std::int64_t MIN_SERIES_TIME = -62167219200;  // 0000-01-01 00:00:00 UTC
inline constexpr std::int64_t MAX_SERIES_TIME = 253402300799;  // 9999-12-31 23:59:59 UTC

enum class InvalidTimeReason : std::uint8_t { NotFinite = 0, NotWholeSeconds = 1, OutOfRange = 2 };

enum class TimeUnitHint : std::uint8_t { Milliseconds = 0, Microseconds = 1, Nanoseconds = 2, None = 255 };

struct TimeValueError {
  InvalidTimeReason reason;
  // None for the reasons other than OutOfRange.
  TimeUnitHint hint;
  friend bool operator==(const TimeValueError&, const TimeValueError&) = default;
};

torvelane::foundation::Result<std::int64_t, TimeValueError> time_from_seconds_f64(double seconds);

}  // namespace lumetracharts::core
