/*
 * Draws the terminal window from the shared record, one frame per render call. A frame first
 * brings the record up to date (background tasks, market drain, ended drags, window activation,
 * requests left by panes) and then lays out title bar, toolbar, panes and overlays from it. The
 * order matters, because the layout reads what the earlier steps changed. Listeners made for a
 * frame hold a weak handle to the record and change it later through an update, and notifying the
 * record brings the next frame.
 */
#include "terminal_chrome/terminal_window.hpp"

#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "native_ui/palette_colors.hpp"
#include "terminal_chrome/drawing_toolbar.hpp"
#include "terminal_chrome/overlay_commands.hpp"
#include "terminal_chrome/root_key_handler.hpp"
#include "terminal_chrome/sign_in_screen.hpp"
#include "terminal_chrome/tab_drag_commands.hpp"
#include "terminal_chrome/terminal_overlays.hpp"
#include "terminal_chrome/theme_toggle.hpp"
#include "terminal_chrome/window_action_listeners.hpp"
#include "terminal_chrome/workspace_title_bar.hpp"
#include "workspace_surface/chart_toolbar.hpp"
#include "workspace_tabs/client_poll_task.hpp"
#include "workspace_tabs/market_wake_task.hpp"
#include "workspace_tabs/pane_layout_tree.hpp"
#include "workspace_tabs/presentation_drain.hpp"

