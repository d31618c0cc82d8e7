#include "lumetracharts_core/volume_formatter.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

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
  // Room for 309 integer digits, the point and every requested decimal: on
  // the stack for the few decimals a legend asks for, which it asks every frame.
  const std::size_t room = static_cast<std::size_t>(decimals) + 320;
  std::array<char, 384> near{};
  std::string far;
  char* first = near.data();
  if (room > near.size()) {
    far.resize(room);
    first = far.data();
  }
  const auto result = std::to_chars(first, first + room, rounded, std::chars_format::fixed, decimals);
  std::string_view digits(first, static_cast<std::size_t>(result.ptr - first));
  if (digits.find('.') != std::string_view::npos) {
    digits = digits.substr(0, digits.find_last_not_of('0') + 1);
    if (digits.back() == '.')
      digits.remove_suffix(1);
  }
  return std::string(digits);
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
