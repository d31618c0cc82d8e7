/*
 * Turns a chosen row of the chart context menu or the price axis menu into changes on the pane
 * that menu was opened for. The listener factories capture a weak app handle, and their callbacks
 * enter the app through an update before a command runs. Commands find their pane by the workspace
 * and pane ids in the kept request, not by what is active at the time, and then work on its
 * surface or chart view. A changed indicator label setting goes further: it is copied to the panes
 * of all tabs and then saved in the background.
 */
#include "terminal_chrome/chart_menu_commands.hpp"

#include <array>

#include "chart_integration/chart_view.hpp"
#include "ui_framework/text_editing.hpp"
#include "workspace_surface/chart_settings.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::terminal_chrome {

namespace {

using chart_integration::LumetraChartView;
using workspace_surface::WorkspaceSurface;
using workspace_tabs::ChartMenuRequest;
using workspace_tabs::TerminalApp;

// The lookup is repeated for each command because panes can come and go while a menu is open. Null
// means the request's pane was not found, so callers must test the result.
const ui::Entity<WorkspaceSurface>* target_surface(const TerminalApp& app, const ChartMenuRequest& kept) {
  return find_pane_surface(app, kept.workspace_id, kept.pane_id);
}

// These three settings are shared by all panes, so a command with one of these codes must be
// followed by spread_indicator_label_settings; the other codes concern one chart only.
bool is_indicator_label_code(std::uint8_t code) {
  return code == PRICE_AXIS_INDICATOR_NAMES || code == PRICE_AXIS_INDICATOR_VALUES ||
         code == PRICE_AXIS_INDICATOR_LINES;
}

// Empties the chart menu slot; a redraw only when it held a menu.
void dismiss_chart_menu(TerminalApp& app, TerminalContext& cx) {
  if (app.chart_context_menu) {
    app.chart_context_menu.reset();
    cx.notify();
  }
}

}  // namespace

// Leaves the menu open after a command, unlike run_chart_context_command, so several rows can be
// switched one after another. The closing notify redraws the rows from the chart's new state.
void run_price_axis_menu_row(TerminalApp& app, const ChartMenuRequest& kept, const PriceAxisMenuItem& row,
                             ui::BackgroundExecutor* background, TerminalContext& cx) {
  if (row.kind == PriceAxisItemKind::Inactive)
    return;
  if (row.kind == PriceAxisItemKind::OpensFlyout) {
    // The open flyout is recorded in the app's menu slot, not in the kept request, so there is
    // nothing to switch once the menu has been dismissed.
    if (!app.chart_context_menu)
      return;
    std::uint8_t& open = app.chart_context_menu->open_flyout;
    // Choosing the opener of the open flyout closes it: with flyout 2 open, row 2 writes 0, while
    // row 3 writes 3. One field holds the id, so two flyouts can't be open together.
    open = open == row.checked_or_flyout ? 0 : row.checked_or_flyout;
    cx.notify();
    return;
  }
  if (kept.target != workspace_tabs::CHART_MENU_PRICE_AXIS)
    return;
  (void)app.make_pane_active(kept.workspace_id, kept.pane_id, cx);
  if (const ui::Entity<WorkspaceSurface>* surface = target_surface(app, kept)) {
    if (const auto& view = surface->read().chart_view) {
      view->update([&](LumetraChartView& chart, ui::EntityContext<LumetraChartView>& vcx) {
        (void)chart.apply_price_axis_command(kept.chart_pane_index, kept.axis_side == 1, row.command());
        vcx.notify();
      });
    }
  }
  // Has to come after the command above, because the spread reads the new flags back from this
  // chart view.
  if (is_indicator_label_code(row.code_or_open))
    spread_indicator_label_settings(app, kept, background);
  // After a side move the open menu must address the axis where it now is, or the next frame would
  // read and command the side it left. Choosing "Left" carries parameter 1, so axis_side becomes
  // 1.
  if (row.code_or_open == PRICE_AXIS_MOVE_SIDE && app.chart_context_menu &&
      app.chart_context_menu->target == workspace_tabs::CHART_MENU_PRICE_AXIS)
    app.chart_context_menu->axis_side = row.parameter;
  cx.notify();
}

// The chart named by the request is the source: its flags go to the app first and from there to
// the panes. If the pane or its chart view is gone, the flags the app already holds are spread
// instead.
void spread_indicator_label_settings(TerminalApp& app, const ChartMenuRequest& kept,
                                     ui::BackgroundExecutor* background) {
  if (const ui::Entity<WorkspaceSurface>* surface = target_surface(app, kept)) {
    if (const auto& view = surface->read().chart_view) {
      const LumetraChartView& chart = view->read();
      // The chart stores what is hidden, the app and the surfaces what is shown, hence the
      // negations. A chart with title_labels_hidden false gives visible[0] = 1, which is written
      // back below as hidden = (1 == 0), again false.
      app.indicator_name_labels = !chart.title_labels_hidden;
      app.indicator_value_labels = !chart.last_value_labels_hidden;
      app.indicator_price_lines = !chart.price_line_labels_hidden;
    }
  }
  const std::array<std::uint8_t, 3> visible{static_cast<std::uint8_t>(app.indicator_name_labels),
                                            static_cast<std::uint8_t>(app.indicator_value_labels),
                                            static_cast<std::uint8_t>(app.indicator_price_lines)};
  for (const workspace_tabs::WorkspaceTab& tab : app.tabs) {
    for (const workspace_tabs::WorkspacePane& pane : tab.panes) {
      // The surface is not notified: only its chart changed on screen.
      pane.surface.update(
          [&](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.label_visibility = visible; });
      // A pane without a chart view has already received the settings on its surface, so skipping
      // it here loses nothing.
      const auto& view = pane.surface.read().chart_view;
      if (!view)
        continue;
      view->update([&](LumetraChartView& chart, ui::EntityContext<LumetraChartView>& vcx) {
        // Compared before the assignments below, which would otherwise make the two sides equal.
        // The source chart already holds these values, so its revision isn't raised a second time
        // here.
        const bool differed = chart.title_labels_hidden != (visible[0] == 0) ||
                              chart.last_value_labels_hidden != (visible[1] == 0) ||
                              chart.price_line_labels_hidden != (visible[2] == 0);
        chart.title_labels_hidden = visible[0] == 0;
        chart.last_value_labels_hidden = visible[1] == 0;
        chart.price_line_labels_hidden = visible[2] == 0;
        chart.apply_series_label_visibility();
        chart.invalidate_frame();
        chart.layout_dirty = true;
        if (differed)
          chart_integration::saturating_increment(chart.view_revision);
        vcx.notify();
      });
    }
  }
  // A null executor skips the save but keeps the changes in memory. The chrome saved is that of
  // the active pane, which run_price_axis_menu_row has asked to be the request's pane before
  // coming here.
  if (background != nullptr)
    workspace_surface::ChartChromeSaveTask(app.active_pane_chrome()).spawn(*background);
}

