/*
 * Builds the table of closures that draw the window's overlays, indexed by layer. A closure gets
 * the record and the frame's measures and returns the element for its layer. It reads menu state
 * and theme from the record when it is called, so a theme change shows in the next frame without
 * rebuilding the table. None of them tests whether its layer is open: the render loop calls just
 * those that the overlay plan marks as shown.
 */
#include "terminal_chrome/terminal_overlays.hpp"

#include <memory>
#include <utility>

namespace torvelane::terminal_chrome {

namespace {

using workspace_tabs::TerminalApp;

std::size_t layer_index(OverlayLayer layer) {
  return static_cast<std::size_t>(layer);
}

}  // namespace

OverlayBuilders terminal_overlay_builders(const AccountAccess& account, TerminalOverlayListeners listeners) {
  // One copy of the listeners, shared by the five builders.
  const auto shared = std::make_shared<const TerminalOverlayListeners>(std::move(listeners));
  OverlayBuilders builders;
  builders[layer_index(OverlayLayer::ChromeOverlay)] = [shared](TerminalApp& app, const OverlayFrame& frame,
                                                                ui::UiWindow& window, TerminalContext&) {
    const workspace_tabs::WorkspaceTab& tab = app.tabs[app.active_tab];
    return render_chrome_overlay_frame(tab.panes[tab.active_pane].surface, app.theme,
                                       {frame.top, frame.width, frame.height}, window,
                                       shared->chrome_overlay);
  };
  // The request is dereferenced without a test, so this builder may run only while
  // chart_context_menu holds a value. The request's target then picks between the two menus.
  builders[layer_index(OverlayLayer::ChartMenu)] = [shared](TerminalApp& app, const OverlayFrame& frame,
                                                            ui::UiWindow& window, TerminalContext&) {
    const workspace_tabs::ChartMenuRequest& request = *app.chart_context_menu;
    const ui::Size size{frame.width, frame.height};
    if (request.target == workspace_tabs::CHART_MENU_PRICE_AXIS)
      return render_price_axis_menu(app, request, size, window, shared->price_axis_menu);
    return render_chart_context_menu(app, request, size, shared->chart_context_menu);
  };
  builders[layer_index(OverlayLayer::ChartSettingsMenu)] =
      [shared](TerminalApp& app, const OverlayFrame& frame, ui::UiWindow&, TerminalContext&) {
        return render_chart_settings_menu(*app.chart_settings_menu, {frame.width, frame.height}, app.theme,
                                          shared->chart_settings_menu);
      };
  // The account is captured by reference, unlike the shared listeners, so it must outlive the
  // builders. Its values are read anew on each call.
  builders[layer_index(OverlayLayer::AccountMenu)] =
      [shared, &account](TerminalApp& app, const OverlayFrame& frame, ui::UiWindow&, TerminalContext&) {
        return render_account_menu(AccountMenuInput::read(account, app.account_menu_anchor),
                                   {frame.width, frame.height}, app.theme, shared->account_menu);
      };
  builders[layer_index(OverlayLayer::About)] = [shared](TerminalApp& app, const OverlayFrame&, ui::UiWindow&,
                                                        TerminalContext&) {
    return render_about_dialog(app.update_client, app.theme, shared->about);
  };
  return builders;
}

}  // namespace torvelane::terminal_chrome
