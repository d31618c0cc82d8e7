#include "rithmic_protocol/price_conversion.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

namespace torvelane::rithmic_protocol {

namespace {

// Above this the integer digits alone overflow a signed 64-bit mantissa, so
// the value fails without being rendered in full.
constexpr double LARGEST_RENDERED = 1.0e19;

// Every power of ten up to 10^22 is exact in a double.
constexpr std::array<double, MAX_PRICE_SCALE + 1> POWERS_OF_TEN = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

// The mantissa without the text, where that gives the same answer: below
// 2^40 the product carries an error under 2^-13, so a product farther than
// that from a rounding tie rounds as the exact decimal rendering does, and the
// exact quotient of two exact doubles is the rendering read back. Empty when
// the text must decide.
std::optional<std::int64_t> mantissa_without_text(double value, std::uint8_t scale) {
  constexpr double LARGEST_QUICK = 0x1p40;
  constexpr double TIE_MARGIN = 0x1p-12;
  const double power = POWERS_OF_TEN[scale];
  const double scaled = value * power;
  if (!(scaled < LARGEST_QUICK))
    return std::nullopt;
  const double rounded = std::floor(scaled + 0.5);
  if (std::fabs(scaled - rounded) > 0.5 - TIE_MARGIN)
    return std::nullopt;
  return static_cast<std::int64_t>(rounded);
}

bool reads_back(double parsed, double value) {
  const double tolerance = std::max(std::fabs(value), 1.0) * std::numeric_limits<double>::epsilon() * 4.0;
  return !(std::fabs(parsed - value) > tolerance);
}

}  // namespace

foundation::Result<std::int64_t, InvalidNumberFailure> price_from_f64(double value, std::uint8_t scale) {
  if (!std::isfinite(value) || !(value > 0.0) || scale > MAX_PRICE_SCALE)
    return foundation::fail(InvalidNumberFailure{});
  if (value >= LARGEST_RENDERED)
    return foundation::fail(InvalidNumberFailure{});
  if (const auto quick = mantissa_without_text(value, scale)) {
    if (!reads_back(static_cast<double>(*quick) / POWERS_OF_TEN[scale], value))
      return foundation::fail(InvalidNumberFailure{});
    return *quick;
  }

  // 20 integer digits, a point and 18 fraction digits.
  std::array<char, 48> text{};
  const auto rendered =
      std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, scale);
  if (rendered.ec != std::errc{})
    return foundation::fail(InvalidNumberFailure{});

  double parsed = 0.0;
  const auto read_back = std::from_chars(text.data(), rendered.ptr, parsed, std::chars_format::fixed);
  if (read_back.ec != std::errc{} || read_back.ptr != rendered.ptr)
    return foundation::fail(InvalidNumberFailure{});
  if (!reads_back(parsed, value))
    return foundation::fail(InvalidNumberFailure{});

  std::array<char, 48> digits{};
  std::size_t count = 0;
  for (const char* c = text.data(); c != rendered.ptr; ++c) {
    if (*c != '.')
      digits[count++] = *c;
  }
  std::int64_t mantissa = 0;
  const auto integer = std::from_chars(digits.data(), digits.data() + count, mantissa);
  if (integer.ec != std::errc{} || integer.ptr != digits.data() + count)
    return foundation::fail(InvalidNumberFailure{});
  return mantissa;
}

foundation::Result<std::int64_t, InvalidNumberFailure> quantity_from_size(std::uint32_t size,
                                                                          std::uint8_t scale) {
  if (size == 0 || scale > MAX_PRICE_SCALE)
    return foundation::fail(InvalidNumberFailure{});
  std::int64_t power = 1;
  for (std::uint8_t i = 0; i < scale; ++i)
    power *= 10;
  std::int64_t quantity = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(size), power, &quantity))
    return foundation::fail(InvalidNumberFailure{});
  return quantity;
}

}  // namespace torvelane::rithmic_protocol
