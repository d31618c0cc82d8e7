/*
 * Reads text one Unicode scalar value at a time and builds trimming, control character detection
 * and counting on that. Malformed input is flagged rather than skipped: trimming stops at it, and
 * has_control_character reports it as if it were a control character.
 */
#include "market_engine/text_rules.hpp"

#include <cstdint>

namespace torvelane::market_engine {

// The text must not be empty, and single-byte characters must be handled before this call, since a
// lead below 0x80 ends in the invalid branch. The bytes E2 82 AC give 0x2, then 0x82, then 0x20AC.
Utf8Scalar detail::decode_utf8_sequence(std::string_view text) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return {0xFFFD, 1, false};
  }
  if (text.size() < length)
    return {0xFFFD, 1, false};
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(i);
    if ((next & 0xC0) != 0x80)
      return {0xFFFD, 1, false};
    value = (value << 6) | (next & 0x3F);
  }
  // Refuses values written with more bytes than needed, such as E0 80 80, along with surrogates
  // and values past the Unicode range.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return {0xFFFD, 1, false};
  return {value, length, true};
}

namespace {

// Length in bytes of the white space that ends `text`, walking back one
// scalar value at a time.
std::size_t trailing_white_space(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80)
      --start;
    const Utf8Scalar scalar = decode_utf8(text.substr(start, end - start));
    // The scalar must fill the whole slice, otherwise stray continuation bytes after a space would
    // be trimmed along with it.
    if (!scalar.valid || scalar.length != end - start || !is_unicode_white_space(scalar.value))
      break;
    end = start;
  }
  return text.size() - end;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) noexcept {
  while (!text.empty()) {
    const Utf8Scalar scalar = decode_utf8(text);
    if (!scalar.valid || !is_unicode_white_space(scalar.value))
      break;
    text.remove_prefix(scalar.length);
  }
  text.remove_suffix(trailing_white_space(text));
  return text;
}

bool has_control_character(std::string_view text) noexcept {
  while (!text.empty()) {
    const Utf8Scalar scalar = decode_utf8(text);
    if (!scalar.valid || scalar.value < 0x20 || (scalar.value >= 0x7F && scalar.value <= 0x9F))
      return true;
    text.remove_prefix(scalar.length);
  }
  return false;
}

std::size_t count_scalar_values(std::string_view text) noexcept {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(decode_utf8(text).length);
    ++count;
  }
  return count;
}

}  // namespace torvelane::market_engine
