/*
 * Covers changing a chart's settings and turning the live chart back into a state that can be
 * saved. Changes go through the surface's own methods, and the tests then look at the chart, the
 * notices, the number of notifications and the captured state. The packed chart settings are
 * written by a separate save task, which is tried both through the surface and on its own. The
 * last tests cover building the state to save and comparing it with a stored one, where the source
 * switches from the restored state to the live chart once data has arrived.
 */
#include "workspace_surface/chart_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "surface_fixture.hpp"
#include "test_support/stderr_capture.hpp"
#include "test_support/temporary_data_home.hpp"
#include "workspace_persistence/chart_chrome_settings.hpp"

namespace torvelane::workspace_surface {
namespace {

using namespace testing;
namespace fs = std::filesystem;

using DataHome = test_support::TemporaryDataHome;

TEST(ChartSettings, AddingAnIndicatorNeedsChartData) {
  Pane pane(rithmic_market());
  auto add = [&](std::uint8_t kind) {
    return pane.act(
        [&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { return s.add_indicator(kind, cx); });
  };
  EXPECT_FALSE(add(2));
  EXPECT_EQ(pane.state().indicator_notice, "Chart data is not available yet");

  // A pane without a market gets a different notice from one that has a market but is still
  // waiting for its first snapshot.
  Pane shell(std::nullopt);
  EXPECT_FALSE(
      shell.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { return s.add_indicator(2, cx); }));
  EXPECT_EQ(shell.state().indicator_notice, "an indicator requires installed chart market data");

  pane.deliver(snapshot(40));
  EXPECT_TRUE(add(2));
  EXPECT_FALSE(pane.state().indicator_notice.has_value());
  // A successful add also captures the chart state along with the instrument it belongs to, which
  // is how a later chart can tell whether it shows the same one.
  EXPECT_EQ(pane.state().captured_indicators, (std::vector<ci::ActiveIndicator>{{true, 2}}));
  EXPECT_EQ(pane.state().captured_chart_instrument, rithmic_market().instrument_id);
}

TEST(ChartSettings, TheChartTypeIsAppliedAndItsChromeSavedInTheBackground) {
  // Declared before the pane, so it is destroyed after it.
  DataHome home;
  Pane pane(rithmic_market());
  pane.deliver(snapshot(40));
  const std::uint64_t revision = pane.chart().view_revision;
  const int before = pane.notifies;
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.set_chart_type(0, cx); });
  EXPECT_EQ(pane.chart().view_revision, revision) << "the type it already shows";
  // Choosing the current type still notifies once, though the view revision stays as it was.
  EXPECT_EQ(pane.notifies, before + 1);
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.set_chart_type(3, cx); });
  EXPECT_EQ(pane.chart().view_revision, revision + 1);
  EXPECT_EQ(pane.chart().chart_type, 3);
  // The save does not run inside set_chart_type, so the application loop is run until the file
  // holds the value, for five seconds at most. The new type 3 lands in the top byte of 0x03010101.
  ASSERT_TRUE(ui::testing::app().run_until(foundation::Deadline::after(std::chrono::seconds(5)), [&] {
    return workspace_persistence::read_chart_chrome_settings() == 0x03010101U;
  }));
}

TEST(ChartSettings, AChromeSaveThatFailsLeavesOneLine) {
  DataHome home;
  // A plain file takes the path where the settings folder belongs, so the folder cannot be made.
  // The temporary stream closes at the end of this statement, which puts the file in place before
  // the task runs.
  std::ofstream(home.root() / "Torvelane") << "a file where the folder should be";
  test_support::StderrCapture capture;
  EXPECT_FALSE(ChartChromeSaveTask(0x02010101).run());
  const std::string err = capture.take();
  EXPECT_TRUE(err.starts_with("Torvelane chart chrome could not be saved: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(ChartSettings, AnOlderChromeSaveThatRunsLateLeavesTheNewerSettings) {
  DataHome home;
  // Age is decided by the order in which the tasks are made, not the order in which they run. The
  // overtaken task leaves the stored value alone and still returns true, since being outdated is
  // not a failure.
  const ChartChromeSaveTask older(0x01010101);
  const ChartChromeSaveTask newer(0x04000101);
  EXPECT_TRUE(newer.run());
  EXPECT_TRUE(older.run());
  EXPECT_EQ(workspace_persistence::read_chart_chrome_settings(), 0x04000101U);
}

TEST(ChartSettings, UndoWithoutHistoryNotifiesNothing) {
  Pane pane(rithmic_market());
  pane.deliver(snapshot(40));
  const int before = pane.notifies;
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.undo_drawings(cx); });
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.redo_drawings(cx); });
  EXPECT_EQ(pane.notifies, before);
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    s.select_drawing_tool(1, cx);
    s.remove_drawings(cx);
  });
  EXPECT_EQ(pane.chart().active_tool, 0) << "clearing ends the tool";
}

