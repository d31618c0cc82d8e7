/*
 * Turns provider events into numbered bars for one live series. Trades are grouped by time, tick
 * count or exchange trade period and continue from the last bar of the history window; candles
 * arrive already grouped and only need a number and a check against the bars held. Each accepted
 * event updates the bounded window and is recorded in the transitions, which keep the latest state
 * of each bar until it is published. Results have three forms: true for a change, false for an
 * event that is ignored, and an error when the series cannot go on from what it holds.
 */
#include "market_runtime/live_series.hpp"

#include <algorithm>
#include <utility>

#include "hyperliquid_market/candles.hpp"
#include "market_runtime/runtime_failure_slot.hpp"
#include "rithmic_protocol/trade_date.hpp"

namespace torvelane::market_runtime {

namespace {

constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;

// Rounds towards negative infinity, so times before 1970 fall in the right second: -1 nanosecond
// gives second -1, where plain division would give 0. The divisor must not be zero.
std::int64_t floor_div(std::int64_t dividend, std::int64_t divisor) {
  const std::int64_t quotient = dividend / divisor;
  return (dividend % divisor != 0 && (dividend < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

std::int64_t trade_period(std::int64_t unix_seconds, CalendarPeriod period) {
  return rithmic_protocol::exchange_trade_period_index(
      unix_seconds, period == CalendarPeriod::Week ? rithmic_protocol::TradePeriodKind::TradeWeek
                                                   : rithmic_protocol::TradePeriodKind::TradeMonth);
}

// The first trade supplies open, high, low and close alike, and its quantity starts the volume.
market_engine::CanonicalBar opened_bar(std::uint64_t sequence, std::int64_t open_seconds,
                                       std::int64_t open_nanos, const market_engine::CanonicalTrade& trade) {
  return market_engine::CanonicalBar{sequence,    open_seconds, open_nanos,  trade.price,
                                     trade.price, trade.price,  trade.price, trade.quantity};
}

}  // namespace

// Keeps one entry per bar number, in rising order. Pushing 5, 5 and 6 leaves two entries: the
// second version of 5, then 6.
LiveOutcome LiveBarTransitions::push(const market_engine::CanonicalBar& bar, std::string_view overflow_text) {
  if (!bars_.empty()) {
    market_engine::CanonicalBar& newest = bars_.back();
    // Replacing the newest entry needs no room, so a forming bar can go on changing even when the
    // list is full.
    if (bar.source_sequence == newest.source_sequence) {
      newest = bar;
      return {};
    }
    if (bar.source_sequence < newest.source_sequence)
      return foundation::fail(std::string(LIVE_BAR_SEQUENCE_REGRESSED));
    if (bars_.size() >= capacity_)
      return foundation::fail(std::string(overflow_text));
  }
  bars_.push_back(bar);
  return {};
}

// One shift for all bars keeps their order and spacing, which push relies on when it compares
// numbers, provided no number wraps.
void LiveBarTransitions::renumber(std::uint64_t shift) noexcept {
  for (market_engine::CanonicalBar& bar : bars_)
    bar.source_sequence += shift;
}

// The match is exact and case-sensitive. make refuses weekly and monthly bars for venues that are
// not listed here.
bool has_exchange_trade_dates(std::string_view venue_id) noexcept {
  return venue_id == "CME" || venue_id == "CBOT" || venue_id == "NYMEX" || venue_id == "COMEX";
}

// Builds the grouping rule from the cadence and returns nullopt where live bars cannot be formed.
// The series still has an empty window, which must be filled with history before apply_trade can
// succeed.
std::optional<RithmicLiveSeries> RithmicLiveSeries::make(const market_engine::SeriesDefinition& definition,
                                                         std::uint64_t session_generation,
                                                         std::string_view venue_id) {
  LiveBarRule rule;
  const std::uint32_t count = definition.cadence.count;
  switch (definition.cadence.kind) {
    case market_engine::BarCadenceKind::Seconds:
      rule.kind = LiveBarRuleKind::Time;
      rule.interval_seconds = count;
      break;
    case market_engine::BarCadenceKind::SessionDays:
      rule.kind = LiveBarRuleKind::Time;
      // Widened before multiplying, because from 49,711 days on the product no longer fits in 32
      // bits.
      rule.interval_seconds = std::int64_t{count} * 86'400;
      break;
    case market_engine::BarCadenceKind::CalendarWeeks:
    case market_engine::BarCadenceKind::CalendarMonths:
      // The trade period index tells single weeks or months apart, so a bar spanning several of
      // them is refused.
      if (count != 1 || !has_exchange_trade_dates(venue_id))
        return std::nullopt;
      rule.kind = LiveBarRuleKind::Calendar;
      rule.period = definition.cadence.kind == market_engine::BarCadenceKind::CalendarWeeks
                        ? CalendarPeriod::Week
                        : CalendarPeriod::Month;
      break;
    default:
      rule.kind = LiveBarRuleKind::TickCount;
      rule.ticks_per_bar = count;
      // The first trade opens a new bar.
      rule.ticks_in_bar = count;
      break;
  }
  // A zero interval cannot group trades; the definition check refuses it
  // before this, and a guard keeps the division below defined.
  if (rule.kind == LiveBarRuleKind::Time && rule.interval_seconds <= 0)
    return std::nullopt;
  RithmicLiveSeries series;
  series.definition = definition;
  series.bar_rule = rule;
  series.live_session_generation = session_generation;
  // The window is trimmed back to LIVE_WINDOW_BARS after growing, so the spare room avoids
  // reallocation when a bar is added first.
  series.window.reserve(LIVE_WINDOW_BARS + 2);
  return series;
}

// Works out the new bar from the last one in the window and stores nothing there until every check
// has passed. The order of the early checks matters: the revision is compared before the sequence,
// since sequences are compared only within one revision.
LiveChange RithmicLiveSeries::apply_trade(const market_engine::CanonicalTrade& trade) {
  if (auto valid = market_engine::validate_trade(trade); !valid)
    return foundation::fail(valid.error().display());
  const market_engine::EventMetadata& meta = trade.metadata;
  if (meta.provider_id != definition.provider_id || meta.instrument_id != definition.instrument_id ||
      meta.entitlement_id != definition.entitlement_id)
    return false;
  if (last_trade_generation && *last_trade_generation != meta.revision)
    return foundation::fail(std::string(RITHMIC_GENERATION_CHANGED));
  // Skips repeated and late trades: after sequence 40, both 40 and 39 are ignored and 41 is taken.
  if (last_trade_sequence && meta.source_sequence <= *last_trade_sequence)
    return false;
  if (!meta.exchange_unix_nanos)
    return foundation::fail(std::string(RITHMIC_TRADE_WITHOUT_TIMESTAMP));
  const std::int64_t nanos = *meta.exchange_unix_nanos;
  // Applies only until a first trade has been recorded; a trade exactly at the watermark is
  // ignored too. After that the sequence check takes over.
  if (!last_trade_sequence && nanos <= handoff_watermark_nanos)
    return false;
  // New bars take their number, and under the time rule their open time, from the last bar, so
  // there must be one.
  if (window.empty())
    return foundation::fail(std::string(RITHMIC_HANDOFF_WITHOUT_HISTORY));

  const market_engine::CanonicalBar& last = window.back();
  const std::int64_t seconds = floor_div(nanos, NANOS_PER_SECOND);
  bool open_new = false;
  // Worked on as a copy, so a trade that fails below does not count as a tick.
  std::uint32_t ticks_in_bar = bar_rule.ticks_in_bar;
  // Tick and calendar bars open at the trade's own time; the time rule replaces both values with a
  // point on its grid.
  std::int64_t open_seconds = seconds;
  std::int64_t open_nanos = nanos;
  switch (bar_rule.kind) {
    case LiveBarRuleKind::Time: {
      std::int64_t elapsed = 0;
      if (__builtin_sub_overflow(seconds, last.open_time, &elapsed))
        return foundation::fail(std::string(RITHMIC_TIMESTAMP_OVERFLOWED));
      // A trade from before the last bar's open belongs to a bar that is already closed.
      if (elapsed < 0)
        return false;
      if (elapsed >= bar_rule.interval_seconds) {
        // elapsed is not negative here, so truncation is the Euclidean quotient.
        const std::int64_t steps = elapsed / bar_rule.interval_seconds;
        // Skips quiet periods in one step. With 60-second bars, a last open of 600 and a trade at
        // 755, elapsed is 155 and steps is 2, so the new bar opens at 720.
        std::int64_t offset = 0;
        if (__builtin_mul_overflow(steps, bar_rule.interval_seconds, &offset) ||
            __builtin_add_overflow(last.open_time, offset, &open_seconds) ||
            __builtin_mul_overflow(open_seconds, NANOS_PER_SECOND, &open_nanos))
          return foundation::fail(std::string(RITHMIC_TIMESTAMP_OVERFLOWED));
        open_new = true;
      } else if (!last_trade_sequence && forming_sequence != last.source_sequence) {
        // The last bar is a completed history bar.
        return false;
      }
      break;
    }
    case LiveBarRuleKind::TickCount:
      // With three ticks per bar, the count starts at 3, so the first trade opens a bar and sets
      // it to 1. Two more trades bring it to 3, and the next one opens another bar.
      if (ticks_in_bar < bar_rule.ticks_per_bar) {
        ++ticks_in_bar;
      } else {
        ticks_in_bar = 1;
        open_new = true;
      }
      break;
    case LiveBarRuleKind::Calendar:
      // The period of the last bar is looked up again only when that bar's open time changes,
      // which saves a lookup on most trades.
      if (bar_rule.period_open_seconds != last.open_time) {
        bar_rule.period_index = trade_period(last.open_time, bar_rule.period);
        bar_rule.period_open_seconds = last.open_time;
      }
      open_new = bar_rule.period_index != trade_period(seconds, bar_rule.period);
      break;
  }

  market_engine::CanonicalBar bar;
  if (open_new) {
    // Adding one to the highest number would wrap to zero and break the rising order.
    if (last.source_sequence == std::numeric_limits<std::uint64_t>::max())
      return foundation::fail(std::string(RITHMIC_SEQUENCE_OVERFLOWED));
    bar = opened_bar(last.source_sequence + 1, open_seconds, open_nanos, trade);
  } else {
    // The open price, open time and number carry over from the last bar; only high, low, close and
    // volume change.
    bar = last;
    bar.high = std::max(bar.high, trade.price);
    bar.low = std::min(bar.low, trade.price);
    bar.close = trade.price;
    if (__builtin_add_overflow(bar.volume, trade.quantity, &bar.volume))
      return foundation::fail(std::string(RITHMIC_VOLUME_OVERFLOWED));
  }
  bar_rule.ticks_in_bar = ticks_in_bar;
  // last points into the window that record_bar changes, so its number is passed by value and last
  // must not be used after this call.
  if (auto recorded = record_bar(last.source_sequence, bar, meta.source_sequence, meta.revision); !recorded)
    return foundation::fail(std::move(recorded).error());
  return true;
}

// Replaces the newest bar when the number is unchanged and appends otherwise, then remembers the
// trade so that apply_trade can spot repeats and a changed revision.
LiveOutcome RithmicLiveSeries::record_bar(std::uint64_t last_sequence, const market_engine::CanonicalBar& bar,
                                          std::uint64_t source_sequence, std::uint64_t revision) {
  if (!window.empty() && bar.source_sequence == last_sequence) {
    window.back() = bar;
  } else {
    // Decided before the append: a window that is already full grows by one and is then cut back
    // to the newest LIVE_WINDOW_BARS.
    const bool trim = window.size() > LIVE_WINDOW_BARS - 1;
    window.push_back(bar);
    if (trim)
      window.erase(window.begin(), window.end() - static_cast<std::ptrdiff_t>(LIVE_WINDOW_BARS));
  }
  last_trade_generation = revision;
  last_trade_sequence = source_sequence;
  if (auto pushed = transitions.push(bar, RITHMIC_PUBLICATION_OVERFLOWED); !pushed)
    return pushed;
  publication_pending = true;
  return {};
}

// Candles carry no sequence number here, so the open time decides whether one updates the forming
// bar or starts the next.
LiveChange HyperliquidLiveSeries::apply_candle(const HyperliquidCandle& candle) {
  const std::int64_t open_nanos = candle.open_time_nanos;
  // The forming bar is newer than the window, so it comes first; with neither there is nothing to
  // measure from and no gap check.
  std::optional<std::int64_t> reference;
  if (forming_bar)
    reference = forming_bar->exchange_timestamp;
  else if (!window.empty())
    reference = window.back().exchange_timestamp;
  // The service sends no candle for a period without trades, so a candle
  // whole periods after the reference only means the quiet ones in between
  // are missing: the forming bar is done and this one opens. A candle off
  // the period grid cannot follow the bars held.
  if (reference && definition.cadence.kind == market_engine::BarCadenceKind::Seconds &&
      *reference < open_nanos) {
    // With 60-second candles and a reference at 600 seconds, one at 780 is 180 later and accepted,
    // while one at 790 fails. The test for a positive step comes before the remainder, so there is
    // no division by zero.
    std::int64_t step = 0;
    std::int64_t elapsed = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(definition.cadence.count), NANOS_PER_SECOND,
                               &step) ||
        step <= 0 || __builtin_sub_overflow(open_nanos, *reference, &elapsed) || elapsed % step != 0)
      return foundation::fail(std::string(HYPERLIQUID_CANDLE_TIME_GAP));
  }
  std::uint64_t sequence = 1;
  std::uint64_t previous = 0;
  bool advances = true;
  if (forming_bar) {
    previous = forming_bar->source_sequence;
    // Another candle with the same open time keeps the forming bar's number: if that is 7, an
    // update stays 7 and the next period gets 8.
    advances = open_nanos != forming_bar->exchange_timestamp;
  } else if (!window.empty()) {
    previous = window.back().source_sequence;
  } else {
    // With no bars held, the first candle gets number 1.
    advances = false;
    previous = 1;
  }
  if (advances) {
    if (previous == std::numeric_limits<std::uint64_t>::max())
      return foundation::fail(hyperliquid_live_sequence_overflow_error());
    sequence = previous + 1;
  } else {
    sequence = previous;
  }
  const market_engine::CanonicalBar bar{sequence,     floor_div(open_nanos, NANOS_PER_SECOND),
                                        open_nanos,   candle.open,
                                        candle.high,  candle.low,
                                        candle.close, candle.volume};
  if (auto valid = market_engine::validate_canonical_bar(bar); !valid)
    return foundation::fail(valid.error().display());
  // This method does not store the candle in the window or forming_bar itself; both go into this
  // call, and the trim after it handles a window that has grown too long.
  if (auto rolled = hyperliquid_market::check_hyperliquid_candle_rollover(window, forming_bar, bar); !rolled)
    return foundation::fail(std::move(rolled).error().text());
  if (window.size() > LIVE_WINDOW_BARS)
    window.erase(window.begin(), window.end() - static_cast<std::ptrdiff_t>(LIVE_WINDOW_BARS));
  if (auto pushed = transitions.push(bar, HYPERLIQUID_PUBLICATION_OVERFLOWED); !pushed)
    return foundation::fail(std::move(pushed).error());
  publication_pending = true;
  return true;
}

}  // namespace torvelane::market_runtime
