// The listeners the terminal window's root element answers its thirteen
// actions with, bubble phase only: the tab and pane operations of the
// window's record, full screen, minimise, zoom and the close that saves the
// layout first. Each holds a weak handle on the record (full screen a copy
// of the terminal's focus handle, minimise and zoom nothing) and does
// nothing once the record is gone. UI thread only.
#pragma once

#include <cstdint>

#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_tabs/terminal_app.hpp"

namespace torvelane::terminal_chrome {

// Adds the thirteen action listeners to `root`, in the order of the actions'
// table: minimise, zoom, new, next, previous, move left, move right, close
// tab, split side by side, split stacked, close pane, full screen, close
// window.
void add_window_action_listeners(ui::Div& root, const ui::WeakEntity<workspace_tabs::TerminalApp>& app,
                                 const ui::FocusHandle& terminal_focus);

// Closes the tab; when it was the only one, the record asked for the window
// to close, and the window goes once the dispatch that asked has ended.
void close_workspace_in_window(workspace_tabs::TerminalApp& app, std::uint64_t workspace_id,
                               ui::UiWindow& window, ui::EntityContext<workspace_tabs::TerminalApp>& cx);

// The close action: the layout is flushed (at most once per record, waiting
// up to 2 s for its save) and, when this call flushed it, the window goes.
// A later call changes nothing.
void close_window_after_flush(workspace_tabs::TerminalApp& app, ui::UiWindow& window);

}  // namespace torvelane::terminal_chrome
