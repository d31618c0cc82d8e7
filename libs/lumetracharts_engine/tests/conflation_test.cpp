/*
 * Checks how many rows per pixel column are reduced to a few, for merged OHLC bars, for line
 * points and for histogram columns. Random rows go into an engine through Chart, brute_force works
 * out the expected result by visiting the visible rows one at a time, and the two are compared
 * with and without the precomputed summaries. Further tests use small hand-written rows, a scratch
 * shared between calls, and the helpers that pick rows and summary levels. Results depend on the
 * engine's time scale, so a chart must have its width, data, spacing and offset set before its
 * range is read.
 */
#include "lumetracharts_engine/conflation.hpp"

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "conflated_rows.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {
namespace {

// Marks a missing price. NaN compares unequal to itself, so the expectations below pair an
// equality with a test that both sides are NaN.
const double kNaN = std::nan("");

// Parallel columns of equal length: index i is the same row in each of them, and also the bar's
// logical index on the time scale.
struct Rows {
  std::vector<double> t;
  core::ColumnVector<double> o, h, l, c;
};

// A random walk with whitespace and a few rows of missing highs or lows.
Rows random_rows(std::size_t n, std::uint32_t seed) {
  // With a given standard library the same seed yields the same rows, so a failure can be
  // repeated.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> step(-1.0, 1.0);
  Rows r;
  double p = 1000.0;
  for (std::size_t i = 0; i < n; ++i) {
    // The open follows the walk itself, while the close takes one more step that is not added to
    // p.
    p += step(rng);
    // Rounded prices give ties between rows.
    const double open = std::round(p * 4) / 4;
    // Prices fall on quarters: 1000.13 times 4 is 4000.52, which rounds to 4001 and gives 1000.25.
    const double close = std::round((p + step(rng)) * 4) / 4;
    // The wick adds 0 to 1 in quarters, so the high is at or above both open and close, and the
    // low mirrors it.
    double high = std::max(open, close) + std::round(std::fabs(step(rng)) * 4) / 4;
    double low = std::min(open, close) - std::round(std::fabs(step(rng)) * 4) / 4;
    // A single draw decides between the three defects, so a row has at most one of them. Each
    // comes up about once in 50 rows, or some 600 times in 30000.
    const auto roll = rng() % 50;
    if (roll == 0)
      high = kNaN;
    if (roll == 1)
      low = kNaN;
    // The time is stored for whitespace too. Without it the later rows would shift, and a logical
    // index would no longer find its row. The times are whole numbers, so Chart converts them to
    // integers without loss.
    r.t.push_back(1000.0 + 60.0 * static_cast<double>(i));
    if (roll == 2) {
      r.o.push_back(kNaN);
      r.h.push_back(kNaN);
      r.l.push_back(kNaN);
      r.c.push_back(kNaN);
    } else {
      r.o.push_back(open);
      r.h.push_back(high);
      r.l.push_back(low);
      r.c.push_back(close);
    }
  }
  return r;
}

// An engine whose main series holds `rows`, shown 1000 px wide at `spacing`.
struct Chart {
  ChartEngine engine{1024, 640, 1};
  std::int64_t from = 0, to = 0;

