/*
 * Plans, fetches and settles historical bars for one bar type code. rithmic_history_plan turns a
 * window into a replay range, a bar budget and a rule for the bar still forming;
 * fetch_rithmic_history_bars then replays trade bars or time bars, folds days into weeks or months
 * where asked, sorts and trims, and applies that rule. Plans are kept in nanoseconds, but replay
 * requests carry 32-bit seconds, hence the range checks between the two. Bars must be ordered and
 * trimmed before the forming bar is settled, because both settling steps look at the last one.
 */
#include "market_runtime/rithmic_history_bars.hpp"

#include <algorithm>
#include <limits>

#include "rithmic_protocol/bar_conversion.hpp"
#include "rithmic_protocol/bar_type.hpp"
#include "rithmic_protocol/credential_checks.hpp"

namespace torvelane::market_runtime {

namespace rp = rithmic_protocol;
using foundation::fail;
using market_engine::CanonicalBar;
using market_engine::NANOS_PER_SECOND;
using E = RithmicHistoryAdapterError;

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86'400;
constexpr std::int64_t INT32_LOW = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t INT32_HIGH = std::numeric_limits<std::int32_t>::max();

constexpr std::string_view RANGE_EMPTY = "Rithmic visible history range is empty";
constexpr std::string_view CLOCK_INVALID = "system clock is invalid";
constexpr std::string_view BOUNDARY_OVERFLOWED = "Rithmic forming boundary overflowed";
constexpr std::string_view RANGE_UNDERFLOWED = "Rithmic visible range underflowed";
constexpr std::string_view RANGE_OVER_CAPACITY = "Rithmic visible range exceeds replay capacity";
constexpr std::string_view AGGREGATE_UNDERFLOWED = "Rithmic aggregate range underflowed";
constexpr std::string_view RANGE_OVERFLOWED = "Rithmic history range overflowed";
constexpr std::string_view NO_COMPLETED_BARS = "Rithmic returned no completed historical bars";
constexpr std::string_view CANCELLED = "Rithmic history request was cancelled";
constexpr std::string_view SEQUENCE_OVERFLOWED = "Rithmic history sequence overflowed";
constexpr std::string_view FORMING_RANGE_OVERFLOWED = "Rithmic forming range overflowed";
constexpr std::string_view FORMING_VOLUME_OVERFLOWED = "Rithmic forming volume overflowed";

// The period of codes 1 ..= 12 in seconds.
constexpr std::int64_t TIME_CODE_SECONDS[] = {60,    180,    300,    900,    1'800,  3'600,
                                              7'200, 14'400, 28'800, 43'200, 86'400, 259'200};

// Row code - 1 describes codes 1 to 14.
struct SpecRow {
  std::string_view label;
  std::uint16_t count;
  rp::TimeBarUnit unit;
};
// Intraday periods are all given in minutes, so 4h is 240. The last two rows ask for daily bars
// because codes 13 and 14 are aggregated from days after the fetch.
constexpr SpecRow TIME_SPECS[] = {
    {"1m", 1, rp::TimeBarUnit::Minute},   {"3m", 3, rp::TimeBarUnit::Minute},
    {"5m", 5, rp::TimeBarUnit::Minute},   {"15m", 15, rp::TimeBarUnit::Minute},
    {"30m", 30, rp::TimeBarUnit::Minute}, {"1h", 60, rp::TimeBarUnit::Minute},
    {"2h", 120, rp::TimeBarUnit::Minute}, {"4h", 240, rp::TimeBarUnit::Minute},
    {"8h", 480, rp::TimeBarUnit::Minute}, {"12h", 720, rp::TimeBarUnit::Minute},
    {"1D", 1, rp::TimeBarUnit::Day},      {"3D", 3, rp::TimeBarUnit::Day},
    {"1D", 1, rp::TimeBarUnit::Day},      {"1D", 1, rp::TimeBarUnit::Day},
};

// Returns false on overflow; nanos then holds a wrapped value and must not be used.
bool to_nanos(std::int64_t seconds, std::int64_t& nanos) {
  return !__builtin_mul_overflow(seconds, NANOS_PER_SECOND, &nanos);
}

bool fits_int32(std::int64_t value) {
  return value >= INT32_LOW && value <= INT32_HIGH;
}

bool cancelled(const CancelFlag& cancel) {
  return cancel && cancel->load(std::memory_order_acquire);
}

// Stable, so bars with equal timestamps keep the order they arrived in. The close of a forming bar
// depends on that when several trades share the last timestamp.
void stable_sort_by_timestamp(std::vector<CanonicalBar>& bars) {
  std::stable_sort(bars.begin(), bars.end(), [](const CanonicalBar& a, const CanonicalBar& b) {
    return a.exchange_timestamp < b.exchange_timestamp;
  });
}

// Common last step for the plans counted back from the clock: takes whole seconds and fails if
// either bound does not fit in nanoseconds.
foundation::Result<HistoryReplayPlan, std::string_view> window_plan(FormingRule rule, std::int64_t boundary,
                                                                    std::uint64_t budget,
                                                                    std::int64_t start_s,
                                                                    std::int64_t end_s) {
  HistoryReplayPlan plan;
  plan.forming_rule = rule;
  plan.forming_boundary = boundary;
  plan.bar_budget = budget;
  if (!to_nanos(start_s, plan.start) || !to_nanos(end_s, plan.end))
    return fail(RANGE_OVERFLOWED);
  return plan;
}

std::string adapter_failure(E error) {
  return rp::history_adapter_failure_text(error);
}

// Steps after the complete trade bars: the single trades since the newest of
// them make the forming bar while there are fewer than a bar's worth.
foundation::Result<void, std::string> settle_from_trades(RithmicHistoryAdapter& adapter,
                                                         const RithmicHistoryInstrument& instrument,
                                                         const HistoryReplayPlan& plan, std::int32_t end_s,
                                                         const CancelFlag& cancel, HistoryBars& out) {
  // Last chance to cancel before a second request goes out.
  if (cancelled(cancel))
    return fail(std::string(CANCELLED));
  // The list is not empty here, since order_and_trim_history_bars refuses an empty one.
  const CanonicalBar& last = out.bars.back();
  if (last.source_sequence == std::numeric_limits<std::uint64_t>::max())
    return fail(std::string(SEQUENCE_OVERFLOWED));
  std::int64_t from = 0;
  // Rounds down to a whole second, as requests cannot be finer. A newest bar stamped at 100.7 s
  // makes the request start at 100 s, and the trades up to 100.7 s are filtered out below.
  if (!to_nanos(market_engine::floor_div(last.exchange_timestamp, NANOS_PER_SECOND), from))
    return fail(std::string(FORMING_RANGE_OVERFLOWED));
  // Coverage first ends at the newest complete bar; the early returns below leave it there, with
  // no forming bar.
  out.coverage_end = last.exchange_timestamp;
  if (from >= plan.end)
    return {};
  const std::int64_t from_s = from / NANOS_PER_SECOND;
  if (!fits_int32(from_s))
    return fail(adapter_failure(E::InvalidRequest));
  // With one trade per bar, each returned bar stands for a single trade.
  auto trades = fetch_rithmic_tick_history(adapter, instrument, 1, static_cast<std::int32_t>(from_s), end_s,
                                           RITHMIC_FORMING_TRADE_BUDGET);
  if (!trades)
    return fail(adapter_failure(trades.error()));
  std::vector<CanonicalBar> after;
  for (const CanonicalBar& trade : *trades) {
    // Strictly later: a trade with the newest bar's own timestamp is taken as already part of that
    // bar.
    if (trade.exchange_timestamp > last.exchange_timestamp)
      after.push_back(trade);
  }
  stable_sort_by_timestamp(after);
  // No later trade means nothing is forming, and a full bar's worth or more is not passed off as a
  // partial bar.
  if (after.empty() || after.size() >= plan.forming_trade_threshold)
    return {};

  // Copying the first trade supplies the open and the starting high and low; the later trades then
  // widen those two.
  CanonicalBar forming = after.front();
  forming.source_sequence = last.source_sequence + 1;
  for (const CanonicalBar& trade : after) {
    forming.high = std::max(forming.high, trade.high);
    forming.low = std::min(forming.low, trade.low);
  }
  // Reset because the copy already holds the first trade's volume. Volumes 2, 3 and 1 must add up
  // to 6, not 8.
  forming.volume = 0;
  for (const CanonicalBar& trade : after) {
    if (__builtin_add_overflow(forming.volume, trade.volume, &forming.volume))
      return fail(std::string(FORMING_VOLUME_OVERFLOWED));
  }
  forming.close = after.back().close;
  forming.exchange_timestamp = after.back().exchange_timestamp;
  forming.open_time = after.back().open_time;
  // Checked before out is touched, so a rejected bar never shows up as the forming one.
  if (auto checked = market_engine::validate_canonical_bar(forming); !checked)
    return fail(checked.error().display());
  out.forming_kind = FormingKind::FromTrades;
  out.forming_trade_count = static_cast<std::uint32_t>(after.size());
  out.forming_bar = forming;
  // Coverage now reaches the last trade merged into the forming bar.
  out.coverage_end = forming.exchange_timestamp;
  return {};
}

}  // namespace

