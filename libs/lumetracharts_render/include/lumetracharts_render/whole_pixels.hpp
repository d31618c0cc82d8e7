// Conversions of logical geometry to whole device pixels: rounding half away
// from zero, flooring and ceiling into the 32-bit range with saturation, NaN
// becoming 0, so that no input coordinate can overflow a command field.
#pragma once

#include <algorithm>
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

namespace whole_pixels_detail {

// NaN becomes 0 and the rest is clamped to the i32 range; the bounds are whole,
// so clamping first gives the saturated result of every rounding below.
inline double clamp_to_i32_range(double value) noexcept {
  const double number = value == value ? value : 0.0;
  return std::min(std::max(number, -2147483648.0), 2147483647.0);
}

}  // namespace whole_pixels_detail

// Written with truncating conversions and no branches instead of std::round and
// std::floor: without SSE4.1 those are library calls, bar geometry makes
// several per bar, and a branch on the fraction of a price mispredicts half
// the time. Inside the i32 range the truncated part and the remainder are exact.
inline std::int32_t round_i32(double value) noexcept {
  const double clamped = whole_pixels_detail::clamp_to_i32_range(value);
  const auto whole = static_cast<std::int64_t>(clamped);
  const double rest = clamped - static_cast<double>(whole);
  return static_cast<std::int32_t>(whole + static_cast<std::int64_t>(rest >= 0.5) -
                                   static_cast<std::int64_t>(rest <= -0.5));
}

inline std::int32_t floor_i32(double value) noexcept {
  const double clamped = whole_pixels_detail::clamp_to_i32_range(value);
  const auto whole = static_cast<std::int64_t>(clamped);
  return static_cast<std::int32_t>(whole - static_cast<std::int64_t>(static_cast<double>(whole) > clamped));
}

inline std::int32_t ceil_i32(double value) noexcept {
  const double clamped = whole_pixels_detail::clamp_to_i32_range(value);
  const auto whole = static_cast<std::int64_t>(clamped);
  return static_cast<std::int32_t>(whole + static_cast<std::int64_t>(static_cast<double>(whole) < clamped));
}

// Integer floor of value / 2 (toward negative infinity).
constexpr std::int64_t floor_half(std::int64_t value) noexcept {
  return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

}  // namespace lumetracharts::render
