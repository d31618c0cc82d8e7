// The drag payloads of the terminal window: a workspace tab being reordered
// and a pane divider being moved, each with a drag view that draws nothing
// visible (the dragged tab itself, or the resizing panes, show the drag), and
// the slot arithmetic of the tab strip that a tab drag's pointer moves go
// through. Plain values and pure functions; the views are UI-thread entities.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "ui_framework/ui_window.hpp"

namespace torvelane::terminal_chrome {

// The tab strip's layout, which the drag arithmetic must match: tabs of 132
// px with 2 px between them, after the tab list's 8 px left padding.
inline constexpr float WORKSPACE_TAB_WIDTH = 132.0F;
inline constexpr float WORKSPACE_TAB_HEIGHT = 32.0F;
inline constexpr float WORKSPACE_TAB_PITCH = 134.0F;
inline constexpr float TAB_LIST_INSET = 8.0F;
// A tab takes a slot once its left edge passes the middle of that slot.
inline constexpr float TAB_SLOT_THRESHOLD = 67.0F;
// The grab offset when the framework hands a position that is not a number.
inline constexpr float TAB_GRAB_FALLBACK = 66.0F;

// Shared by reference count between the drag and the drop target.
struct WorkspaceTabDrag {
  std::uint64_t workspace_id = 0;
};

// Split axis 1 stacks the panes top and bottom (the divider moves
// vertically); any other value lays them side by side.
inline constexpr std::uint8_t SPLIT_AXIS_VERTICAL = 1;
struct WorkspaceSplitDrag {
  std::uint64_t workspace_id = 0;
  std::uint64_t first_pane_id = 0;
  std::uint64_t second_pane_id = 0;
  std::uint8_t axis = 0;

  bool vertical() const { return axis == SPLIT_AXIS_VERTICAL; }
};

// What a tab reads of the window's tab drag record: only a tab whose drag
// has moved is displaced.
struct TabDragSnapshot {
  bool moving = false;
  std::uint64_t workspace_id = 0;
  float pointer_x = 0.0F;
  float grab_offset = 0.0F;
  float list_origin_x = 0.0F;
};

// The pointer's x from the grabbed tab's left edge, kept to the tab: 0 to
// 132, and the middle when it is not finite.
float workspace_tab_grab_offset(float x);

// Where the dragged tab's left edge lies in the tab list's row of slots.
float tab_list_drag_offset(float pointer_x, float grab_offset, float list_origin_x);

// The slot a dragged tab at `offset` belongs in: 0 below the first threshold
// or with one tab, else the number of thresholds 67 + 134 k it reaches, at
// most the last slot. None when there is no tab or the offset is not finite.
std::optional<std::size_t> workspace_tab_drop_index(float offset, std::size_t tab_count);

// How far the dragged tab at `index` is drawn from its own slot.
float dragged_tab_displacement(float pointer_x, float grab_offset, float list_origin_x, std::size_t index);

// The 1 x 1 px, fully transparent views that follow the pointer during the
// two drags; each call makes a new view.
ui::AnyView make_tab_drag_view(ui::UiWindow& window);
ui::AnyView make_split_drag_view(ui::UiWindow& window);

// Makes `handle` the source of a divider drag carrying `payload`.
ui::Div& split_drag_source(ui::Div& handle, WorkspaceSplitDrag payload);

}  // namespace torvelane::terminal_chrome
