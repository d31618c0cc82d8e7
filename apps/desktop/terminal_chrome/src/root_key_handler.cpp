/*
 * Routes key presses for the whole window through two handlers on the root element. The capture
 * handler sees a key before the focused element and only lets Escape close the about dialog, the
 * chart menus or a tab drag. The ordinary handler tries the same closing step again, then Tab
 * focus movement, leaving fullscreen, and finally the active pane. Each step returns a KeyOutcome,
 * and the first one other than NotHandled ends the chain and is applied to the event.
 */
#include "terminal_chrome/root_key_handler.hpp"

#include <string>

#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::terminal_chrome {

namespace {

using workspace_surface::is_key;
using workspace_surface::KeyOutcome;
using workspace_surface::WorkspaceSurface;
using workspace_tabs::TerminalApp;

bool chart_menu_open(const TerminalApp& app) {
  return app.chart_context_menu.has_value() || app.chart_settings_menu.has_value();
}

// Escape before the pane's turn: the chart menus, then a tab drag. False
// when neither was there to close.
bool escape_menus_or_drag(TerminalApp& app, ui::UiWindow& window, TerminalContext& cx) {
  // One press closes both chart menus if both are set, and a running drag is left for the next
  // press.
  if (chart_menu_open(app)) {
    if (app.chart_context_menu) {
      app.chart_context_menu.reset();
      cx.notify();
    }
    if (app.chart_settings_menu) {
      app.chart_settings_menu.reset();
      cx.notify();
    }
    return true;
  }
  if (app.drag_state.dragging()) {
    window.cancel_drag();
    window.refresh();
    // Resetting the drag state makes dragging() the app's sign that the drag is over, so it goes
    // together with the window's own cancel.
    app.drag_state = {};
    cx.notify();
    return true;
  }
  return false;
}

}  // namespace

KeyOutcome close_window_level_on_escape(TerminalApp& app, const ui::KeyDownEvent& event, ui::UiWindow& window,
                                        TerminalContext& cx) {
  if (!is_key(event.keystroke.key, "escape"))
    return KeyOutcome::NotHandled;
  // The dialog goes first: with it and a chart menu open, the first Escape closes the dialog and
  // the second the menu.
  if (app.about_open) {
    app.about_open = false;
    cx.notify();
    return KeyOutcome::Stopped;
  }
  return escape_menus_or_drag(app, window, cx) ? KeyOutcome::Stopped : KeyOutcome::NotHandled;
}

KeyOutcome handle_root_key(TerminalApp& app, const ui::KeyDownEvent& event, ui::UiWindow& window,
                           TerminalContext& cx) {
  const std::string& key = event.keystroke.key;
  const bool escape = is_key(key, "escape");
  if (const KeyOutcome closed = close_window_level_on_escape(app, event, window, cx);
      closed != KeyOutcome::NotHandled)
    return closed;
  if (key == "tab") {
    if (event.keystroke.modifiers.shift)
      window.focus_previous();
    else
      window.focus_next();
    return KeyOutcome::Stopped;
  }
  // While a chart menu is open, keys other than Escape and Tab stop here and do not type into the
  // pane behind it.
  if (chart_menu_open(app) || app.active_tab >= app.tabs.size())
    return KeyOutcome::NotHandled;
  const workspace_tabs::WorkspaceTab& tab = app.tabs[app.active_tab];
  if (tab.active_pane >= tab.panes.size())
    return KeyOutcome::NotHandled;
  // Tested before the pane's turn, so in fullscreen this Escape leaves fullscreen and an overlay
  // open in the pane stays open until another press.
  if (escape && window.window().is_fullscreen()) {
    window.window().set_fullscreen(false);
    return KeyOutcome::Handled;
  }
  // Typing has priority; overlay navigation sees only the keys that typing declined.
  return tab.panes[tab.active_pane].surface.update(
      [&](WorkspaceSurface& surface, WorkspaceSurface::Context& scx) {
        const KeyOutcome typed = workspace_surface::type_on_pane(surface, event, window, scx);
        return typed != KeyOutcome::NotHandled
                   ? typed
                   : workspace_surface::navigate_chrome_overlay(surface, key, window, scx);
      });
}

void add_root_key_handler(ui::Div& root, const ui::WeakEntity<TerminalApp>& app) {
  // Before the focused element's turn: the chart keeps the focus a right
  // press gave it while its menu is open, and a focused field would
  // otherwise take the Escape that closes the dialog or menu above it.
  root.capture_key_down(
      [app](const ui::KeyDownEvent& event, ui::UiWindow& window, ui::EventControl& control) {
        // This value stands if the weak handle no longer reaches an app and the callback does not
        // run.
        KeyOutcome outcome = KeyOutcome::NotHandled;
        app.update([&](TerminalApp& record, TerminalContext& cx) {
          outcome = close_window_level_on_escape(record, event, window, cx);
        });
        workspace_surface::apply_key_outcome(outcome, control);
      });
  root.on_key_down([app](const ui::KeyDownEvent& event, ui::UiWindow& window, ui::EventControl& control) {
    KeyOutcome outcome = KeyOutcome::NotHandled;
    app.update([&](TerminalApp& record, TerminalContext& cx) {
      outcome = handle_root_key(record, event, window, cx);
    });
    workspace_surface::apply_key_outcome(outcome, control);
  });
}

}  // namespace torvelane::terminal_chrome
