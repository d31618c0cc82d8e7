// The market workspace of one chart pane, built every frame from its
// surface: the chart area ("primary_chart") with the pane's chart view and a
// notice saying why the chart is not current, and, while the order-book side
// panel is open, the panel to its right with a resize handle on its left
// edge. The view keeps nothing between frames; the panel's width and drag
// live in the surface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chart_integration/chart_view.hpp"
#include "terminal_ui/desktop_theme.hpp"
#include "terminal_ui/order_book_view.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::workspace_surface {

class WorkspaceSurface;

inline constexpr float SIDE_PANEL_MIN_WIDTH = 300.0F;
inline constexpr float SIDE_PANEL_MAX_WIDTH = 480.0F;
inline constexpr float SIDE_PANEL_INITIAL_WIDTH = 340.0F;
inline constexpr float SIDE_PANEL_HANDLE_WIDTH = 8.0F;
inline constexpr float CHART_LOADER_SIZE = 40.0F;

// The notice kinds, numbered as the chart statuses.
inline constexpr std::uint8_t NOTICE_LOADING = 0;
inline constexpr std::uint8_t NOTICE_NONE = 1;
inline constexpr std::uint8_t NOTICE_STALE = 2;
inline constexpr std::uint8_t NOTICE_RECONNECTING = 3;
inline constexpr std::uint8_t NOTICE_UNAVAILABLE = 4;

struct MarketWorkspaceRenderArgs {
  std::string notice_message;
  ui::Entity<WorkspaceSurface> surface;
  ui::Entity<terminal_ui::ReadOnlyOrderBookView> order_book_view;
  terminal_ui::DesktopTheme theme;
  std::uint64_t pane_id = 0;
  std::optional<ui::Entity<chart_integration::LumetraChartView>> chart_view;
  float side_panel_width = SIDE_PANEL_INITIAL_WIDTH;
  bool chart_has_market = false;
  bool chart_feed_busy = false;
  bool side_panel_open = false;
  bool column_menu_open = false;
  std::uint8_t notice_kind = NOTICE_LOADING;
  std::uint8_t visible_columns = 0;
};

// "Loading chart", "Chart ready", "Chart stale", "Reconnecting chart",
// "Chart unavailable"; empty past the table.
std::string_view notice_title(std::uint8_t kind) noexcept;
// The connection state decides over the chart's own status: stopped makes
// the chart unavailable, a lost connection over market data makes it
// reconnecting or stale.
std::uint8_t market_notice_kind(std::uint8_t connection_status, std::uint8_t chart_status,
                                bool chart_has_market) noexcept;
// The frame's arguments, read from the surface.
MarketWorkspaceRenderArgs market_workspace_args(const ui::Entity<WorkspaceSurface>& surface,
                                                const terminal_ui::DesktopTheme& theme,
                                                std::uint64_t pane_id);

ui::AnyElement render_market_workspace(MarketWorkspaceRenderArgs args);

// A dragged width, at least 300 px and then at most 480 px.
float clamp_side_panel_width(float width) noexcept;

}  // namespace torvelane::workspace_surface
