/*
 * Carries out the user's tab and pane commands: opening, closing, selecting and moving workspaces,
 * and splitting, closing and activating panes. A new tab or split first obtains a market session
 * from the runtime, wraps it in a surface, and only then enters the tab list, so a refused request
 * leaves the tabs as they were and shows a notice. Tabs are tracked by workspace id across list
 * changes because positions shift, and active_tab is looked up again afterwards. A change that
 * goes through ends by persisting the layout and notifying the context, except that closing the
 * last tab only retires its sessions and requests the window's close.
 */
#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "chart_integration/pane_split_queries.hpp"
#include "desktop_clients/account_client.hpp"
#include "desktop_clients/browser_pages.hpp"
#include "workspace_tabs/sign_in_reopen.hpp"
#include "workspace_tabs/terminal_app.hpp"
#include "workspace_tabs/terminal_services.hpp"

namespace torvelane::workspace_tabs {

namespace {

using workspace_surface::WorkspaceSurface;
namespace mw = market_worker;

// New sessions start their selections at the first generation.
constexpr std::uint64_t FIRST_SELECTION_GENERATION = 1;

// Records the visibility on the surface and sends the same code through its session, so both sides
// agree. The result of the send is dropped, so a session that cannot take the message does not
// stop the caller.
void show_as(const WorkspacePane& pane, PaneVisibility visibility) {
  pane.surface.update([&](WorkspaceSurface& surface, WorkspaceSurface::Context&) {
    surface.visibility = code(visibility);
    (void)surface.session.send_visibility(code(visibility));
  });
}

// A pane leaving the window: closed on both sides, its session's end awaited
// with the others at quit.
void close_pane_surface(const WorkspacePane& pane) {
  // The Closed message travels through the session, so it is sent before that session is retired.
  show_as(pane, PaneVisibility::Closed);
  pane.surface.update(
      [](WorkspaceSurface& surface, WorkspaceSurface::Context&) { surface.retire_market_session(); });
}

// Finds a tab by its id, which stays the same while erasing and inserting shift positions. Callers
// must handle the empty result, which means that no tab has the id.
std::optional<std::size_t> tab_position(const std::vector<WorkspaceTab>& tabs, std::uint64_t workspace_id) {
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    if (tabs[i].workspace_id == workspace_id)
      return i;
  }
  return std::nullopt;
}

}  // namespace

// Gives the text that new_workspace and split_active_pane put into workspace_notice when a session
// request fails.
std::string_view message(PaneSessionError error) noexcept {
  switch (error) {
    case PaneSessionError::PaneIdentityExhausted:
      return "workspace pane identity space is exhausted";
    case PaneSessionError::ConsumerIdentityExhausted:
      return "market consumer identity space is exhausted";
    case PaneSessionError::Busy:
      return "workspace creation is busy; try again after the current workspace opens";
    case PaneSessionError::RuntimeUnavailable:
      return "the market workspace runtime is unavailable";
  }
  // Reached only by a value outside the enumerators above; it falls back to the text for an
  // unavailable runtime.
  return "the market workspace runtime is unavailable";
}

// Takes a pane id, then a consumer id, builds the two halves of a session, queues the worker half
// and returns the handle half. Each step can fail with its own error, and an id already taken is
// not handed back here, so failed requests can leave gaps in the numbering. Nothing in the tabs is
// touched, which lets callers simply report the error and return.
foundation::Result<mw::MarketSessionHandle, PaneSessionError> TerminalApp::request_pane_session(
    std::uint64_t workspace_id, const workspace_surface::Instrument& instrument, std::uint8_t cadence_code) {
  if (!market_workspace_runtime)
    return foundation::fail(PaneSessionError::RuntimeUnavailable);
  const std::optional<std::uint64_t> pane_id = market_workspace_runtime->take_pane_id();
  if (!pane_id)
    return foundation::fail(PaneSessionError::PaneIdentityExhausted);
  const std::optional<std::uint64_t> consumer_id = market_workspace_runtime->take_consumer_id();
  if (!consumer_id)
    return foundation::fail(PaneSessionError::ConsumerIdentityExhausted);
  auto [handle, session] = mw::build_market_session(workspace_id, *pane_id, instrument, *consumer_id,
                                                    cadence_code, std::nullopt, FIRST_SELECTION_GENERATION);
  std::optional<mw::MarketSession> worker(std::move(session));
  auto sent = market_workspace_runtime->sessions.try_send(std::move(*worker));
  if (!sent) {
    // The worker half goes first, so that the handle finds it gone and its
    // retirement does not wait.
    worker.reset();
    // A full queue is a passing state and is reported as Busy, whose text invites another try; any
    // other send error means the runtime cannot be reached.
    return foundation::fail(sent.error() == foundation::TrySendError::Full
                                ? PaneSessionError::Busy
                                : PaneSessionError::RuntimeUnavailable);
  }
  return std::move(handle);
}

