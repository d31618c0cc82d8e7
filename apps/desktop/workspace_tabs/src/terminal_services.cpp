/*
 * Builds the terminal window's app state from its start data and connects it to the services
 * around it. create_root_view runs start_workspace_services inside entity creation, so the
 * returned TerminalApp becomes the entity, and then installs the close handler. Afterwards,
 * surface changes come back through observe_surface to on_surface_changed, which saves the layout
 * on request and redraws.
 */
#include "workspace_tabs/terminal_services.hpp"

#include <memory>
#include <utility>

#include "workspace_tabs/layout_snapshot.hpp"
#include "workspace_tabs/market_wake_task.hpp"
#include "workspace_tabs/window_close_request.hpp"
#include "workspace_tabs/workspace_layout_client.hpp"

namespace torvelane::workspace_tabs {

namespace ws = workspace_surface;

namespace {

// Falls back to the first tab when no id is given or none matches: with ids 5, 7 and 9, id 7 gives
// 1 and id 8 gives 0. An empty list also gives 0, so the result is an index only when tabs exist.
std::size_t find_active_tab(const std::vector<WorkspaceTab>& tabs,
                            std::optional<std::uint64_t> workspace_id) {
  if (workspace_id) {
    for (std::size_t i = 0; i < tabs.size(); ++i) {
      if (tabs[i].workspace_id == *workspace_id)
        return i;
    }
  }
  return 0;
}

}  // namespace

TerminalApp start_workspace_services(TerminalStart start, ws::SharedState shared_state,
                                     ui::EntityContext<TerminalApp>& cx, ui::UiWindow& window,
                                     const WorkspaceServiceThreads& threads) {
  TerminalApp app;
  app.shared_state = std::move(shared_state);
  app.tabs = std::move(start.tabs);
  app.market_workspace_runtime = std::move(start.market_workspace_runtime);

  // Must come before the pane loop, which hands app.market_waker to each mailbox.
  install_market_wake(app);

  renumber_tab_focus_order(app.tabs);

  for (WorkspaceTab& tab : app.tabs) {
    for (WorkspacePane& pane : tab.panes) {
      pane.surface.update([&](ws::WorkspaceSurface& surface, ui::EntityContext<ws::WorkspaceSurface>&) {
        // A pane whose session has no mailbox gets no waker but is observed all the same.
        if (market_worker::PresentationConsumer* mailbox = surface.session.mailbox())
          mailbox->set_waker(app.market_waker);
      });
      observe_surface(pane.surface, cx);
    }
  }

  app.active_tab = find_active_tab(app.tabs, start.active_workspace_id);
  // Sets every tab explicitly, so that only the active tab's panes count as shown, which is what
  // the market drain checks.
  for (std::size_t t = 0; t < app.tabs.size(); ++t)
    app.set_tab_panes_visibility(t, t == app.active_tab ? PaneVisibility::Shown : PaneVisibility::Hidden);

  app.saved_workspace_revision = start.saved_workspace_revision;
  app.layout_generation = start.layout_generation;
  if (start.layout_persistence == LayoutPersistence::On) {
    // If the client cannot start, the wake and slots stay unset and the window opens without it.
    if (std::optional<LayoutClientConnection> client = start_workspace_layout_client(threads.spawn)) {
      app.layout_client_wake = std::move(client->doorbell);
      app.layout_slots = std::move(client->slots);
    }
  }

  // The starting tabs are recorded as the persisted state, together with the active id below,
  // before any change made in the window.
  app.persisted_tabs = build_workspace_state_snapshot(app.tabs, &app.persisted_chart_memos);
  app.persisted_active_workspace_id = app.tabs.empty() ? 0 : app.tabs[app.active_tab].workspace_id;

  app.theme = terminal_ui::DesktopTheme::make(terminal_ui::ThemeMode::Dark);
  app.focus_handle = window.focus_handle();
  app.focus_handle.tab_stop(true);
  app.update_client = start_update_client(threads.spawn);

  // The chart type byte is each pane's own; the window keeps the label flags.
  const ws::ChartChrome chrome = ws::ChartChrome::unpack(start.chart_chrome);
  // Only the lowest bit of each label byte counts: 3 turns the label on, 2 leaves it off.
  app.indicator_name_labels = (chrome.labels[0] & 1U) != 0;
  app.indicator_value_labels = (chrome.labels[1] & 1U) != 0;
  app.indicator_price_lines = (chrome.labels[2] & 1U) != 0;
  return app;
}

void observe_surface(const ui::Entity<ws::WorkspaceSurface>& surface, ui::EntityContext<TerminalApp>& cx) {
  // The registration ends with either entity.
  cx.observe<ws::WorkspaceSurface>(surface, [](TerminalApp& terminal,
                                               const ui::Entity<ws::WorkspaceSurface>& changed,
                                               ui::EntityContext<TerminalApp>& context) {
      terminal.on_surface_changed(changed, context);
      return true;
    }).detach();
}

void TerminalApp::on_surface_changed(const ui::Entity<ws::WorkspaceSurface>& surface,
                                     ui::EntityContext<TerminalApp>& cx) {
  // The flag is read and cleared in one surface update, so one request leads to one save call.
  // That call comes after the update has ended, when the surface is no longer being updated.
  const bool requested =
      surface.update([](ws::WorkspaceSurface& s, ui::EntityContext<ws::WorkspaceSurface>&) {
        return std::exchange(s.persist_requested, false);
      });
  if (requested)
    persist_workspace_layout();
  cx.notify();
}

ui::Entity<TerminalApp> TerminalApp::create_root_view(TerminalStart start,
                                                      const ws::SharedState& shared_state,
                                                      ui::UiWindow& window,
                                                      const WorkspaceServiceThreads& threads) {
  // A copy is made because start_workspace_services takes the state by value; the caller's own
  // object is left as it was.
  ws::SharedState cells = shared_state;
  ui::Entity<TerminalApp> app =
      window.app().entities().create_with<TerminalApp>([&](ui::EntityContext<TerminalApp>& cx) {
        return start_workspace_services(std::move(start), std::move(cells), cx, window, threads);
      });
  // The window gets a weak handle, so its close handler does not keep the app alive.
  install_terminal_close_request(app.downgrade(), window);
  window.refresh();
  return app;
}

}  // namespace torvelane::workspace_tabs
