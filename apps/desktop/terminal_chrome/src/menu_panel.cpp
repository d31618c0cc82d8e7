/*
 * Holds the parts that floating menus are put together from: placement, panel, divider, scrim,
 * rows and icons. A menu's panel is placed with place_inside and added as a child of its scrim.
 * The panel stops presses made inside it, so the scrim sees only those made outside and can
 * dismiss the menu on them.
 */
#include "terminal_chrome/menu_panel.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "native_ui/palette_colors.hpp"
#include "ui_assets/icon.hpp"

namespace torvelane::terminal_chrome {

using native_ui::hsla_from_rgba;

// Keeps one axis of a panel inside the window. Start 900, size 200 and extent 1000 give 800 less
// the margin. When the extent is too small for the panel, far becomes the margin itself, so the
// panel begins there and runs past the far edge.
float place_inside(float start, float size, float extent) noexcept {
  const float far = std::max(extent - size - MENU_WINDOW_MARGIN, MENU_WINDOW_MARGIN);
  // A pointer position that is not a number lands at the margin.
  const float near = start > MENU_WINDOW_MARGIN ? start : MENU_WINDOW_MARGIN;
  return std::min(near, far);
}

ui::Div render_floating_panel(std::string_view id, float left, float top, float width,
                              const terminal_ui::DesktopTheme& theme) {
  ui::Div panel = ui::div();
  panel.id(ui::ElementId::named(id))
      .style([left, top, width](ui::Style& s) {
        s.position = ui::Position::Absolute;
        s.inset.left = ui::px(left);
        s.inset.top = ui::px(top);
        s.width = ui::px(width);
      })
      .border(1.0F, hsla_from_rgba(theme.border_secondary))
      .rounded(MENU_PANEL_RADIUS)
      .bg(hsla_from_rgba(theme.surface_secondary))
      .text_color(hsla_from_rgba(theme.text_primary));
  // Covers the same three buttons the scrim listens to. One left out would let a press inside the
  // panel bubble up and dismiss the menu.
  for (ui::MouseButton button : {ui::MouseButton::Left, ui::MouseButton::Right, ui::MouseButton::Middle})
    panel.on_mouse_down(button, [](const ui::MouseDownEvent&, ui::UiWindow&, ui::EventControl& control) {
      control.stop_propagation();
    });
  return panel;
}

ui::Div render_divider_line(const terminal_ui::DesktopTheme& theme) {
  ui::Div line = ui::div();
  line.size(ui::percent(100), ui::px(1.0F)).bg(hsla_from_rgba(theme.border_secondary));
  ui::Div outer = ui::div();
  outer.h(ui::px(1.0F)).flex().items_center().child(std::move(line));
  return outer;
}

ui::Div render_menu_scrim(std::string_view id, std::function<void(ui::UiWindow&)> dismiss, ScrimPress press) {
  ui::Div scrim = ui::div();
  scrim.id(ui::ElementId::named(id)).style([](ui::Style& s) {
    s.position = ui::Position::Absolute;
    s.inset = ui::EdgeLengths::all(ui::px(0));
  });
  // With nothing to call and nothing to stop, handlers would have no effect, so none are added.
  if (!dismiss && press == ScrimPress::Passes)
    return scrim;
  // The three handlers share one callable instead of each keeping a copy. It may be empty, because
  // a scrim that stops presses needs handlers even without a dismiss function.
  const auto shared = std::make_shared<const std::function<void(ui::UiWindow&)>>(std::move(dismiss));
  for (ui::MouseButton button : {ui::MouseButton::Left, ui::MouseButton::Right, ui::MouseButton::Middle}) {
    scrim.on_mouse_down(
        button, [shared, press](const ui::MouseDownEvent&, ui::UiWindow& w, ui::EventControl& control) {
          if (*shared)
            (*shared)(w);
          // Decided after the dismissal, so with Passes the same press both closes the menu and
          // travels on.
          if (press == ScrimPress::Stops)
            control.stop_propagation();
        });
  }
  return scrim;
}

native_ui::MenuRow floating_menu_row(std::string_view id, std::string_view label,
                                     const terminal_ui::DesktopTheme& theme) {
  native_ui::MenuRow row;
  row.id = ui::ElementId::named(id);
  row.label = std::string(label);
  // Has to be the colour render_floating_panel paints, since that is what the row is drawn on.
  row.backdrop = theme.surface_secondary;
  row.theme = theme;
  row.variant = native_ui::MenuRowVariant::Flush;
  row.full_width = true;
  return row;
}

// Destructive takes precedence over disabled: such an icon stays in the danger colour and only its
// alpha is replaced, while other icons change to the muted text colour.
ui::Hsla menu_icon_color(const terminal_ui::DesktopTheme& theme, bool destructive, bool enabled) {
  if (destructive) {
    ui::Rgba danger = theme.danger;
    if (!enabled)
      danger.a = DISABLED_DESTRUCTIVE_ALPHA;
    return hsla_from_rgba(danger);
  }
  return hsla_from_rgba(enabled ? theme.icon : theme.text_muted);
}

ui::AnyElement menu_row_icon(ui_assets::UiIcon icon, ui::Hsla color) {
  ui_assets::Icon glyph(icon);
  glyph.size = MENU_ROW_ICON_SIZE;
  glyph.color = color;
  return ui_assets::into_element(std::move(glyph));
}

}  // namespace torvelane::terminal_chrome
