/*
 * Turns what the pane surfaces and the app record have stored into window-level decisions: whether
 * the window just became active, which pane to activate, which chart menu to open and which
 * overlay layers to show. The two take functions clear each request as they read it and keep only
 * the last one in tab and pane order. A taken menu request carries its workspace and pane ids,
 * which open_chart_menu uses to activate that pane before storing the request in the app.
 * plan_overlays only reads, so a stored menu appears in the next plan.
 */
#include "terminal_chrome/render_upkeep.hpp"

#include <utility>
#include <variant>

#include "terminal_chrome/workspace_title_bar.hpp"

namespace torvelane::terminal_chrome {

namespace {

using workspace_surface::WorkspaceSurface;
using workspace_tabs::ChartMenuRequest;

// Price text is filled only for a body request, axis side and chart pane index only for a price
// axis request; in each case the other fields keep their defaults.
ChartMenuRequest complete_request(const chart_integration::ContextMenuRequest& pending,
                                  std::uint64_t workspace_id, std::uint64_t pane_id) {
  ChartMenuRequest request;
  if (const auto* body = std::get_if<chart_integration::ChartMenuRequest>(&pending)) {
    request.target = workspace_tabs::CHART_MENU_BODY;
    // The text is copied into a shared string, so the request does not depend on the pending one
    // staying alive.
    if (body->price_text)
      request.price_text = std::make_shared<const std::string>(*body->price_text);
    request.position = body->position;
  } else {
    const auto& axis = std::get<chart_integration::PriceAxisMenuRequest>(pending);
    request.target = workspace_tabs::CHART_MENU_PRICE_AXIS;
    request.axis_side = axis.left ? 1 : 0;
    request.chart_pane_index = axis.pane;
    request.position = axis.position;
  }
  request.workspace_id = workspace_id;
  request.pane_id = pane_id;
  request.open_flyout = 0;
  return request;
}

}  // namespace

// Reports the edge as well as the level: with the flag false at first, calls with true, true,
// false, true give Activated, StillActive, Inactive, Activated.
WindowActivation follow_window_activation(bool& window_was_active, bool active) noexcept {
  if (!active) {
    window_was_active = false;
    return WindowActivation::Inactive;
  }
  const bool edge = !window_was_active;
  window_was_active = true;
  return edge ? WindowActivation::Activated : WindowActivation::StillActive;
}

std::optional<PaneAddress> take_activation_requests(std::vector<workspace_tabs::WorkspaceTab>& tabs) {
  std::optional<PaneAddress> last;
  for (std::size_t t = 0; t < tabs.size(); ++t) {
    for (std::size_t p = 0; p < tabs[t].panes.size(); ++p) {
      const auto& surface = tabs[t].panes[p].surface;
      // Only a pane that asked is touched: an update per pane per frame
      // would flush every pane's effects for nothing.
      if (!surface || !surface.read().activation_requested)
        continue;
      // Cleared even when a later pane wins, so a losing request does not come back on the next
      // call.
      surface.update([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.activation_requested = false; });
      // These are positions, not ids, so they hold only until tabs or panes are added, removed or
      // moved.
      last = PaneAddress{t, p};
    }
  }
  return last;
}

std::optional<ChartMenuRequest> take_chart_menu_requests(std::vector<workspace_tabs::WorkspaceTab>& tabs) {
  std::optional<ChartMenuRequest> last;
  for (const workspace_tabs::WorkspaceTab& tab : tabs) {
    for (const workspace_tabs::WorkspacePane& pane : tab.panes) {
      if (!pane.surface || !pane.surface.read().pending_chart_menu)
        continue;
      std::optional<chart_integration::ContextMenuRequest> taken;
      pane.surface.update([&](WorkspaceSurface& s, WorkspaceSurface::Context&) {
        taken = std::exchange(s.pending_chart_menu, {});
      });
      // The check above makes this dereference valid, as long as update runs its callback before
      // it returns.
      last = complete_request(*taken, tab.workspace_id, pane.pane_id);
    }
  }
  return last;
}

void open_chart_menu(workspace_tabs::TerminalApp& app, ChartMenuRequest request,
                     workspace_tabs::TerminalApp::Context& cx) {
  (void)app.make_pane_active(request.workspace_id, request.pane_id, cx);
  // Dropping the settings menu first keeps the two chart menus from being open together.
  app.chart_settings_menu.reset();
  app.chart_context_menu = std::move(request);
  cx.notify();
}

float chrome_overlay_top(bool fullscreen, const terminal_ui::DesktopTheme& theme) noexcept {
  return fullscreen ? theme.metric_pixels : WORKSPACE_TITLE_BAR_HEIGHT + theme.metric_pixels;
}

OverlayPlan plan_overlays(const workspace_tabs::TerminalApp& app, bool fullscreen) {
  OverlayPlan plan;
  plan.chrome_overlay_top = chrome_overlay_top(fullscreen, app.theme);
  const auto show = [&](OverlayLayer layer, bool shown) {
    plan.shown[static_cast<std::size_t>(layer)] = shown;
  };
  bool chrome_open = false;
  // Either index may be out of range, for instance with no tabs at all; the chrome layer then
  // counts as closed.
  if (app.active_tab < app.tabs.size()) {
    const workspace_tabs::WorkspaceTab& tab = app.tabs[app.active_tab];
    if (tab.active_pane < tab.panes.size() && tab.panes[tab.active_pane].surface)
      chrome_open = tab.panes[tab.active_pane].surface.read().open_overlay != workspace_surface::NO_OVERLAY;
  }
  show(OverlayLayer::ChromeOverlay, chrome_open);
  show(OverlayLayer::ChartMenu, app.chart_context_menu.has_value());
  show(OverlayLayer::ChartSettingsMenu, app.chart_settings_menu.has_value());
  show(OverlayLayer::AccountMenu, app.account_menu_open);
  show(OverlayLayer::About, app.about_open);
  return plan;
}

}  // namespace torvelane::terminal_chrome
