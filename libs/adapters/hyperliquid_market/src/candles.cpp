/*
 * Turns candle JSON, either a page of history or one live candle, into bars of scaled integers,
 * and maps bar cadences to the service's interval strings and back. A page is walked twice over
 * the same wire records: first for times and order, then for values. After that the candle that
 * closes later than the given clock is split off as the forming bar and the rest are numbered. A
 * live candle goes through the same value checks, and the rollover function then applies a
 * validated bar to the completed list and forming bar that its caller holds.
 */
#include "hyperliquid_market/candles.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "detail/thread_reader.hpp"
#include "hyperliquid_market/decimal.hpp"
#include "market_engine/saturating.hpp"

namespace torvelane::hyperliquid_market {
namespace {

using market_engine::BarCadence;
using market_engine::BarCadenceKind;
using market_engine::CanonicalBar;
using market_engine::floor_div;
using market_engine::NANOS_PER_SECOND;

// Factor from the millisecond times on the wire to the nanosecond times in the bars.
constexpr std::int64_t kNanosPerMilli = 1'000'000;

struct IntervalEntry {
  BarCadence cadence;
  std::string_view interval;
};

// Both lookups scan this table, so one row serves both directions and each cadence and each string
// may appear only once. Case matters: "1m" is sixty seconds and "1M" a calendar month. Rows up to
// "1d" are counted in seconds and so get the period grid check of the page parser; "3d", "1w" and
// "1M" do not.
constexpr std::array<IntervalEntry, 14> kIntervals = {{
    {{BarCadenceKind::Seconds, 60}, "1m"},
    {{BarCadenceKind::Seconds, 180}, "3m"},
    {{BarCadenceKind::Seconds, 300}, "5m"},
    {{BarCadenceKind::Seconds, 900}, "15m"},
    {{BarCadenceKind::Seconds, 1800}, "30m"},
    {{BarCadenceKind::Seconds, 3600}, "1h"},
    {{BarCadenceKind::Seconds, 7200}, "2h"},
    {{BarCadenceKind::Seconds, 14400}, "4h"},
    {{BarCadenceKind::Seconds, 28800}, "8h"},
    {{BarCadenceKind::Seconds, 43200}, "12h"},
    {{BarCadenceKind::Seconds, 86400}, "1d"},
    {{BarCadenceKind::SessionDays, 3}, "3d"},
    {{BarCadenceKind::CalendarWeeks, 1}, "1w"},
    {{BarCadenceKind::CalendarMonths, 1}, "1M"},
}};

// Testing high against the larger of open and close, and low against the smaller, also proves low
// <= high. With open 10 and close 12, high must be at least 12 and low at most 10.
bool valid_ohlc(std::int64_t open, std::int64_t high, std::int64_t low, std::int64_t close) {
  return high >= std::max(open, close) && low <= std::min(open, close);
}

struct CandleValues {
  std::int64_t open = 0;
  std::int64_t high = 0;
  std::int64_t low = 0;
  std::int64_t close = 0;
  std::int64_t volume = 0;
};

// read_values dereferences these optionals without looking, so both parsers must call this first.
bool has_every_value(const WireCandle& candle) {
  return candle.open && candle.high && candle.low && candle.close && candle.volume;
}

// Prices exact, the volume through the rounding entry point; then the volume
// sign and the OHLC order.
HyperliquidResult<CandleValues> read_values(const WireCandle& candle, std::uint32_t price_scale,
                                            std::uint32_t volume_scale) {
  CandleValues values;
  // Each pair ties a wire field to the place its number goes, so one loop reads all four and stops
  // at the first that fails.
  const std::pair<const std::optional<std::string_view>*, std::int64_t*> prices[] = {
      {&candle.open, &values.open},
      {&candle.high, &values.high},
      {&candle.low, &values.low},
      {&candle.close, &values.close},
  };
  for (const auto& [raw, out] : prices) {
    auto parsed = parse_hyperliquid_decimal_text(**raw, price_scale);
    if (!parsed)
      return foundation::fail(std::move(parsed).error());
    *out = *parsed;
  }
  // At scale 2 a volume of "1.005" becomes 101, while the same text as a price is refused for
  // having too many digits.
  auto volume = parse_hyperliquid_decimal_rounded(*candle.volume, volume_scale);
  if (!volume)
    return foundation::fail(std::move(volume).error());
  values.volume = *volume;
  // Zero passes, so a candle without volume is still valid.
  if (values.volume < 0)
    return hyperliquid_failure(text::CANDLE_VOLUME_INVALID);
  // The rule trades and books keep: no market trades at or below zero.
  if (values.open <= 0 || values.high <= 0 || values.low <= 0 || values.close <= 0)
    return hyperliquid_failure(text::CANDLE_PRICE_INVALID);
  if (!valid_ohlc(values.open, values.high, values.low, values.close))
    return hyperliquid_failure(text::CANDLE_OHLC_INVALID);
  return values;
}

// The longest a candle of `cadence` may last, in milliseconds; 0 for trade
// counts, which have no length in time.
std::int64_t longest_period_ms(BarCadence cadence) {
  constexpr std::int64_t kDayMs = 86'400'000;
  const auto count = static_cast<std::int64_t>(cadence.count);
  switch (cadence.kind) {
    case BarCadenceKind::Seconds:
      return count * 1000;
    case BarCadenceKind::SessionDays:
      return count * kDayMs;
    case BarCadenceKind::CalendarWeeks:
      return count * 7 * kDayMs;
    case BarCadenceKind::CalendarMonths:
      // Counted at 31 days, the longest a month can be, so that no real month is refused: one
      // month gives 2'678'400'000 ms.
      return count * 31 * kDayMs;
    default:
      return 0;
  }
}

}  // namespace

HyperliquidResult<void> check_hyperliquid_candle_time(std::int64_t open_ms, std::int64_t close_ms,
                                                      BarCadence cadence, std::int64_t now_ms) {
  // The open may lie ahead of the clock by the skew allowance, the limit itself included. The sum
  // saturates, so a clock near the end of the 64-bit range cannot wrap and refuse good candles.
  if (open_ms > market_engine::saturating_add(now_ms, CANDLE_CLOCK_SKEW_MS))
    return hyperliquid_failure(text::CANDLE_OPENS_AFTER_CLOCK);
  const std::int64_t longest = longest_period_ms(cadence);
  // Only an upper bound: a shorter candle passes. For a one-minute cadence, spans of 59'999 and
  // 60'000 ms pass and 60'001 fails.
  if (longest != 0 && market_engine::saturating_sub(close_ms, open_ms) > longest)
    return hyperliquid_failure(text::CANDLE_SPAN_EXCEEDS_INTERVAL);
  return {};
}

// There is no fallback to a nearby interval: a cadence without a row in the table is a failure.
HyperliquidResult<std::string_view> hyperliquid_candle_interval(BarCadence cadence) {
  for (const auto& entry : kIntervals) {
    if (entry.cadence == cadence)
      return entry.interval;
  }
  return hyperliquid_failure(text::HISTORY_UNAVAILABLE_FOR_INTERVAL);
}

// The text must match a row exactly; unknown text gives nullopt, which leaves it to the caller to
// decide whether that is an error.
std::optional<BarCadence> hyperliquid_interval_cadence(std::string_view interval) {
  for (const auto& entry : kIntervals) {
    if (entry.interval == interval)
      return entry.cadence;
  }
  return std::nullopt;
}

// All or nothing: one bad candle fails the whole page, and no partial page is returned. An empty
// list is not an error and gives a page without bars.
HyperliquidResult<HyperliquidCandlePage> parse_hyperliquid_candle_page(std::string_view text,
                                                                       BarCadence cadence,
                                                                       std::uint32_t price_scale,
                                                                       std::uint32_t volume_scale,
                                                                       std::int64_t now_ms) {
  auto wire = detail::thread_wire_reader().candles_or_candle(text);
  if (!wire)
    return hyperliquid_failure(text::CANDLES_MALFORMED);
  // Checked before any work per candle, so it bounds the reserved memory and every pass below.
  if (wire->size() > MAX_CANDLES_PER_PAGE)
    return hyperliquid_failure(text::CANDLE_PAGE_EXCEEDS_LIMIT);
  if (!market_engine::is_accepted_cadence(cadence))
    return hyperliquid_failure(market_engine::MarketDataValidationError(
                                   market_engine::MarketDataValidationError::Kind::InvalidPeriod)
                                   .display());

  // Order pass: indexes of the kept candles. A repeated open time is refused:
  // merging copies would turn a broken page into bars.
  thread_local std::vector<std::uint32_t> kept;
  // The vector keeps its capacity between calls on the same thread, and also its contents, so it
  // must be emptied before use.
  kept.clear();
  kept.reserve(wire->size());
  for (std::size_t i = 0; i < wire->size(); ++i) {
    const WireCandle& candle = (*wire)[i];
    // With an open of zero or more and a later close, the differences between times taken below
    // cannot overflow.
    if (candle.open_time_ms < 0 || candle.close_time_ms <= candle.open_time_ms)
      return hyperliquid_failure(text::CANDLE_TIMESTAMP_INVALID);
    if (auto allowed =
            check_hyperliquid_candle_time(candle.open_time_ms, candle.close_time_ms, cadence, now_ms);
        !allowed)
      return foundation::fail(std::move(allowed).error());
    // Opens must rise strictly, so comparing with the last kept candle is enough to rule out a
    // repeat anywhere earlier in the page.
    if (!kept.empty()) {
      const WireCandle& last = (*wire)[kept.back()];
      if (candle.open_time_ms < last.open_time_ms)
        return hyperliquid_failure(text::CANDLES_NOT_IN_ORDER);
      if (candle.open_time_ms == last.open_time_ms)
        return hyperliquid_failure(text::CANDLE_OPEN_TIME_REPEATED);
    }
    // A candle is either kept or fails the page, so the indexes stay in wire order.
    kept.push_back(static_cast<std::uint32_t>(i));
  }

  // Conversion pass. Periods without trades are left out by the service, so
  // a gap of whole periods is history, not damage; an open off the period
  // grid means overlapping or misaligned candles.
  const std::int64_t period_ms =
      cadence.kind == BarCadenceKind::Seconds ? static_cast<std::int64_t>(cadence.count) * 1000 : 0;
  HyperliquidCandlePage page;
  page.completed.reserve(kept.size());
  // Index into page.completed, which matches kept one for one until the forming bar is erased.
  std::optional<std::size_t> forming_at;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const WireCandle& candle = (*wire)[kept[k]];
    // The grid is relative to the previous candle, not to the epoch. For one minute, opens of 0,
    // 60'000 and 180'000 pass; a next open of 200'000 is 20'000 later and fails. Cadences not
    // counted in seconds have period_ms 0 and skip this.
    if (period_ms != 0 && k > 0 && (candle.open_time_ms - (*wire)[kept[k - 1]].open_time_ms) % period_ms != 0)
      return hyperliquid_failure(text::CANDLE_HISTORY_TIME_GAP);
    if (!has_every_value(candle))
      return hyperliquid_failure(text::CANDLE_FIELD_MISSING);
    auto values = read_values(candle, price_scale, volume_scale);
    if (!values)
      return foundation::fail(std::move(values).error());
    std::int64_t nanos = 0;
    if (__builtin_mul_overflow(candle.open_time_ms, kNanosPerMilli, &nanos))
      return hyperliquid_failure(text::CANDLE_TIMESTAMP_OVERFLOWED);
    // The sequence is 0 for now, because the final numbers depend on which bar is taken out as
    // forming. An open at 1'500 ms gives 1 whole second and 1'500'000'000 nanoseconds.
    page.completed.push_back(CanonicalBar{0, floor_div(nanos, NANOS_PER_SECOND), nanos, values->open,
                                          values->high, values->low, values->close, values->volume});
  }
  for (std::size_t k = 0; k < kept.size(); ++k) {
    // A candle that closes exactly at now_ms counts as completed.
    if ((*wire)[kept[k]].close_time_ms <= now_ms)
      continue;
    // Only one period can be in progress at a time, so a second candle closing in the future fails
    // the page.
    if (forming_at)
      return hyperliquid_failure(text::CANDLE_PAGE_TWO_OPEN_PERIODS);
    forming_at = k;
  }
  // Close times are not compared between candles, so the forming one need not be last; it is
  // erased by index, after the copy is taken.
  if (forming_at) {
    page.forming = page.completed[*forming_at];
    page.completed.erase(page.completed.begin() + static_cast<std::ptrdiff_t>(*forming_at));
  }
  // Numbered after the erase so that there is no hole: three completed bars get 1, 2 and 3, and
  // the forming bar below gets 4.
  for (std::size_t i = 0; i < page.completed.size(); ++i)
    page.completed[i].source_sequence = i + 1;
  if (page.forming)
    page.forming->source_sequence = page.completed.size() + 1;
  // Taken from the last candle on the wire even when that one is forming, so this time can lie
  // after now_ms.
  if (!kept.empty())
    page.last_close_time_ms = (*wire)[kept.back()].close_time_ms;
  return page;
}

