/*
 * Builds frames from small charts and checks which cached lists were made again, what commands
 * they hold and how they merge into a pane's layers. The counter tests share one pattern: build to
 * fill the caches, change one input, build again and compare the counters of that last build.
 * Other tests read positions and colours from the frame or from the pane caches the engine keeps
 * between builds. The assembly tests fill a pane cache by hand, so that the expected indexes and
 * coordinates follow from a few points.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine_test_support.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/frame_assembly.hpp"
#include "lumetracharts_engine/frame_grid.hpp"
#include "lumetracharts_engine/frame_metrics.hpp"

namespace lumetracharts::engine {
namespace {

using render::CommandKind;
using render::CommandLayer;
using render::PathPoint;
using render::RenderCommand;
using testing::make_bars;
using testing::set_bars;

// Candles on the right scale and a volume histogram on the default scale,
// 40 bars filling a 1000-pixel plot.
struct CandlesAndVolume {
  ChartEngine engine{1000, 600, 1};
  SeriesId volume = 0;
  testing::Bars bars = make_bars(40);
  std::vector<double> volumes;

  // The data and the plot width come before the visible range: fitting bars 0 to 39 into the plot
  // needs both.
  CandlesAndVolume() {
    engine.time_scale.set_width(1000);
    set_bars(engine, 0, bars);
    volume = engine.add_series(SeriesType::Histogram);
    engine.move_series_to_scale(volume, PriceScaleKind::Default, 0);
    // The values cycle through 10 to 16: bar 3 has 13, and the largest, 16, comes at bars 6, 13,
    // 20, 27 and 34.
    for (std::size_t i = 0; i < bars.times.size(); ++i)
      volumes.push_back(10.0 + static_cast<double>(i % 7));
    set_volume();
    engine.time_scale.set_visible_logical_range(0, 39, false);
  }
  void set_volume() {
    // ASSERT_TRUE needs a function that returns void and, on failure, leaves just this one, so the
    // caller carries on. One array serves as all four value columns.
    ASSERT_TRUE(engine.set_series_data(volume, bars.times, volumes, volumes, volumes, volumes).has_value());
  }
  // Resetting first makes the counters speak for this build alone, however many came before it.
  void build(render::RenderFrame& frame) {
    engine.reset_frame_build_counters();
    engine.build_frame(frame);
  }
};

bool same_panes(const render::RenderFrame& a, const render::RenderFrame& b) {
  if (a.panes.size() != b.panes.size())
    return false;
  for (std::size_t p = 0; p < a.panes.size(); ++p) {
    if (a.panes[p].layers != b.panes[p].layers || a.panes[p].points != b.panes[p].points ||
        !(a.panes[p].clip == b.panes[p].clip))
      return false;
  }
  return true;
}

// The first build fills empty caches, with one entry for the candles and one for the volume, hence
// two series rebuilds. The second finds its inputs unchanged and must leave the counters at their
// defaults, candidate_rows included.
TEST(FrameBuild, SecondBuildRebuildsNothingAndYieldsTheSameFrame) {
  CandlesAndVolume chart;
  render::RenderFrame frame;
  chart.build(frame);
  const FrameBuildCounters& c = chart.engine.frame_build_counters();
  EXPECT_EQ(c.pane_layouts, 1u);
  EXPECT_EQ(c.auto_scale_passes, 1u);
  EXPECT_EQ(c.grid_rebuilds, 1u);
  EXPECT_EQ(c.series_entry_rebuilds, 2u);
  EXPECT_EQ(c.drawings_rebuilds, 1u);
  EXPECT_EQ(c.overlay_rebuilds, 1u);
  EXPECT_EQ(c.alert_lines_rebuilds, 1u);
  EXPECT_GT(c.candidate_rows, 0u);
  ASSERT_EQ(frame.panes.size(), 1u);
  EXPECT_FALSE(frame.panes[0].layers[0].empty());
  EXPECT_FALSE(frame.panes[0].layers[1].empty());
  EXPECT_TRUE(frame.panes[0].layers[2].empty());

  // A copy, because the next build writes into the same frame object.
  const render::RenderFrame first = frame;
  const std::uint64_t revision = chart.engine.revision();
  chart.build(frame);
  EXPECT_EQ(chart.engine.frame_build_counters(), FrameBuildCounters{});
  EXPECT_EQ(chart.engine.revision(), revision);
  EXPECT_TRUE(same_panes(frame, first));
}

// Series are cached entry by entry, so new volume data must leave the candles' entry at its older
// generation. The series extras are one list for the pane and take the new generation as well.
TEST(FrameBuild, OneSeriesDataChangeRebuildsThatEntryAndTheExtras) {
  CandlesAndVolume chart;
  render::RenderFrame frame;
  chart.build(frame);
  chart.build(frame);
  // Same times and the same largest volume: the scales keep their ranges.
  chart.volumes[3] = 11.5;
  // Bar 3 drops from 13 to 11.5, inside the volumes' span of 10 to 16. The auto-scale pass still
  // has to run to find that out, so one pass is expected without a grid rebuild.
  chart.set_volume();
  chart.build(frame);
  const FrameBuildCounters& c = chart.engine.frame_build_counters();
  EXPECT_EQ(c.series_entry_rebuilds, 1u);
  EXPECT_EQ(c.grid_rebuilds, 0u);
  EXPECT_EQ(c.pane_layouts, 0u);
  EXPECT_EQ(c.auto_scale_passes, 1u);
  const PaneLayerCache& cache = chart.engine.frame_cache.pane_caches[0];
  EXPECT_EQ(cache.series_extras.generation, chart.engine.generations().series_generation);
  for (const SeriesLayerEntry& entry : cache.series_entries) {
    if (entry.series == chart.volume)
      EXPECT_EQ(entry.generation, chart.engine.generations().series_generation);
    else
      EXPECT_LT(entry.generation, chart.engine.generations().series_generation);
  }
}

TEST(FrameBuild, PointerMoveRebuildsOnlyTheOverlays) {
  CandlesAndVolume chart;
  ASSERT_TRUE(chart.engine.add_pane(true).has_value());
  render::RenderFrame frame;
  chart.build(frame);
  chart.engine.place_pointer(PointerPoint{100, 100});
  chart.build(frame);
  // Two panes have an overlay list each, hence 2. Comparing the whole struct also pins the other
  // counters at their defaults, so a stray grid or series rebuild fails here.
  FrameBuildCounters expected;
  expected.overlay_rebuilds = 2;
  EXPECT_EQ(chart.engine.frame_build_counters(), expected);
}

// A hovered series is no frame input: the pointer leaving, which takes the
// hover away, must redraw the overlay itself, or the series stays drawn as
// hovered. No pointer was placed, so only the hover goes.
TEST(FrameBuild, LeavingThePointerRedrawsTheOverlayAHoveredSeriesWasDrawnIn) {
  CandlesAndVolume chart;
  render::RenderFrame frame;
  ASSERT_TRUE(chart.engine.hover_series(chart.volume));
  chart.build(frame);
  const std::uint64_t hovered = chart.engine.generations().overlay_generation;

  chart.engine.leave_pointer();
  EXPECT_FALSE(chart.engine.hovered_series().has_value());
  // Checked before the next build, so the rise must come from leave_pointer() itself and not from
  // a comparison of frame inputs.
  EXPECT_GT(chart.engine.generations().overlay_generation, hovered);
  chart.build(frame);
  FrameBuildCounters expected;
  expected.overlay_rebuilds = 1;
  EXPECT_EQ(chart.engine.frame_build_counters(), expected);
}

// A change of drawings takes the overlay with it, because a selected drawing and its handles are
// drawn there. An alert change stays within the alert lines.
TEST(FrameBuild, DrawingAndAlertChangesRebuildOnlyTheirLists) {
  CandlesAndVolume chart;
  render::RenderFrame frame;
  chart.build(frame);
  chart.engine.invalidate_drawings();
  chart.build(frame);
  FrameBuildCounters expected;
  expected.drawings_rebuilds = 1;
  expected.overlay_rebuilds = 1;
  EXPECT_EQ(chart.engine.frame_build_counters(), expected);
  chart.engine.invalidate_price_alerts();
  chart.build(frame);
  expected = {};
  expected.alert_lines_rebuilds = 1;
  EXPECT_EQ(chart.engine.frame_build_counters(), expected);
}

// Two separators take 2 of the 302 pixels, and the remaining 300 are split by stretch into three
// times 100. The tops then advance by 101: 0, 101 and 202.
TEST(FrameBuild, PanesShareThePlotHeightWithOnePixelPerSeparator) {
  ChartEngine e(1000, 302, 1);
  ASSERT_TRUE(e.add_pane(true).has_value());
  ASSERT_TRUE(e.add_pane(true).has_value());
  render::RenderFrame frame;
  e.build_frame(frame);
  ASSERT_EQ(frame.panes.size(), 3u);
  for (std::size_t p = 0; p < 3; ++p) {
    EXPECT_DOUBLE_EQ(e.panes[p].height, 100.0);
    EXPECT_DOUBLE_EQ(e.panes[p].top, 101.0 * static_cast<double>(p));
    EXPECT_EQ(e.panes[p].right_scale.height(), 100.0);
    EXPECT_EQ(frame.panes[p].clip, (render::ClipRect{0, static_cast<std::uint32_t>(101 * p), 1000, 100}));
  }
  // Weights below 0.01 count as 0.01: a zero stretch takes as much as 0.01.
  e.panes[0].stretch = 0.0;
  e.panes[1].stretch = -4.0;
  e.panes[2].stretch = 0.01;
  e.resize(999, e.height(), e.scale_factor());  // a viewport change lays the panes out again
  e.build_frame(frame);
  // The three weights all count as 0.01, so the panes are equal again: 300 / 3 = 100. Without the
  // lower bound, 0, -4 and 0.01 would add up to a negative sum.
  EXPECT_DOUBLE_EQ(e.panes[0].height, 100.0);
  EXPECT_DOUBLE_EQ(e.panes[2].top, 202.0);
}

// The frame arrives with three panes and a leftover rectangle, to show that a build cuts and
// empties what an earlier one left behind.
TEST(FrameBuild, AnEngineWithoutPanesGetsOneEmptyPaneFrame) {
  ChartEngine e(1000, 600, 1);
  testing::load(e, 20);
  e.panes.clear();
  render::RenderFrame frame;
  frame.panes.resize(3);
  frame.panes[0].layers[1].push_back(render::FillRect{});
  e.build_frame(frame);
  ASSERT_EQ(frame.panes.size(), 1u);
  for (const auto& layer : frame.panes[0].layers)
    EXPECT_TRUE(layer.empty());
  EXPECT_FALSE(frame.panes[0].clip.applies());
}

// Without a visible range neither grid lines nor series entries are made, yet the background is
// still painted. The colour that cannot be parsed falls back to 0x141414FF, while #ff0000 becomes
// 0xFF0000FF, with red first and alpha last.
TEST(FrameBuild, EmptyVisibleRangeLeavesOnlyTheGradient) {
  ChartEngine e(1000, 600, 1);
  testing::set_bars(e, 0, make_bars(20));  // no time-scale width
  ASSERT_TRUE(e.apply_options(R"({"layout":{"background":{"type":"vertical_gradient","topColor":"#ff0000",
                                  "bottomColor":"nonsense"}}})")
                  .has_value());
  render::RenderFrame frame;
  e.build_frame(frame);
  EXPECT_EQ(e.frame_build_counters().series_entry_rebuilds, 0u);
  const auto& layer0 = frame.panes[0].layers[0];
  ASSERT_EQ(layer0.size(), 1u);
  const auto* gradient = layer0[0].get_if<render::GradientRect>();
  ASSERT_NE(gradient, nullptr);
  EXPECT_EQ(gradient->top_color, 0xFF0000FFu);
  EXPECT_EQ(gradient->bottom_color, 0x141414FFu);
  EXPECT_TRUE(frame.panes[0].layers[1].empty());
}

TEST(FrameBuild, BackgroundGradientOnlyForTheExactTypes) {
  for (const char* type : {"gradient", "vertical_gradient", "Gradient", "solid"}) {
    SCOPED_TRACE(type);
    CandlesAndVolume chart;
    ASSERT_TRUE(
        chart.engine.apply_options(std::string(R"({"layout":{"background":{"type":")") + type + "\"}}}")
            .has_value());
    // A plot start other than 0 makes a repeated shift visible: the gradient would then lie at 60
    // instead of 30.
    chart.engine.plot_left = 30;
    render::RenderFrame frame;
    chart.build(frame);
    const auto& layer0 = frame.panes[0].layers[0];
    const bool gradient = !layer0.empty() && layer0[0].kind() == CommandKind::GradientRect;
    EXPECT_EQ(gradient,
              std::string_view(type) == "gradient" || std::string_view(type) == "vertical_gradient");
    if (gradient) {
      // Already a device x: the plot shift leaves it.
      EXPECT_EQ(layer0[0].get_if<render::GradientRect>()->x, 30.0f);
    }
  }
}

TEST(FrameBuild, GridLinesSpanThePaneAndPlot) {
  CandlesAndVolume chart;
  render::RenderFrame frame;
  chart.build(frame);
  const auto& grid = chart.engine.frame_cache.pane_caches[0].grid.list.commands;
  std::size_t vertical = 0, horizontal = 0;
  for (const RenderCommand& c : grid) {
    if (const auto* v = c.get_if<render::VerticalLine>()) {
      ++vertical;
      // Grid lines run one pixel past both ends: -1 to 601 for the height of 600, and -1 to 1001
      // for the width of 1000.
      EXPECT_EQ(v->y0, -1);
      EXPECT_EQ(v->y1, 601);
      EXPECT_EQ(v->color, 0x262626FFu);
      EXPECT_EQ(v->line_style, 2u);
    } else if (const auto* h = c.get_if<render::HorizontalLine>()) {
      ++horizontal;
      EXPECT_EQ(h->x0, -1);
      EXPECT_EQ(h->x1, 1001);
    }
  }
  EXPECT_GT(vertical, 0u);
  EXPECT_GT(horizontal, 0u);
}

TEST(FrameBuild, VerticalGridLinesAreTheTickMarksInView) {
  // Ten-minute bars: marks on every bar, heavier ones on the hours and days.
  ChartEngine e{1000, 600, 1};
  e.time_scale.set_width(1000);
  set_bars(e, 0, make_bars(3000, 1200, 600));
  const auto expect_marks_in_view = [&e] {
    render::RenderFrame frame;
    e.build_frame(frame);
    const auto visible = e.time_scale.visible_index_range();
    ASSERT_TRUE(visible);
    // The visible range can reach past the data, so it is cut to bars 0 to 2999. In the view from
    // 2960 to 3059, bars 3000 and up have no marks.
    const std::int64_t left = std::max<std::int64_t>(visible->left(), 0);
    const std::int64_t right = std::min<std::int64_t>(visible->right(), 2999);
    std::vector<std::int32_t> expected;
    for (const core::TimeTickMark& mark : e.tick_marks.marks_for_spacing(
             e.time_scale.bar_spacing(), 10.0 * static_cast<double>(e.tick_mark_max_character_length))) {
      if (mark.index >= left && mark.index <= right)
        expected.push_back(static_cast<std::int32_t>(std::lround(e.time_scale.index_to_x(mark.index))));
    }
    std::vector<std::int32_t> drawn;
    for (const RenderCommand& c : e.frame_cache.pane_caches[0].grid.list.commands) {
      if (const auto* v = c.get_if<render::VerticalLine>())
        drawn.push_back(v->x);
    }
    // Two empty lists would be equal, so at least one mark has to be in view.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(drawn, expected);
  };
  // The views touch both ends of the data, and the last one runs beyond it. Nothing is invalidated
  // by hand here: the build has to notice the moved time scale itself.
  for (const std::int64_t first : {0, 1, 1234, 2899, 2960}) {
    SCOPED_TRACE(first);
    e.time_scale.set_visible_logical_range(first, first + 99, false);
    expect_marks_in_view();
  }
  // Wheel notches at the pointer, in and then far out, as the chart view
  // zooms: the label step changes on the way.
  for (const double delta : {1.5, 1.5, 1.5, -1.5, -1.5, -1.5, -1.5, -1.5, -1.5, -1.5, -1.5, -1.5, 0.7}) {
    SCOPED_TRACE(::testing::Message()
                 << "zoomed by " << delta << " to spacing " << e.time_scale.bar_spacing());
    e.time_scale.zoom(300.0, delta, true);
    e.invalidate_all();
    expect_marks_in_view();
  }
}

OverlayScale overlay_scale(std::uint32_t id, std::uint64_t order, std::uint8_t side) {
  OverlayScale o;
  o.id = id;
  o.order = order;
  o.side = side;
  o.visible = true;
  return o;
}

// A scale can carry the grid when it is visible and has a series on it. Among such scales the
// lower order wins: the left one with 0 beats the overlay with 1. When the right scale and the
// overlay both have order 0, the right one is taken. The default scale is passed over.
TEST(FrameBuild, GridScaleByOrderKeyAndSide) {
  struct Case {
    const char* name;
    const char* options;
    PriceScaleKind main_kind;
    std::uint64_t overlay_order;
    std::uint8_t overlay_side;
    std::optional<ScaleBinding> expected;
  };
  const ScaleBinding right{PriceScaleKind::Right, 0};
  const ScaleBinding left{PriceScaleKind::Left, 0};
  const ScaleBinding overlay{PriceScaleKind::Overlay, 7};
  const Case cases[] = {
      {"overlay of key 0 ties with the right scale", "{}", PriceScaleKind::Right, 0, SIDE_RIGHT, right},
      {"lower key wins", R"({"rightPriceScale":{"visible":true}})", PriceScaleKind::Right, 0, SIDE_LEFT,
       right},
      {"hidden right scale", R"({"rightPriceScale":{"visible":false}})", PriceScaleKind::Right, 3, SIDE_RIGHT,
       overlay},
      {"left scale", R"({"leftPriceScale":{"visible":true}})", PriceScaleKind::Left, 1, SIDE_RIGHT, left},
      {"hidden left scale", "{}", PriceScaleKind::Left, 1, SIDE_RIGHT, overlay},
      {"only the default scale", "{}", PriceScaleKind::Default, 0, SIDE_RIGHT, overlay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChartEngine e(1000, 600, 1);
    ASSERT_TRUE(e.apply_options(c.options).has_value());
    // The overlay has to be in the pane before a series is moved onto it: a build with a series on
    // a missing overlay aborts, as SeriesOnAMissingOverlayIsABrokenInvariant shows.
    e.panes[0].overlays.push_back(overlay_scale(7, c.overlay_order, c.overlay_side));
    e.move_series_to_scale(0, c.main_kind, 0);
    const SeriesId second = e.add_series(SeriesType::Line);
    e.move_series_to_scale(second, PriceScaleKind::Overlay, 7);
    e.panes[0].right_order = 1;
    e.panes[0].left_order = 0;
    if (c.main_kind == PriceScaleKind::Right)
      e.panes[0].right_order = 0;
    std::vector<ScaleBinding> scratch;
    EXPECT_EQ(grid_price_scale(e, 0, scratch), c.expected);
  }
  // No visible scale with a series: no grid scale.
  ChartEngine e(1000, 600, 1);
  // The right scale is visible by default, as the first case shows, but with the engine's one
  // series on the default scale it has nothing on it.
  e.move_series_to_scale(0, PriceScaleKind::Default, 0);
  std::vector<ScaleBinding> scratch;
  EXPECT_EQ(grid_price_scale(e, 0, scratch), std::nullopt);
}

// NaN, zero, tiny and negative scale factors all end up as 0.01: 1000 pixels become 10 device
// pixels, and a plot start of 10 becomes 0.1, which comes out as 0.
TEST(FrameMetrics, ScaleFactorFloorAndDeviceSizes) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  for (const double d : {kNaN, 0.0, 0.001, -2.0}) {
    const FrameMetrics m = compute_frame_metrics(d, 1000, 500, 10);
    EXPECT_DOUBLE_EQ(m.sx, 0.01);
    EXPECT_DOUBLE_EQ(m.sy, 0.01);
    EXPECT_EQ(m.device_width, 10u);
    EXPECT_EQ(m.plot_x, 0u);
    EXPECT_EQ(m.W, 1);
  }
  // 1001 * 1.5 = 1501.5 rounds to 1502 device pixels, and the expected ratio 1502 / 1001 comes
  // from that rounded width, not from 1.5. At this ratio the plot start of 21 lies at about 31.5
  // and becomes 32.
  const FrameMetrics m = compute_frame_metrics(1.5, 1001, 0, 21);
  EXPECT_DOUBLE_EQ(m.sx, 1502.0 / 1001.0);
  EXPECT_DOUBLE_EQ(m.sy, 1.0);  // a zero height counts as one pixel
  EXPECT_EQ(m.device_width, 1502u);
  EXPECT_EQ(m.plot_x, 32u);
  EXPECT_EQ(m.line_px, 2);
  EXPECT_EQ(m.line_px_half, -1);
  EXPECT_EQ(m.line_px2, 3);
  EXPECT_EQ(m.cap_px, 2);
}

render::CommandList path_list(std::vector<PathPoint> points, CommandLayer commands) {
  render::CommandList list;
  list.points = std::move(points);
  list.commands = std::move(commands);
  return list;
}

// Each cached list numbers its points from 0 and measures x from the plot's left edge. Assembly
// joins the lists into one pane, moves the point indexes by the points already there and adds
// plot_x, here 7. The gradient holds a device x already, so it stays at 7 while the vertical line
// goes from 5 to 12.
TEST(PaneAssembly, RebasesPointIndexesAndShiftsByThePlotX) {
  PaneLayerCache cache;
  cache.clip = {7, 0, 100, 50};
  cache.grid.list =
      path_list({}, {render::GradientRect{7, 0, 100, 50, 1, 2}, render::VerticalLine{5, 0, 50, 1, 3, 0}});
  SeriesLayerEntry entry;
  entry.series = 4;
  entry.list =
      path_list({{1, 1}, {2, 2}}, {render::Polyline{0, 2, 1, 5, 0, 0}, render::FillRect{10, 1, 2, 3, 6}});
  cache.series_entries.push_back(entry);
  cache.overlay.list = path_list({{3, 3}}, {render::AreaFill{0, 1, 9, 1, 2, 0}});
  // A drawings list: one drawing's region, then a preview.
  cache.drawings.list =
      path_list({{5, 5}, {6, 6}, {7, 7}}, {render::Polyline{0, 2, 1, 1, 0, 0}, render::BandFill{2, 2, 1, 4}});
  // The region covers command 0 with points 0 and 1; the preview starts at command 1 and point 2.
  // These two parts of one list end up on either side of the series.
  cache.drawing_regions.push_back({0, 1, 0, 2, 1});
  cache.drawings_preview_start = {1, 2};

  SeriesFrameStyle style;
  style.series = 4;
  style.pane_live = true;
  style.visible = true;
  const SeriesFrameStyle styles[] = {style};
  FrameMetrics metrics;
  metrics.plot_x = 7;
  render::PaneFrame out;
  assemble_pane_frame(cache, styles, 0, true, metrics, out);

  EXPECT_EQ(out.clip, cache.clip);
  ASSERT_EQ(out.layers[0].size(), 2u);
  EXPECT_EQ(out.layers[0][0].get_if<render::GradientRect>()->x, 7.0f);
  EXPECT_EQ(out.layers[0][1].get_if<render::VerticalLine>()->x, 12);
  // Layer 1: drawing region, series, preview, overlay.
  ASSERT_EQ(out.layers[1].size(), 5u);
  ASSERT_EQ(out.points.size(), 6u);
  // The parts bring 2, 2, 1 and 1 points, so they begin at 0, 2, 4 and 5 in the pane. The band's
  // index 2 counts from the start of the drawings list, where its own part also begins at 2, hence
  // 2 - 2 + 4 = 4.
  EXPECT_EQ(out.layers[1][0].get_if<render::Polyline>()->first_point, 0u);
  EXPECT_EQ(out.layers[1][1].get_if<render::Polyline>()->first_point, 2u);
  EXPECT_EQ(out.layers[1][2].get_if<render::FillRect>()->x, 17);
  const auto* band = out.layers[1][3].get_if<render::BandFill>();
  ASSERT_NE(band, nullptr);
  EXPECT_EQ(band->upper_first_point, 4u);
  EXPECT_EQ(band->lower_first_point, 4u);
  EXPECT_EQ(out.layers[1][4].get_if<render::AreaFill>()->first_point, 5u);
  const std::vector<PathPoint> points{{12, 5}, {13, 6}, {8, 1}, {9, 2}, {14, 7}, {10, 3}};
  EXPECT_EQ(out.points, points);
  EXPECT_TRUE(out.layers[2].empty());

  // Without a plot x nothing moves; a second assembly starts afresh.
  metrics.plot_x = 0;
  assemble_pane_frame(cache, styles, 0, false, metrics, out);
  // The line at 5 also shows that the first call shifted copies and left the cache as it was. Six
  // points rather than twelve mean that the output was emptied first.
  EXPECT_EQ(out.layers[0][1].get_if<render::VerticalLine>()->x, 5);
  EXPECT_EQ(out.points.size(), 6u);
  EXPECT_EQ(out.points[0], (PathPoint{5, 5}));
}

// The first call starts at command 5 of a list with one command; with no command left, its points
// are not copied either. The second call copies that command and, from point 1 on, the single
// point there is: 3 + 1 = 4.
TEST(PaneAssembly, LayerPartsAreClampedToTheList) {
  const render::CommandList list = path_list({{1, 1}, {2, 2}}, {render::Polyline{1, 1, 1, 1, 0, 0}});
  CommandLayer commands;
  std::vector<PathPoint> points{{0, 0}, {0, 0}, {0, 0}};
  extend_layer_part(list, 5, 9, 0, 2, commands, points);
  EXPECT_TRUE(commands.empty());
  EXPECT_EQ(points.size(), 3u);
  extend_layer_part(list, 0, 9, 1, 9, commands, points);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(points.size(), 4u);
  // Point 1 of the list is now point 3 of the pane.
  EXPECT_EQ(commands[0].get_if<render::Polyline>()->first_point, 3u);
}

TEST(FrameBuild, SeriesOnAMissingOverlayIsABrokenInvariant) {
  CandlesAndVolume chart;
  ChartEngineTestPeer::record(chart.engine, 0).price_scale = {PriceScaleKind::Overlay, 99};
  render::RenderFrame frame;
  // EXPECT_DEATH runs the build in a child process, so the abort does not end the test run, and
  // matches the text against the child's stderr.
  EXPECT_DEATH(chart.engine.build_frame(frame),
               "live series and primitives reference a live pane price scale");
}

}  // namespace
}  // namespace lumetracharts::engine
