#include "terminal_ui/order_book_numbers.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace torvelane::terminal_ui {
namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr std::array<std::uint64_t, 19> POWERS = [] {
  std::array<std::uint64_t, 19> powers{};
  powers[0] = 1;
  for (std::size_t i = 1; i < powers.size(); ++i)
    powers[i] = powers[i - 1] * 10U;
  return powers;
}();

// The magnitude as an unsigned value, so that the most negative mantissa has one.
constexpr std::uint64_t magnitude(std::int64_t v) {
  return v < 0 ? 0U - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// A sign, twenty integer digits, a point and eighteen fraction digits fit.
using Buffer = std::array<char, 48>;

// Writes the decimal digits of `v` ending just before `end`; returns the first.
char* write_digits(char* end, std::uint64_t v) {
  do {
    *--end = static_cast<char>('0' + v % 10U);
    v /= 10U;
  } while (v != 0);
  return end;
}

// Writes exactly `count` digits of `v` (zero-padded) ending before `end`.
char* write_padded(char* end, std::uint64_t v, std::uint8_t count) {
  for (std::uint8_t i = 0; i < count; ++i) {
    *--end = static_cast<char>('0' + v % 10U);
    v /= 10U;
  }
  return end;
}

// The fixed-point text into the tail of `buffer`; returns its view.
std::string_view fixed_point(Buffer& buffer, std::int64_t mantissa, std::uint8_t scale) {
  char* const end = buffer.data() + buffer.size();
  const std::uint64_t abs = magnitude(mantissa);
  char* first = nullptr;
  if (scale == 0) {
    first = write_digits(end, abs);
  } else {
    const std::uint64_t unit = POWERS[scale];
    char* point = write_padded(end, abs % unit, scale);
    *--point = '.';
    first = write_digits(point, abs / unit);
  }
  if (mantissa < 0)
    *--first = '-';
  return {first, static_cast<std::size_t>(end - first)};
}

std::string_view trimmed(std::string_view text) {
  if (text.find('.') == std::string_view::npos)
    return text;
  while (text.back() == '0')
    text.remove_suffix(1);
  if (text.back() == '.')
    text.remove_suffix(1);
  return text;
}

}  // namespace

std::string format_fixed_point(std::int64_t mantissa, std::uint8_t scale) {
  Buffer buffer;
  return std::string(fixed_point(buffer, mantissa, scale));
}

std::string format_trimmed_decimal(std::int64_t mantissa, std::uint8_t scale) {
  Buffer buffer;
  return std::string(trimmed(fixed_point(buffer, mantissa, scale)));
}

std::string format_order_book_size(std::int64_t size, std::uint8_t scale) {
  if (scale <= 4)
    return format_trimmed_decimal(size, scale);
  const Wide step = POWERS[scale - 4U];
  const Wide rounded = (static_cast<Wide>(magnitude(size)) + step / 2) / step;
  if (size != 0 && rounded == 0)
    return "<0.0001";
  // At most 2^63 / 10 after the division, so it fits a signed value.
  const auto q = static_cast<std::int64_t>(rounded);
  return format_trimmed_decimal(size < 0 ? -q : q, 4);
}

std::string format_order_book_price(std::int64_t price, std::uint8_t scale) {
  std::uint8_t significant = scale;
  if (scale != 0 && price % 10 == 0) {
    std::uint8_t zeros = 0;
    std::uint64_t abs = magnitude(price);
    while (zeros < scale && (abs == 0 || abs % 10U == 0)) {
      ++zeros;
      abs /= 10U;
    }
    significant = static_cast<std::uint8_t>(scale - zeros);
  }
  const std::uint8_t least = scale < 2 ? scale : 2;
  const std::uint8_t decimals = significant > least ? significant : least;
  // Exact: only zero digits are dropped.
  const std::int64_t reduced = price / static_cast<std::int64_t>(POWERS[scale - decimals]);

  Buffer buffer;
  std::string_view text = fixed_point(buffer, reduced, decimals);
  const bool negative = text.front() == '-';
  if (negative)
    text.remove_prefix(1);
  const std::size_t point = text.find('.');
  const std::string_view integer = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point);

  std::array<char, 64> out{};
  std::size_t n = 0;
  if (negative)
    out[n++] = '-';
  for (std::size_t i = 0; i < integer.size(); ++i) {
    if (i != 0 && (integer.size() - i) % 3 == 0)
      out[n++] = ',';
    out[n++] = integer[i];
  }
  for (const char c : fraction)
    out[n++] = c;
  return std::string(out.data(), n);
}

}  // namespace torvelane::terminal_ui
