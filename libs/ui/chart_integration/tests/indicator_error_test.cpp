/*
 * Checks the sentences shown when an indicator is refused, first from bare codes and then from
 * refusals that a view really returns. The code is one byte: it is either the refused indicator's
 * kind or a special value, and indicator_error_text turns it into an optional text.
 */
#include "chart_integration/indicator_error.hpp"

#include <gtest/gtest.h>

#include "chart_integration/chart_view.hpp"
#include "test_bars.hpp"

namespace torvelane::chart_integration {
namespace {

TEST(IndicatorError, NamesTheRefusedKindOrTheMissingData) {
  // Kinds 0 to 10 have a name each. The code 11, just past them, and INDICATORS_RESTORED, which
  // reports success, have no text.
  const std::pair<std::uint8_t, std::optional<std::string>> cases[] = {
      {0, "Lumetra rejected the Volume indicator"},
      {1, "Lumetra rejected the Volume Weighted Average Price indicator"},
      {2, "Lumetra rejected the Moving Average indicator"},
      {3, "Lumetra rejected the Moving Average Exponential indicator"},
      {4, "Lumetra rejected the EMA Ribbon indicator"},
      {5, "Lumetra rejected the Weighted Moving Average indicator"},
      {6, "Lumetra rejected the Bollinger Bands indicator"},
      {7, "Lumetra rejected the Relative Strength Index indicator"},
      {8, "Lumetra rejected the MACD indicator"},
      {9, "Lumetra rejected the Stochastic indicator"},
      {10, "Lumetra rejected the Average True Range indicator"},
      {UNKNOWN_INDICATOR, "an indicator requires installed chart market data"},
      {11, std::nullopt},
      {INDICATORS_RESTORED, std::nullopt},
  };
  // The braces widen the code to int, since a std::uint8_t would be streamed as a character.
  for (const auto& [code, text] : cases)
    EXPECT_EQ(indicator_error_text(code), text) << int{code};
}

TEST(IndicatorError, TheViewsRefusalsHaveTheirTexts) {
  LumetraChartView empty = LumetraChartView::make(true);
  auto added = empty.add_indicator(6);
  ASSERT_FALSE(added);
  EXPECT_EQ(indicator_error_text(added.error()), "an indicator requires installed chart market data");
  const ActiveIndicator entries[] = {{true, 2}};
  // restore_indicators returns the code itself, while add_indicator wraps it as the error of a
  // result.
  EXPECT_EQ(indicator_error_text(empty.restore_indicators(entries)),
            "an indicator requires installed chart market data");

  // Without its volume input the engine refuses the VWAP.
  auto built = build_publication(testing::test_instrument(), false, testing::test_bar_definition(), 1,
                                 testing::test_bars(1, 30));
  ASSERT_TRUE(built);
  LumetraChartView view = LumetraChartView::make_with_publication(*built, true);
  (void)view.engine.remove_series(view.volume_series);
  // Bars are installed this time, so the error is the requested kind, 1, and not the code for
  // missing data.
  auto vwap = view.add_indicator(1);
  ASSERT_FALSE(vwap);
  EXPECT_EQ(indicator_error_text(vwap.error()),
            "Lumetra rejected the Volume Weighted Average Price indicator");
}

}  // namespace
}  // namespace torvelane::chart_integration