// A request for 0 bars becomes 1, and one above the maximum is cut to it.
std::uint64_t rithmic_history_bar_count(std::uint64_t requested) {
  return std::clamp<std::uint64_t>(requested, 1, RITHMIC_HISTORY_MAX_BARS);
}

// A Range window is used as given and has no forming bar. Otherwise the range is counted back from
// the clock, far enough for n bars plus a margin.
foundation::Result<HistoryReplayPlan, std::string_view> rithmic_history_plan(std::uint8_t code,
                                                                             const HistoryWindow& window,
                                                                             std::uint64_t n,
                                                                             const UnixNanosClock& clock) {
  if (window.kind == HistoryWindowKind::Range) {
    // Equal bounds count as empty too.
    if (window.start_nanos >= window.end_nanos)
      return fail(RANGE_EMPTY);
    HistoryReplayPlan plan;
    plan.forming_rule = FormingRule::Absent;
    plan.bar_budget = n;
    // Bounds are passed on unrounded; fetch_rithmic_history_bars refuses those that are not on a
    // whole second.
    plan.start = window.start_nanos;
    plan.end = window.end_nanos;
    return plan;
  }
  const std::int64_t now = clock();
  // The remainders and divisions below round down only for times at or after the epoch.
  if (now < 0)
    return fail(CLOCK_INVALID);
  const std::int64_t s = now / NANOS_PER_SECOND;
  // n is at most 300, so none of the products below can overflow.
  const auto count = static_cast<std::int64_t>(n);
  if (code == 0) {
    // Trade bars have no fixed length, so the range allows one minute per requested bar plus the
    // margin, counted back from the start of the current minute. At s = 1,000,030 that minute
    // starts at 1,000,020.
    const std::int64_t minute = s - s % 60;
    const std::int64_t reach = 60 * count + RITHMIC_HISTORY_MARGIN_SECONDS;
    // Keeps the start from falling before the epoch; a start of exactly 0 is allowed.
    if (minute < reach)
      return fail(RANGE_UNDERFLOWED);
    auto plan = window_plan(FormingRule::FromTrades, 0, RITHMIC_TRADE_BAR_BUDGET, minute - reach, s);
    return plan;
  }
  if (code >= 1 && code <= 12) {
    const std::int64_t period = TIME_CODE_SECONDS[code - 1];
    // Start of the period now running: with 900 s periods and s = 10,000 it is 9,900. A bar
    // stamped at or after this boundary is treated as still forming.
    const std::int64_t start_of_period = s - s % period;
    std::int64_t boundary = 0;
    if (!to_nanos(start_of_period, boundary))
      return fail(BOUNDARY_OVERFLOWED);
    // Only the one-day code reaches back further than the count; order_and_trim_history_bars cuts
    // any surplus back to n.
    const std::int64_t bars = code == 11 ? count + RITHMIC_DAILY_EXTRA_DAYS : count;
    const std::int64_t reach = period * bars + RITHMIC_HISTORY_MARGIN_SECONDS;
    if (start_of_period < reach)
      return fail(RANGE_UNDERFLOWED);
    // Rounds up, so that a part period still gets a bar. A reach of 7,300 s at 3,600 s per bar
    // gives 3.
    const auto budget = static_cast<std::uint64_t>((reach + period - 1) / period);
    // The limit applies to the budget before the extra bars are added.
    if (budget > RITHMIC_TIME_BAR_BUDGET_LIMIT)
      return fail(RANGE_OVER_CAPACITY);
    return window_plan(FormingRule::LastTimeBar, boundary, budget + RITHMIC_TIME_BAR_BUDGET_EXTRA,
                       start_of_period - reach, s);
  }
  if (code != 13 && code != 14)
    return fail(rp::UNSUPPORTED_ENGINE_INTERVAL);
  // 31 days cover the longest month. One period more than requested is fetched: two weekly bars
  // need (2 + 1) * 7 = 21 days plus the margin, with a budget of 28 daily bars.
  const std::int64_t days = code == 13 ? 7 : 31;
  // The range ends at the latest UTC midnight, not at the present second as in the other plans.
  const std::int64_t midnight = (s / SECONDS_PER_DAY) * SECONDS_PER_DAY;
  const std::int64_t reach = (count + 1) * days * SECONDS_PER_DAY + RITHMIC_HISTORY_MARGIN_SECONDS;
  if (midnight < reach)
    return fail(AGGREGATE_UNDERFLOWED);
  return window_plan(FormingRule::Absent, 0, static_cast<std::uint64_t>((count + 1) * days + 7),
                     midnight - reach, midnight);
}

