/*
 * Byte-level checks on text, independent of each other. The scan for control characters doesn't
 * validate UTF-8 and the validator accepts control characters, so a caller that needs both
 * properties has to run both.
 */
#include "platform_runtime/text_checks.hpp"

#include <cstddef>
#include <cstdint>

namespace torvelane::platform_runtime {

bool has_control_characters(std::string_view text) {
  if (text.empty())
    return true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte < 0x20 || byte == 0x7f)
      return true;
    // U+0080 to U+009F are the two-byte sequences C2 80 to C2 9F.
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<std::uint8_t>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f)
        return true;
    }
  }
  return false;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
      code = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      code = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      code = lead & 0x07u;
    } else {
      // Continuation bytes in lead position, C0 and C1 (which could only spell ASCII in two bytes)
      // and F5 upwards end here.
      return false;
    }
    if (text.size() - i < length)
      return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto continuation = static_cast<std::uint8_t>(text[i + k]);
      if ((continuation & 0xc0) != 0x80)
        return false;
      code = (code << 6) | (continuation & 0x3fu);
    }
    // E0 80 80 decodes to 0 and is refused as overlong, ED A0 80 gives the surrogate D800, and F4
    // 90 80 80 gives 0x110000, past the last code point.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10ffff ||
        (code >= 0xd800 && code <= 0xdfff))
      return false;
    i += length;
  }
  return true;
}

}  // namespace torvelane::platform_runtime
