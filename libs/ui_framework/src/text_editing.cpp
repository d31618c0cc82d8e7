#include "ui_framework/text_editing.hpp"

#include <SDL2/SDL.h>
#include <utf8proc.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace torvelane::ui {

namespace {
bool continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The code point at `i` and its length: a well-formed UTF-8 sequence, or one
// byte, read as U+FFFD, for anything else (a stray continuation byte, a
// truncated, overlong or surrogate sequence), so broken text still moves one
// byte at a time. Every walk below steps by this, so they all agree on where
// characters are.
utf8proc_int32_t code_point_at(std::string_view text, std::size_t i, std::size_t& length) {
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                  static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
  if (n <= 0) {
    length = 1;
    return 0xFFFD;
  }
  length = static_cast<std::size_t>(n);
  return cp;
}

std::size_t char_length(std::string_view text, std::size_t i) {
  std::size_t length = 0;
  (void)code_point_at(text, i, length);
  return length;
}

// Whether the break rules after this character depend on nothing before
// it. Regional indicators pair up from the start of their run, and extend
// and ZWJ characters may continue an emoji sequence; every other character
// leaves utf8proc's break state the same, whatever preceded it, so a walk
// started at one finds the same boundaries after it as a walk from the start
// of the text.
bool restarts_break_state(utf8proc_int32_t cp) {
  const auto bound = utf8proc_get_property(cp)->boundclass;
  return bound != UTF8PROC_BOUNDCLASS_EXTEND && bound != UTF8PROC_BOUNDCLASS_ZWJ &&
         bound != UTF8PROC_BOUNDCLASS_REGIONAL_INDICATOR;
}

// The last character start before `limit` whose character restarts the
// break state; 0 (the start of the text, where the state is known too) when
// there is none.
std::size_t restart_before(std::string_view text, std::size_t limit) {
  std::size_t at = limit;
  while (at > 0) {
    at = clamp_to_char_boundary(text, at - 1);
    std::size_t length = 0;
    if (restarts_break_state(code_point_at(text, at, length)))
      return at;
  }
  return 0;
}

// Walks the clusters from `from` (0 or a restart), calling `visit(boundary)`
// for each boundary after `from` and before `to`, in order, until it returns
// true; the text's end counts as a boundary when it is before `to`.
template <typename Visit>
void walk_boundaries(std::string_view text, std::size_t from, std::size_t to, Visit&& visit) {
  std::size_t length = 0;
  utf8proc_int32_t previous = code_point_at(text, from, length);
  utf8proc_int32_t state = 0;
  for (std::size_t i = from + length; i < to; i += length) {
    if (i >= text.size()) {
      visit(text.size());
      return;
    }
    const utf8proc_int32_t cp = code_point_at(text, i, length);
    if (utf8proc_grapheme_break_stateful(previous, cp, &state) && visit(i))
      return;
    previous = cp;
  }
}

template <typename List>
void collect_boundaries(std::string_view text, List& starts) {
  utf8proc_int32_t state = 0;
  utf8proc_int32_t previous = -1;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 0;
    const utf8proc_int32_t cp = code_point_at(text, i, length);
    if (previous < 0 || utf8proc_grapheme_break_stateful(previous, cp, &state))
      starts.push_back(i);
    previous = cp;
    i += length;
  }
  starts.push_back(text.size());
}
}  // namespace

std::vector<std::size_t> grapheme_boundaries(std::string_view text) {
  std::vector<std::size_t> starts;
  collect_boundaries(text, starts);
  return starts;
}

std::pmr::vector<std::size_t> grapheme_boundaries(std::string_view text, std::pmr::memory_resource* memory) {
  std::pmr::vector<std::size_t> starts(memory);
  collect_boundaries(text, starts);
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
  if (offset >= text.size())
    return text.size();
  std::size_t length = 0;
  const std::size_t from =
      restarts_break_state(code_point_at(text, offset, length)) ? offset : restart_before(text, offset);
  std::size_t found = text.size();
  walk_boundaries(text, from, text.size() + 1, [&](std::size_t boundary) {
    if (boundary <= offset)
      return false;
    found = boundary;
    return true;
  });
  return found;
}

std::size_t previous_grapheme_boundary(std::string_view text, std::size_t offset) {
  offset = clamp_to_char_boundary(text, offset);
  // Boundaries after a restart are certain; whether the restart itself is
  // one is not, so when none lies between it and `offset` the search goes
  // on before it, with the restart's own position now in question.
  std::size_t below = offset;
  std::size_t upto = offset;
  while (below > 0) {
    const std::size_t from = restart_before(text, below);
    std::optional<std::size_t> best;
    walk_boundaries(text, from, upto, [&](std::size_t boundary) {
      best = boundary;
      return false;
    });
    if (best)
      return *best;
    below = from;
    upto = from + 1;
  }
  return 0;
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
