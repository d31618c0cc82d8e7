// The window's market wake task: it watches the TerminalApp's
// MarketWakeSignal and, whenever a pane's mailbox has rung it, schedules the
// presentation drain. Between wakes it sleeps with a one-shot waker
// registered in the signal, which posts its next turn to the UI thread. It
// ends once the window or the TerminalApp is gone.
#pragma once

#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_tabs/terminal_app.hpp"

namespace torvelane::workspace_tabs {

// Creates the wake signal and the mailbox waker that rings it, once.
void install_market_wake(TerminalApp& app);

// Starts the task once per TerminalApp; its first turn runs on the next turn
// of the loop, so a render may call this.
void start_market_wake_task(TerminalApp& app, const ui::Entity<TerminalApp>& handle, ui::UiWindow& window);

}  // namespace torvelane::workspace_tabs
