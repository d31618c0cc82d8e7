// The engine's fixed-point decimal: a signed 64-bit mantissa and a decimal
// scale of 0 to MAX_DECIMAL_SCALE; the value is mantissa x 10^-scale. Canonical
// records store the mantissa alone and take the scale from their instrument;
// this type joins the two where a value crosses between scales. Header-only,
// constexpr, allocation-free.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string_view>

#include "foundation/result.hpp"
#include "market_engine/validation_error.hpp"

namespace torvelane::market_engine {

enum class FixedPointError : std::uint8_t { ScaleOutOfRange, Overflow, Inexact };

constexpr std::string_view message(FixedPointError error) noexcept {
  switch (error) {
    case FixedPointError::ScaleOutOfRange:
      return "decimal scale exceeds 18";
    case FixedPointError::Overflow:
      return "decimal value overflowed";
    case FixedPointError::Inexact:
      return "decimal value is not exact at the requested scale";
  }
  return {};
}

namespace detail {
// Wide enough for any mantissa times any power of ten up to 10^18.
__extension__ typedef __int128 WideInteger;
}  // namespace detail

inline constexpr std::array<std::int64_t, MAX_DECIMAL_SCALE + 1> POWERS_OF_TEN = [] {
  std::array<std::int64_t, MAX_DECIMAL_SCALE + 1> powers{};
  powers[0] = 1;
  for (std::size_t i = 1; i < powers.size(); ++i)
    powers[i] = powers[i - 1] * 10;
  return powers;
}();

class FixedPoint {
 public:
  static constexpr foundation::Result<FixedPoint, FixedPointError> make(std::int64_t mantissa,
                                                                        std::uint32_t scale) noexcept {
    if (scale > MAX_DECIMAL_SCALE)
      return foundation::fail(FixedPointError::ScaleOutOfRange);
    return FixedPoint(mantissa, static_cast<std::uint8_t>(scale));
  }

  constexpr std::int64_t mantissa() const noexcept { return mantissa_; }
  constexpr std::uint8_t scale() const noexcept { return scale_; }

  // The same value at another scale; fails when it does not fit in 64 bits or
  // would lose digits.
  constexpr foundation::Result<FixedPoint, FixedPointError> rescale(std::uint32_t scale) const noexcept {
    if (scale > MAX_DECIMAL_SCALE)
      return foundation::fail(FixedPointError::ScaleOutOfRange);
    if (scale >= scale_) {
      std::int64_t widened = 0;
      if (__builtin_mul_overflow(mantissa_, POWERS_OF_TEN[scale - scale_], &widened))
        return foundation::fail(FixedPointError::Overflow);
      return FixedPoint(widened, static_cast<std::uint8_t>(scale));
    }
    const std::int64_t divisor = POWERS_OF_TEN[scale_ - scale];
    if (mantissa_ % divisor != 0)
      return foundation::fail(FixedPointError::Inexact);
    return FixedPoint(mantissa_ / divisor, static_cast<std::uint8_t>(scale));
  }

  // Compares values, not representations: 1.50 at scale 2 equals 1.5 at scale 1.
  friend constexpr std::strong_ordering operator<=>(const FixedPoint& a, const FixedPoint& b) noexcept {
    const std::uint8_t scale = a.scale_ > b.scale_ ? a.scale_ : b.scale_;
    const auto left = static_cast<detail::WideInteger>(a.mantissa_) * POWERS_OF_TEN[scale - a.scale_];
    const auto right = static_cast<detail::WideInteger>(b.mantissa_) * POWERS_OF_TEN[scale - b.scale_];
    if (left < right)
      return std::strong_ordering::less;
    return left > right ? std::strong_ordering::greater : std::strong_ordering::equal;
  }
  friend constexpr bool operator==(const FixedPoint& a, const FixedPoint& b) noexcept {
    return (a <=> b) == std::strong_ordering::equal;
  }

 private:
  constexpr FixedPoint(std::int64_t mantissa, std::uint8_t scale) noexcept
      : mantissa_(mantissa), scale_(scale) {}

  std::int64_t mantissa_;
  std::uint8_t scale_;
};

}  // namespace torvelane::market_engine
