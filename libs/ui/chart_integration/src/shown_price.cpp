#include "chart_integration/shown_price.hpp"

#include <algorithm>

#include "lumetracharts_core/price_format.hpp"

namespace torvelane::chart_integration {

namespace {

constexpr std::uint32_t MAX_SCALE = 18;
constexpr std::string_view MINUS = "\u2212";

std::uint64_t power_of_ten(std::uint32_t exponent) {
  std::uint64_t value = 1;
  for (std::uint32_t i = 0; i < exponent; ++i)
    value *= 10;
  return value;
}

}  // namespace

std::string shown_price_text(std::int64_t mantissa, std::uint32_t scale, std::uint32_t decimals) {
  scale = std::min(scale, MAX_SCALE);
  decimals = std::min(decimals, lumetracharts::core::MAX_PRICE_PRECISION);
  const std::uint32_t kept = std::min(decimals, scale);
  // Digit by digit on the mantissa, where every digit is exact (a double
  // holds only 15 to 17 of them); its magnitude as unsigned, so that -2^63
  // works.
  const std::uint64_t magnitude = mantissa < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(mantissa)
                                               : static_cast<std::uint64_t>(mantissa);
  const std::uint64_t divisor = power_of_ten(scale - kept);
  // As the chart's labels: a fraction rounds half away from zero, a whole
  // number without decimals is cut to its whole part.
  const bool rounds = decimals > 0 && magnitude % divisor >= divisor - divisor / 2;
  const std::uint64_t rounded = magnitude / divisor + (rounds ? 1 : 0);
  const std::uint64_t unit = power_of_ten(kept);
  const std::string whole = std::to_string(rounded / unit);
  std::string text;
  // The chart signs every negative price, also one that shows as zero.
  if (mantissa < 0)
    text += MINUS;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0)
      text += ',';
    text += whole[i];
  }
  if (decimals > 0) {
    const std::string fraction = kept > 0 ? std::to_string(rounded % unit) : std::string();
    text += '.';
    text.append(kept - fraction.size(), '0');
    text += fraction;
    text.append(decimals - kept, '0');
  }
  return text;
}

}  // namespace torvelane::chart_integration
