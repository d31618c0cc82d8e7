// The element that draws one field's text: it brings the text's layout up
// to date once per frame (shaping only around the edits since the last one)
// or shapes the dimmed placeholder, underlines the composition, scrolls or
// centres so the caret stays inside, paints the selection, the chunks of the
// line in view and the caret, registers the platform text input while the
// field has the focus, and writes what it drew, its bounds and the scroll
// back into the field for the pointer and the input method. Built for one
// frame, UI thread only.
#pragma once

#include <optional>

#include "native_ui/input_state.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::native_ui {

struct TextInputPrepaint {
  ui::Point line_origin;
  ui::ShapedLine line;
  float scroll_x = 0.0F;
  std::optional<ui::Quad> selection;
  std::optional<ui::Quad> caret;
};

class TextInputElement final : public ui::Element {
 public:
  explicit TextInputElement(ui::Entity<InputState> state) : state_(std::move(state)) {}
  ui::LayoutId request_layout(ui::UiWindow& window) override;
  void prepaint(ui::UiWindow& window, ui::Point origin) override;
  void paint(ui::UiWindow& window) override;
  const ui::Bounds& bounds() const { return bounds_; }

 private:
  ui::Entity<InputState> state_;
  ui::TextStyle style_;
  ui::LayoutId layout_;
  ui::Bounds bounds_;
  std::optional<TextInputPrepaint> prepainted_;
};

}  // namespace torvelane::native_ui
