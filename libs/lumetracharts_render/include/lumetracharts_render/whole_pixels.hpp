// Conversions of logical geometry to whole device pixels: rounding half away
// from zero, flooring and ceiling into the 32-bit range with saturation, NaN
// becoming 0, so that no input coordinate can overflow a command field.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace lumetracharts::render {

constexpr std::int32_t saturate_i32(std::int64_t value) noexcept {
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value < std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

// A whole-valued double (or NaN or an infinity) into i32.
inline std::int32_t saturate_i32(double whole) noexcept {
  if (std::isnan(whole)) {
    return 0;
  }
  if (whole >= 2147483647.0) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (whole <= -2147483648.0) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(whole);
}

// std::round rounds halves away from zero.
inline std::int32_t round_i32(double value) noexcept {
  return saturate_i32(std::round(value));
}
inline std::int32_t floor_i32(double value) noexcept {
  return saturate_i32(std::floor(value));
}
inline std::int32_t ceil_i32(double value) noexcept {
  return saturate_i32(std::ceil(value));
}

// Integer floor of value / 2 (toward negative infinity).
constexpr std::int64_t floor_half(std::int64_t value) noexcept {
  return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

}  // namespace lumetracharts::render
