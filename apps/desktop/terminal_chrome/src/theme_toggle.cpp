/*
 * Switches the terminal between light and dark and carries the new theme to each pane's surface in
 * all tabs, hidden ones included. The handler made for the toolbar holds a weak handle, so a click
 * after the record is gone does nothing.
 */
#include "terminal_chrome/theme_toggle.hpp"

#include <utility>

namespace torvelane::terminal_chrome {

void toggle_terminal_theme(workspace_tabs::TerminalApp& app, ui::UiWindow& window,
                           ui::EntityContext<workspace_tabs::TerminalApp>& cx) {
  const terminal_ui::ThemeMode other = app.theme.mode == terminal_ui::ThemeMode::Light
                                           ? terminal_ui::ThemeMode::Dark
                                           : terminal_ui::ThemeMode::Light;
  // Set before the loop, since apply_theme is handed app.theme itself and would otherwise spread
  // the old theme.
  app.theme = terminal_ui::DesktopTheme::make(other);
  window.refresh();
  for (const workspace_tabs::WorkspaceTab& tab : app.tabs) {
    for (const workspace_tabs::WorkspacePane& pane : tab.panes) {
      pane.surface.update(
          [&](workspace_surface::WorkspaceSurface& surface,
              workspace_surface::WorkspaceSurface::Context& scx) { surface.apply_theme(app.theme, scx); });
    }
  }
  cx.notify();
}

workspace_surface::ThemeToggleHandler theme_toggle_handler(ui::WeakEntity<workspace_tabs::TerminalApp> app) {
  return [app = std::move(app)](ui::UiWindow& window) {
    app.update([&](workspace_tabs::TerminalApp& record, ui::EntityContext<workspace_tabs::TerminalApp>& cx) {
      toggle_terminal_theme(record, window, cx);
    });
  };
}

}  // namespace torvelane::terminal_chrome
