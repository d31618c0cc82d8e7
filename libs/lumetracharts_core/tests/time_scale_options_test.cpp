/*
 * Checks how a JSON patch of options is carried over to a TimeScale. Each test starts from a scale
 * that already has a width and bars, so that spacing and offset take effect at once, then applies
 * a patch and reads the scale back.
 */
#include "lumetracharts_core/time_scale_options.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace lumetracharts::core {
namespace {

TimeScale loaded_scale() {
  TimeScale scale;
  scale.set_width(1000.0);
  scale.set_bar_count(500);
  scale.set_base_index(499);
  return scale;
}

void apply(TimeScale& scale, const char* json) {
  apply_time_scale_options(scale, boost::json::parse(json).as_object());
}

// The JSON parser keeps signed, unsigned and floating numbers as separate kinds, and this patch
// holds all three. The largest unsigned value rounds to the same double as the expected literal.
TEST(TimeScaleOptions, NumbersOfEveryJsonKindReachTheirSetters) {
  TimeScale scale = loaded_scale();
  apply(
      scale,
      R"({"barSpacing": 10, "rightOffset": -3.5, "minBarSpacing": 2.5, "maxBarSpacing": 18446744073709551615})");
  EXPECT_EQ(scale.bar_spacing_option(), 10.0);
  EXPECT_EQ(scale.bar_spacing(), 10.0);
  EXPECT_EQ(scale.right_offset_option(), -3.5);
  EXPECT_EQ(scale.right_offset(), -3.5);
  EXPECT_EQ(scale.min_bar_spacing(), 2.5);
  EXPECT_EQ(scale.max_bar_spacing(), 18446744073709551615.0);
}

TEST(TimeScaleOptions, FlagsReachTheScale) {
  TimeScale scale = loaded_scale();
  apply(scale, R"({"fixLeftEdge": true, "fixRightEdge": true, "lockVisibleTimeRangeOnResize": true,
                   "rightBarStaysOnScroll": false, "shiftVisibleRangeOnNewBar": false,
                   "allowShiftVisibleRangeOnWhitespaceReplacement": true, "allowBoldLabels": false})");
  EXPECT_TRUE(scale.fix_left_edge());
  EXPECT_TRUE(scale.fix_right_edge());
  EXPECT_TRUE(scale.flag(TimeScaleFlag::LockVisibleTimeRangeOnResize));
  EXPECT_FALSE(scale.flag(TimeScaleFlag::RightBarStaysOnScroll));
  EXPECT_FALSE(scale.flag(TimeScaleFlag::ShiftVisibleRangeOnNewBar));
  EXPECT_TRUE(scale.flag(TimeScaleFlag::AllowShiftVisibleRangeOnWhitespaceReplacement));
  EXPECT_FALSE(scale.flag(TimeScaleFlag::AllowBoldLabels));
}

// Kinds are not converted: the string "10" is no number and 1 is no flag. Because the revision
// stays the same, no setter may have changed anything.
TEST(TimeScaleOptions, WrongKindsUnusableNumbersAndForeignKeysAreSkipped) {
  TimeScale scale = loaded_scale();
  const auto revision = scale.revision();
  apply(scale, R"({"barSpacing": "10", "fixLeftEdge": 1, "rightOffset": null, "minBarSpacing": 0,
                   "maxBarSpacing": -4, "rightOffsetPixels": "8",
                   "timeVisible": true, "visible": false, "tickMarkMaxCharacterLength": 3})");
  // A separate patch, because repeating a key within one object would hide the earlier value.
  // 1e400 is too large for a double.
  apply(scale, R"({"barSpacing": -2, "rightOffset": 1e400})");
  EXPECT_EQ(scale.bar_spacing(), 6.0);
  EXPECT_FALSE(scale.fix_left_edge());
  EXPECT_FALSE(scale.right_offset_pixels());
  EXPECT_EQ(scale.revision(), revision);
}

// 60 pixels at the new spacing of 12 are 5 bars; the old spacing of 6 would give 10, even though
// the margin comes first in the patch.
TEST(TimeScaleOptions, PixelMarginInTheSamePatchFollowsTheNewSpacing) {
  TimeScale scale = loaded_scale();
  apply(scale, R"({"rightOffsetPixels": 60, "barSpacing": 12})");
  EXPECT_DOUBLE_EQ(scale.right_offset(), 5.0);
}

}  // namespace
}  // namespace lumetracharts::core
