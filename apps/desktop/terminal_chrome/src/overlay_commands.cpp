/*
 * Connects the terminal's overlays and drawing toolbar to the code that carries out their actions.
 * It fills listener bundles whose app callbacks hold a weak handle and change the app inside an
 * update, asking for a redraw when something visible changes.
 */
#include "terminal_chrome/overlay_commands.hpp"

#include "terminal_chrome/account_menu_commands.hpp"
#include "terminal_chrome/chart_menu_commands.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::terminal_chrome {

TerminalOverlayListeners terminal_overlay_commands(ui::WeakEntity<workspace_tabs::TerminalApp> app) {
  TerminalOverlayListeners listeners;
  listeners.chart_context_menu = chart_context_menu_listeners(app);
  listeners.price_axis_menu = price_axis_menu_listeners(app);
  listeners.chart_settings_menu.dismiss = [app](ui::UiWindow&) {
    app.update([](workspace_tabs::TerminalApp& a, TerminalContext& cx) {
      // Tested first so that dismissing a menu that is already gone causes no redraw.
      if (a.chart_settings_menu) {
        a.chart_settings_menu.reset();
        cx.notify();
      }
    });
  };
  // Captures nothing: the overlay frame passes in the surface it was drawn for, so the right
  // overlay closes even if another pane has become active.
  listeners.chrome_overlay.close = [](const ui::Entity<workspace_surface::WorkspaceSurface>& surface,
                                      ui::UiWindow& window) {
    surface.update(
        [&](workspace_surface::WorkspaceSurface& s, workspace_surface::WorkspaceSurface::Context& cx) {
          s.close_chrome_overlay(window, cx);
        });
  };
  listeners.account_menu = account_menu_listeners(app, installed_account_commands());
  listeners.about = about_dialog_listeners(app);
  return listeners;
}

// Expects to be called inside an app update, whose context it uses for the redraw; the toolbar's
// listener opens one for it.
void toggle_drawing_toolbar_collapsed(workspace_tabs::TerminalApp& app, TerminalContext& cx) {
  app.drawing_toolbar_collapsed = !app.drawing_toolbar_collapsed;
  cx.notify();
}

DrawingToolbarListeners drawing_toolbar_commands(ui::WeakEntity<workspace_tabs::TerminalApp> app) {
  DrawingToolbarListeners listeners;
  listeners.toggle = [app](ui::UiWindow&) {
    app.update(
        [](workspace_tabs::TerminalApp& a, TerminalContext& cx) { toggle_drawing_toolbar_collapsed(a, cx); });
  };
  return listeners;
}

}  // namespace torvelane::terminal_chrome