foundation::Result<RithmicHistoryInstrument, std::string_view> rithmic_history_instrument(
    const market_engine::ProviderInstrument& installed) {
  // Scales are narrowed to one byte below; without this check 256 would silently become 0.
  if (installed.price_scale > 255)
    return fail(std::string_view("Rithmic price scale is invalid"));
  if (installed.quantity_scale > 255)
    return fail(std::string_view("Rithmic quantity scale is invalid"));
  RithmicHistoryInstrument made;
  made.instrument.price_increment = installed.price_increment;
  made.instrument.instrument_id = installed.instrument_id;
  made.instrument.provider_symbol = installed.provider_symbol;
  made.instrument.display_symbol = installed.display_symbol;
  made.instrument.venue_id = installed.venue_id;
  made.instrument.price_scale = static_cast<std::uint8_t>(installed.price_scale);
  made.instrument.quantity_scale = static_cast<std::uint8_t>(installed.quantity_scale);
  made.entitlement_id = installed.entitlement_id;
  return made;
}

std::optional<TimeBarSpec> rithmic_time_bar_spec(std::uint8_t code) {
  // Code 0 means trade bars and has no time period. The check also keeps the table index within
  // its 14 rows.
  if (code < 1 || code > 14)
    return std::nullopt;
  const SpecRow& row = TIME_SPECS[code - 1];
  return TimeBarSpec{row.label, row.count, row.unit};
}

