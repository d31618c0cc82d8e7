/*
 * Checks how the price axis chooses the step between its marks and where it places them. Some
 * tests call the step calculation directly with a range, a base, a height and a minimum spacing;
 * the others give a PriceScale a height and a range and then read the marks it returns. Positions
 * span the height less one pixel, so a scale 301 high with a range of 10 puts whole prices exactly
 * 30 pixels apart, which is the spacing the marks must keep.
 */
#include "lumetracharts_core/price_tick_marks.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "lumetracharts_core/price_scale.hpp"

namespace lumetracharts::core {
namespace {

PriceScale bare_scale(double height, PriceRange range) {
  PriceScale scale(0.0, 0.0);
  scale.set_height(height);
  scale.set_range(range);
  return scale;
}

std::vector<double> values_of(const std::vector<PriceTickMark>& marks) {
  std::vector<double> out;
  for (const auto& mark : marks)
    out.push_back(mark.value);
  return out;
}

std::vector<double> fractional_divisors(std::uint64_t base) {
  const PriceTickSpanCalculator calculator(base, {2.0, 2.5, 2.0});
  std::vector<double> out;
  for (std::size_t i = 0; i < calculator.fractional_divisor_count(); ++i)
    out.push_back(calculator.fractional_divisor(i));
  return out;
}

// Powers of ten, and 0 and 1, give 2, 2.5, 2, whose product is ten. Other bases are factored: a 2
// adds the divisor 2 and a 5 adds the pair 2, 2.5, so 50 = 2 x 5 x 5 gives 2, 2, 2.5, 2, 2.5. A
// remainder such as the 3 in 6 ends the list.
TEST(PriceTickSpan, FractionalDivisorsComeFromTheFactorsTwoAndFiveOfTheBase) {
  struct Case {
    std::uint64_t base;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {0, {2.0, 2.5, 2.0}},
      {1, {2.0, 2.5, 2.0}},
      {100, {2.0, 2.5, 2.0}},
      {10000000000000000000ULL, {2.0, 2.5, 2.0}},
      {4, {2.0, 2.0}},
      {25, {2.0, 2.5, 2.0, 2.5}},
      {50, {2.0, 2.0, 2.5, 2.0, 2.5}},
      {20, {2.0, 2.0, 2.0, 2.5}},
      {3, {}},
      {6, {2.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(fractional_divisors(c.base), c.expected);
  }
  // A base far above i64 walks as a negative number and stops at once.
  EXPECT_TRUE(fractional_divisors(18446744073709551615ULL).empty());
  // Powers of two run up to the cap rather than forever.
  EXPECT_EQ(fractional_divisors(std::uint64_t{1} << 62).size(), 62U);
}

// The expected step is the first round one that is at least range x 30 / height, but not below 1 /
// base. A range of 1000 on 70 pixels needs 428.6 and gets 500; 0.005 on 300 pixels needs only
// 0.0005 and is held at 0.001 by base 1000.
TEST(PriceTickSpan, StepsNeverGoBelowTheMinimumMove) {
  struct Case {
    double high;
    double low;
    std::uint64_t base;
    double height;
    double expected;
  };
  constexpr Case kCases[] = {
      {10.0, 0.0, 100, 301.0, 1.0},       {0.008, 0.003, 1000, 300.0, 0.001},
      {0.008, 0.003, 1000, 100.0, 0.002}, {0.008, 0.003, 1000, 10000.0, 0.001},
      {1.001, 1.0, 1, 300.0, 1.0},        {1.001, 1.0, 100, 300.0, 0.01},
      {1000.0, 0.0, 100, 300.0, 100.0},   {1000.0, 0.0, 100, 100.0, 400.0},
      {1000.0, 0.0, 100, 70.0, 500.0},    {1000.0, 0.0, 100, 200.0, 200.0},
      {1000.0, 0.0, 100, 120.0, 250.0},   {1000.0, 0.0, 100, 80.0, 400.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.high << " " << c.low << " base " << c.base << " height "
                                    << c.height);
    EXPECT_NEAR(compute_price_tick_span(c.high, c.low, c.base, c.height, 30.0), c.expected, 1e-12);
  }
}

TEST(PriceTickSpan, RangesBeyondTheLargestPowerOfTenGiveAFiniteStep) {
  constexpr double kMax = std::numeric_limits<double>::max();
  struct Case {
    double high;
    double low;
    double height;
  };
  // The first row's range overflows to infinity when low is subtracted from high. The third stays
  // finite at 1.4e308, but the next power of ten above it, 1e309, does not fit a double. The tiny
  // height overflows the division instead.
  constexpr Case kCases[] = {
      {kMax, -kMax, 300.0},
      {kMax, 0.0, 300.0},
      {1.5e308, 1e307, 1e9},
      {kMax, -kMax, 1e-300},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.high << " " << c.low << " height " << c.height);
    for (const std::uint64_t base :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{100}, std::uint64_t{40}}) {
      const double span = compute_price_tick_span(c.high, c.low, base, c.height, 30.0);
      EXPECT_TRUE(std::isfinite(span)) << span;
      EXPECT_GE(span, 1.0);
    }
  }
}

// A step lost to rounding or overflow would make the walk loop forever, so reaching the end of
// this test is itself part of the check.
TEST(PriceTickMarks, ScalesReachingTheLargestDoublesStillEndTheirWalk) {
  constexpr double kMax = std::numeric_limits<double>::max();
  const PriceRange kRanges[] = {{0.0, kMax}, {-kMax, 0.0}, {-1.7e308, -1e300}, {-kMax, kMax}};
  for (const PriceRange& range : kRanges) {
    SCOPED_TRACE(testing::Message() << range.min << " " << range.max);
    for (const auto& mark : bare_scale(301.0, range).tick_marks(100, 0.0))
      EXPECT_TRUE(std::isfinite(mark.value));
  }
}

TEST(PriceTickSpanDeathTest, HighBelowLowIsACallerBug) {
  EXPECT_DEATH(compute_price_tick_span(1.0, 2.0, 100, 300.0, 30.0), "high < low");
}

TEST(PriceTickMarks, WalkDownFromTheTopAtTheChosenStep) {
  const auto marks = bare_scale(301.0, {0.0, 10.0}).tick_marks(100, 0.0);
  EXPECT_EQ(values_of(marks), (std::vector<double>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  for (std::size_t i = 0; i < marks.size(); ++i)
    EXPECT_NEAR(marks[i].y, 30.0 * static_cast<double>(i), 1e-9);
}

// The step is worked out from the full height, 10 x 30 / 300 = 1, but positions use 299 pixels, so
// neighbours are 29.9 apart. That is just under 30, and every second price is dropped.
TEST(PriceTickMarks, MarksCloserThanTheSpacingToTheLastAcceptedOneAreDropped) {
  EXPECT_EQ(values_of(bare_scale(300.0, {0.0, 10.0}).tick_marks(100, 0.0)),
            (std::vector<double>{10, 8, 6, 4, 2}));
}

// The price 10 lies on the upper edge, within the 6-pixel inset, and goes. The top of 100 is added
// to each position, so 9 sits at 100 + 30.
TEST(PriceTickMarks, InsetDropsMarksAtTheEnds) {
  PriceScale scale = bare_scale(301.0, {0.0, 10.0});
  scale.set_top(100.0);
  const auto marks = scale.tick_marks(100, 6.0);
  EXPECT_EQ(values_of(marks), (std::vector<double>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_NEAR(marks.front().y, 130.0, 1e-9);
}

// The start must round down: cutting -3.5 toward zero would give -3, which is above the range.
TEST(PriceTickMarks, NegativeRangesStartAtTheLargestMultipleBelowTheTop) {
  const auto values = values_of(bare_scale(301.0, {-10.0, -3.5}).tick_marks(100, 0.0));
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.front(), -4.0);
  EXPECT_EQ(values.back(), -9.0);
}

TEST(PriceTickMarks, InvertedScaleListsMarksFromTheTopOfTheAxis) {
  PriceScale scale = bare_scale(301.0, {0.0, 10.0});
  scale.set_invert_scale(true);
  const auto marks = scale.tick_marks(100, 0.0);
  ASSERT_FALSE(marks.empty());
  EXPECT_EQ(marks.front().value, 10.0);
  EXPECT_NEAR(marks.front().y, 300.0, 1e-9);
}

TEST(PriceTickMarks, LogarithmicMarksArePricesWhoseStepShrinksDownTheAxis) {
  PriceScale scale(0.0, 0.0);
  scale.set_height(600.0);
  scale.set_mode(PriceScaleMode::Logarithmic);
  // In this mode the range is set in log units, while the marks come back as plain prices.
  scale.set_range({to_log(1.0, DEFAULT_LOG_PARAMETERS), to_log(1000.0, DEFAULT_LOG_PARAMETERS)});
  const auto marks = scale.tick_marks(100, 0.0);
  ASSERT_GE(marks.size(), 4U);
  for (std::size_t i = 1; i < marks.size(); ++i) {
    EXPECT_LT(marks[i].value, marks[i - 1].value);
    EXPECT_GE(marks[i].y - marks[i - 1].y, 30.0 - 1e-9);
  }
  EXPECT_LT(marks[marks.size() - 2].value - marks[marks.size() - 1].value, marks[0].value - marks[1].value);
  EXPECT_LT(marks.back().value, 10.0);
}

TEST(PriceTickMarks, WalkEndsWhenTheStepNoLongerMovesTheValue) {
  // One ulp of range at a large price: the finest step the base allows is
  // smaller than half an ulp, so subtracting it leaves the value as it was.
  const double top = std::nextafter(1e6, 2e6);
  for (const auto mode : {PriceScaleMode::Normal, PriceScaleMode::Logarithmic}) {
    PriceScale scale(0.0, 0.0);
    scale.set_height(300.0);
    scale.set_mode(mode);
    if (mode == PriceScaleMode::Normal)
      scale.set_range({1e6, top});
    else
      scale.set_range(
          {to_log(1e6, DEFAULT_LOG_PARAMETERS), std::nextafter(to_log(1e6, DEFAULT_LOG_PARAMETERS), 20.0)});
    const auto marks = scale.tick_marks(1000000000000000ULL, 0.0);
    // About ten marks fit into 300 pixels at 30 apart, so 12 leaves a little room at the ends.
    EXPECT_LE(marks.size(), 12U);
  }
  // A zero font size gives no spacing at all; the walk is still bounded.
  PriceScale unspaced = bare_scale(300.0, {0.0, 1e9});
  unspaced.set_font_size(0.0);
  EXPECT_LE(unspaced.tick_marks(100, 0.0).size(), 302U);
}

TEST(PriceTickMarks, BufferFormReusesTheCallersStorage) {
  const PriceScale scale = bare_scale(301.0, {0.0, 10.0});
  // The stale entries must be replaced, not appended to, or the comparison with a fresh list
  // fails.
  std::vector<PriceTickMark> out(50, PriceTickMark{1.0, 1.0});
  scale.tick_marks(100, 0.0, out);
  EXPECT_EQ(out, scale.tick_marks(100, 0.0));
}

}  // namespace
}  // namespace lumetracharts::core
