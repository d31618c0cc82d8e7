#include "terminal_chrome/menu_panel.hpp"

#include "native_ui/palette_colors.hpp"

namespace torvelane::terminal_chrome {

using native_ui::hsla_from_rgba;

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

}  // namespace torvelane::terminal_chrome
