/*
 * Checks the four formatters that turn a 64-bit mantissa and a decimal scale into text, where the
 * value is mantissa / 10^scale. Each test hands a table of cases to expect_all. The extreme
 * mantissas recur because negating the smallest one or adding a rounding step to either end does
 * not fit in 64 signed bits.
 */
#include "terminal_ui/order_book_numbers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace torvelane::terminal_ui {
namespace {

// Its magnitude is one more than kMax, so a plain negation would overflow.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// One row of a table: the number mantissa / 10^scale and the exact text it should give.
struct NumberCase {
  std::int64_t mantissa;
  std::uint8_t scale;
  std::string_view expected;
};

using Format = std::string (*)(std::int64_t, std::uint8_t);

// Runs a whole table through one formatter. A mismatch does not stop the loop, and the trace names
// the mantissa and scale that failed.
void expect_all(Format format, std::initializer_list<NumberCase> cases) {
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.mantissa) + " at scale " + std::to_string(c.scale));
    EXPECT_EQ(format(c.mantissa, c.scale), c.expected);
  }
}

// Fraction digits are padded with zeros up to the scale: -5 at scale 3 is -0.005, with the sign
// kept although the whole part is zero. At scale 0 there is no point.
TEST(OrderBookNumbers, FixedPointWritesEveryDigitOfTheScale) {
  expect_all(format_fixed_point, {
                                     {12345, 2, "123.45"},
                                     {-5, 3, "-0.005"},
                                     {0, 2, "0.00"},
                                     {7, 0, "7"},
                                     {kMin, 18, "-9.223372036854775808"},
                                     {kMin, 0, "-9223372036854775808"},
                                     {kMax, 18, "9.223372036854775807"},
                                     {kMax, 0, "9223372036854775807"},
                                     {1, 18, "0.000000000000000001"},
                                     {-10, 1, "-1.0"},
                                 });
}

// Only zeros after the point go: 2000 at scale 3 is 2.000 and becomes 2, while 100 at scale 0
// keeps both of its zeros.
TEST(OrderBookNumbers, TrimmedDecimalDropsFractionZerosAndAPointLeftAlone) {
  expect_all(format_trimmed_decimal, {
                                         {1500, 3, "1.5"},
                                         {2000, 3, "2"},
                                         {0, 3, "0"},
                                         {-2500, 3, "-2.5"},
                                         {15, 0, "15"},
                                         {100, 0, "100"},
                                         {kMin, 18, "-9.223372036854775808"},
                                     });
}

// 123456 at scale 6 is 0.123456 and rounds to 0.1235; 123449 stays at 0.1234. 50 is exactly half a
// step and rounds away from zero, to 0.0001 or -0.0001. 49 would round to zero, so it becomes the
// marker, which carries no sign even for -49. A true zero is plain 0, and trailing zeros are
// dropped after rounding.
TEST(OrderBookNumbers, SizeKeepsFourDecimalsRoundingHalfAwayFromZero) {
  expect_all(format_order_book_size, {
                                         {123456, 6, "0.1235"},
                                         {123449, 6, "0.1234"},
                                         {50, 6, "0.0001"},
                                         {49, 6, "<0.0001"},
                                         {-49, 6, "<0.0001"},
                                         {-123456, 6, "-0.1235"},
                                         {1000000, 6, "1"},
                                         {0, 8, "0"},
                                         {-50, 6, "-0.0001"},
                                         {1234, 4, "0.1234"},
                                         {12000, 3, "12"},
                                         // The half-step added to the largest magnitudes
                                         // would overflow 64 bits.
                                         {kMax, 18, "9.2234"},
                                         {kMin, 18, "-9.2234"},
                                         {kMin, 5, "-92233720368547.7581"},
                                         {kMax, 5, "92233720368547.7581"},
                                     });
}

// Prices are never rounded: zeros are trimmed from the fraction down to two decimals, so 1234000
// at scale 6 is 1.234 and 1200000 is 1.20. A scale below two keeps the digits it has, as with 100
// at scale 1, which is 10.0. The separators count digits of the whole part alone and must not
// leave one right after the sign, as in -100000 at scale 0.
TEST(OrderBookNumbers, PriceSeparatesThousandsAndKeepsTwoDecimalsWhereTheScaleHasThem) {
  expect_all(format_order_book_price, {
                                          {123456789, 2, "1,234,567.89"},
                                          {12345000, 4, "1,234.50"},
                                          {5, 0, "5"},
                                          {1000, 0, "1,000"},
                                          {-1234567, 0, "-1,234,567"},
                                          {1234567, 6, "1.234567"},
                                          {0, 4, "0.00"},
                                          {100, 1, "10.0"},
                                          {-100000, 4, "-10.00"},
                                          {-5, 2, "-0.05"},
                                          {100, 0, "100"},
                                          {123456, 0, "123,456"},
                                          {1200000, 6, "1.20"},
                                          {1230000, 6, "1.23"},
                                          {1234000, 6, "1.234"},
                                          {kMin, 0, "-9,223,372,036,854,775,808"},
                                          {kMin, 18, "-9.223372036854775808"},
                                          {kMax, 0, "9,223,372,036,854,775,807"},
                                          {-9000000000000000000, 18, "-9.00"},
                                      });
}

}  // namespace
}  // namespace torvelane::terminal_ui
