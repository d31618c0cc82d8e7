/*
 * Turns a CSS colour text into one 32-bit value with red in the top byte, then green, blue and
 * alpha. The text is trimmed and its start picks the route: hex digits, the word "transparent", or
 * the rgb()/rgba() form. The last splits its arguments at commas, reads each as a number and
 * clamps it to a byte. Helpers report a bad text as an empty optional, which reaches the caller
 * unchanged; nothing throws or allocates.
 */
#include "lumetracharts_core/css_color.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string_view>

namespace lumetracharts::core {

namespace {

// Byte length of the White_Space character that starts `text`, or 0.
std::size_t leading_space(std::string_view text) noexcept {
  if (text.empty())
    return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D))
    return 1;
  // Matches the UTF-8 bytes of U+0085 and U+00A0. The size is checked before each further byte is
  // read, so a sequence cut off at the end counts as no space.
  if (text.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  }
  if (text.size() < 3)
    return 0;
  const auto b1 = static_cast<unsigned char>(text[1]);
  const auto b2 = static_cast<unsigned char>(text[2]);
  if (b0 == 0xE1)
    return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
  if (b0 == 0xE2 && b1 == 0x80)
    return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
  if (b0 == 0xE2 && b1 == 0x81)
    return b2 == 0x9F ? 3 : 0;
  if (b0 == 0xE3)
    return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
  return 0;
}

// Byte length of the White_Space character that ends `text`, or 0. Every
// candidate is tried from its possible start, so a continuation byte of some
// other character is never mistaken for the end of a space.
std::size_t trailing_space(std::string_view text) noexcept {
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    if (leading_space(text.substr(text.size() - length)) == length)
      return length;
  }
  return 0;
}

std::string_view trim(std::string_view text) noexcept {
  // Removes one whole character per pass. A text of nothing but spaces ends up empty, for which
  // both helpers return 0, so the loops stop.
  while (const auto n = leading_space(text))
    text.remove_prefix(n);
  while (const auto n = trailing_space(text))
    text.remove_suffix(n);
  return text;
}

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Folds ASCII letters only and ignores the locale; bytes of multi-byte characters pass through
// unchanged.
char lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The prefix must already be lower case, since only `text` is folded.
bool starts_with_folded(std::string_view text, std::string_view lower_prefix) noexcept {
  if (text.size() < lower_prefix.size())
    return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    if (lower(text[i]) != lower_prefix[i])
      return false;
  }
  return true;
}

bool equals_folded(std::string_view text, std::string_view lower_word) noexcept {
  return text.size() == lower_word.size() && starts_with_folded(text, lower_word);
}

// Expects a text that starts with "#", as the caller has checked; lengths below include that sign.
std::optional<PackedColor> parse_hex(std::string_view text) noexcept {
  const std::string_view digits = text.substr(1);
  if (text.size() == 4 || text.size() == 5) {
    // Without an alpha digit the low byte starts at 255, opaque. With one it starts at 0, because
    // the digits are merged in by OR.
    PackedColor color = text.size() == 4 ? 0xFFU : 0U;
    for (std::size_t k = 0; k < digits.size(); ++k) {
      const int d = hex_digit(digits[k]);
      if (d < 0)
        return std::nullopt;
      // Multiplying by 17 doubles the digit: 8 becomes 136, or 0x88. So "#f80" gives 0xFF8800FF.
      color |= static_cast<PackedColor>(d * 17) << (24 - 8 * k);
    }
    return color;
  }
  if (text.size() != 7 && text.size() != 9)
    return std::nullopt;
  std::string_view number = digits;
  if (number.front() == '+')
    number.remove_prefix(1);
  PackedColor value = 0;
  for (const char c : number) {
    const int d = hex_digit(c);
    if (d < 0)
      return std::nullopt;
    value = (value << 4) | static_cast<PackedColor>(d);
  }
  // Six digits fill only the low 24 bits, so they move up a byte to make room for an opaque alpha.
  return text.size() == 7 ? (value << 8) | 0xFFU : value;
}

