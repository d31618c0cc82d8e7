/*
 * Checks what create_root_view sets up when a window starts from restored tabs: the active tab,
 * focus order, pane visibility, wakers, and the threads of the update and layout clients. The
 * thread spawner is passed in, so a test can record the names, keep the layout client from
 * answering, end it at once or refuse every start. With the client held, the test reads the layout
 * slots in its place. The later tests change the window after the start and look at which changes
 * are sent and what is reported.
 */
#include "workspace_tabs/terminal_services.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data_directory.hpp"
#include "market_worker/market_wake_signal.hpp"
#include "restored_workspace.hpp"
#include "tabs_fixture.hpp"
#include "test_support/stderr_capture.hpp"
#include "workspace_tabs/workspace_layout_client.hpp"

namespace torvelane::workspace_tabs {
namespace {

using namespace testing;
using foundation::NamedThread;

// Applies to the layout client's thread alone; the update client's body is passed on unchanged in
// all three cases.
enum class LayoutClientBody : std::uint8_t { Runs, Held, Dropped };

// Starts the window's threads and remembers their names. The layout client's
// body may run, be held without ever running (a client that never answers),
// or be dropped at once (a client that has ended).
struct Spawns {
  // Both lists are behind shared pointers because the spawner below copies them. The copies inside
  // the window and the test's own Spawns therefore see the same entries.
  std::shared_ptr<std::vector<std::string>> names = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<NamedThread::Body>> held = std::make_shared<std::vector<NamedThread::Body>>();

