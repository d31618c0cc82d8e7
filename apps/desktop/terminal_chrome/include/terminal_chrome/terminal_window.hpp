// The terminal window's view: every frame it keeps the window's record in
// step with the rest of the program (the market wake task started once, the
// mailbox drain queued, drags and resizes ended when the window loses the
// focus, one profile refresh when it comes back, the panes' requests taken)
// and then draws either the sign-in screen, while no account is signed in,
// or the workspace: the title bar (not in full screen), the chart toolbar
// row, the active workspace's panes and, over everything, the overlay
// layers. The record stays untouched behind the sign-in screen and shows
// again, unchanged, once the account is signed in.
#pragma once

#include "terminal_chrome/account_access.hpp"
#include "terminal_chrome/render_upkeep.hpp"
#include "terminal_chrome/terminal_overlays.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_tabs/terminal_app.hpp"

namespace torvelane::terminal_chrome {

inline constexpr float DRAWING_TOOLBAR_RAIL_WIDTH = 44.0F;
// The smallest the window may be made: the chart toolbar's controls side by
// side with their labels whole, the title bar's account area, a tab, "+",
// some caption and the window buttons, and under them a chart and the
// drawing toolbar's collapse button.
inline constexpr ui::Size TERMINAL_WINDOW_MIN_SIZE{760.0F, 480.0F};
inline constexpr std::string_view TERMINAL_FONT_FAMILY = "HK Grotesk";

class TerminalWindow;

// The terminal window's view over `app`: the one way the program, its tests
// and its benchmarks make it, so that none of them can hold a window whose
// menus take keys while nothing of them is drawn. Every overlay layer is
// drawn by the chrome's builders, whose rows and buttons call `listeners`:
// the program's commands (terminal_overlay_commands), or stand-ins a test
// hands in to hear what was asked. `account` must outlive the view.
ui::Entity<TerminalWindow> create_terminal_window(ui::EntityStore& store,
                                                  ui::Entity<workspace_tabs::TerminalApp> app,
                                                  const AccountAccess& account,
                                                  TerminalOverlayListeners listeners);

// The entity the window shows: it renders the record above, and the window
// draws again whenever the record is notified.
class TerminalWindow {
  // Only create_terminal_window makes one.
  struct Key {
    explicit Key() = default;
  };
  friend ui::Entity<TerminalWindow> create_terminal_window(ui::EntityStore&,
                                                           ui::Entity<workspace_tabs::TerminalApp>,
                                                           const AccountAccess&, TerminalOverlayListeners);

 public:
  TerminalWindow(Key, ui::Entity<workspace_tabs::TerminalApp> app, const AccountAccess& account,
                 TerminalOverlayListeners listeners);
  ui::AnyElement render(ui::UiWindow& window, ui::EntityContext<TerminalWindow>& cx);
  const ui::Entity<workspace_tabs::TerminalApp>& app() const { return app_; }

 private:
  ui::Entity<workspace_tabs::TerminalApp> app_;
  const AccountAccess* account_;
  OverlayBuilders overlays_;
};

}  // namespace torvelane::terminal_chrome
