// Helpers for editing text: extended grapheme cluster boundaries (what one
// press of an arrow key or backspace moves over), UTF-16 offsets as the
// platform's text input speaks them, and the clipboard's plain text. Offsets
// are UTF-8 byte offsets; functions clamp them to the text and to character
// boundaries, so any offset is safe to pass. A character is a well-formed
// UTF-8 sequence or, in broken text, each byte that is not part of one.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvelane::ui {

// The byte offsets where grapheme clusters start, in order, then the length
// (so a text of n clusters gives n + 1 offsets; the empty text gives {0}).
std::vector<std::size_t> grapheme_boundaries(std::string_view text);
// The same, in a list whose storage comes from `memory` (a frame's arena).
std::pmr::vector<std::size_t> grapheme_boundaries(std::string_view text, std::pmr::memory_resource* memory);
// min(offset, length), moved back to the start of the character it falls in.
std::size_t clamp_to_char_boundary(std::string_view text, std::size_t offset);
// The start of the first grapheme cluster that begins after `offset`; the
// length when there is none. This and the next look only near `offset`:
// back to the nearest character after which the break rules need nothing
// earlier, instead of walking the text from its start.
std::size_t next_grapheme_boundary(std::string_view text, std::size_t offset);
// The start of the last grapheme cluster that begins before `offset`; 0 when
// there is none.
std::size_t previous_grapheme_boundary(std::string_view text, std::size_t offset);

// UTF-16 units before `offset`, and the byte offset of a UTF-16 offset (one
// inside a surrogate pair moves back to the pair's character; past the end
// gives the length).
std::size_t offset_to_utf16(std::string_view text, std::size_t offset);
std::size_t offset_from_utf16(std::string_view text, std::size_t utf16_offset);
// The byte offset after the first `count` characters (the length when the
// text has fewer).
std::size_t offset_after_chars(std::string_view text, std::size_t count);

// The system clipboard (an in-process one where the video driver has none).
void write_clipboard_text(const std::string& text);
std::optional<std::string> read_clipboard_text();

}  // namespace torvelane::ui