  WorkspaceServiceThreads threads(LayoutClientBody layout = LayoutClientBody::Runs) const {
    return {[names = names, held = held, layout](std::string name, NamedThread::Body body) {
      names->push_back(name);
      if (name == WORKSPACE_LAYOUT_CLIENT_THREAD && layout != LayoutClientBody::Runs) {
        // A held body stays alive with all it captured, so the client's end of the doorbell
        // remains open. A dropped body is destroyed when this call returns, which closes that end.
        if (layout == LayoutClientBody::Held)
          held->push_back(std::move(body));
        // An empty body still starts a real thread, so the window sees a successful start in both
        // cases.
        return NamedThread::spawn(std::move(name), [](std::stop_token) {});
      }
      return NamedThread::spawn(std::move(name), std::move(body));
    }};
  }
};

// Pane ids run from 1 to 4 across the tabs: 1 and 2 in the first, 3 in the second, 4 in the third.
// Layout persistence keeps its default, which starts no layout client.
TerminalStart three_tabs(TabsWindow& window, std::optional<std::uint64_t> active) {
  TerminalStart start;
  start.active_workspace_id = active;
  start.tabs.push_back(window.chain_tab(1, {1, 2}));
  start.tabs.push_back(window.chain_tab(2, {3}));
  start.tabs.push_back(window.chain_tab(3, {4}));
  start.saved_workspace_revision = 6;
  start.layout_generation = 20;
  return start;
}

TEST(WorkspaceServices, TabsTakeFocusOrderAndEveryPaneItsVisibilityAndWaker) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> active_workspace_id;
    std::size_t active_tab;
  };
  // A missing id and an id that matches no tab both fall back to the first tab; id 2 selects index
  // 1.
  const Case cases[] = {
      {"no active id", std::nullopt, 0}, {"an id naming no tab", 99, 0}, {"the second tab", 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TabsWindow window;
    Spawns spawns;
    TerminalStart start = three_tabs(window, c.active_workspace_id);
    // The low three bytes are 0, 1 and 0, and the checks below find them again as name labels off,
    // value labels on and price lines off.
    start.chart_chrome = 0x02000100;
    window.app =
        TerminalApp::create_root_view(std::move(start), window.shared, *window.h.window, spawns.threads());
    TerminalApp& app = window.state();
    EXPECT_EQ(app.active_tab, c.active_tab);
    for (std::size_t t = 0; t < app.tabs.size(); ++t) {
      // The tabs take 0, 2 and 4, which leaves the odd indices free.
      EXPECT_EQ(app.tabs[t].focus_handle.get_tab_index(), static_cast<int>(2 * t));
      EXPECT_TRUE(app.tabs[t].focus_handle.is_tab_stop());
      const std::uint8_t expected = t == c.active_tab ? 0 : 1;
      for (const WorkspacePane& pane : app.tabs[t].panes) {
        SCOPED_TRACE(pane.pane_id);
        // Visibility is held twice, in what was sent to the worker and in the surface itself, and
        // the two have to agree. The code is 0 for shown and 1 for hidden.
        EXPECT_EQ(window.sent_visibility(pane.pane_id), expected);
        EXPECT_EQ(pane.surface.read().visibility, expected);
      }
    }
    // A hidden pane's status still wakes the window's drain.
    EXPECT_FALSE(app.market_wake->take_wake());
    // Pane 4 belongs to the third tab, which is hidden in every case. The check before this shows
    // that no wake was pending, so the next one comes from this status.
    window.worker(4).post_status("hidden pane status", 0);
    EXPECT_TRUE(app.market_wake->take_wake());

    EXPECT_FALSE(app.indicator_name_labels);
    EXPECT_TRUE(app.indicator_value_labels);
    EXPECT_FALSE(app.indicator_price_lines);
    EXPECT_EQ(app.saved_workspace_revision, 6U);
    EXPECT_EQ(app.layout_generation, 20U);
    EXPECT_TRUE(app.focus_handle.is_tab_stop());
    ASSERT_TRUE(app.update_client);
    EXPECT_EQ(app.update_client->system_text, "Detecting system\u2026");
    EXPECT_EQ(app.update_client->update_status.code, UpdateStatusCode::Initial);
    EXPECT_FALSE(app.update_client->update_request_pending);
    // The default single workspace saves nothing: no layout client.
    EXPECT_EQ(*spawns.names, std::vector<std::string>{"torvelane-update-client"});
    EXPECT_FALSE(app.layout_client_wake);
  }
}

TEST(WorkspaceServices, AnUnchangedWindowSendsNothingAndASurfaceAskingForASaveSendsItsLayout) {
  TemporaryDataDirectory data;
  TabsWindow window;
  Spawns spawns;
  TerminalStart start = three_tabs(window, 1);
  start.layout_persistence = LayoutPersistence::On;
  window.app = TerminalApp::create_root_view(std::move(start), window.shared, *window.h.window,
                                             spawns.threads(LayoutClientBody::Held));
  EXPECT_EQ(*spawns.names,
            (std::vector<std::string>{"torvelane-workspace-layout-client", "torvelane-update-client"}));
  TerminalApp& app = window.state();
  ASSERT_TRUE(app.layout_client_wake);
  // The start records the restored tabs and active id as already persisted. The persist call below
  // compares against them, finds no difference and sends nothing.
  EXPECT_EQ(app.persisted_tabs, build_workspace_state_snapshot(app.tabs));
  EXPECT_EQ(app.persisted_active_workspace_id, 1U);
  app.persist_workspace_layout();
  EXPECT_FALSE(app.layout_slots->take_request());

  // A surface that only redraws sends nothing either.
  const ui::Entity<ws::WorkspaceSurface> surface = app.tabs[0].panes[0].surface;
  surface.update([](ws::WorkspaceSurface&, ui::EntityContext<ws::WorkspaceSurface>& cx) { cx.notify(); });
  EXPECT_FALSE(app.layout_slots->take_request());

  // Setting the index directly sends nothing by itself. The change goes out when a surface raises
  // its flag and notifies: the window then clears the flag and persists the layout as it stands.
  app.active_tab = 2;
  surface.update([](ws::WorkspaceSurface& s, ui::EntityContext<ws::WorkspaceSurface>& cx) {
    s.persist_requested = true;
    cx.notify();
  });
  EXPECT_FALSE(surface.read().persist_requested);
  std::optional<LayoutSaveRequest> sent = app.layout_slots->take_request();
  ASSERT_TRUE(sent);
  // Sending raises the restored generation 20 to 21, and index 2 gives workspace id 3. The request
  // stays in flight because the held client acknowledges nothing.
  EXPECT_EQ(sent->layout_generation, 21U);
  EXPECT_EQ(sent->active_workspace_id, 3U);
  EXPECT_TRUE(app.layout_save_in_flight);
  // The window never wrote the file itself.
  EXPECT_FALSE(std::filesystem::exists(data.state_file()));
}

TEST(WorkspaceServices, WithoutALayoutClientTheWindowRunsAndSaysWhy) {
  {
    // The client's thread has ended: the first change finds its doorbell closed.
    TabsWindow window;
    Spawns spawns;
    TerminalStart start = three_tabs(window, 1);
    start.layout_persistence = LayoutPersistence::On;
    window.app = TerminalApp::create_root_view(std::move(start), window.shared, *window.h.window,
                                               spawns.threads(LayoutClientBody::Dropped));
    TerminalApp& app = window.state();
    app.active_tab = 1;
    app.persist_workspace_layout();
    EXPECT_EQ(app.workspace_notice, "workspace layout client is unavailable");
    // A failed ring must not leave a save in flight, since no acknowledgement would come to clear
    // it.
    EXPECT_FALSE(app.layout_save_in_flight);
  }
  // Neither thread starts: one line each, and the window goes on without them.
  TabsWindow window;
  test_support::StderrCapture stderr_capture;
  const WorkspaceServiceThreads refused{[](std::string, NamedThread::Body) {
    return foundation::Result<NamedThread, foundation::SpawnError>(
        foundation::fail(foundation::SpawnError::ThreadStartFailed));
  }};
  TerminalStart start = three_tabs(window, 1);
  start.layout_persistence = LayoutPersistence::On;
  window.app = TerminalApp::create_root_view(std::move(start), window.shared, *window.h.window, refused);
  EXPECT_EQ(stderr_capture.take(),
            "Torvelane workspace persistence could not start: workspace layout client could not start\n"
            "Torvelane update UI degraded: update client could not start\n");
  TerminalApp& app = window.state();
  EXPECT_FALSE(app.layout_client_wake);
  EXPECT_FALSE(app.update_client);
  app.active_tab = 1;
  app.persist_workspace_layout();
  // With no doorbell at all the persist does nothing and sets no notice, unlike the case above,
  // where a doorbell existed and was closed.
  EXPECT_FALSE(app.workspace_notice);
  EXPECT_FALSE(app.layout_save_in_flight);
}

}  // namespace
}  // namespace torvelane::workspace_tabs
