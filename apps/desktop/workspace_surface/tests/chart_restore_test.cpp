/*
 * Checks how a chart state saved with a workspace is put back onto a pane's chart. A test builds
 * the saved state, hands it to a pane, and then delivers a snapshot of market data, which is what
 * triggers the restore. The results are read from the chart view and its drawing engine, and
 * problems from the captured error output. Later tests replace the chart through a cadence or
 * instrument change, where the state captured from the previous chart takes over from the saved
 * one.
 */
#include <gtest/gtest.h>

#include "surface_fixture.hpp"
#include "test_support/stderr_capture.hpp"
#include "workspace_surface/chart_settings.hpp"

namespace torvelane::workspace_surface {
namespace {

using namespace testing;
using workspace_persistence::WorkspaceChartState;
using workspace_persistence::WorkspacePriceAxisState;

// Its two points use the two accepted spellings, a [logical, price] pair and an object with named
// fields, so restoring this one trend line covers both.
const std::string DRAWING =
    R"([{"id":7,"kind":"trend_line","pane_index":0,"points":[[1.5,100.0],{"logical":2,"price":101.25}]}])";

bool has_drawing(const ci::LumetraChartView& view) {
  return view.engine.export_drawings_json().find("trend_line") != std::string::npos;
}

std::uint8_t axis_mode(const ci::LumetraChartView& view) {
  // The axis state is packed into one integer with the mode in bits 40 to 47; the cast drops
  // whatever lies above them.
  return static_cast<std::uint8_t>(view.price_axis_state(0, false) >> 40);
}

TEST(PersistedChartRestore, AppliesTheStateOnceWithinItsLimits) {
  WorkspaceChartState state;
  state.chart_type = "line";
  // Thirteen of the fifteen names are known: "nope" and the capitalised "Stochastic" are not, as
  // names match by exact case. The eleventh known one is "atr", kind 10. Had "Stochastic" counted,
  // the list would have ended one kind earlier, at "stochastic". The closing "sma" and "ema"
  // repeat earlier entries and add nothing.
  for (const char* kind : {"volume", "vwap", "nope", "sma", "ema", "ema_ribbon", "wma", "bollinger", "rsi",
                           "macd", "Stochastic", "stochastic", "atr", "sma", "ema"})
    state.indicators.push_back({kind, true});
  state.indicators[3].visible = false;
  state.lumetra_state_json = DRAWING;
  state.locked_drawing_ids = {7};
  state.price_axis = WorkspacePriceAxisState{0, 7, false, 300};
  state.crosshair_mode = 2;

  Pane pane(rithmic_market(), state);
  pane.deliver(snapshot(40));
  const ci::LumetraChartView& view = pane.chart();
  EXPECT_EQ(view.chart_type, 2);
  const auto indicators = view.active_indicators();
  ASSERT_EQ(indicators.size(), 11U) << "the first eleven known kinds";
  EXPECT_EQ(indicators.back().kind, 10);
  EXPECT_TRUE(has_drawing(view));
  EXPECT_EQ(view.locked_drawing_ids().size(), 1U) << "the restored drawing keeps its lock";
  EXPECT_EQ(axis_mode(view), 3) << "mode 7 is taken as 3";
  EXPECT_FALSE(view.precision_override.has_value()) << "precision 300 is left out";
  EXPECT_EQ(view.engine.crosshair_mode(), 2);
  // The saved state is used up by the restore, so a later chart cannot be given it a second time.
  EXPECT_FALSE(pane.state().persisted_chart().has_value());
}

TEST(PersistedChartRestore, SkipsWhatIsOutOfRange) {
  struct Case {
    const char* name;
    std::optional<WorkspacePriceAxisState> axis;
    std::uint32_t crosshair;
    std::uint8_t expected_mode;
  };
  // The first two axis states are dropped whole: 65536 needs 17 bits, so even its valid mode 2 is
  // not applied, and mode 256 does not fit a byte, so it is not lowered to 3 as mode 7 is. For the
  // crosshair 3 is the highest mode, and 4 or 0xFFFFFFFF leave it at 0.
  const std::vector<Case> cases{
      {"flags of 17 bits", WorkspacePriceAxisState{65536, 2, false, std::nullopt}, 4, 0},
      {"mode of 9 bits", WorkspacePriceAxisState{0, 256, false, std::nullopt}, 0xFFFFFFFFU, 0},
      {"mode 2", WorkspacePriceAxisState{0, 2, false, 3}, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkspaceChartState state;
    state.chart_type = "spline";
    state.price_axis = c.axis;
    state.crosshair_mode = c.crosshair;
    state.locked_drawing_ids = {7};
    // The last argument packs the pane's own chart settings. Its top byte is the chart type, here
    // 1, which is what the unknown "spline" falls back to.
    Pane pane(rithmic_market(), state, 1, std::nullopt, 0x01010101);
    test_support::StderrCapture capture;
    pane.deliver(snapshot(40));
    EXPECT_EQ(capture.take(), "") << "nothing failed";
    const ci::LumetraChartView& view = pane.chart();
    EXPECT_EQ(view.chart_type, 1) << "an unknown type keeps the pane's";
    EXPECT_EQ(axis_mode(view), c.expected_mode);
    EXPECT_EQ(view.engine.crosshair_mode(), c.crosshair <= 3 ? c.crosshair : 0U);
    EXPECT_TRUE(view.locked_drawing_ids().empty()) << "no drawings, so no locks";
  }
}

TEST(PersistedChartRestore, ReportsEachFailingPartAndAppliesTheRest) {
  WorkspaceChartState state;
  state.indicators = {{"sma", true}};
  // Only the drawing list is bad here. The indicator and the crosshair mode are there to show that
  // its failure does not stop the other parts.
  state.lumetra_state_json = R"([{"id":1,"kind":"circle","pane_index":0,"points":[]}])";
  state.crosshair_mode = 1;
  Pane pane(rithmic_market(), state);
  test_support::StderrCapture capture;
  pane.deliver(snapshot(40));
  EXPECT_EQ(capture.take(),
            "Torvelane persisted drawings could not be restored: persisted drawing kind is invalid\n");
  EXPECT_EQ(pane.chart().active_indicators().size(), 1U);
  EXPECT_EQ(pane.chart().engine.crosshair_mode(), 1);
}

// Replaces the pane's chart: a new series for `market`, committed, then its
// first snapshot.
void switch_series(Pane& pane, const Instrument& market, std::uint8_t cadence) {
  pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    s.pending_market = market;
    (void)s.select_cadence(cadence, cx);
  });
  // The message must carry the generation of the selection just sent, so it can only be built
  // after select_cadence has run.
  pane.deliver({mw::SelectionAppliedMessage{pane.sent_rithmic_selection()->selection_generation}});
  pane.deliver(snapshot(40));
}

// A saved list with elements the reader refuses: the good drawings come
// back, each refused one is reported, and the state the pane saves next,
// also after a cadence change, still holds every stored element.
TEST(PersistedChartRestore, RefusedDrawingsAreReportedAndSavedAgainAsStored) {
  const std::string good = R"({"id":3,"kind":"trend_line","pane_index":0,"points":[[1,100.0],[2,101.0]]})";
  // Each element breaks one rule: 4294967296 is one more than 32 bits can hold, "circle" is not a
  // known kind, and 1.0 is not written as an integer.
  const std::vector<std::string> refused = {
      R"({"id":4294967296,"kind":"trend_line","pane_index":0,"points":[]})",
      R"({"id":5,"kind":"circle","pane_index":0,"points":[]})",
      R"({"id":6,"kind":"trend_line","pane_index":1.0,"points":[]})",
  };
  WorkspaceChartState state;
  // The good drawing stands between the refused ones, so reading has to go on after each failure.
  // It appears twice with the same id, and both copies are restored.
  state.lumetra_state_json =
      "[" + refused[0] + "," + good + "," + refused[1] + "," + good + "," + refused[2] + "]";
  Pane pane(rithmic_market(), state);
  test_support::StderrCapture capture;
  pane.deliver(snapshot(40));
  const std::string prefix = "Torvelane persisted drawings could not be restored: ";
  EXPECT_EQ(capture.take(), prefix + "persisted drawing id is invalid\n" + prefix +
                                "persisted drawing kind is invalid\n" + prefix +
                                "persisted drawing pane is invalid\n");
  EXPECT_EQ(pane.chart().engine.drawings.size(), 2U);
  const auto saved_holds_everything = [&] {
    const auto saved = build_workspace_chart_state(pane.state());
    EXPECT_TRUE(saved);
    if (!saved)
      return;
    // The search is for the exact text, so a refused element that was parsed and written out
    // again, say with 1.0 turned into 1, would fail here.
    for (const std::string& element : refused)
      EXPECT_NE(saved->lumetra_state_json.find(element), std::string::npos) << saved->lumetra_state_json;
    EXPECT_EQ(pane.chart().engine.drawings.size(), 2U);
  };
  saved_holds_everything();
  switch_series(pane, rithmic_market(), 5);
  saved_holds_everything();
}

TEST(PersistedChartRestore, ALaterChartTakesTheCapturedStateAndKeepsDrawingsOnlyForTheSameInstrument) {
  WorkspaceChartState state;
  state.indicators = {{"rsi", false}};
  state.lumetra_state_json = DRAWING;
  state.crosshair_mode = 3;
  Pane pane(rithmic_market(), state);
  pane.deliver(snapshot(40));

  switch_series(pane, rithmic_market(), 5);
  EXPECT_TRUE(has_drawing(pane.chart())) << "a cadence change keeps the drawings";
  // An active indicator lists visibility before kind, the reverse of the saved form: {"rsi",
  // false} comes back as {false, 7}.
  EXPECT_EQ(pane.chart().active_indicators(), (std::vector<ci::ActiveIndicator>{{false, 7}}));
  EXPECT_EQ(pane.chart().engine.crosshair_mode(), 3);

  switch_series(pane, rithmic_market("ES"), 6);
  EXPECT_EQ(pane.state().market->provider_symbol, "ES");
  EXPECT_FALSE(has_drawing(pane.chart())) << "another instrument drops them";
  EXPECT_EQ(pane.chart().active_indicators(), (std::vector<ci::ActiveIndicator>{{false, 7}}));
  EXPECT_EQ(pane.chart().engine.crosshair_mode(), 3);
}

TEST(IndicatorErrorMessage, NamesTheRejectedKind) {
  // 255 is no indicator kind but the code for a chart that has no market data yet.
  EXPECT_EQ(indicator_error_message(255), "an indicator requires installed chart market data");
  EXPECT_EQ(indicator_error_message(1), "Lumetra rejected the Volume Weighted Average Price indicator");
  EXPECT_EQ(indicator_error_message(10), "Lumetra rejected the Average True Range indicator");
}

}  // namespace
}  // namespace torvelane::workspace_surface