// Packs four settings into one number, one byte each: name labels lowest, then value labels, price
// lines and the chart type on top. With 1, 0, 1 and chart type 2 the result is 0x02010001. Each
// value has to fit in eight bits, or it would run into its neighbour.
std::uint32_t TerminalApp::active_pane_chrome() const {
  std::uint32_t chart_type = 0;
  if (active_tab < tabs.size() && tabs[active_tab].active_pane < tabs[active_tab].panes.size()) {
    const WorkspaceSurface& surface = tabs[active_tab].panes[tabs[active_tab].active_pane].surface.read();
    // An existing chart view holds the current type; the surface's own field serves only while
    // there is no view. With no active pane in range the type stays 0.
    chart_type = surface.chart_view ? surface.chart_view->read().chart_type : surface.chart_type;
  }
  return static_cast<std::uint32_t>(indicator_name_labels) |
         (static_cast<std::uint32_t>(indicator_value_labels) << 8) |
         (static_cast<std::uint32_t>(indicator_price_lines) << 16) | (chart_type << 24);
}

// Applies one visibility to all panes of a tab. An index past the end is ignored.
void TerminalApp::set_tab_panes_visibility(std::size_t index, PaneVisibility visibility) {
  if (index >= tabs.size())
    return;
  for (const WorkspacePane& pane : tabs[index].panes)
    show_as(pane, visibility);
}

// Opens a tab with one pane on the active pane's instrument and cadence. Every step that can be
// refused comes before the active tab is hidden and the list grows, so an early return leaves the
// old tab shown and active.
void TerminalApp::new_workspace(ui::UiWindow& window, Context& cx) {
  if (!market_workspace_runtime || active_tab >= tabs.size())
    return;
  const WorkspaceTab& active = tabs[active_tab];
  const WorkspaceSurface& source = active.panes[active.active_pane].surface.read();
  if (!source.market) {
    workspace_notice = std::string(NO_MARKET_FOR_WORKSPACE);
    cx.notify();
    return;
  }
  // Instrument and cadence are copied out, so the later steps do not depend on the reference into
  // the source surface.
  const workspace_surface::Instrument instrument = *source.market;
  const std::uint8_t cadence = source.cadence;
  const std::optional<std::uint64_t> workspace_id = market_workspace_runtime->take_workspace_id();
  if (!workspace_id) {
    workspace_notice = std::string(WORKSPACE_IDENTITY_EXHAUSTED);
    cx.notify();
    return;
  }
  auto session = request_pane_session(*workspace_id, instrument, cadence);
  if (!session) {
    workspace_notice = std::string(message(session.error()));
    cx.notify();
    return;
  }
  // The ids and the start descriptor are taken now because the handle is moved into the surface
  // just below.
  const std::uint64_t pane_id = session->pane_id();
  const std::uint64_t consumer_id = session->consumer_id();
  std::unique_ptr<mw::SessionStartDescriptor> selection = session->take_start_descriptor();
  ui::Entity<WorkspaceSurface> surface = WorkspaceSurface::make(
      std::move(selection), std::move(*session), shared_state, active_pane_chrome(), std::nullopt, window);
  surface.update([&](WorkspaceSurface& s, WorkspaceSurface::Context& scx) {
    s.apply_theme(theme, scx);
    // The waker is set only if there is one and the session has a mailbox, since mailbox() can be
    // null.
    if (market_waker && s.session.mailbox() != nullptr)
      s.session.mailbox()->set_waker(market_waker);
  });
  observe_surface(surface, cx);
  // active_tab still names the old tab here; hiding after the switch below would hide the new one.
  set_tab_panes_visibility(active_tab, PaneVisibility::Hidden);

  // The pane workspace starts from the same pane_id as the entry pushed into panes. Both must name
  // the same panes, because close_active_pane matches them by id.
  WorkspaceTab tab{
      workspace_label(*workspace_id),
      {},
      chart_integration::PaneWorkspace::with_single_pane(pane_id, chart_integration::DEFAULT_PANE_CAPACITY),
      window.focus_handle(),
      *workspace_id};
  tab.panes.push_back({std::move(surface), pane_id, consumer_id, window.focus_handle()});
  tabs.push_back(std::move(tab));
  renumber_tab_focus_order(tabs);
  active_tab = tabs.size() - 1;
  workspace_notice.reset();
  persist_workspace_layout();
  cx.notify();
}

