// The millisecond windows [start, end) that a Hyperliquid history request
// asks candles for: the latest bars up to a time, or a requested range cut to
// the present and to the bar budget. Pure; every overflow is an error text.
#pragma once

#include <cstdint>

#include "foundation/result.hpp"
#include "market_engine/series_definition.hpp"

namespace torvelane::hyperliquid_market {

struct HistoryWindowMs {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;

  friend bool operator==(const HistoryWindowMs&, const HistoryWindowMs&) = default;
};

template <typename T>
using HistoryWindowResult = foundation::Result<T, const char*>;

// bar_count intervals ending at end_ms (at least one), the start clamped to 0.
HistoryWindowResult<HistoryWindowMs> hyperliquid_history_window(market_engine::BarCadence cadence,
                                                                std::uint64_t bar_count, std::int64_t end_ms);

// The range [start_ns, end_ns) in whole milliseconds (floored), from 0 at the
// earliest to now_ms at the latest, narrowed to the latest bar_count intervals.
HistoryWindowResult<HistoryWindowMs> hyperliquid_history_range_window(market_engine::BarCadence cadence,
                                                                      std::uint64_t bar_count,
                                                                      std::int64_t start_ns,
                                                                      std::int64_t end_ns,
                                                                      std::int64_t now_ms);

}  // namespace torvelane::hyperliquid_market
