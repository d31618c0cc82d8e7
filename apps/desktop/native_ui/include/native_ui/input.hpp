// The framed text field other views place in their layouts: an InputState's
// view inside a box with optional fill, border, focus colour and padding.
// A render-once value; the field's state lives in its entity.
#pragma once

#include <optional>

#include "native_ui/input_state.hpp"
#include "ui_assets/render_once.hpp"
#include "ui_framework/color.hpp"

namespace torvelane::native_ui {

// The key context the field's container carries, for key bindings that
// apply only while a field has the focus.
inline constexpr std::string_view INPUT_KEY_CONTEXT = "torvelane_input";

struct Input {
  ui::Entity<InputState> state;
  std::optional<ui::Hsla> background;
  std::optional<ui::Hsla> border_color;        // default: the text colour at 25 % of its alpha
  std::optional<ui::Hsla> focus_border_color;  // default: the text colour at 65 % of its alpha
  bool padded = false;
  bool bordered = false;
  bool focus_ring = false;
  bool fill = false;
  bool strong_border = false;

  explicit Input(ui::Entity<InputState> s) : state(std::move(s)) {}
  ui::Div render(ui::UiWindow& window) &&;
};

inline ui::AnyElement into_element(Input input) {
  return ui_assets::render_once(std::move(input));
}

}  // namespace torvelane::native_ui
