/*
 * Draws the chart settings panel at the clicked point, moved where needed to stay inside the
 * window, over a scrim that covers its parent and runs the dismiss listener when pressed.
 */
#include "terminal_chrome/chart_settings_menu.hpp"

#include <utility>

#include "native_ui/palette_colors.hpp"
#include "terminal_chrome/menu_panel.hpp"

namespace torvelane::terminal_chrome {

// The panel itself is given only a width. CHART_SETTINGS_MENU_HEIGHT therefore has to cover what
// the text and its padding take up, or the panel's bottom could pass the margin kept here.
ui::Point chart_settings_menu_origin(ui::Point click, ui::Size window) noexcept {
  return {place_inside(click.x, CHART_SETTINGS_MENU_WIDTH, window.width),
          place_inside(click.y, CHART_SETTINGS_MENU_HEIGHT, window.height)};
}

ui::AnyElement render_chart_settings_menu(const workspace_tabs::ChartMenuRequest& request, ui::Size window,
                                          const terminal_ui::DesktopTheme& theme,
                                          const ChartSettingsMenuListeners& listeners) {
  const ui::Point origin = chart_settings_menu_origin(request.position, window);
  ui::Div panel =
      render_floating_panel("chart_settings_menu", origin.x, origin.y, CHART_SETTINGS_MENU_WIDTH, theme);
  ui::Div content = ui::div();
  content.text_size(ui::rems(0.875F))
      .text_color(native_ui::hsla_from_rgba(theme.text_muted))
      .style([](ui::Style& s) {
        s.padding.top = s.padding.bottom = ui::rems(0.5F);
        s.padding.left = s.padding.right = ui::rems(0.75F);
      });
  content.child(ui::text(std::string(CHART_SETTINGS_TEXT)));
  panel.child(std::move(content));

  // The panel stops presses itself, so although it is a child of the scrim, a press on its text
  // doesn't dismiss the menu.
  ui::Div scrim = render_menu_scrim("chart_settings_menu_scrim", listeners.dismiss);
  scrim.child(std::move(panel));
  return ui::into_element(std::move(scrim));
}

}  // namespace torvelane::terminal_chrome
