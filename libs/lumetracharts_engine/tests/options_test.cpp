/*
 * Feeds JSON option text to a chart engine and checks which values it stores, how far its revision
 * moves and which panes see the change. Later tests work on the state behind those options:
 * scrolling to the newest bars, reading and setting the visible time range, and advancing the
 * clock. Each test builds its own engine, so revision counts start at zero, and the plot width is
 * written directly where a calculation depends on it.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "engine_test_support.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {
namespace {

using testing::load;

TEST(Options, NonJsonTextIsRefusedAndChangesNothing) {
  ChartEngine e(1024, 640, 1);
  EXPECT_FALSE(e.apply_options("{\"timeScale\":"));
  EXPECT_EQ(e.revision(), 0U);
  EXPECT_EQ(e.options.revision(), 0U);
}

TEST(Options, TimeScaleKeysStoreValidValuesAndInvalidateTheirSet) {
  struct Case {
    const char* json;
    std::uint64_t revisions;  // own invalidations plus the final one
  };
  // A refused value adds nothing beyond the final step, hence 1 for 1.5 or -1. barSpacing -3 still
  // counts 2, although the option reads 6.0 afterwards, and two keys of timeScale in one text
  // count 2, not 3.
  const Case cases[] = {
      {R"({"timeScale":{"barSpacing":-3}})", 2},
      {R"({"timeScale":{"barSpacing":12}})", 2},
      {R"({"timeScale":{"tickMarkMaxCharacterLength":0}})", 2},
      {R"({"timeScale":{"tickMarkMaxCharacterLength":1.5}})", 1},
      {R"({"timeScale":{"tickMarkMaxCharacterLength":-1}})", 1},
      {R"({"timeScale":{"minimumHeight":-0.0}})", 2},
      {R"({"timeScale":{"minimumHeight":-1}})", 1},
      {R"({"timeScale":{"visible":false,"timeVisible":"yes"}})", 2},
      {R"({"localization":{"dateFormat":"yyyy"}})", 2},
      {R"({"localization":{"dateFormat":7}})", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    ChartEngine e(1024, 640, 1);
    ASSERT_TRUE(e.apply_options(c.json));
    EXPECT_EQ(e.revision(), c.revisions);
  }

  ChartEngine e(1024, 640, 1);
  ASSERT_TRUE(e.apply_options(
      R"({"timeScale":{"barSpacing":-3,"tickMarkMaxCharacterLength":0,"minimumHeight":-0.0,"timeVisible":false},
          "localization":{"dateFormat":"yyyy"},"crosshair":{"mode":7}})"));
  EXPECT_EQ(e.time_scale.bar_spacing_option(), 6.0);
  EXPECT_EQ(e.tick_mark_max_character_length, 8U);
  EXPECT_EQ(e.time_axis_minimum_height, 0.0);
  // -0.0 equals 0.0 in the comparison above, so the sign bit needs its own check.
  EXPECT_FALSE(std::signbit(e.time_axis_minimum_height));
  EXPECT_FALSE(e.time_visible);
  EXPECT_EQ(e.date_format, "yyyy");
  EXPECT_EQ(e.crosshair_mode(), 0);
  ASSERT_TRUE(e.apply_options(R"({"timeScale":{"barSpacing":12,"tickMarkMaxCharacterLength":99999999999}})"));
  EXPECT_EQ(e.time_scale.bar_spacing_option(), 12.0);
  // 99999999999 does not fit in 32 bits and is held at the largest unsigned value.
  EXPECT_EQ(e.tick_mark_max_character_length, 4294967295U);
}

TEST(Options, PriceAxisKeysReachEveryPane) {
  ChartEngine e(1024, 640, 1);
  ASSERT_TRUE(e.add_pane(false));
  ASSERT_TRUE(e.apply_options(
      R"({"rightPriceScale":{"minimumWidth":40,"textColor":"#fff","boldRoundLabels":false},"leftPriceScale":{"ticksVisible":true}})"));
  for (const Pane& p : e.panes) {
    EXPECT_EQ(p.right_scale.minimum_width(), 40.0);
    EXPECT_EQ(p.right_scale.text_color(), "#fff");
    EXPECT_FALSE(p.right_scale.bold_round_labels());
    EXPECT_TRUE(p.left_scale.ticks_visible());
  }
  // A new pane starts from the options record, without the bold flag.
  const auto added = e.add_pane(false);
  EXPECT_EQ(e.panes[*added].right_scale.minimum_width(), 40.0);
  EXPECT_EQ(e.panes[*added].right_scale.text_color(), "#fff");
  EXPECT_TRUE(e.panes[*added].right_scale.bold_round_labels());

  // A negative width leaves the stored 40, while null clears the text colour.
  ASSERT_TRUE(e.apply_options(R"({"rightPriceScale":{"minimumWidth":-5,"textColor":null}})"));
  EXPECT_EQ(e.panes[0].right_scale.minimum_width(), 40.0);
  EXPECT_FALSE(e.panes[0].right_scale.text_color());
}

TEST(Options, ScrollToRealtimeKeepsATenthOfThePlotFree) {
  ChartEngine e(1024, 640, 1);
  load(e, 500);
  // 800 pixels at 8 per bar show 100 bars, and a tenth of them gives the right offset of 10.
  e.plot_width = 800;
  ASSERT_TRUE(e.apply_options(R"({"timeScale":{"barSpacing":8}})"));
  // Both settings start away from the expected result, so the checks show that the scroll sets the
  // offset and turns auto scale back on.
  e.time_scale.set_right_offset(-100);
  e.panes[0].right_scale.set_auto_scale(false);
  e.scroll_to_realtime();
  EXPECT_EQ(e.time_scale.bar_spacing(), 8.0);
  EXPECT_DOUBLE_EQ(e.time_scale.right_offset(), 10.0);
  EXPECT_TRUE(e.panes[0].right_scale.auto_scale());
}

TEST(Options, VisibleTimeRangeReadsAndSetsMergedTimes) {
  ChartEngine e(1024, 640, 1);
  EXPECT_FALSE(e.visible_time_range());
  load(e, 10);
  // Ten bars in a thousand pixels: the range reaches left of bar 0.
  const auto range = e.visible_time_range();
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, 1200.0);
  EXPECT_EQ(range->second, 1200.0 + 9 * 60);

  const auto revision = e.revision();
  // None of these three calls may move the revision: the first range contains no bar, the second
  // has a NaN end and the third runs backwards.
  e.set_visible_time_range(1210, 1250);  // between bars 0 and 1
  e.set_visible_time_range(NAN, 1500);
  e.set_visible_time_range(1500, 1400);
  EXPECT_EQ(e.revision(), revision);
  e.set_visible_time_range(1260, 1500);
  // Bars lie 60 apart from 1200, so 1500 is bar (1500 - 1200) / 60 = 5.
  EXPECT_EQ(e.time_scale.visible_logical_range()->right(), 5.0);
  EXPECT_NE(e.revision(), revision);

  // Bars wider than the scale form no range.
  e.time_scale.set_max_bar_spacing(2000);
  e.time_scale.set_min_bar_spacing(2000);
  EXPECT_FALSE(e.visible_time_range());
}

TEST(Options, ClockInvalidatesOnlyWhenACountdownTicksOrChangesWidth) {
  ChartEngine e(1024, 640, 1);
  testing::set_bars(e, 0, testing::make_bars(21, 0, 60));  // last bar at 1200
  const auto g0 = e.generations();
  e.set_now(1230.2);  // first clock with a countdown: layout
  EXPECT_NE(e.generations().layout_generation, g0.layout_generation);
  const auto g1 = e.generations();
  e.set_now(1230.9);  // same whole second
  EXPECT_EQ(e.generations(), g1);
  e.set_now(1231.5);  // a tick of the same width
  EXPECT_EQ(e.generations().layout_generation, g1.layout_generation);
  EXPECT_NE(e.generations().pointer_generation, g1.pointer_generation);
  // A clock that is not finite is ignored and the last time stays.
  e.set_now(std::numeric_limits<double>::infinity());
  EXPECT_EQ(*e.now, 1231.5);
}

}  // namespace
}  // namespace lumetracharts::engine
