/*
 * Starts the runtime inside the test process, over a scripted engine and a fixed list of random
 * values, and checks what each command line yields: restored sessions, fixed sessions or a
 * failure. The fixture points the data home at a scratch directory, so a test saves its workspace
 * first and the start then reads it from there. Identities are drawn in a set order, so the
 * position of a value in the list decides which identity it becomes. Workers attach to the engine
 * on their own time, so tests poll before they compare the attached clients.
 */
#include "desktop_shell/desktop_runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "child_process.hpp"
#include "foundation/deadline.hpp"
#include "scripted_engine.hpp"
#include "test_support/stderr_capture.hpp"
#include "worker_support.hpp"
#include "workspace_persistence/workspace_store.hpp"

namespace torvelane::desktop_shell {
namespace {

namespace fs = std::filesystem;
namespace wp = workspace_persistence;
using market_runtime::EngineCommandKind;
using testing::DataHome;
using testing::ScratchDirectory;

// Hands out the listed values in order, then fails.
market_worker::RandomSource random_values(std::vector<std::uint64_t> values) {
  // Queue and mutex are shared, so copies of the returned function advance one sequence instead of
  // each replaying the list from its start. The lock lets draws come from different threads.
  auto queue = std::make_shared<std::deque<std::uint64_t>>(values.begin(), values.end());
  auto mutex = std::make_shared<std::mutex>();
  return [queue, mutex]() -> foundation::Result<std::uint64_t, std::string> {
    std::lock_guard lock(*mutex);
    // The length of the list thus selects which draw fails: three values let three draws pass and
    // fail the fourth.
    if (queue->empty())
      return foundation::fail(std::string("random source exhausted"));
    const std::uint64_t value = queue->front();
    queue->pop_front();
    return value;
  };
}

wp::InstallProviderInstrument rithmic(std::string symbol) {
  wp::InstallProviderInstrument instrument;
  instrument.provider = "rithmic";
  instrument.instrument_id = "instrument:rithmic:CME:" + symbol;
  instrument.entitlement_id = "rithmic-test:CME:" + symbol;
  instrument.provider_symbol = symbol;
  instrument.display_symbol = symbol;
  instrument.venue_id = "CME";
  instrument.session_generation = 1;
  instrument.selection_generation = 1;
  instrument.price_scale = 2;
  return instrument;
}

wp::WorkspacePaneState chart_pane(std::uint64_t pane_id, std::uint64_t consumer_id, std::string symbol) {
  wp::WorkspacePaneState pane;
  pane.pane_id = pane_id;
  pane.consumer_id = consumer_id;
  pane.instrument = rithmic(symbol);
  // The key repeats the instrument and entitlement identities that rithmic() builds, so the two
  // must be changed together. For "MNQ" both name "instrument:rithmic:CME:MNQ".
  pane.series =
      wp::SeriesKey{"rithmic", "instrument:rithmic:CME:" + symbol, 60, 1, "rithmic-test:CME:" + symbol, 1};
  pane.generation = 2;
  return pane;
}

// A pane of another kind, with no instrument or series. Its number serves as pane and consumer
// identity alike, so a large one raises the maximum of both.
wp::WorkspacePaneState other_pane(std::uint64_t pane_id) {
  wp::WorkspacePaneState pane;
  pane.pane_id = pane_id;
  pane.consumer_id = pane_id;
  pane.kind = 1;
  return pane;
}

wp::WorkspaceTabState tab(std::uint64_t workspace_id, std::vector<wp::WorkspacePaneState> panes) {
  wp::WorkspaceTabState tab;
  tab.workspace_id = workspace_id;
  tab.label = "Tab " + std::to_string(workspace_id);
  // Read before the panes are moved away on the next line. The list must not be empty, as front()
  // has no element to return then.
  tab.active_pane_id = panes.front().pane_id;
  tab.panes = std::move(panes);
  return tab;
}

// Member order matters: data_ is built from the path of home_, so home_ has to be declared first,
// and it is also destroyed after data_ and the engine.
class DesktopRuntimeTest : public ::testing::Test {
 protected:
  DesktopRuntimeTest() : data_(home_.path()) {}

