/*
 * Checks that FixedPoint refuses scales above 18 and rescales it cannot represent exactly, that it
 * compares by value across scales, and that the saturating helpers clamp at the integer limits
 * instead of wrapping.
 */
#include "market_engine/fixed_point.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "market_engine/saturating.hpp"

namespace torvelane::market_engine {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(FixedPoint, AcceptsScalesUpToEighteen) {
  EXPECT_TRUE(FixedPoint::make(1, 0).has_value());
  EXPECT_EQ(FixedPoint::make(-5, 18)->scale(), 18);
  EXPECT_EQ(FixedPoint::make(1, 19).error(), FixedPointError::ScaleOutOfRange);
  EXPECT_EQ(message(FixedPointError::ScaleOutOfRange), "decimal scale exceeds 18");
}

TEST(FixedPoint, RescalesExactlyOrFails) {
  const FixedPoint price = *FixedPoint::make(150, 2);  // 1.50
  EXPECT_EQ(price.rescale(4)->mantissa(), 15000);
  EXPECT_EQ(price.rescale(1)->mantissa(), 15);
  // Scale 0 would need 150 / 100, which leaves a remainder of 50, so the call fails rather than
  // rounds.
  EXPECT_EQ(price.rescale(0).error(), FixedPointError::Inexact);
  EXPECT_EQ(price.rescale(19).error(), FixedPointError::ScaleOutOfRange);
  // The mantissa 922337203685477581 times 10 is 9223372036854775810, which is 3 above the int64
  // maximum.
  EXPECT_EQ(FixedPoint::make(kMax / 10 + 1, 0)->rescale(1).error(), FixedPointError::Overflow);
  EXPECT_EQ(FixedPoint::make(kMin, 17)->rescale(18).error(), FixedPointError::Overflow);
  // Minus 7 times 10^18 still fits, since the int64 range reaches down to about -9.22 times 10^18.
  EXPECT_EQ(FixedPoint::make(-7, 0)->rescale(18)->mantissa(), -7'000'000'000'000'000'000);
}

TEST(FixedPoint, ComparesValuesAcrossScales) {
  EXPECT_EQ(*FixedPoint::make(150, 2), *FixedPoint::make(15, 1));
  EXPECT_LT(*FixedPoint::make(149, 2), *FixedPoint::make(15, 1));
  // The mantissas are equal, yet minus 10^-18 is greater than minus one.
  EXPECT_GT(*FixedPoint::make(-1, 18), *FixedPoint::make(-1, 0));
  // The widest comparison must not overflow: the largest mantissa at scale 0
  // against the same digits at scale 18.
  EXPECT_GT(*FixedPoint::make(kMax, 0), *FixedPoint::make(kMax, 18));
  EXPECT_LT(*FixedPoint::make(kMin, 0), *FixedPoint::make(kMin, 18));
}

TEST(Saturating, StopsAtTheEndsOfTheRange) {
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(saturating_increment(kTop - 1), kTop);
  EXPECT_EQ(saturating_increment(kTop), kTop);
  EXPECT_EQ(saturating_add(kMax - 1, 5), kMax);
  EXPECT_EQ(saturating_add(kMin + 1, -5), kMin);
  EXPECT_EQ(saturating_add(-3, 5), 2);
  EXPECT_EQ(saturating_sub(kMin + 1, 5), kMin);
  // Subtracting a negative value can pass the upper end, so subtraction must clamp at both ends.
  EXPECT_EQ(saturating_sub(kMax, -1), kMax);
  EXPECT_EQ(saturating_sub(3, 5), -2);
}

}  // namespace
}  // namespace torvelane::market_engine