// Takes neither a cadence nor a clock, so unlike the page parser it checks neither span nor
// lateness; the close time is handed back with the values.
HyperliquidResult<HyperliquidLiveCandle> parse_hyperliquid_live_candle(std::string_view data,
                                                                       std::uint32_t price_scale,
                                                                       std::uint32_t volume_scale) {
  auto candle = detail::thread_wire_reader().candle(data);
  if (!candle)
    return hyperliquid_failure(text::LIVE_CANDLE_MALFORMED);
  if (candle->open_time_ms < 0 || candle->close_time_ms <= candle->open_time_ms)
    return hyperliquid_failure(text::LIVE_CANDLE_TIMESTAMP_INVALID);
  if (!has_every_value(*candle))
    return hyperliquid_failure(text::CANDLE_FIELD_MISSING);
  std::int64_t nanos = 0;
  if (__builtin_mul_overflow(candle->open_time_ms, kNanosPerMilli, &nanos))
    return hyperliquid_failure(text::CANDLE_TIMESTAMP_OVERFLOWED);
  auto values = read_values(*candle, price_scale, volume_scale);
  if (!values)
    return foundation::fail(std::move(values).error());
  return HyperliquidLiveCandle{nanos,         values->open,   values->high,         values->low,
                               values->close, values->volume, candle->close_time_ms};
}

