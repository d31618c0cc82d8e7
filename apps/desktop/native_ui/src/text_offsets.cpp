/*
 * Prepares text for a single-line field and maps UTF-16 offsets to ordered byte ranges.
 */
#include "native_ui/text_offsets.hpp"

#include <algorithm>

#include "utf8.hpp"

namespace torvelane::native_ui {

std::string flatten_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A CR LF pair becomes one space, not two: "a\r\nb" gives "a b".
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back(' ');
      ++i;
    } else if (c == '\r' || c == '\n') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const detail::Decoded d = detail::decode_utf8(text, i);
    if (d.valid)
      out.append(text.substr(i, d.length));
    else
      out.append("\xEF\xBF\xBD");
    // An invalid step has length 1, so the loop advances past bad input, and each bad byte yields
    // its own U+FFFD.
    i += d.length;
  }
  return out;
}

ByteRange range_from_utf16(std::string_view text, std::size_t start, std::size_t end) {
  const std::size_t a = ui::offset_from_utf16(text, start);
  const std::size_t b = ui::offset_from_utf16(text, end);
  // Sorted, so a range given backwards still has start no greater than end.
  return {std::min(a, b), std::max(a, b)};
}

}  // namespace torvelane::native_ui