// Replays bars of trades_per_bar trades each and converts them in the order received. One record
// that fails to convert fails the whole fetch.
AdapterResult fetch_rithmic_tick_history(RithmicHistoryAdapter& adapter,
                                         const RithmicHistoryInstrument& instrument,
                                         std::uint16_t trades_per_bar, std::int32_t start, std::int32_t end,
                                         std::uint64_t bar_budget) {
  rp::BarReplayRequest request;
  request.symbol = instrument.instrument.provider_symbol;
  request.exchange = instrument.instrument.venue_id;
  request.replay_kind = rp::ReplayKind::Trades;
  request.trades_per_bar = trades_per_bar;
  request.bar_budget = bar_budget;
  request.start = start;
  request.end = end;
  auto replayed = adapter.fetch(std::move(request));
  if (!replayed)
    return fail(E::Transport);
  // A reply made for another kind of replay is refused before its tick bars are read.
  if (replayed->request.replay_kind != rp::ReplayKind::Trades)
    return fail(E::MalformedHistory);
  std::vector<CanonicalBar> bars;
  bars.reserve(replayed->tick_bars.size());
  for (const rp::TickBarRecord& bar : replayed->tick_bars) {
    // Sequences start at 1, as the size is read before the bar is appended.
    auto converted = rp::convert_tick_bar(instrument.instrument, trades_per_bar, bars.size() + 1, bar);
    if (!converted)
      return fail(converted.error());
    bars.push_back(*converted);
  }
  return bars;
}