  // The order matters: the range read at the end depends on the width, the committed rows, the
  // spacing and the offset set before it.
  Chart(const Rows& rows, double spacing, bool single) {
    engine.time_scale.set_width(1000);
    // The smallest spacing used here is 1/300, about 0.0033, so the minimum has to be below that.
    EXPECT_TRUE(engine.apply_options(R"({"timeScale":{"minBarSpacing":0.0001}})"));
    const SeriesId id = single ? engine.add_series(SeriesType::Line) : 0;
    // Straight into storage: validation would drop the rows that lack a high.
    std::vector<std::int64_t> times(rows.t.begin(), rows.t.end());
    // A line series takes just the closes, which then serve as its value, high and low.
    if (single)
      EXPECT_TRUE(engine.data.replace_value_rows(id, times, rows.c));
    else
      EXPECT_TRUE(engine.data.replace_ohlc_rows(id, times, rows.o, rows.h, rows.l, rows.c));
    engine.commit();
    series = id;
    engine.time_scale.set_bar_spacing(spacing);
    // A fractional offset keeps bar centres off the pixel grid.
    engine.time_scale.set_right_offset(-0.37);
    const auto range = engine.time_scale.visible_index_range();
    EXPECT_TRUE(range.has_value());
    // The visible range may reach beyond the data. At a spacing of 1/300 the 1000 px span 300000
    // bars while there are 30000 rows, so both ends are clamped to real row indices, inclusive.
    from = std::max<std::int64_t>(range->left(), 0);
    to = std::min<std::int64_t>(range->right(), static_cast<std::int64_t>(rows.t.size()) - 1);
  }
  // Passing null for the summaries leaves times and columns the same but makes the conflation read
  // the rows themselves, so both paths can be compared on equal data.
  core::PlotList view(bool summaries) const {
    const core::PlotList v = engine.data.series_view_or_empty(series);
    return summaries ? v : core::PlotList(v.time_index(), v.columns(), nullptr);
  }
  // The column a bar falls in at a scale of 1. The floor matters left of the plot: an x of -0.4
  // belongs to column -1, where a plain cast would give 0.
  std::int64_t column(std::int64_t logical) const {
    return static_cast<std::int64_t>(std::floor(engine.time_scale.index_to_x(logical)));
  }
  SeriesId series = 0;
};

// The expected result of one column. Despite their names, max_high_row and min_low_row are picked
// by the close, as a line series needs; high and low hold the price extremes for the merged bar.
struct Oracle {
  std::uint64_t first = 0, last = 0, max_high_row = 0, min_low_row = 0, max_abs_row = 0;
  double high = kNaN, low = kNaN;
  bool any_value = false;
};

// Per device column, by visiting every visible row.
std::map<std::int64_t, Oracle> brute_force(const Chart& chart, const Rows& rows, bool single) {
  std::map<std::int64_t, Oracle> out;
  // The end is inclusive, matching the range handed to the conflation.
  for (std::int64_t i = chart.from; i <= chart.to; ++i) {
    const auto r = static_cast<std::uint64_t>(i);
    const double v = rows.c[r];
    // Only a row that lacks all four prices is whitespace. One that lacks just its high or low
    // still counts for the open, the close and the other extreme.
    if (std::isnan(rows.o[r]) && std::isnan(rows.h[r]) && std::isnan(rows.l[r]) && std::isnan(v))
      continue;
    const double hi = single ? v : rows.h[r];
    const double lo = single ? v : rows.l[r];
    // The map is sorted by column, so walking it later gives the columns from left to right, the
    // order in which the results are expected.
    auto [it, fresh] = out.try_emplace(chart.column(i));
    Oracle& o = it->second;
    if (fresh) {
      // The extreme rows start at a real row of this column, so the lookups below compare with a
      // close of the same column.
      o.first = o.max_high_row = o.min_low_row = o.max_abs_row = r;
    }
    o.last = r;
    // fmax and fmin pass over a NaN when the other side is a number. A missing high therefore
    // leaves the column's high as it was, and it stays NaN only if no row has one.
    o.high = std::fmax(o.high, hi);
    o.low = std::fmin(o.low, lo);
    // The strict comparison keeps the earliest of equal closes: if rows 5 and 9 share the highest
    // close, row 5 stays.
    if (!o.any_value || v > rows.c[o.max_high_row])
      o.max_high_row = r;
    if (!o.any_value || v < rows.c[o.min_low_row])
      o.min_low_row = r;
    if (std::fabs(v) > std::fabs(rows.c[o.max_abs_row]))
      o.max_abs_row = r;
    o.any_value = true;
  }
  return out;
}

// Compares bars, line points and histogram columns with the oracle at three densities, each with
// and without summaries.
TEST(Conflation, GroupedColumnsMatchABruteForceOracle) {
  const Rows rows = random_rows(30000, 7);
  // Rows per pixel 4 (no level of detail), 20 (level 1) and 300 (level 2).
  for (const double spacing : {0.25, 0.05, 1.0 / 300.0}) {
    for (const bool summaries : {false, true}) {
      SCOPED_TRACE(testing::Message() << "spacing " << spacing << " summaries " << summaries);
      const Chart ohlc(rows, spacing, false);
      const auto expected = brute_force(ohlc, rows, false);
      ConflationStats stats;
      const auto bars = test::fresh_ohlc_rows(ohlc.view(summaries), ohlc.from, ohlc.to, spacing, 1.0,
                                              ohlc.engine.time_scale, stats);
      ASSERT_EQ(bars.size(), expected.size());
      auto it = expected.begin();
      for (const auto& bar : bars) {
        // The iterator moves on here, which is why the key check that follows looks one entry
        // back.
        const Oracle& o = (it++)->second;
        EXPECT_EQ(bar.key, std::prev(it)->first);
        // A merged bar sits at its whole column number, not at the fractional centre of one of its
        // rows.
        EXPECT_EQ(bar.x, static_cast<double>(bar.key));
        // Plain equality is enough for open and close: rows that are not whitespace have both,
        // since the random defects remove a high or a low.
        EXPECT_EQ(bar.open, rows.o[o.first]);
        EXPECT_EQ(bar.close, rows.c[o.last]);
        EXPECT_EQ(bar.row, o.last);
        EXPECT_TRUE(bar.high == o.high || (std::isnan(bar.high) && std::isnan(o.high)));
        EXPECT_TRUE(bar.low == o.low || (std::isnan(bar.low) && std::isnan(o.low)));
      }
      // Summaries take over from 16 rows per pixel. A spacing of 0.25 gives 4 and stays on the
      // plain path; 0.05 gives 20 and leaves it.
      const bool lod = summaries && spacing < 1.0 / 16.0;
      EXPECT_EQ(stats.lod_level != 0, lod);
      if (lod) {
        // At most six candidates per column, and fewer reads than rows.
        EXPECT_LE(stats.candidate_rows, 6 * expected.size());
        EXPECT_LT(stats.rows_scanned + stats.lod_blocks, static_cast<std::uint64_t>(ohlc.to - ohlc.from));
      } else {
        // Without a summary level each row of the inclusive range is read once, whitespace
        // included.
        EXPECT_EQ(stats.rows_scanned, static_cast<std::uint64_t>(ohlc.to - ohlc.from + 1));
      }

      const Chart line(rows, spacing, true);
      const auto lines = brute_force(line, rows, true);
      const auto kept = test::fresh_value_rows(line.view(summaries), line.from, line.to, spacing, 1.0,
                                               line.engine.time_scale, stats);
      // The expected line keeps first, lowest, highest and last row of a column, in row order.
      // With first 10, highest 12, lowest 14 and last 17 that is 10, 12, 14, 17; a steady rise
      // from 10 to 17 leaves just 10 and 17.
      std::vector<std::uint64_t> m4;
      for (const auto& [column, o] : lines) {
        for (const std::uint64_t r : {o.first, std::min(o.min_low_row, o.max_high_row),
                                      std::max(o.min_low_row, o.max_high_row), o.last}) {
          // Comparing with the last entry is enough to drop repeats, because the four rows are
          // visited in ascending order.
          if (m4.empty() || m4.back() != r)
            m4.push_back(r);
        }
      }
      EXPECT_EQ(kept, m4);

      const auto columns = test::fresh_histogram_rows(line.view(summaries), line.from, line.to, spacing, 1.0,
                                                      line.engine.time_scale, stats);
      ASSERT_EQ(columns.size(), lines.size());
      auto column = lines.begin();
      for (const auto& c : columns) {
        EXPECT_EQ(c.key, column->first);
        // The iterator advances here, so the key has to be checked before the row.
        EXPECT_EQ(c.row, (column++)->second.max_abs_row);
        // The value comes with the row, so that geometry need not read it.
        EXPECT_TRUE(c.value == rows.c[c.row] || (std::isnan(c.value) && std::isnan(rows.c[c.row])));
      }
    }
  }
}

// The column edges found for one series are reused by the next that sees
// the same time scale and range: each call must answer what a fresh
// scratch gives, across scrolls, zooms, other ranges and other series.
TEST(Conflation, AReusedScratchAnswersAsAFreshOne) {
  const Rows rows = random_rows(30000, 11);
  Chart chart(rows, 1.0 / 300.0, false);
  const Chart other(random_rows(20000, 12), 1.0 / 300.0, false);
  // Lives across the calls below, so what one call leaves in it is there for the next.
  ConflationScratch kept;
  // Passes the time scale of chart even when c is the other chart, so that consecutive calls see
  // the same scale and reuse is possible. A failed ASSERT leaves just this lambda, and the later
  // checks still run.
  const auto check = [&](const Chart& c, std::int64_t from, std::int64_t to) {
    const double spacing = c.engine.time_scale.bar_spacing();
    ConflationStats stats;
    std::vector<ConflatedOhlcRow> reused;
    conflate_rows_ohlc(c.view(true), from, to, spacing, 1.0, chart.engine.time_scale, stats, kept, reused);
    const auto fresh =
        test::fresh_ohlc_rows(c.view(true), from, to, spacing, 1.0, chart.engine.time_scale, stats);
    ASSERT_EQ(reused.size(), fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      EXPECT_EQ(reused[i].key, fresh[i].key);
      EXPECT_EQ(reused[i].row, fresh[i].row);
      EXPECT_TRUE(reused[i].high == fresh[i].high ||
                  (std::isnan(reused[i].high) && std::isnan(fresh[i].high)));
    }
  };
  check(chart, chart.from, chart.to);
  // Same scale and range but another series: the range comes from a chart of 30000 rows, while
  // this one holds 20000.
  check(other, chart.from, chart.to);
  // Another range on the same scale, so edges kept for the first range no longer fit.
  check(chart, chart.from + 777, chart.to - 3);
  // A scroll moves the column edges while the spacing stays the same.
  chart.engine.time_scale.set_right_offset(-0.9);
  check(chart, chart.from, chart.to);
  // A zoom to 170 rows per pixel changes how many rows share a column.
  chart.engine.time_scale.set_bar_spacing(1.0 / 170.0);
  check(chart, chart.from, chart.to);
}

// At one pixel per bar nothing is merged: the key is the row index instead of a pixel column, and
// x keeps its fraction.
TEST(Conflation, ASpacingOfOnePixelKeepsEveryRowAtItsOwnX) {
  const Rows rows = random_rows(3000, 3);
  const Chart chart(rows, 1.0, false);
  ConflationStats stats;
  const auto bars =
      test::fresh_ohlc_rows(chart.view(true), chart.from, chart.to, 1.0, 1.0, chart.engine.time_scale, stats);
  std::vector<std::uint64_t> expected;
  non_whitespace_rows(chart.view(true), chart.from, chart.to, expected);
  ASSERT_EQ(bars.size(), expected.size());
  for (std::size_t i = 0; i < bars.size(); ++i) {
    EXPECT_EQ(bars[i].row, expected[i]);
    EXPECT_EQ(bars[i].key, static_cast<std::int64_t>(expected[i]));
    EXPECT_EQ(bars[i].x, chart.engine.time_scale.index_to_x(bars[i].key));
  }
  // The offset of -0.37 puts bar centres between pixels, so an x rounded down to its column would
  // fail here.
  EXPECT_NE(bars[0].x, std::floor(bars[0].x));
  EXPECT_EQ(stats.lod_level, 0U);
  EXPECT_EQ(stats.rows_scanned, static_cast<std::uint64_t>(chart.to - chart.from + 1));
  // Whitespace is read but is no candidate, so this count can be below the number of rows scanned.
  EXPECT_EQ(stats.candidate_rows, bars.size());
}

TEST(Conflation, GroupEdgeCases) {
  // Four rows per column at a spacing of 0.25; the rows of column one:
  const Rows rows{{0, 60, 120, 180, 240, 300, 360, 420},
                  {1, 2, 3, 4, 5, 6, 7, 8},
                  {kNaN, kNaN, 9, kNaN, kNaN, kNaN, kNaN, kNaN},
                  {0.5, 1, 2, 3, 4, 5, 6, 7},
                  {3, -5, 5, 2, 1, 1, 1, 1}};
  ChartEngine e(1024, 640, 1);
  ASSERT_TRUE(e.apply_options(R"({"timeScale":{"minBarSpacing":0.01}})"));
  e.time_scale.set_width(100);
  const std::vector<std::int64_t> times(rows.t.begin(), rows.t.end());
  ASSERT_TRUE(e.data.replace_ohlc_rows(0, times, rows.o, rows.h, rows.l, rows.c));
  e.commit();
  e.time_scale.set_bar_spacing(0.25);
  const core::PlotList view = e.data.series_view_or_empty(0);
  ConflationStats stats;
  const auto bars = test::fresh_ohlc_rows(view, 0, 7, 0.25, 1.0, e.time_scale, stats);
  ASSERT_EQ(bars.size(), 2U);
  // The first column holds rows 0 to 3: the open 1 comes from row 0 and the close 2 from row 3.
  EXPECT_EQ(bars[0].open, 1);
  EXPECT_EQ(bars[0].close, 2);
  EXPECT_EQ(bars[0].row, 3U);
  // Row 2 alone has a high, and the missing highs around it must not hide it.
  EXPECT_EQ(bars[0].high, 9);
  EXPECT_TRUE(std::isnan(bars[1].high));
  // Rows 4 to 7 have no high at all, yet their lows 4, 5, 6 and 7 still give a low of 4.
  EXPECT_EQ(bars[1].low, 4);

  const auto columns = test::fresh_histogram_rows(view, 0, 7, 0.25, 1.0, e.time_scale, stats);
  ASSERT_EQ(columns.size(), 2U);
  EXPECT_EQ(columns[0].row, 1U);  // -5: the later 5 is not strictly larger

  // Without width every row lies in column 0.
  ChartEngine narrow(1024, 640, 1);
  ASSERT_TRUE(narrow.set_series_data(0, rows.t, rows.o, rows.h, rows.l, rows.c).has_value());
  EXPECT_EQ(
      test::fresh_ohlc_rows(narrow.data.series_view_or_empty(0), 0, 7, 0.25, 1.0, narrow.time_scale, stats)
          .size(),
      1U);

  // A visible stretch of whitespace only.
  const std::vector<double> t{0, 60, 120}, blank{kNaN, kNaN, kNaN};
  ASSERT_TRUE(e.set_series_data(0, t, blank, blank, blank, blank).has_value());
  EXPECT_TRUE(
      test::fresh_value_rows(e.data.series_view_or_empty(0), 0, 2, 0.25, 1.0, e.time_scale, stats).empty());
  // The same stats served the calls above, so a zero here also requires that earlier counts are
  // not carried over.
  EXPECT_EQ(stats.candidate_rows, 0U);
}

// Columns whose highs and lows are all NaN merge from the candidate rows on
// the summary path too (the summary names no extreme there), so both paths
// give the same bars, NaN high and low included.
TEST(Conflation, SummaryPathAgreesWhereAColumnHasNoHighOrLow) {
  // Open and close stay in place for the blanked rows, so these are not whitespace and still form
  // bars.
  Rows rows = random_rows(4096, 3);
  for (std::size_t i = 0; i < 200; ++i)
    rows.h[i] = rows.l[i] = kNaN;
  // 64 rows per column is past the threshold of 16, so the summary path is taken. The 4096 rows
  // need about 64 px, so row 0 is visible and the first column lies wholly within the 200 blanked
  // rows.
  const double spacing = 1.0 / 64.0;
  const Chart chart(rows, spacing, false);
  ConflationStats with, without;
  const auto a = test::fresh_ohlc_rows(chart.view(true), chart.from, chart.to, spacing, 1.0,
                                       chart.engine.time_scale, with);
  const auto b = test::fresh_ohlc_rows(chart.view(false), chart.from, chart.to, spacing, 1.0,
                                       chart.engine.time_scale, without);
  // Makes sure that the two results really come from different paths; otherwise their agreement
  // would prove nothing.
  EXPECT_NE(with.lod_level, 0U);
  EXPECT_EQ(without.lod_level, 0U);
  ASSERT_EQ(a.size(), b.size());
  const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_TRUE(same(a[i].high, b[i].high)) << "column " << a[i].key;
    EXPECT_TRUE(same(a[i].low, b[i].low)) << "column " << a[i].key;
    EXPECT_EQ(a[i].open, b[i].open);
    EXPECT_EQ(a[i].close, b[i].close);
  }
  EXPECT_TRUE(std::isnan(a.front().high));
  EXPECT_TRUE(std::isnan(a.front().low));
}

