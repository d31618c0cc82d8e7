// The terminal's one row component for menus, pickers and dialog lists: a
// clickable line with an optional leading element, a label cut with "…"
// when it does not fit, and an optional trailing element. Its hover and
// selection colours are the palette's tints flattened onto the panel colour
// behind it, so they are opaque and look alike over any panel. Render-once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "terminal_ui/desktop_theme.hpp"
#include "ui_assets/render_once.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::native_ui {

enum class MenuRowVariant : std::uint8_t { Flush = 0, Inset = 1, Tall = 2 };

using ClickHandler = std::function<void(const ui::ClickEvent&, ui::UiWindow&)>;
using HoverHandler = std::function<void(bool, ui::UiWindow&)>;

struct MenuRow {
  ui::ElementId id;
  std::string label;
  ui::AnyElement leading;
  ui::AnyElement trailing;
  ClickHandler on_click;
  HoverHandler on_hover;
  ui::Rgba backdrop;
  terminal_ui::DesktopTheme theme;
  MenuRowVariant variant = MenuRowVariant::Flush;
  bool selected = false;
  bool disabled = false;
  bool danger = false;
  bool first = false;
  bool last = false;
  bool full_width = false;

  // Disabled, or with nothing to do on a click.
  bool inactive() const { return disabled || !on_click; }
  ui::Div render(ui::UiWindow& window) &&;
};

inline ui::AnyElement into_element(MenuRow row) {
  return ui_assets::render_once(std::move(row));
}

// The colours a row is drawn in, by its state and the palette.
struct MenuRowColors {
  ui::Hsla label;
  ui::Hsla hover;
  ui::Hsla selected;
};
MenuRowColors menu_row_colors(const MenuRow& row);

}  // namespace torvelane::native_ui
