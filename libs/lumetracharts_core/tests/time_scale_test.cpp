/*
 * Checks the horizontal scale that maps bar indices to pixels through a width, a bar spacing and a
 * right offset counted in bars from the base index. Width, bar count and base index must be set
 * before anything is visible, and loaded_scale does that. Setters, zooming and dragging change
 * spacing and offset, which are then clamped so that bars stay in view. A revision number tells
 * whether the picture changed, and many tests use it to show that a refused or repeated value did
 * nothing.
 */
#include "lumetracharts_core/time_scale.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "detail/scale_support.hpp"

namespace lumetracharts::core {
namespace {

// 500 bars ending at base index 499 on a 1000-pixel scale.
TimeScale loaded_scale(double width = 1000.0, std::uint64_t bars = 500) {
  TimeScale scale;
  scale.set_width(width);
  scale.set_bar_count(bars);
  scale.set_base_index(static_cast<std::int64_t>(bars) - 1);
  return scale;
}

// The logical position under x: index_to_x solved for the index, less the half bar.
double position_at(const TimeScale& scale, double x) {
  // Needs a base index, since the optional is read without a check. The constant half bar cancels
  // out, as the result is only compared with another one from here.
  return static_cast<double>(*scale.base_index()) + scale.right_offset() -
         (scale.width() - 1.0 - x) / scale.bar_spacing();
}

TEST(TimeScale, NewScaleHasNoVisibleRangeAndPlacesNothing) {
  TimeScale scale;
  EXPECT_FALSE(scale.visible_logical_range());
  EXPECT_FALSE(scale.visible_index_range());
  EXPECT_EQ(scale.index_to_x(0), 0.0);
  EXPECT_EQ(scale.revision(), 1U);
  EXPECT_EQ(scale.bar_spacing(), 6.0);
  EXPECT_TRUE(scale.flag(TimeScaleFlag::RightBarStaysOnScroll));
  EXPECT_FALSE(scale.flag(TimeScaleFlag::LockVisibleTimeRangeOnResize));
}

// With a spacing of 6 the last centre is at 1000 - 3 - 1 = 996. The logical left end is 333.33,
// and the partly visible bar 333 is included in the index range.
TEST(TimeScale, LastBarCentreSitsHalfASpacingAndOnePixelLeftOfTheEdge) {
  const TimeScale scale = loaded_scale();
  EXPECT_DOUBLE_EQ(scale.index_to_x(499), 996.0);
  EXPECT_DOUBLE_EQ(scale.index_to_x(498), 990.0);
  const auto range = scale.visible_logical_range();
  ASSERT_TRUE(range);
  EXPECT_DOUBLE_EQ(range->right(), 499.0);
  EXPECT_DOUBLE_EQ(range->left(), 499.0 - 1000.0 / 6.0 + 1.0);
  EXPECT_EQ(*scale.visible_index_range(), IndexRange(333, 499));
}

// Two bars must stay in view, or one if there is only one. At the far left that means bars 0 and
// 1, so the right end stops at 1.
TEST(TimeScale, ScrollingStopsWithTheLastOrFirstBarsStillInView) {
  TimeScale future = loaded_scale();
  future.set_right_offset_option(1e6);
  EXPECT_DOUBLE_EQ(future.right_offset(), 1000.0 / 6.0 - 2.0);

  TimeScale single = loaded_scale(1000.0, 1);
  single.set_right_offset_option(1e6);
  EXPECT_DOUBLE_EQ(single.right_offset(), 1000.0 / 6.0 - 1.0);

  TimeScale past = loaded_scale();
  past.set_right_offset_option(-1e6);
  EXPECT_DOUBLE_EQ(past.visible_logical_range()->right(), 1.0);
}

// The live offset and the configured option are separate values. NaN and an unchanged offset must
// leave the revision alone.
TEST(TimeScale, RightOffsetSetterClampsAndLeavesTheOption) {
  TimeScale scale = loaded_scale();
  const auto revision = scale.revision();
  scale.set_right_offset(-3.0);
  EXPECT_EQ(scale.right_offset(), -3.0);
  EXPECT_EQ(scale.right_offset_option(), 0.0);
  EXPECT_NE(scale.revision(), revision);

  const auto unchanged = scale.revision();
  scale.set_right_offset(std::numeric_limits<double>::quiet_NaN());
  scale.set_right_offset(-3.0);
  EXPECT_EQ(scale.right_offset(), -3.0);
  EXPECT_EQ(scale.revision(), unchanged);

  scale.set_right_offset(1e6);
  EXPECT_DOUBLE_EQ(scale.right_offset(), 1000.0 / 6.0 - 2.0);
}

TEST(TimeScale, FixedEdgesHoldTheBarsAgainstTheEdges) {
  TimeScale right = loaded_scale();
  right.set_fix_right_edge(true);
  right.set_right_offset_option(50.0);
  EXPECT_EQ(right.right_offset(), 0.0);

  TimeScale left = loaded_scale();
  left.set_right_offset_option(-1e6);
  // The offset is already far in the past here, so switching the flag on has to pull the bars back
  // by itself.
  left.set_fix_left_edge(true);
  EXPECT_GE(left.visible_logical_range()->left(), -1e-9);
  left.set_right_offset_option(-1e6);
  EXPECT_GE(left.visible_logical_range()->left(), -1e-9);
  left.set_base_index(499);
  EXPECT_GE(left.visible_logical_range()->left(), -1e-9);
}

// Ten bars on 600 pixels need 60 each to fill the width. The upper limit is half the width, 300.
TEST(TimeScale, BothFixedEdgesBoundTheSpacingByWidthOverBars) {
  TimeScale scale = loaded_scale(600.0, 10);
  scale.set_fix_left_edge(true);
  scale.set_fix_right_edge(true);
  EXPECT_DOUBLE_EQ(scale.effective_min_bar_spacing(), 60.0);
  for (const double requested : {1.0, 59.0, 61.0, 1000.0}) {
    SCOPED_TRACE(requested);
    scale.set_bar_spacing(requested);
    EXPECT_GE(scale.bar_spacing(), 60.0);
    EXPECT_LE(scale.bar_spacing(), 300.0);
  }
  scale.zoom(300.0, -5.0, true);
  EXPECT_GE(scale.bar_spacing(), 60.0);
}

// A maximum of zero, negative zero included, stands for half the width, here 500. Zero as a
// minimum is refused, and the default of 0.5 stays.
TEST(TimeScale, SpacingBoundsAcceptZeroMaximumAndRefuseZeroMinimum) {
  TimeScale scale = loaded_scale();
  scale.set_max_bar_spacing(4.0);
  EXPECT_EQ(scale.bar_spacing(), 4.0);
  scale.set_max_bar_spacing(-0.0);
  EXPECT_EQ(scale.effective_max_bar_spacing(), 500.0);

  const auto revision = scale.revision();
  for (const double refused : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
    scale.set_min_bar_spacing(refused);
  for (const double refused : {-1.0, std::numeric_limits<double>::infinity(), std::nan("")})
    scale.set_max_bar_spacing(refused);
  EXPECT_EQ(scale.min_bar_spacing(), 0.5);
  EXPECT_EQ(scale.revision(), revision);
}

TEST(TimeScale, ZoomScalesTheSpacingAndCanKeepTheAnchoredBar) {
  TimeScale still = loaded_scale();
  const auto revision = still.revision();
  still.zoom(500.0, 0.0, true);
  EXPECT_EQ(still.bar_spacing(), 6.0);
  EXPECT_EQ(still.revision(), revision);

  // Without the anchor the right offset is kept and only the spacing grows, from 6 to 12 for a
  // delta of 10.
  TimeScale doubled = loaded_scale();
  doubled.zoom(500.0, 10.0, false);
  EXPECT_EQ(doubled.bar_spacing(), 12.0);
  EXPECT_EQ(doubled.right_offset(), 0.0);

  struct Case {
    double anchor_x;
    double delta;
  };
  for (const Case c : {Case{300.0, 0.5}, Case{123.4, -0.5}, Case{999.0, 3.0}, Case{10.0, -2.0}}) {
    SCOPED_TRACE(c.anchor_x);
    TimeScale scale = loaded_scale();
    // Starting well away from both scroll limits keeps clamping from shifting the anchored
    // position.
    scale.set_right_offset_option(-100.0);
    const double before = position_at(scale, c.anchor_x);
    scale.zoom(c.anchor_x, c.delta, true);
    EXPECT_NE(scale.bar_spacing(), 6.0);
    EXPECT_NEAR(position_at(scale, c.anchor_x), before, 1e-6);
  }
}

// The current width is in the list too: setting it again must not count as a change.
TEST(TimeScale, RefusedWidthsChangeNothing) {
  TimeScale scale = loaded_scale();
  const auto revision = scale.revision();
  for (const double width : {1000.0, 0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()})
    scale.set_width(width);
  EXPECT_EQ(scale.width(), 1000.0);
  EXPECT_EQ(scale.revision(), revision);
}

// Halving the width halves the spacing, so the same bars stay visible; without the lock the
// spacing stays and fewer bars fit.
TEST(TimeScale, LockedResizeScalesTheSpacingWithTheWidth) {
  TimeScale scale = loaded_scale();
  scale.set_flag(TimeScaleFlag::LockVisibleTimeRangeOnResize, true);
  scale.set_width(500.0);
  EXPECT_DOUBLE_EQ(scale.bar_spacing(), 3.0);

  TimeScale unlocked = loaded_scale();
  unlocked.set_width(500.0);
  EXPECT_DOUBLE_EQ(unlocked.bar_spacing(), 6.0);
}

TEST(TimeScale, VisibleLogicalRangeSetsSpacingAndOffset) {
  TimeScale scale = loaded_scale();
  // Both ends are included: 0 to 99 is 100 bars, so the spacing is 1000 / 100 = 10, and the offset
  // is measured from base index 499.
  scale.set_visible_logical_range(0, 99, false);
  EXPECT_DOUBLE_EQ(scale.bar_spacing(), 10.0);
  EXPECT_DOUBLE_EQ(scale.right_offset(), 99.0 - 499.0);

  // The first frame's fit keeps the configured right margin.
  TimeScale fitted = loaded_scale();
  fitted.set_right_offset_option(5.0);
  fitted.set_visible_logical_range(0, 499, true);
  EXPECT_DOUBLE_EQ(fitted.bar_spacing(), 2.0);
  EXPECT_DOUBLE_EQ(fitted.right_offset(), 5.0);
}

// The upper limit is half the width, so without a width it clamps the spacing to 0. The first
// width lifts it only to the minimum of 0.5, not back to the requested 6.
TEST(TimeScale, SpacingClampedAtZeroWidthRisesWithTheFirstWidth) {
  TimeScale scale;
  scale.set_bar_spacing(6.0);
  EXPECT_EQ(scale.bar_spacing(), 0.0);
  EXPECT_EQ(scale.right_offset(), 0.0);
  scale.set_width(800.0);
  EXPECT_EQ(scale.bar_spacing(), 0.5);
}

TEST(TimeScale, NoOperationLeavesAnOffsetThatIsNotANumber) {
  // Before any width the spacing is clamped to 0, and every offset derived
  // by dividing by it used to be NaN or infinite; the scale then never formed
  // a visible range again, or the first commit threw it to the oldest bars.
  struct Case {
    const char* name;
    void (*operation)(TimeScale&);
  };
  const Case cases[] = {
      {"anchored zoom", [](TimeScale& s) { s.zoom(500.0, 0.5, true); }},
      {"key zoom", [](TimeScale& s) { s.zoom(0.0, -0.5, true); }},
      {"zoom with a pixel margin",
       [](TimeScale& s) {
         s.set_right_offset_pixels(60.0);
         s.zoom(500.0, 0.5, false);
       }},
      {"reset with a pixel margin",
       [](TimeScale& s) {
         s.set_right_offset_pixels(60.0);
         s.reset_to_options();
       }},
      {"spacing with a pixel margin",
       [](TimeScale& s) {
         s.set_right_offset_pixels(60.0);
         s.set_bar_spacing(8.0);
       }},
      {"range keeping a pixel margin",
       [](TimeScale& s) {
         s.set_right_offset_pixels(60.0);
         s.set_visible_logical_range(0, 99, true);
       }},
  };
  const TimeScale untouched = loaded_scale();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The operation runs before any size is known; width and bars follow below, as they would on a
    // first commit.
    TimeScale scale;
    c.operation(scale);
    EXPECT_TRUE(std::isfinite(scale.right_offset()));
    scale.set_width(1000.0);
    scale.set_bar_count(500);
    scale.set_base_index(499);
    EXPECT_TRUE(std::isfinite(scale.right_offset()));
    const auto range = scale.visible_logical_range();
    ASSERT_TRUE(range);
    // The newest bars are in view, as on a scale that never met the operation.
    EXPECT_GE(range->right(), untouched.visible_logical_range()->right() - 1e-9);
  }

  // A zoom and a reset at width 0 are no-ops; a zoom is nothing to keep.
  TimeScale before_width;
  before_width.zoom(500.0, 0.5, true);
  before_width.reset_to_options();
  EXPECT_EQ(before_width.revision(), 1U);
  EXPECT_EQ(before_width.bar_spacing(), 6.0);

  // Pointer positions that are not numbers cannot poison a sized scale either.
  for (const double x : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    TimeScale zoomed = loaded_scale();
    zoomed.zoom(x, 1.0, true);
    EXPECT_TRUE(std::isfinite(zoomed.right_offset()));
    EXPECT_TRUE(zoomed.visible_logical_range());
    TimeScale panned = loaded_scale();
    // Dragging has an effect only during a scroll, so the gesture must have begun for the bad
    // position to be tested at all.
    ASSERT_TRUE(panned.begin_scroll(500.0));
    panned.scroll_drag_to(x);
    EXPECT_TRUE(std::isfinite(panned.right_offset()));
    EXPECT_TRUE(panned.visible_logical_range());
  }
}

// The margin is held in pixels and converted again on each spacing change: 60 / 6 = 10 bars, 60 /
// 12 = 5 bars. A reset brings back the spacing of 6 and with it 10 bars.
TEST(TimeScale, PixelMarginKeepsItsWidthWhenTheSpacingChanges) {
  TimeScale scale = loaded_scale();
  scale.set_right_offset_pixels(60.0);
  EXPECT_DOUBLE_EQ(scale.right_offset(), 10.0);
  scale.set_bar_spacing(12.0);
  EXPECT_DOUBLE_EQ(scale.right_offset(), 5.0);
  scale.set_bar_spacing(3.0);
  scale.reset_to_options();
  EXPECT_DOUBLE_EQ(scale.bar_spacing(), 6.0);
  EXPECT_DOUBLE_EQ(scale.right_offset(), 10.0);
}

// Only one gesture can be active, so a second scroll or a scale drag is refused until the first
// ends. Moving 60 pixels left at a spacing of 6 adds 10 bars to the offset, from -100 to -90.
TEST(TimeScale, PanMovesTheOffsetFromWhereItBegan) {
  TimeScale empty;
  EXPECT_FALSE(empty.begin_scroll(10.0));

  TimeScale scale = loaded_scale();
  scale.set_right_offset_option(-100.0);
  ASSERT_TRUE(scale.begin_scroll(500.0));
  EXPECT_FALSE(scale.begin_scroll(400.0));
  EXPECT_FALSE(scale.begin_scale_drag(400.0));
  scale.scroll_drag_to(440.0);
  EXPECT_DOUBLE_EQ(scale.right_offset(), -90.0);
  scale.scroll_drag_to(560.0);
  EXPECT_DOUBLE_EQ(scale.right_offset(), -110.0);
  scale.end_scroll();
  EXPECT_FALSE(scale.gesture_start());
  const auto revision = scale.revision();
  scale.scroll_drag_to(0.0);
  EXPECT_EQ(scale.revision(), revision);
  EXPECT_TRUE(scale.begin_scale_drag(400.0));
  EXPECT_EQ(*scale.gesture_start(), (GestureStart{6.0, -110.0}));
}

TEST(TimeScale, SpacingWiderThanTheScaleLeavesOneVisiblePositionInsteadOfAborting) {
  TimeScale scale = loaded_scale(100.0, 50);
  // The maximum is raised first, since the default limit of half the width, 50, lies below the
  // wanted minimum.
  scale.set_max_bar_spacing(1000.0);
  scale.set_min_bar_spacing(400.0);
  ASSERT_EQ(scale.bar_spacing(), 400.0);
  auto range = scale.visible_logical_range();
  ASSERT_TRUE(range);
  // Only a quarter of a bar fits, so the plain formula would put the left end 0.75 to the right of
  // the right end. The range collapses to one position instead.
  EXPECT_EQ(range->left(), range->right());
  const auto rows = scale.visible_index_range();
  ASSERT_TRUE(rows);
  EXPECT_LE(rows->left(), rows->right());

  // The operations that build the range on the way must not stop either.
  scale.set_fix_left_edge(true);
  scale.set_width(80.0);
  scale.set_base_index(10);
  range = scale.visible_logical_range();
  ASSERT_TRUE(range);
  EXPECT_LE(range->left(), range->right());
}

// Repeating current values, the default bold flag among them, keeps the revision. Clearing the
// base index changes it, because nothing can be placed any more.
TEST(TimeScale, RevisionChangesOnlyWithThePicture) {
  TimeScale scale = loaded_scale();
  auto revision = scale.revision();
  scale.set_flag(TimeScaleFlag::AllowBoldLabels, true);
  scale.set_bar_count(500);
  scale.set_base_index(499);
  scale.set_fix_right_edge(false);
  EXPECT_EQ(scale.revision(), revision);
  scale.set_flag(TimeScaleFlag::AllowBoldLabels, false);
  EXPECT_NE(scale.revision(), revision);
  revision = scale.revision();
  scale.set_base_index(std::nullopt);
  EXPECT_NE(scale.revision(), revision);
}

// Adding one to the largest value wraps to 0, which is passed over in favour of 1.
TEST(TimeScale, RevisionCounterSkipsZeroOnWrap) {
  std::uint64_t revision = std::numeric_limits<std::uint64_t>::max();
  detail::bump_revision(revision);
  EXPECT_EQ(revision, 1U);
  detail::bump_revision(revision);
  EXPECT_EQ(revision, 2U);
}

}  // namespace
}  // namespace lumetracharts::core
