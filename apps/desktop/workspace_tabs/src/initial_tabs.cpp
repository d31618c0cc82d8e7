/*
 * Builds the tabs a terminal window opens with, either from a saved workspace state matched
 * against live market sessions or as one pane around a single session. A restored tab is planned
 * first, against the sessions not yet taken, and only an accepted plan moves sessions into
 * surfaces. If no saved tab can be rebuilt, the first session gets a tab of its own; with no
 * session either, there is no start. Sessions left without a pane are retired, and the finished
 * TerminalStart goes to TerminalApp::create_root_view.
 */
#include "workspace_tabs/initial_tabs.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <utility>

#include "chart_integration/pane_split_queries.hpp"
#include "chart_integration/pane_workspace.hpp"
#include "market_worker/retirement_waits.hpp"
#include "workspace_tabs/layout_snapshot.hpp"
#include "workspace_tabs/terminal_services.hpp"

namespace torvelane::workspace_tabs {

namespace ci = chart_integration;
namespace wp = workspace_persistence;

namespace {

using Sessions = std::vector<market_worker::MarketSessionHandle>;

WorkspacePane make_pane(market_worker::MarketSessionHandle session,
                        std::optional<wp::WorkspaceChartState> chart,
                        const workspace_surface::SharedState& shared, std::uint32_t chart_chrome,
                        ui::UiWindow& window) {
  // The ids and the start descriptor are taken first, because the session is moved into the
  // surface below.
  const std::uint64_t pane_id = session.pane_id();
  const std::uint64_t consumer_id = session.consumer_id();
  auto selection = session.take_start_descriptor();
  auto surface = workspace_surface::WorkspaceSurface::make(std::move(selection), std::move(session), shared,
                                                           chart_chrome, std::move(chart), window);
  return WorkspacePane{std::move(surface), pane_id, consumer_id, window.focus_handle()};
}

// A restored pane bound to the position of its session in the seed's list.
struct BoundPane {
  // An index rather than the handle itself, so a plan can be dropped while its session stays in
  // the list.
  std::size_t session = 0;
  // Points into the restored state, which must outlive the plan.
  const wp::WorkspacePaneState* state = nullptr;
};

struct TabPlan {
  std::vector<BoundPane> panes;
  ci::PaneWorkspace pane_workspace;
  std::size_t active_pane = 0;
};

bool holds(const std::vector<BoundPane>& panes, std::uint64_t pane_id) {
  return std::any_of(panes.begin(), panes.end(),
                     [&](const BoundPane& p) { return p.state->pane_id == pane_id; });
}

// Everything about one restored tab decided before any surface exists, so
// that a tab left out takes no session and builds nothing. `taken` marks
// the sessions earlier tabs kept.
std::optional<TabPlan> plan_tab(const wp::WorkspaceTabState& tab, const Sessions& sessions,
                                const std::vector<bool>& taken) {
  std::vector<BoundPane> panes;
  // Marks go into a copy, so a refused plan leaves the caller's list as it was. They also keep one
  // session from serving two panes: if pane 3 is saved twice and only one session matches it, the
  // first entry binds it and the second is left out.
  std::vector<bool> taken_here = taken;
  for (const wp::WorkspacePaneState& pane : tab.panes) {
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      if (taken_here[i] || sessions[i].workspace_id() != tab.workspace_id ||
          sessions[i].pane_id() != pane.pane_id)
        continue;
      taken_here[i] = true;
      panes.push_back({i, &pane});
      break;
    }
  }
  // A tab none of whose panes found a session is left out, as is one saved without a layout.
  if (panes.empty() || !tab.layout)
    return std::nullopt;
  std::optional<ci::PaneSplitTree> tree = pane_layout_from_state(*tab.layout);
  if (!tree)
    return std::nullopt;

