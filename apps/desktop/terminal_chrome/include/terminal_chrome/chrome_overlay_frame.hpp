// The frame the terminal window gives the chrome overlay open on its active
// pane (instrument selector, indicator selector, timeframe menu, typed
// timeframe, chart-type menu): a scrim under the toolbar row, the panel
// placed by the overlay's kind, its fade-and-slide keyed by the surface's
// overlay generation, and a blocker that takes every press while the overlay
// closes. The content is the surface's own render; the frame reads the
// surface and builds elements only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "terminal_ui/desktop_theme.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::terminal_chrome {

inline constexpr float TYPED_TIMEFRAME_TOP_PADDING = 64.0F;

// The width the frame places a panel of `kind` by: the timeframe menu's
// (168 px, 309 px while one of the provider's groups is hovered), the typed
// timeframe's 300 px, the chart-type menu's 168 px; none for the two
// dialogs, which size themselves.
std::optional<float> chrome_overlay_panel_width(const workspace_surface::WorkspaceSurface& surface,
                                                std::uint8_t kind);

// The left offset of an anchored panel: the button's left x (0 when absent,
// negative or not a number), kept so that the panel's right edge stays 8 px
// inside a window `window_width` wide, and never below 0.
float chrome_overlay_anchor_offset(std::optional<float> anchor_x, float window_width,
                                   float panel_width) noexcept;

struct ChromeOverlayFrameListeners {
  // A left press on the scrim outside the panel: the surface's overlay
  // should close.
  std::function<void(const ui::Entity<workspace_surface::WorkspaceSurface>&, ui::UiWindow&)> close;
};

struct ChromeOverlayArea {
  float top = 0.0F;
  float width = 0.0F;
  float height = 0.0F;
};

// The scrim with the framed overlay of the surface's open kind; an empty
// element while nothing is open.
ui::AnyElement render_chrome_overlay_frame(const ui::Entity<workspace_surface::WorkspaceSurface>& surface,
                                           const terminal_ui::DesktopTheme& theme,
                                           const ChromeOverlayArea& area, ui::UiWindow& window,
                                           const ChromeOverlayFrameListeners& listeners);

}  // namespace torvelane::terminal_chrome
