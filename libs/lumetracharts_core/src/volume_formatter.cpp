#include "lumetracharts_core/volume_formatter.hpp"

#include <charconv>
#include <cmath>

namespace lumetracharts::core {

namespace {

using torvelane::foundation::fail;

struct Magnitude {
  double below;
  double divisor;
  const char* suffix;
};

// Each threshold sits where the smaller unit would round up to 1000 of itself.
constexpr Magnitude kMagnitudes[] = {
    {995.0, 1.0, ""},
    {999995.0, 1e3, "K"},
    {999999995.0, 1e6, "M"},
};

}  // namespace

torvelane::foundation::Result<std::string, FormatError> format_volume_number(double value,
                                                                             std::int32_t decimals) {
  if (decimals < 0 || decimals > 65535)
    return fail(FormatError::ArgumentOutOfRange);
  const double scale = std::pow(10.0, decimals);
  // From 309 decimals on the scale overflows and rounding through it would give
  // NaN; the value is already exact to every place such a count can print.
  const double rounded = std::isfinite(scale) ? std::round(value * scale) / scale : value;
  // Room for 309 integer digits, the point and every requested decimal.
  std::string out(static_cast<std::size_t>(decimals) + 320, '\0');
  const auto result =
      std::to_chars(out.data(), out.data() + out.size(), rounded, std::chars_format::fixed, decimals);
  out.resize(static_cast<std::size_t>(result.ptr - out.data()));
  if (out.find('.') != std::string::npos) {
    out.erase(out.find_last_not_of('0') + 1);
    if (out.back() == '.')
      out.pop_back();
  }
  return out;
}

torvelane::foundation::Result<std::string, FormatError> format_volume(double value, std::int32_t decimals) {
  std::string sign;
  // The sign bit, so that -0.0 and a negative that rounds to 0 still read "-0".
  if (std::signbit(value)) {
    sign = "-";
    value = -value;
  }
  const char* suffix = "B";
  double divisor = 1e9;
  for (const auto& magnitude : kMagnitudes) {
    if (value < magnitude.below) {
      suffix = magnitude.suffix;
      divisor = magnitude.divisor;
      break;
    }
  }
  auto number = format_volume_number(value / divisor, decimals);
  if (!number)
    return number;
  return sign + *number + suffix;
}

}  // namespace lumetracharts::core