// Closes one tab and picks the tab to show next. An unknown id changes nothing.
void TerminalApp::close_workspace(std::uint64_t workspace_id, ui::UiWindow& window, Context& cx) {
  // The last tab stays in the list: its sessions are retired and the window is asked to close, and
  // nothing is persisted on this path. An id that is not the remaining tab's is ignored.
  if (tabs.size() == 1) {
    if (tabs.front().workspace_id == workspace_id) {
      for (const WorkspacePane& pane : tabs.front().panes)
        pane.surface.update(
            [](WorkspaceSurface& surface, WorkspaceSurface::Context&) { surface.retire_market_session(); });
      close_requested = true;
    }
    return;
  }
  const std::optional<std::size_t> closed = tab_position(tabs, workspace_id);
  if (!closed)
    return;
  const bool was_active = *closed == active_tab;
  std::size_t next = active_tab;
  // The right neighbour takes over, or the left one if the closed tab was last. Of three tabs,
  // closing active tab 1 picks 2, and closing active tab 2 picks 1.
  if (was_active)
    next = *closed + 1 < tabs.size() ? *closed + 1 : *closed - 1;
  // Kept as an id because the erase below moves later tabs down by one: the tab picked at position
  // 2 is found again at position 1.
  const std::uint64_t next_id = next < tabs.size() ? tabs[next].workspace_id : 0;

  WorkspaceTab removed = std::move(tabs[*closed]);
  tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(*closed));
  // Focus moves only if the closed tab was active or held the focus, so closing a background tab
  // does not take it from elsewhere.
  const bool refocus = was_active || removed.focus_handle.contains_focused(window);
  // A drag of the tab being closed must end with it, since its workspace id no longer names a tab.
  if (drag_state.dragging() && drag_state.workspace_id == workspace_id) {
    drag_state.phase = TabDragPhase::None;
    window.cancel_drag();
    window.refresh();
  }
  for (const WorkspacePane& pane : removed.panes)
    close_pane_surface(pane);

  active_tab = tab_position(tabs, next_id).value_or(0);
  renumber_tab_focus_order(tabs);
  set_tab_panes_visibility(active_tab, PaneVisibility::Shown);
  if (refocus)
    tabs[active_tab].focus_handle.focus(window);
  workspace_notice.reset();
  persist_workspace_layout();
  cx.notify();
}

// Switches tabs by position. Selecting the active tab or a position past the end does nothing, so
// no layout is persisted for it.
void TerminalApp::select_workspace(std::size_t index, Context& cx) {
  if (index >= tabs.size() || index == active_tab)
    return;
  set_tab_panes_visibility(active_tab, PaneVisibility::Hidden);
  set_tab_panes_visibility(index, PaneVisibility::Shown);
  active_tab = index;
  workspace_notice.reset();
  persist_workspace_layout();
  cx.notify();
}

