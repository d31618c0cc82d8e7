// The chart settings panel the context menu's "Settings" row opens at the
// same click: one sentence on when market data runs, no controls, over a
// scrim that hears every press outside it.
#pragma once

#include <functional>
#include <string_view>

#include "terminal_ui/desktop_theme.hpp"
#include "ui_framework/geometry.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_tabs/terminal_app.hpp"

namespace torvelane::terminal_chrome {

inline constexpr float CHART_SETTINGS_MENU_WIDTH = 260.0F;
// The height the placement assumes: the sentence takes two lines of the
// panel's text at this width (22.65 px each), with its padding and border.
// Placed as one line (34 px), the panel would reach past the window's
// bottom edge.
inline constexpr float CHART_SETTINGS_MENU_HEIGHT = 64.0F;
inline constexpr std::string_view CHART_SETTINGS_TEXT =
    "Torvelane runs market data only while the app is open.";

ui::Point chart_settings_menu_origin(ui::Point click, ui::Size window) noexcept;

struct ChartSettingsMenuListeners {
  std::function<void(ui::UiWindow&)> dismiss;
};

ui::AnyElement render_chart_settings_menu(const workspace_tabs::ChartMenuRequest& request, ui::Size window,
                                          const terminal_ui::DesktopTheme& theme,
                                          const ChartSettingsMenuListeners& listeners);

}  // namespace torvelane::terminal_chrome
