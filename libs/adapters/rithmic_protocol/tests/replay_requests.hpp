// The replay requests the collector and adapter tests start from: one-minute
// ESZ6 bars on CME over a window, and the same window as 100-trade bars.
#pragma once

#include <cstdint>

#include "rithmic_protocol/bar_collector.hpp"

namespace torvelane::rithmic_protocol::testing {

inline BarReplayRequest minute_replay(std::int32_t start, std::int32_t end, std::uint64_t budget) {
  BarReplayRequest request;
  request.symbol = "ESZ6";
  request.exchange = "CME";
  request.replay_kind = ReplayKind::Time;
  request.bar_unit = TimeBarUnit::Minute;
  request.period = 1;
  request.bar_budget = budget;
  request.start = start;
  request.end = end;
  return request;
}

inline BarReplayRequest trade_replay(std::int32_t start, std::int32_t end, std::uint64_t budget) {
  BarReplayRequest request = minute_replay(start, end, budget);
  request.replay_kind = ReplayKind::Trades;
  request.trades_per_bar = 100;
  return request;
}

}  // namespace torvelane::rithmic_protocol::testing
