// The live state of an accepted upstream subscription: LiveBarTransitions
// (the bar changes that wait for publication), RithmicLiveSeries (live
// trades folded into bars of the series' cadence) and HyperliquidLiveSeries
// (live candles of one coin and interval). Owned by the coordinator's live
// maps, one entry per demanded series; coordinator thread only. Folding a
// trade into a warm state allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"
#include "market_engine/canonical_bar.hpp"
#include "market_engine/market_event.hpp"
#include "market_engine/series_definition.hpp"
#include "market_runtime/provider_messages.hpp"

namespace torvelane::market_runtime {

inline constexpr std::size_t LIVE_BAR_TRANSITIONS_CAPACITY = 2048;
inline constexpr std::size_t LIVE_EVENT_BUFFER_CAPACITY = 2048;
// The live window holds at most this many bars after every new bar.
inline constexpr std::size_t LIVE_WINDOW_BARS = 513;

inline constexpr std::string_view LIVE_BAR_SEQUENCE_REGRESSED = "live bar transition sequence regressed";
inline constexpr std::string_view RITHMIC_PUBLICATION_OVERFLOWED =
    "Rithmic live publication buffer overflowed";
inline constexpr std::string_view RITHMIC_GENERATION_CHANGED = "Rithmic live session generation changed";
inline constexpr std::string_view RITHMIC_TRADE_WITHOUT_TIMESTAMP =
    "Rithmic live trade has no exchange timestamp";
inline constexpr std::string_view RITHMIC_HANDOFF_WITHOUT_HISTORY = "Rithmic live handoff has no history";
inline constexpr std::string_view RITHMIC_TIMESTAMP_OVERFLOWED = "Rithmic live timestamp overflowed";
inline constexpr std::string_view RITHMIC_SEQUENCE_OVERFLOWED = "Rithmic live sequence overflowed";
inline constexpr std::string_view RITHMIC_VOLUME_OVERFLOWED = "Rithmic live volume overflowed";

using LiveOutcome = foundation::Result<void, std::string>;
// Whether a bar changed.
using LiveChange = foundation::Result<bool, std::string>;

// Whether a live series' history has been handed over: live events are
// buffered while Absent or Reloading and folded at once while Present.
enum class CoveringHistory : std::uint8_t { Absent = 0, Present = 1, Reloading = 2 };

// Pending bar changes in ascending sequence, the newest being the bar that
// forms. Storage for its capacity is taken once; a change of the forming bar
// replaces it in place and costs no slot.
class LiveBarTransitions {
 public:
  LiveBarTransitions() : LiveBarTransitions(LIVE_BAR_TRANSITIONS_CAPACITY) {}
  explicit LiveBarTransitions(std::size_t capacity) : capacity_(capacity) { bars_.reserve(capacity); }

  // Replaces the newest entry of the same sequence, appends a newer one, or
  // fails: LIVE_BAR_SEQUENCE_REGRESSED for an older sequence, `overflow_text`
  // when a new sequence finds the ring full.
  LiveOutcome push(const market_engine::CanonicalBar& bar, std::string_view overflow_text);

  // Empties the ring without giving up its storage.
  void clear() noexcept { bars_.clear(); }
  // Adds `shift` (modulo 2^64) to every pending sequence, their order kept.
  void renumber(std::uint64_t shift) noexcept;

  bool empty() const noexcept { return bars_.empty(); }
  std::size_t size() const noexcept { return bars_.size(); }
  const std::vector<market_engine::CanonicalBar>& pending() const noexcept { return bars_; }

