/*
 * Checks that chart type keywords turn into numeric codes and back, and that text or codes outside
 * the set are refused.
 */
#include "chart_integration/chart_type.hpp"

#include <gtest/gtest.h>

namespace torvelane::chart_integration {
namespace {

TEST(ChartTypeTest, ParsesTrimmedKeywordsCaseSensitively) {
  struct Case {
    std::string_view text;
    std::uint8_t code;
  };
  // Space around a keyword is trimmed, including U+3000 and U+00A0, but a space inside it or a
  // trailing control character such as \x01 makes the text unknown.
  const Case cases[] = {
      {"candles", 0},
      {"bars", 1},
      {"  line\n", 2},
      {"\u3000area\u00a0", 3},
      {"baseline", 4},
      {"brushable_area", 5},
      {"Line", CHART_TYPE_UNKNOWN},
      {"", CHART_TYPE_UNKNOWN},
      {"li ne", CHART_TYPE_UNKNOWN},
      {"brushable area", CHART_TYPE_UNKNOWN},
      {"line\x01", CHART_TYPE_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_chart_type(c.text), c.code);
  }
  for (std::uint8_t code = 0; code < CHART_TYPE_COUNT; ++code)
    EXPECT_EQ(parse_chart_type(chart_type_keyword(*chart_type_from_code(code))), code);
  EXPECT_FALSE(chart_type_from_code(6));
}

}  // namespace
}  // namespace torvelane::chart_integration