// Returns true only when the forming bar has been moved to the completed list. Every check comes
// before the first change, so on failure both arguments are as they were.
HyperliquidResult<bool> check_hyperliquid_candle_rollover(std::vector<CanonicalBar>& completed,
                                                          std::optional<CanonicalBar>& forming,
                                                          const CanonicalBar& candle) {
  if (auto valid = market_engine::validate_canonical_bar(candle); !valid)
    return hyperliquid_failure(valid.error().display());
  if (forming) {
    const std::int64_t f = forming->exchange_timestamp;
    if (candle.exchange_timestamp < f)
      return hyperliquid_failure(text::LIVE_CANDLE_STALE);
    // Same open time means a newer state of the same period: the forming bar is replaced whole,
    // not merged.
    if (candle.exchange_timestamp == f) {
      forming = candle;
      return false;
    }
    // The finished bar continues the numbering of the list: after 41 it gets 42, and in an empty
    // list it gets 1.
    std::uint64_t sequence = 1;
    if (!completed.empty()) {
      if (completed.back().source_sequence == std::numeric_limits<std::uint64_t>::max())
        return hyperliquid_failure(text::CANDLE_SEQUENCE_OVERFLOWED);
      sequence = completed.back().source_sequence + 1;
      // The completed list must stay strictly rising in time, so the forming bar may be appended
      // only if it opens after the last one.
      if (completed.back().exchange_timestamp >= f)
        return hyperliquid_failure(text::CANDLE_ROLLOVER_NOT_CANONICAL);
    }
    CanonicalBar done = *forming;
    done.source_sequence = sequence;
    completed.push_back(done);
    forming = candle;
    return true;
  }
  // With no bar forming, a candle newer than all completed ones starts the next period, and
  // nothing has been completed by it.
  if (completed.empty() || completed.back().exchange_timestamp < candle.exchange_timestamp) {
    forming = candle;
    return false;
  }
  // A repeat of the last completed bar changes nothing and is no error; a differing candle for
  // that time, or an older one, is stale.
  if (completed.back() == candle)
    return false;
  return hyperliquid_failure(text::LIVE_CANDLE_STALE);
}

}  // namespace torvelane::hyperliquid_market
