/*
 * Turns theme colours into element styles for two kinds of button. A caption button is built from
 * scratch as a fixed-width flex box around one icon, and carries a window control area where other
 * buttons have a click handler. A toolbar control is taken by value, changed and handed back, so
 * settings not touched here stay as the caller made them. Neither function keeps state, so a new
 * theme or selection shows once the caller builds the element again.
 */
#include "desktop_chrome/control_surface.hpp"

#include "native_ui/palette_colors.hpp"
#include "ui_assets/icon.hpp"

namespace torvelane::desktop_chrome {

using native_ui::flatten_over;
using native_ui::hsla_from_rgba;

ui::Div title_bar_button(const WindowButton& button, const terminal_ui::DesktopTheme& theme) {
  ui::Div element = ui::div();
  element.id(ui::ElementId::named(button.id));
  element.style([](ui::Style& s) {
    s.width = ui::px(TITLE_BAR_BUTTON_WIDTH);
    s.height = ui::percent(100);
    s.flex_grow = 0.0F;
    s.flex_shrink = 0.0F;
    s.display = ui::Display::Flex;
    s.direction = ui::FlexDirection::Row;
    s.align_items = ui::Align::Center;
    s.justify = ui::Justify::Center;
  });
  element.text_color(hsla_from_rgba(theme.icon));
  if (button.danger) {
    // Both colours are captured by value, so the hover step does not refer to the theme after this
    // function has returned.
    element.hover([background = hsla_from_rgba(theme.danger),
                   foreground = hsla_from_rgba(theme.danger_foreground)](ui::Style& s) {
      s.background = ui::Background::solid_color(background);
      s.text.color = foreground;
    });
  } else {
    // The hover colour is flattened over surface_secondary, so it matches only a title bar painted
    // in that colour.
    element.hover([background = hsla_from_rgba(flatten_over(theme.hover_bg, theme.surface_secondary))](
                      ui::Style& s) { s.background = ui::Background::solid_color(background); });
  }
  element.window_control_area(button.area);
  ui_assets::Icon icon(button.icon);
  icon.size = TITLE_BAR_ICON_SIZE;
  element.child(std::move(icon));
  return element;
}

native_ui::Control style_control_surface(native_ui::Control control, const terminal_ui::DesktopTheme& theme,
                                         bool selected, bool enabled) {
  control.theme = theme;
  control.backdrop = theme.surface;
  control.set(native_ui::CONTROL_SELECTED, selected);
  // Not enabled wins over selected: a control that is selected but off gets the muted text and
  // still takes the pressed fill below.
  const ui::Rgba foreground = !enabled ? theme.text_muted : (selected ? theme.icon_active : theme.icon);
  control.base.style([foreground = hsla_from_rgba(foreground)](ui::Style& s) {
    s.height = ui::px(CONTROL_SURFACE_HEIGHT);
    s.text.color = foreground;
  });
  // An unselected control gets no background here, so whatever lies behind it shows through.
  if (selected)
    control.base.bg(hsla_from_rgba(flatten_over(theme.active_bg, theme.surface)));
  return control;
}

}  // namespace torvelane::desktop_chrome
