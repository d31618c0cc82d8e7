/*
 * Exercises the engine's pointer gestures: finding a pane from a y coordinate, panning and
 * stretching a price scale, wheel zoom, dragging the time axis, and the readout under the pointer.
 * The drags share one shape: a begin call stores an anchor, each move computes the new state from
 * that anchor, and an end call clears it. The checks look both at the range or bar spacing that
 * results and at the engine revision, since some calls redraw although nothing moved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "engine_test_support.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Panes at [0, 300) and [300, 500).
ChartEngine two_panes() {
  // A new engine already has one pane, so a single add_pane gives two. Tops and heights are
  // written by hand, without a layout pass that could replace them.
  ChartEngine engine(1000, 500, 1);
  EXPECT_TRUE(engine.add_pane(false));
  engine.panes[0].top = 0;
  engine.panes[0].height = 300;
  engine.panes[1].top = 300;
  engine.panes[1].height = 200;
  return engine;
}

TEST(PaneLookup, HalfOpenAndInclusiveBounds) {
  const ChartEngine engine = two_panes();
  struct Case {
    double y;
    std::uint64_t index;
    std::optional<std::uint64_t> containing;
  };
  const Case cases[] = {{299.9, 0, 0},
                        {300.0, 1, 0},
                        {500.0, 1, 1},
                        {500.1, 1, std::nullopt},
                        {800.0, 1, std::nullopt},
                        {-5.0, 1, std::nullopt},
                        {kNaN, 1, std::nullopt},
                        {kInf, 1, std::nullopt}};
  for (const Case& k : cases) {
    EXPECT_EQ(engine.pane_index_at_y(k.y), k.index) << k.y;
    EXPECT_EQ(engine.pane_containing_y(k.y), k.containing) << k.y;
  }
  // Without panes the index is still 0, so a caller has to check that the pane exists before using
  // it as a subscript.
  ChartEngine none(100, 100, 1);
  none.panes.clear();
  EXPECT_EQ(none.pane_index_at_y(10.0), 0u);
}

// A manually scaled right scale of 400 px, margins 0.2 and 0.1, range 100..200.
struct ManualScale {
  ChartEngine engine{1000, 400, 1};
  // Hands out the scale inside the engine by reference, so settings made here are the ones the
  // engine's gesture calls work on.
  core::PriceScale& scale() { return engine.panes[0].right_scale; }
  ManualScale() {
    scale().set_height(400);
    scale().set_top(0);
    scale().set_margins(0.2, 0.1);
    scale().set_margin_pixels(0, 0);
    // The pan test depends on this: a scale that is still auto-scaled ignores a pan.
    scale().set_auto_scale(false);
    scale().set_range({100.0, 200.0});
  }
};

// A drag of 10 px over 279 usable pixels moves a range of 100 by 1000 / 279, about 3.58, so
// 100..200 becomes about 103.58..203.58. Both ends move by the same amount and the range keeps its
// size. An inverted scale moves the other way.
TEST(PriceScalePan, ShiftsByTheUsableHeight) {
  for (const bool inverted : {false, true}) {
    ManualScale m;
    m.scale().set_invert_scale(inverted);
    // Starts the pan on the scale itself and so skips the series hit test. The position counts
    // from the scale's top, which is 0 here, so it equals the pane coordinate.
    m.scale().begin_scale_drag(50.0);
    const std::uint64_t before = m.engine.revision();
    m.engine.price_scale_drag_to(0, PriceScaleKind::Right, 0, 60.0);
    // usable = 400 - 0.3 * 400 - 1 = 279
    const double shift = (inverted ? -10.0 : 10.0) * 100.0 / 279.0;
    ASSERT_TRUE(m.scale().range());
    EXPECT_DOUBLE_EQ(m.scale().range()->min, 100.0 + shift);
    EXPECT_DOUBLE_EQ(m.scale().range()->max, 200.0 + shift);
    EXPECT_GT(m.engine.revision(), before);
    m.engine.end_price_scale_drag(0, PriceScaleKind::Right, 0);
    EXPECT_FALSE(m.scale().pan_anchor());
  }
}

TEST(PriceScalePan, AutoScaleUnknownScalesAndTheHitSeries) {
  ManualScale m;
  m.scale().set_auto_scale(true);
  m.scale().begin_scale_drag(50.0);
  const std::uint64_t scale_revision = m.scale().revision();
  const std::uint64_t before = m.engine.revision();
  m.engine.price_scale_drag_to(0, PriceScaleKind::Right, 0, 90.0);
  // Nothing moves, but the content is redrawn.
  EXPECT_EQ(m.scale().revision(), scale_revision);
  EXPECT_EQ(m.engine.revision(), before + 1);
  // The series generation carries the new revision, which marks the series content as needing a
  // rebuild.
  EXPECT_EQ(m.engine.generations().series_generation, m.engine.revision());

  // Unknown panes, kinds and overlays have no effect at all.
  m.engine.price_scale_drag_to(3, PriceScaleKind::Right, 0, 90.0);
  m.engine.price_axis_drag_to(0, PriceScaleKind::Overlay, 42, 90.0);
  m.engine.zoom_price_scale(0, static_cast<PriceScaleKind>(9), 0, 90.0, 1.0);
  EXPECT_EQ(m.engine.revision(), before + 1);

  // The press pans the scale of the series under the pointer.
  ChartEngine e(1000, 600, 1);
  testing::load(e, 40);
  e.time_scale.set_visible_logical_range(0, 39, false);
  render::RenderFrame frame;
  e.build_frame(frame);
  const double x = e.time_scale.index_to_x(20);
  const double y = *e.series_price_to_y(0, 120.5);
  EXPECT_FALSE(e.begin_price_scale_drag(0, x, y)) << "an auto-scaled scale does not pan";
  // Only the auto-scale flag changes here, so the y computed above still lies on candle 20 for the
  // presses below.
  e.panes[0].right_scale.set_auto_scale(false);
  EXPECT_FALSE(e.begin_price_scale_drag(0, x, 5.0)) << "no series there";
  EXPECT_FALSE(e.begin_price_scale_drag(1, x, y)) << "another pane";
  EXPECT_FALSE(e.begin_price_scale_drag(0, x, kNaN));
  const auto binding = e.begin_price_scale_drag(0, x, y);
  ASSERT_TRUE(binding);
  EXPECT_EQ(binding->kind, PriceScaleKind::Right);
  // The anchor is kept relative to the scale's top, not as the raw pointer y.
  EXPECT_EQ(e.panes[0].right_scale.pan_anchor(), y - e.panes[0].right_scale.top());
}

// A press first goes to a series hit under the pointer. If none is hit, the highlighted series'
// scale takes it, where without a highlight the same press would start nothing.
TEST(PriceScalePan, TheHighlightedSeriesKeepsThePressUnlessAnotherIsHit) {
  ChartEngine e(1000, 600, 1);
  testing::load(e, 40);
  const SeriesId line = e.add_series(SeriesType::Line);
  testing::set_bars(e, line, testing::make_bars(40));
  e.move_series_to_scale(line, PriceScaleKind::Left, 0);
  e.time_scale.set_visible_logical_range(0, 39, false);
  render::RenderFrame frame;
  e.build_frame(frame);
  // Both scales have to be manual, because an auto-scaled one refuses the pan and the test could
  // not tell which scale was chosen.
  e.panes[0].right_scale.set_auto_scale(false);
  e.panes[0].left_scale.set_auto_scale(false);
  // The line's scale shows prices far above its values, so the line lies
  // below the pane.
  e.panes[0].left_scale.set_range({1000.0, 2000.0});
  e.highlight_series(line);
  const double x = e.time_scale.index_to_x(20);
  // Nothing under the pointer: the highlighted line's scale pans.
  EXPECT_EQ(e.begin_price_scale_drag(0, x, 5.0), (ScaleBinding{PriceScaleKind::Left, 0}));
  e.end_price_scale_drag(0, PriceScaleKind::Left, 0);
  // A candle hit where the line is not takes the press.
  const double candle_y = *e.series_price_to_y(0, 120.5);
  // Guards the premise of the next check: if the line were hit here as well, the press could
  // rightly stay with the highlighted series.
  ASSERT_EQ(e.hit_test_series(line, x, candle_y).kind, HIT_NONE);
  EXPECT_EQ(e.begin_price_scale_drag(0, x, candle_y), (ScaleBinding{PriceScaleKind::Right, 0}));
}

// The stretch factor is (distance to the bottom at the press + margin) / (distance now + margin),
// with margin 0.2 * 399 = 79.8. A press at 100 is 300 px from the bottom and a move to 250 leaves
// 150, so the factor is 379.8 / 229.8, about 1.65, and 100..200 widens to about 67.4..232.6 around
// 150.
TEST(PriceAxisStretch, AroundTheMiddleWithAFloor) {
  ManualScale m;
  m.scale().set_auto_scale(true);
  // The press switches auto-scale off and records the distance to the bottom.
  m.engine.begin_price_axis_drag(0, PriceScaleKind::Right, 0, 100.0);
  EXPECT_FALSE(m.scale().auto_scale());
  ASSERT_EQ(m.scale().axis_drag_anchor(), 300.0);

  m.engine.price_axis_drag_to(0, PriceScaleKind::Right, 0, 100.0);
  EXPECT_EQ(m.scale().range(), (core::PriceRange{100.0, 200.0}));
  // Towards the bottom widens the range around its middle.
  m.engine.price_axis_drag_to(0, PriceScaleKind::Right, 0, 250.0);
  const double margin = 399.0 * 0.2;
  const double k = (300.0 + margin) / (150.0 + margin);
  EXPECT_DOUBLE_EQ(m.scale().range()->min, (100.0 - 150.0) * k + 150.0);
  EXPECT_DOUBLE_EQ(m.scale().range()->max, (200.0 - 150.0) * k + 150.0);
  // Far above the scale the range stops at a tenth of its size at the press.
  m.engine.price_axis_drag_to(0, PriceScaleKind::Right, 0, -1e9);
  EXPECT_DOUBLE_EQ(m.scale().range()->max - m.scale().range()->min, 10.0);
  // A pointer that is not a number leaves the range.
  m.engine.price_axis_drag_to(0, PriceScaleKind::Right, 0, 250.0);
  const core::PriceRange kept = *m.scale().range();
  m.engine.price_axis_drag_to(0, PriceScaleKind::Right, 0, kNaN);
  EXPECT_EQ(m.scale().range(), kept);

  m.engine.end_price_axis_drag(0, PriceScaleKind::Right, 0);
  EXPECT_FALSE(m.scale().axis_drag_anchor());
  EXPECT_FALSE(m.scale().gesture_start_range());
}

// The factors fit 1 - delta / 10 held within 0.05..20. A delta of 1 gives 0.9, -200 would give 21
// and stops at 20, and 10 would give 0 and stops at 0.05, so the range can never collapse.
TEST(PriceAxisWheel, ZoomsAroundThePointerWithinClamps) {
  struct Case {
    double delta;
    double factor;  // NaN: the range stays
  };
  for (const Case& k : {Case{1.0, 0.9}, Case{-200.0, 20.0}, Case{10.0, 0.05}, Case{kNaN, kNaN}}) {
    SCOPED_TRACE(k.delta);
    ManualScale m;
    m.scale().set_auto_scale(true);
    m.scale().set_range({100.0, 200.0});
    const double y = 150.0;
    const double p = m.scale().coordinate_to_price(y, 0.0);
    const std::uint64_t before = m.engine.revision();
    m.engine.zoom_price_scale(0, PriceScaleKind::Right, 0, y, k.delta);
    // Both checks hold for the NaN delta as well: the zoom still switches auto-scale off and moves
    // the revision once, and only the range is left alone.
    EXPECT_FALSE(m.scale().auto_scale());
    EXPECT_EQ(m.engine.revision(), before + 1);
    const core::PriceRange r = *m.scale().range();
    if (std::isnan(k.factor)) {
      EXPECT_EQ(r, (core::PriceRange{100.0, 200.0}));
      continue;
    }
    EXPECT_NEAR(r.max - r.min, 100.0 * k.factor, 1e-9);
    // The pointer keeps its price.
    EXPECT_NEAR(m.scale().coordinate_to_price(y, 0.0), p, 1e-9);
  }
}

// The spacing grows in proportion to the distance from the right end. The press at 750 is 250 px
// away with spacing 10, so 500 px away gives 10 * 500 / 250 = 20.
TEST(TimeAxisDrag, SpacingFollowsTheDistanceToTheRightEnd) {
  ChartEngine e(1000, 600, 1);
  testing::load(e, 40);
  e.time_scale.set_bar_spacing(10.0);
  EXPECT_FALSE(e.begin_time_axis_drag(kNaN));
  ASSERT_TRUE(e.begin_time_axis_drag(750.0));
  EXPECT_FALSE(e.begin_time_axis_drag(700.0)) << "one drag at a time";
  std::uint64_t before = e.revision();
  // At the right end the distance is 0 and the spacing stays at 10, yet the revision still moves.
  e.time_axis_drag_to(1000.0);
  EXPECT_EQ(e.time_scale.bar_spacing(), 10.0);
  EXPECT_EQ(e.revision(), before + 1);
  e.time_axis_drag_to(500.0);
  EXPECT_DOUBLE_EQ(e.time_scale.bar_spacing(), 20.0);
  e.time_axis_drag_to(kNaN);
  EXPECT_DOUBLE_EQ(e.time_scale.bar_spacing(), 20.0);
  e.end_time_axis_drag();
  before = e.revision();
  // With the drag ended the move has no anchor and leaves the spacing, but it still counts as one
  // revision.
  e.time_axis_drag_to(100.0);
  EXPECT_DOUBLE_EQ(e.time_scale.bar_spacing(), 20.0);
  EXPECT_EQ(e.revision(), before + 1);
}

TEST(PointerReadout, PriceBarAndTimeUnderThePointer) {
  ChartEngine e(1000, 600, 1);
  testing::load(e, 40);
  e.time_scale.set_visible_logical_range(0, 39, false);
  render::RenderFrame frame;
  e.build_frame(frame);
  const double x = e.time_scale.index_to_x(12);
  const core::PriceScale& scale = e.panes[0].right_scale;

  // Over empty plot: the crosshair scale's price.
  const auto empty = e.price_axis_pointer(x, 20.0);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->hit_series);
  EXPECT_EQ(empty->pane_index, 0u);
  EXPECT_DOUBLE_EQ(empty->price, scale.coordinate_to_price(20.0, 0.0));
  EXPECT_EQ(empty->logical, 12.0);
  // Bars start at 1200 and are 60 apart, so bar 12 has the time 1920.
  EXPECT_EQ(empty->time, 1200.0 + 12 * 60.0);

  // Over a candle: that series' price.
  const double y = *e.series_price_to_y(0, 112.5);
  const auto hit = e.price_axis_pointer(x, y);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->hit_series, SeriesId{0});
  EXPECT_NEAR(hit->price, 112.5, 1e-9);

  // Right of the last bar the index has no time.
  e.time_scale.set_right_offset(5.0);
  e.build_frame(frame);
  const auto past = e.price_axis_pointer(999.0, 20.0);
  ASSERT_TRUE(past);
  EXPECT_EQ(past->logical, 44.0);
  EXPECT_FALSE(past->time);

  // Unlike pane_index_at_y, the readout does not fall back to a nearby pane: a NaN in either
  // coordinate or a point beyond an edge gives no result.
  const std::pair<double, double> outside[] = {
      {kNaN, 20.0}, {x, kNaN}, {-1.0, 20.0}, {1000.5, 20.0}, {x, 900.0}};
  for (const auto& [px, py] : outside)
    EXPECT_FALSE(e.price_axis_pointer(px, py)) << px << ", " << py;
}

}  // namespace
}  // namespace lumetracharts::engine