  fs::path workspace_file() const { return home_.path() / "Torvelane" / "workspace-state.pb"; }

  // Needs at least one tab, the first of which becomes the active one. The result is what loading
  // gives back and not the state built here, so tests compare a start with the file as it is read.
  // The load takes no path and relies on the data home set by the fixture.
  wp::WorkspaceState save(std::vector<wp::WorkspaceTabState> tabs) {
    wp::WorkspaceState state;
    state.workspace_revision = 5;
    state.active_workspace_id = tabs.front().workspace_id;
    state.workspace_tabs = std::move(tabs);
    EXPECT_TRUE(wp::save_workspace_state(state, workspace_file()));
    return wp::load_workspace_state();
  }

  RuntimeServices services(std::vector<std::uint64_t> draws) {
    RuntimeServices services;
    auto client = engine_.client();
    // The client is held by value, and each request for the engine gets a copy of it.
    services.engine = [client]() -> foundation::Result<market_runtime::MarketEngineClient, std::string> {
      return client;
    };
    services.random = random_values(std::move(draws));
    return services;
  }

  // Unwraps a start that should have succeeded. On any other outcome the test is marked failed and
  // gets an empty runtime, so it goes on to ordinary failed checks instead of throwing on a wrong
  // variant access.
  static DesktopRuntime started(DesktopRuntimeOutcome outcome) {
    if (auto* failed = std::get_if<RuntimeFailed>(&outcome))
      ADD_FAILURE() << failed->text;
    EXPECT_TRUE(std::holds_alternative<DesktopRuntime>(outcome));
    return std::holds_alternative<DesktopRuntime>(outcome) ? std::move(std::get<DesktopRuntime>(outcome))
                                                           : DesktopRuntime{};
  }

  // Returns a copy made under the script's lock, because workers may add to the list while a test
  // reads it.
  std::vector<market_engine::ClientId> attached() {
    std::lock_guard lock(engine_.script().mutex);
    return engine_.script().attached;
  }

  ScratchDirectory home_;
  DataHome data_;
  market_worker::testing::ScriptedEngine engine_;
};

TEST_F(DesktopRuntimeTest, NoArgumentAndWorkspaceTabsRestoreTheSameWorkspace) {
  // Workspaces 4 and 7 hold chart panes 5 and 6 with consumers 9 and 3; pane 11 is no chart and
  // uses 11 for both identities.
  const wp::WorkspaceState saved =
      save({tab(4, {chart_pane(5, 9, "MNQ")}), tab(7, {chart_pane(6, 3, "ES"), other_pane(11)})});
  fs::create_directories(home_.path() / "Torvelane" / "desktop");
  // The chart settings have a file of their own beside the workspace state, so save() does not
  // write them.
  std::ofstream(home_.path() / "Torvelane" / "desktop" / "chart-chrome") << "chart_type=line\n";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"--workspace-tabs"}}) {
    SCOPED_TRACE(arguments.empty() ? "no argument" : arguments.front());
    // A single draw suffices, for the client: pane and consumer identities come from the file. A
    // second draw would find the list exhausted.
    DesktopRuntime runtime = started(start_desktop_runtime(arguments, services({0})));
    EXPECT_TRUE(runtime.restore_workspace_tabs);
    EXPECT_EQ(runtime.workspace_state, saved);
    EXPECT_EQ(runtime.chart_chrome, 0x02010101U);
    EXPECT_TRUE(runtime.fixed_sessions.empty());
    // Two sessions for three panes: pane 11 is kept in the workspace state but gets no session.
    ASSERT_EQ(runtime.workspace_sessions.size(), 2U);
    EXPECT_EQ(runtime.workspace_sessions[0].workspace_id(), 4U);
    EXPECT_EQ(runtime.workspace_sessions[0].pane_id(), 5U);
    EXPECT_EQ(runtime.workspace_sessions[1].workspace_id(), 7U);
    EXPECT_EQ(runtime.workspace_sessions[1].pane_id(), 6U);
    ASSERT_TRUE(runtime.market_workspace_runtime);
    // One above the largest identity of the workspace, the other pane's included.
    EXPECT_EQ(runtime.market_workspace_runtime->take_workspace_id(), 8U);
    // Both answers are 12 because of pane 11; counting chart panes alone would give 7 here and 10
    // for the consumer.
    EXPECT_EQ(runtime.market_workspace_runtime->take_pane_id(), 12U);
    EXPECT_EQ(runtime.market_workspace_runtime->take_consumer_id(), 12U);
  }
  // Both workers attached with the drawn 0 made 1.
  EXPECT_TRUE(foundation::poll_until(
      foundation::Deadline::after(std::chrono::seconds(5)), [&] { return attached().size() == 2; },
      std::chrono::milliseconds(1)));
  // The loop made two starts against the same engine, so one attachment from each is expected.
  EXPECT_EQ(attached(), (std::vector<market_engine::ClientId>{1, 1}));
}

