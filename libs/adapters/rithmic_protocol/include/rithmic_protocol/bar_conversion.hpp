// Replayed bars to canonical bars: each bar checked against the instrument and
// the replay request it answers, its prices and volume taken to fixed point at
// the instrument's scales; and daily bars folded into trade weeks or trade
// months of the US futures exchanges. Pure; no partial result on failure.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"
#include "market_engine/canonical_bar.hpp"
#include "rithmic_protocol/bar_message.hpp"
#include "rithmic_protocol/request.hpp"
#include "rithmic_protocol/rithmic_instrument.hpp"
#include "rithmic_protocol/trade_date.hpp"

namespace torvelane::rithmic_protocol {

// The error of the Rithmic history path; the numbers are stable.
enum class RithmicHistoryError : std::uint8_t {
  InvalidConfiguration = 0,
  InvalidRequest = 1,
  Transport = 2,
  IncompleteCoverage = 3,
  MalformedHistory = 4,
  SessionPoisoned = 5,
};

// The variant name, for example "MalformedHistory".
std::string_view history_error_text(RithmicHistoryError error);

template <typename T>
using HistoryResult = foundation::Result<T, RithmicHistoryError>;

// price_from_f64's rule, failing as MalformedHistory.
HistoryResult<std::int64_t> bar_price_to_fixed(double price, std::uint8_t scale);
// volume x 10^scale; a negative volume, a scale above 18 or an overflow fails.
HistoryResult<std::int64_t> bar_volume_to_fixed(std::int64_t volume, std::uint8_t scale);

// `position` becomes the bar's source sequence; the bar's time is its last
// key's.
HistoryResult<market_engine::CanonicalBar> convert_tick_bar(const RithmicInstrument& instrument,
                                                            std::uint16_t tick_count, std::uint64_t position,
                                                            const TickBarRecord& bar);

// The sequence is the bar's period number plus one. A week unit is a
// configuration the replay cannot serve.
HistoryResult<market_engine::CanonicalBar> convert_time_bar(const RithmicInstrument& instrument,
                                                            TimeBarUnit unit, std::uint16_t count,
                                                            const TimeBarRecord& bar);

// Daily bars of CME, CBOT, NYMEX or COMEX instruments folded into trade
// weeks or months, numbered from 1; of bars with the same open time the last
// one given counts.
HistoryResult<std::vector<market_engine::CanonicalBar>> aggregate_bars_by_trade_period(
    std::vector<market_engine::CanonicalBar> bars, TradePeriodKind kind, std::string_view exchange);

}  // namespace torvelane::rithmic_protocol
