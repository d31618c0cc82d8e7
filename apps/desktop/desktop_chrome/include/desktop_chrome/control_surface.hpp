// The look of the chrome's buttons: the window's caption buttons, which the
// platform runs as its minimize, maximize or restore, and close areas, and
// the toolbar surface a `Control` takes by its enabled and selected state.
// Colours come from the desktop palette and are flattened to opaque fills.
#pragma once

#include <cstdint>
#include <string_view>

#include "native_ui/control.hpp"
#include "terminal_ui/desktop_theme.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::desktop_chrome {

inline constexpr float TITLE_BAR_BUTTON_WIDTH = 46.0F;
inline constexpr float TITLE_BAR_ICON_SIZE = 14.0F;
inline constexpr float CONTROL_SURFACE_HEIGHT = 32.0F;

enum class WindowButtonKind : std::uint8_t { Minimize = 0, Maximize = 1, Close = 2 };

struct WindowButton {
  std::string_view id;
  std::string_view label;
  WindowButtonKind kind = WindowButtonKind::Minimize;
  ui_assets::UiIcon icon = ui_assets::UiIcon::WindowMinimize;
  ui::WindowControlArea area = ui::WindowControlArea::Minimize;
  // The close button's hover is the danger colour.
  bool danger = false;
};

// A plain element with no handler of its own: the platform treats it as the
// caption button of its area.
ui::Div title_bar_button(const WindowButton& button, const terminal_ui::DesktopTheme& theme);

// The control restyled: 32 px high, its foreground muted when not enabled,
// the icon colour when enabled, the strong icon colour when also selected,
// and a selected control on the pressed fill.
native_ui::Control style_control_surface(native_ui::Control control, const terminal_ui::DesktopTheme& theme,
                                         bool selected, bool enabled);

}  // namespace torvelane::desktop_chrome
