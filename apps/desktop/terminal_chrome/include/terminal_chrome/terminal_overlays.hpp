// The terminal window's overlay layers, one builder per layer in the
// window's stack order: the active pane's chrome overlay, the chart menu
// (context or price-axis), the chart settings menu, the account menu and the
// About dialog. What the menus' rows, scrims and buttons do is handed in as
// listeners; a missing listener leaves its element without a handler.
#pragma once

#include <array>
#include <functional>

#include "terminal_chrome/about_dialog.hpp"
#include "terminal_chrome/account_access.hpp"
#include "terminal_chrome/account_menu.hpp"
#include "terminal_chrome/chart_context_menu.hpp"
#include "terminal_chrome/chart_settings_menu.hpp"
#include "terminal_chrome/chrome_overlay_frame.hpp"
#include "terminal_chrome/price_axis_menu.hpp"
#include "terminal_chrome/render_upkeep.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_tabs/terminal_app.hpp"

namespace torvelane::terminal_chrome {

using TerminalContext = ui::EntityContext<workspace_tabs::TerminalApp>;

// What an overlay layer is drawn with: the window's size and where the
// chrome overlay starts.
struct OverlayFrame {
  float top = 0.0F;
  float width = 0.0F;
  float height = 0.0F;
};
using OverlayBuilder = std::function<ui::AnyElement(workspace_tabs::TerminalApp&, const OverlayFrame&,
                                                    ui::UiWindow&, TerminalContext&)>;
// One builder per layer, lowest first.
using OverlayBuilders = std::array<OverlayBuilder, OVERLAY_LAYER_COUNT>;

struct TerminalOverlayListeners {
  ChromeOverlayFrameListeners chrome_overlay;
  ChartContextMenuListeners chart_context_menu;
  PriceAxisMenuListeners price_axis_menu;
  ChartSettingsMenuListeners chart_settings_menu;
  AccountMenuListeners account_menu;
  AboutDialogListeners about;
};

// Every layer's builder. `account` must outlive the builders.
OverlayBuilders terminal_overlay_builders(const AccountAccess& account, TerminalOverlayListeners listeners);

}  // namespace torvelane::terminal_chrome
