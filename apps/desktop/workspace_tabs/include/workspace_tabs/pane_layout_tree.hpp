// The shown tab's panes as one frame's elements: every split of the tab's
// layout tree becomes a flex container holding its two sides and an 8 px
// splitter handle centred on the divider line; every leaf becomes the pane's
// element with its market workspace and, while open, its price alert dialog.
// A left press on a pane makes it the tab's active pane and gives it the
// keyboard; a right press also opens its chart menu at the pointer. Dragging
// a handle moves that one divider and persists the layout. Nothing is kept
// between frames: the element ids come from the workspace and pane ids.
#pragma once

#include <cstdint>
#include <optional>

#include "chart_integration/pane_split_queries.hpp"
#include "terminal_ui/desktop_theme.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/small_string.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_tabs/terminal_app.hpp"
#include "workspace_tabs/workspace_tab.hpp"

namespace torvelane::workspace_tabs {

using chart_integration::PaneSplitTree;

inline constexpr float SPLIT_HANDLE_THICKNESS = 8.0F;
inline constexpr float SPLIT_RATIO_LOW = 0.05F;
inline constexpr float SPLIT_RATIO_HIGH = 0.95F;
// A drag that moves a divider by less than this leaves the layout alone.
inline constexpr double SPLIT_RATIO_STEP = 0.0001;

// The value a splitter's drag carries: the divider is named by the last pane
// of the split's first side and the first pane of its second side.
struct WorkspaceSplitDrag {
  std::uint64_t workspace_id = 0;
  std::uint64_t first_pane_id = 0;
  std::uint64_t second_pane_id = 0;
  // 0 side by side (the drag runs along x), 1 stacked (along y).
  std::uint8_t axis = 0;
  friend bool operator==(const WorkspaceSplitDrag&, const WorkspaceSplitDrag&) = default;
};

// "workspace_split_{workspace}_{first pane}_{second pane}".
ui::SmallString split_container_id(std::uint64_t workspace_id, std::uint64_t first_pane_id,
                                   std::uint64_t second_pane_id);

// The divider's ratio for a pointer at `pointer` over a container laid out
// at `bounds`: the pointer's share of the extent along the drag's axis,
// clamped to 0.05..0.95. None when the extent is not a positive finite
// number or the share is not finite.
std::optional<double> split_drag_ratio(const WorkspaceSplitDrag& drag, ui::Point pointer, ui::Bounds bounds);

// Moves the divider the drag names to `ratio` unless it is already within
// 0.0001 of it; a move raises the tab's generation and persists the layout.
// False when nothing changed (no such tab or divider, a tiny move, a refused
// ratio).
bool move_split_divider(TerminalApp& app, const WorkspaceSplitDrag& drag, double ratio);

// The element of `node` and everything under it, `node` holding pane ids in
// its leaves.
ui::AnyElement render_pane_layout_tree(const ui::WeakEntity<TerminalApp>& terminal, const WorkspaceTab& tab,
                                       const PaneSplitTree& node, const terminal_ui::DesktopTheme& theme);

// The pane element of one leaf; an empty element when the tab has no such pane.
ui::AnyElement render_workspace_pane(const ui::WeakEntity<TerminalApp>& terminal, const WorkspaceTab& tab,
                                     std::uint64_t pane_id, const terminal_ui::DesktopTheme& theme);

// The splitter of a split at `ratio` (already clamped), drawn as a 1 px line
// in `colour` in the middle of its 8 px handle.
ui::Div render_split_handle(ui::SmallString id, std::uint8_t axis, float ratio, WorkspaceSplitDrag drag,
                            ui::Hsla colour);

}  // namespace torvelane::workspace_tabs