 private:
  std::size_t capacity_;
  std::vector<market_engine::CanonicalBar> bars_;
};

enum class LiveBarRuleKind : std::uint8_t { Time, TickCount, Calendar };
enum class CalendarPeriod : std::uint8_t { Week = 0, Month = 1 };

// How trades are grouped into bars.
struct LiveBarRule {
  LiveBarRuleKind kind = LiveBarRuleKind::Time;
  std::int64_t interval_seconds = 0;
  std::uint32_t ticks_per_bar = 0;
  std::uint32_t ticks_in_bar = 0;
  CalendarPeriod period = CalendarPeriod::Week;
  // The calendar period of the bar opened at `period_open_seconds`, kept so
  // that a trade looks up only its own.
  std::int64_t period_open_seconds = std::numeric_limits<std::int64_t>::min();
  std::int64_t period_index = 0;
};

// The venues whose trade dates the calendar bars follow.
bool has_exchange_trade_dates(std::string_view venue_id) noexcept;

class RithmicLiveSeries {
 public:
  // The state for the series' cadence, or nothing when a weekly or monthly
  // cadence counts more than one period or the venue's trade dates are not
  // known.
  static std::optional<RithmicLiveSeries> make(const market_engine::SeriesDefinition& definition,
                                               std::uint64_t session_generation, std::string_view venue_id);

  // Folds one live trade. Ok(false) when the trade belongs to another series,
  // repeats or precedes one already folded, or is already in the history.
  LiveChange apply_trade(const market_engine::CanonicalTrade& trade);

  // Replaces the window's last bar (same sequence as `last_sequence`) or
  // appends, keeping LIVE_WINDOW_BARS, marks the trade folded and queues the
  // bar for publication.
  LiveOutcome record_bar(std::uint64_t last_sequence, const market_engine::CanonicalBar& bar,
                         std::uint64_t source_sequence, std::uint64_t revision);

  std::optional<std::uint64_t> forming_sequence;
  std::optional<std::uint64_t> last_trade_generation;
  std::optional<std::uint64_t> last_trade_sequence;
  market_engine::SeriesDefinition definition;
  // Oldest first.
  std::vector<market_engine::CanonicalBar> window;
  // Arrival order; at most LIVE_EVENT_BUFFER_CAPACITY.
  std::deque<market_engine::CanonicalTrade> buffered_trades;
  LiveBarTransitions transitions;
  LiveBarRule bar_rule;
  std::uint64_t live_session_generation = 0;
  // Trades at or before this exchange time are in the history already.
  std::int64_t handoff_watermark_nanos = std::numeric_limits<std::int64_t>::min();
  bool session_live = false;
  bool publication_pending = false;
  CoveringHistory covering_history = CoveringHistory::Absent;
  std::uint8_t price_precision = 0;
  std::uint8_t quantity_precision = 0;

 private:
  RithmicLiveSeries() = default;
};

inline constexpr std::string_view HYPERLIQUID_PUBLICATION_OVERFLOWED =
    "Hyperliquid live publication buffer overflowed";
inline constexpr std::string_view HYPERLIQUID_CANDLE_TIME_GAP = "Hyperliquid live candle has a time gap";

// An accepted Hyperliquid upstream subscription.
struct HyperliquidLiveSeries {
  // Folds one live candle into the forming bar and the window and queues the
  // bar for publication; Ok(true) whenever it succeeds. A candle whole
  // periods after the forming bar (quiet periods have no candle) finishes it
  // and opens the next. A candle off the period grid, an invalid bar or a
  // rollover contradiction (an older candle) changes nothing.
  LiveChange apply_candle(const HyperliquidCandle& candle);

  market_engine::SeriesDefinition definition;
  // The coin of the candle subscription.
  std::string provider_symbol;
  // The Hyperliquid candle interval of the cadence.
  std::string interval;
  // The bars before the forming one, oldest first.
  std::vector<market_engine::CanonicalBar> window;
  std::optional<market_engine::CanonicalBar> forming_bar;
  // Candles that arrived before the history covered the series, in arrival order.
  std::deque<HyperliquidCandle> buffered_candles;
  LiveBarTransitions transitions;
  std::uint64_t live_session_generation = 0;
  bool session_live = false;
  bool publication_pending = false;
  CoveringHistory covering_history = CoveringHistory::Absent;
  std::uint8_t price_precision = 0;
  std::uint8_t quantity_precision = 0;
};

}  // namespace torvelane::market_runtime