// Moves a tab so that it ends at position target, and returns whether a move was carried out. With
// A, B, C, D, moving A to 2 first leaves B, C, D and then gives B, C, A, D.
bool TerminalApp::move_workspace(std::uint64_t workspace_id, std::size_t target, Context& cx) {
  const std::uint64_t active_id = active_tab < tabs.size() ? tabs[active_tab].workspace_id : 0;
  const std::optional<std::size_t> from = tab_position(tabs, workspace_id);
  if (!from || *from == target)
    return false;
  // After the erase the list is one shorter, so size minus one is its end and the last valid place
  // to insert. With four tabs a target of 9 becomes 3.
  const std::size_t to = std::min(target, tabs.size() - 1);
  WorkspaceTab moved = std::move(tabs[*from]);
  tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(*from));
  tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
  // The active tab may have shifted even when another one was moved, so it is found again by its
  // id.
  active_tab = tab_position(tabs, active_id).value_or(0);
  renumber_tab_focus_order(tabs);
  persist_workspace_layout();
  cx.notify();
  return true;
}

// Splits the active pane along axis 0 or 1 and makes the new pane active, with the source's
// instrument, cadence and drawing tool.
void TerminalApp::split_active_pane(std::uint8_t axis, ui::UiWindow& window, Context& cx) {
  if (!market_workspace_runtime) {
    workspace_notice = std::string(NO_MARKET_WORKER);
    cx.notify();
    return;
  }
  // A split along any other axis could not be stored or restored.
  if (axis > 1 || active_tab >= tabs.size())
    return;
  const WorkspaceTab& active = tabs[active_tab];
  const WorkspaceSurface& source = active.panes[active.active_pane].surface.read();
  if (!source.market) {
    workspace_notice = std::string(NO_MARKET_FOR_PANE);
    cx.notify();
    return;
  }
  const workspace_surface::Instrument instrument = *source.market;
  const std::uint8_t cadence = source.cadence;
  // Without a chart view there is no tool to read, and the new pane is given tool 0.
  const std::uint8_t tool = source.chart_view ? source.chart_view->read().active_tool : 0;
  const std::uint64_t workspace_id = active.workspace_id;
  const std::uint64_t target = active.panes[active.active_pane].pane_id;

  auto session = request_pane_session(workspace_id, instrument, cadence);
  if (!session) {
    workspace_notice = std::string(message(session.error()));
    cx.notify();
    return;
  }
  const std::uint64_t pane_id = session->pane_id();
  const std::uint64_t consumer_id = session->consumer_id();
  std::unique_ptr<mw::SessionStartDescriptor> selection = session->take_start_descriptor();
  ui::Entity<WorkspaceSurface> surface = WorkspaceSurface::make(
      std::move(selection), std::move(*session), shared_state, active_pane_chrome(), std::nullopt, window);
  WorkspacePane pane{std::move(surface), pane_id, consumer_id, window.focus_handle()};
  pane.surface.update([&](WorkspaceSurface& s, WorkspaceSurface::Context& scx) {
    s.apply_theme(theme, scx);
    s.visibility = code(PaneVisibility::Shown);
    (void)s.session.send_visibility(code(PaneVisibility::Shown));
    if (market_waker && s.session.mailbox() != nullptr)
      s.session.mailbox()->set_waker(market_waker);
    s.select_drawing_tool(tool, scx);
  });
  observe_surface(pane.surface, cx);

  WorkspaceTab& tab = tabs[active_tab];
  // The split can still be refused after the session exists. The new pane is then closed, which
  // retires that session, and the tab's panes and active_pane stay unchanged.
  if (auto split = tab.pane_workspace.split_pane(target, axis, pane_id); !split) {
    close_pane_surface(pane);
    workspace_notice = std::string(chart_integration::message(split.error()));
    cx.notify();
    return;
  }
  // The new pane goes right after its source and becomes active: splitting pane 1 of three puts it
  // at 2, and active_pane follows to 2.
  tab.panes.insert(tab.panes.begin() + static_cast<std::ptrdiff_t>(tab.active_pane) + 1, std::move(pane));
  ++tab.active_pane;
  tab.raise_generation();
  workspace_notice.reset();
  persist_workspace_layout();
  cx.notify();
}

