#include "ui_framework/text_editing.hpp"

#include <SDL2/SDL.h>
#include <utf8proc.h>

#include <algorithm>
#include <vector>

namespace torvelane::ui {

namespace {
bool continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The length of the character at `i`: a well-formed UTF-8 sequence, or one
// byte for anything else (a stray continuation byte, a truncated, overlong
// or surrogate sequence), so broken text still moves one byte at a time.
// Every walk below steps by this, so they all agree on where characters are.
std::size_t char_length(std::string_view text, std::size_t i) {
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                  static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}
}  // namespace

std::vector<std::size_t> grapheme_boundaries(std::string_view text) {
  std::vector<std::size_t> starts;
  utf8proc_int32_t state = 0;
  utf8proc_int32_t previous = -1;
  std::size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                              static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (n <= 0) {
      n = 1;
      cp = 0xFFFD;
    }
    if (previous < 0 || utf8proc_grapheme_break_stateful(previous, cp, &state))
      starts.push_back(i);
    previous = cp;
    i += static_cast<std::size_t>(n);
  }
  starts.push_back(text.size());
  return starts;
}

std::size_t clamp_to_char_boundary(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  if (offset == text.size() || !continuation(text[offset]))
    return offset;
  // A continuation byte belongs to the nearest lead byte before it when
  // that lead starts a well-formed sequence reaching this far; otherwise it
  // is a character of its own.
  for (std::size_t back = 1; back <= 3 && back <= offset; ++back) {
    const std::size_t lead = offset - back;
    if (continuation(text[lead]))
      continue;
    return lead + char_length(text, lead) > offset ? lead : offset;
  }
  return offset;
}

std::size_t next_grapheme_boundary(std::string_view text, std::size_t offset) {
  offset = clamp_to_char_boundary(text, offset);
  for (std::size_t s : grapheme_boundaries(text))
    if (s > offset)
      return s;
  return text.size();
}

std::size_t previous_grapheme_boundary(std::string_view text, std::size_t offset) {
  offset = clamp_to_char_boundary(text, offset);
  std::size_t best = 0;
  for (std::size_t s : grapheme_boundaries(text)) {
    if (s >= offset)
      break;
    best = s;
  }
  return best;
}

std::size_t offset_to_utf16(std::string_view text, std::size_t offset) {
  offset = clamp_to_char_boundary(text, offset);
  std::size_t units = 0;
  for (std::size_t i = 0; i < offset;) {
    const std::size_t n = char_length(text, i);
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

std::size_t offset_from_utf16(std::string_view text, std::size_t utf16_offset) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = char_length(text, i);
    const std::size_t u = n == 4 ? 2 : 1;
    if (units + u > utf16_offset)
      break;
    units += u;
    i += n;
  }
  return i;
}

std::size_t offset_after_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; seen < count && i < text.size(); ++seen)
    i += char_length(text, i);
  return i;
}

void write_clipboard_text(const std::string& text) {
  SDL_SetClipboardText(text.c_str());
}

std::optional<std::string> read_clipboard_text() {
  if (SDL_HasClipboardText() != SDL_TRUE)
    return std::nullopt;
  char* raw = SDL_GetClipboardText();
  if (raw == nullptr)
    return std::nullopt;
  std::string out(raw);
  SDL_free(raw);
  return out;
}

}  // namespace torvelane::ui
