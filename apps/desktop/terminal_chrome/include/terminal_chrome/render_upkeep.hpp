// The upkeep every frame of the terminal window does before it builds
// anything: it follows the window's activation, takes the requests the chart
// panes raised since the last frame, and decides which overlay layers the
// frame shows and where the chrome overlay starts. Plain functions of the
// window's record, so that each rule can be checked apart from a frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "terminal_ui/desktop_theme.hpp"
#include "workspace_tabs/terminal_app.hpp"

namespace torvelane::terminal_chrome {

// What the window's activation did since the last frame.
enum class WindowActivation : std::uint8_t { StillActive, Activated, Inactive };

// Follows `window_was_active` to `active`: the change from inactive to
// active is the activation edge.
WindowActivation follow_window_activation(bool& window_was_active, bool active) noexcept;

struct PaneAddress {
  std::size_t tab = 0;
  std::size_t pane = 0;
  friend bool operator==(const PaneAddress&, const PaneAddress&) = default;
};

// Takes every pane's activation request, in tab then pane order; the last
// pane that asked is the one to activate. Every flag is cleared.
std::optional<PaneAddress> take_activation_requests(std::vector<workspace_tabs::WorkspaceTab>& tabs);

// Takes every pane's chart-menu request in the same order; the last one,
// completed with its pane's workspace and pane ids and no open flyout, is
// the one to open.
std::optional<workspace_tabs::ChartMenuRequest> take_chart_menu_requests(
    std::vector<workspace_tabs::WorkspaceTab>& tabs);

// Opens the chart menu of a completed request: its pane becomes the active
// one when it is found and is not, the chart settings menu closes and the
// request is kept as the open chart menu (also when its pane is gone).
void open_chart_menu(workspace_tabs::TerminalApp& app, workspace_tabs::ChartMenuRequest request,
                     workspace_tabs::TerminalApp::Context& cx);

// The overlay layers of a frame, lowest first: a later one paints above.
enum class OverlayLayer : std::uint8_t { ChromeOverlay, ChartMenu, ChartSettingsMenu, AccountMenu, About };
inline constexpr std::size_t OVERLAY_LAYER_COUNT = 5;

struct OverlayPlan {
  std::array<bool, OVERLAY_LAYER_COUNT> shown{};
  // The chrome overlay's top edge: under the title bar and the toolbar row,
  // or under the toolbar row alone when the window is full screen.
  float chrome_overlay_top = 0.0F;

  bool has(OverlayLayer layer) const { return shown[static_cast<std::size_t>(layer)]; }
};

// The top edge of the chrome overlay: 42 + 44 px, or 44 px in full screen
// (the title bar is not shown then).
float chrome_overlay_top(bool fullscreen, const terminal_ui::DesktopTheme& theme) noexcept;

OverlayPlan plan_overlays(const workspace_tabs::TerminalApp& app, bool fullscreen);

}  // namespace torvelane::terminal_chrome
