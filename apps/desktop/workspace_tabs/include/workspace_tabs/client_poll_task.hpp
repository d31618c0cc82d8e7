// The window's client poll: every 100 ms, inside an update of the
// TerminalApp on the UI thread, it takes at most one answer of the update
// client and turns it into the update status (an acknowledged restart into
// the quit that lets the launcher replace the terminal), then ticks the
// account client. It runs as long as the window and its TerminalApp exist,
// with or without an update client, and never blocks the UI thread beyond
// stopping a launcher whose restart it gives up.
#pragma once

#include <chrono>
#include <functional>

#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_tabs/presentation_drain.hpp"
#include "workspace_tabs/terminal_app.hpp"

namespace torvelane::workspace_tabs {

inline constexpr std::chrono::milliseconds CLIENT_POLL_PERIOD{100};

// What the account client's tick reports; the installed client's by default.
using AccountTick = std::function<DrainAccount()>;

// One pass, inside an update of the TerminalApp.
void poll_clients(TerminalApp& app, ui::UiWindow& window, TerminalApp::Context& cx, const AccountTick& tick);

// Starts the poll once per TerminalApp (`client_poll_started`); its first
// pass runs a period later, so a render may call this.
void start_client_poll_task(TerminalApp& app, const ui::Entity<TerminalApp>& handle, ui::UiWindow& window,
                            AccountTick tick = poll_account_client);

}  // namespace torvelane::workspace_tabs
