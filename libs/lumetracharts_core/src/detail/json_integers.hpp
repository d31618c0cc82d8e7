// How every option reader takes an unsigned integer from a JSON number: digits
// only, no fraction, exponent or minus sign, so "-0" is never one (it is the
// negative zero a writer of integers does not produce, and the line style
// names the minus sign outright). Integers past 64 bits keep their digits in
// the number's text, which the readers that fold or clamp large values use.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "foundation/json/value.hpp"

namespace lumetracharts::core::detail {

// An unsigned integer that fits 64 bits; none for "-0", for any other number
// form and for every other kind. A value built in code has no text and counts
// by its kind.
inline std::optional<std::uint64_t> json_unsigned(const torvelane::foundation::json::Value& value) {
  const auto u = value.get_uint64();
  if (!u || value.number_text().starts_with('-'))
    return std::nullopt;
  return u;
}

// True for a parsed integer past 64 bits (the reader keeps it as a double
// with its digits).
inline bool json_unsigned_beyond_64_bits(const torvelane::foundation::json::Value& value) {
  if (value.kind() != torvelane::foundation::json::Kind::Double)
    return false;
  const std::string_view text = value.number_text();
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The lowest 8 bits of an unsigned integer of any size.
inline std::optional<std::uint8_t> json_unsigned_lowest_byte(
    const torvelane::foundation::json::Value& value) {
  if (const auto u = json_unsigned(value))
    return static_cast<std::uint8_t>(*u % 256);
  if (!json_unsigned_beyond_64_bits(value))
    return std::nullopt;
  unsigned remainder = 0;
  for (const char digit : value.number_text())
    remainder = (remainder * 10 + static_cast<unsigned>(digit - '0')) % 256;
  return static_cast<std::uint8_t>(remainder);
}

}  // namespace lumetracharts::core::detail
