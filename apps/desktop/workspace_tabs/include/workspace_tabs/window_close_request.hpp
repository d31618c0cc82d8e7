// The terminal window's answer to a request to close it (the system's close
// button, or anything else that asks): the record's layout is flushed once,
// waiting at most 2 s for its save, and the window may close. The same
// once-only flush serves the close action, so whichever comes first saves
// and the other does not save again.
#pragma once

#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_tabs/terminal_app.hpp"

namespace torvelane::workspace_tabs {

// Installed for the life of `window`; once the record is gone it lets the
// window close without acting.
void install_terminal_close_request(const ui::WeakEntity<TerminalApp>& app, ui::UiWindow& window);

}  // namespace torvelane::workspace_tabs
