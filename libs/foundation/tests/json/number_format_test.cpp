/*
 * Checks the text that append_double and append_integer write. A table fixes the layout of doubles
 * by magnitude, and random bit patterns show that the digits read back to the same double.
 * Integers are tested at the limits of their 64-bit types.
 */
#include "foundation/json/number_format.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace torvelane::foundation::json {
namespace {

std::string format(double d) {
  std::string out;
  append_double(out, d);
  return out;
}

TEST(JsonNumberFormat, LaysOutShortestDigitsByMagnitude) {
  struct Case {
    double value;
    const char* text;
  };
  // In these rows plain digits run from 0.00001 up to 1e15, with ".0" marking whole numbers as
  // floating. 0.000001 and 1e16 already take an exponent, which is written without a plus sign,
  // and a single digit before it gets no ".0".
  constexpr Case kCases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {100.0, "100.0"},
      {-3.25, "-3.25"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {12345.678, "12345.678"},
      {1e15, "1000000000000000.0"},
      {123456789012345.6, "123456789012345.6"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e21, "1e21"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {-std::numeric_limits<double>::min(), "-2.2250738585072014e-308"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format(c.value), c.text);
  }
}

TEST(JsonNumberFormat, EveryDoubleReadsBackBitForBit) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bits reach both signs, tiny and huge exponents and subnormals, which evenly spread
    // values would hardly touch.
    const double d = std::bit_cast<double>(random());
    // Infinities and NaNs, about one pattern in 2048, have no JSON number text.
    if (!std::isfinite(d))
      continue;
    const std::string text = format(d);
    double back = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(result.ec, std::errc()) << text;
    // The whole text must be one number; unread characters at the end would mean a broken layout.
    ASSERT_EQ(result.ptr, text.data() + text.size()) << text;
    // Compares bits, because == would let 0.0 pass for -0.0.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(d)) << text;
  }
}

TEST(JsonNumberFormat, WritesIntegersAsPlainDigits) {
  std::string out;
  append_integer(out, std::int64_t{0});
  out += ' ';
  // The minimum has no positive counterpart in int64_t, so a writer that simply negated it would
  // overflow.
  append_integer(out, std::numeric_limits<std::int64_t>::min());
  out += ' ';
  append_integer(out, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(out, "0 -9223372036854775808 18446744073709551615");
}

}  // namespace
}  // namespace torvelane::foundation::json