AdapterResult convert_replayed_time_bars(const RithmicHistoryInstrument& instrument,
                                         const TimeBarSpec& cadence, const rp::ReplayedBars& replayed,
                                         std::int32_t start, std::int32_t end) {
  std::vector<CanonicalBar> bars;
  bars.reserve(replayed.time_bars.size());
  for (const rp::TimeBarRecord& bar : replayed.time_bars) {
    // Drops what the widened request brought in beyond the wanted range; both bounds are
    // inclusive.
    if (bar.marker < start || bar.marker > end)
      continue;
    auto converted = rp::convert_time_bar(instrument.instrument, cadence.unit, cadence.count, bar);
    if (!converted)
      return fail(converted.error());
    // Numbered by the bars kept, so skipped records leave no gaps: if the first of five lies
    // outside, the rest become 1 to 4.
    converted->source_sequence = bars.size() + 1;
    bars.push_back(*converted);
  }
  return bars;
}

// Asks for one period more on either side, then lets convert_replayed_time_bars cut the result
// back to start and end. Bars near the edges are thus chosen here by their marker.
AdapterResult fetch_rithmic_time_bar_history(RithmicHistoryAdapter& adapter,
                                             const RithmicHistoryInstrument& instrument,
                                             const TimeBarSpec& cadence, std::int32_t start, std::int32_t end,
                                             std::uint64_t bar_budget) {
  // Stays 1 for a unit that is neither minute, day nor week; weeks are refused. For 4h the period
  // is 60 * 240 = 14,400 s.
  std::int64_t unit_seconds = 1;
  if (cadence.unit == rp::TimeBarUnit::Minute)
    unit_seconds = 60;
  else if (cadence.unit == rp::TimeBarUnit::Day)
    unit_seconds = SECONDS_PER_DAY;
  else if (cadence.unit == rp::TimeBarUnit::Week)
    return fail(E::InvalidConfiguration);
  const std::int64_t period = unit_seconds * cadence.count;
  // A 16-bit count of days can exceed the limit: 24,856 days no longer fit in 32-bit seconds.
  if (period > INT32_HIGH)
    return fail(E::InvalidRequest);
  // Computed in 64 bits, so widening near the 32-bit limits is caught by the check below instead
  // of wrapping.
  const std::int64_t wide_start = start - period;
  const std::int64_t wide_end = end + period;
  if (!fits_int32(wide_start) || !fits_int32(wide_end))
    return fail(E::InvalidRequest);

  rp::BarReplayRequest request;
  request.symbol = instrument.instrument.provider_symbol;
  request.exchange = instrument.instrument.venue_id;
  request.replay_kind = rp::ReplayKind::Time;
  request.bar_unit = cadence.unit;
  request.period = cadence.count;
  request.bar_budget = bar_budget;
  request.start = static_cast<std::int32_t>(wide_start);
  request.end = static_cast<std::int32_t>(wide_end);
  auto replayed = adapter.fetch(std::move(request));
  if (!replayed)
    return fail(E::Transport);
  if (replayed->request.replay_kind != rp::ReplayKind::Time)
    return fail(E::MalformedHistory);
  return convert_replayed_time_bars(instrument, cadence, *replayed, start, end);
}

