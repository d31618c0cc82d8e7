// Restored workspaces for the start tests: persisted tabs and layouts built
// from pane ids, and the market sessions the desktop runtime would have built
// for their panes, whose worker halves the window fixture keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "market_worker/market_session.hpp"
#include "tabs_fixture.hpp"
#include "workspace_persistence/workspace_state.hpp"
#include "workspace_tabs/layout_snapshot.hpp"

namespace torvelane::workspace_tabs::testing {

inline wp::WorkspaceLayoutState leaf_state(std::uint64_t pane) {
  wp::WorkspaceLayoutState state;
  state.pane_id = pane;
  return state;
}

inline wp::WorkspaceLayoutState split_state(wp::WorkspaceLayoutState first, wp::WorkspaceLayoutState second,
                                            std::int32_t axis = 0, std::uint32_t ratio = 5000) {
  wp::WorkspaceLayoutState state;
  state.split_axis = axis;
  state.ratio_basis_points = ratio;
  state.first = wp::LayoutSubtree(std::move(first));
  state.second = wp::LayoutSubtree(std::move(second));
  return state;
}

inline wp::WorkspaceTabState tab_state(std::uint64_t workspace_id, std::vector<std::uint64_t> panes,
                                       std::optional<wp::WorkspaceLayoutState> layout,
                                       std::uint64_t active_pane_id = 0) {
  wp::WorkspaceTabState tab;
  tab.workspace_id = workspace_id;
  tab.label = "Restored " + std::to_string(workspace_id);
  tab.active_pane_id = active_pane_id;
  tab.generation = 3;
  tab.layout = std::move(layout);
  for (std::uint64_t id : panes) {
    wp::WorkspacePaneState pane;
    pane.pane_id = id;
    pane.consumer_id = id + 100;
    pane.instrument = persisted_instrument(market());
    tab.panes.push_back(std::move(pane));
  }
  return tab;
}

// Drops the worker halves before a test's own surfaces go, so that no handle
// waits out its retirement.
inline void release_workers(TabsWindow& window) {
  window.workers.clear();
}

// The session of a restored pane; the window keeps its worker half.
inline mw::MarketSessionHandle restored_session(TabsWindow& window, std::uint64_t workspace_id,
                                                std::uint64_t pane_id) {
  auto [handle, session] =
      mw::build_market_session(workspace_id, pane_id, market(), pane_id + 100, 1, std::nullopt, 1);
  window.workers.emplace_back(pane_id, std::move(session));
  return std::move(handle);
}

// Whether the window closed the pane's session.
inline bool session_closed(TabsWindow& window, std::uint64_t pane_id) {
  for (;;) {
    auto command = window.worker(pane_id).commands.try_recv();
    if (!command)
      return false;
    if (std::holds_alternative<mw::CloseCommand>(*command))
      return true;
  }
}

inline std::vector<std::uint64_t> pane_ids(const WorkspaceTab& tab) {
  std::vector<std::uint64_t> ids;
  for (const WorkspacePane& pane : tab.panes)
    ids.push_back(pane.pane_id);
  return ids;
}

inline std::vector<std::uint64_t> layout_leaves(const WorkspaceTab& tab) {
  return tab.pane_workspace.layout_tree().leaf_keys();
}

}  // namespace torvelane::workspace_tabs::testing