  // A pane the runtime start left out has no session: its leaf goes, the
  // sibling taking the split's place, so that no pane area stays empty.
  for (std::uint64_t leaf : tree->leaf_keys()) {
    if (!holds(panes, leaf))
      tree->remove_leaf(leaf);
  }
  // Collected after the removals, so these are the leaves that remain, in the order the panes must
  // follow.
  std::vector<std::uint64_t> leaves;
  ci::collect_split_leaves(*tree, leaves);
  // A lone leaf stays when it is removed; one without a pane is no layout.
  if (std::any_of(leaves.begin(), leaves.end(), [&](std::uint64_t leaf) { return !holds(panes, leaf); }))
    return std::nullopt;

  if (panes.size() > 1) {
    // With leaves 4, 2, 7 and saved panes 2, 4, 7 the positions are 1, 0, 2, and the panes become
    // 4, 2, 7.
    auto position = [&](const BoundPane& pane) {
      return static_cast<std::size_t>(std::find(leaves.begin(), leaves.end(), pane.state->pane_id) -
                                      leaves.begin());
    };
    std::stable_sort(panes.begin(), panes.end(),
                     [&](const BoundPane& a, const BoundPane& b) { return position(a) < position(b); });
  }
  // Looked up after the sort, since the index refers to the sorted panes. If the saved active pane
  // found no session, the first pane is active.
  std::size_t active_pane = 0;
  for (std::size_t i = 0; i < panes.size(); ++i) {
    if (panes[i].state->pane_id == tab.active_pane_id) {
      active_pane = i;
      break;
    }
  }
  // The layout can still be refused here, which leaves the tab out before any of its sessions has
  // been moved.
  auto pane_workspace = ci::PaneWorkspace::from_layout(*tree, ci::DEFAULT_PANE_CAPACITY);
  if (!pane_workspace)
    return std::nullopt;
  return TabPlan{std::move(panes), std::move(*pane_workspace), active_pane};
}

// The chart the restored workspace kept for the pane a session serves.
std::optional<wp::WorkspaceChartState> restored_chart(const wp::WorkspaceState& state,
                                                      const market_worker::MarketSessionHandle& session) {
  for (const wp::WorkspaceTabState& tab : state.workspace_tabs) {
    if (tab.workspace_id != session.workspace_id())
      continue;
    for (const wp::WorkspacePaneState& pane : tab.panes) {
      if (pane.pane_id == session.pane_id())
        return pane.chart;
    }
  }
  return std::nullopt;
}

WorkspaceTab single_pane_tab(std::uint64_t workspace_id, WorkspacePane pane, ui::UiWindow& window) {
  // Read before the pane is moved; the layout's only leaf must carry the id of the pane pushed
  // below.
  const std::uint64_t pane_id = pane.pane_id;
  WorkspaceTab tab{workspace_label(workspace_id),
                   {},
                   ci::PaneWorkspace::with_single_pane(pane_id, ci::DEFAULT_PANE_CAPACITY),
                   window.focus_handle(),
                   workspace_id,
                   0,
                   FIRST_TAB_GENERATION};
  tab.panes.push_back(std::move(pane));
  return tab;
}

}  // namespace