// For a checked decimal text without sign: whether its value is 1 or more,
// from the place of its first non-zero digit and its exponent.
bool magnitude_at_least_one(std::string_view body) noexcept {
  const auto e = body.find_first_of("eE");
  const std::string_view mantissa = body.substr(0, e);
  const auto point = mantissa.find('.');
  // Skips leading zeros and the point together. For "0.05e2" the first non-zero digit is at 3 and
  // the point at 1, so the order is -2; adding the exponent 2 gives 0, hence at least 1.
  const auto first = mantissa.find_first_not_of("0.");
  if (first == std::string_view::npos)
    return false;
  const auto point_at = point == std::string_view::npos ? mantissa.size() : point;
  // Decimal order of the first non-zero digit: 0 for units, -1 for tenths.
  const long long order = first < point_at ? static_cast<long long>(point_at - first - 1)
                                           : -static_cast<long long>(first - point_at);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = body.substr(e + 1);
    const bool minus = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
      digits.remove_prefix(1);
    // The cap keeps a very long exponent from overflowing while leaving its sign and scale
    // decisive.
    for (const char c : digits)
      exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
    if (minus)
      exponent = -exponent;
  }
  return order + exponent >= 0;
}

// A decimal number as a float reader takes it: sign, digits with an optional
// fraction (one digit at least), optional exponent; or inf, infinity, nan.
std::optional<double> parse_number(std::string_view piece) noexcept {
  std::string_view body = piece;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (equals_folded(body, "inf") || equals_folded(body, "infinity"))
    return negative ? -INFINITY : INFINITY;
  if (equals_folded(body, "nan"))
    return NAN;

  // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." alone
  // does not.
  std::size_t i = 0;
  std::size_t digits = 0;
  const auto skip_digits = [&] {
    std::size_t n = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
      ++i;
      ++n;
    }
    return n;
  };
  digits += skip_digits();
  if (i < body.size() && body[i] == '.') {
    ++i;
    digits += skip_digits();
  }
  if (digits == 0)
    return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-'))
      ++i;
    if (skip_digits() == 0)
      return std::nullopt;
  }
  // Anything left over, such as the sign in "50%", rejects the whole number.
  if (i != body.size())
    return std::nullopt;

  // from_chars takes no leading "+"; the grammar is already checked above.
  const std::string_view unsigned_text = piece.front() == '+' ? piece.substr(1) : piece;
  double value = 0.0;
  const auto [end, ec] =
      std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Past the double range: infinite when the magnitude is 1 or more, zero
    // otherwise; the clamp turns either into the same byte as the exact value.
    value = magnitude_at_least_one(body) ? INFINITY : 0.0;
    return negative ? -value : value;
  }
  if (ec != std::errc() || end != unsigned_text.data() + unsigned_text.size())
    return std::nullopt;
  return value;
}

// NaN and negatives become 0 and large values 255 before the cast, because converting a double
// outside the target's range is undefined. The cast truncates, so callers round first.
std::uint32_t channel_byte(double value) noexcept {
  if (std::isnan(value) || value < 0.0)
    return 0;
  if (value > 255.0)
    return 255;
  return static_cast<std::uint32_t>(value);
}

// Both names take three or four arguments; the name does not decide whether alpha is allowed.
std::optional<PackedColor> parse_functional(std::string_view text) noexcept {
  std::string_view rest;
  if (starts_with_folded(text, "rgba("))
    rest = text.substr(5);
  else if (starts_with_folded(text, "rgb("))
    rest = text.substr(4);
  else
    return std::nullopt;
  if (rest.empty() || rest.back() != ')')
    return std::nullopt;
  std::string_view inner = rest.substr(0, rest.size() - 1);

  std::array<double, 4> values{};
  std::size_t count = 0;
  while (true) {
    const auto comma = inner.find(',');
    const auto piece = trim(inner.substr(0, comma));
    // Stops a fifth argument before it could be written past the array. An empty argument, as
    // after a trailing comma, fails in parse_number instead.
    if (count == values.size())
      return std::nullopt;
    const auto value = parse_number(piece);
    if (!value)
      return std::nullopt;
    values[count++] = *value;
    if (comma == std::string_view::npos)
      break;
    inner.remove_prefix(comma + 1);
  }
  if (count < 3)
    return std::nullopt;
  // Alpha is given from 0 to 1 and scaled to a byte: 0.5 becomes 127.5 and rounds to 128. Left
  // out, it is opaque.
  const double alpha = count == 4 ? std::round(values[3] * 255.0) : 255.0;
  return channel_byte(std::round(values[0])) << 24 | channel_byte(std::round(values[1])) << 16 |
         channel_byte(std::round(values[2])) << 8 | channel_byte(alpha);
}

}  // namespace

std::optional<PackedColor> parse_css_color(std::string_view text) noexcept {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty())
    return std::nullopt;
  if (trimmed.front() == '#')
    return parse_hex(trimmed);
  if (equals_folded(trimmed, "transparent"))
    return 0U;
  // Whatever is neither hex nor "transparent" must be the functional form; other colour names give
  // an empty result.
  return parse_functional(trimmed);
}

}  // namespace lumetracharts::core
