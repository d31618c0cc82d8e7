// The construction of a window's TerminalApp: start_workspace_services
// connects the first tabs to the background services (focus order, the
// panes' market wake, the surface observers, the initial visibilities, the
// layout client, the persisted snapshot, the theme, the update client).
// UI thread, once per window.
#pragma once

#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_surface/workspace_surface.hpp"
#include "workspace_tabs/terminal_app.hpp"
#include "workspace_tabs/terminal_start.hpp"

namespace torvelane::workspace_tabs {

// Runs inside the creation of the TerminalApp entity that `cx` belongs to;
// the start record must hold at least one tab.
TerminalApp start_workspace_services(TerminalStart start, workspace_surface::SharedState shared_state,
                                     ui::EntityContext<TerminalApp>& cx, ui::UiWindow& window,
                                     const WorkspaceServiceThreads& threads);

// Subscribes the terminal to the surface's notifications for as long as
// both exist: TerminalApp::on_surface_changed runs after each.
void observe_surface(const ui::Entity<workspace_surface::WorkspaceSurface>& surface,
                     ui::EntityContext<TerminalApp>& cx);

}  // namespace torvelane::workspace_tabs
