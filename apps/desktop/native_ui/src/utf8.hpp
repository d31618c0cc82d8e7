// One step of a strict UTF-8 decoder: a well-formed sequence gives its code
// point; anything else (a stray continuation, a truncated, overlong or
// surrogate sequence, a value past U+10FFFF) gives one invalid byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace torvelane::native_ui::detail {

struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 1;
  bool valid = false;
};

inline Decoded decode_utf8(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80)
    return {b0, 1, true};
  std::size_t n = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0U) == 0xC0U) {
    n = 2, cp = b0 & 0x1FU, min = 0x80;
  } else if ((b0 & 0xF0U) == 0xE0U) {
    n = 3, cp = b0 & 0x0FU, min = 0x800;
  } else if ((b0 & 0xF8U) == 0xF0U) {
    n = 4, cp = b0 & 0x07U, min = 0x10000;
  } else {
    return {};
  }
  if (i + n > s.size())
    return {};
  for (std::size_t k = 1; k < n; ++k) {
    const std::uint8_t b = byte(i + k);
    if ((b & 0xC0U) != 0x80U)
      return {};
    cp = (cp << 6U) | (b & 0x3FU);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return {};
  return {cp, n, true};
}

}  // namespace torvelane::native_ui::detail
