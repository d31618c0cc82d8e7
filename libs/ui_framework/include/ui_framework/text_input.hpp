// The interface through which the platform's text input edits a text field:
// typed characters, the input method's composition (marked text) and the
// geometry the input method places its candidate window by. Offsets and
// ranges are UTF-16 code units, as the platform speaks them; a field converts
// them to its own offsets. A focused field registers one with its window
// every frame (UiWindow::handle_input); UI thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ui_framework/geometry.hpp"

namespace torvelane::ui {

// start may exceed end where the platform gives it so; fields order it.
struct Utf16Range {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

struct Utf16Selection {
  Utf16Range range;
  bool reversed = false;  // the caret is at the start
};

class InputHandler {
 public:
  virtual ~InputHandler() = default;

  virtual Utf16Selection selected_text_range() = 0;
  virtual std::optional<Utf16Range> marked_text_range() = 0;
  // The text of `range`, with `adjusted` set to the range it really covers.
  virtual std::string text_for_range(Utf16Range range, Utf16Range& adjusted) = 0;
  // Replaces `range`, else the marked text, else the selection; the caret
  // goes after the new text and nothing stays marked.
  virtual void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) = 0;
  // The same, leaving the new text marked as the composition, with
  // `selection` (relative to the new text) inside it.
  virtual void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                              std::optional<Utf16Range> selection) = 0;
  // Ends the composition, keeping its text.
  virtual void unmark_text() = 0;
  // Where `range` is drawn, in window coordinates; none before a first paint.
  virtual std::optional<Bounds> bounds_for_range(Utf16Range range) = 0;
  virtual std::size_t character_index_for_point(Point point) = 0;
  virtual void select_range(Utf16Range range) = 0;
  virtual Bounds element_bounds() = 0;
  virtual std::size_t text_length() = 0;

  // A field that answers no gets no typed characters (a read-only field
  // still taking part in selection queries).
  virtual bool accepts_text_input() { return true; }
};

}  // namespace torvelane::ui
