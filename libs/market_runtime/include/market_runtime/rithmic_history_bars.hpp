// The steps of one Rithmic history call between the request and the bars:
// the replay plan of a series (window, budget, how the forming bar is
// settled), the instrument as the conversions use it, the replays on a
// history adapter and the conversion, aggregation, ordering and trimming of
// what they return. The plan and the settling are pure; the replays block on
// the adapter's session and read the request's cancel flag through it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"
#include "market_engine/canonical_bar.hpp"
#include "market_engine/instrument.hpp"
#include "market_runtime/history.hpp"
#include "rithmic_protocol/history_adapter.hpp"
#include "rithmic_protocol/rithmic_instrument.hpp"

namespace torvelane::market_runtime {

inline constexpr std::uint64_t RITHMIC_HISTORY_MAX_BARS = 300;
inline constexpr std::int64_t RITHMIC_HISTORY_MARGIN_SECONDS = 345'600;
inline constexpr std::int64_t RITHMIC_DAILY_EXTRA_DAYS = 150;
inline constexpr std::uint64_t RITHMIC_TIME_BAR_BUDGET_LIMIT = 9'997;
inline constexpr std::uint64_t RITHMIC_TIME_BAR_BUDGET_EXTRA = 3;
inline constexpr std::uint64_t RITHMIC_TRADE_BAR_BUDGET = 10'000;
inline constexpr std::uint64_t RITHMIC_FORMING_TRADE_BUDGET = 1'000;
inline constexpr std::uint32_t RITHMIC_FORMING_TRADE_THRESHOLD = 100;
inline constexpr std::uint16_t RITHMIC_TRADES_PER_BAR = 100;

enum class FormingRule : std::uint32_t { LastTimeBar = 0, FromTrades = 1, Absent = 2 };

struct HistoryReplayPlan {
  FormingRule forming_rule = FormingRule::Absent;
  // Trades of a complete trade bar; read under FromTrades only.
  std::uint32_t forming_trade_threshold = RITHMIC_FORMING_TRADE_THRESHOLD;
  // Unix nanoseconds: start of the period holding "now"; LastTimeBar only.
  std::int64_t forming_boundary = 0;
  std::uint64_t bar_budget = 0;
  // Unix nanoseconds, whole seconds.
  std::int64_t start = 0;
  std::int64_t end = 0;

  friend bool operator==(const HistoryReplayPlan&, const HistoryReplayPlan&) = default;
};

// The wanted count narrowed to 1 ..= 300.
std::uint64_t rithmic_history_bar_count(std::uint64_t requested);

// Unix nanoseconds; read for current history only.
using UnixNanosClock = std::function<std::int64_t()>;

// The plan of bar type code `code` (0 ..= 14) for the window and n bars; a
// failure is one of the fixed texts of the history call.
foundation::Result<HistoryReplayPlan, std::string_view> rithmic_history_plan(std::uint8_t code,
                                                                             const HistoryWindow& window,
                                                                             std::uint64_t n,
                                                                             const UnixNanosClock& clock);

struct RithmicHistoryInstrument {
  rithmic_protocol::RithmicInstrument instrument;
  std::string entitlement_id;
};

// Both scales must fit a byte.
foundation::Result<RithmicHistoryInstrument, std::string_view> rithmic_history_instrument(
    const market_engine::ProviderInstrument& installed);

// One time-bar replay; the label names the cadence and is never sent.
struct TimeBarSpec {
  std::string_view label;
  std::uint16_t count = 0;
  rithmic_protocol::TimeBarUnit unit = rithmic_protocol::TimeBarUnit::Minute;
};
// Codes 1 ..= 14 (weeks and months replay days); nothing for the others.
std::optional<TimeBarSpec> rithmic_time_bar_spec(std::uint8_t code);

enum class FormingKind : std::uint32_t { NewestTimeBar = 0, FromTrades = 1, None = 2 };

struct HistoryBars {
  std::vector<market_engine::CanonicalBar> bars;
  FormingKind forming_kind = FormingKind::None;
  // FromTrades only.
  std::uint32_t forming_trade_count = 0;
  // Unless the kind is None.
  market_engine::CanonicalBar forming_bar;
  std::int64_t coverage_end = 0;
};

using rithmic_protocol::RithmicHistoryAdapter;
using rithmic_protocol::RithmicHistoryAdapterError;
using AdapterResult =
    foundation::Result<std::vector<market_engine::CanonicalBar>, RithmicHistoryAdapterError>;

// Trade bars over start ..= end (Unix seconds), numbered from 1 in key order.
AdapterResult fetch_rithmic_tick_history(RithmicHistoryAdapter& adapter,
                                         const RithmicHistoryInstrument& instrument,
                                         std::uint16_t trades_per_bar, std::int32_t start, std::int32_t end,
                                         std::uint64_t bar_budget);
// Time bars starting within start ..= end, replayed over one more period on
// each side, numbered from 1.
AdapterResult fetch_rithmic_time_bar_history(RithmicHistoryAdapter& adapter,
                                             const RithmicHistoryInstrument& instrument,
                                             const TimeBarSpec& cadence, std::int32_t start, std::int32_t end,
                                             std::uint64_t bar_budget);

// The replayed time bars starting within start ..= end, converted, numbered
// from 1 in the order given.
AdapterResult convert_replayed_time_bars(const RithmicHistoryInstrument& instrument,
                                         const TimeBarSpec& cadence,
                                         const rithmic_protocol::ReplayedBars& replayed, std::int32_t start,
                                         std::int32_t end);

// Stable sort by exchange timestamp, the newest n kept, renumbered from 1;
// no bar at all fails.
foundation::Result<void, std::string_view> order_and_trim_history_bars(
    std::vector<market_engine::CanonicalBar>& bars, std::uint64_t n);
// Ordered bars and a plan without trades to replay: the forming bar of
// LastTimeBar taken off the list, coverage up to the plan's end.
HistoryBars settle_history_bars(std::vector<market_engine::CanonicalBar> bars, const HistoryReplayPlan& plan);

// The whole replay of a plan, the bars ordered, trimmed to n and settled.
foundation::Result<HistoryBars, std::string> fetch_rithmic_history_bars(
    RithmicHistoryAdapter& adapter, const RithmicHistoryInstrument& instrument, std::uint8_t code,
    const HistoryReplayPlan& plan, std::uint64_t n, const CancelFlag& cancel);

}  // namespace torvelane::market_runtime
