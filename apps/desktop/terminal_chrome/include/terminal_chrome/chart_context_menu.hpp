// The chart context menu a right press over a chart pane opens: eight rows
// (reset view, copy price, remove drawings and indicators, the two splits,
// close chart, settings) with their enable rules, placed at the press and
// kept 8 px inside the window, over a scrim that hears every press outside
// the menu. The entries are rebuilt from the window's record every frame the
// menu is open; nothing is kept between frames.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "ui_assets/embedded_assets.hpp"
#include "ui_framework/geometry.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_tabs/terminal_app.hpp"

namespace torvelane::terminal_chrome {

inline constexpr float CHART_CONTEXT_MENU_WIDTH = 228.0F;
// The height the placement assumes: eight rows and the dividers between.
inline constexpr float CHART_CONTEXT_MENU_HEIGHT = 263.0F;

// In value order.
enum class ChartContextAction : std::uint8_t {
  CopyPrice,
  ResetView,
  RemoveDrawings,
  RemoveIndicators,
  Split,
  ClosePane,
  Settings,
};

struct ChartContextEntry {
  std::string_view id;
  std::string_view label;
  ui_assets::UiIcon icon = ui_assets::UiIcon::Refresh;
  ChartContextAction action = ChartContextAction::ResetView;
  // The split's axis (0 side by side, 1 top and bottom); 0 for the others.
  std::uint8_t split_axis = 0;
  bool enabled = false;

  bool destructive() const noexcept {
    return action == ChartContextAction::RemoveDrawings || action == ChartContextAction::RemoveIndicators;
  }
};
inline constexpr std::size_t CHART_CONTEXT_ENTRY_COUNT = 8;

// What the enable rules read. The market data and the pane count are the
// active workspace's; drawings and indicators the request's pane's chart
// (false when that pane is gone).
struct ChartContextFacts {
  bool market_data = false;
  bool price_text = false;
  bool drawings = false;
  bool indicators = false;
  bool session_channel = false;
  std::size_t pane_count = 0;
};

ChartContextFacts chart_context_facts(const workspace_tabs::TerminalApp& app,
                                      const workspace_tabs::ChartMenuRequest& request);
std::array<ChartContextEntry, CHART_CONTEXT_ENTRY_COUNT> chart_context_entries(
    const ChartContextFacts& facts);

// The menu's top-left corner for a press at `click` in a window `window`
// big: each edge kept 8 px inside, pinned at 8 px when the menu cannot fit.
ui::Point chart_context_menu_origin(ui::Point click, ui::Size window) noexcept;

struct ChartContextMenuListeners {
  // Any press on the scrim outside the menu.
  std::function<void(ui::UiWindow&)> dismiss;
  // A click on an enabled row, with the request as it was drawn.
  std::function<void(const workspace_tabs::ChartMenuRequest&, const ChartContextEntry&, ui::UiWindow&)> run;
};

ui::AnyElement render_chart_context_menu(const workspace_tabs::TerminalApp& app,
                                         const workspace_tabs::ChartMenuRequest& request, ui::Size window,
                                         const ChartContextMenuListeners& listeners);

// The surface of the pane `pane_id` of workspace `workspace_id`; null when
// either is gone.
const ui::Entity<workspace_surface::WorkspaceSurface>* find_pane_surface(
    const workspace_tabs::TerminalApp& app, std::uint64_t workspace_id, std::uint64_t pane_id);

}  // namespace torvelane::terminal_chrome
