/*
 * Opens, closes and hovers a pane's menus and selectors and checks which one is drawn, which row
 * is highlighted and which inputs keep their text. Closing and leaving a flyout finish in delayed
 * steps, 140 ms and 120 ms later, that run on an executor whose clock moves only when a test
 * advances it. A step that has been overtaken by a newer action must do nothing when it falls due,
 * and several tests advance past an old deadline to prove that. Expected rows are positions in the
 * list shown at that moment.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "surface_fixture.hpp"
#include "workspace_surface/timeframe_groups.hpp"

namespace torvelane::workspace_surface {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Kind = ChromeOverlayKind;

// A pane whose delayed overlay steps wait on a clock the test moves.
struct TimedPane : Pane {
  foundation::MonotonicClock::time_point now = foundation::MonotonicClock::now();
  // The callback reads the clock at each call, so a step scheduled after an advance counts its
  // delay from the moved time.
  ui::ForegroundExecutor executor{[this] { return now; }};

  explicit TimedPane(std::optional<Instrument> instrument = rithmic_market()) : Pane(std::move(instrument)) {
    // The surface keeps the address of this executor, and the clock callback holds this object's
    // own, so a TimedPane has to stay where it was built.
    act([&](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.foreground = &executor; });
  }
  // The clock moves before the due steps run, and a step due exactly at the new time runs too: 139
  // ms and then 1 ms complete a 140 ms phase.
  void advance(foundation::Duration by) {
    now += by;
    executor.run_due(now);
  }
  void open(Kind kind) {
    act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
      s.open_chrome_overlay(kind, *h.window, cx);
    });
  }
  void close() {
    act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.close_chrome_overlay(*h.window, cx); });
  }
  void enter_group(std::uint8_t group) {
    act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.enter_timeframe_group_row(group, cx); });
  }
  // True stands for the pointer entering the flyout's area and false for leaving it; only leaving
  // can start the delayed close.
  void hover(bool hovered) {
    act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
      s.schedule_timeframe_flyout_close(hovered, *h.window, cx);
    });
  }
};

TEST(ChromeOverlays, ClosingPhaseEndsOnceUnlessAReopenTookItBack) {
  TimedPane pane;
  pane.open(Kind::ChartTypeMenu);
  pane.close();
  EXPECT_EQ(pane.state().open_overlay, 4) << "still drawn while closing";
  EXPECT_TRUE(pane.state().overlay_closing);
  const std::uint64_t generation = pane.state().overlay_generation;
  // Were the generation to move here, the step already scheduled would look stale and the overlay
  // would stay in its closing phase.
  pane.close();
  EXPECT_EQ(pane.state().overlay_generation, generation) << "a second close is ignored";
  pane.advance(139ms);
  EXPECT_EQ(pane.state().open_overlay, 4);
  pane.advance(1ms);
  EXPECT_EQ(pane.state().open_overlay, NO_CHROME_OVERLAY);
  EXPECT_FALSE(pane.state().overlay_closing);

  // Close, then open another overlay within the phase: the stale step finds
  // a newer generation and leaves the new overlay alone.
  pane.open(Kind::TimeframeMenu);
  pane.close();
  pane.advance(100ms);
  // The first close is due at 140 ms and this open comes at 100 ms. Advancing to 300 ms passes
  // that deadline, so the old step does get its chance to run.
  pane.open(Kind::IndicatorSelector);
  EXPECT_FALSE(pane.state().overlay_closing);
  pane.advance(200ms);
  EXPECT_EQ(pane.state().open_overlay, 1);
}

TEST(ChromeOverlays, AnimationsOffCloseAtOnceAndScheduleNothing) {
  TimedPane pane;
  pane.h.ui.set_animations_enabled(false);
  pane.open(Kind::TimeframeMenu);
  // An entered group gives the close a flyout to undo along with the menu; with no closing phase
  // both must be cleared within the same call.
  pane.enter_group(TIMEFRAME_GROUP_HOURS);
  pane.close();
  const WorkspaceSurface& s = pane.state();
  EXPECT_EQ(s.open_overlay, NO_CHROME_OVERLAY);
  EXPECT_EQ(s.hovered_timeframe_group, NO_TIMEFRAME_GROUP);
  EXPECT_EQ(s.flyout_hover_count, 0U);
  EXPECT_FALSE(s.overlay_closing);
  EXPECT_FALSE(pane.executor.next_deadline().has_value());
}

TEST(ChromeOverlays, OpeningSetsTheHighlightAndClearsTheRightInputs) {
  TimedPane pane;
  const auto set_text = [&](const ui::Entity<native_ui::InputState>& input, std::string_view text) {
    input.update([&](native_ui::InputState& state, native_ui::InputState::Context& icx) {
      state.set_text(text, icx);
    });
  };
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context&) {
    s.cadence = 4;  // 15 minutes
    // With the chart view gone, the chart type menu has only the chart_type set below to take its
    // highlight from, hence row 3.
    s.chart_view.reset();
    s.chart_type = 3;
  });
  set_text(pane.state().timeframe_input, "5");
  pane.open(Kind::TimeframeMenu);
  EXPECT_EQ(pane.state().highlighted_row, 0U) << "the Minutes group";
  EXPECT_EQ(pane.state().timeframe_input.read().text, "") << "every overlay but the typed one clears it";

  pane.open(Kind::ChartTypeMenu);
  EXPECT_EQ(pane.state().highlighted_row, 3U);

  set_text(pane.state().indicator_input, "rsi");
  pane.open(Kind::IndicatorSelector);
  EXPECT_EQ(pane.state().highlighted_row, 0U);
  EXPECT_EQ(pane.state().indicator_input.read().text, "rsi") << "opening keeps the indicator search";
  // No time passes before the next check, so the text is emptied when closing starts, not when the
  // phase ends.
  pane.close();
  EXPECT_EQ(pane.state().indicator_input.read().text, "") << "closing it empties the search";

  pane.advance(140ms);
  set_text(*pane.state().search_input, "MNQ");
  pane.open(Kind::InstrumentSelector);
  EXPECT_EQ(pane.state().selected_exchange, 1);
  pane.close();
  EXPECT_EQ(pane.state().search_input->read().text, "MNQ") << "closing keeps the symbol search";

  // The typed-timeframe overlay keeps its caller's text and highlights by it.
  pane.advance(140ms);
  // Rows are counted in the list filtered by the text, not in the full one: "1" leaves several
  // matches and the current cadence is the second of them. A text whose matches give no better
  // choice falls back to row 0.
  for (const auto& [text, row] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"5m", 0}, {"1", 1} /* 15m is the current cadence */, {"12h", 0}, {"5M", 0}}) {
    SCOPED_TRACE(text);
    set_text(pane.state().timeframe_input, text);
    pane.open(Kind::TimeframeInput);
    EXPECT_EQ(pane.state().timeframe_input.read().text, text);
    EXPECT_EQ(pane.state().highlighted_row, row);
  }
}