TEST_F(DesktopRuntimeTest, AWorkspaceWithNoUsableChartPaneFallsBackToTheDefaultWorkspace) {
  struct Case {
    std::string_view name;
    std::vector<wp::WorkspaceTabState> tabs;
    std::string lines;
  };
  wp::WorkspacePaneState without_series = chart_pane(5, 5, "MNQ");
  without_series.series.reset();
  // The first case prints two lines: one for the chart pane that is dropped, then one because no
  // chart pane is left. Panes of another kind are passed over without a line, as the second case
  // shows.
  const Case cases[] = {
      {"a chart pane without a series",
       {tab(3, {without_series, other_pane(6)})},
       "Torvelane workspace restore skipped: workspace chart series is missing\n"
       "Torvelane workspace restore skipped: persisted workspace contains no chart panes\n"},
      {"no chart pane at all",
       {tab(3, {other_pane(6)}), tab(4, {other_pane(8)})},
       "Torvelane workspace restore skipped: persisted workspace contains no chart panes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)save(c.tabs);
    const std::string file_before = testing::read_file(workspace_file());
    // The capture has to begin before the start, which prints its lines while it loads the
    // workspace.
    test_support::StderrCapture capture;
    DesktopRuntime runtime = started(start_desktop_runtime({}, services({9, 9})));
    EXPECT_EQ(capture.take(), c.lines);
    EXPECT_EQ(runtime.workspace_state, wp::default_workspace_state());
    ASSERT_EQ(runtime.workspace_sessions.size(), 1U);
    EXPECT_EQ(runtime.workspace_sessions[0].pane_id(), 1U);
    EXPECT_TRUE(runtime.market_workspace_runtime);
    // The file stays as it was until the next layout save replaces it.
    EXPECT_EQ(testing::read_file(workspace_file()), file_before);
  }
}

TEST_F(DesktopRuntimeTest, MultiChartBuildsMnqThenEsWithDrawnIdentities) {
  // The saved symbol is NQ, which neither fixed pane uses, so a session built from the file by
  // mistake would show up below. The state itself is still loaded and handed over.
  const wp::WorkspaceState saved = save({tab(4, {chart_pane(5, 9, "NQ")})});
  // Client, then consumer and pane of each fixed pane; a drawn 0 becomes 1.
  DesktopRuntime runtime = started(start_desktop_runtime({{"--multi-chart"}}, services({0, 11, 0, 13, 14})));
  EXPECT_FALSE(runtime.restore_workspace_tabs);
  EXPECT_FALSE(runtime.market_workspace_runtime);
  EXPECT_TRUE(runtime.workspace_sessions.empty());
  EXPECT_EQ(runtime.workspace_state, saved);
  ASSERT_EQ(runtime.fixed_sessions.size(), 2U);
  struct Expected {
    std::uint64_t workspace_id, consumer_id, pane_id;
    std::string_view symbol;
  };
  // Workspace numbers follow the position and are not drawn. From the draws 0, 11, 0, 13, 14 the
  // client takes 0 and becomes 1, MNQ gets consumer 11 and pane 0 made 1, and ES gets consumer 13
  // and pane 14.
  const Expected expected[] = {{1, 11, 1, "MNQ"}, {2, 13, 14, "ES"}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].symbol);
    auto& handle = runtime.fixed_sessions[i];
    EXPECT_EQ(handle.workspace_id(), expected[i].workspace_id);
    EXPECT_EQ(handle.consumer_id(), expected[i].consumer_id);
    EXPECT_EQ(handle.pane_id(), expected[i].pane_id);
    // Taken once into a local, since the call hands the descriptor out of the handle.
    auto selection = handle.take_start_descriptor();
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->instrument.display_symbol, expected[i].symbol);
    EXPECT_EQ(selection->cadence_code, 1);
  }
  EXPECT_TRUE(foundation::poll_until(
      foundation::Deadline::after(std::chrono::seconds(5)), [&] { return !attached().empty(); },
      std::chrono::milliseconds(1)));
  // Both panes share the one drawn client, so the list holds a single attachment.
  EXPECT_EQ(attached(), (std::vector<market_engine::ClientId>{1}));
}