// Keeps the newest n bars in time order. Sorting has to come first, because trimming cuts from the
// front.
foundation::Result<void, std::string_view> order_and_trim_history_bars(std::vector<CanonicalBar>& bars,
                                                                       std::uint64_t n) {
  stable_sort_by_timestamp(bars);
  if (bars.empty())
    return fail(NO_COMPLETED_BARS);
  if (bars.size() > n)
    bars.erase(bars.begin(), bars.end() - static_cast<std::ptrdiff_t>(n));
  // Renumbered after the trim, replacing the numbers set during conversion. Five bars with n = 3
  // lose the two oldest, and the rest become 1, 2 and 3.
  std::uint64_t sequence = 0;
  for (CanonicalBar& bar : bars)
    bar.source_sequence = ++sequence;
  return {};
}

// Splits off the newest bar as the forming one when it lies at or past the boundary. It comes out
// of the bars already trimmed, so 100 bars turn into 99 completed and one forming.
HistoryBars settle_history_bars(std::vector<CanonicalBar> bars, const HistoryReplayPlan& plan) {
  HistoryBars out;
  out.coverage_end = plan.end;
  // Asking for more than one bar ensures that the completed list is not left empty; a lone bar
  // stays in it even past the boundary.
  if (plan.forming_rule == FormingRule::LastTimeBar && bars.size() > 1 &&
      bars.back().exchange_timestamp >= plan.forming_boundary) {
    out.forming_kind = FormingKind::NewestTimeBar;
    out.forming_bar = bars.back();
    bars.pop_back();
  }
  out.bars = std::move(bars);
  return out;
}

foundation::Result<HistoryBars, std::string> fetch_rithmic_history_bars(
    RithmicHistoryAdapter& adapter, const RithmicHistoryInstrument& instrument, std::uint8_t code,
    const HistoryReplayPlan& plan, std::uint64_t n, const CancelFlag& cancel) {
  // Dividing a bound with a fraction of a second would silently shift it, so such plans are
  // refused.
  const bool whole_seconds = plan.start % NANOS_PER_SECOND == 0 && plan.end % NANOS_PER_SECOND == 0;
  const std::int64_t start_s = plan.start / NANOS_PER_SECOND;
  const std::int64_t end_s = plan.end / NANOS_PER_SECOND;
  if (!whole_seconds || plan.start >= plan.end || !fits_int32(start_s) || !fits_int32(end_s) ||
      plan.bar_budget > RITHMIC_TRADE_BAR_BUDGET)
    return fail(adapter_failure(E::InvalidRequest));
  const auto start = static_cast<std::int32_t>(start_s);
  const auto end = static_cast<std::int32_t>(end_s);

  AdapterResult replayed = fail(E::InvalidConfiguration);
  if (code == 0) {
    replayed =
        fetch_rithmic_tick_history(adapter, instrument, RITHMIC_TRADES_PER_BAR, start, end, plan.bar_budget);
  } else {
    const auto cadence = rithmic_time_bar_spec(code);
    if (!cadence || !rp::is_canonical_short_text(cadence->label))
      return fail(adapter_failure(E::InvalidConfiguration));
    replayed = fetch_rithmic_time_bar_history(adapter, instrument, *cadence, start, end, plan.bar_budget);
    // Daily bars are grouped into trade weeks or months by the venue's rules; a failed fetch skips
    // this and is reported below.
    if (replayed && (code == 13 || code == 14))
      replayed = rp::aggregate_bars_by_trade_period(
          std::move(*replayed), code == 13 ? rp::TradePeriodKind::TradeWeek : rp::TradePeriodKind::TradeMonth,
          instrument.instrument.venue_id);
  }
  if (!replayed)
    return fail(adapter_failure(replayed.error()));

  std::vector<CanonicalBar> bars = std::move(*replayed);
  // Trimmed after the aggregation, so for codes 13 and 14 n counts weeks or months, not days.
  if (auto ordered = order_and_trim_history_bars(bars, n); !ordered)
    return fail(std::string(ordered.error()));
  if (plan.forming_rule != FormingRule::FromTrades)
    return settle_history_bars(std::move(bars), plan);

  HistoryBars out;
  // Moved in first, because settle_from_trades continues from the last bar in out.
  out.bars = std::move(bars);
  if (auto settled = settle_from_trades(adapter, instrument, plan, end, cancel, out); !settled)
    return fail(std::move(settled.error()));
  return out;
}

}  // namespace torvelane::market_runtime
