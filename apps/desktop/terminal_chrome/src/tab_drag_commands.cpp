#include "terminal_chrome/tab_drag_commands.hpp"

#include <optional>

namespace torvelane::terminal_chrome {

void move_tab_drag(workspace_tabs::TerminalApp& app, const WorkspaceTabDrag& drag, ui::Point pointer,
                   ui::Bounds list, TerminalContext& cx) {
  workspace_tabs::TabDragState& state = app.drag_state;
  if (!state.dragging() || drag.workspace_id != state.workspace_id)
    return;
  state.phase = workspace_tabs::TabDragPhase::Moving;
  state.pointer_x = pointer.x;
  state.list_origin_x = list.origin.x;
  // The row is as the last frame laid it out: its width tells how narrow
  // the tabs were drawn.
  const std::optional<std::size_t> target =
      workspace_tab_drop_index(tab_list_drag_offset(state.pointer_x, state.grab_offset, state.list_origin_x),
                               app.tabs.size(), workspace_tab_row_pitch(list.size.width, app.tabs.size()));
  if (!target)
    return;
  // The dragged tab follows the pointer even when its slot stays.
  if (!app.move_workspace(drag.workspace_id, *target, cx))
    cx.notify();
}

}  // namespace torvelane::terminal_chrome
