// Numeric conventions shared by the scales, tick marks and formatters: change
// counters that never read 0 and f64 to integer conversions that saturate
// instead of invoking undefined behaviour.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace lumetracharts::core::detail {

// Consumers compare counters for inequality only; 0 is kept free so that a
// zero-initialised copy always differs from a live counter.
inline void bump_revision(std::uint64_t& revision) {
  revision = revision == std::numeric_limits<std::uint64_t>::max() ? 1 : revision + 1;
}

// NaN gives 0; values beyond the range give the nearest limit.
inline std::int64_t saturating_i64(double value) {
  if (std::isnan(value))
    return 0;
  // 2^63 is exactly representable; every double below it converts without overflow.
  if (value >= 9223372036854775808.0)
    return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0)
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// NaN and negative values give 0; values from 2^64 up give the largest u64.
inline std::uint64_t saturating_u64(double value) {
  if (std::isnan(value) || value <= 0.0)
    return 0;
  if (value >= 18446744073709551616.0)
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace lumetracharts::core::detail
