// Strict UTF-8 (no overlong forms, surrogates or code points past U+10FFFF)
// and Unicode white space over valid text.
#pragma once

#include <cstddef>
#include <string_view>

namespace torvelane::account_runtime::detail {

// Walks the text one sequence at a time: the lead byte sets the length and the top bits, and each
// continuation byte adds six more. Empty text is valid.
inline bool is_valid_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t point = 0;
    if (lead < 0x80) {
      ++at;
      continue;
    }
    // 0xC0 and 0xC1 could only start overlong forms and 0xF5 and up would pass U+10FFFF, so those
    // leads fall through to the refusal, as does a stray continuation byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      point = lead & 0x07;
    } else {
      return false;
    }
    // Must come before the continuation bytes are read; a sequence cut off by the end of the text
    // is refused here.
    if (at + length > text.size())
      return false;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80)
        return false;
      point = (point << 6) | (next & 0x3F);
    }
    // The lead ranges alone let some bad forms in. E0 80 AF decodes to 0x2F, below the three-byte
    // minimum of 0x800, and ED A0 80 decodes to the surrogate 0xD800.
    const char32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
      return false;
    at += length;
  }
  return true;
}

// One code point of valid UTF-8 (checked by the caller) at `at`.
inline char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // Plain thresholds are enough because valid text never has a continuation byte or an overlong
  // lead in this position.
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t point = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t i = 1; i < length && at + i < text.size(); ++i)
    point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  at += length;
  return point;
}

inline bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Needs valid UTF-8, as next_code_point does. Empty text and text made up only of white space give
// false.
inline bool has_visible_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (!is_unicode_white_space(next_code_point(text, at)))
      return true;
  }
  return false;
}

}  // namespace torvelane::account_runtime::detail
