/*
 * Checks how a window's first tabs are built from a stored workspace state and the sessions
 * restored for it. The tests pair tabs and sessions by workspace and pane id in a TabsSeed, run
 * restore_initial_tabs and inspect the tabs, layout trees and counters it returns. A tab that
 * cannot be shown is dropped and its sessions are closed; with no tab left, the first session gets
 * a tab of its own. The start without persistence goes through named_workspace_start instead.
 */
#include "workspace_tabs/initial_tabs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "restored_workspace.hpp"
#include "tabs_fixture.hpp"

namespace torvelane::workspace_tabs {
namespace {

using namespace testing;
using Ids = std::vector<std::uint64_t>;

TabsSeed seed_of(TabsWindow& window, wp::WorkspaceState state,
                 const std::vector<std::pair<std::uint64_t, std::uint64_t>>& sessions) {
  auto [sender, receiver] = mw::new_market_session_channel();
  TabsSeed seed{MarketWorkspaceRuntime{sender, std::make_shared<std::atomic<std::uint64_t>>(9),
                                       std::make_shared<std::atomic<std::uint64_t>>(90),
                                       std::make_shared<std::atomic<std::uint64_t>>(190)},
                {},
                std::move(state),
                window.shared,
                workspace_persistence::DEFAULT_CHART_CHROME_SETTINGS};
  for (const auto& [workspace_id, pane_id] : sessions)
    seed.workspace_sessions.push_back(restored_session(window, workspace_id, pane_id));
  return seed;
}

// Revision 12 and generation 30 are fixed so that a test can recognise them in the result. An
// active id of 0 names none of the tabs built here.
wp::WorkspaceState restored(std::vector<wp::WorkspaceTabState> tabs, std::uint64_t active = 0) {
  wp::WorkspaceState state;
  state.workspace_tabs = std::move(tabs);
  state.active_workspace_id = active;
  state.workspace_revision = 12;
  state.layout_generation = 30;
  return state;
}

TEST(InitialTabs, PanesTakeTheLayoutsLeafOrderAndTheRestoredActivePane) {
  struct Case {
    const char* name;
    std::uint64_t active_pane_id;
    std::size_t active_pane;
  };
  // Leaf order puts pane 3 at index 0 and pane 7 at index 1, so a stored active pane 7 gives 1.
  // Pane 99 is in no leaf, and the first pane takes over.
  const Case cases[] = {{"active pane named", 7, 1}, {"active pane naming nothing", 99, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TabsWindow window;
    // Stored panes and sessions both come as 7, 3 while the layout reads 3, 7, so the order
    // checked below can only come from the layout.
    TabsSeed seed = seed_of(
        window,
        restored({tab_state(1, {7, 3}, split_state(leaf_state(3), leaf_state(7)), c.active_pane_id)}, 1),
        {{1, 7}, {1, 3}});
    std::optional<TerminalStart> start = restore_initial_tabs(seed, *window.h.window);
    ASSERT_TRUE(start);
    ASSERT_EQ(start->tabs.size(), 1U);
    const WorkspaceTab& tab = start->tabs[0];
    EXPECT_EQ(pane_ids(tab), (Ids{3, 7}));
    EXPECT_EQ(tab.panes[0].consumer_id, 103U);
    EXPECT_EQ(tab.active_pane, c.active_pane);
    EXPECT_EQ(layout_leaves(tab), (Ids{3, 7}));
    EXPECT_EQ(tab.label, "Restored 1");
    EXPECT_EQ(tab.generation, 3U);
    EXPECT_EQ(start->active_workspace_id, 1U);
    EXPECT_EQ(start->saved_workspace_revision, 12U);
    EXPECT_EQ(start->layout_generation, 30U);
    EXPECT_EQ(start->layout_persistence, LayoutPersistence::On);
    release_workers(window);
  }
}

TEST(InitialTabs, UnshowableTabsAreLeftOutAndTheirSessionsReleased) {
  TabsWindow window;
  wp::WorkspaceLayoutState first_only = leaf_state(0);
  first_only.first = wp::LayoutSubtree(leaf_state(50));
  wp::WorkspaceLayoutState pane_on_split = split_state(leaf_state(60), leaf_state(61));
  pane_on_split.pane_id = 60;
  // Tabs 1 and 8 are the ones to keep. Between them, tab 2 has a split whose third argument is 2,
  // tab 4 has no layout, tab 5 a node with a single child, tab 6 a split that also names a pane,
  // and tab 7 a leaf with id 0 where pane 70 is expected.
  TabsSeed seed = seed_of(window,
                          restored({tab_state(1, {10}, leaf_state(10)),
                                    tab_state(2, {20, 21}, split_state(leaf_state(20), leaf_state(21), 2)),
                                    tab_state(3, {30}, leaf_state(30)),  // no session
                                    tab_state(4, {40}, std::nullopt), tab_state(5, {50}, first_only),
                                    tab_state(6, {60, 61}, pane_on_split), tab_state(7, {70}, leaf_state(0)),
                                    tab_state(8, {80}, leaf_state(80))},
                                   2),
                          {{1, 10}, {2, 20}, {2, 21}, {4, 40}, {5, 50}, {6, 60}, {6, 61}, {7, 70}, {8, 80}});
  std::optional<TerminalStart> start = restore_initial_tabs(seed, *window.h.window);
  ASSERT_TRUE(start);
  ASSERT_EQ(start->tabs.size(), 2U);
  EXPECT_EQ(start->tabs[0].workspace_id, 1U);
  EXPECT_EQ(start->tabs[1].workspace_id, 8U);
  for (std::uint64_t released : {20, 21, 40, 50, 60, 61, 70}) {
    SCOPED_TRACE(released);
    EXPECT_TRUE(session_closed(window, released));
  }
  EXPECT_FALSE(session_closed(window, 10));
  EXPECT_FALSE(session_closed(window, 80));
  // Tab 3 had no session to give up, so the seven are 20, 21, 40, 50, 60, 61 and 70.
  EXPECT_EQ(window.shared.pending_retirements->size(), 7U);

  // The restored active workspace was left out: the first remaining tab shows.
  window.app = TerminalApp::create_root_view(std::move(*start), window.shared, *window.h.window);
  EXPECT_EQ(window.state().active_tab, 0U);
}

TEST(InitialTabs, APaneWithoutASessionLeavesTheLayoutToItsSibling) {
  TabsWindow window;
  // Pane 7 has no session, so its leaf goes and the inner split is left with one child. The tree
  // shrinks from 3, (7, 9) to 3, 9 and the tab survives.
  TabsSeed seed = seed_of(
      window,
      restored({tab_state(1, {3, 7, 9},
                          split_state(leaf_state(3), split_state(leaf_state(7), leaf_state(9), 1)), 7)}),
      {{1, 3}, {1, 9}});
  std::optional<TerminalStart> start = restore_initial_tabs(seed, *window.h.window);
  ASSERT_TRUE(start);
  ASSERT_EQ(start->tabs.size(), 1U);
  const WorkspaceTab& tab = start->tabs[0];
  EXPECT_EQ(pane_ids(tab), (Ids{3, 9}));
  EXPECT_EQ(layout_leaves(tab), (Ids{3, 9}));
  // Pane 9 took its parent split's place under the root.
  EXPECT_EQ(tab.pane_workspace.layout_tree().second().key(), 9U);
  // The stored active pane was 7, which is gone, so the index falls back to the first pane.
  EXPECT_EQ(tab.active_pane, 0U);
  release_workers(window);
}

TEST(InitialTabs, WithEveryTabLeftOutTheFirstSessionOpensATabOfItsOwn) {
  TabsWindow window;
  // Both leaves name pane 20 and the third split argument is 2, as in the tab dropped in the test
  // above, so this layout is not used although its pane has a session.
  wp::WorkspaceTabState kept_chart = tab_state(2, {20}, split_state(leaf_state(20), leaf_state(20), 2));
  kept_chart.panes[0].chart = wp::WorkspaceChartState{};
  kept_chart.panes[0].chart->chart_type = "line";
  TabsSeed seed =
      seed_of(window, restored({kept_chart, tab_state(5, {50}, std::nullopt)}, 5), {{2, 20}, {5, 50}});
  std::optional<TerminalStart> start = restore_initial_tabs(seed, *window.h.window);
  ASSERT_TRUE(start);
  ASSERT_EQ(start->tabs.size(), 1U);
  const WorkspaceTab& tab = start->tabs[0];
  EXPECT_EQ(tab.label, "Workspace 2");
  EXPECT_EQ(tab.workspace_id, 2U);
  EXPECT_EQ(pane_ids(tab), (Ids{20}));
  EXPECT_EQ(tab.panes[0].consumer_id, 120U);
  EXPECT_EQ(layout_leaves(tab), (Ids{20}));
  EXPECT_EQ(tab.active_pane, 0U);
  EXPECT_EQ(start->active_workspace_id, 2U);
  // The chart stored with the pane is kept even though the layout around it was rejected.
  EXPECT_EQ(tab.panes[0].surface.read().persisted_chart()->chart_type, "line");
  EXPECT_FALSE(session_closed(window, 20));
  EXPECT_TRUE(session_closed(window, 50));

  TabsWindow empty;
  // With no session at all there is nothing to open a tab with, and the result is empty.
  TabsSeed nothing = seed_of(empty, restored({tab_state(4, {40}, std::nullopt)}), {});
  EXPECT_FALSE(restore_initial_tabs(nothing, *empty.h.window));
  release_workers(window);
}

TEST(InitialTabs, TheDefaultWorkspaceIsNumberOneWithoutPersistence) {
  TabsWindow window;
  PaneSeed seed{restored_session(window, 1, 1), std::nullopt, window.shared, 0x02010101};
  TerminalStart start = named_workspace_start(std::move(seed), *window.h.window);
  ASSERT_EQ(start.tabs.size(), 1U);
  const WorkspaceTab& tab = start.tabs[0];
  EXPECT_EQ(tab.label, "Workspace 1");
  EXPECT_EQ(tab.workspace_id, 1U);
  EXPECT_EQ(pane_ids(tab), (Ids{1}));
  EXPECT_EQ(tab.panes[0].consumer_id, 1U);
  EXPECT_EQ(tab.active_pane, 0U);
  EXPECT_EQ(tab.generation, 1U);
  EXPECT_EQ(start.active_workspace_id, 1U);
  // No stored state lies behind this start, so the counters begin at 0 and 1 instead of taking
  // over stored values.
  EXPECT_EQ(start.saved_workspace_revision, 0U);
  EXPECT_EQ(start.layout_generation, 1U);
  EXPECT_EQ(start.chart_chrome, 0x02010101U);
  EXPECT_EQ(start.layout_persistence, LayoutPersistence::Off);
  release_workers(window);
}

}  // namespace
}  // namespace torvelane::workspace_tabs