// Closes the active pane of a tab that has at least two; a single pane is left to close_workspace.
void TerminalApp::close_active_pane(ui::UiWindow& window, Context& cx) {
  if (active_tab >= tabs.size())
    return;
  WorkspaceTab& tab = tabs[active_tab];
  if (tab.panes.size() <= 1)
    return;
  const std::size_t closed = tab.active_pane;
  // The split tree is asked first, so a refusal leaves the tab's panes and their sessions as they
  // are.
  if (auto removed = tab.pane_workspace.close_pane(tab.panes[closed].pane_id); !removed) {
    workspace_notice = std::string(chart_integration::message(removed.error()));
    cx.notify();
    return;
  }
  WorkspacePane removed = std::move(tab.panes[closed]);
  tab.panes.erase(tab.panes.begin() + static_cast<std::ptrdiff_t>(closed));

  // The next active pane is chosen by its place among the tree's leaves, which need not match the
  // order of panes. A leaf is a key into ids, whose value is the pane id looked for in panes.
  std::vector<std::uint64_t> leaves;
  chart_integration::collect_split_leaves(tab.pane_workspace.tree(), leaves);
  const std::map<std::uint64_t, std::uint64_t>& ids = tab.pane_workspace.panes();
  tab.active_pane = 0;
  if (!leaves.empty()) {
    // Takes the leaf at the closed pane's index, or the last leaf if that is past the end: closing
    // index 2 of three leaves two and picks leaf 1. If the lookup finds nothing, active_pane stays
    // 0.
    const auto key = ids.find(leaves[std::min(closed, leaves.size() - 1)]);
    for (std::size_t i = 0; key != ids.end() && i < tab.panes.size(); ++i) {
      if (tab.panes[i].pane_id == key->second) {
        tab.active_pane = i;
        break;
      }
    }
  }
  tab.raise_generation();
  close_pane_surface(removed);
  tab.panes[tab.active_pane].focus_handle.focus(window);
  workspace_notice.reset();
  persist_workspace_layout();
  cx.notify();
}

// Makes a pane the active one of its tab, without switching tabs. It returns true only when
// something changed, so repeating it on the active pane does not raise the generation or persist
// the layout.
bool TerminalApp::make_pane_active(std::uint64_t workspace_id, std::uint64_t pane_id, Context& cx) {
  const std::optional<std::size_t> position = tab_position(tabs, workspace_id);
  if (!position)
    return false;
  WorkspaceTab& tab = tabs[*position];
  for (std::size_t i = 0; i < tab.panes.size(); ++i) {
    if (tab.panes[i].pane_id != pane_id)
      continue;
    if (i == tab.active_pane)
      return false;
    tab.active_pane = i;
    tab.raise_generation();
    persist_workspace_layout();
    cx.notify();
    return true;
  }
  return false;
}

void TerminalApp::activate_pane(std::uint64_t workspace_id, std::uint64_t pane_id, ui::Point position,
                                Context& cx) {
  (void)make_pane_active(workspace_id, pane_id, cx);
  // The context menu opens even if the pane was already active, and it takes the place of an open
  // settings menu.
  chart_settings_menu.reset();
  ChartMenuRequest request;
  request.workspace_id = workspace_id;
  request.pane_id = pane_id;
  request.position = position;
  chart_context_menu = std::move(request);
  cx.notify();
}

// Asks an installed account client to open the sign-in page again. A failure goes to stderr only,
// and the windows are refreshed whether or not there was a client.
void reopen_sign_in_browser(ui::UiApp& app) {
  if (std::optional<desktop_clients::AccountClient> client = desktop_clients::AccountClient::installed()) {
    if (auto reopened = client->reopen_sign_in_page(); !reopened) {
      // Held in a string because fprintf needs null-terminated text.
      const std::string text(desktop_clients::message(reopened.error()));
      std::fprintf(stderr, "Torvelane sign-in browser reopen degraded: %s\n", text.c_str());
    }
  }
  app.refresh_windows();
}

}  // namespace torvelane::workspace_tabs