// Takes the sessions out of the seed and, on success, its runtime too; the shared state stays
// there for the caller. Gives none only when no tab could be restored and there is no session to
// fall back on.
std::optional<TerminalStart> restore_initial_tabs(TabsSeed& seed, ui::UiWindow& window) {
  Sessions sessions = std::move(seed.workspace_sessions);
  const wp::WorkspaceState& restored = seed.workspace_state;
  // Runs parallel to `sessions`, which keeps its length: a session moved into a pane leaves its
  // slot behind, so the indices in later plans still fit.
  std::vector<bool> taken(sessions.size(), false);

  TerminalStart start;
  start.active_workspace_id = restored.active_workspace_id;
  start.saved_workspace_revision = restored.workspace_revision;
  start.layout_generation = restored.layout_generation;
  start.chart_chrome = seed.chart_chrome;
  start.layout_persistence = LayoutPersistence::On;

  for (const wp::WorkspaceTabState& tab_state : restored.workspace_tabs) {
    std::optional<TabPlan> plan = plan_tab(tab_state, sessions, taken);
    if (!plan)
      continue;
    WorkspaceTab tab{tab_state.label,
                     {},
                     std::move(plan->pane_workspace),
                     window.focus_handle(),
                     tab_state.workspace_id,
                     plan->active_pane,
                     tab_state.generation};
    for (const BoundPane& bound : plan->panes) {
      // Marked before the next tab is planned; otherwise a second saved tab with the same
      // workspace and pane ids would bind a session that has already been moved away.
      taken[bound.session] = true;
      tab.panes.push_back(make_pane(std::move(sessions[bound.session]), bound.state->chart, seed.shared_state,
                                    seed.chart_chrome, window));
    }
    start.tabs.push_back(std::move(tab));
  }

  if (start.tabs.empty()) {
    if (sessions.empty())
      return std::nullopt;
    // No tab was built, so no session was taken and the first one is still in its slot.
    market_worker::MarketSessionHandle first = std::move(sessions.front());
    const std::uint64_t workspace_id = first.workspace_id();
    // The saved tab of this session could not be rebuilt, but its chart may still be found; it is
    // looked up before `first` is moved.
    std::optional<wp::WorkspaceChartState> chart = restored_chart(restored, first);
    start.tabs.push_back(single_pane_tab(
        workspace_id,
        make_pane(std::move(first), std::move(chart), seed.shared_state, seed.chart_chrome, window), window));
    // The saved id may name a workspace that was left out, so the tab just built replaces it.
    start.active_workspace_id = workspace_id;
  }
  // Covers sessions that no saved pane asked for and those whose tab was refused.
  for (market_worker::MarketSessionHandle& unused : sessions)
    workspace_surface::retire_session_into_pending(unused, seed.shared_state);
  start.market_workspace_runtime = std::move(seed.market_workspace_runtime);
  return start;
}

TerminalStart named_workspace_start(PaneSeed seed, ui::UiWindow& window) {
  // Serves as workspace, pane and consumer id alike, whatever ids the session itself carries.
  constexpr std::uint64_t FIRST_ID = 1;
  auto selection = seed.session.take_start_descriptor();
  auto surface =
      workspace_surface::WorkspaceSurface::make(std::move(selection), std::move(seed.session),
                                                seed.shared_state, seed.chart_chrome, std::nullopt, window);
  TerminalStart start;
  start.active_workspace_id = FIRST_ID;
  start.market_workspace_runtime = std::move(seed.market_workspace_runtime);
  start.tabs.push_back(single_pane_tab(
      FIRST_ID, WorkspacePane{std::move(surface), FIRST_ID, FIRST_ID, window.focus_handle()}, window));
  start.saved_workspace_revision = 0;
  start.layout_generation = 1;
  start.chart_chrome = seed.chart_chrome;
  start.layout_persistence = LayoutPersistence::Off;
  return start;
}

ui::Entity<TerminalApp> create_named_workspace(PaneSeed seed, ui::UiWindow& window,
                                               const WorkspaceServiceThreads& threads) {
  // Copied before the seed is moved: arguments are evaluated in no fixed order, so reading
  // seed.shared_state inside the call could come after the move.
  workspace_surface::SharedState shared = seed.shared_state;
  return TerminalApp::create_root_view(named_workspace_start(std::move(seed), window), shared, window,
                                       threads);
}

std::optional<ui::Entity<TerminalApp>> build_initial_workspace_tabs(TabsSeed seed, ui::UiWindow& window,
                                                                    const WorkspaceServiceThreads& threads) {
  std::optional<TerminalStart> start = restore_initial_tabs(seed, window);
  if (!start)
    return std::nullopt;
  return TerminalApp::create_root_view(std::move(*start), seed.shared_state, window, threads);
}

}  // namespace torvelane::workspace_tabs
