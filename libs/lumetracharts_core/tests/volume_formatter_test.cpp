/*
 * Pins the text of volumes shortened with K, M and B suffixes, the number formatting with trailing
 * zeros dropped, and the error returned for an unusable count of decimals.
 */
#include "lumetracharts_core/volume_formatter.hpp"

#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

namespace lumetracharts::core {
namespace {

TEST(VolumeFormatter, CompactVolumes) {
  struct Case {
    double value;
    std::int32_t decimals;
    std::string_view expected;
  };
  // A suffix starts slightly below its round number: 994.996 stays 995, but 995 is already 1K, and
  // 999995 is 1M where 999994 is still 999.99K. Nothing follows B, so 1e12 reads 1000B. A negative
  // value that rounds to zero keeps its sign.
  constexpr Case kCases[] = {
      {12.0, 2, "12"},        {12.5, 2, "12.5"},      {994.996, 2, "995"},
      {995.0, 2, "1K"},       {1234.0, 2, "1.23K"},   {999994.0, 2, "999.99K"},
      {999995.0, 2, "1M"},    {2500000.0, 2, "2.5M"}, {999994000.0, 2, "999.99M"},
      {999999995.0, 2, "1B"}, {1e12, 2, "1000B"},     {1500.0, 0, "2K"},
      {100.0, 0, "100"},      {-1234.5, 1, "-1.2K"},  {123456.0, 1, "123.5K"},
      {-0.0, 2, "-0"},        {-0.001, 2, "-0"},      {0.0, 2, "0"},
      {0.125, 3, "0.125"},    {10.0, 15, "10"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    const auto text = format_volume(c.value, c.decimals);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.expected);
  }
}

TEST(VolumeFormatter, NumberPartKeepsOnlySignificantFractionDigits) {
  EXPECT_EQ(*format_volume_number(1.5, 3), "1.5");
  EXPECT_EQ(*format_volume_number(2.0, 3), "2");
  EXPECT_EQ(*format_volume_number(120.0, 0), "120");
  EXPECT_EQ(*format_volume_number(1.0, 65535), "1");
}

TEST(VolumeFormatter, DecimalsOutsideTheFormatterRangeAreRefused) {
  // The nearest values outside the range; 65535 is accepted above.
  for (const std::int32_t decimals : {-1, 65536}) {
    const auto text = format_volume(1.0, decimals);
    ASSERT_FALSE(text);
    EXPECT_EQ(message(text.error()), "Formatting argument out of range");
  }
}

}  // namespace
}  // namespace lumetracharts::core