TEST(ChartStateCapture, PersistsTheLiveChartElseTheRestoredState) {
  workspace_persistence::WorkspaceChartState restored;
  restored.chart_type = "bars";
  restored.indicators = {{"macd", true}};
  Pane pane(rithmic_market(), restored);
  EXPECT_EQ(build_workspace_chart_state(pane.state()), restored)
      << "no data yet: the restored state as it was";

  Pane shell(std::nullopt);
  EXPECT_FALSE(build_workspace_chart_state(shell.state()).has_value()) << "a chart without market data";
  shell.act([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.capture_chart_state(); });
  EXPECT_FALSE(shell.state().captured_chart.has_value());

  pane.deliver(snapshot(40));
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    (void)s.add_indicator(0, cx);
    // Adding the indicator has already captured the state with the pane's instrument. Capturing
    // again without a market must clear that instrument and not leave the old one behind.
    s.market.reset();
    s.capture_chart_state();
  });
  auto live = build_workspace_chart_state(pane.state());
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(live->chart_type, "bars");
  ASSERT_EQ(live->indicators.size(), 2U);
  // In series order: the chart's own volume series comes first.
  EXPECT_EQ(live->indicators[0].kind, "volume");
  EXPECT_EQ(live->indicators[1].kind, "macd");
  // The restored state had no price axis; the live chart always supplies one here, so the two
  // states differ even where the chart type agrees.
  ASSERT_TRUE(live->price_axis.has_value());
  EXPECT_EQ(pane.state().captured_chart, live);
  EXPECT_FALSE(pane.state().captured_chart_instrument.has_value()) << "captured without a market";
}

TEST(ChartStateCapture, MatchingWithoutCopyingAgreesWithTheBuiltState) {
  workspace_persistence::WorkspaceChartState restored;
  restored.chart_type = "bars";
  restored.price_alerts.push_back({"alert-1", std::nullopt, 2100, 0, 0, 1, 0, 0, 5});
  Pane pane(rithmic_market(), restored);
  EXPECT_TRUE(workspace_chart_state_matches(pane.state(), restored));
  EXPECT_FALSE(workspace_chart_state_matches(pane.state(), std::nullopt));

  pane.deliver(snapshot(40));
  pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context&) {
    // Gives the live chart an alert, which the first two entries of the table below need in order
    // to have something to change or copy.
    s.edit_price_alerts() = restored.price_alerts;
  });
  const auto live = build_workspace_chart_state(pane.state());
  ASSERT_TRUE(live.has_value());
  EXPECT_TRUE(workspace_chart_state_matches(pane.state(), live));
  EXPECT_FALSE(workspace_chart_state_matches(pane.state(), restored))
      << "the live chart is read, not the file";
  // Each entry alters a single field, so a comparison that forgets this field fails under its
  // name. A field newly added to the saved state needs an entry of its own here.
  const struct {
    const char* name;
    void (*change)(workspace_persistence::WorkspaceChartState&);
  } changes[] = {
      {"an alert price", [](auto& s) { s.price_alerts[0].price = 2101; }},
      {"an alert more", [](auto& s) { s.price_alerts.push_back(s.price_alerts[0]); }},
      {"the chart type", [](auto& s) { s.chart_type = "line"; }},
      {"the drawings", [](auto& s) { s.lumetra_state_json += " "; }},
      {"the indicators",
       [](auto& s) {
         s.indicators.push_back({"macd", true});
       }},
      {"the price axis", [](auto& s) { s.price_axis.reset(); }},
      {"the locked drawings", [](auto& s) { s.locked_drawing_ids.push_back(4); }},
      {"the crosshair mode", [](auto& s) { s.crosshair_mode += 1; }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each entry keeps earlier changes from adding up; otherwise the first
    // difference would hide a field that is not compared.
    workspace_persistence::WorkspaceChartState changed = *live;
    c.change(changed);
    EXPECT_FALSE(workspace_chart_state_matches(pane.state(), changed));
  }
}

}  // namespace
}  // namespace torvelane::workspace_surface
