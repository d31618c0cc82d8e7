// What the typed-timeframe box keeps for each provider beyond the shared
// filter table: the codes only Hyperliquid offers, the short codes of every
// cadence and characters past ASCII after the digits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "market_engine/chart_timeframe.hpp"
#include "workspace_surface/surface_texts.hpp"
#include "workspace_surface/timeframe_groups.hpp"

namespace torvelane::workspace_surface {
namespace {

using Codes = std::vector<std::uint8_t>;

TEST(TimeframeShortCodes, EveryShortCodePassesItsOwnFilter) {
  for (std::uint8_t code = 0; code < market_engine::ChartTimeframe::CODE_COUNT; ++code) {
    const auto timeframe = market_engine::ChartTimeframe::from_code(code);
    ASSERT_TRUE(timeframe);
    EXPECT_TRUE(timeframe->matches_query(cadence_short_label(code))) << cadence_short_label(code);
  }
}

TEST(TimeframeShortCodes, ProvidersDifferOnlyWhereTheirListsDo) {
  struct Case {
    std::string text;
    Codes rithmic;
    Codes hyperliquid;
  };
  const std::vector<Case> cases{
      {"3D", {}, {12}},          {"3d", {}, {12}},      {"1W", {13}, {13}},       {"1H", {6}, {6}},
      {"12", {10}, {10}},        {"5\xC3\xA9", {}, {}}, {"\xEF\xBC\x95", {}, {}},  // fullwidth five
      {"1\xE2\x80\x8B", {}, {}},  // a zero-width space after the digit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filter_timeframe_codes(0, c.text), c.rithmic) << '"' << c.text << '"';
    EXPECT_EQ(filter_timeframe_codes(1, c.text), c.hyperliquid) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace torvelane::workspace_surface
