// Conversions of logical geometry to whole device pixels: rounding half away
// from zero, flooring and ceiling into the 32-bit range with saturation, NaN
// becoming 0, so that no input coordinate can overflow a command field.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define LUMETRACHARTS_RENDER_SSE2 1
#endif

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

struct RoundedPair {
  std::int32_t first = 0;
  std::int32_t second = 0;
  // Both results lie within +-MODERATE_PIXELS: sums and differences of a few
  // such values cannot leave the i32 range, so writers may skip saturating.
  bool moderate = false;
};

inline constexpr double MODERATE_PIXELS = 536870912.0;  // 2^29

// round_i32 of two values at once. Bar geometry rounds five coordinates per
// candle; in pairs, on SSE2, that is half the instructions. After clamping,
// half away from zero is the truncation of v + copysign(0.5 - 2^-54, v): below
// one half the sum stays under 1, and where it is inexact it rounds to the
// whole number that the exact sum would truncate to.
inline RoundedPair round_i32_pair(double first, double second) noexcept {
#if defined(LUMETRACHARTS_RENDER_SSE2)
  const __m128d sign_bit = _mm_set1_pd(-0.0);
  __m128d values = _mm_set_pd(second, first);
  values = _mm_and_pd(values, _mm_cmpord_pd(values, values));
  values = _mm_min_pd(_mm_max_pd(values, _mm_set1_pd(-2147483648.0)), _mm_set1_pd(2147483647.0));
  const __m128d half = _mm_or_pd(_mm_and_pd(values, sign_bit), _mm_set1_pd(0.49999999999999994));
  const __m128i rounded = _mm_cvttpd_epi32(_mm_add_pd(values, half));
  const __m128d magnitude = _mm_andnot_pd(sign_bit, values);
  const bool moderate = _mm_movemask_pd(_mm_cmple_pd(magnitude, _mm_set1_pd(MODERATE_PIXELS - 1.0))) == 3;
  return {_mm_cvtsi128_si32(rounded), _mm_cvtsi128_si32(_mm_shuffle_epi32(rounded, 1)), moderate};
#else
  const std::int32_t a = round_i32(first);
  const std::int32_t b = round_i32(second);
  const auto small = [](std::int32_t v) { return v >= -(1 << 29) && v <= (1 << 29); };
  return {a, b, small(a) && small(b)};
#endif
}

// Integer floor of value / 2 (toward negative infinity).
constexpr std::int64_t floor_half(std::int64_t value) noexcept {
  return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

}  // namespace lumetracharts::render
