/*
 * Checks how a bar count or a nanosecond range becomes a start and end in milliseconds. Each
 * outcome is flattened to one string, so windows and error texts share a table column. In the
 * latest-bars table the width is one bar less than the count, with a minimum of one bar, and a
 * start before zero is raised to zero.
 */
#include "hyperliquid_market/history_window.hpp"

#include <gtest/gtest.h>

#include <string>

namespace torvelane::hyperliquid_market {
namespace {

using market_engine::BarCadence;
using market_engine::BarCadenceKind;

constexpr BarCadence kMinute{BarCadenceKind::Seconds, 60};

// Tests for failure first, because the window's fields exist only on success.
std::string describe(const HistoryWindowResult<HistoryWindowMs>& window) {
  if (!window)
    return window.error();
  return std::to_string(window->start_ms) + ".." + std::to_string(window->end_ms);
}

// With minute bars, 100 bars ending at 10000000 span 99 times 60000, giving 4060000. The calendar
// month counts as 30 days, or 2592000000 ms.
TEST(HyperliquidHistoryWindow, LatestBars) {
  const struct {
    BarCadence cadence;
    std::uint64_t bars;
    std::int64_t end_ms;
    std::string expected;
  } cases[] = {
      {kMinute, 1, 600'000, "540000..600000"},
      {kMinute, 2, 600'000, "540000..600000"},
      {kMinute, 3, 600'000, "480000..600000"},
      {kMinute, 100, 10'000'000, "4060000..10000000"},
      {kMinute, 100, 1'000, "0..1000"},
      {{BarCadenceKind::CalendarMonths, 1}, 2, 3'000'000'000, "408000000..3000000000"},
      {{BarCadenceKind::CalendarWeeks, 1}, 2, 0, "Hyperliquid history window is empty"},
      {{BarCadenceKind::CalendarWeeks, UINT32_MAX}, 5000, 0, "Hyperliquid history window overflowed"},
      {{BarCadenceKind::SessionDays, 1}, 2, INT64_MIN + 1, "Hyperliquid history window underflowed"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(hyperliquid_history_window(c.cadence, c.bars, c.end_ms)), c.expected) << c.expected;
}

TEST(HyperliquidHistoryWindow, Ranges) {
  // A fixed present makes the cut repeatable: the end at 20000000 ms is pulled back to 10000000,
  // while a start already past it is an error.
  const std::int64_t now_ms = 10'000'000;
  const struct {
    std::int64_t start_ns, end_ns;
    std::uint64_t bars;
    std::string expected;
  } cases[] = {
      {5, 5, 10, "Hyperliquid history range is empty"},
      // Cut at the present.
      {9'000'000'000'000, 20'000'000'000'000, 100, "9000000..10000000"},
      {11'000'000'000'000, 20'000'000'000'000, 100, "Hyperliquid history range is outside available time"},
      // -1 ns floors to -1 ms, then 0.
      {-1, 120'000'000'000, 100, "0..120000"},
      // Wider than the budget: the latest three intervals' worth.
      {0, 6'000'000'000'000, 3, "5880000..6000000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(hyperliquid_history_range_window(kMinute, c.bars, c.start_ns, c.end_ns, now_ms)),
              c.expected)
        << c.expected;
}

}  // namespace
}  // namespace torvelane::hyperliquid_market
