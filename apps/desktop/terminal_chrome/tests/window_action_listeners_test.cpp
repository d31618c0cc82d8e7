// The thirteen window actions as the terminal's root element answers them,
// raised in an offscreen terminal window with real panes.
#include "terminal_chrome/window_action_listeners.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "terminal_chrome/window_actions.hpp"
#include "terminal_fixture.hpp"
#include "ui_harness.hpp"
#include "workspace_tabs/layout_save_slots.hpp"
#include "workspace_tabs/window_close_request.hpp"

namespace torvelane::terminal_chrome {
namespace {

using namespace std::chrono_literals;
using testing::Terminal;
using testing::TerminalLayout;
using workspace_tabs::TerminalApp;

// The ids come out in strip order, so one comparison shows both which tabs are left and where each
// one went: three tabs are {10, 11, 12}, and moving the middle one left gives {11, 10, 12}.
std::vector<std::uint64_t> tab_ids(const TerminalApp& app) {
  std::vector<std::uint64_t> ids;
  for (const auto& tab : app.tabs)
    ids.push_back(tab.workspace_id);
  return ids;
}

// Which tab holds the keyboard focus; none when no tab does.
std::optional<std::size_t> focused_tab(const Terminal& t) {
  for (std::size_t i = 0; i < t.state().tabs.size(); ++i)
    if (t.state().tabs[i].focus_handle.is_focused(*t.window))
      return i;
  return std::nullopt;
}

// Runs the loop a little: whether the window closed meanwhile. The loading
// spinners stay still, so that the loop draws no frame after frame.
bool window_goes(Terminal& t) {
  t.ui.set_animations_enabled(false);
  ui::Application& app = ui::testing::app();
  // The run ends as soon as the window is gone. A window that stays costs the whole 100 ms, so a
  // false answer means it was still open after that time.
  app.run_until(foundation::Deadline::after(100ms), [&] { return app.window(t.id) == nullptr; });
  return app.window(t.id) == nullptr;
}

// A terminal whose layout client never answers: the test holds its doorbell.
struct StalledLayoutClient {
  // Empty only until the constructor body fills it. rings() reads it unchecked, and holding the
  // receiver here keeps the channel's other end alive for as long as the client lives.
  std::optional<workspace_tabs::LayoutWakeReceiver> doorbell;
  explicit StalledLayoutClient(Terminal& t) {
    auto [sender, receiver] = workspace_tabs::new_layout_wake_channel();
    doorbell = std::move(receiver);
    // The init capture turns the structured binding into a plain reference, so that the lambda can
    // move the sender out of it. Fresh save slots go in with it, so the app's saves ring this
    // doorbell.
    t.act([&sender = sender](TerminalApp& a, auto&) {
      a.layout_client_wake = std::move(sender);
      a.layout_slots = std::make_shared<workspace_tabs::LayoutSaveSlots>();
    });
  }
  // Drains the channel while counting, so each call reports only the rings since the call before.
  // A test can therefore expect 1 and, after a second close, 0.
  int rings() {
    int n = 0;
    while (doorbell->try_recv())
      ++n;
    return n;
  }
};

// Each case gets a fresh terminal and raises one action with nothing focused. The focus found
// afterwards was thus put there by the action, and a move that does nothing must leave it empty.
TEST(WindowActionListeners, TabActionsWrapSelectionsStopMovesAtTheEndsAndFocusTheTab) {
  struct Case {
    const char* name;
    std::size_t tabs;
    std::size_t active;
    std::function<void(ui::UiWindow&)> raise;
    std::size_t active_after;
    std::vector<std::uint64_t> order_after;
    std::optional<std::size_t> focus_after;
  };
  // The table's actions are temporaries that die before a case runs, so the closure owns a clone.
  // It sits in a shared_ptr because std::function needs a callable it can copy.
  const auto raise = [](const ui::Action& action) {
    return [a = std::shared_ptr<ui::Action>(action.clone())](ui::UiWindow& w) { w.dispatch_action(*a); };
  };
  // An unchanged index can still mean another tab: closing index 1 of {10, 11, 12} leaves {10,
  // 12}, so index 1 now names tab 12.
  const std::vector<Case> cases = {
      {"next from the last wraps to the first", 3, 2, raise(SelectNextWorkspace{}), 0, {10, 11, 12}, 0},
      {"previous from the first wraps to the last",
       3,
       0,
       raise(SelectPreviousWorkspace{}),
       2,
       {10, 11, 12},
       2},
      {"next with one tab keeps it and focuses it", 1, 0, raise(SelectNextWorkspace{}), 0, {10}, 0},
      {"previous with one tab keeps it and focuses it", 1, 0, raise(SelectPreviousWorkspace{}), 0, {10}, 0},
      {"left from the middle", 3, 1, raise(MoveWorkspaceLeft{}), 0, {11, 10, 12}, 0},
      {"right from the middle", 3, 1, raise(MoveWorkspaceRight{}), 2, {10, 12, 11}, 2},
      {"left on the first does nothing", 3, 0, raise(MoveWorkspaceLeft{}), 0, {10, 11, 12}, std::nullopt},
      {"right on the last does nothing", 3, 2, raise(MoveWorkspaceRight{}), 2, {10, 11, 12}, std::nullopt},
      {"close tab closes the active one", 3, 1, raise(CloseWorkspace{}), 1, {10, 12}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One pane in each tab: for c.tabs = 3 the layout is {1, 1, 1}.
    Terminal t(TerminalLayout{std::vector<std::size_t>(c.tabs, 1)});
    t.act([&](TerminalApp& a, auto& cx) { a.select_workspace(c.active, cx); });
    t.frame();
    // This has to follow the selection and the frame. Focus left over from the setup would
    // otherwise pass for the action's own work and spoil the two cases that expect none.
    t.window->blur();
    c.raise(*t.window);
    t.frame();
    EXPECT_EQ(t.state().active_tab, c.active_after);
    EXPECT_EQ(tab_ids(t.state()), c.order_after);
    EXPECT_EQ(focused_tab(t), c.focus_after);
    EXPECT_FALSE(t.state().close_requested);
    EXPECT_FALSE(window_goes(t));
  }
}

// Splits and closes are checked through the pane count and the axis at the root of the layout
// tree, which is 0 for a horizontal split and 1 for a vertical one.
TEST(WindowActionListeners, PaneActionsSplitByTheirAxisAndClosePaneKeepsTheLastPane) {
  Terminal t(TerminalLayout{{1}});
  t.frame();
  t.window->dispatch_action(SplitPaneHorizontal{});
  t.frame();
  // A lambda rather than a reference, so each check reads the tab from the current state after the
  // actions have changed its panes.
  const auto& tab = [&]() -> const workspace_tabs::WorkspaceTab& { return t.state().tabs[0]; };
  ASSERT_EQ(tab().panes.size(), 2U);
  EXPECT_FALSE(tab().pane_workspace.layout_tree().is_leaf());
  EXPECT_EQ(tab().pane_workspace.layout_tree().axis(), 0);
  // Going back to a single pane makes the next split the root of the tree. Otherwise axis() would
  // still report the first split, and the vertical one would be nested out of sight.
  t.window->dispatch_action(ClosePane{});
  t.frame();
  t.window->dispatch_action(SplitPaneVertical{});
  t.frame();
  ASSERT_EQ(tab().panes.size(), 2U);
  EXPECT_EQ(tab().pane_workspace.layout_tree().axis(), 1);
  t.window->dispatch_action(SplitPaneVertical{});
  t.frame();
  ASSERT_EQ(tab().panes.size(), 3U);
  // Three closes meet three panes: the first two take the count from 3 to 1, and the third finds
  // only the last pane, which has to stay.
  t.window->dispatch_action(ClosePane{});
  t.window->dispatch_action(ClosePane{});
  t.window->dispatch_action(ClosePane{});
  t.frame();
  EXPECT_EQ(tab().panes.size(), 1U);
  EXPECT_FALSE(window_goes(t));
}

TEST(WindowActionListeners, ScreenshotAfterSplittingSideBySideThenStacked) {
  Terminal t(TerminalLayout{{1, 1}, {"MNQ", "ES"}});
  std::vector<ui::KeyBinding> bindings;
  bindings.push_back(*ui::KeyBinding::make<SplitPaneHorizontal>("ctrl-alt-h"));
  bindings.push_back(*ui::KeyBinding::make<SplitPaneVertical>("ctrl-alt-v"));
  t.ui.keymap().add(std::move(bindings));
  t.frame();
  // Unlike dispatch_action, a key event goes through the keymap first, so this also covers the
  // step from keystroke to action.
  t.window->window().dispatch_input(ui::KeyDownEvent{*ui::parse_keystroke("ctrl-alt-h"), {}, false});
  t.frame();
  t.window->window().dispatch_input(ui::KeyDownEvent{*ui::parse_keystroke("ctrl-alt-v"), {}, false});
  t.frame();
  const auto& tab = t.state().tabs[0];
  ASSERT_EQ(tab.panes.size(), 3U);
  // The first split runs side by side; its right half is then stacked.
  EXPECT_EQ(tab.pane_workspace.layout_tree().axis(), 0);
  // Each split activates the pane it adds: the first makes pane 1 active, the second divides that
  // one and makes pane 2 active.
  EXPECT_EQ(tab.active_pane, 2U);
  t.screenshot("terminal_window_split_ctrl_alt_h_then_v");
  // The split panes' workers were never taken: they go first, so that their
  // handles need not wait out a retirement.
  t.sessions.reset();
}

TEST(WindowActionListeners, FullScreenZoomAndMinimiseActOnTheWindow) {
  Terminal t;
  // Full screen hands the focus to this handle, so the app must hold one made by this window
  // before the action is raised.
  t.act([&](TerminalApp& a, auto&) { a.focus_handle = t.window->focus_handle(); });
  t.frame();
  ui::Window& w = t.window->window();
  // The tab has the focus; full screen hands it back to the terminal view.
  t.state().tabs[0].focus_handle.focus(*t.window);
  t.window->dispatch_action(ToggleFullscreen{});
  EXPECT_TRUE(w.is_fullscreen());
  EXPECT_TRUE(t.state().focus_handle.is_focused(*t.window));
  t.frame();
  // Zoom first leaves full screen, and only the next one maximises.
  t.window->dispatch_action(ZoomWindow{});
  EXPECT_FALSE(w.is_fullscreen());
  EXPECT_FALSE(w.is_maximized());
  t.frame();
  t.window->dispatch_action(ZoomWindow{});
  EXPECT_TRUE(w.is_maximized());
  t.window->dispatch_action(ZoomWindow{});
  EXPECT_FALSE(w.is_maximized());
  t.frame();
  // Two toggles with no frame between them must cancel out, so the second has to see the state the
  // first one left.
  t.window->dispatch_action(ToggleFullscreen{});
  t.window->dispatch_action(ToggleFullscreen{});
  EXPECT_FALSE(w.is_fullscreen());
  t.window->dispatch_action(MinimizeWindow{});
  EXPECT_TRUE(w.is_minimized());
}

TEST(WindowActionListeners, KeyBindingsReachTheRootWhereverTheFocusIs) {
  Terminal t(TerminalLayout{{1, 1}});
  std::vector<ui::KeyBinding> bindings;
  bindings.push_back(*ui::KeyBinding::make<SelectNextWorkspace>("ctrl-tab"));
  bindings.push_back(*ui::KeyBinding::make<SplitPaneHorizontal>("ctrl-alt-h"));
  t.ui.keymap().add(std::move(bindings));
  t.frame();
  // The focus inside the pane's search field, far below the root.
  t.surface(0, 0).read().indicator_input.read().focus_handle.focus(*t.window);
  t.frame();
  t.window->window().dispatch_input(ui::KeyDownEvent{*ui::parse_keystroke("ctrl-tab"), {}, false});
  // No frame has run since the key, so the action must have changed the tab within the input call
  // itself.
  EXPECT_EQ(t.state().active_tab, 1U);
  t.frame();
  t.window->window().dispatch_input(ui::KeyDownEvent{*ui::parse_keystroke("ctrl-alt-h"), {}, false});
  // The split lands in the tab that ctrl-tab has just selected, taking it from one pane to two,
  // and not in the tab where the focus was placed.
  EXPECT_EQ(t.state().tabs[1].panes.size(), 2U);
  t.sessions.reset();
}

TEST(WindowActionListeners, CloseWindowFlushesOnceAndClosesOnlyThen) {
  Terminal t;
  StalledLayoutClient client(t);
  t.frame();
  const auto start = std::chrono::steady_clock::now();
  // The action waits for the save before it returns, which is why timing this one call measures
  // the wait.
  t.window->dispatch_action(CloseWindow{});
  const auto waited = std::chrono::steady_clock::now() - start;
  // The stalled save is given up after its 2 s; the window still goes.
  EXPECT_GE(waited, 2s);
  // Two waits of 2 s would take at least 4 s, so the upper bound also catches a flush that runs
  // twice.
  EXPECT_LT(waited, 4s);
  EXPECT_EQ(client.rings(), 1);
  EXPECT_EQ(t.state().workspace_notice, std::string(workspace_tabs::LAYOUT_SAVE_TIMED_OUT));
  // A second close before the window is gone neither saves nor waits.
  const auto again = std::chrono::steady_clock::now();
  t.window->dispatch_action(CloseWindow{});
  EXPECT_LT(std::chrono::steady_clock::now() - again, 500ms);
  EXPECT_EQ(client.rings(), 0);
  EXPECT_TRUE(window_goes(t));
}

TEST(WindowActionListeners, ACloseRequestFlushesOnceWhateverAskedFirst) {
  struct Case {
    const char* name;
    bool action_first;
  };
  for (const Case c : {Case{"the close button alone", false}, Case{"alt-f4, then the close button", true}}) {
    SCOPED_TRACE(c.name);
    Terminal t;
    StalledLayoutClient client(t);
    // The handler gets a weak handle, so installing it does not keep the app's record alive.
    workspace_tabs::install_terminal_close_request(t.app.downgrade(), *t.window);
    t.frame();
    if (c.action_first) {
      t.window->dispatch_action(CloseWindow{});
      EXPECT_EQ(client.rings(), 1);
    }
    // The clock starts after any flush by the action, so it times the close request alone. With
    // the action first, the layout is already flushed and the request has nothing to wait for.
    const auto start = std::chrono::steady_clock::now();
    t.window->request_close();
    const auto waited = std::chrono::steady_clock::now() - start;
    if (c.action_first) {
      EXPECT_LT(waited, 500ms);
      EXPECT_EQ(client.rings(), 0);
    } else {
      // A stalled save holds the close for its 2 s, not longer.
      EXPECT_GE(waited, 2s);
      EXPECT_LT(waited, 4s);
      EXPECT_EQ(client.rings(), 1);
    }
    EXPECT_TRUE(t.state().layout_flushed);
    EXPECT_TRUE(window_goes(t));
  }
}

TEST(WindowActionListeners, ACloseRequestAfterTheRecordIsGoneClosesTheWindow) {
  ui::UiApp ui{ui::testing::app()};
  ui::testing::Harness h([](ui::UiWindow&) { return ui::into_element(ui::div()); });
  {
    // The only strong handle ends with this block, so the handler installed on the window is left
    // with a weak handle to a released record. The close must then go ahead without a layout to
    // save.
    ui::Entity<TerminalApp> gone = ui.entities().create<TerminalApp>(TerminalApp{});
    workspace_tabs::install_terminal_close_request(gone.downgrade(), *h.window);
  }
  h.window->request_close();
  ui::Application& app = ui::testing::app();
  app.run_until(foundation::Deadline::after(300ms), [&] { return app.window(h.id) == nullptr; });
  EXPECT_EQ(app.window(h.id), nullptr);
}

TEST(WindowActionListeners, ClosingTheOnlyTabClosesTheWindow) {
  struct Case {
    const char* name;
    bool close_button;
  };
  for (const Case c : {Case{"ctrl-w", false}, Case{"the tab's close button", true}}) {
    SCOPED_TRACE(c.name);
    Terminal t;
    t.frame();
    if (c.close_button) {
      const ui::Div* button = testing::find(t.root(), "close_workspace");
      ASSERT_NE(button, nullptr);
      const ui::Bounds b = button->bounds();
      const ui::Point p{b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
      // The button acts on the press; the window is on its way out after it.
      t.window->window().dispatch_input(ui::MouseDownEvent{ui::MouseButton::Left, p, {}, 1});
    } else {
      t.window->dispatch_action(CloseWorkspace{});
    }
    // The last tab is not removed: closing it sets the close request and leaves the count at 1.
    // The window itself goes once the loop runs.
    EXPECT_TRUE(t.state().close_requested);
    EXPECT_EQ(t.state().tabs.size(), 1U);
    EXPECT_TRUE(window_goes(t));
  }
}

TEST(WindowActionListeners, ListenersOfAReleasedRecordDoNothing) {
  ui::UiApp ui{ui::testing::app()};
  ui::WeakEntity<TerminalApp> weak;
  {
    ui::Entity<TerminalApp> gone = ui.entities().create<TerminalApp>(TerminalApp{});
    // The weak handle outlives the block, while the entity it points to does not. The root below
    // is built with listeners that can no longer reach a record.
    weak = gone.downgrade();
  }
  ui::testing::Harness h(
      [&](ui::UiWindow&) {
        ui::Div root = ui::div();
        root.size(ui::percent(100), ui::percent(100));
        add_window_action_listeners(root, weak, {});
        return ui::into_element(std::move(root));
      },
      {200, 200});
  std::vector<std::unique_ptr<ui::Action>> actions;
  actions.push_back(std::make_unique<NewWorkspace>());
  actions.push_back(std::make_unique<SelectNextWorkspace>());
  actions.push_back(std::make_unique<MoveWorkspaceRight>());
  actions.push_back(std::make_unique<CloseWorkspace>());
  actions.push_back(std::make_unique<SplitPaneVertical>());
  actions.push_back(std::make_unique<ClosePane>());
  actions.push_back(std::make_unique<CloseWindow>());
  for (const auto& action : actions) {
    SCOPED_TRACE(action->name());
    // Taken (the listener is there) and nothing breaks.
    EXPECT_TRUE(h.window->dispatch_action(*action));
  }
  // CloseWindow was among the actions, yet the window is still there, because its listener found
  // no record to act for.
  EXPECT_NE(ui::testing::app().window(h.id), nullptr);
}

}  // namespace
}  // namespace torvelane::terminal_chrome
