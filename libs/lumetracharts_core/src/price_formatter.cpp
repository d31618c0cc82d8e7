/*
 * Turns a price into text with a true minus sign, comma-grouped whole digits and a fraction
 * snapped to the smallest move. format_price splits the absolute value into a whole part and a
 * count of steps, one step being min_move / base, then joins sign, whole part and fraction.
 * format_percent reuses that result and passes its error through unchanged.
 */
#include "lumetracharts_core/price_formatter.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include "detail/scale_support.hpp"

namespace lumetracharts::core {

namespace {

using torvelane::foundation::fail;

constexpr std::string_view kMinusSign = "\xE2\x88\x92";  // U+2212
constexpr std::uint64_t kMaxFractionWidth = 16;

void append_grouped(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const auto count = static_cast<std::size_t>(end - digits);
  for (std::size_t i = 0; i < count; ++i) {
    // A comma goes in where the count of digits left is a multiple of three, so 1234567 becomes
    // 1,234,567. Testing i > 0 keeps 123 from starting with one.
    if (i > 0 && (count - i) % 3 == 0)
      out.push_back(',');
    out.push_back(digits[i]);
  }
}

}  // namespace

torvelane::foundation::Result<std::string, FormatError> pad_fraction_digits(std::uint64_t value,
                                                                            std::uint64_t width) {
  if (width > kMaxFractionWidth)
    return fail(FormatError::InvalidLength);
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const std::string_view text(digits, static_cast<std::size_t>(end - digits));
  if (width == 0)
    return std::string(text);
  // Only the last width digits stay, so 123 at width 2 gives 23, while a shorter value is
  // zero-filled, so 7 gives 07.
  if (text.size() >= width)
    return std::string(text.substr(text.size() - width));
  std::string out(width - text.size(), '0');
  out += text;
  return out;
}

torvelane::foundation::Result<std::string, FormatError> format_price(double value,
                                                                     const PriceFormatter& formatter) {
  if (formatter.decimals > kMaxFractionWidth)
    return fail(FormatError::InvalidLength);
  std::string out;
  // -0.0 and NaN compare false here and take no sign.
  if (value < 0.0)
    out += kMinusSign;
  const double a = std::fabs(value);
  double whole = std::floor(a);
  // Steps per whole unit. With base 100 and min_move 25 this is 4, so 1.30 counts round(5.2) - 4 =
  // 1 step and prints 1.25. With base 1 and min_move 5 it is 0.2, so 13 snaps to round(2.6) / 0.2
  // = 15.
  const double steps = static_cast<double>(formatter.base) / formatter.min_move;
  std::string fraction;
  if (steps > 1.0) {
    double frac = std::round(a * steps) - whole * steps;
    const double scale = std::pow(10.0, static_cast<double>(formatter.decimals));
    frac = std::round(frac * scale) / scale;
    // The fraction rounded up to a whole unit carries into the whole part.
    if (frac >= steps) {
      frac -= steps;
      whole += 1.0;
    }
    const auto digits =
        detail::saturating_u64(std::round(std::round(frac * scale) / scale * formatter.min_move));
    auto padded = pad_fraction_digits(digits, formatter.decimals);
    if (!padded)
      return fail(padded.error());
    fraction.push_back('.');
    fraction += *padded;
  } else {
    // Steps of a whole unit or more: the whole part itself is snapped.
    whole = std::round(whole * steps) / steps;
    if (formatter.decimals > 0) {
      fraction.push_back('.');
      fraction.append(formatter.decimals, '0');
    }
  }
  append_grouped(out, detail::saturating_u64(whole));
  out += fraction;
  return out;
}

torvelane::foundation::Result<std::string, FormatError> format_percent(double value,
                                                                       const PriceFormatter& formatter) {
  auto text = format_price(value, formatter);
  if (text)
    text->push_back('%');
  return text;
}

}  // namespace lumetracharts::core
