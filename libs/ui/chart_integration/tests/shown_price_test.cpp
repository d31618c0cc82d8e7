/*
 * Checks the text shown for a price held as an integer mantissa and a decimal scale. One test
 * compares it with the chart library's own formatter, so both write the same label; the other pins
 * literal results for ties, signs, padding, extreme mantissas and oversized arguments, where a
 * double could not serve as reference.
 */
#include "chart_integration/shown_price.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "lumetracharts_core/price_formatter.hpp"

namespace torvelane::chart_integration {
namespace {

// No row lies on a rounding tie, since the chart side works from a double; ties are left to the
// next test. Some rows carry into a new digit: 99995 at scale 3 is 99.995, which gives 100.0 at
// one decimal.
TEST(ShownPrice, WritesAPriceAsTheChartsLabelsDo) {
  struct Case {
    std::int64_t mantissa;
    std::uint32_t scale;
    std::uint32_t decimals;
  };
  // What the chart's own formatter writes for the same price and decimals.
  const Case cases[] = {{216805, 2, 2},
                        {8095009000000, 8, 2},
                        {8095100000000, 8, 2},
                        {-216805, 2, 2},
                        {5, 3, 3},
                        {999999999, 4, 1},
                        {123456789012, 6, 4},
                        {7, 0, 0},
                        {-1234567, 1, 0},
                        {99995, 3, 1},
                        {12, 1, 3},
                        {100000000000, 8, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mantissa << " at " << c.scale << ", " << c.decimals << " shown");
    const double price = static_cast<double>(c.mantissa) / std::pow(10.0, static_cast<double>(c.scale));
    // llround turns the result of pow into a whole number, so a tiny floating-point error cannot
    // truncate it to one less.
    const lumetracharts::core::PriceFormatter formatter{
        static_cast<std::int64_t>(std::llround(std::pow(10.0, static_cast<double>(c.decimals)))), 1.0,
        c.decimals};
    const auto chart = lumetracharts::core::format_price(price, formatter);
    // Stops the test before an empty result is dereferenced below.
    ASSERT_TRUE(chart);
    EXPECT_EQ(shown_price_text(c.mantissa, c.scale, c.decimals), *chart);
  }
}

TEST(ShownPrice, RoundsHalfAwayFromZeroExactlyAtEveryMagnitude) {
  EXPECT_EQ(shown_price_text(8095009000000, 8, 2), "80,950.09");
  EXPECT_EQ(shown_price_text(216805, 2, 2), "2,168.05");
  // 2168.05 is a tie at one decimal and goes up to 2168.1; the negative one below moves away from
  // zero too.
  EXPECT_EQ(shown_price_text(216805, 2, 1), "2,168.1");
  EXPECT_EQ(shown_price_text(-216805, 2, 1), "\u22122,168.1");
  // -0.04 rounds to zero but keeps its sign, written as U+2212 rather than a hyphen.
  EXPECT_EQ(shown_price_text(-4, 2, 1), "\u22120.0");
  EXPECT_EQ(shown_price_text(-5, 2, 1), "\u22120.1");
  EXPECT_EQ(shown_price_text(-4, 2, 0), "\u22120");
  EXPECT_EQ(shown_price_text(12, 1, 3), "1.200");
  // Beyond a double's digits, and the ends of the mantissa's range.
  EXPECT_EQ(shown_price_text(1234567890123456789, 2, 2), "12,345,678,901,234,567.89");
  // The magnitude of this value does not fit in a signed 64-bit integer, so it cannot be had by
  // plain negation.
  EXPECT_EQ(shown_price_text(std::numeric_limits<std::int64_t>::min(), 0, 0),
            "\u22129,223,372,036,854,775,808");
  EXPECT_EQ(shown_price_text(std::numeric_limits<std::int64_t>::max(), 18, 2), "9.22");
  // A scale or decimals past their limits are held to them.
  EXPECT_EQ(shown_price_text(5, 40, 1), "0.0");
  // Forty decimals are cut to fifteen.
  EXPECT_EQ(shown_price_text(1, 0, 40), "1.000000000000000");
}

}  // namespace
}  // namespace torvelane::chart_integration