TEST(Conflation, DecimationKeepsDistinctRowsInOrder) {
  // Indexed by row number. Rows 4 and 5 have no value, for the groups without a finite extreme.
  const std::vector<double> values{5, 1, 9, 3, kNaN, kNaN};
  struct Case {
    std::vector<std::uint64_t> group, before, expected;
  };
  const Case cases[] = {
      {{2}, {}, {2}},
      {{1, 2, 3}, {}, {1, 2, 3}},        // first is the lowest
      {{0, 1, 2, 3}, {}, {0, 1, 2, 3}},  // all four distinct
      {{3, 4}, {}, {3, 4}},
      {{4, 5}, {}, {4, 5}},  // nothing finite: lowest and highest are the first
      {{3}, {3}, {3}},       // already the last in the output
  };
  for (const auto& c : cases) {
    std::vector<std::uint64_t> out = c.before;
    // Appends to what out already holds and skips a row equal to its last entry. For the group 0,
    // 1, 2, 3 the values 5, 1, 9, 3 make row 0 first, row 1 lowest, row 2 highest and row 3 last.
    push_m4_group(values, c.group, out);
    EXPECT_EQ(out, c.expected);
  }
  // The first argument limits the answer: with 3 a huge density gives 3, and with 0 it gives 0.
  // Level 1 begins at exactly 16 rows per pixel, and even an infinite density with 40 allowed
  // stops at 15.
  EXPECT_EQ(lod_level_for_rows_per_pixel(3, 15.9), 0U);
  EXPECT_EQ(lod_level_for_rows_per_pixel(3, 16), 1U);
  EXPECT_EQ(lod_level_for_rows_per_pixel(3, 1e9), 3U);
  EXPECT_EQ(lod_level_for_rows_per_pixel(0, 1e9), 0U);
  EXPECT_EQ(lod_level_for_rows_per_pixel(40, INFINITY), 15U);
}

}  // namespace
}  // namespace lumetracharts::engine
