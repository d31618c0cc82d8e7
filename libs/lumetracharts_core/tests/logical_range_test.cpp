/*
 * Pins down how the two range types treat inverted, NaN and huge ends. The make functions answer
 * ends that are out of order with an empty result, while the constructors end the process, so a
 * caller goes through make unless the order is already known. Widening turns fractional ends into
 * whole indices that cover them.
 */
#include "lumetracharts_core/logical_range.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace lumetracharts::core {
namespace {

TEST(LogicalRange, MakeRefusesInvertedAndNaNEnds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(LogicalRange::make(2.0, 1.0));
  EXPECT_FALSE(LogicalRange::make(nan, 1.0));
  EXPECT_FALSE(LogicalRange::make(1.0, nan));
  ASSERT_TRUE(LogicalRange::make(1.0, 1.0));
  EXPECT_EQ(*LogicalRange::make(-1.5, 3.0), LogicalRange(-1.5, 3.0));
  EXPECT_FALSE(IndexRange::make(5, 4));
  EXPECT_EQ(*IndexRange::make(4, 4), IndexRange(4, 4));
}

TEST(LogicalRange, WideningFloorsTheLeftAndCeilsTheRightWithSaturation) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(IndexRange::widen(LogicalRange(-1.5, 3.2)), IndexRange(-2, 4));
  EXPECT_EQ(IndexRange::widen(LogicalRange(2.0, 2.0)), IndexRange(2, 2));
  // An infinite double has no 64-bit integer value and a plain cast would be undefined, so the
  // ends stop at the integer limits.
  EXPECT_EQ(IndexRange::widen(LogicalRange(-inf, inf)),
            IndexRange(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(IndexRange::widen(LogicalRange(1e300, 1e301)).left(), std::numeric_limits<std::int64_t>::max());
}

TEST(LogicalRangeDeathTest, CheckedConstructorsAbortOnAnInvertedRange) {
  EXPECT_DEATH(LogicalRange(2.0, 1.0), "right should be >= left");
  EXPECT_DEATH(LogicalRange(std::nan(""), 1.0), "right should be >= left");
  EXPECT_DEATH(IndexRange(2, 1), "right should be >= left");
}

}  // namespace
}  // namespace lumetracharts::core
