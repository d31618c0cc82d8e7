// The pointer handlers of a pane's order-book side panel: the resize handle
// and the workspace that follows its drag, the close and column-settings
// buttons, the column menu's dismissing layer and the menu panel that keeps
// its own presses. Each holds the surface weakly and does nothing once it
// is gone; the renders attach them for one frame.
#pragma once

#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::workspace_surface {

class WorkspaceSurface;
using WeakSurface = ui::WeakEntity<WorkspaceSurface>;

// A left press begins the width drag at the pointer.
void attach_side_panel_resize(ui::Div& handle, WeakSurface surface);
// Moves over the workspace drag the width while the left button is held and
// end the drag once it is not; a left release ends it. Both go on.
void attach_side_panel_drag_tracking(ui::Div& workspace, WeakSurface surface);
void attach_close_side_panel(ui::Div& button, WeakSurface surface);
void attach_column_settings_toggle(ui::Div& button, WeakSurface surface);
// A left press on the layer beside the menu closes it.
void attach_column_menu_dismissal(ui::Div& layer, WeakSurface surface);
// Presses of any button stop at the panel.
void keep_presses(ui::Div& panel);

}  // namespace torvelane::workspace_surface
