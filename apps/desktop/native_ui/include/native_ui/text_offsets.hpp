// Offsets and texts as the single-line field keeps them: UTF-8 byte offsets
// on character boundaries, one line of valid UTF-8, and the UTF-16 ranges
// the platform's text input speaks converted to byte ranges. Plain functions;
// every offset from outside is clamped, none fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ui_framework/text_editing.hpp"
#include "ui_framework/text_input.hpp"

namespace torvelane::native_ui {

// A half-open byte range of a text; start never exceeds end.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool empty() const { return start == end; }
  std::size_t size() const { return end - start; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

using ui::clamp_to_char_boundary;
using ui::next_grapheme_boundary;
using ui::offset_to_utf16;
using ui::previous_grapheme_boundary;

// CR LF pairs, then lone CRs and LFs, each become one space.
std::string flatten_line_breaks(std::string_view text);

// Every byte sequence that is not well-formed UTF-8 becomes U+FFFD, so text
// from the input method or the clipboard never breaks the field's offsets.
std::string to_valid_utf8(std::string_view text);

// Both UTF-16 offsets as byte offsets (one inside a surrogate pair moves back
// to its character, one past the end gives the length), ordered.
ByteRange range_from_utf16(std::string_view text, std::size_t start, std::size_t end);
inline ByteRange range_from_utf16(std::string_view text, ui::Utf16Range range) {
  return range_from_utf16(text, range.start, range.end);
}

}  // namespace torvelane::native_ui
