/*
 * Holds the editing model of a single-line text field: UTF-8 text, a byte selection with a
 * direction, an optional marked range and the scroll offset. Key, clipboard and platform edits all
 * meet in replace_range, and finish_edit then drops the cached line, emits Changed if bytes differ
 * and requests a redraw. Mouse positions are turned into offsets with the line and bounds cached
 * by the last paint. Offsets convert through text_layout while it is current for the text, and by
 * scanning the text otherwise.
 */
#include "native_ui/input_state.hpp"

#include <algorithm>

namespace torvelane::native_ui {

// Replaces everything and puts the caret at the end. It notifies but emits no Changed event, so a
// caller that sets the text gets no echo of its own change.
void InputState::set_text(std::string_view value, Context& cx) {
  text = flatten_line_breaks(to_valid_utf8(value));
  marked_range.reset();
  selection = {text.size(), text.size()};
  selection_reversed = false;
  scroll_x = 0.0F;
  cached_line.reset();
  text_layout.reset();
  cx.notify();
}

std::optional<std::string> InputState::selected_text() const {
  // An empty selection gives no value rather than an empty string, so cut and copy leave the
  // clipboard as it was.
  if (selection.empty())
    return std::nullopt;
  return text.substr(selection.start, selection.size());
}

// Replaces the explicit range if given, else the marked range, else the selection, and returns
// whether the bytes changed. It neither emits nor notifies; callers must do that afterwards.
bool InputState::replace_range(std::optional<ui::Utf16Range> range, std::string_view new_text,
                               std::optional<ui::Utf16Range> new_selection, bool mark) {
  const ByteRange target = range ? byte_range(*range) : marked_range.value_or(selection);
  const std::string replacement = flatten_line_breaks(to_valid_utf8(new_text));
  // The text changes exactly when the replaced bytes differ from their
  // replacement, so only those are compared, not a copy of the whole text.
  const bool changed = std::string_view(text).substr(target.start, target.size()) != replacement;
  if (changed) {
    text.replace(target.start, target.size(), replacement);
    // The layout must hear of each edit with its start, old length and new length, because it
    // reshapes only around reported edits.
    text_layout.note_edit(target.start, target.size(), replacement.size());
  }
  // An empty replacement leaves nothing to mark, so it ends the composition even when mark is
  // true.
  if (mark && !replacement.empty())
    marked_range = ByteRange{target.start, target.start + replacement.size()};
  else
    marked_range.reset();
  if (new_selection) {
    // The new selection counts from the start of the replacement, not of the whole text: with
    // target.start 5, replacement "abc" and selection {1, 2}, bytes 6 to 7 are selected.
    const ByteRange inside = native_ui::range_from_utf16(replacement, *new_selection);
    selection = {target.start + inside.start, target.start + inside.end};
  } else {
    // Replacing bytes 2 to 5 with "ab" leaves the caret at 4, just after the inserted text.
    selection = {target.start + replacement.size(), target.start + replacement.size()};
  }
  selection_reversed = false;
  return changed;
}

void InputState::replace_text_and_notify(std::optional<ui::Utf16Range> range, std::string_view new_text,
                                         Context& cx) {
  finish_edit(replace_range(range, new_text, std::nullopt, false), cx);
}

// Common end of an edit or caret move. The redraw is requested even when the text is unchanged,
// since the selection may have moved.
void InputState::finish_edit(bool changed, Context& cx) {
  cached_line.reset();
  if (changed)
    cx.emit(InputEvent{InputEvent::Kind::Changed});
  cx.notify();
}

void InputState::move_to(std::size_t offset) {
  selection = {offset, offset};
  selection_reversed = false;
  marked_range.reset();
}

// Keeps the anchor and moves the other end: with the anchor at 6, offset 2 gives the selection {2,
// 6} with the reversed flag set, so the stored range stays ascending.
void InputState::select_to(std::size_t offset) {
  const std::size_t a = anchor();
  selection = {std::min(offset, a), std::max(offset, a)};
  selection_reversed = offset < a;
  marked_range.reset();
}

void InputState::select_all() {
  selection = {0, text.size()};
  selection_reversed = false;
  marked_range.reset();
}

// A 60 px line in a 100 px field is shifted by 20; a line as wide as the field or wider gets 0 and
// relies on scrolling instead.
float InputState::centring(float line_width, float bounds_width) const {
  return centered && line_width < bounds_width ? (bounds_width - line_width) * 0.5F : 0.0F;
}

std::size_t InputState::index_for_x(float x) const {
  // Written as a negated comparison so that a NaN x also ends here and gives 0.
  if (!cached_line || !cached_bounds || !(x > cached_bounds->left()))
    return 0;
  const ui::Bounds& b = *cached_bounds;
  if (x >= b.left() + b.size.width)
    return text.size();
  // While the placeholder is shown, whatever glyph is hit clamps to the
  // empty text.
  if (text.empty())
    return 0;
  // Undoes the placement used for drawing, where the text starts at left + centring - scroll, to
  // get a position within the line.
  const float local = x - b.left() + scroll_x - centring(line_width(), b.size.width);
  const ui::EditableLineLayout::GlyphSearch hit = text_layout.glyph_at_or_after(local);
  std::size_t index = 0;
  // Picks the nearer of two glyph edges: with edges at 12 and 20, local 15 is 3 from the first and
  // 5 from the second, so the first wins. A tie also goes to the earlier edge.
  if (hit.found)
    index = (hit.x - local) < (local - hit.previous_x) ? hit.index : hit.previous_index;
  else if (text.size() == 1)
    index = local > line_width() * 0.5F ? 1 : 0;
  else
    index = text.size();
  // A glyph index or the text end must not leave the caret inside a multi-byte character.
  return clamp_to_char_boundary(text, index);
}

float InputState::x_for_index(std::size_t offset) const {
  if (!text.empty())
    return text_layout.x_for_index(offset);
  // With empty text the cached line is the placeholder's, so measurements refer to that, or are 0
  // before a line has been cached.
  return cached_line ? cached_line->x_for_index(offset) : 0.0F;
}

float InputState::line_width() const {
  if (!text.empty())
    return text_layout.width();
  return cached_line ? cached_line->width() : 0.0F;
}

ByteRange InputState::byte_range(ui::Utf16Range range) const {
  if (!text_layout.current(text))
    return native_ui::range_from_utf16(text, range);
  const std::size_t a = text_layout.offset_from_utf16(range.start);
  const std::size_t b = text_layout.offset_from_utf16(range.end);
  // Callers may pass the ends in either order; ByteRange users compute size from start to end, so
  // they are sorted here.
  return {std::min(a, b), std::max(a, b)};
}

ui::Utf16Range InputState::utf16_range(ByteRange range) const {
  return {utf16_offset(range.start), utf16_offset(range.end)};
}

std::size_t InputState::utf16_offset(std::size_t offset) const {
  return text_layout.current(text) ? text_layout.offset_to_utf16(offset) : offset_to_utf16(text, offset);
}

std::size_t InputState::utf16_length() const {
  return text_layout.current(text) ? text_layout.utf16_len() : offset_to_utf16(text, text.size());
}

// ---- listeners ----

void InputState::handle_key_down(const ui::KeyDownEvent& event, ui::EventControl& control, Context& cx) {
  const ui::Modifiers& m = event.keystroke.modifiers;
  std::string key = event.keystroke.key;
  // Lowers ASCII letters only, so that "X" from Shift or Caps Lock still matches the shortcuts
  // below.
  std::transform(key.begin(), key.end(), key.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  // Control combined with Alt or the platform key is no command: such an "x" falls to the last
  // branch and is left unhandled.
  const bool command = m.control && !m.alt && !m.platform;
  bool changed = false;
  if (command && key == "x") {
    if (auto selected = selected_text()) {
      ui::write_clipboard_text(*selected);
      changed = replace_range(std::nullopt, "", std::nullopt, false);
    }
  } else if (command && key == "c") {
    if (auto selected = selected_text())
      ui::write_clipboard_text(*selected);
  } else if (command && key == "a") {
    select_all();
  } else if (command && key == "v") {
    if (auto pasted = ui::read_clipboard_text())
      changed = replace_range(std::nullopt, *pasted, std::nullopt, false);
  } else if (key == "left" || key == "right") {
    const bool left = key == "left";
    // Steps by grapheme rather than byte or code point, so a letter and its combining accent are
    // crossed together.
    const std::size_t step =
        left ? previous_grapheme_boundary(text, caret()) : next_grapheme_boundary(text, caret());
    if (m.shift)
      select_to(step);
    else if (!selection.empty())
      move_to(left ? selection.start : selection.end);
    else
      move_to(step);
  } else if (key == "home") {
    m.shift ? select_to(0) : move_to(0);
  } else if (key == "end") {
    m.shift ? select_to(text.size()) : move_to(text.size());
  } else if (key == "backspace" || key == "delete") {
    bool deletable = !selection.empty();
    if (!deletable) {
      const std::size_t at = caret();
      if (key == "backspace" && at > 0) {
        // Selects the grapheme before the caret, since replace_range falls back to the selection
        // when nothing is marked. At offset 0 nothing is deletable.
        selection = {previous_grapheme_boundary(text, at), at};
        deletable = true;
      } else if (key == "delete" && at < text.size()) {
        selection = {at, next_grapheme_boundary(text, at)};
        deletable = true;
      }
      selection_reversed = false;
    }
    if (deletable)
      changed = replace_range(std::nullopt, "", std::nullopt, false);
  } else if (key == "enter" || key == "return") {
    cx.emit(InputEvent{InputEvent::Kind::Submit, m.control, m.shift});
  } else {
    // Leaves before the propagation calls, so ordinary typing and unknown shortcuts stay available
    // to the rest of the input path.
    return;
  }
  finish_edit(changed, cx);
  control.stop_propagation();
  control.prevent_default();
}

void InputState::handle_mouse_down(const ui::MouseDownEvent& event, ui::UiWindow& window,
                                   ui::EventControl& control, Context& cx) {
  focus_handle.focus(window);
  // Opens a drag: mouse moves extend the selection only while this is set, and mouse up or loss of
  // focus clears it.
  selecting = true;
  if (event.click_count < 2) {
    const std::size_t at = index_for_x(event.position.x);
    event.modifiers.shift ? select_to(at) : move_to(at);
  } else {
    select_all();
  }
  marked_range.reset();
  control.stop_propagation();
  cx.notify();
}

void InputState::handle_mouse_move(const ui::MouseMoveEvent& event, ui::UiWindow&, Context& cx) {
  if (!selecting || event.pressed_button != ui::MouseButton::Left)
    return;
  select_to(index_for_x(event.position.x));
  cx.notify();
}

void InputState::handle_mouse_up() {
  selecting = false;
}

void InputState::handle_focus_in(Context& cx) {
  cx.emit(InputEvent{InputEvent::Kind::Focused});
  cx.notify();
}

void InputState::handle_focus_out(Context& cx) {
  // Ends a drag here too, so that a release which never reaches the field cannot leave it
  // selecting.
  selecting = false;
  marked_range.reset();
  cx.emit(InputEvent{InputEvent::Kind::Blurred});
  cx.notify();
}

using Context = InputState::Context;

ui::Entity<InputState> create_input_entity(ui::UiWindow& window) {
  return window.app().entities().create_with<InputState>([&](Context& cx) {
    InputState state;
    state.focus_handle = window.focus_handle();
    state.focus_handle.tab_stop(true);
    // The state stores the subscriptions, so their callbacks hold a weak handle; a strong one
    // could keep the entity alive through its own member.
    const ui::WeakEntity<InputState> weak = cx.weak();
    state.subscriptions.push_back(window.on_focus(state.focus_handle, [weak](ui::UiWindow&) {
      weak.update([](InputState& s, Context& c) { s.handle_focus_in(c); });
    }));
    state.subscriptions.push_back(window.on_blur(state.focus_handle, [weak](ui::UiWindow&) {
      weak.update([](InputState& s, Context& c) { s.handle_focus_out(c); });
    }));
    return state;
  });
}

}  // namespace torvelane::native_ui
