/*
 * Pins the small mappings that turn raw numbers into drawing choices: a style code to a dash, a
 * width and scale to whole pixels, and a crosshair mode to the one that takes effect, with a fixed
 * result for out-of-range input.
 */
#include "lumetracharts_core/line_style.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace lumetracharts::core {
namespace {

TEST(LineStyle, FiveCodesFoldOntoThreeDashesAndTheRestDrawSolid) {
  EXPECT_EQ(line_dash_for_style(0), LineDash::Solid);
  EXPECT_EQ(line_dash_for_style(1), LineDash::Dotted);
  EXPECT_EQ(line_dash_for_style(2), LineDash::Dashed);
  EXPECT_EQ(line_dash_for_style(3), LineDash::Dashed);
  EXPECT_EQ(line_dash_for_style(4), LineDash::Dotted);
  EXPECT_EQ(line_dash_for_style(5), LineDash::Solid);
  EXPECT_EQ(line_dash_for_style(9), LineDash::Solid);
  EXPECT_EQ(line_dash_for_style(255), LineDash::Solid);
}

TEST(LineStyle, ThicknessFloorsTheScaledWidthWithinOneAndTheI32Range) {
  struct Case {
    double width;
    double scale;
    std::int32_t expected;
  };
  // The product is floored, so 1.7 gives 1 and 1.5 times 2.0 gives 3, then held between 1 and the
  // int32 maximum. NaN gives 1, and 1e300 times 1e10 overflows to infinity, which gives the
  // maximum.
  const Case kCases[] = {
      {0.0, 1.0, 1},
      {-3.0, 1.0, 1},
      {0.4, 1.0, 1},
      {1.5, 2.0, 3},
      {1.7, 1.0, 1},
      {std::nan(""), 2.0, 1},
      {1e300, 1e10, std::numeric_limits<std::int32_t>::max()},
      {std::numeric_limits<double>::infinity(), 1.0, std::numeric_limits<std::int32_t>::max()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(line_thickness_px(c.width, c.scale), c.expected);
  }
}

TEST(LineStyle, CrosshairModesFromFourOnActAsZero) {
  EXPECT_EQ(effective_crosshair_mode(0), 0);
  EXPECT_EQ(effective_crosshair_mode(3), 3);
  EXPECT_EQ(effective_crosshair_mode(4), 0);
  EXPECT_EQ(effective_crosshair_mode(7), 0);
  EXPECT_EQ(effective_crosshair_mode(255), 0);
}

}  // namespace
}  // namespace lumetracharts::core
