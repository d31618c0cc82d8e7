// The box of a floating menu and the line between its groups of rows. The
// panel is placed absolutely at the click and swallows every press inside
// it, so that the menu's scrim (which closes the menu on a press) and the
// views behind never see one. Stateless builders for one render.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "native_ui/menu_row.hpp"
#include "terminal_ui/desktop_theme.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::terminal_chrome {

inline constexpr float MENU_PANEL_RADIUS = 8.0F;
inline constexpr float MENU_ROW_ICON_SIZE = 16.0F;
inline constexpr float DISABLED_DESTRUCTIVE_ALPHA = 0.55F;
// How far a floating menu keeps from every window edge when it fits.
inline constexpr float MENU_WINDOW_MARGIN = 8.0F;

// One edge of a floating menu: `start` moved so that a menu `size` long
// stays MENU_WINDOW_MARGIN inside `extent`, and pinned at the margin when
// it cannot fit: min(max(start, 8), max(extent - size - 8, 8)).
float place_inside(float start, float size, float extent) noexcept;

// Without children: the menu adds its rows and any further style.
ui::Div render_floating_panel(std::string_view id, float left, float top, float width,
                              const terminal_ui::DesktopTheme& theme);

// A 1 px line across its parent, in the divider colour.
ui::Div render_divider_line(const terminal_ui::DesktopTheme& theme);

// Whether a press the scrim hears goes on to the views behind it.
enum class ScrimPress : std::uint8_t { Passes, Stops };

// A menu's scrim: an interactive element over the whole window, without a
// background. A press of any button that reaches it (the menu's panel stops
// those inside) calls `dismiss`; without one the scrim only covers.
ui::Div render_menu_scrim(std::string_view id, std::function<void(ui::UiWindow&)> dismiss,
                          ScrimPress press = ScrimPress::Passes);

// A regular full-width row of a floating menu over the panel's colour; the
// caller sets its flags, its leading or trailing element and its click.
native_ui::MenuRow floating_menu_row(std::string_view id, std::string_view label,
                                     const terminal_ui::DesktopTheme& theme);

// The colour of a row's leading icon: danger for a destructive row (at
// alpha 0.55 when disabled), the icon colour otherwise (the faint text
// colour when disabled).
ui::Hsla menu_icon_color(const terminal_ui::DesktopTheme& theme, bool destructive, bool enabled);

// A 16 px icon for a menu row, in `color`.
ui::AnyElement menu_row_icon(ui_assets::UiIcon icon, ui::Hsla color);

}  // namespace torvelane::terminal_chrome
