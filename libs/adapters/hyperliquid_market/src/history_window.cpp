/*
 * Turns a bar cadence and a bar count into the millisecond window of a history request, failing
 * instead of wrapping or returning an empty window. One entry point counts back from a given end.
 * The other first cuts a nanosecond range down to the time from zero to now, then uses the first
 * for the bar limit. Both hand back windows whose start is at least zero and before their end.
 */
#include "hyperliquid_market/history_window.hpp"

#include <algorithm>

namespace torvelane::hyperliquid_market {

namespace {

using market_engine::BarCadenceKind;

// The service has one month interval, counted as 30 days.
std::int64_t interval_length_ms(market_engine::BarCadence cadence) {
  const auto count = static_cast<std::int64_t>(cadence.count);
  switch (cadence.kind) {
    case BarCadenceKind::Seconds:
      return count * 1'000;
    case BarCadenceKind::SessionDays:
      return count * 86'400'000;
    case BarCadenceKind::CalendarWeeks:
      return count * 604'800'000;
    case BarCadenceKind::CalendarMonths:
      return 2'592'000'000;
    // Trade bars have no fixed length. The zero makes the span zero, so the window builder fails
    // with its "empty" error.
    case BarCadenceKind::Trades:
      return 0;
  }
  return 0;
}

// Division in C++ truncates toward zero, so a negative value with a remainder needs one less: -1
// ns gives -1 ms here, not 0.
std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

}  // namespace

HistoryWindowResult<HistoryWindowMs> hyperliquid_history_window(market_engine::BarCadence cadence,
                                                                std::uint64_t bar_count,
                                                                std::int64_t end_ms) {
  const std::int64_t interval = interval_length_ms(cadence);
  // N bars span N - 1 intervals, and counts of 0 and 1 are raised to 2 so that the span covers one
  // interval. Five 60-second bars ending at 1,000,000 ms give 4 * 60,000 = 240,000, so the start
  // is 760,000.
  const std::uint64_t intervals = std::max<std::uint64_t>(bar_count, 2) - 1;
  std::int64_t span = 0;
  if (intervals > static_cast<std::uint64_t>(INT64_MAX) ||
      __builtin_mul_overflow(interval, static_cast<std::int64_t>(intervals), &span))
    return foundation::fail("Hyperliquid history window overflowed");
  std::int64_t start = 0;
  if (__builtin_sub_overflow(end_ms, span, &start))
    return foundation::fail("Hyperliquid history window underflowed");
  start = std::max<std::int64_t>(start, 0);
  if (start >= end_ms)
    return foundation::fail("Hyperliquid history window is empty");
  return HistoryWindowMs{start, end_ms};
}

HistoryWindowResult<HistoryWindowMs> hyperliquid_history_range_window(market_engine::BarCadence cadence,
                                                                      std::uint64_t bar_count,
                                                                      std::int64_t start_ns,
                                                                      std::int64_t end_ns,
                                                                      std::int64_t now_ms) {
  if (start_ns >= end_ns)
    return foundation::fail("Hyperliquid history range is empty");
  const std::int64_t start_ms = std::max<std::int64_t>(floor_div(start_ns, 1'000'000), 0);
  const std::int64_t end_ms = std::min(floor_div(end_ns, 1'000'000), now_ms);
  if (start_ms >= end_ms)
    return foundation::fail("Hyperliquid history range is outside available time");
  auto window = hyperliquid_history_window(cadence, bar_count, end_ms);
  if (!window)
    return window;
  // The later start wins: a long range keeps only its latest bars, a short one is not widened.
  window->start_ms = std::max(start_ms, window->start_ms);
  return window;
}

}  // namespace torvelane::hyperliquid_market
