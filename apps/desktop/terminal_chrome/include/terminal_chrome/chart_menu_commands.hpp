// What the rows of a pane's two chart menus do: price-axis rows open and
// close flyouts or pass their command to the pane's chart (the indicator
// label settings spread to every chart pane of the window and are saved in
// the background), and context rows reset, copy, clear, split, close or open
// the chart settings beside the menu. Each acts on the pane the menu was
// opened for, made the active pane first. UI thread only; the listeners hold
// the window's record weakly and do nothing once it is gone.
#pragma once

#include "terminal_chrome/chart_context_menu.hpp"
#include "terminal_chrome/price_axis_menu.hpp"
#include "terminal_chrome/terminal_window.hpp"
#include "ui_framework/executor.hpp"

namespace torvelane::terminal_chrome {

// Price-axis command codes that change the indicator labels of every pane.
inline constexpr std::uint8_t PRICE_AXIS_INDICATOR_NAMES = 6;
inline constexpr std::uint8_t PRICE_AXIS_INDICATOR_VALUES = 7;
inline constexpr std::uint8_t PRICE_AXIS_INDICATOR_LINES = 8;
inline constexpr std::uint8_t PRICE_AXIS_MOVE_SIDE = 14;

// `kept` is the menu as its row was drawn. `background` runs the chart
// chrome save; none saves nothing.
void run_price_axis_menu_row(workspace_tabs::TerminalApp& app, const workspace_tabs::ChartMenuRequest& kept,
                             const PriceAxisMenuItem& row, ui::BackgroundExecutor* background,
                             TerminalContext& cx);

// The target pane's indicator label flags become the window's and every
// chart pane's; a chart whose flags change gets a new revision, so that the
// workspace keeps it. The four chrome bytes then go to a background save.
void spread_indicator_label_settings(workspace_tabs::TerminalApp& app,
                                     const workspace_tabs::ChartMenuRequest& kept,
                                     ui::BackgroundExecutor* background);

void run_chart_context_command(workspace_tabs::TerminalApp& app, const workspace_tabs::ChartMenuRequest& kept,
                               const ChartContextEntry& entry, ui::UiWindow& window, TerminalContext& cx);

// Rows and scrims of both menus bound to the record behind `app`.
PriceAxisMenuListeners price_axis_menu_listeners(ui::WeakEntity<workspace_tabs::TerminalApp> app);
ChartContextMenuListeners chart_context_menu_listeners(ui::WeakEntity<workspace_tabs::TerminalApp> app);

}  // namespace torvelane::terminal_chrome
