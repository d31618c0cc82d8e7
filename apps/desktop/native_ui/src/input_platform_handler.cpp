/*
 * Bridges the platform's text input calls, which count in UTF-16 units, to the field state, which
 * keeps byte offsets into UTF-8 text. Queries read the state and convert the answer back; edits go
 * through state_.update, so the change, its event and the redraw request happen together. The
 * geometry queries depend on the line, bounds and scroll offset that the last paint stored.
 */
#include "native_ui/input_platform_handler.hpp"

namespace torvelane::native_ui {

ui::Utf16Selection InputPlatformHandler::selected_text_range() {
  const InputState& s = state_.read();
  return {s.utf16_range(s.selection), s.selection_reversed};
}

std::optional<ui::Utf16Range> InputPlatformHandler::marked_text_range() {
  const InputState& s = state_.read();
  if (!s.marked_range)
    return std::nullopt;
  return s.utf16_range(*s.marked_range);
}

std::string InputPlatformHandler::text_for_range(ui::Utf16Range range, ui::Utf16Range& adjusted) {
  const InputState& s = state_.read();
  const ByteRange bytes = s.byte_range(range);
  // Converted back from the bytes actually used, so a reversed request such as {5, 2} is reported
  // to the caller in ascending order.
  adjusted = s.utf16_range(bytes);
  return s.text.substr(bytes.start, bytes.size());
}

void InputPlatformHandler::replace_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text) {
  state_.update([&](InputState& s, InputState::Context& cx) { s.replace_text_and_notify(range, text, cx); });
}

void InputPlatformHandler::replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range,
                                                          std::string_view text,
                                                          std::optional<ui::Utf16Range> selection) {
  state_.update([&](InputState& s, InputState::Context& cx) {
    const bool changed = s.replace_range(range, text, selection, true);
    // The stored line shows the old text and marking, so bounds_for_range answers nothing until
    // the next paint stores a new one.
    s.cached_line.reset();
    if (changed)
      cx.emit(InputEvent{InputEvent::Kind::Changed});
    cx.notify();
  });
}

void InputPlatformHandler::unmark_text() {
  state_.update([](InputState& s, InputState::Context& cx) {
    s.marked_range.reset();
    cx.notify();
  });
}

std::optional<ui::Bounds> InputPlatformHandler::bounds_for_range(ui::Utf16Range range) {
  const InputState& s = state_.read();
  if (!s.cached_line)
    return std::nullopt;
  const ByteRange bytes = s.byte_range(range);
  const float start = s.x_for_index(bytes.start);
  const float end = s.x_for_index(bytes.end);
  // For a centred 60 px line in a 100 px field at left 10 with no scroll, the text starts at 10 +
  // 20 = 30, and start is added to that.
  const float left = bounds_.left() - s.scroll_x + s.centring(s.line_width(), bounds_.size.width) + start;
  return ui::Bounds{{left, bounds_.top()}, {end - start, bounds_.size.height}};
}

std::size_t InputPlatformHandler::character_index_for_point(ui::Point point) {
  const InputState& s = state_.read();
  return s.utf16_offset(s.index_for_x(point.x));
}

void InputPlatformHandler::select_range(ui::Utf16Range range) {
  state_.update([&](InputState& s, InputState::Context& cx) {
    s.selection = s.byte_range(range);
    s.selection_reversed = false;
    s.marked_range.reset();
    cx.notify();
  });
}

std::size_t InputPlatformHandler::text_length() {
  return state_.read().utf16_length();
}

}  // namespace torvelane::native_ui
