/*
 * Builds the context menu of a chart pane. Rendering first gathers plain facts from the app, turns
 * them into a fixed table of entries with their enabled flags, and then makes one row per entry in
 * a floating panel that sits on a scrim. It only reads app state: a click passes the request and
 * the chosen entry to the listener, which does the work.
 */
#include "terminal_chrome/chart_context_menu.hpp"

#include <utility>

#include "native_ui/palette_colors.hpp"
#include "terminal_chrome/menu_panel.hpp"

namespace torvelane::terminal_chrome {

namespace {

using native_ui::hsla_from_rgba;
using ui_assets::UiIcon;
using workspace_surface::ChartView;
using workspace_surface::WorkspaceSurface;
using workspace_tabs::ChartMenuRequest;
using workspace_tabs::TerminalApp;

constexpr float PRICE_BADGE_HEIGHT = 18.0F;
constexpr float PRICE_BADGE_PADDING = 6.0F;

// Covers three cases with one null: no surface pointer, an empty entity and a surface without a
// chart view. The result points into the entity, so use it at once and do not store it.
const ChartView* chart_of(const ui::Entity<WorkspaceSurface>* surface) {
  if (surface == nullptr || !*surface || !surface->read().chart_view)
    return nullptr;
  return &surface->read().chart_view->read();
}

ui::AnyElement price_badge(const std::string& price, const terminal_ui::DesktopTheme& theme) {
  ui::Div badge = ui::div();
  badge.flex()
      .items_center()
      .h(ui::px(PRICE_BADGE_HEIGHT))
      .border(1.0F, hsla_from_rgba(theme.border_secondary))
      .rounded(999.0F)
      .bg(hsla_from_rgba(theme.surface_secondary))
      .text_color(hsla_from_rgba(theme.text_muted))
      .text_size(ui::rems(0.75F))
      .style([](ui::Style& s) {
        // Neither shrinking nor wrapping is allowed, so a tight row cannot squeeze or break the
        // price.
        s.flex_shrink = 0.0F;
        s.padding.left = s.padding.right = ui::px(PRICE_BADGE_PADDING);
        s.text.white_space = ui::WhiteSpace::NoWrap;
      });
  badge.child(ui::text(price));
  return ui::into_element(std::move(badge));
}

}  // namespace

// Returns a pointer into app.tabs, which is valid only until the tabs or panes change. Null means
// an unknown workspace, an unknown pane or a pane without a surface.
const ui::Entity<WorkspaceSurface>* find_pane_surface(const TerminalApp& app, std::uint64_t workspace_id,
                                                      std::uint64_t pane_id) {
  for (const workspace_tabs::WorkspaceTab& tab : app.tabs) {
    if (tab.workspace_id != workspace_id)
      continue;
    for (const workspace_tabs::WorkspacePane& pane : tab.panes) {
      if (pane.pane_id == pane_id)
        return pane.surface ? &pane.surface : nullptr;
    }
    // Workspace ids are taken as unique, so later tabs are not searched once one has matched.
    return nullptr;
  }
  return nullptr;
}

// Draws on two places: pane count and market data come from the active tab and its active pane,
// drawings and indicators from the pane the request names. Whatever cannot be found leaves its
// fact at the default.
ChartContextFacts chart_context_facts(const TerminalApp& app, const ChartMenuRequest& request) {
  ChartContextFacts facts;
  facts.price_text = request.price_text != nullptr;
  facts.session_channel = app.market_workspace_runtime.has_value();
  // The index is checked because it can point past the end, for instance when there are no tabs.
  if (app.active_tab < app.tabs.size()) {
    const workspace_tabs::WorkspaceTab& tab = app.tabs[app.active_tab];
    facts.pane_count = tab.panes.size();
    if (tab.active_pane < tab.panes.size()) {
      const ChartView* active = chart_of(&tab.panes[tab.active_pane].surface);
      facts.market_data = active != nullptr && active->market_host.has_value();
    }
  }
  if (const ChartView* chart = chart_of(find_pane_surface(app, request.workspace_id, request.pane_id))) {
    facts.drawings = !chart->engine.drawings.empty();
    facts.indicators = chart->has_non_primary_series();
  }
  return facts;
}

// The order is fixed, since the renderer places its dividers by index; moving or adding an entry
// means adjusting those too. The number before the enabled flag tells the two splits apart, 0 for
// side by side and 1 for top and bottom. Closing needs at least two panes, so the last chart
// stays.
std::array<ChartContextEntry, CHART_CONTEXT_ENTRY_COUNT> chart_context_entries(const ChartContextFacts& f) {
  using A = ChartContextAction;
  const bool split = f.session_channel;
  return {{
      {"chart_context_reset_view", "Reset view", UiIcon::Refresh, A::ResetView, 0, f.market_data},
      {"chart_context_copy_price", "Copy price", UiIcon::Copy, A::CopyPrice, 0, f.price_text},
      {"chart_context_remove_drawings", "Remove drawings", UiIcon::Delete, A::RemoveDrawings, 0, f.drawings},
      {"chart_context_remove_indicators", "Remove indicators", UiIcon::Delete, A::RemoveIndicators, 0,
       f.indicators},
      {"chart_context_split_horizontal", "Split side by side", UiIcon::SplitSideBySide, A::Split, 0, split},
      {"chart_context_split_vertical", "Split top and bottom", UiIcon::SplitStacked, A::Split, 1, split},
      {"chart_context_close_pane", "Close chart", UiIcon::Cancel, A::ClosePane, 0, f.pane_count >= 2},
      {"chart_context_settings", "Settings", UiIcon::Settings, A::Settings, 0, true},
  }};
}

// Uses the constant menu size, as the origin is needed before the rows are built. The height is
// not measured from them, so a change in rows or dividers calls for a look at the constant.
ui::Point chart_context_menu_origin(ui::Point click, ui::Size window) noexcept {
  return {place_inside(click.x, CHART_CONTEXT_MENU_WIDTH, window.width),
          place_inside(click.y, CHART_CONTEXT_MENU_HEIGHT, window.height)};
}

ui::AnyElement render_chart_context_menu(const TerminalApp& app, const ChartMenuRequest& request,
                                         ui::Size window, const ChartContextMenuListeners& listeners) {
  const terminal_ui::DesktopTheme& theme = app.theme;
  const ui::Point origin = chart_context_menu_origin(request.position, window);
  ui::Div panel =
      render_floating_panel("chart_context_menu", origin.x, origin.y, CHART_CONTEXT_MENU_WIDTH, theme);

  const std::array<ChartContextEntry, CHART_CONTEXT_ENTRY_COUNT> entries =
      chart_context_entries(chart_context_facts(app, request));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ChartContextEntry& entry = entries[i];
    // The groups: reset | copy | both removals | both splits | close | settings.
    if (i == 1 || i == 2 || i == 4 || i == 6 || i == 7)
      panel.child(render_divider_line(theme));
    native_ui::MenuRow row = floating_menu_row(entry.id, entry.label, theme);
    row.leading = menu_row_icon(entry.icon, menu_icon_color(theme, entry.destructive(), entry.enabled));
    row.disabled = !entry.enabled;
    row.danger = entry.destructive();
    row.first = i == 0;
    row.last = i + 1 == entries.size();
    if (entry.action == ChartContextAction::CopyPrice && request.price_text)
      row.trailing = price_badge(*request.price_text, theme);
    // A disabled row gets no handler at all, nor does any row when the listener is empty.
    if (entry.enabled && listeners.run) {
      // Everything is captured by value, because the entries array is local and the handler runs
      // after this function has returned.
      row.on_click = [run = listeners.run, request, entry](const ui::ClickEvent&, ui::UiWindow& w) {
        run(request, entry, w);
      };
    }
    panel.child(native_ui::into_element(std::move(row)));
  }

  ui::Div scrim = render_menu_scrim("chart_context_menu_scrim", listeners.dismiss);
  scrim.child(std::move(panel));
  return ui::into_element(std::move(scrim));
}

}  // namespace torvelane::terminal_chrome
