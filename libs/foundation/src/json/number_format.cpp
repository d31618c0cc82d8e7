/*
 * Appends numbers to a caller's string as JSON text, leaving what it already holds in place.
 * Doubles are reduced to their shortest round-trip digits and a decimal point position, which
 * picks plain or exponent form. Each double gets a '.' or an 'e', so 3.0 never reads like the
 * integer 3.
 */
#include "foundation/json/number_format.hpp"

#include <cassert>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace torvelane::foundation::json {

namespace {

void append_exponent(std::string& out, int exponent) {
  out += 'e';
  // A double's exponent needs at most four characters, as in -324.
  char buffer[8];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, exponent);
  out.append(buffer, result.ptr);
}

}  // namespace

void append_double(std::string& out, double value) {
  assert(std::isfinite(value));
  // Scientific to_chars gives the shortest round-trip digits, which are then
  // laid out by magnitude: d[.ddd]e±x.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  assert(result.ec == std::errc());
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  if (!text.empty() && text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  const std::string_view mantissa = text.substr(0, e);
  int exponent = 0;
  // from_chars rejects a leading '+', so it is stepped over; a '-' is left for it to read.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);

  char digits[24];
  int length = 0;
  for (const char c : mantissa) {
    if (c != '.')
      digits[length++] = c;
  }
  // value = 0.d1d2...dn x 10^point
  const int point = exponent + 1;
  const std::string_view d(digits, static_cast<std::size_t>(length));

  // 1500 gives digits 15 and point 4, so two zeros are added: 1500.0. Zero gives 0.0.
  if (point >= length && point <= 16) {
    out += d;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += d.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += d.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    // 0.00012 has point -3, hence three zeros before 12.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += d;
  } else if (length == 1) {
    out += d;
    append_exponent(out, point - 1);
  } else {
    out += d.front();
    out += '.';
    out += d.substr(1);
    append_exponent(out, point - 1);
  }
}

// The longest 64-bit values, signed or unsigned, take 20 characters, so the conversion cannot run
// out of room.
void append_integer(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_integer(std::string& out, std::uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace torvelane::foundation::json