TEST_F(DesktopRuntimeTest, RithmicTestStartsOnePaneReadyForSearch) {
  // The three draws become client 21, consumer 22 and pane 23, in that order.
  DesktopRuntime runtime = started(start_desktop_runtime({{"--rithmic-test"}}, services({21, 22, 23})));
  EXPECT_FALSE(runtime.restore_workspace_tabs);
  EXPECT_FALSE(runtime.market_workspace_runtime);
  EXPECT_EQ(runtime.workspace_state, wp::default_workspace_state());
  ASSERT_EQ(runtime.fixed_sessions.size(), 1U);
  auto& handle = runtime.fixed_sessions[0];
  EXPECT_EQ(handle.workspace_id(), 1U);
  EXPECT_EQ(handle.consumer_id(), 22U);
  EXPECT_EQ(handle.pane_id(), 23U);
  // No instrument is chosen yet, so there is nothing to start with; the zero count of SelectSeries
  // below is the engine's side of the same rule.
  EXPECT_FALSE(handle.take_start_descriptor());
  const std::string ready = "phase:Rithmic Test session is ready for instrument search/2";
  // Kept outside the poll because drain_all empties the mailbox: a message fetched in one pass is
  // not there in the next.
  std::vector<std::string> seen;
  EXPECT_TRUE(foundation::poll_until(
      foundation::Deadline::after(std::chrono::seconds(5)),
      [&] {
        for (const auto& message : handle.mailbox()->drain_all().messages)
          seen.push_back(market_worker::testing::describe(message));
        return std::find(seen.begin(), seen.end(), ready) != seen.end();
      },
      std::chrono::milliseconds(1)));
  EXPECT_EQ(attached(), (std::vector<market_engine::ClientId>{21}));
  EXPECT_EQ(engine_.script().count(EngineCommandKind::RegisterConsumer), 1U);
  EXPECT_EQ(engine_.script().count(EngineCommandKind::SelectSeries), 0U);
}

TEST_F(DesktopRuntimeTest, AFailedRandomDrawFailsTheStartWithoutAWorkerOrAWait) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::uint64_t> draws;
  };
  // The list lengths place the failure. With {1, 2, 3} the client and the first pane's consumer
  // and pane are drawn, and the second pane's consumer fails. With {1, 2} the only pane has its
  // consumer but no pane identity.
  const Case cases[] = {
      {{}, {}},
      {{"--multi-chart"}, {}},
      // The first pane's session is built before the draw for the second fails.
      {{"--multi-chart"}, {1, 2, 3}},
      {{"--rithmic-test"}, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty()
                     ? "no argument"
                     : c.arguments.front() + " after " + std::to_string(c.draws.size()) + " draws");
    const auto began = std::chrono::steady_clock::now();
    DesktopRuntimeOutcome outcome = start_desktop_runtime(c.arguments, services(c.draws));
    ASSERT_TRUE(std::holds_alternative<RuntimeFailed>(outcome));
    // The text is the start's own; the source's "random source exhausted" does not appear in it.
    EXPECT_EQ(std::get<RuntimeFailed>(outcome).text, "system CSPRNG is unavailable");
    // A session built before the failure is released without waiting out its 2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
  }
  // The engine is shared by the four cases, so this one check covers every start above.
  EXPECT_TRUE(attached().empty());
}

}  // namespace
}  // namespace torvelane::desktop_shell
