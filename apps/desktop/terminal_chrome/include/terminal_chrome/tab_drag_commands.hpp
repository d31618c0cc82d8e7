// What a pointer move of a workspace tab drag does to the window's record:
// the drag state follows the pointer and the tab moves to the slot its left
// edge reached, which persists the new order at once. UI thread only.
#pragma once

#include "terminal_chrome/tab_drag.hpp"
#include "terminal_chrome/terminal_window.hpp"

namespace torvelane::terminal_chrome {

// `list` is the bounds in the window of the row of tabs (the inset and the
// tabs, scrolled with the strip), from which the tabs' pitch follows. A move
// of another drag than the one in progress, or with none in progress, does
// nothing.
void move_tab_drag(workspace_tabs::TerminalApp& app, const WorkspaceTabDrag& drag, ui::Point pointer,
                   ui::Bounds list, TerminalContext& cx);

}  // namespace torvelane::terminal_chrome
