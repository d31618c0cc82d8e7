/*
 * Exercises how ChartEngine stores, limits, moves and looks up series data, using GoogleTest.
 * Engines are never shared between tests, and the table-driven ones construct a new one per case,
 * so no rows, panes or revisions carry over. Id 0 is usable without add_series because a fresh
 * engine already holds a main series, while other series get their id from add_series. Checks go
 * through the public calls and also read engine state such as data slots, panes and the time scale
 * directly.
 */
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_support.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {
namespace {

using testing::make_bars;
using testing::set_bars;

TEST(Series, EqualColumnsBecomeSingleValueRowsExceptOnCandlesticks) {
  struct Case {
    const char* name;
    SeriesType type;
    bool with_whitespace;
    bool single;
  };
  const Case cases[] = {
      {"line, equal columns", SeriesType::Line, false, true},
      {"candlestick, equal columns", SeriesType::Candlestick, false, false},
      {"line with a row without values", SeriesType::Line, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChartEngine e(1024, 640, 1);
    const SeriesId id = e.add_series(c.type);
    const std::vector<double> t{60, 120, 180};
    std::vector<double> v{1, 2, 3};
    // NaN in the shared vector reaches all four value columns, leaving the middle row without
    // values; that alone stops a line series from being stored as a single column.
    if (c.with_whitespace)
      v[1] = std::nan("");
    ASSERT_TRUE(e.set_series_data(id, t, v, v, v, v));
    EXPECT_EQ(e.data.find_slot(id)->columns.is_single(), c.single);
  }
}

TEST(Series, RefusedRowsChangeNothing) {
  ChartEngine e(1024, 640, 1);
  set_bars(e, 0, make_bars(3));
  const auto revision = e.revision();
  // Two times against one value trip the length check. The later bad_time call has matching
  // lengths, so only its NaN time can cause the refusal.
  const std::vector<double> t{60, 120}, v{1};
  const auto mismatch = e.set_series_data(0, t, v, v, v, v);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().code(), core::LengthMismatch::CODE);
  const std::vector<double> bad_time{std::nan("")}, one{1};
  EXPECT_FALSE(e.set_series_data(0, bad_time, one, one, one, one));
  EXPECT_EQ(e.revision(), revision);
  EXPECT_EQ(e.data.find_slot(0)->row_count(), 3U);

  // The columns here are well formed, which leaves the id as the cause: one never handed out gives
  // code 1, one already removed gives code 2.
  EXPECT_EQ(e.set_series_data(9, t, t, t, t, t).error().code(), 1);
  const SeriesId gone = e.add_series(SeriesType::Line);
  e.remove_series(gone);
  EXPECT_EQ(e.set_series_data(gone, t, t, t, t, t).error().code(), 2);
}

TEST(Series, RowLimitTrimsToAThirtySecondBelowTheLimit) {
  struct Case {
    std::uint64_t limit;
    std::size_t rows;
    std::uint64_t kept;
  };
  // A cut goes below the limit by limit / 32 in integer division: 4097 rows exceed 4096, so 4096 -
  // 128 = 3968 stay. With limit 31 the division yields 0, so exactly 31 stay. Reaching the limit
  // exactly cuts nothing.
  const Case cases[] = {{4096, 4096, 4096}, {4096, 4097, 3968}, {31, 40, 31}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    ChartEngine e(1024, 640, 1);
    ASSERT_TRUE(e.set_series_row_limit(0, ROW_LIMIT_BOUNDED, c.limit));
    set_bars(e, 0, make_bars(c.rows));
    EXPECT_EQ(e.data.find_slot(0)->row_count(), c.kept);
  }

  // Streaming: after a cut the next one comes 129 rows later.
  ChartEngine e(1024, 640, 1);
  e.set_series_row_limit(0, ROW_LIMIT_BOUNDED, 4096);
  set_bars(e, 0, make_bars(4097));
  // Times must lie past the last bar so that each upsert appends a row instead of updating one.
  std::int64_t t = 1200 + 4097 * 60;
  // Starting from 3968 rows, 128 appends reach exactly 4096, which is still allowed; the next one
  // makes 4097 and triggers the cut back to 3968.
  for (int i = 0; i < 128; ++i, t += 60) {
    e.data.upsert_row(0, t, core::RowValues::flat(1), {}, core::MaintainSummaries::yes);
    EXPECT_FALSE(e.enforce_series_row_limit(0));
  }
  e.data.upsert_row(0, t, core::RowValues::flat(1), {}, core::MaintainSummaries::yes);
  EXPECT_TRUE(e.enforce_series_row_limit(0));
  // The time scale's bar count is compared after commit, so that it reflects the trimmed rows.
  e.commit();
  EXPECT_EQ(e.data.find_slot(0)->row_count(), 3968U);
  EXPECT_EQ(e.time_scale.bar_count(), 3968U);
  EXPECT_FALSE(e.set_series_row_limit(77, ROW_LIMIT_BOUNDED, 1));
}

TEST(Series, RemovingTheLastSeriesOfAPaneRemovesThatPaneOnly) {
  ChartEngine e(1024, 640, 1);
  const SeriesId lower = e.add_series(SeriesType::Line);
  ASSERT_TRUE(e.move_series_to_pane(lower, 1, 1.0));
  const SeriesId third = e.add_series(SeriesType::Line);
  ASSERT_TRUE(e.move_series_to_pane(third, 2, 1.0));
  // Must be an ASSERT, since indexing panes[2] below would be out of bounds with fewer panes.
  ASSERT_EQ(e.panes.size(), 3U);
  const auto third_pane_id = e.panes[2].id;

  e.hover_series(lower);
  e.remove_series(lower);
  ASSERT_EQ(e.panes.size(), 2U);
  // The third series drops from pane index 2 to 1, yet its pane keeps the same id: indices shift
  // on removal, ids don't.
  EXPECT_EQ(e.find_series(third)->pane, 1U);
  EXPECT_EQ(e.panes[1].id, third_pane_id);
  EXPECT_FALSE(e.hovered_series());

  // The main series leaves pane 0: the pane goes, the rest moves up.
  e.remove_series(0);
  ASSERT_EQ(e.panes.size(), 1U);
  EXPECT_EQ(e.find_series(third)->pane, 0U);
  // The last series of the only pane leaves the pane in place.
  e.remove_series(third);
  EXPECT_EQ(e.panes.size(), 1U);
  EXPECT_TRUE(e.series_order().empty());
}

TEST(Series, HighlightRangesNeedAnAreaAndAtMostSixtyFourValidRanges) {
  ChartEngine e(1024, 640, 1);
  const SeriesId area = e.add_series(SeriesType::Area);
  const AreaBrushStyle style{2.0, 1, 2, 3};
  const std::vector<AreaBrushRange> sixty_four(64, AreaBrushRange{0, 5, 1, 0, 0, 0});
  EXPECT_TRUE(e.set_series_markers(area, style, sixty_four));
  EXPECT_FALSE(e.set_series_markers(area, style, std::vector<AreaBrushRange>(65, AreaBrushRange{0, 5, 1})));
  EXPECT_FALSE(e.set_series_markers(area, style, {AreaBrushRange{0, 5, 0.0}}));
  EXPECT_FALSE(e.set_series_markers(area, AreaBrushStyle{0.0}, {}));
  EXPECT_FALSE(e.set_series_markers(area, style, {AreaBrushRange{0, INFINITY, 1}}));
  EXPECT_FALSE(e.set_series_markers(0, style, {}));  // candlestick
  // None of the refused calls replaced the 64 ranges stored by the first one.
  EXPECT_EQ(e.find_series(area)->highlight_ranges->ranges.size(), 64U);

  e.set_series_type(area, SeriesType::Line);
  EXPECT_FALSE(e.find_series(area)->highlight_ranges);
}

TEST(Series, RowLookupSkipsWhitespaceAndReportsNaNCloses) {
  ChartEngine e(1024, 640, 1);
  const double nan = std::nan("");
  const std::vector<double> t{60, 120, 180}, v{1, nan, 3};
  ASSERT_TRUE(e.set_series_data(0, t, v, v, v, v));
  // Row 1 has no values, so the lookup moves forward to row 2 and returns its value, 3. An index
  // past the end or an unknown series id yields a row without a finite value.
  const SeriesRow at_gap = e.series_row_at(0, 1);
  EXPECT_EQ(at_gap.row, 2U);
  EXPECT_EQ(at_gap.value, 3.0);
  EXPECT_TRUE(at_gap.has_finite_value);
  EXPECT_FALSE(e.series_row_at(0, 3).has_finite_value);
  EXPECT_FALSE(e.series_row_at(42, 0).has_finite_value);
}

}  // namespace
}  // namespace lumetracharts::engine
