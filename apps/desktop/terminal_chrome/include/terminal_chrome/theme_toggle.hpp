// The chart toolbar's theme toggle: the window takes the other of the light
// and dark themes, and so does every pane of every tab, shown or hidden, so
// that switching tabs later finds them all alike. The handler holds the
// window's record weakly. UI thread only.
#pragma once

#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_surface/chart_toolbar.hpp"
#include "workspace_tabs/terminal_app.hpp"

namespace torvelane::terminal_chrome {

void toggle_terminal_theme(workspace_tabs::TerminalApp& app, ui::UiWindow& window,
                           ui::EntityContext<workspace_tabs::TerminalApp>& cx);

workspace_surface::ThemeToggleHandler theme_toggle_handler(ui::WeakEntity<workspace_tabs::TerminalApp> app);

}  // namespace torvelane::terminal_chrome
