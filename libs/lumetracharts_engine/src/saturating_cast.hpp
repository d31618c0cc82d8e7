// The f64 to integer conversion of the frame builder and the pointer
// operations: NaN gives 0 and values beyond the range give the nearest limit,
// where a plain cast would be undefined behaviour.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace lumetracharts::engine::detail {

inline std::int64_t saturate_i64(double whole) {
  if (std::isnan(whole))
    return 0;
  // 2^63 is exactly representable; every double below it converts without overflow.
  if (whole >= 9223372036854775808.0)
    return std::numeric_limits<std::int64_t>::max();
  if (whole <= -9223372036854775808.0)
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(whole);
}

}  // namespace lumetracharts::engine::detail
