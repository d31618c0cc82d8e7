/*
 * Checks the number formatting beneath the price texts: scaling, rounding to a step, digit
 * grouping, sign and padding of the fraction. Results come back as a value or an error, and the
 * one error shown is a fraction width above 16. Out-of-range and NaN prices are not errors and
 * still produce text.
 */
#include "lumetracharts_core/price_formatter.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace lumetracharts::core {
namespace {

// Negative texts begin with this three-byte sequence and not with an ASCII hyphen.
constexpr std::string_view kMinus = "\xE2\x88\x92";

TEST(PriceFormatter, PricesByFormatter) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    PriceFormatter formatter;
    std::string expected;
  };
  const std::string minus(kMinus);
  // With {100, 25.0, 2}, 1.13 becomes 113, or 4.52 steps of 25, which rounds to 5 steps, 125,
  // shown as 1.25. Ties go to the even step, so 0.5 gives 0. The sign follows the price before
  // rounding: -0.001 keeps it, but -0.0 has none. Infinities stop at the largest unsigned 64-bit
  // integer.
  const Case cases[] = {
      {1234567.891, {100, 1.0, 2}, "1,234,567.89"},
      {-2.5, {100, 1.0, 2}, minus + "2.50"},
      {1234.0, {1000, 1.0, 3}, "1,234.000"},
      {-0.001, {100, 1.0, 2}, minus + "0.00"},
      {-0.0, {100, 1.0, 2}, "0.00"},
      {0.999, {100, 1.0, 2}, "1.00"},
      {999.999, {100, 1.0, 2}, "1,000.00"},
      {1.13, {100, 25.0, 2}, "1.25"},
      {1.30, {100, 25.0, 2}, "1.25"},
      {1.99, {100, 25.0, 2}, "2.00"},
      {1234.5, {1, 1.0, 0}, "1,234"},
      {0.5, {1, 1.0, 0}, "0"},
      {12.0, {1, 5.0, 0}, "10"},
      {13.0, {1, 5.0, 2}, "15.00"},
      {std::nan(""), {100, 1.0, 2}, "0.00"},
      {inf, {100, 1.0, 2}, "18,446,744,073,709,551,615.00"},
      {-inf, {100, 1.0, 2}, minus + "18,446,744,073,709,551,615.00"},
      {18446744073709551616.0, {100, 1.0, 2}, "18,446,744,073,709,551,615.00"},
      {0.05, {100, 1.0, 2}, "0.05"},
      {100.0, {100, 1.0, 2}, "100.00"},
      {123456.0, {100, 1.0, 2}, "123,456.00"},
      {0.12345678, {100000000, 1.0, 8}, "0.12345678"},
      {1.5, {10, 1.0, 1}, "1.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto text = format_price(c.value, c.formatter);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.expected);
  }
}

TEST(PriceFormatter, PercentAppendsThePercentSign) {
  EXPECT_EQ(*format_percent(12.5, DEFAULT_PRICE_FORMATTER), "12.50%");
  EXPECT_EQ(*format_percent(-3.0, DEFAULT_PRICE_FORMATTER), std::string(kMinus) + "3.00%");
}

TEST(PriceFormatter, FractionDigitsArePaddedOrCutToTheWidth) {
  struct Case {
    std::uint64_t value;
    std::uint64_t width;
    std::string_view expected;
  };
  // Too many digits are cut from the left, so 12345 at width 3 leaves 345. Width 0 cuts nothing.
  constexpr Case kCases[] = {
      {5, 2, "05"}, {5, 0, "5"}, {12345, 3, "345"}, {0, 4, "0000"}, {12, 16, "0000000000000012"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(*pad_fraction_digits(c.value, c.width), c.expected);
  }
}

TEST(PriceFormatter, WidthsAboveSixteenAreRefused) {
  const auto padded = pad_fraction_digits(1, 17);
  ASSERT_FALSE(padded);
  EXPECT_EQ(message(padded.error()), "invalid length");
  // The width error from the padding step must reach the caller of the price formatter as well.
  const auto price = format_price(1.0, {100, 1.0, 17});
  ASSERT_FALSE(price);
  EXPECT_EQ(price.error(), FormatError::InvalidLength);
}

}  // namespace
}  // namespace lumetracharts::core
