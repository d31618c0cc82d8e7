/*
 * Checks the drawing commands that each series type produces, with the scale ranges and row
 * colours behind them. A test fills a chart with rows, edits options or single row styles, builds
 * a frame for a chosen number of bars and compares colours, points and command order in the
 * series' cached list. Where many bars share a pixel column, the result built from summaries is
 * checked against the rows themselves. Lists are references into the frame cache, so a changed row
 * style needs the cache invalidated before the same list is built again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine_test_support.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/series_geometry.hpp"

namespace lumetracharts::engine {
namespace {

// Marks a missing price; a row without a close is whitespace to the value series.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The colour channels that a single row can override. An override of 0 counts as none, and the
// series options apply.
constexpr auto kBody = core::StyleChannel::Color;
constexpr auto kWick = core::StyleChannel::WickColor;
constexpr auto kBorder = core::StyleChannel::BorderColor;

// Parallel columns: add() appends to all five at once, so they keep the same length.
struct Rows {
  std::vector<double> times, open, high, low, close;
  void add(double t, double o, double h, double l, double c) {
    times.push_back(t);
    open.push_back(o);
    high.push_back(h);
    low.push_back(l);
    close.push_back(c);
  }
};

// A plot `width` pixels wide showing logical indexes 0 .. bars - 1.
struct Chart {
  ChartEngine engine;
  explicit Chart(double width) : engine(width, 200, 1) { engine.time_scale.set_width(width); }
  // A failed ASSERT leaves just this method, not the test that called it; the test goes on with
  // whatever data the chart has.
  void set(SeriesId id, const Rows& r) {
    ASSERT_TRUE(engine.set_series_data(id, r.times, r.open, r.high, r.low, r.close).has_value());
  }
  // Rows with a missing price do not pass row validation; a stream can
  // still deliver them.
  void stream(SeriesId id, double t, core::RowValues values,
              core::MaintainSummaries maintain = core::MaintainSummaries::yes) {
    // A time already present replaces that row, and another time adds one. With
    // MaintainSummaries::no the row is stored while the summaries are left behind.
    ASSERT_TRUE(engine.data.upsert_row(id, static_cast<std::int64_t>(t), values, {}, maintain));
    engine.commit();
  }
  template <typename Edit>
  void edit(SeriesId id, Edit change) {
    testing::edit_options(engine, id, change);
  }
  // Shows `bars` bars, builds the frame and returns the list of one series in pane 0. It does not
  // invalidate the cache, so call invalidate_all() first after changing a row style. The reference
  // is good until the next build.
  const render::CommandList& entry(SeriesId id, std::int64_t bars) {
    engine.time_scale.set_visible_logical_range(0, bars - 1, false);
    engine.build_frame(frame);
    for (const auto& e : engine.frame_cache.pane_caches[0].series_entries) {
      if (e.series == id)
        return e.list;
    }
    ADD_FAILURE() << "no entry";
    // Gives the caller a valid empty list after the failure has been recorded, so that the test
    // can finish without a bad reference.
    return empty;
  }
  render::RenderFrame frame;
  render::CommandList empty;
};

// Colours in draw order, which lets a test tell wicks from bodies by position.
std::vector<std::uint32_t> fill_colors(const render::CommandList& list) {
  std::vector<std::uint32_t> out;
  for (const auto& c : list.commands) {
    if (const auto* f = c.get_if<render::FillRect>())
      out.push_back(f->color);
  }
  return out;
}

std::vector<std::uint32_t> stroke_colors(const render::CommandList& list) {
  std::vector<std::uint32_t> out;
  for (const auto& c : list.commands) {
    if (const auto* s = c.get_if<render::StrokeRect>())
      out.push_back(s->color);
  }
  return out;
}

using Colors = std::vector<std::uint32_t>;

TEST(CandlestickGeometry, UpDownRuleAndPerRowChannels) {
  Chart chart(300);
  Rows r;
  // Open and close are both 100, and a tie counts as up.
  r.add(60, 100, 104, 98, 100);   // doji: up
  r.add(120, 105, 106, 99, 101);  // down
  chart.set(0, r);
  chart.stream(0, 180, {kNaN, 106, 99, 103});  // no open: down
  chart.edit(0, [](SeriesOptions& o) {
    o.up_color = "#00ff00";
    o.down_color = "#ff0000";
    o.wick_up_color = "#0000ff";
    o.border_up_color = "#111111";
    o.border_down_color = "#222222";
  });
  // Row 1 overrides its body only; row 2 its wick only.
  ASSERT_TRUE(chart.engine.data.set_row_style(0, kBody, 1, 0xABCDEFFFu));
  ASSERT_TRUE(chart.engine.data.set_row_style(0, kWick, 2, 0x123456FFu));
  // A zero override is no override: row 1 still gets its border from border_down_color.
  ASSERT_TRUE(chart.engine.data.set_row_style(0, kBorder, 1, 0));
  // A border written through its channel name colours the border, not the wick.
  ASSERT_TRUE(chart.engine.data.set_row_style(0, kBorder, 0, 0x777777FFu));

  // Borders are strokes and not fills; the fill check runs without them and they are switched on
  // again further down.
  chart.edit(0, [](SeriesOptions& o) { o.border_visible = false; });
  const Colors fills = fill_colors(chart.entry(0, 3));
  ASSERT_EQ(fills.size(), 9u);  // two wicks per candle, then the bodies
  // Two entries per candle. Row 0 is up and takes the up wick colour. Row 1 is down and has no
  // wick colour of its own, so its wick follows down_color. Row 2 has the override.
  EXPECT_EQ(Colors(fills.begin(), fills.begin() + 6),
            (Colors{0x0000FFFFu, 0x0000FFFFu, 0xFF0000FFu, 0xFF0000FFu, 0x123456FFu, 0x123456FFu}));
  // Row 1 shows its body override although its wick above did not; each channel is looked up apart
  // from the others.
  EXPECT_EQ(Colors(fills.begin() + 6, fills.end()), (Colors{0x00FF00FFu, 0xABCDEFFFu, 0xFF0000FFu}));

  chart.edit(0, [&](SeriesOptions& o) { o.border_visible = true; });
  chart.engine.invalidate_all();
  // Row 0 shows the override written to its border channel, the other two the down border.
  EXPECT_EQ(stroke_colors(chart.entry(0, 3)), (Colors{0x777777FFu, 0x222222FFu, 0x222222FFu}));
}

TEST(CandlestickGeometry, GroupedColumnTakesFirstOpenLastCloseAndLastRowChannels) {
  // Eight bars on 4 pixels put two rows into each device column.
  Chart chart(4);
  Rows r;
  for (int i = 0; i < 8; ++i) {
    // Each pair of rows shares a device column: first row falls, second
    // closes above the pair's first open.
    const bool first = i % 2 == 0;
    // The first row falls from 100 to 90 and the second rises from 95 to 101. Together they go
    // from the first open, 100, to the last close, 101, so the column is up.
    r.add(60.0 * (i + 1), first ? 100 : 95, 110, 80, first ? 90 : 101);
  }
  chart.set(0, r);
  chart.edit(0, [](SeriesOptions& o) {
    o.wick_visible = false;
    o.border_visible = false;
  });
  // Row 0 is the first row of its pair, so its override must not show. Row 3 is the last of the
  // second pair, and its override colours that column.
  ASSERT_TRUE(chart.engine.data.set_row_style(0, kBody, 0, 0xAAAAAAFFu));
  ASSERT_TRUE(chart.engine.data.set_row_style(0, kBody, 3, 0xBBBBBBFFu));
  const Colors fills = fill_colors(chart.entry(0, 8));
  EXPECT_EQ(fills, (Colors{0x089981FFu, 0xBBBBBBFFu, 0x089981FFu, 0x089981FFu}));
}

TEST(BarGeometry, OneColourPerBar) {
  Chart chart(300);
  chart.engine.set_series_type(0, SeriesType::Bar);
  Rows r;
  r.add(60, 100, 104, 98, 101);
  r.add(120, 100, 104, 98, 99);
  chart.set(0, r);
  // A bar without an open would be drawn as down; the override replaces that colour on all three
  // of its parts.
  chart.stream(0, 180, {kNaN, 104, 98, 99});
  ASSERT_TRUE(chart.engine.data.set_row_style(0, kBody, 2, 0x123456FFu));
  const Colors fills = fill_colors(chart.entry(0, 3));
  // Line, open tick and close tick per bar.
  EXPECT_EQ(fills, (Colors{0x089981FFu, 0x089981FFu, 0x089981FFu, 0xF7525FFFu, 0xF7525FFFu, 0xF7525FFFu,
                           0x123456FFu, 0x123456FFu, 0x123456FFu}));
}

// Candles at three times and a volume at four: a flat candle, a falling one, one without an open,
// and a volume row with no candle at all. The histogram tests use these rows to reach each way of
// choosing a colour.
struct VolumeChart : Chart {
  SeriesId volume = 0;
  VolumeChart() : Chart(400) {
    Rows candles;
    candles.add(60, 100, 104, 98, 100);
    candles.add(120, 105, 106, 99, 101);
    set(0, candles);
    stream(0, 180, {kNaN, 106, 99, 103});
    volume = engine.add_series(SeriesType::Histogram);
    // The volume gets the pane's default scale, so its small values do not stretch the candles'
    // scale on the right.
    engine.move_series_to_scale(volume, PriceScaleKind::Default, 0);
    Rows v;
    for (int i = 0; i < 4; ++i)
      v.add(60.0 * (i + 1), 10.0 + i, 10.0 + i, 10.0 + i, 10.0 + i);
    set(volume, v);
  }
};

TEST(HistogramGeometry, DirectionColoursFromTheMainSeries) {
  VolumeChart chart;
  chart.edit(chart.volume, [](SeriesOptions& o) {
    // Looks up the direction of the main series' candle at the same time as the volume row.
    o.histogram_updown = true;
    o.color = "#123456";
  });
  ASSERT_TRUE(chart.engine.data.set_row_style(chart.volume, kBody, 1, 0xFFFF00FFu));
  // Doji up; an override is final; no open: the base colour; no main row at
  // the fourth time: the base colour.
  EXPECT_EQ(fill_colors(chart.entry(chart.volume, 4)),
            (Colors{HISTOGRAM_UP_COLOR, 0xFFFF00FFu, 0x123456FFu, 0x123456FFu}));
}

TEST(HistogramGeometry, BaseColours) {
  {
    VolumeChart chart;
    // Direction colours off; the default blue becomes the translucent green.
    EXPECT_EQ(fill_colors(chart.entry(chart.volume, 4)), Colors(4, HISTOGRAM_UP_COLOR));
  }
  {
    VolumeChart chart;
    chart.edit(chart.volume, [](SeriesOptions& o) {
      o.histogram_updown = true;
      o.color = "#123456";
    });
    // The candles hidden, the histogram is its own main series.
    chart.edit(0, [](SeriesOptions& o) { o.visible = false; });
    // As its own main series each row has open equal to close, which counts as up, so the base
    // colour #123456 is not used.
    EXPECT_EQ(fill_colors(chart.entry(chart.volume, 4)), Colors(4, HISTOGRAM_UP_COLOR));
  }
}

// Three panes: rising candles with volume, falling candles with volume, and
// a volume series alone.
struct PanesOfVolume : Chart {
  SeriesId falling = 0;
  // volume[p] ends up in pane p, and columns() relies on this when it searches a pane for its
  // volume.
  SeriesId volume[3] = {};
  PanesOfVolume() : Chart(400) {
    Rows up, down, v;
    for (int i = 0; i < 3; ++i) {
      const double t = 60.0 * (i + 1);
      // Each rising candle closes 1 above its open and each falling one 1 below, so the two panes
      // must give opposite colours.
      up.add(t, 100 + i, 102 + i, 99 + i, 101 + i);
      down.add(t, 200 - i, 201 - i, 198 - i, 199 - i);
      v.add(t, 10, 10, 10, 10);
    }
    set(0, up);
    volume[0] = engine.add_series(SeriesType::Histogram);
    falling = engine.add_series(SeriesType::Candlestick);
    volume[1] = engine.add_series(SeriesType::Histogram);
    volume[2] = engine.add_series(SeriesType::Histogram);
    set(falling, down);
    for (const SeriesId id : volume) {
      set(id, v);
      // All three series follow candles; what differs is just which candles they find.
      edit(id, [](SeriesOptions& o) { o.histogram_updown = true; });
    }
    // The falling candles and their volume move to the same pane, which is what links them. The
    // last volume goes to a pane without candles.
    EXPECT_TRUE(engine.move_series_to_pane(falling, 1, 1.0));
    EXPECT_TRUE(engine.move_series_to_pane(volume[1], 1, 1.0));
    EXPECT_TRUE(engine.move_series_to_pane(volume[2], 2, 1.0));
  }
  // Valid for panes 0 to 2. It invalidates before building, so a candle series hidden since the
  // last call changes the colours.
  Colors columns(std::uint64_t pane) {
    engine.invalidate_all();
    engine.time_scale.set_visible_logical_range(0, 2, false);
    engine.build_frame(frame);
    for (const auto& e : engine.frame_cache.pane_caches.at(pane).series_entries) {
      if (e.series == volume[pane])
        return fill_colors(e.list);
    }
    ADD_FAILURE() << "no volume entry in pane " << pane;
    return {};
  }
};

TEST(HistogramGeometry, EachPanesColumnsFollowTheCandlesOfThatPane) {
  PanesOfVolume chart;
  const Colors up(3, HISTOGRAM_UP_COLOR);
  const Colors down(3, HISTOGRAM_DOWN_COLOR);
  EXPECT_EQ(chart.columns(0), up);
  EXPECT_EQ(chart.columns(1), down);
  // Nothing to follow in its own pane: the chart's main series.
  EXPECT_EQ(chart.columns(2), up);
  // Its pane's candles hidden, a volume series falls back to the main series.
  chart.edit(chart.falling, [&](SeriesOptions& o) { o.visible = false; });
  EXPECT_EQ(chart.columns(1), up);
}

// A long history conflates from the summaries, which keep the candles'
// directions; once a streamed row leaves them unmaintained the directions
// come from the rows. Both give every column the same colour, including
// after a bar changed its direction.
TEST(HistogramGeometry, DirectionsKeptWithTheSummariesEqualThoseOfTheRows) {
  // 60,000 bars on 1600 pixels are 37.5 bars per pixel, dense enough for the summaries to be used.
  constexpr int kBars = 60'000;
  Chart chart(1600);
  // Fitting all bars takes a spacing of about 0.027 pixels, so the lower limit has to be well
  // below that.
  ASSERT_TRUE(chart.engine.apply_options(R"({"timeScale":{"minBarSpacing":0.000001}})").has_value());
  // The fixed seed gives the same rows on each run.
  std::mt19937 rng(3);
  std::normal_distribution<double> step(0.0, 1.0);
  Rows candles, volume;
  double price = 1000.0;
  for (int i = 0; i < kBars; ++i) {
    const double t = 60.0 * (i + 1);
    // Every fifth bar flat, so that ties count as up; the last bar rises and
    // has the largest volume, so that the last column is its own.
    const double close = i == kBars - 1 ? price + 1 : i % 5 == 0 ? price : price + step(rng);
    // The high and low lie 1 beyond the body, which keeps each row valid for set_series_data.
    candles.add(t, price, std::max(price, close) + 1, std::min(price, close) - 1, close);
    // Other volumes stay below 1000, so 5000 makes the last row the highest of its column.
    const double v = i == kBars - 1 ? 5000.0 : static_cast<double>(rng() % 1000);
    volume.add(t, v, v, v, v);
    price = close;
  }
  const SeriesId id = chart.engine.add_series(SeriesType::Histogram);
  chart.set(id, volume);
  chart.edit(id, [&](SeriesOptions& o) {
    o.histogram_updown = true;
    o.color = "#123456";
  });
  const double last = 60.0 * kBars;
  // Also restores the rows after the test has changed the last one, since set() installs the whole
  // history again. The streamed rows stop before the last bar, which keeps its direction.
  const auto install_candles = [&] {
    chart.set(0, candles);
    // Bars without an open: no direction.
    for (int i = kBars - 200; i < kBars - 1; i += 7)
      chart.stream(0, 60.0 * (i + 1), {kNaN, 1100, 900, 1000});
  };
  // A null pointer means that the summaries cannot answer for the columns as they are now, and the
  // directions have to be read from the rows.
  const auto directions_kept = [&] {
    const core::PlotList view = chart.engine.data.series_view_or_empty(0);
    return view.summaries()->directions(view.columns().refs()) != nullptr;
  };

  install_candles();
  ASSERT_TRUE(directions_kept());
  const Colors kept = fill_colors(chart.entry(id, kBars));
  // Without this check the test could pass with both runs reading rows, and would compare nothing.
  ASSERT_GT(chart.engine.frame_build_counters().lod_level, 0u) << "the summaries were not used";
  // Up, down and base colour must all occur; a picture in one colour would make the comparison
  // below too weak.
  for (const std::uint32_t color : {HISTOGRAM_UP_COLOR, HISTOGRAM_DOWN_COLOR, 0x123456FFu})
    EXPECT_NE(std::find(kept.begin(), kept.end(), color), kept.end());
  ASSERT_EQ(kept.back(), HISTOGRAM_UP_COLOR);

  // The last bar turns down without maintenance: the rows answer.
  chart.stream(0, last, {2000, 2001, 10, 11}, core::MaintainSummaries::no);
  ASSERT_FALSE(directions_kept());
  // Forces the columns to be built again, since the comparison needs colours read from the rows.
  chart.engine.invalidate_all();
  const Colors read = fill_colors(chart.entry(id, kBars));
  ASSERT_EQ(read.size(), kept.size());
  // Just the last column may differ, because it alone contains the changed row.
  EXPECT_TRUE(std::equal(kept.begin(), kept.end() - 1, read.begin()));
  EXPECT_EQ(read.back(), HISTOGRAM_DOWN_COLOR);

  // The same rows with their summaries maintained draw the same columns.
  install_candles();
  chart.stream(0, last, {2000, 2001, 10, 11});
  ASSERT_TRUE(directions_kept());
  chart.engine.invalidate_all();
  // The summary path has to give the colours that the row path gave for the same data.
  EXPECT_EQ(fill_colors(chart.entry(id, kBars)), read);
}

TEST(AutoScale, DefaultScaleIncludesZeroAndPassesAreIdempotent) {
  struct Case {
    double lo, hi;
    core::PriceRange expected;
  };
  // The range is stretched to reach zero from either side: 5 to 20 becomes 0 to 20, and -3 to -1
  // becomes -3 to 0.
  for (const Case& c : {Case{5, 20, {0, 20}}, Case{-3, -1, {-3, 0}}}) {
    VolumeChart chart;
    Rows v;
    v.add(60, c.lo, c.lo, c.lo, c.lo);
    v.add(120, c.hi, c.hi, c.hi, c.hi);
    chart.set(chart.volume, v);
    chart.entry(chart.volume, 3);
    EXPECT_EQ(chart.engine.panes[0].default_scale.range(), c.expected);
    EXPECT_EQ(chart.engine.panes[0].default_scale.top_margin_pixels(), 0.0);

    // Taken after the build has scaled once. A second pass finds the same range, so neither the
    // revision nor the generations may move; otherwise an unchanged chart would look changed.
    const std::uint64_t revision = chart.engine.revision();
    const Generations generations = chart.engine.generations();
    chart.engine.auto_scale_price_scales();
    EXPECT_EQ(chart.engine.revision(), revision);
    EXPECT_EQ(chart.engine.generations(), generations);
  }
}

TEST(AutoScale, ManualScalesKeepTheirRangeAndUnusableBasesContributeNothing) {
  VolumeChart chart;
  // No frame is built here: the view is set by hand and the scaling pass is called directly.
  chart.engine.time_scale.set_visible_logical_range(0, 2, false);
  core::PriceScale& right = chart.engine.panes[0].right_scale;
  // Set to 5 so that the zeros expected below show that the pass cleared the margins, even on a
  // manual scale that keeps its range.
  right.set_margin_pixels(5, 5);
  right.set_auto_scale(false);
  right.set_range({1, 2});
  chart.engine.auto_scale_price_scales();
  EXPECT_EQ(right.range(), (core::PriceRange{1, 2}));
  EXPECT_EQ(right.top_margin_pixels(), 0.0);
  EXPECT_EQ(right.bottom_margin_pixels(), 0.0);

  // A line whose first row in view has no value does not widen its scale.
  const SeriesId line = chart.engine.add_series(SeriesType::Line);
  chart.engine.move_series_to_scale(line, PriceScaleKind::Left, 0);
  Rows l;
  l.add(120, 7, 7, 7, 7);
  chart.set(line, l);
  // This row lies before the one at 120 and becomes the first in view. It has a high of 500 but no
  // close.
  chart.stream(line, 60, {kNaN, 500, kNaN, kNaN});
  chart.engine.auto_scale_price_scales();
  // Neither the 500 nor the later value of 7 counts, and the scale is left without a range.
  EXPECT_FALSE(chart.engine.panes[0].left_scale.range().has_value());
}

// The commands are copies, but a first_point in them still indexes the points of the list they
// came from. Keep that list when reading points.
template <class T>
std::vector<T> commands_of(const render::CommandList& list) {
  std::vector<T> out;
  for (const auto& c : list.commands) {
    if (const auto* p = c.get_if<T>())
      out.push_back(*p);
  }
  return out;
}

// A line series of `n` rows one minute apart, values 100, 101, ...
void add_values(Chart& chart, SeriesType type, int n) {
  chart.engine.set_series_type(0, type);
  Rows r;
  for (int i = 0; i < n; ++i)
    r.add(60.0 * (i + 1), 100 + i, 100 + i, 100 + i, 100 + i);
  chart.set(0, r);
}

TEST(LineAreaGeometry, AreaLineColourAndFillBaseline) {
  struct Case {
    std::uint32_t color;
    bool inverted;
    std::uint32_t line_color;
  };
  // The blue 2196F3 on an area is replaced by green, while another colour is kept. Inverting the
  // area moves the fill's base and leaves the line colour alone.
  for (const Case& k : {Case{0x2196F3FFu, false, 0x089981FFu}, Case{0x2196F3FFu, true, 0x089981FFu},
                        Case{0x123456FFu, false, 0x123456FFu}}) {
    Chart chart(300);
    add_values(chart, SeriesType::Area, 4);
    chart.edit(0, [&](SeriesOptions& o) {
      o.color = k.color == 0x2196F3FFu ? "#2196f3" : "#123456";
      o.invert_filled_area = k.inverted;
    });
    const render::CommandList& list = chart.entry(0, 4);
    const auto fills = commands_of<render::AreaFill>(list);
    const auto lines = commands_of<render::Polyline>(list);
    ASSERT_EQ(fills.size(), 1u);
    ASSERT_EQ(lines.size(), 1u);
    const Pane& pane = chart.engine.panes[0];
    // The fill reaches down to the pane's bottom, or up to its top when inverted.
    EXPECT_FLOAT_EQ(fills[0].baseline, static_cast<float>(k.inverted ? pane.top : pane.top + pane.height));
    EXPECT_EQ(fills[0].point_count, 4u);
    EXPECT_EQ(lines[0].color, k.line_color);
    // Fill and line use the same stored points, not two copies.
    EXPECT_EQ(lines[0].first_point, fills[0].first_point);
    // The fill comes before the line.
    EXPECT_NE(list.commands.front().get_if<render::AreaFill>(), nullptr);
  }
}

TEST(LineAreaGeometry, PerRowColoursCutTheLineIntoRunsByStartPoint) {
  Chart chart(300);
  add_values(chart, SeriesType::Line, 5);
  chart.edit(0, [&](SeriesOptions& o) { o.color = "#111111"; });
  // All-zero overrides draw one colour, as if the channel were absent.
  ASSERT_TRUE(chart.engine.data.set_row_style(0, kBody, 3, 0));
  // Checked before any real override exists: a channel holding nothing but zeros must not cut the
  // line.
  ASSERT_EQ(commands_of<render::Polyline>(chart.entry(0, 5)).size(), 1u);

  ASSERT_TRUE(chart.engine.data.set_row_style(0, kBody, 1, 0xAA0000FFu));
  ASSERT_TRUE(chart.engine.data.set_row_style(0, kBody, 2, 0xAA0000FFu));
  // The row styles changed after the list above was built, so the cached one has to go.
  chart.engine.invalidate_all();
  const auto lines = commands_of<render::Polyline>(chart.entry(0, 5));
  // A segment takes the colour of the row it starts from: rows 1 and 2 colour the segments 1-2 and
  // 2-3. Neighbouring runs share their end point, so five rows give 2 + 3 + 2 points.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].color, 0x111111FFu);
  EXPECT_EQ(lines[0].point_count, 2u);  // 0-1
  EXPECT_EQ(lines[1].color, 0xAA0000FFu);
  EXPECT_EQ(lines[1].point_count, 3u);  // 1-2-3
  EXPECT_EQ(lines[2].color, 0x111111FFu);
  EXPECT_EQ(lines[2].point_count, 2u);  // 3-4
}

TEST(LineAreaGeometry, HighlightRangeStylesSegmentsByTheirEndPoint) {
  Chart chart(300);
  add_values(chart, SeriesType::Area, 6);
  AreaBrushStyle outside{1.0, 0x000000FFu, 0x00000000u, 0x00000000u};
  // The bounds come in reverse order and are accepted. The lower one belongs to the range and the
  // upper one, 3, does not.
  AreaBrushRange brushed{3, 1, 2.0, 0xFF0000FFu, 0xFF000080u, 0xFF000000u};  // covers 1 and 2
  ASSERT_TRUE(chart.engine.set_series_markers(0, outside, {brushed}));
  chart.edit(0, [&](SeriesOptions& o) { o.point_markers = true; });
  const render::CommandList& list = chart.entry(0, 6);
  const auto lines = commands_of<render::Polyline>(list);
  // Here the end point decides the style, unlike row colours, where the start point does. The
  // brushed run therefore begins at point 0 and has the points 0, 1 and 2.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].color, 0xFF0000FFu);  // segments ending at 1 and 2
  EXPECT_EQ(lines[0].point_count, 3u);
  EXPECT_FLOAT_EQ(lines[0].width, 2.0f);
  EXPECT_EQ(lines[1].color, 0x000000FFu);  // segments ending at 3, 4 and 5
  EXPECT_EQ(lines[1].point_count, 4u);
  const auto fills = commands_of<render::AreaFill>(list);
  // Each of the five segments between six points has its own fill.
  ASSERT_EQ(fills.size(), 5u);
  for (std::size_t k = 0; k < fills.size(); ++k) {
    EXPECT_EQ(fills[k].point_count, 2u);
    // The shift drops the alpha, so just the colour is compared; the first two segments are the
    // brushed ones.
    EXPECT_EQ(fills[k].top_color >> 8, k < 2 ? 0xFF0000u : 0u) << k;
  }
  // The segment fill's top colour is the range's top blended toward its bottom.
  EXPECT_LT(fills[1].top_color & 0xFFu, 0x80u);
  const auto markers = commands_of<render::Circle>(list);
  ASSERT_EQ(markers.size(), 6u);
  EXPECT_EQ(markers[0].fill_color, 0x000000FFu);  // a marker takes its own index's style
  EXPECT_EQ(markers[1].fill_color, 0xFF0000FFu);
  // Index 3 is the excluded upper bound and has the outside style again.
  EXPECT_EQ(markers[3].fill_color, 0x000000FFu);
}

TEST(LineAreaGeometry, OnePointAndWhitespaceRows) {
  Chart chart(300);
  add_values(chart, SeriesType::Area, 1);
  chart.edit(0, [&](SeriesOptions& o) { o.point_markers = true; });
  const render::CommandList& one = chart.entry(0, 1);
  ASSERT_EQ(commands_of<render::AreaFill>(one).size(), 1u);
  ASSERT_EQ(commands_of<render::Polyline>(one).size(), 1u);
  // A single row still gives a line command, with one point and no segment.
  EXPECT_EQ(commands_of<render::Polyline>(one)[0].point_count, 1u);
  const auto markers = commands_of<render::Circle>(one);
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_FLOAT_EQ(markers[0].radius, 3.0f * 0.5f + 2.0f);

  // A whitespace row is dropped and the line joins its neighbours.
  Chart gap(300);
  add_values(gap, SeriesType::Line, 2);
  // The row has a time but no values, so it takes a place on the time axis without giving a point.
  gap.stream(0, 180, {kNaN, kNaN, kNaN, kNaN});
  gap.stream(0, 240, {103, 103, 103, 103});
  const auto lines = commands_of<render::Polyline>(gap.entry(0, 4));
  ASSERT_EQ(lines.size(), 1u);
  // Four rows less the blank one; the line runs straight from the second row to the fourth.
  EXPECT_EQ(lines[0].point_count, 3u);
}

TEST(LineAreaGeometry, DashedLineIsCutIntoSolidPieces) {
  Chart chart(300);
  add_values(chart, SeriesType::Line, 3);
  chart.edit(0, [&](SeriesOptions& o) { o.line_style = 2; });  // dashed
  const auto lines = commands_of<render::Polyline>(chart.entry(0, 3));
  // The dashes are separate polylines, each with style 0, so the pattern must not be applied to
  // them a second time.
  ASSERT_GT(lines.size(), 1u);
  for (const auto& l : lines)
    EXPECT_EQ(l.line_style, 0);
}

TEST(LineAreaGeometry, BlendRoundsAndClampsPerChannel) {
  // Half of 255 is 127.5 and rounds up to 0x80. Equal colours stay exact at a ratio of 0.7, and a
  // ratio of 1 gives the second colour in full.
  EXPECT_EQ(blend_rgba(0x00000000u, 0xFFFFFFFFu, 0.5), 0x80808080u);
  EXPECT_EQ(blend_rgba(0x10203040u, 0x10203040u, 0.7), 0x10203040u);
  EXPECT_EQ(blend_rgba(0xFF000000u, 0x000000FFu, 1.0), 0x000000FFu);
}

}  // namespace
}  // namespace lumetracharts::engine

namespace lumetracharts::engine {
namespace {

TEST(SeriesColorAtRow, CandleFallsBackFromATransparentBody) {
  Chart chart(300);
  Rows r;
  r.add(60, 100, 104, 98, 101);  // up
  chart.set(0, r);
  chart.edit(0, [](SeriesOptions& o) {
    // The last byte is the alpha, so this body cannot be seen and the lookup goes on to the
    // border.
    o.up_color = "#ff000000";
    o.border_up_color = "#00ff00";
    o.wick_up_color = "#0000ff";
  });
  // A reference to the engine's own record, so the later edits show through it.
  const SeriesRecord& record = chart.engine.series()[0];
  // The order is body, border, wick. A part that is switched off is passed over, as the next two
  // checks show.
  EXPECT_EQ(chart.engine.series_color_at_row(record, 0, false, 0), 0x00FF00FFu);
  chart.edit(0, [](SeriesOptions& o) { o.border_visible = false; });
  EXPECT_EQ(chart.engine.series_color_at_row(record, 0, false, 0), 0x0000FFFFu);
  chart.edit(0, [](SeriesOptions& o) { o.wick_visible = false; });
  // With nothing visible left, the transparent body colour itself is returned.
  EXPECT_EQ(chart.engine.series_color_at_row(record, 0, false, 0), 0xFF000000u);
  // An opaque row override wins; a border override read by its channel name.
  chart.edit(0, [](SeriesOptions& o) { o.border_visible = true; });
  ASSERT_TRUE(chart.engine.data.set_row_style(0, kBorder, 0, 0x777777FFu));
  // The border is visible again, and its row override goes before border_up_color.
  EXPECT_EQ(chart.engine.series_color_at_row(record, 0, false, 0), 0x777777FFu);
  ASSERT_TRUE(chart.engine.data.set_row_style(0, kBody, 0, 0xABCDEFFFu));
  EXPECT_EQ(chart.engine.series_color_at_row(record, 0, false, 0), 0xABCDEFFFu);
}

TEST(SeriesColorAtRow, ValueTypesAndBaselineSides) {
  struct Case {
    SeriesType type;
    std::optional<std::string> color;
    std::uint32_t expected;
  };
  // The default blue turns green on an area but stays blue on a line, and text that is no colour
  // falls back to the type's default. Without a colour a histogram is a half transparent green.
  for (const Case& k :
       {Case{SeriesType::Area, "#2196F3", 0x089981FFu}, Case{SeriesType::Area, "#ff0000", 0xFF0000FFu},
        Case{SeriesType::Histogram, std::nullopt, 0x08998180u},
        Case{SeriesType::Line, std::nullopt, 0x2196F3FFu}, Case{SeriesType::Line, "bogus", 0x2196F3FFu},
        Case{SeriesType::Bar, std::nullopt, 0x089981FFu}}) {
    Chart chart(300);
    add_values(chart, k.type, 2);
    chart.edit(0, [&](SeriesOptions& o) { o.color = k.color; });
    EXPECT_EQ(chart.engine.series_color_at_row(chart.engine.series()[0], 1, false, 0), k.expected)
        << static_cast<int>(k.type);
  }

  Chart chart(300);
  chart.engine.set_series_type(0, SeriesType::Baseline);
  Rows r;
  r.add(60, 99, 99, 99, 99);
  r.add(120, 100, 100, 100, 100);
  chart.set(0, r);
  // A fixed value is the level itself, whatever rows are in view.
  chart.edit(0, [&](SeriesOptions& o) { o.baseline_value = 100.0; });
  const auto level = chart.engine.baseline_level(0, 0, 1);
  ASSERT_TRUE(level.found);
  EXPECT_EQ(level.level, 100.0);
  const SeriesRecord& record = chart.engine.series()[0];
  // The close of 99 lies below the level of 100, which gives the lower side's colour.
  EXPECT_EQ(chart.engine.series_color_at_row(record, 0, true, level.level), 0xF7525FFFu);
  // A value on the level counts as the upper side here.
  EXPECT_EQ(chart.engine.series_color_at_row(record, 1, true, level.level), 0x089981FFu);
  // With the flag off the level is ignored, and row 0 gets the upper colour although it lies
  // below.
  EXPECT_EQ(chart.engine.series_color_at_row(record, 0, false, level.level), 0x089981FFu);
}

TEST(BaselineLevel, MiddleOfFiniteVisibleValues) {
  Chart chart(300);
  add_values(chart, SeriesType::Baseline, 1);  // 100 at logical 0
  chart.stream(0, 120, {kNaN, kNaN, kNaN, kNaN});
  chart.stream(0, 180, {130, 130, 130, 130});
  chart.stream(0, 240, {10, 10, 10, 10});
  // The middle of the lowest and highest value in view: (100 + 130) / 2 = 115, the blank row being
  // skipped.
  EXPECT_EQ(chart.engine.baseline_level(0, 0, 2).level, 115.0);  // 100, NaN, 130
  // Rows 1 to 3 hold a blank, 130 and 10, so the middle is 70.
  EXPECT_EQ(chart.engine.baseline_level(0, 1, 3).level, 70.0);
  EXPECT_FALSE(chart.engine.baseline_level(0, 1, 1).found);  // only whitespace
  // A view past the last row and an unknown series give found = false, not a level of zero.
  EXPECT_FALSE(chart.engine.baseline_level(0, 9, 12).found);
  EXPECT_FALSE(chart.engine.baseline_level(77, 0, 3).found);
}

}  // namespace
}  // namespace lumetracharts::engine

namespace lumetracharts::engine {
namespace {

// Baseline rows at logical 0, 1, ... with the given values and level 100.
const render::CommandList& baseline_entry(Chart& chart, std::vector<double> values) {
  // The returned list belongs to the chart passed in, so the chart must outlive its use.
  chart.engine.set_series_type(0, SeriesType::Baseline);
  Rows r;
  for (std::size_t i = 0; i < values.size(); ++i)
    r.add(60.0 * static_cast<double>(i + 1), values[i], values[i], values[i], values[i]);
  chart.set(0, r);
  chart.edit(0, [&](SeriesOptions& o) {
    // Fixes the level, which would otherwise move with the middle of the values shown.
    o.baseline_value = 100.0;
    o.top_line_color = "#00ff00";
    o.bottom_line_color = "#ff0000";
  });
  return chart.entry(0, static_cast<std::int64_t>(values.size()));
}

TEST(BaselineGeometry, SplitsAtTheLevel) {
  struct Case {
    const char* name;
    std::vector<double> values;
    std::vector<std::uint32_t> line_colors;  // top runs first, then bottom runs
    std::vector<std::uint32_t> point_counts;
  };
  // From 110 to 90 the line is cut where it meets 100, giving two pieces of two points each. Two
  // rows on the level count as below it, and a single row draws neither line nor fill.
  const std::vector<Case> cases = {
      {"above", {110, 120, 115}, {0x00FF00FFu}, {3}},
      {"crossing", {110, 90}, {0x00FF00FFu, 0xFF0000FFu}, {2, 2}},
      {"on the level", {100, 100}, {0xFF0000FFu}, {2}},
      {"one row", {110}, {}, {}},
  };
  for (const Case& k : cases) {
    Chart chart(300);
    const render::CommandList& list = baseline_entry(chart, k.values);
    const auto lines = commands_of<render::Polyline>(list);
    const auto fills = commands_of<render::AreaFill>(list);
    ASSERT_EQ(lines.size(), k.line_colors.size()) << k.name;
    ASSERT_EQ(fills.size(), k.line_colors.size()) << k.name;
    // The fills on both sides end at the level's height, not at the pane's edge.
    const float level_y =
        static_cast<float>(chart.engine.panes[0].right_scale.price_to_coordinate(100.0, 0.0));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].color, k.line_colors[i]) << k.name;
      EXPECT_EQ(lines[i].point_count, k.point_counts[i]) << k.name;
      EXPECT_FLOAT_EQ(fills[i].baseline, level_y) << k.name;
    }
    if (std::string(k.name) == "crossing") {
      // The top run ends and the bottom run starts on the level, halfway across.
      const auto& a = list.points[lines[0].first_point + 1];
      const auto& b = list.points[lines[1].first_point];
      // Both pieces must contain exactly the same crossing point, or a gap would show between
      // them.
      EXPECT_EQ(a, b);
      EXPECT_FLOAT_EQ(a.y, level_y);
      const auto& p0 = list.points[lines[0].first_point];
      const auto& p1 = list.points[lines[1].first_point + 1];
      // 110 and 90 are equally far from 100, so the crossing lies midway between the two bars.
      EXPECT_FLOAT_EQ(a.x, (p0.x + p1.x) / 2);
    }
  }
}

TEST(BaselineGeometry, NearlyFlatCrossingIsNotSplit) {
  struct Case {
    double above, below;
    std::size_t runs;
  };
  // On a 0..200 scale a price step of 4e-10 is far below 1e-9 px; 4e-6 is not.
  for (const Case& k : {Case{3e-10, 1e-10, 1}, Case{3e-6, 1e-6, 2}}) {
    SCOPED_TRACE(k.above);
    Chart chart(300);
    // The range has to be fixed: auto-scaling would fit it to the tiny difference and spread the
    // two values over the pane.
    chart.engine.panes[0].right_scale.set_auto_scale(false);
    chart.engine.panes[0].right_scale.set_range({0.0, 200.0});
    const auto lines =
        commands_of<render::Polyline>(baseline_entry(chart, {100.0 + k.above, 100.0 - k.below}));
    ASSERT_EQ(lines.size(), k.runs);
    // Unsplit, the piece goes by its midpoint, which lies above the level.
    EXPECT_EQ(lines[0].color, 0x00FF00FFu);
    // Two points in both cases: the two rows when unsplit, or the first row and the crossing when
    // split.
    EXPECT_EQ(lines[0].point_count, 2u);
  }
}

// Works out the expected points directly from the rows and compares them with what the engine
// drew. This guards the shortcut through the summaries as well as the plain reading of rows.
TEST(LineAreaGeometry, AtMostFourPointsAColumnMatchingABruteForceOracle) {
  constexpr std::size_t kRows = 60000;
  std::mt19937 rng(3);
  std::normal_distribution<double> step(0.0, 1.0);
  std::vector<std::int64_t> times(kRows);
  core::ColumnVector<double> values(kRows);
  double v = 500.0;
  for (std::size_t i = 0; i < kRows; ++i) {
    times[i] = 1000 + 60 * static_cast<std::int64_t>(i);
    // The walk goes on under a blank row, so the next value does not depend on the gap.
    v += step(rng);
    // A row in 97 is whitespace.
    values[i] = i % 97 == 5 ? kNaN : v;
  }
  // 150 rows a pixel read the summaries; 4 rows a pixel read every row.
  for (const double width : {400.0, 15000.0}) {
    SCOPED_TRACE(width);
    Chart chart(width);
    // At 400 pixels the bars are about 0.0067 pixels apart, so the lower limit of the spacing has
    // to be below that.
    ASSERT_TRUE(chart.engine.apply_options(R"({"timeScale":{"minBarSpacing":0.0001}})"));
    chart.engine.set_series_type(0, SeriesType::Line);
    ASSERT_TRUE(chart.engine.data.replace_value_rows(0, times, values));
    chart.engine.commit();
    const render::CommandList& list = chart.entry(0, static_cast<std::int64_t>(kRows));
    const core::TimeScale& ts = chart.engine.time_scale;
    const core::PriceScale& scale = chart.engine.panes[0].right_scale;
    const auto range = ts.visible_index_range();
    ASSERT_TRUE(range.has_value());
    // The visible range can reach past the data on both sides; cutting it to the rows keeps the
    // indexes into `values` valid.
    const std::int64_t first = std::max<std::int64_t>(range->left(), 0);
    const std::int64_t last = std::min<std::int64_t>(range->right(), kRows - 1);

    // Per device column: the first, lowest, highest and last row, in row order.
    struct Column {
      std::size_t first, low, high, last;
    };
    std::map<std::int64_t, Column> columns;
    for (std::int64_t l = first; l <= last; ++l) {
      const auto r = static_cast<std::size_t>(l);
      if (std::isnan(values[r]))
        continue;
      // The chart has a scale factor of 1, so the whole part of x is the device column.
      const auto c = static_cast<std::int64_t>(std::floor(ts.index_to_x(l)));
      // Creates the column at its first row with that row in all four roles; later rows find it
      // and just update it.
      const auto [it, fresh] = columns.try_emplace(c, Column{r, r, r, r});
      Column& k = it->second;
      k.last = r;
      // The strict comparisons here and below keep the earliest row when values are equal.
      if (values[r] < values[k.low])
        k.low = r;
      if (values[r] > values[k.high])
        k.high = r;
    }
    std::vector<render::PathPoint> expected;
    // No row has this index, so the very first point is never taken for a repeat.
    std::size_t previous = kRows;
    for (const auto& [c, k] : columns) {
      // Sorting the two extremes by index puts the four rows in row order. A row with several
      // roles then appears next to itself, and comparing with the previous one is enough to drop
      // the repeats.
      for (const std::size_t r : {k.first, std::min(k.low, k.high), std::max(k.low, k.high), k.last}) {
        if (r == previous)
          continue;
        previous = r;
        const auto l = static_cast<std::int64_t>(r);
        // The positions are computed in double and narrowed at the end, as the exact comparison
        // below needs the same floats as the engine's.
        expected.push_back({static_cast<float>(ts.index_to_x(l)),
                            static_cast<float>(scale.price_to_coordinate(values[r], 0.0))});
      }
    }

    const auto lines = commands_of<render::Polyline>(list);
    // Blank rows do not break the line, so a single polyline holds all points.
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<render::PathPoint> drawn(
        list.points.begin() + lines[0].first_point,
        list.points.begin() + lines[0].first_point + lines[0].point_count);
    // Makes sure that the view covered a good part of the plot, since equal but nearly empty lists
    // would prove little.
    EXPECT_GT(columns.size(), 300u);
    EXPECT_EQ(drawn, expected);
    std::map<std::int64_t, int> per_column;
    // Counts the drawn points by column apart from the expected list, so the limit of four is
    // checked on the engine's output itself.
    for (const render::PathPoint& p : drawn)
      ++per_column[static_cast<std::int64_t>(std::floor(p.x))];
    for (const auto& [c, n] : per_column)
      EXPECT_LE(n, 4) << "column " << c;
  }
}

}  // namespace
}  // namespace lumetracharts::engine
