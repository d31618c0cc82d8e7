// The box of a floating menu and the line between its groups of rows. The
// panel is placed absolutely at the click and swallows every press inside
// it, so that the menu's scrim (which closes the menu on a press) and the
// views behind never see one. Stateless builders for one render.
#pragma once

#include <string_view>

#include "terminal_ui/desktop_theme.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::terminal_chrome {

inline constexpr float MENU_PANEL_RADIUS = 8.0F;

// Without children: the menu adds its rows and any further style.
ui::Div render_floating_panel(std::string_view id, float left, float top, float width,
                              const terminal_ui::DesktopTheme& theme);

// A 1 px line across its parent, in the divider colour.
ui::Div render_divider_line(const terminal_ui::DesktopTheme& theme);

}  // namespace torvelane::terminal_chrome
