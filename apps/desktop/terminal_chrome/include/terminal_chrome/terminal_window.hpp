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

#include <array>
#include <functional>

#include "terminal_chrome/account_access.hpp"
#include "terminal_chrome/render_upkeep.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_tabs/terminal_app.hpp"

namespace torvelane::terminal_chrome {

using TerminalContext = ui::EntityContext<workspace_tabs::TerminalApp>;

inline constexpr float DRAWING_TOOLBAR_RAIL_WIDTH = 44.0F;
inline constexpr std::string_view TERMINAL_FONT_FAMILY = "HK Grotesk";

// What an overlay layer is drawn with: the window's size and where the
// chrome overlay starts.
struct OverlayFrame {
  float top = 0.0F;
  float width = 0.0F;
  float height = 0.0F;
};
using OverlayBuilder = std::function<ui::AnyElement(workspace_tabs::TerminalApp&, const OverlayFrame&,
                                                    ui::UiWindow&, TerminalContext&)>;
// One builder per layer, lowest first; a layer without one is not drawn.
using OverlayBuilders = std::array<OverlayBuilder, OVERLAY_LAYER_COUNT>;

// One frame of the window: the sign-in screen or the workspace's root.
ui::AnyElement render_terminal_app(workspace_tabs::TerminalApp& app, ui::UiWindow& window,
                                   TerminalContext& cx, const AccountAccess& account,
                                   const OverlayBuilders& overlays);

// The entity the window shows: it renders the record above, and the window
// draws again whenever the record is notified.
class TerminalWindow {
 public:
  TerminalWindow(ui::Entity<workspace_tabs::TerminalApp> app, const AccountAccess& account,
                 OverlayBuilders overlays)
      : app_(std::move(app)), account_(&account), overlays_(std::move(overlays)) {}
  ui::AnyElement render(ui::UiWindow& window, ui::EntityContext<TerminalWindow>& cx);
  const ui::Entity<workspace_tabs::TerminalApp>& app() const { return app_; }

 private:
  ui::Entity<workspace_tabs::TerminalApp> app_;
  const AccountAccess* account_;
  OverlayBuilders overlays_;
};

// The root view for the terminal window; the account is the process-wide
// client unless one is handed in. Without builders of its own the window
// draws the chrome's overlay layers (terminal_overlay_builders).
ui::AnyView terminal_window_view(ui::EntityStore& store, ui::Entity<workspace_tabs::TerminalApp> app,
                                 const AccountAccess& account = installed_account());
ui::AnyView terminal_window_view(ui::EntityStore& store, ui::Entity<workspace_tabs::TerminalApp> app,
                                 const AccountAccess& account, OverlayBuilders overlays);

}  // namespace torvelane::terminal_chrome
