// The drawing toolbar at the left edge of the pane row: nine drawing tools
// and three actions on the active pane's chart in a scrolling column, with a
// collapse button under it; collapsed, only a small expand button in the
// bottom-left corner. Built every frame from the active pane's state, which
// it reads once; nothing is cached between frames.
//
// Three numberings meet here and stay apart: a row's tool code is the chart
// view's drawing tool (0 cursor ... 8 text), its icon index the drawing icon
// set's (ui_assets::DrawingToolIcon), and the chart engine's drawing kinds
// are the chart view's business only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "terminal_ui/desktop_theme.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_tabs/terminal_app.hpp"

namespace torvelane::terminal_chrome {

inline constexpr float DRAWING_TOOLBAR_WIDTH = 44.0F;
inline constexpr float DRAWING_TOOLBAR_TOGGLE_HEIGHT = 28.0F;
inline constexpr float DRAWING_TOOLBAR_TOGGLE_ICON = 14.0F;

struct DrawingToolRow {
  std::string_view id;
  std::string_view label;
  float icon_size = 24.0F;
  std::uint8_t tool_code = 0;
  // 1: the icon is of the drawing icon set.
  std::uint8_t icon_set = 1;
  std::uint8_t icon = 0;
};

namespace detail {
constexpr std::uint8_t drawing_icon(ui_assets::DrawingToolIcon icon) {
  return static_cast<std::uint8_t>(icon);
}
}  // namespace detail

// In toolbar order.
inline constexpr std::array<DrawingToolRow, 9> DRAWING_TOOLS{{
    {"drawing_cursor", "Cursor", 24.0F, 0, 1, detail::drawing_icon(ui_assets::DrawingToolIcon::Cursor)},
    {"drawing_trend_line", "Trend line", 28.0F, 1, 1,
     detail::drawing_icon(ui_assets::DrawingToolIcon::TrendLine)},
    {"drawing_horizontal_line", "Horizontal line", 28.0F, 2, 1,
     detail::drawing_icon(ui_assets::DrawingToolIcon::HorizontalLine)},
    {"drawing_vertical_line", "Vertical line", 28.0F, 3, 1,
     detail::drawing_icon(ui_assets::DrawingToolIcon::VerticalLine)},
    {"drawing_ray", "Ray", 28.0F, 4, 1, detail::drawing_icon(ui_assets::DrawingToolIcon::HorizontalRay)},
    {"drawing_rectangle", "Rectangle", 28.0F, 5, 1,
     detail::drawing_icon(ui_assets::DrawingToolIcon::Rectangle)},
    {"drawing_path", "Path", 28.0F, 6, 1, detail::drawing_icon(ui_assets::DrawingToolIcon::Path)},
    {"drawing_brush", "Brush", 24.0F, 7, 1, detail::drawing_icon(ui_assets::DrawingToolIcon::Brush)},
    {"drawing_text", "Text", 24.0F, 8, 1, detail::drawing_icon(ui_assets::DrawingToolIcon::Text)},
}};

// What the toolbar shows, read from the active pane once per frame.
struct DrawingToolbarState {
  bool tools_enabled = false;
  std::uint8_t active_tool = 0;
  bool delete_enabled = false;
  bool lock_enabled = false;
  bool lock_pressed = false;
  bool clear_enabled = false;
  friend bool operator==(const DrawingToolbarState&, const DrawingToolbarState&) = default;
};
DrawingToolbarState drawing_toolbar_state(const workspace_surface::WorkspaceSurface& active);

// One step over DRAWING_TOOLS: the next tool button, none after the ninth.
// An enabled button selects its tool on every pane of the active tab.
struct DrawingToolButtons {
  std::size_t next = 0;
  ui::WeakEntity<workspace_tabs::TerminalApp> app;
  const terminal_ui::DesktopTheme* theme = nullptr;
  std::uint8_t active_tool = 0;
  bool enabled = false;
};
std::optional<ui::AnyElement> drawing_tool_buttons_next(DrawingToolButtons& walk);

struct DrawingToolbarListeners {
  // A left press on the collapse or the expand button.
  std::function<void(ui::UiWindow&)> toggle;
};

// The expanded toolbar, or the expand button while collapsed; `pane_row`'s
// last child, placed absolutely over the panes.
ui::AnyElement render_drawing_toolbar(const workspace_tabs::TerminalApp& app,
                                      const ui::WeakEntity<workspace_tabs::TerminalApp>& handle,
                                      const DrawingToolbarListeners& listeners);

}  // namespace torvelane::terminal_chrome
