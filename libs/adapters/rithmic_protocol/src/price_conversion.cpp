#include "rithmic_protocol/price_conversion.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace torvelane::rithmic_protocol {

namespace {

// Above this the integer digits alone overflow a signed 64-bit mantissa, so
// the value fails without being rendered in full.
constexpr double LARGEST_RENDERED = 1.0e19;

}  // namespace

foundation::Result<std::int64_t, InvalidNumberFailure> price_from_f64(double value, std::uint8_t scale) {
  if (!std::isfinite(value) || !(value > 0.0) || scale > MAX_PRICE_SCALE)
    return foundation::fail(InvalidNumberFailure{});
  if (value >= LARGEST_RENDERED)
    return foundation::fail(InvalidNumberFailure{});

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
  const double tolerance = std::max(std::fabs(value), 1.0) * std::numeric_limits<double>::epsilon() * 4.0;
  if (std::fabs(parsed - value) > tolerance)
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
