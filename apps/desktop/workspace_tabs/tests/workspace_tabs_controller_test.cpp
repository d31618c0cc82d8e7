/*
 * Drives the window's tab and pane operations (create, split, close, select, move, activate) and
 * checks the tabs, the notices, the visibility sent to the worker and whether the layout was
 * persisted. The fixture plays both partners: it reads new market sessions from the channel and
 * layout requests from the slot. A test builds its tabs, passes them to start(), which marks them
 * as already persisted, and then acts. The checks that read the channel or the slot also empty it,
 * so each one covers only what happened since the last.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "chart_integration/pane_split_queries.hpp"
#include "tabs_fixture.hpp"
#include "workspace_tabs/layout_snapshot.hpp"

namespace torvelane::workspace_tabs {
namespace {

using namespace testing;

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

// A window with a market runtime whose session channel the test reads in
// the worker's place, and a layout client slot it reads in the client's.
struct ControllerWindow : TabsWindow {
  // Optional so that a test can reset it and close the channel under the window.
  std::optional<mw::SessionChannelReceiver> sessions;
  std::optional<LayoutWakeReceiver> doorbell;
  // The handles belonging to the filler sessions. They are kept until the destructor has drained
  // the worker halves from the channel.
  std::vector<mw::MarketSessionHandle> fillers;

  ControllerWindow() {
    auto [sender, receiver] = mw::new_market_session_channel();
    sessions = std::move(receiver);
    // The counters start at 50, 500 and 900, far from the small ids the tests pick by hand, so an
    // id made by the controller is easy to tell apart.
    state().market_workspace_runtime = MarketWorkspaceRuntime{
        std::move(sender), std::make_shared<std::atomic<std::uint64_t>>(50),
        std::make_shared<std::atomic<std::uint64_t>>(500), std::make_shared<std::atomic<std::uint64_t>>(900)};
    auto [wake, bell] = new_layout_wake_channel();
    state().layout_client_wake = std::move(wake);
    doorbell = std::move(bell);
    state().layout_slots = std::make_shared<LayoutSaveSlots>();
    state().theme = terminal_ui::DesktopTheme::make(terminal_ui::ThemeMode::Light);
  }
  ~ControllerWindow() {
    // The worker halves handed over go before the handles that wait for them.
    handed_over();
    fillers.clear();
  }

  // Starts the window with these tabs as already persisted.
  void start(std::vector<WorkspaceTab> tabs, std::size_t active = 0) {
    // The list must not be empty and the active index must be within it, because the last line
    // reads that tab. The snapshot is taken from the tabs once they are in place.
    state().tabs = std::move(tabs);
    state().active_tab = active;
    renumber_tab_focus_order(state().tabs);
    state().persisted_tabs = build_workspace_state_snapshot(state().tabs);
    state().persisted_active_workspace_id = state().tabs[active].workspace_id;
  }
  // The sessions handed to the market worker since the last look.
  std::vector<mw::MarketSession> handed_over() {
    std::vector<mw::MarketSession> out;
    // The channel may have been closed by a test, and the destructor calls this as well.
    if (!sessions)
      return out;
    while (auto session = sessions->try_recv())
      out.push_back(std::move(*session));
    return out;
  }
  // Whether a persist handed a snapshot over since the last look.
  bool persisted() {
    (void)doorbell->try_recv();
    // Taking the request empties the slot, so a second call returns false unless another persist
    // came between. The ring is consumed first, which leaves the doorbell free for the next one.
    return state().layout_slots->take_request().has_value();
  }
  // Fills the channel to its capacity so that the next session cannot be sent. The ids start at
  // 9000 to keep clear of the tests' own. A failed assertion leaves only this helper, not the
  // calling test.
  void fill_session_channel() {
    for (std::size_t i = 0; i < mw::SESSION_CHANNEL_CAPACITY; ++i) {
      auto [handle, session] = mw::build_market_session(1, 9000 + i, market(), 9000 + i, 1, std::nullopt, 1);
      ASSERT_TRUE(state().market_workspace_runtime->sessions.try_send(std::move(session)));
      fillers.push_back(std::move(handle));
    }
  }
  // Gives the ids in the order the panes are stored, which the tests compare with the order of the
  // layout's leaves.
  std::vector<std::uint64_t> pane_ids(std::size_t tab) {
    std::vector<std::uint64_t> ids;
    for (const WorkspacePane& pane : state().tabs[tab].panes)
      ids.push_back(pane.pane_id);
    return ids;
  }
  std::vector<std::uint64_t> tab_ids() {
    std::vector<std::uint64_t> ids;
    for (const WorkspaceTab& tab : state().tabs)
      ids.push_back(tab.workspace_id);
    return ids;
  }
  void new_workspace() {
    act([&](TerminalApp& a, TerminalApp::Context& cx) { a.new_workspace(*h.window, cx); });
  }
  void split(std::uint8_t axis) {
    act([&](TerminalApp& a, TerminalApp::Context& cx) { a.split_active_pane(axis, *h.window, cx); });
  }
  void close_pane() {
    act([&](TerminalApp& a, TerminalApp::Context& cx) { a.close_active_pane(*h.window, cx); });
  }
  void close_workspace(std::uint64_t id) {
    act([&](TerminalApp& a, TerminalApp::Context& cx) { a.close_workspace(id, *h.window, cx); });
  }
};

TEST(WorkspaceTabsController, NewWorkspaceCopiesTheActivePaneAndHidesTheTabItLeaves) {
  ControllerWindow w;
  std::vector<WorkspaceTab> tabs;
  tabs.push_back(w.tab(1, {}, leaf(10)));
  // The market and the cadence 3 are what the new workspace has to copy, as the checks on its
  // surface and on the session handed over show.
  tabs[0].panes.push_back(w.pane(1, 10, market("MES"), 3));
  w.start(std::move(tabs));

  w.new_workspace();
  const TerminalApp& a = w.state();
  ASSERT_EQ(a.tabs.size(), 2U);
  EXPECT_EQ(a.active_tab, 1U);
  const WorkspaceTab& made = a.tabs[1];
  // The label is built from the new workspace id, not from the tab's position, which would have
  // given 2.
  EXPECT_EQ(made.label, "Workspace 50");
  EXPECT_EQ(made.workspace_id, 50U);
  EXPECT_EQ(made.generation, 1U);
  ASSERT_EQ(made.panes.size(), 1U);
  EXPECT_EQ(made.panes[0].pane_id, 500U);
  EXPECT_EQ(made.panes[0].consumer_id, 900U);
  const ws::WorkspaceSurface& surface = made.panes[0].surface.read();
  EXPECT_EQ(surface.market->instrument_id, "instrument:rithmic:CME:MES");
  EXPECT_EQ(surface.cadence, 3);
  EXPECT_EQ(surface.theme, a.theme) << "the new pane takes the window's theme";
  EXPECT_EQ(made.focus_handle.get_tab_index(), 2);
  // Pane 10 is still open but its tab is no longer the active one, so the worker is told to hide
  // it.
  EXPECT_EQ(w.sent_visibility(10), code(PaneVisibility::Hidden));

  // The session must carry the same workspace and consumer ids as the pane, or the worker's data
  // could not be matched to it.
  std::vector<mw::MarketSession> handed = w.handed_over();
  ASSERT_EQ(handed.size(), 1U);
  EXPECT_EQ(handed[0].workspace_id, 50U);
  EXPECT_EQ(handed[0].consumer_id, 900U);
  EXPECT_EQ(handed[0].cadence_code, 3);
  EXPECT_TRUE(w.persisted());
  EXPECT_FALSE(a.workspace_notice.has_value());
}

// A pane the controller makes reaches the window with its persist requests,
// as a restored one does.
TEST(WorkspaceTabsController, MadePanesHandTheirPersistRequestsToTheWindow) {
  ControllerWindow w;
  std::vector<WorkspaceTab> tabs;
  tabs.push_back(w.tab(1, {}, leaf(10)));
  tabs[0].panes.push_back(w.pane(1, 10, market("MES"), 3));
  w.start(std::move(tabs));
  // One pane comes from a new workspace and one from a split, so both ways of making a pane are
  // covered by the loop.
  w.new_workspace();
  w.split(0);
  ASSERT_EQ(w.state().tabs.size(), 2U);
  ASSERT_EQ(w.state().tabs[1].panes.size(), 2U);
  for (const WorkspacePane& pane : w.state().tabs[1].panes) {
    SCOPED_TRACE(pane.pane_id);
    pane.surface.update([](ws::WorkspaceSurface& s, ws::WorkspaceSurface::Context& cx) {
      s.persist_requested = true;
      cx.notify();
    });
    EXPECT_FALSE(pane.surface.read().persist_requested) << "the window took the request";
  }
}

TEST(WorkspaceTabsController, RefusedCreationsLeaveTheTabsAndSayWhy) {
  enum class Op { NewWorkspace, Split };
  struct Case {
    const char* name;
    Op op;
    std::function<void(ControllerWindow&)> setup;
    std::optional<std::string> notice;
  };
  // Builds a setup step for any of the three counters from a pointer to member. Storing the
  // maximum makes the next take return nothing.
  const auto counter_at_max = [](market_worker::IdentityCounter MarketWorkspaceRuntime::*counter) {
    return [counter](ControllerWindow& w) { ((*w.state().market_workspace_runtime).*counter)->store(MAX); };
  };
  const Case cases[] = {
      {"new workspace from a pane without a market", Op::NewWorkspace,
       [](ControllerWindow& w) { w.state().tabs[0].active_pane = 1; },
       "The active workspace has no market to copy"},
      {"split of a pane without a market", Op::Split,
       [](ControllerWindow& w) { w.state().tabs[0].active_pane = 1; },
       "The active pane has no market to copy"},
      {"workspace identities used up", Op::NewWorkspace,
       counter_at_max(&MarketWorkspaceRuntime::next_workspace_id), "workspace identity space is exhausted"},
      {"pane identities used up", Op::Split, counter_at_max(&MarketWorkspaceRuntime::next_pane_id),
       "workspace pane identity space is exhausted"},
      {"consumer identities used up", Op::NewWorkspace,
       counter_at_max(&MarketWorkspaceRuntime::next_consumer_id),
       "market consumer identity space is exhausted"},
      {"session channel full", Op::Split, [](ControllerWindow& w) { w.fill_session_channel(); },
       "workspace creation is busy; try again after the current workspace opens"},
      {"session channel closed", Op::NewWorkspace, [](ControllerWindow& w) { w.sessions.reset(); },
       "the market workspace runtime is unavailable"},
      {"split without a market worker", Op::Split,
       [](ControllerWindow& w) { w.state().market_workspace_runtime.reset(); },
       "This window cannot open another chart pane"},
      {"new workspace without a market worker", Op::NewWorkspace,
       [](ControllerWindow& w) { w.state().market_workspace_runtime.reset(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerWindow w;
    std::vector<WorkspaceTab> tabs;
    // The second pane, 11, has no market. Cases that need a pane without one only switch the
    // active pane to index 1.
    tabs.push_back(w.tab(1, {}, split(0.5, leaf(10), leaf(11))));
    tabs[0].panes.push_back(w.pane(1, 10));
    tabs[0].panes.push_back(w.pane(1, 11, std::nullopt));
    w.start(std::move(tabs));
    // The setup runs after start(), so it changes a window that is already complete, and each case
    // gets a window of its own.
    c.setup(w);
    if (c.op == Op::NewWorkspace)
      w.new_workspace();
    else
      w.split(1);
    const TerminalApp& a = w.state();
    // The last case expects no notice at all: without a market worker a new workspace is refused
    // silently, while a split gives a reason.
    EXPECT_EQ(a.workspace_notice, c.notice);
    EXPECT_EQ(a.tabs.size(), 1U);
    EXPECT_EQ(w.pane_ids(0), (std::vector<std::uint64_t>{10, 11}));
    EXPECT_EQ(a.tabs[0].generation, 1U);
    EXPECT_FALSE(w.persisted());
    // Two setups remove the runtime or the receiver, and then there is no channel to count.
    if (a.market_workspace_runtime && w.sessions) {
      const auto handed = w.handed_over();
      // In the full-channel case the eight fillers are still there and no ninth session joined
      // them. Every other refusal comes before a session is sent, so the count is 0.
      EXPECT_EQ(handed.size(),
                c.op == Op::Split && c.notice && c.notice->starts_with("workspace creation") ? 8U : 0U);
    }
  }
}

TEST(WorkspaceTabsController, IdentitiesTakenByAFailedRequestAreNotHandedOutAgain) {
  ControllerWindow w;
  w.start([&] {
    std::vector<WorkspaceTab> tabs;
    tabs.push_back(w.chain_tab(1, {10}));
    return tabs;
  }());
  w.fill_session_channel();
  // This split takes pane 500 and consumer 900 and then finds the channel full. The ids are not
  // given back, so the counters stay at 501 and 901.
  w.split(0);
  EXPECT_EQ(w.state().market_workspace_runtime->next_pane_id->load(), 501U);
  EXPECT_EQ(w.state().market_workspace_runtime->next_consumer_id->load(), 901U);
  // Draining the channel makes room again. The next split succeeds with pane 501, and 500 is
  // skipped for good.
  w.handed_over();
  w.split(0);
  EXPECT_EQ(w.pane_ids(0), (std::vector<std::uint64_t>{10, 501}));
}

TEST(WorkspaceTabsController, SplitPlacesTheNewPaneAfterTheActiveOneAndARefusedSplitRetiresItsSession) {
  ControllerWindow w;
  w.start([&] {
    std::vector<WorkspaceTab> tabs;
    tabs.push_back(w.chain_tab(1, {10, 11}));
    return tabs;
  }());
  TerminalApp& a = w.state();
  w.split(1);
  // The active pane is 10 at index 0, so the new pane goes to index 1, ahead of 11, and becomes
  // the active one.
  EXPECT_EQ(w.pane_ids(0), (std::vector<std::uint64_t>{10, 500, 11}));
  EXPECT_EQ(a.tabs[0].active_pane, 1U);
  EXPECT_EQ(a.tabs[0].generation, 2U);
  std::vector<std::uint64_t> leaves;
  chart_integration::collect_split_leaves(a.tabs[0].pane_workspace.layout_tree(), leaves);
  EXPECT_EQ(leaves, w.pane_ids(0)) << "panes stay in leaf order";
  // Leaf 10 was the first child of the root split. The new split takes its place there, with the
  // requested axis, and holds 10 and 500.
  EXPECT_EQ(a.tabs[0].pane_workspace.layout_tree().first().axis(), 1);
  std::vector<mw::MarketSession> handed = w.handed_over();
  ASSERT_EQ(handed.size(), 1U);
  EXPECT_EQ(handed[0].workspace_id, 1U);
  EXPECT_EQ(handed[0].cells->take_visibility(), code(PaneVisibility::Shown));
  EXPECT_TRUE(w.persisted());

  // A fourth pane fills the tab. The sessions and the persist request of this split are then
  // cleared away, so the checks below see only the refused one.
  w.split(0);
  ASSERT_EQ(a.tabs[0].panes.size(), 4U);
  (void)w.handed_over();
  (void)w.persisted();
  // The count is taken before the refused split so that the single retirement it adds can be told
  // from earlier ones.
  const std::size_t retirements = w.shared.pending_retirements->size();
  w.split(0);
  EXPECT_EQ(a.workspace_notice, "Lumetra workspace is at pane capacity");
  EXPECT_EQ(a.tabs[0].panes.size(), 4U);
  // Two splits succeeded, from 1 to 3; the refused one must not raise the generation.
  EXPECT_EQ(a.tabs[0].generation, 3U);
  handed = w.handed_over();
  ASSERT_EQ(handed.size(), 1U) << "the worker got the session before the layout refused it";
  // The session was already sent when the layout refused the pane, so it is closed through its
  // visibility cell and its handle joins the pending retirements.
  EXPECT_EQ(handed[0].cells->take_visibility(), code(PaneVisibility::Closed));
  EXPECT_EQ(w.shared.pending_retirements->size(), retirements + 1);
  EXPECT_FALSE(w.persisted());
}

// The active index stays where it is if a pane follows, and falls back to the new last pane
// otherwise. Closing index 1 of 1, 2, 3, 4 leaves pane 3 at index 1; closing index 3 leaves index
// 2, which is also pane 3.
TEST(WorkspaceTabsController, ClosingAPaneActivatesThePaneInItsPlace) {
  const struct {
    std::size_t active;
    std::vector<std::uint64_t> left;
    std::uint64_t active_after;
  } cases[] = {
      {3, {1, 2, 3}, 3},
      {0, {2, 3, 4}, 2},
      {1, {1, 3, 4}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.active);
    ControllerWindow w;
    w.start([&] {
      std::vector<WorkspaceTab> tabs;
      tabs.push_back(w.chain_tab(1, {1, 2, 3, 4}));
      tabs[0].active_pane = c.active;
      return tabs;
    }());
    w.close_pane();
    const WorkspaceTab& tab = w.state().tabs[0];
    EXPECT_EQ(w.pane_ids(0), c.left);
    EXPECT_EQ(tab.panes[tab.active_pane].pane_id, c.active_after);
    // Focus has to move too, since the pane that held it is gone.
    EXPECT_TRUE(tab.panes[tab.active_pane].focus_handle.is_focused(*w.h.window));
    EXPECT_EQ(tab.generation, 2U);
    // Pane ids here are the index plus one, so this names the pane that was closed.
    EXPECT_EQ(w.sent_visibility(c.active + 1), code(PaneVisibility::Closed));
    EXPECT_FALSE(w.state().tabs[0].panes.empty());
    EXPECT_TRUE(w.persisted());
  }

  ControllerWindow single;
  single.start([&] {
    std::vector<WorkspaceTab> tabs;
    tabs.push_back(single.chain_tab(1, {1}));
    return tabs;
  }());
  // The only pane of a tab cannot be closed. The call changes nothing, raises no generation and
  // sends no request.
  single.close_pane();
  EXPECT_EQ(single.pane_ids(0), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(single.state().tabs[0].generation, 1U);
  EXPECT_FALSE(single.persisted());
}

// When the active tab closes, its neighbour is shown: the next tab if there is one, otherwise the
// one before. Closing a background tab leaves the shown tab as it is, even if its index has to
// change.
TEST(WorkspaceTabsController, ClosingATabShowsItsNeighbourOrKeepsTheActiveOne) {
  const struct {
    const char* name;
    std::size_t active;
    std::uint64_t closed;
    std::vector<std::uint64_t> left;
    std::uint64_t shown;
  } cases[] = {
      {"the active last tab", 2, 3, {1, 2}, 2},
      {"the active first tab", 0, 1, {2, 3}, 2},
      {"a background tab", 0, 2, {1, 3}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerWindow w;
    w.start(
        [&] {
          std::vector<WorkspaceTab> tabs;
          for (std::uint64_t id = 1; id <= 3; ++id)
            tabs.push_back(w.chain_tab(id, {id * 10}));
          return tabs;
        }(),
        c.active);
    // The tab being closed is also the one being dragged, so the close has to end the drag;
    // otherwise the drag state would name a tab that no longer exists.
    w.state().drag_state = {TabDragPhase::Moving, 0.0F, c.closed, 0.0F, 0.0F};
    w.close_workspace(c.closed);
    const TerminalApp& a = w.state();
    EXPECT_EQ(w.tab_ids(), c.left);
    EXPECT_EQ(a.tabs[a.active_tab].workspace_id, c.shown);
    // Each tab holds a single pane whose id is ten times the tab's, so tab 2 is checked through
    // pane 20.
    EXPECT_EQ(w.sent_visibility(c.shown * 10), code(PaneVisibility::Shown));
    EXPECT_EQ(w.sent_visibility(c.closed * 10), code(PaneVisibility::Closed));
    EXPECT_FALSE(a.drag_state.dragging());
    for (std::size_t i = 0; i < a.tabs.size(); ++i)
      EXPECT_EQ(a.tabs[i].focus_handle.get_tab_index(), static_cast<int>(2 * i));
    EXPECT_TRUE(w.persisted());
    EXPECT_FALSE(a.close_requested);
  }

  ControllerWindow only;
  only.start([&] {
    std::vector<WorkspaceTab> tabs;
    tabs.push_back(only.chain_tab(7, {70, 71}));
    return tabs;
  }());
  // An id that names no tab is ignored, even when a single tab is left.
  only.close_workspace(8);
  EXPECT_FALSE(only.state().close_requested);
  // Closing the last tab asks for the window to close instead of emptying the list. Its two panes
  // are retired, but the tab stays and nothing is persisted, so the saved layout keeps it for the
  // next start.
  only.close_workspace(7);
  EXPECT_TRUE(only.state().close_requested);
  EXPECT_EQ(only.tab_ids(), (std::vector<std::uint64_t>{7}));
  EXPECT_EQ(only.shared.pending_retirements->size(), 2U);
  EXPECT_FALSE(only.persisted());
}

TEST(WorkspaceTabsController, SelectingAndMovingTabsPersistOnlyRealChanges) {
  ControllerWindow w;
  w.start([&] {
    std::vector<WorkspaceTab> tabs;
    for (std::uint64_t id = 1; id <= 3; ++id)
      tabs.push_back(w.chain_tab(id, {id * 10}));
    return tabs;
  }());
  TerminalApp& a = w.state();
  const auto select = [&](std::size_t index) {
    w.act([&](TerminalApp& app, TerminalApp::Context& cx) { app.select_workspace(index, cx); });
  };
  const auto move = [&](std::uint64_t id, std::size_t target) {
    return w.act(
        [&](TerminalApp& app, TerminalApp::Context& cx) { return app.move_workspace(id, target, cx); });
  };
  // Index 0 is already active and 7 is past the end of three tabs; neither counts as a change.
  select(0);
  select(7);
  EXPECT_FALSE(w.persisted());
  select(1);
  EXPECT_TRUE(w.persisted());
  EXPECT_EQ(w.sent_visibility(10), code(PaneVisibility::Hidden));
  EXPECT_EQ(w.sent_visibility(20), code(PaneVisibility::Shown));
  select(0);
  EXPECT_TRUE(w.persisted());

  // Moving a tab to its own place and moving an unknown id both return false and send nothing.
  EXPECT_FALSE(move(1, 0));
  EXPECT_FALSE(move(99, 1));
  EXPECT_FALSE(w.persisted());
  // A target past the end is clamped to the last place, so 1, 2, 3 becomes 2, 3, 1. The active
  // index follows the shown tab from 0 to 2.
  EXPECT_TRUE(move(1, 100));
  EXPECT_EQ(w.tab_ids(), (std::vector<std::uint64_t>{2, 3, 1}));
  EXPECT_EQ(a.active_tab, 2U) << "the shown tab moved with its id";
  EXPECT_TRUE(w.persisted());
  // Tab 3 goes from index 1 to the front. Focus indices follow the new positions, so they read 0,
  // 2, 4 again.
  EXPECT_TRUE(move(3, 0));
  EXPECT_EQ(w.tab_ids(), (std::vector<std::uint64_t>{3, 2, 1}));
  for (std::size_t i = 0; i < a.tabs.size(); ++i)
    EXPECT_EQ(a.tabs[i].focus_handle.get_tab_index(), static_cast<int>(2 * i));
}

TEST(WorkspaceTabsController, ActivatingAPaneOpensItsMenuAndGenerationsStopAtTheMaximum) {
  ControllerWindow w;
  w.start([&] {
    std::vector<WorkspaceTab> tabs;
    tabs.push_back(w.chain_tab(1, {10, 11}));
    return tabs;
  }());
  TerminalApp& a = w.state();
  // A settings menu is left open on purpose: opening the context menu has to close it.
  a.chart_settings_menu = ChartMenuRequest{};
  w.act([&](TerminalApp& app, TerminalApp::Context& cx) { app.activate_pane(1, 11, {40, 60}, cx); });
  EXPECT_EQ(a.tabs[0].active_pane, 1U);
  EXPECT_EQ(a.tabs[0].generation, 2U);
  EXPECT_FALSE(a.chart_settings_menu.has_value());
  ASSERT_TRUE(a.chart_context_menu.has_value());
  EXPECT_EQ(a.chart_context_menu->pane_id, 11U);
  EXPECT_EQ(a.chart_context_menu->position, (ui::Point{40, 60}));
  EXPECT_TRUE(w.persisted());

  // Pane 11 is already active, so only the menu's position changes. The generation stays at 2 and
  // nothing is persisted, because the layout is the same.
  w.act([&](TerminalApp& app, TerminalApp::Context& cx) { app.activate_pane(1, 11, {1, 2}, cx); });
  EXPECT_EQ(a.tabs[0].generation, 2U) << "already active";
  EXPECT_EQ(a.chart_context_menu->position, (ui::Point{1, 2}));
  EXPECT_FALSE(w.persisted());

  // Changing the active pane, splitting and closing each raise the generation in other tests. At
  // the maximum they still take effect, but the number stays put. One pane added and one closed
  // leaves two.
  a.tabs[0].generation = MAX;
  w.act([&](TerminalApp& app, TerminalApp::Context& cx) { (void)app.make_pane_active(1, 10, cx); });
  w.split(0);
  w.close_pane();
  EXPECT_EQ(a.tabs[0].generation, MAX);
  EXPECT_EQ(w.pane_ids(0).size(), 2U);
}

TEST(WorkspaceTabsController, NewPanesStartFromTheWindowsChromeAndTheActiveChartType) {
  ControllerWindow w;
  w.start([&] {
    std::vector<WorkspaceTab> tabs;
    tabs.push_back(w.chain_tab(1, {10}));
    return tabs;
  }());
  TerminalApp& a = w.state();
  a.indicator_value_labels = false;
  // Only the surface is told about the chart type; the window has to read it from the active pane
  // when it packs the chrome.
  a.tabs[0].panes[0].surface.update(
      [](ws::WorkspaceSurface& s, ws::WorkspaceSurface::Context&) { s.chart_type = 3; });
  // The top byte is the chart type 3. The low three are the label switches 1, 0, 1, where the 0 in
  // the middle is the value labels turned off above. The split then hands both parts to the new
  // pane.
  EXPECT_EQ(a.active_pane_chrome(), 0x03010001U);
  w.split(0);
  EXPECT_EQ(a.tabs[0].panes[1].surface.read().chart_type, 3);
  EXPECT_EQ(a.tabs[0].panes[1].surface.read().label_visibility, (std::array<std::uint8_t, 3>{1, 0, 1}));
}

}  // namespace
}  // namespace torvelane::workspace_tabs
