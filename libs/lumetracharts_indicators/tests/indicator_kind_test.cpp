/*
 * Checks the lookups that describe an indicator kind (key, period count, output count and output
 * names) and the row at which an output first has a value. Both tests walk a table of cases, name
 * the case in a trace and use EXPECT checks, so one failing case does not hide the others. No
 * kernel runs here: the expected rows follow from the parameters alone.
 */
#include <cstdint>
#include <limits>
#include <string_view>

#include <gtest/gtest.h>

#include "lumetracharts_indicators/indicator_kind.hpp"

namespace lumetracharts::indicators {
namespace {

TEST(IndicatorKind, KeysAndOutputNamesFollowTheKinds) {
  struct Case {
    IndicatorKind kind;
    std::string_view key;
    std::size_t periods;
    std::size_t outputs;
    std::string_view last_output;
  };
  constexpr Case kCases[] = {
      {IndicatorKind::Sma, "sma", 1, 1, "SMA"},
      {IndicatorKind::Ema, "ema", 1, 1, "EMA"},
      {IndicatorKind::EmaRibbon, "ema_ribbon", 5, 5, "EMA 5"},
      {IndicatorKind::Bollinger, "bollinger", 1, 3, "Lower"},
      {IndicatorKind::Rsi, "rsi", 1, 1, "RSI"},
      {IndicatorKind::Macd, "macd", 3, 3, "Histogram"},
      {IndicatorKind::Stochastic, "stochastic", 2, 2, "%D"},
      {IndicatorKind::Atr, "atr", 1, 1, "ATR"},
      {IndicatorKind::Vwap, "vwap", 0, 1, "VWAP"},
      {IndicatorKind::Wma, "wma", 1, 1, "WMA"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(indicator_key(c.kind), c.key);
    EXPECT_EQ(period_count(c.kind), c.periods);
    EXPECT_EQ(output_count(c.kind), c.outputs);
    // Outputs count from zero, so the last is outputs - 1. A kind listed with no outputs would
    // wrap this index.
    EXPECT_EQ(output_name(c.kind, c.outputs - 1), c.last_output);
    EXPECT_EQ(output_name(c.kind, c.outputs), "");
  }
  EXPECT_EQ(output_name(IndicatorKind::Bollinger, 1), "Basis");
  EXPECT_EQ(output_name(IndicatorKind::Stochastic, 0), "%K");
}

TEST(IndicatorKind, WarmupRowsSaturateAndTreatPeriodZeroAsOne) {
  // The largest period pushes sums of two warm-ups past 64 bits. The expected row then stays at
  // kMax, where wrapping would give a small row.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string_view name;
    IndicatorParams params;
    std::size_t output;
    std::uint64_t expected;
  };
  // Rows count from zero, so a window of 20 is first full at row 19. RSI and ATR start one row
  // later because they need a previous close. The MACD signal adds its own window to the slow
  // line's, 25 + 8 = 33, and %D likewise gives 13 + 2 = 15.
  const Case cases[] = {
      {"sma", IndicatorParams::sma(20), 0, 19},
      {"sma period 0", IndicatorParams::sma(0), 0, 0},
      {"wma", IndicatorParams::wma(9), 0, 8},
      {"ema", IndicatorParams::ema(12), 0, 11},
      {"bollinger lower", IndicatorParams::bollinger(20, 2), 2, 19},
      {"ribbon output 3", IndicatorParams::ema_ribbon({8, 13, 21, 34, 55}), 2, 20},
      {"rsi", IndicatorParams::rsi(14), 0, 14},
      {"rsi period 0 still skips row 0", IndicatorParams::rsi(0), 0, 1},
      {"atr", IndicatorParams::atr(14), 0, 14},
      {"macd line", IndicatorParams::macd(12, 26, 9), 0, 25},
      {"macd signal", IndicatorParams::macd(12, 26, 9), 1, 33},
      {"macd histogram", IndicatorParams::macd(12, 26, 9), 2, 33},
      {"macd fast above slow waits for the fast", IndicatorParams::macd(26, 12, 9), 0, 25},
      {"macd signal saturates", IndicatorParams::macd(kMax, kMax, kMax), 1, kMax},
      {"stochastic %K", IndicatorParams::stochastic(14, 3), 0, 13},
      {"stochastic %D", IndicatorParams::stochastic(14, 3), 1, 15},
      {"stochastic %D saturates", IndicatorParams::stochastic(kMax, 3), 1, kMax},
      {"vwap", IndicatorParams::vwap(), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(warmup_row(c.params, c.output), c.expected);
  }
}

}  // namespace
}  // namespace lumetracharts::indicators
