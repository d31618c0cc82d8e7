/*
 * Checks the conversions from double to 32-bit integers: halves round away from zero, NaN becomes
 * 0, and values out of range stop at the limits.
 */
#include "lumetracharts_render/whole_pixels.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace lumetracharts::render {
namespace {

TEST(WholePixels, RoundsHalvesAwayFromZeroAndSaturates) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    std::int32_t rounded, floored, ceiled;
  };
  // Adding 0.5 to 0.49999999999999994 gives exactly 1 in a double, so rounding by adding and
  // flooring would fail that case.
  const Case cases[] = {
      {2.5, 3, 2, 3},
      {-2.5, -3, -3, -2},
      {0.49, 0, 0, 1},
      {nan, 0, 0, 0},
      {1e300, INT32_MAX, INT32_MAX, INT32_MAX},
      {-inf, INT32_MIN, INT32_MIN, INT32_MIN},
      {2147483646.6, INT32_MAX, 2147483646, INT32_MAX},
      {-2147483648.4, INT32_MIN, INT32_MIN, INT32_MIN},
      {-0.5, -1, -1, 0},
      {-0.4, 0, -1, 0},
      {0.49999999999999994, 0, 0, 1},
      {4503599627370495.5, INT32_MAX, INT32_MAX, INT32_MAX},
      {-7.0, -7, -7, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(round_i32(c.value), c.rounded);
    EXPECT_EQ(floor_i32(c.value), c.floored);
    EXPECT_EQ(ceil_i32(c.value), c.ceiled);
  }
  // Halving rounds down, so -1.5 becomes -2, where integer division would give -1.
  EXPECT_EQ(floor_half(-3), -2);
  EXPECT_EQ(floor_half(3), 1);
  EXPECT_EQ(saturate_i32(std::int64_t{1} << 40), INT32_MAX);
}

}  // namespace
}  // namespace lumetracharts::render
