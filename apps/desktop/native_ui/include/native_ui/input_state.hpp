// The terminal's single-line text field: the text, its selection and caret,
// the input method's composition, the placeholder, and what the field's
// element wrote back at its last paint (the line it drew, its bounds, the
// horizontal scroll, and the text's layout, to which every edit here is
// reported so that the next paint shapes only around it). Every offset is a
// UTF-8 byte offset on a character boundary and every text that enters is
// flattened to one line of valid UTF-8; UTF-16 exists only at the platform's
// text-input boundary. An entity of the UI thread, changed only inside its
// updates; `text` is changed only through the operations here, or set whole
// with set_text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native_ui/text_offsets.hpp"
#include "ui_framework/editable_line_layout.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/text_system.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::native_ui {

// What a field tells its subscribers.
struct InputEvent {
  enum class Kind : std::uint8_t { Submit, Changed, Focused, Blurred };
  Kind kind = Kind::Changed;
  // The modifier states of a Submit.
  bool control = false;
  bool shift = false;
  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

class InputState {
 public:
  using Context = ui::EntityContext<InputState>;

  std::string text;
  ByteRange selection;
  bool selection_reversed = false;  // the caret is at the selection's start
  std::optional<ByteRange> marked_range;
  std::string placeholder;
  ui::FocusHandle focus_handle;
  std::vector<ui::Subscription> subscriptions;
  // What the last paint drew: the chunks of the line in view, with glyph
  // indexes and x from the first of them (the whole line while it is
  // short). Its presence says the geometry below is the text's.
  std::optional<ui::ShapedLine> cached_line;
  std::optional<ui::Bounds> cached_bounds;
  float scroll_x = 0.0F;
  // The text's layout as the element last brought it up to date.
  ui::EditableLineLayout text_layout;
  bool centered = false;
  bool selecting = false;

  std::size_t caret() const { return selection_reversed ? selection.start : selection.end; }
  std::size_t anchor() const { return selection_reversed ? selection.end : selection.start; }

  // Replaces the text without an event: caret at the end, no mark, no scroll.
  void set_text(std::string_view value, Context& cx);
  std::optional<std::string> selected_text() const;
  // Replaces `range`, else the marked range, else the selection (algorithm
  // in the source); true when the text changed. The caller drops the cached
  // line, emits Changed and redraws.
  bool replace_range(std::optional<ui::Utf16Range> range, std::string_view new_text,
                     std::optional<ui::Utf16Range> new_selection, bool mark);
  // replace_range without a new selection or mark, then the caller's part.
  void replace_text_and_notify(std::optional<ui::Utf16Range> range, std::string_view new_text, Context& cx);
  void move_to(std::size_t offset);
  void select_to(std::size_t offset);
  void select_all();
  // The byte offset under a window x, from the last paint's line and bounds.
  std::size_t index_for_x(float x) const;
  // The offset between the field's left edge and its text when centred.
  float centring(float line_width, float bounds_width) const;
  // The x of an offset on the line the last paint laid out (the text's, or
  // the placeholder's while the text is empty), and that line's width.
  float x_for_index(std::size_t offset) const;
  float line_width() const;

  // The platform's UTF-16 offsets and the text's byte offsets, converted as
  // range_from_utf16 and offset_to_utf16 do; from the layout when it is the
  // text's, which costs a search instead of a walk of the text.
  ByteRange byte_range(ui::Utf16Range range) const;
  ui::Utf16Range utf16_range(ByteRange range) const;
  std::size_t utf16_offset(std::size_t offset) const;
  std::size_t utf16_length() const;

  // ---- the field's listeners ----
  void handle_key_down(const ui::KeyDownEvent& event, ui::EventControl& control, Context& cx);
  void handle_mouse_down(const ui::MouseDownEvent& event, ui::UiWindow& window, ui::EventControl& control,
                         Context& cx);
  void handle_mouse_move(const ui::MouseMoveEvent& event, ui::UiWindow& window, Context& cx);
  void handle_mouse_up();
  void handle_focus_in(Context& cx);
  void handle_focus_out(Context& cx);

  // The field proper: the keyed, focusable container around its text element.
  ui::AnyElement render(ui::UiWindow& window, Context& cx);

 private:
  // After a keyboard or clipboard edit: the cached line goes, Changed when
  // the text changed, and the field redraws.
  void finish_edit(bool changed, Context& cx);
};

// A new field in `window`: its focus handle is a tab stop whose gain and
// loss of focus reach handle_focus_in and handle_focus_out.
ui::Entity<InputState> create_input_entity(ui::UiWindow& window);

}  // namespace torvelane::native_ui