namespace torvelane::terminal_chrome {

namespace {

using native_ui::hsla_from_rgba;
using workspace_surface::WorkspaceSurface;
using workspace_tabs::TabDragPhase;
using workspace_tabs::TerminalApp;
using workspace_tabs::WorkspaceTab;

// Called from each frame, so the flag on the record keeps the tasks from being started twice.
// Since the flag belongs to the record and not to the window, a second window over the same record
// would not start them again.
void start_background_tasks_once(TerminalApp& app, ui::UiWindow& window, TerminalContext& cx) {
  if (app.background_tasks_started)
    return;
  app.background_tasks_started = true;
  workspace_tabs::start_market_wake_task(app, cx.handle(), window);
  workspace_tabs::start_client_poll_task(app, cx.handle(), window);
}

// Compares the window's active state with the one noted on the record and acts on the result. The
// inactive branch can run in frame after frame without harm: panes with no side panel drag are
// skipped, and the tab drag part does nothing once the phase is None.
void follow_activation(TerminalApp& app, ui::UiWindow& window, TerminalContext& cx,
                       const AccountAccess& account) {
  switch (follow_window_activation(app.window_was_active, window.window().is_active())) {
    case WindowActivation::StillActive:
      return;
    case WindowActivation::Activated:
      // The flag is cleared before the request goes out, and also when there is no account. A
      // failed refresh is logged and not tried again at the next activation unless something sets
      // the flag anew.
      if (app.profile_refresh_on_activation) {
        app.profile_refresh_on_activation = false;
        if (account.exists()) {
          if (auto refreshed = account.request_profile_refresh(); !refreshed) {
            std::fprintf(stderr, "Torvelane profile refresh degraded: %s\n",
                         std::string(desktop_clients::message(refreshed.error())).c_str());
          }
        }
      }
      workspace_tabs::schedule_market_drain(app, cx.handle(), window);
      return;
    case WindowActivation::Inactive:
      // Ends side panel drags in the panes of all tabs, not just the visible one. Reading first
      // means that a surface is updated only when it has a drag to end.
      for (const WorkspaceTab& tab : app.tabs) {
        for (const auto& pane : tab.panes) {
          if (pane.surface && pane.surface.read().side_panel_drag)
            pane.surface.update(
                [](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.end_side_panel_drag(); });
        }
      }
      // A tab drag is given up in both places that know of it, the window and the record. The
      // notify stays inside this test: outside it, an inactive window would ask for another frame
      // from each frame it draws.
      if (app.drag_state.dragging()) {
        window.cancel_drag();
        window.refresh();
        app.drag_state.phase = TabDragPhase::None;
        cx.notify();
      }
      return;
  }
}

// Carries out what the panes asked for since the last frame. The activation is handled before the
// menu, so open_chart_menu works on a record where the asked pane has already been made active.
// The address is turned into workspace and pane ids, which is what make_pane_active takes.
void take_pane_requests(TerminalApp& app, TerminalContext& cx) {
  if (const std::optional<PaneAddress> asked = take_activation_requests(app.tabs)) {
    const WorkspaceTab& tab = app.tabs[asked->tab];
    (void)app.make_pane_active(tab.workspace_id, tab.panes[asked->pane].pane_id, cx);
  }
  if (std::optional<workspace_tabs::ChartMenuRequest> request = take_chart_menu_requests(app.tabs))
    open_chart_menu(app, std::move(*request), cx);
}

// Gathers what the title bar shows into one value, so that rendering it needs no access to the
// record. Labels, notice and drag numbers are those of this frame; later changes reach the bar
// with the next one.
WorkspaceTitleBarInput title_bar_input(const TerminalApp& app, const ui::Window& platform,
                                       const AccountAccess& account) {
  WorkspaceTitleBarInput input;
  const workspace_tabs::TabDragState& drag = app.drag_state;
  input.drag = TabDragSnapshot{drag.phase == TabDragPhase::Moving, drag.workspace_id, drag.pointer_x,
                               drag.grab_offset, drag.list_origin_x};
  input.theme = app.theme;
  input.tabs.reserve(app.tabs.size());
  for (const WorkspaceTab& tab : app.tabs) {
    TitleBarTab shown;
    shown.workspace_id = tab.workspace_id;
    shown.focus = tab.focus_handle;
    const WorkspaceSurface* surface = nullptr;
    // An active pane index past the end, or a pane whose surface handle is empty, leaves the
    // pointer null. Such a tab gets the label for no market, and its exchange stays at the initial
    // value of TitleBarTab.
    if (tab.active_pane < tab.panes.size() && tab.panes[tab.active_pane].surface)
      surface = &tab.panes[tab.active_pane].surface.read();
    if (surface != nullptr) {
      shown.label = workspace_tab_label(
          surface->market ? std::optional<std::string_view>(surface->market->display_symbol) : std::nullopt);
      shown.exchange = workspace_tab_exchange(surface->provider);
    } else {
      shown.label = workspace_tab_label(std::nullopt);
    }
    input.tabs.push_back(std::move(shown));
  }
  input.active_tab = app.active_tab;
  input.notice = app.workspace_notice;
  input.tabs_enabled = app.market_workspace_runtime.has_value();
  input.account = account.exists() ? account.menu_labels() : default_account_labels();
  const ui::WindowControls controls = platform.window_controls();
  input.minimize_offered = controls.minimize;
  input.maximize_offered = controls.maximize;
  input.maximized = platform.is_maximized();
  return input;
}

// Runs `f` on the record when it still exists; the listeners outlive the
// frame that made them.
template <typename F>
void on_app(const ui::WeakEntity<TerminalApp>& weak, F&& f) {
  weak.update([&](TerminalApp& app, TerminalContext& cx) { f(app, cx); });
}

// The closures capture the weak handle, so they neither keep the record alive nor fail when it is
// gone: on_app then does nothing. State is looked up inside the update, at the time of the event
// and not of the frame.
WorkspaceTitleBarListeners title_bar_listeners(const ui::WeakEntity<TerminalApp>& weak) {
  WorkspaceTitleBarListeners listeners;
  // The tab is found by workspace id because its index may have changed since the frame was drawn.
  // If the workspace has been closed meanwhile, the loop ends without a match and nothing is
  // selected.
  listeners.tab.select = [weak](std::uint64_t workspace_id, ui::UiWindow&) {
    on_app(weak, [&](TerminalApp& app, TerminalContext& cx) {
      for (std::size_t i = 0; i < app.tabs.size(); ++i) {
        if (app.tabs[i].workspace_id == workspace_id) {
          app.select_workspace(i, cx);
          return;
        }
      }
    });
  };
  // Takes an index, which the key handler worked out from a tab count, so it is tested against the
  // tabs that exist now. The workspace is selected first and then its tab gets the keyboard focus,
  // so that the next arrow key starts from there.
  listeners.tab.select_and_focus = [weak](std::size_t index, ui::UiWindow& window) {
    on_app(weak, [&](TerminalApp& app, TerminalContext& cx) {
      if (index >= app.tabs.size())
        return;
      app.select_workspace(index, cx);
      app.tabs[index].focus_handle.focus(window);
    });
  };
  listeners.tab.close = [weak](std::uint64_t workspace_id, ui::UiWindow& window) {
    on_app(weak, [&](TerminalApp& app, TerminalContext& cx) {
      close_workspace_in_window(app, workspace_id, window, cx);
    });
  };
  // With the record gone the count is 0, for which the arrow, Home and End keys give no action.
  listeners.tab.tab_count = [weak]() -> std::size_t {
    const ui::Entity<TerminalApp> app = weak.upgrade();
    return app ? app.read().tabs.size() : 0;
  };
  listeners.tab.drag_started = [weak](std::uint64_t workspace_id, float grab_offset, ui::UiWindow&) {
    on_app(weak, [&](TerminalApp& app, TerminalContext& cx) {
      // Both zeros are placeholders for the pointer and the list origin, which move_tab_drag fills
      // in with the first move. They are not used for drawing, as a tab is displaced only in the
      // Moving phase.
      app.drag_state = {TabDragPhase::Started, 0.0F, workspace_id, grab_offset, 0.0F};
      cx.notify();
    });
  };
  listeners.tab_drag_move = [weak](const WorkspaceTabDrag& drag, ui::Point pointer, ui::Bounds list,
                                   ui::UiWindow&) {
    on_app(weak, [&](TerminalApp& app, TerminalContext& cx) { move_tab_drag(app, drag, pointer, list, cx); });
  };
  // The tabs were already reordered while the pointer moved, so a drop has just the phase to end.
  // The notify redraws the tab in its slot, without displacement or shadow.
  listeners.tab_drop = [weak](const WorkspaceTabDrag&, ui::UiWindow&) {
    on_app(weak, [&](TerminalApp& app, TerminalContext& cx) {
      if (!app.drag_state.dragging())
        return;
      app.drag_state.phase = TabDragPhase::None;
      cx.notify();
    });
  };
  listeners.new_workspace = [weak](ui::UiWindow& window) {
    on_app(weak, [&](TerminalApp& app, TerminalContext& cx) { app.new_workspace(window, cx); });
  };
  listeners.toggle_account_menu = [weak](const ui::ClickEvent& click, ui::UiWindow& window) {
    on_app(weak, [&](TerminalApp& app, TerminalContext& cx) {
      // Closing also drops the anchor, so an old position is not left behind for the next opening.
      // For a keyboard click on a control at x 100, y 8 with height 32, the anchor is (100, 40),
      // the control's lower left corner.
      if (app.account_menu_open) {
        app.account_menu_open = false;
        app.account_menu_anchor.reset();
      } else {
        // A click from the keyboard opens the menu under the control.
        app.account_menu_anchor = click.keyboard ? ui::Point{click.bounds.origin.x,
                                                             click.bounds.origin.y + click.bounds.size.height}
                                                 : click.position;
        app.account_menu_open = true;
      }
      cx.notify();
    });
    // Stops the click here, whether the menu was opened or closed, so that no handler further out
    // acts on it too.
    window.stop_click_propagation();
  };
  return listeners;
}

ui::AnyElement toolbar_row(const ui::Entity<WorkspaceSurface>& surface,
                           const terminal_ui::DesktopTheme& theme,
                           workspace_surface::ThemeToggleHandler toggle_theme) {
  ui::Div row = ui::div();
  row.flex_row()
      .items_center()
      .w(ui::percent(100))
      .h(ui::px(theme.metric_pixels))
      .bg(hsla_from_rgba(theme.surface))
      .style([border = hsla_from_rgba(theme.border)](ui::Style& s) {
        // Without this a short window could squeeze the row below the height set from the theme's
        // metric.
        s.flex_shrink = 0.0F;
        s.padding.left = s.padding.right = ui::rems(0.75F);
        s.border_widths.bottom = 1.0F;
        s.border_color = border;
      });
  row.child(workspace_surface::render_chart_toolbar(
      std::move(toggle_theme), surface, workspace_surface::chart_toolbar_args(surface.read(), theme)));
  return ui::into_element(std::move(row));
}

// Lays out the pane area and the drawing toolbar in one row. The area takes the free width, and
// its zero basis and zero minimum let it become narrower than its content, so wide panes do not
// push the row past the window. The row tracks the active surface's focus handle, which makes the
// panes and the toolbar one focus region.
ui::AnyElement workspace_body(const TerminalApp& app, const WorkspaceTab& tab, const WorkspaceSurface& active,
                              TerminalContext& cx) {
  const terminal_ui::DesktopTheme& theme = app.theme;
  const bool rail = !app.drawing_toolbar_collapsed;
  ui::Div area = ui::div();
  area.h(ui::percent(100)).style([rail](ui::Style& s) {
    s.flex_grow = 1.0F;
    s.flex_shrink = 1.0F;
    s.flex_basis = ui::percent(0);
    s.min_width = ui::px(0);
    // Room for the drawing toolbar's rail, drawn over the panes' left edge.
    s.margin.left = ui::px(rail ? DRAWING_TOOLBAR_RAIL_WIDTH : 0.0F);
  });
  // The tree is copied with its leaves mapped to the panes they show.
  const chart_integration::PaneSplitTree layout = tab.pane_workspace.layout_tree();
  area.child(workspace_tabs::render_pane_layout_tree(cx.weak(), tab, layout, theme));

  ui::Div row = ui::div();
  row.flex_row().size(ui::percent(100), ui::percent(100)).overflow_hidden().track_focus(active.focus_handle);
  row.child(std::move(area));
  row.child(render_drawing_toolbar(app, cx.weak(), drawing_toolbar_commands(cx.weak())));

  ui::Div body = ui::div();
  body.overflow_hidden().bg(hsla_from_rgba(theme.surface)).flex_row().style([](ui::Style& s) {
    s.flex_grow = 1.0F;
    s.flex_shrink = 1.0F;
    s.flex_basis = ui::percent(0);
    s.min_height = ui::px(0);
  });
  body.child(std::move(row));
  return ui::into_element(std::move(body));
}

// One frame of the window: the sign-in screen or the workspace's root.
ui::AnyElement render_terminal_app(TerminalApp& app, ui::UiWindow& window, TerminalContext& cx,
                                   const AccountAccess& account, const OverlayBuilders& overlays) {
  // Runs ahead of the sign-in test, so the tasks start even when the first frame shows the sign-in
  // screen.
  start_background_tasks_once(app, window, cx);
  // Every frame, the sign-in screen's too: panes keep draining while the
  // account is away.
  workspace_tabs::schedule_market_drain(app, cx.handle(), window);
  // Leaving here skips the steps below, so drag state, activation and pane requests wait on the
  // record until a frame is drawn with a signed-in account.
  if (!account.exists() || !account.is_signed_in())
    return ui::into_element(render_sign_in_screen(window, app.theme));

  // A drag can end without reaching the tab_drop listener. The window's own answer is then taken
  // and the phase reset, with no notify, because the title bar built below already reads the new
  // phase.
  if (app.drag_state.dragging() && !window.has_active_drag())
    app.drag_state.phase = TabDragPhase::None;
  follow_activation(app, window, cx, account);
  take_pane_requests(app, cx);

  ui::Window& platform = window.window();
  const bool fullscreen = platform.is_fullscreen();
  const ui::Size viewport = platform.content_size();
  const terminal_ui::DesktopTheme& theme = app.theme;
  // Planned after the pane requests were taken, so a chart menu opened by one of them can be part
  // of this same frame.
  const OverlayPlan plan = plan_overlays(app, fullscreen);

  ui::Div root = ui::div();
  root.flex_col()
      .size(ui::percent(100), ui::percent(100))
      .track_focus(app.focus_handle)
      .bg(hsla_from_rgba(theme.surface))
      .text_color(hsla_from_rgba(theme.text_primary))
      .font_family(std::string(TERMINAL_FONT_FAMILY));
  add_window_action_listeners(root, cx.weak(), app.focus_handle);
  add_root_key_handler(root, cx.weak());
  if (!fullscreen) {
    root.child(render_workspace_title_bar(title_bar_input(app, platform, account),
                                          title_bar_listeners(cx.weak()), window));
  }
  // Both indexes are used unchecked: at this point the record must hold at least one tab, the
  // active tab at least one pane, and that pane a surface. The references point into app.tabs, so
  // nothing may add or remove tabs while they are in use.
  const WorkspaceTab& tab = app.tabs[app.active_tab];
  const ui::Entity<WorkspaceSurface>& surface = tab.panes[tab.active_pane].surface;
  root.child(toolbar_row(surface, theme, theme_toggle_handler(cx.weak())));
  root.child(workspace_body(app, tab, surface.read(), cx));

  const OverlayFrame frame{plan.chrome_overlay_top, viewport.width, viewport.height};
  // Overlays join the root last, after title bar, toolbar and panes, and in rising layer index. A
  // layer that is planned but has no builder is skipped.
  for (std::size_t layer = 0; layer < OVERLAY_LAYER_COUNT; ++layer) {
    if (plan.shown[layer] && overlays[layer])
      root.child(overlays[layer](app, frame, window, cx));
  }
  return ui::into_element(std::move(root));
}

}  // namespace

ui::AnyElement TerminalWindow::render(ui::UiWindow& window, ui::EntityContext<TerminalWindow>&) {
  // The window redraws when the record is notified, as for any view it shows.
  window.begin_view(app_.id());
  // Closes the view opened by begin_view when render is left, also by an exception. It is declared
  // before the update, so the view stays open until the whole frame has been built.
  struct EndView {
    ui::UiWindow& w;
    ~EndView() { w.end_view(); }
  } end{window};
  return app_.update([&](TerminalApp& app, TerminalContext& cx) {
    return render_terminal_app(app, window, cx, *account_, overlays_);
  });
}

// The listeners move on into the overlay builders and are not kept here. The account is held by
// address, in this window and in the account menu's builder, so it must outlive the window.
TerminalWindow::TerminalWindow(Key, ui::Entity<TerminalApp> app, const AccountAccess& account,
                               TerminalOverlayListeners listeners)
    : app_(std::move(app)),
      account_(&account),
      overlays_(terminal_overlay_builders(account, std::move(listeners))) {}

ui::Entity<TerminalWindow> create_terminal_window(ui::EntityStore& store, ui::Entity<TerminalApp> app,
                                                  const AccountAccess& account,
                                                  TerminalOverlayListeners listeners) {
  return store.create<TerminalWindow>(TerminalWindow::Key{}, std::move(app), account, std::move(listeners));
}

}  // namespace torvelane::terminal_chrome
