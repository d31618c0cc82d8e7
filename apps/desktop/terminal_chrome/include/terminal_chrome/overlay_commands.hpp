// The terminal window's overlay and drawing-toolbar listeners as the program
// runs them: every row, button and scrim bound to the window's record
// through a weak handle. A listener left empty here leaves its element
// without a handler.
#pragma once

#include "terminal_chrome/drawing_toolbar.hpp"
#include "terminal_chrome/terminal_overlays.hpp"

namespace torvelane::terminal_chrome {

TerminalOverlayListeners terminal_overlay_commands(ui::WeakEntity<workspace_tabs::TerminalApp> app);

// Flips the drawing toolbar between its rail and the expand button.
void toggle_drawing_toolbar_collapsed(workspace_tabs::TerminalApp& app, TerminalContext& cx);
DrawingToolbarListeners drawing_toolbar_commands(ui::WeakEntity<workspace_tabs::TerminalApp> app);

}  // namespace torvelane::terminal_chrome
