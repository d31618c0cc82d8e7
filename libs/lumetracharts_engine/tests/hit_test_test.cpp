/*
 * Checks how a pointer position is matched to bars, lines and whole series, and how a highlighted
 * series gets its sample times. The first tests call the geometric functions with hand-placed
 * shapes, where each distance can be worked out on paper. The next ones go through an engine with
 * fixed geometry, where series compete for the pointer, and one compares the engine's shortcut
 * with a search over all visible bars. The last tests follow the highlight through setting, new
 * data and clearing.
 */
#include "lumetracharts_engine/hit_test.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "conflated_rows.hpp"
#include "engine_test_support.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {
namespace {

TEST(HitTestBars, ToleranceAroundBodiesAndNeighbourEdges) {
  struct Case {
    const char* what;
    std::vector<HitTestBar> bars;
    double x, y;
    std::uint8_t kind;
    double distance;
  };
  // The fields are the centre x, the column key, and the upper and lower y. With a spacing of 6 a
  // bar reaches 3 px to each side.
  const HitTestBar candle{100, 5, 50, 80};
  // The pointer tolerance of 3 px is added to the bar's own reach, so this candle answers from 100
  // - 3 - 3 = 94 to 106. The distance is purely vertical and is zero between high and low. With a
  // neighbour at 104 and the next key, the edge moves to 102 and the reach ends at 105, so 105.5
  // misses. With a skipped key the edge stays at 103 and the same pointer hits.
  const Case cases[] = {
      {"inside the body", {candle}, 101, 60, HIT_BODY, 0},
      {"3 px left of the left edge", {candle}, 94, 60, HIT_BODY, 0},
      {"beyond that", {candle}, 93.9, 60, HIT_NONE, 0},
      {"3 px right of the right edge", {candle}, 106, 60, HIT_BODY, 0},
      {"beyond that", {candle}, 106.1, 60, HIT_NONE, 0},
      {"3 px above the high", {candle}, 100, 47, HIT_BODY, 3},
      {"beyond that", {candle}, 100, 46.9, HIT_NONE, 0},
      {"2 px below the low", {candle}, 100, 82, HIT_BODY, 2},
      // Grouped columns can lie closer than the spacing.
      {"a neighbour moves the edge to the midpoint", {candle, {104, 6, 200, 220}}, 105.5, 60, HIT_NONE, 0},
      {"a gap in the keys keeps half a spacing", {candle, {104, 7, 200, 220}}, 105.5, 60, HIT_BODY, 0},
      {"the nearest of two", {candle, {104, 6, 40, 45}}, 102, 48, HIT_BODY, 2},
      {"no bars", {}, 100, 60, HIT_NONE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ShapeHit hit = hit_test_bars(c.bars, c.x, c.y, 6.0);
    EXPECT_EQ(hit.kind, c.kind);
    // A miss carries no meaningful distance, so it is compared for hits alone.
    if (c.kind != HIT_NONE) {
      EXPECT_DOUBLE_EQ(hit.distance, c.distance);
    }
  }
}

TEST(HitTestPolyline, LinesStepsCurvesMarkersAndLonePoints) {
  struct Case {
    const char* what;
    std::vector<CurvePoint> points;
    double x, y;
    std::uint8_t mode;
    double width;
    bool markers;
    double radius;
    double tolerance;
    std::uint8_t kind;
    double distance;
  };
  const std::vector<CurvePoint> flat{{0, 0}, {100, 0}};
  // As a step this runs along y = 0 to x = 10 and then to y = 20, so (9, 1) lies 1 px from it. The
  // straight line y = 2x is about 7.6 px away there, beyond the reach of 4.
  const std::vector<CurvePoint> step{{0, 0}, {10, 20}};
  // The smoothed first half is a cubic with control points (1, 1) and (4, 6). At its middle x = (0
  // + 3 + 12 + 6) / 8 = 2.625 and y = (0 + 3 + 18 + 6) / 8 = 3.375, the point used below. The
  // chord passes about 0.53 px from it, outside a tolerance of 0.1.
  const std::vector<CurvePoint> arch{{0, 0}, {6, 6}, {12, 0}};
  const Case cases[] = {
      {"width 2 reaches 3 + 1", flat, 50, 4, LINE_STRAIGHT, 2, false, 0, 3, HIT_LINE, 4},
      {"beyond that", flat, 50, 4.1, LINE_STRAIGHT, 2, false, 0, 3, HIT_NONE, 0},
      {"markers widen the line to 7", flat, 50, 7, LINE_STRAIGHT, 2, true, 4, 3, HIT_LINE, 7},
      {"a marker within 7 wins over a closer line", flat, 6.5, 1, LINE_STRAIGHT, 2, true, 4, 3, HIT_POINT,
       std::hypot(6.5, 1)},
      {"past the end within tolerance", flat, 103, 0, LINE_STRAIGHT, 2, false, 0, 3, HIT_LINE, 3},
      {"past the end beyond it", flat, 104.5, 0, LINE_STRAIGHT, 2, false, 0, 3, HIT_NONE, 0},
      {"a step runs along then up", step, 9, 1, LINE_STEPPED, 2, false, 0, 3, HIT_LINE, 1},
      {"the straight line is far there", step, 9, 1, LINE_STRAIGHT, 2, false, 0, 3, HIT_NONE, 0},
      {"on the curve", arch, 2.625, 3.375, LINE_SMOOTHED, 0, false, 0, 0.1, HIT_LINE, 0},
      {"off the chord", arch, 2.625, 3.375, LINE_STRAIGHT, 0, false, 0, 0.1, HIT_NONE, 0},
      {"a lone point along its bar", {{50, 50}}, 59, 50, LINE_STRAIGHT, 3, false, 0, 3, HIT_POINT, 0},
      {"past the bar within tolerance", {{50, 50}}, 64, 50, LINE_STRAIGHT, 3, false, 0, 3, HIT_POINT, 4},
      {"past the tolerance", {{50, 50}}, 65, 50, LINE_STRAIGHT, 3, false, 0, 3, HIT_NONE, 0},
      {"no points", {}, 0, 0, LINE_STRAIGHT, 3, true, 4, 3, HIT_NONE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ShapeHit hit =
        hit_test_polyline(c.points, c.x, c.y, c.mode, c.width, c.markers, c.radius, 20.0, c.tolerance);
    EXPECT_EQ(hit.kind, c.kind);
    if (c.kind != HIT_NONE) {
      // The distances come from square roots and curve evaluation, so they are compared with a
      // small margin.
      EXPECT_NEAR(hit.distance, c.distance, 1e-9);
    }
  }
}

// Ten bars 6 px apart on a 1000 px plot, prices mapped 0..100 onto a 500 px pane.
struct Chart {
  ChartEngine e{1000, 600, 1};

  Chart() {
    // No host layout runs here, so the widths and the pane geometry are set by hand. The plot
    // width and the time scale's width must agree, and the scale geometry has to be refreshed
    // after the pane's top and height change.
    e.plot_width = 1000;
    e.time_scale.set_width(1000);
    testing::set_bars(e, 0, testing::make_bars(10));
    e.panes[0].top = 0;
    e.panes[0].height = 500;
    e.panes[0].update_scale_geometry();
    // The prices shown are 90 to 130, which leaves room above the ten candles for the lines at
    // 120.
    e.panes[0].right_scale.set_range({90, 130});
  }
  // Adds a flat line on the same times as the candles, so logical index n means the same column in
  // each series. EXPECT is used because ASSERT returns without a value and does not compile in a
  // function that returns one.
  SeriesId line(double level) {
    const SeriesId id = e.add_series(SeriesType::Line);
    const auto bars = testing::make_bars(10);
    const std::vector<double> v(10, level);
    EXPECT_TRUE(e.set_series_data(id, bars.times, v, v, v, v).has_value());
    return id;
  }
  double x(std::int64_t logical) const { return e.time_scale.index_to_x(logical); }
  double y(double price) const { return e.panes[0].right_scale.price_to_coordinate(price, 100); }
};

TEST(SeriesHitTest, BestHitAcrossSeries) {
  Chart c;
  const SeriesId lower = c.line(120);
  const SeriesId upper = c.line(120);
  // Equal distances: the series drawn on top wins.
  EXPECT_EQ(c.e.hit_test(c.x(4), c.y(120) + 1), upper);
  const SeriesHit line_hit = c.e.hit_test_series(upper, c.x(4), c.y(120) + 1);
  EXPECT_EQ(line_hit.kind, HIT_LINE);
  EXPECT_NEAR(line_hit.distance, 1, 1e-9);

  // A marker hit of the lower series beats a closer line hit of the upper one.
  testing::edit_options(c.e, lower, [](SeriesOptions& o) { o.point_markers = true; });
  // The pointer is 1 px from the upper line and about 3.2 px from the lower line's marker. The
  // kind of hit is ranked before the distance.
  EXPECT_EQ(c.e.hit_test(c.x(4) + 3, c.y(120) + 1), lower);
  EXPECT_EQ(c.e.hit_test_series(lower, c.x(4) + 3, c.y(120) + 1).kind, HIT_POINT);

  // The candles below the lines: bar 2 spans 100..104.
  EXPECT_EQ(c.e.hit_test(c.x(2), c.y(102)), 0U);
  EXPECT_EQ(c.e.hit_test_series(0, c.x(2), c.y(102)).kind, HIT_BODY);
  EXPECT_GT(c.e.frame_build_counters().candidate_rows, 0U);

  // The pane is 500 px high, so 501 lies below it. NaN and infinite coordinates must be refused as
  // well instead of turning into a column index.
  EXPECT_EQ(c.e.hit_test(c.x(2), 501), std::nullopt);
  EXPECT_EQ(c.e.hit_test(c.x(2), NAN), std::nullopt);
  EXPECT_EQ(c.e.hit_test(INFINITY, c.y(102)), std::nullopt);
  EXPECT_EQ(c.e.hit_test_series(99, c.x(2), c.y(102)).kind, HIT_NONE);
  testing::edit_options(c.e, 0, [](SeriesOptions& o) { o.visible = false; });
  EXPECT_EQ(c.e.hit_test_series(0, c.x(2), c.y(102)).kind, HIT_NONE);
}

TEST(SeriesHitTest, HistogramColumnsReachTheirBase) {
  Chart c;
  const SeriesId volume = c.e.add_series(SeriesType::Histogram);
  const auto bars = testing::make_bars(10);
  const std::vector<double> v(10, 110);
  ASSERT_TRUE(c.e.set_series_data(volume, bars.times, v, v, v, v).has_value());
  // Each column now spans 95 to 110, so price 100 is inside it and 94 lies past the base by more
  // than the tolerance.
  ASSERT_TRUE(c.e.apply_series_options(volume, R"({"base":95})"));
  EXPECT_EQ(c.e.hit_test_series(volume, c.x(3), c.y(100)).kind, HIT_BODY);
  EXPECT_EQ(c.e.hit_test_series(volume, c.x(3), c.y(94)).kind, HIT_NONE);
  // A scale without height cannot place a price, so there is nothing to hit.
  c.e.panes[0].right_scale.set_height(0);
  EXPECT_EQ(c.e.hit_test_series(volume, c.x(3), c.y(100)).kind, HIT_NONE);
}

// The engine conflates only the columns near the pointer; it must answer as
// a test over every visible bar would, at every zoom and with whitespace.
TEST(SeriesHitTest, BarTestsNearThePointerMatchATestOverEveryBar) {
  constexpr std::size_t kRows = 3000;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> step(-1.0, 1.0);
  testing::Bars b = testing::make_bars(kRows);
  double p = 110;
  for (std::size_t i = 0; i < kRows; ++i) {
    // Rows 91 to 96 of each run of 97 are blank, so that whitespace falls inside merged columns at
    // small spacings and stands alone at large ones. The price keeps walking through the gap.
    const bool gap = i % 97 > 90;
    b.open[i] = gap ? NAN : p;
    // Held within 92 to 128, so that wicks of up to 1 still fit the visible range of 90 to 130.
    p = std::clamp(p + step(rng), 92.0, 128.0);
    b.close[i] = gap ? NAN : p;
    b.high[i] = gap ? NAN : std::max(b.open[i], p) + std::fabs(step(rng));
    b.low[i] = gap ? NAN : std::min(b.open[i], p) - std::fabs(step(rng));
  }
  // At 0.02 the 3000 rows share 60 px and many merge into one column. At 2.5 they need 7500 px, so
  // only part of them is visible.
  for (const double spacing : {0.02, 0.3, 1.0, 2.5}) {
    for (const double factor : {1.0, 1.5}) {
      for (const SeriesType type : {SeriesType::Candlestick, SeriesType::Histogram}) {
        SCOPED_TRACE(::testing::Message()
                     << "spacing " << spacing << " factor " << factor << " type " << static_cast<int>(type));
        Chart c;
        c.e.resize(c.e.width(), c.e.height(), factor);
        // The lower limit must be in place before the spacing is set, or 0.02 could be clamped to
        // a larger value.
        ASSERT_TRUE(c.e.apply_options(R"({"timeScale":{"minBarSpacing":0.001}})"));
        const SeriesId id = type == SeriesType::Candlestick ? 0 : c.e.add_series(type);
        testing::set_bars(c.e, id, b);
        c.e.time_scale.set_bar_spacing(spacing);
        const auto range = c.e.time_scale.visible_index_range();
        ASSERT_TRUE(range);
        // The visible range can run past the data on both sides, so it is cut to rows that exist.
        const std::int64_t first = std::max<std::int64_t>(range->left(), 0);
        const std::int64_t last = std::min<std::int64_t>(range->right(), kRows - 1);
        // Rows are merged on device pixels. This is the ratio of device to layout pixels after the
        // width is rounded, and x values are divided by it to return to pointer coordinates.
        const double density = std::round(1000 * factor) / 1000;
        const core::PlotList view = c.e.data.series_view_or_empty(id);
        const core::PriceScale& scale = c.e.panes[0].right_scale;
        const double base = c.e.series_row_at(id, first).value;
        ConflationStats stats;
        std::vector<HitTestBar> bars;
        if (type == SeriesType::Candlestick) {
          const auto rows = test::fresh_ohlc_rows(view, first, last, spacing, density, c.e.time_scale, stats);
          project_rows_for_hit_test(rows, density, scale, base, std::nullopt, bars);
        } else {
          // Histogram columns stand on price 0 here, far below the visible range, so each one runs
          // down past the pane's bottom.
          const double base_y = scale.price_to_coordinate(0, base);
          for (const auto& column :
               test::fresh_histogram_rows(view, first, last, spacing, density, c.e.time_scale, stats))
            bars.push_back({column.x / density, column.key,
                            scale.price_to_coordinate(b.close[column.row], base), base_y});
        }
        std::size_t hits = 0;
        // The pointer starts and ends 5 px outside the plot. The odd step avoids landing on the
        // same spot of every column, while the price sweeps a span of 38 above 92.
        for (double x = -5; x < 1005; x += 0.37) {
          const double y = c.y(92 + std::fmod(x * 7.3, 38));
          const ShapeHit expected = hit_test_bars(bars, x, y, spacing);
          const SeriesHit got = c.e.hit_test_series(id, x, y);
          ASSERT_EQ(got.kind, expected.kind) << "x " << x;
          if (got.kind != HIT_NONE) {
            // Equality is exact on purpose: both ways must run the same arithmetic on the same
            // rows, not just come close.
            ASSERT_EQ(got.distance, expected.distance) << "x " << x;
            ++hits;
          }
        }
        // Guards against a run in which both sides agree only because nothing was ever hit.
        EXPECT_GT(hits, 50U);
      }
    }
  }
}

TEST(SeriesHighlight, SampleCountFollowsTheSpan) {
  struct Case {
    double span;
    std::size_t samples;
  };
  // The samples do not grow in proportion without end: 500 px gives 5, 100 px still gives both
  // ends, and 5000 px gives 12.
  for (const Case k : {Case{500, 5}, Case{100, 2}, Case{5000, 12}}) {
    SCOPED_TRACE(k.span);
    ChartEngine e(1024, 640, 1);
    ASSERT_TRUE(e.apply_options(R"({"timeScale":{"minBarSpacing":0.01,"maxBarSpacing":1000}})"));
    e.time_scale.set_width(1000);
    const auto bars = testing::make_bars(40);
    testing::set_bars(e, 0, bars);
    // Forty bars have 39 gaps between them, so this spacing makes first to last exactly the wanted
    // span. The wide limits above allow it, as 5000 / 39 is about 128.
    e.time_scale.set_bar_spacing(k.span / 39.0);
    const auto times = series_highlight_times(e, 0);
    ASSERT_EQ(times.size(), k.samples);
    // The ends are the series' own first and last rows, even when the span is five times the
    // plot's width.
    EXPECT_EQ(times.front(), bars.times.front());
    EXPECT_EQ(times.back(), bars.times.back());
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  }
}

TEST(SeriesHighlight, SetClearAndRefreshOnNewRows) {
  ChartEngine e(1024, 640, 1);
  e.time_scale.set_width(1000);
  testing::set_bars(e, 0, testing::make_bars(40));
  e.highlight_series(0);
  ASSERT_TRUE(e.series_highlight());
  const std::uint64_t revision = e.revision();
  // Highlighting the same series again changes nothing, so it must not advance the revision.
  e.highlight_series(0);
  EXPECT_EQ(e.revision(), revision);

  // New rows of the highlighted series move its samples with them.
  testing::set_bars(e, 0, testing::make_bars(40, 100000));
  ASSERT_TRUE(e.series_highlight());
  EXPECT_EQ(e.series_highlight()->times.front(), 100000);

  // An unknown id clears the highlight instead of keeping the old one. The change is recorded as
  // an overlay change at the current revision, and clearing once more leaves the revision alone.
  e.highlight_series(77);
  EXPECT_FALSE(e.series_highlight());
  EXPECT_EQ(e.generations().overlay_generation, e.revision());
  const std::uint64_t cleared = e.revision();
  e.highlight_series(std::nullopt);
  EXPECT_EQ(e.revision(), cleared);
  EXPECT_TRUE(series_highlight_times(e, 55).empty());
}

}  // namespace
}  // namespace lumetracharts::engine