TEST(ChromeOverlays, FlyoutClosesAfterTheGraceDelayUnlessThePointerReturns) {
  TimedPane pane;
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.cadence = 7; });  // 2 hours
  pane.open(Kind::TimeframeMenu);
  pane.enter_group(TIMEFRAME_GROUP_HOURS);
  EXPECT_EQ(pane.state().hovered_timeframe_group, TIMEFRAME_GROUP_HOURS);
  EXPECT_EQ(pane.state().highlighted_row, 1U) << "2 hours within the Hours flyout";

  // Leave the group row, enter the flyout within the delay: it stays.
  pane.hover(false);
  // The close would fall due at 120 ms. The pointer is back at 60 ms, and the 200 ms that follow
  // carry the clock past the deadline to show the close was called off.
  pane.advance(60ms);
  pane.hover(true);
  pane.advance(200ms);
  EXPECT_EQ(pane.state().hovered_timeframe_group, TIMEFRAME_GROUP_HOURS);

  // Leave it too: closed 120 ms later, the highlight back on its group row.
  pane.hover(false);
  pane.advance(119ms);
  EXPECT_EQ(pane.state().hovered_timeframe_group, TIMEFRAME_GROUP_HOURS);
  pane.advance(1ms);
  EXPECT_EQ(pane.state().hovered_timeframe_group, NO_TIMEFRAME_GROUP);
  EXPECT_EQ(pane.state().highlighted_row, 1U) << "Hours is the second group";

  // More leaves than entries: the count stays at 0 and nothing is scheduled.
  pane.hover(false);
  pane.hover(false);
  // The count is unsigned, so a further decrement would wrap to 4294967295 and the flyout would
  // look hovered from then on.
  EXPECT_EQ(pane.state().flyout_hover_count, 0U);
  EXPECT_FALSE(pane.executor.next_deadline().has_value());

  // A group without the current cadence highlights its first code; hovering
  // it again with the same keyboard flag does not redraw.
  pane.enter_group(TIMEFRAME_GROUP_MINUTES);
  EXPECT_EQ(pane.state().highlighted_row, 0U);
  const int notifies = pane.notifies;
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    s.hover_timeframe_group(TIMEFRAME_GROUP_MINUTES, false, cx);
  });
  EXPECT_EQ(pane.notifies, notifies);

  // A flyout close due after the menu gave way to another overlay does nothing.
  pane.hover(false);
  pane.open(Kind::ChartTypeMenu);
  // Planted after the switch as a marker: a stale step that still acted would reset it to no group
  // when the 120 ms are up.
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.hovered_timeframe_group = 1; });
  pane.advance(120ms);
  EXPECT_EQ(pane.state().hovered_timeframe_group, 1);
}

