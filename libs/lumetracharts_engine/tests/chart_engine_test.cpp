/*
 * Tests the engine's bookkeeping: its starting state, the revision and the generations stamped
 * from it, committing data to the time scale, tick marks, and series ids. Invalidating moves the
 * revision and copies it into the generations of whatever became stale, so a reader can compare
 * stamps to see what to rebuild. Data reaches the time scale through commit, which updates the bar
 * count and base index and then adjusts the right offset, depending on whether the last bar was in
 * view.
 */
#include "lumetracharts_engine/chart_engine.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "engine_test_support.hpp"
#include "lumetracharts_core/value_columns.hpp"

namespace lumetracharts::engine {
namespace {

using testing::load;
using testing::make_bars;

TEST(ChartEngine, NewEngineHasOnePaneAndTheMainCandlestickSeries) {
  const ChartEngine engine(1024, 640, 1);
  ASSERT_EQ(engine.panes.size(), 1U);
  EXPECT_EQ(engine.panes[0].id, 1U);
  EXPECT_EQ(engine.panes[0].pane_key, 1U);
  EXPECT_EQ(engine.panes[0].default_scale.top_margin(), 0.8);
  EXPECT_EQ(engine.panes[0].right_scale.top_margin(), 0.2);
  ASSERT_EQ(engine.series().size(), 1U);
  EXPECT_EQ(engine.series()[0].id, 0U);
  EXPECT_EQ(engine.series()[0].series_type, SeriesType::Candlestick);
  EXPECT_EQ(engine.series()[0].price_scale.kind, PriceScaleKind::Right);
  EXPECT_EQ(engine.series_order(), std::vector<SeriesId>{0});
  EXPECT_EQ(engine.plot_width, 1024.0);
  // Until a layout reserves room for axes, the plot covers the full size given to the constructor.
  EXPECT_EQ(engine.plot_height, 640.0);
  EXPECT_EQ(engine.revision(), 0U);
  EXPECT_EQ(engine.has_series(0), SeriesPresence::live);
  EXPECT_EQ(engine.has_series(1), SeriesPresence::absent);
}

// Each case runs on a fresh engine, so a stamped generation reads 1 and an untouched one 0.
// Skipping 0 on wrap matters because 0 is the value of a generation that was never stamped.
TEST(ChartEngine, RevisionWrapsToOneAndEachSetMovesItsGenerations) {
  // The revision moves by the counter arithmetic every engine counter
  // shares: from its largest value it wraps to 1, never to 0.
  std::uint64_t counter = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(bump_counter(counter), 1U);
  EXPECT_EQ(counter, 1U);
  ChartEngine engine(1024, 640, 1);
  EXPECT_EQ(engine.invalidate_all(), 1U);
  EXPECT_EQ(engine.generations().layout_generation, 1U);

  struct Case {
    const char* name;
    std::uint64_t (ChartEngine::*apply)();
    Generations moved;  // 1 where the set writes
  };
  const Case cases[] = {
      {"structure", &ChartEngine::invalidate_structure, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"content", &ChartEngine::invalidate_content, {0, 0, 1, 1, 1, 1, 1, 1, 1}},
      {"drawings", &ChartEngine::invalidate_drawings, {0, 0, 0, 1, 0, 1, 1, 0, 0}},
      {"overlay", &ChartEngine::invalidate_overlay, {0, 0, 0, 0, 0, 1, 1, 0, 0}},
      {"price alerts", &ChartEngine::invalidate_price_alerts, {0, 0, 0, 0, 1, 0, 1, 0, 0}},
      {"clock", &ChartEngine::invalidate_clock, {0, 0, 0, 0, 0, 0, 1, 0, 0}},
      {"clock and layout", &ChartEngine::invalidate_clock_and_layout, {1, 0, 0, 0, 0, 0, 1, 0, 0}},
      {"revision only", &ChartEngine::bump_revision, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChartEngine e(1024, 640, 1);
    const std::uint64_t r = (e.*c.apply)();
    EXPECT_EQ(r, 1U);
    EXPECT_EQ(e.generations(), c.moved);
  }

  // A structural change leaves nothing built before it, the series ordering
  // included.
  ChartEngine structural(1024, 640, 1);
  // Moving the revision ahead first tells a stamp from a count: a generation that merely counted
  // its own changes would read 1 here, not 42.
  for (int i = 0; i < 41; ++i)
    (void)structural.bump_revision();
  EXPECT_EQ(structural.invalidate_structure(), 42U);
  EXPECT_EQ(structural.generations(), (Generations{42, 42, 42, 42, 42, 42, 42, 42, 42}));
  EXPECT_EQ(structural.ordering_generation(), 42U);
  EXPECT_EQ(structural.revision(), 42U);

  ChartEngine e(1024, 640, 1);
  e.mark_series_changed(0);
  // Marking the same series twice moves the revision twice but keeps one entry in changed_series,
  // which holds the latest revision.
  e.mark_series_changed(0);
  EXPECT_EQ(e.generations(), (Generations{0, 0, 0, 0, 0, 2, 2, 2, 2}));
  ASSERT_EQ(e.changed_series.size(), 1U);
  EXPECT_EQ(e.changed_series[0].revision, 2U);
}

// Numbers copied at one moment, so the state before and after a commit can be compared while the
// engine itself moves on. The base is empty when no bar has a value.
struct CommitState {
  std::uint64_t revision;
  std::uint64_t time_scale_revision;
  double right_offset;
  std::uint64_t bar_count;
  std::optional<std::int64_t> base;
};

CommitState state_of(const ChartEngine& e) {
  return {e.revision(), e.time_scale.revision(), e.time_scale.right_offset(), e.time_scale.bar_count(),
          e.time_scale.base_index()};
}

void append_bar(ChartEngine& e, std::int64_t t) {
  // Upserting changes only the data store; the time scale sees the bar after the commit. The time
  // must be later than the last bar's, or this would not extend the series at its end.
  e.data.upsert_row(0, t, core::RowValues{1, 2, 0, 1}, {}, core::MaintainSummaries::yes);
  e.commit();
}

// The right edge lies at base index + right offset, and the new bar moves the base from 499 to
// 500. An unchanged offset therefore follows the new bar, while an offset one lower holds the bars
// still: scrolled back by 50, the edge stays at 449, first as 499 - 50 and then as 500 - 51.
TEST(ChartEngine, CommitFollowsTheRightEdgeOnlyWhenTheLastBarIsInView) {
  struct Case {
    const char* name;
    double scroll;  // right offset before the append
    bool shift_on_new_bar;
    double offset_change;  // expected change of the right offset
  };
  const Case cases[] = {
      {"last bar visible, view follows", 0.0, true, 0.0},
      {"last bar visible, no shift keeps the bars", 0.0, false, -1.0},
      {"scrolled back, bars stay whatever the options", -50.0, true, -1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChartEngine e(1024, 640, 1);
    load(e, 500);
    e.time_scale.set_flag(core::TimeScaleFlag::ShiftVisibleRangeOnNewBar, c.shift_on_new_bar);
    e.time_scale.set_right_offset(c.scroll);
    const double before = e.time_scale.right_offset();
    append_bar(e, 1200 + 500 * 60);
    EXPECT_EQ(e.time_scale.bar_count(), 501U);
    EXPECT_EQ(e.time_scale.base_index(), 500);
    EXPECT_DOUBLE_EQ(e.time_scale.right_offset(), before + c.offset_change);
    EXPECT_EQ(e.tick_marks_rows, 501U);
  }
}

TEST(ChartEngine, SecondCommitAndPrependedHistoryLeaveTheView) {
  ChartEngine e(1024, 640, 1);
  load(e, 300);
  e.time_scale.set_right_offset(-20.0);
  const CommitState first = state_of(e);
  // Nothing changed since the last commit, so this one must not move either revision; otherwise
  // repeated commits would cause needless redraws.
  e.commit();
  const CommitState second = state_of(e);
  EXPECT_EQ(second.revision, first.revision);
  EXPECT_EQ(second.time_scale_revision, first.time_scale_revision);
  EXPECT_EQ(second.right_offset, first.right_offset);

  // 100 earlier bars: every index moves by 100, the offset from the base stays.
  const auto all = make_bars(400, 1200 - 100 * 60);
  ASSERT_TRUE(e.set_series_data(0, all.times, all.open, all.high, all.low, all.close));
  EXPECT_EQ(e.time_scale.base_index(), 399);
  EXPECT_EQ(e.time_scale.right_offset(), -20.0);
  EXPECT_EQ(e.first_time, 1200 - 100 * 60);
  EXPECT_TRUE(e.gesture_rebase_pending);
}

// The base is the last bar that has a value. Rows of NaN still count as bars, so the count is 2
// while the base stays unset.
TEST(ChartEngine, CommitWithoutValuesOrTimesUnsetsTheBase) {
  ChartEngine e(1024, 640, 1);
  e.commit();
  EXPECT_FALSE(e.time_scale.base_index());
  const std::vector<double> t{60, 120}, nan{std::nan(""), std::nan("")};
  ASSERT_TRUE(e.set_series_data(0, t, nan, nan, nan, nan));
  EXPECT_EQ(e.time_scale.bar_count(), 2U);
  EXPECT_FALSE(e.time_scale.base_index());
}

// Copies the marks into a vector of its own, so that results from two engines can be compared as
// plain values.
std::vector<core::TimeTickMark> marks(ChartEngine& e, double spacing) {
  const auto m = e.tick_marks.marks_for_spacing(spacing, 50);
  return {m.begin(), m.end()};
}

void expect_same_marks(ChartEngine& a, ChartEngine& b) {
  // A failed ASSERT leaves only this helper, not the calling test. It stops the loop below from
  // comparing marks over axes of different lengths.
  ASSERT_EQ(a.data.axis().size(), b.data.axis().size());
  for (const double spacing : {2.0, 8.0, 40.0}) {
    SCOPED_TRACE(spacing);
    EXPECT_EQ(marks(a, spacing), marks(b, spacing));
  }
}

// Adding bars one at a time must give the same marks as building them in one go. The two engines
// hold different prices, which does not matter because only the times decide the marks.
TEST(ChartEngine, StreamedTickMarksMatchMarksBuiltAtOnce) {
  // Hourly bars across day boundaries, extended point by point, then a trim
  // that moves every index.
  ChartEngine streamed(1024, 640, 1);
  testing::set_bars(streamed, 0, make_bars(10, 0, 3600));
  for (std::int64_t i = 10; i < 60; ++i)
    append_bar(streamed, i * 3600);
  ChartEngine whole(1024, 640, 1);
  testing::set_bars(whole, 0, make_bars(60, 0, 3600));
  expect_same_marks(streamed, whole);

  // Of the 60 bars the last 39 remain, so the first one kept is number 21. That is why the
  // reference engine starts at 21 * 3600.
  streamed.set_series_row_limit(0, ROW_LIMIT_BOUNDED, 40);  // keeps 39
  ChartEngine trimmed(1024, 640, 1);
  testing::set_bars(trimmed, 0, make_bars(39, 21 * 3600, 3600));
  expect_same_marks(streamed, trimmed);
}

// Ids keep growing even though storage slots are reused, so an old id held by a caller reads as
// removed and can never name a newer series. An id that was not handed out yet reads as absent
// instead.
TEST(ChartEngine, RemovedIdsStayRemovedAndAreNeverReused) {
  ChartEngine e(1024, 640, 1);
  const SeriesId a = e.add_series(SeriesType::Line);
  EXPECT_EQ(e.remove_series(a), std::vector<SeriesId>{a});
  EXPECT_EQ(e.has_series(a), SeriesPresence::removed);
  const SeriesId b = e.add_series(SeriesType::Line);
  EXPECT_GT(b, a);
  EXPECT_EQ(e.series().size(), 2U);  // the tombstone's slot was reused
  EXPECT_EQ(e.series()[1].id, b);
  EXPECT_EQ(e.has_series(a), SeriesPresence::removed);
}

}  // namespace
}  // namespace lumetracharts::engine