// An enabled entry closes the menu even if its pane has gone; a disabled one returns first and
// leaves the menu open.
void run_chart_context_command(TerminalApp& app, const ChartMenuRequest& kept, const ChartContextEntry& entry,
                               ui::UiWindow& window, TerminalContext& cx) {
  if (!entry.enabled)
    return;
  app.chart_context_menu.reset();
  (void)app.make_pane_active(kept.workspace_id, kept.pane_id, cx);
  const ui::Entity<WorkspaceSurface>* found = target_surface(app, kept);
  // The pane operations below may replace the tab's panes; keep a handle.
  const std::optional<ui::Entity<WorkspaceSurface>> surface =
      found != nullptr ? std::optional<ui::Entity<WorkspaceSurface>>(*found) : std::nullopt;
  switch (entry.action) {
    // Splitting and closing work on the active pane and don't take the surface. The test on it
    // keeps them from hitting some other pane when the requested one no longer exists.
    case ChartContextAction::Split:
      if (surface)
        app.split_active_pane(entry.split_axis, window, cx);
      break;
    // Works from the request alone, so it needs no pane. Without a price text the clipboard keeps
    // what it had.
    case ChartContextAction::CopyPrice:
      if (kept.price_text)
        ui::write_clipboard_text(*kept.price_text);
      break;
    case ChartContextAction::ResetView:
      if (surface && surface->read().chart_view) {
        surface->read().chart_view->update(
            [](LumetraChartView& chart, ui::EntityContext<LumetraChartView>& vcx) {
              chart.scroll_to_realtime();
              vcx.notify();
            });
      }
      break;
    case ChartContextAction::RemoveDrawings:
      if (surface)
        surface->update([](WorkspaceSurface& s, WorkspaceSurface::Context& scx) { s.remove_drawings(scx); });
      break;
    case ChartContextAction::RemoveIndicators:
      if (surface) {
        surface->update([](WorkspaceSurface& s, WorkspaceSurface::Context& scx) {
          if (s.chart_view) {
            s.chart_view->update([](LumetraChartView& chart, ui::EntityContext<LumetraChartView>& vcx) {
              if (chart.remove_all_indicators())
                vcx.notify();
            });
          }
          // Captured after the removal so that the state taken no longer holds the indicators. It
          // also runs when nothing was removed or the surface has no chart view.
          s.capture_chart_state();
          scx.notify();
        });
      }
      break;
    case ChartContextAction::ClosePane:
      if (surface)
        app.close_active_pane(window, cx);
      break;
    case ChartContextAction::Settings:
      // The request passes on to the settings menu, which needs its click position to place
      // itself.
      app.chart_settings_menu = kept;
      break;
  }
  cx.notify();
}

PriceAxisMenuListeners price_axis_menu_listeners(ui::WeakEntity<TerminalApp> app) {
  PriceAxisMenuListeners listeners;
  listeners.dismiss = [app](ui::UiWindow&) {
    app.update([](TerminalApp& a, TerminalContext& cx) { dismiss_chart_menu(a, cx); });
  };
  listeners.apply = [app](const ChartMenuRequest& kept, const PriceAxisMenuItem& row, ui::UiWindow& window) {
    // Taken from the window here because the row command receives no window of its own. The lambda
    // below captures this pointer and the arguments by reference, so it relies on update running
    // it before returning.
    ui::BackgroundExecutor* background = &window.app().application().background();
    app.update(
        [&](TerminalApp& a, TerminalContext& cx) { run_price_axis_menu_row(a, kept, row, background, cx); });
  };
  return listeners;
}

ChartContextMenuListeners chart_context_menu_listeners(ui::WeakEntity<TerminalApp> app) {
  ChartContextMenuListeners listeners;
  listeners.dismiss = [app](ui::UiWindow&) {
    app.update([](TerminalApp& a, TerminalContext& cx) { dismiss_chart_menu(a, cx); });
  };
  listeners.run = [app](const ChartMenuRequest& kept, const ChartContextEntry& entry, ui::UiWindow& window) {
    app.update(
        [&](TerminalApp& a, TerminalContext& cx) { run_chart_context_command(a, kept, entry, window, cx); });
  };
  return listeners;
}

}  // namespace torvelane::terminal_chrome
