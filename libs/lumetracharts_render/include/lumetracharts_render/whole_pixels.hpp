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

// Written with truncating conversions instead of std::round and std::floor:
// without SSE4.1 those are library calls, and bar geometry makes several per
// bar. Inside the i32 range the truncated part and the remainder are exact.
inline std::int32_t round_i32(double value) noexcept {
  if (!(value > -2147483648.5 && value < 2147483647.5)) {
    return saturate_i32(value);
  }
  auto whole = static_cast<std::int64_t>(value);
  const double rest = value - static_cast<double>(whole);
  if (rest >= 0.5) {
    ++whole;
  } else if (rest <= -0.5) {
    --whole;
  }
  return saturate_i32(whole);
}

inline std::int32_t floor_i32(double value) noexcept {
  if (!(value > -2147483649.0 && value < 2147483648.0)) {
    return saturate_i32(value);
  }
  auto whole = static_cast<std::int64_t>(value);
  if (static_cast<double>(whole) > value) {
    --whole;
  }
  return saturate_i32(whole);
}

inline std::int32_t ceil_i32(double value) noexcept {
  if (!(value > -2147483649.0 && value < 2147483648.0)) {
    return saturate_i32(value);
  }
  auto whole = static_cast<std::int64_t>(value);
  if (static_cast<double>(whole) < value) {
    ++whole;
  }
  return saturate_i32(whole);
}

// Integer floor of value / 2 (toward negative infinity).
constexpr std::int64_t floor_half(std::int64_t value) noexcept {
  return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

}  // namespace lumetracharts::render
