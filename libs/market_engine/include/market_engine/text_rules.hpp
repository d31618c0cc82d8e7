// Text rules of the market data model: UTF-8 decoding, the Unicode White_Space
// classification behind "blank" identity texts, and control-character
// screening. Pure functions over borrowed bytes; they allocate nothing and may
// run on any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace torvelane::market_engine {

// The longest identity text a canonical record accepts, in bytes.
inline constexpr std::size_t MAX_IDENTITY_BYTES = 256;

// One decoded scalar value and the number of bytes it took. A malformed
// sequence (overlong form, surrogate, value above U+10FFFF, truncated or stray
// continuation byte) decodes as `valid == false` over one byte.
struct Utf8Scalar {
  char32_t value;
  std::size_t length;
  bool valid;
};

namespace detail {
// decode_utf8 of a text that starts with a byte above 0x7F.
Utf8Scalar decode_utf8_sequence(std::string_view text) noexcept;
}  // namespace detail

// Decodes the scalar value that starts `text`; `text` must not be empty.
// Inline for ASCII, nearly every byte of the identity texts each event
// carries.
inline Utf8Scalar decode_utf8(std::string_view text) noexcept {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80)
    return {lead, 1, true};
  return detail::decode_utf8_sequence(text);
}

// The Unicode White_Space property.
constexpr bool is_unicode_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// True when nothing is left after trimming Unicode white space from both ends;
// an empty text is blank. A malformed byte is not white space. Inline: every
// event's identity texts are checked, and most end at their first byte.
inline bool is_blank(std::string_view text) noexcept {
  while (!text.empty()) {
    const Utf8Scalar scalar = decode_utf8(text);
    if (!scalar.valid || !is_unicode_white_space(scalar.value))
      return false;
    text.remove_prefix(scalar.length);
  }
  return true;
}

// The text with leading and trailing Unicode white space removed.
std::string_view trim_unicode_white_space(std::string_view text) noexcept;

// True when the text holds a code point below U+0020 or from U+007F to U+009F,
// or a malformed UTF-8 sequence (which no well-formed identity can carry).
bool has_control_character(std::string_view text) noexcept;

// Number of Unicode scalar values; each malformed byte counts as one.
std::size_t count_scalar_values(std::string_view text) noexcept;

}  // namespace torvelane::market_engine
