// The terminal window's key handlers on its root element. Before the focused
// element, Escape closes About, the chart menus or a tab drag; after it (the
// bubble phase, the keys the focused element and its ancestors left alone),
// Escape closes the rest in order (full screen, then the active pane's
// overlays); Tab moves the focus;
// typing on the active pane starts a timeframe entry or a symbol search, and
// the arrows, Enter and Escape walk its open chrome overlay. The account menu
// and the price alert dialog are not Escape's. UI thread only.
#pragma once

#include "terminal_chrome/terminal_window.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/input.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_surface/chrome_overlay_keys.hpp"
#include "workspace_tabs/terminal_app.hpp"

namespace torvelane::terminal_chrome {

// Escape's first steps, which no focused element may take first: About,
// then both chart menus, then a tab drag. NotHandled for any other key and
// when none of them is open.
workspace_surface::KeyOutcome close_window_level_on_escape(workspace_tabs::TerminalApp& app,
                                                           const ui::KeyDownEvent& event,
                                                           ui::UiWindow& window, TerminalContext& cx);

// One key press, in the order of its rules; the first that applies decides.
workspace_surface::KeyOutcome handle_root_key(workspace_tabs::TerminalApp& app, const ui::KeyDownEvent& event,
                                              ui::UiWindow& window, TerminalContext& cx);

// Adds the handler to `root`; once the record is gone, keys pass untouched.
void add_root_key_handler(ui::Div& root, const ui::WeakEntity<workspace_tabs::TerminalApp>& app);

}  // namespace torvelane::terminal_chrome
