// The terminal window's overlay layers, one builder per layer in the
// window's stack order: the active pane's chrome overlay, the chart menu
// (context or price-axis), the chart settings menu, the account menu and the
// About dialog. What the menus' rows, scrims and buttons do is handed in as
// listeners; a missing listener leaves its element without a handler.
#pragma once

#include "terminal_chrome/about_dialog.hpp"
#include "terminal_chrome/account_access.hpp"
#include "terminal_chrome/account_menu.hpp"
#include "terminal_chrome/chart_context_menu.hpp"
#include "terminal_chrome/chart_settings_menu.hpp"
#include "terminal_chrome/chrome_overlay_frame.hpp"
#include "terminal_chrome/price_axis_menu.hpp"
#include "terminal_chrome/terminal_window.hpp"

namespace torvelane::terminal_chrome {

struct TerminalOverlayListeners {
  ChromeOverlayFrameListeners chrome_overlay;
  ChartContextMenuListeners chart_context_menu;
  PriceAxisMenuListeners price_axis_menu;
  ChartSettingsMenuListeners chart_settings_menu;
  AccountMenuListeners account_menu;
  AboutDialogListeners about;
};

// `account` must outlive the builders.
OverlayBuilders terminal_overlay_builders(const AccountAccess& account,
                                          TerminalOverlayListeners listeners = {});

}  // namespace torvelane::terminal_chrome