TEST(ChromeOverlays, CountersSaturateAndAStepOutlivingItsPaneDoesNothing) {
  TimedPane pane;
  // At its maximum a counter must stay put; wrapping to 0 would let it repeat values that older
  // steps may still hold.
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context&) {
    s.overlay_generation = std::numeric_limits<std::uint64_t>::max();
  });
  pane.open(Kind::TimeframeMenu);
  EXPECT_EQ(pane.state().overlay_generation, std::numeric_limits<std::uint64_t>::max());
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context&) {
    s.flyout_hover_count = std::numeric_limits<std::uint32_t>::max();
    s.flyout_generation = std::numeric_limits<std::uint64_t>::max();
  });
  pane.enter_group(TIMEFRAME_GROUP_DAYS);
  EXPECT_EQ(pane.state().flyout_hover_count, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(pane.state().flyout_generation, std::numeric_limits<std::uint64_t>::max());
  // The close schedules its step first, and only then are the handles released. Both counting and
  // surface must go, or the surface would still be alive when the step runs.
  pane.close();
  pane.worker.reset();
  pane.counting = {};
  pane.surface = {};
  pane.advance(140ms);  // the step finds its surface gone and must not crash
  EXPECT_FALSE(pane.executor.next_deadline().has_value());
}

TEST(ChromeOverlays, TypingOnThePaneOpensTheInstrumentSelector) {
  TimedPane pane;
  const bool started = pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    // The character that opens the selector also becomes the start of its query, so the first key
    // typed is not lost.
    return s.start_search_with_character(U'M', *pane.h.window, cx);
  });
  EXPECT_TRUE(started);
  // Code 0 is the instrument selector, so a closed state has to be tested against
  // NO_CHROME_OVERLAY and not against zero.
  EXPECT_EQ(pane.state().open_overlay, 0);
  EXPECT_EQ(pane.state().search_input->read().text, "M");
}

}  // namespace
}  // namespace torvelane::workspace_surface
