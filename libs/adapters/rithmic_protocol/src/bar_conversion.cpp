/*
 * Converts tick and time bar records into CanonicalBar values with integer prices and volumes, and
 * merges such bars into trade weeks or months. Both converters first match the record against the
 * instrument and the expected period, then share fixed_prices for the four prices and finish_bar
 * for volume, price order and the final value. aggregate_bars_by_trade_period works on bars
 * already converted and takes its period keys from exchange_trade_period_index. One bad bar or
 * bucket fails the whole call; nothing partial is returned.
 */
#include "rithmic_protocol/bar_conversion.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "rithmic_protocol/price_conversion.hpp"

namespace torvelane::rithmic_protocol {

namespace {

using foundation::fail;
using market_engine::CanonicalBar;
using E = RithmicHistoryError;

constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;

// Digits only, no sign, no leading zeros ("0" for zero).
bool is_decimal_text_of(std::string_view text, std::uint64_t value) {
  std::array<char, 24> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  return text == std::string_view(digits.data(), static_cast<std::size_t>(written.ptr - digits.data()));
}

struct FixedOhlc {
  std::int64_t open = 0, high = 0, low = 0, close = 0;
};

// Converts in the order open, high, low, close and stops at the first price that fails, passing
// its error on.
HistoryResult<FixedOhlc> fixed_prices(double open, double high, double low, double close,
                                      std::uint8_t scale) {
  FixedOhlc fixed;
  const std::pair<double, std::int64_t*> prices[] = {
      {open, &fixed.open}, {high, &fixed.high}, {low, &fixed.low}, {close, &fixed.close}};
  for (const auto& [price, slot] : prices) {
    auto converted = bar_price_to_fixed(price, scale);
    if (!converted)
      return fail(converted.error());
    *slot = *converted;
  }
  return fixed;
}

// Also implies that high is not below low. An open of 10 and a close of 12 with a high of 11
// fails.
bool in_order(std::int64_t open, std::int64_t high, std::int64_t low, std::int64_t close,
              std::int64_t volume) {
  return high >= std::max(open, close) && low <= std::min(open, close) && volume >= 0;
}

// The common end of both converters. An absent volume is an error, not zero, and the prices are
// compared after scaling, as integers.
HistoryResult<CanonicalBar> finish_bar(const FixedOhlc& prices, std::optional<std::int64_t> volume,
                                       std::uint8_t quantity_scale, std::uint64_t sequence,
                                       std::int64_t open_seconds, std::int64_t open_nanos) {
  if (!volume)
    return fail(E::MalformedHistory);
  auto fixed_volume = bar_volume_to_fixed(*volume, quantity_scale);
  if (!fixed_volume)
    return fail(fixed_volume.error());
  if (!in_order(prices.open, prices.high, prices.low, prices.close, *fixed_volume))
    return fail(E::MalformedHistory);
  return CanonicalBar{sequence,    open_seconds, open_nanos,   prices.open,
                      prices.high, prices.low,   prices.close, *fixed_volume};
}

// A week yields 0, which convert_time_bar turns into InvalidConfiguration.
std::int64_t unit_seconds(TimeBarUnit unit) {
  switch (unit) {
    case TimeBarUnit::Second:
      return 1;
    case TimeBarUnit::Minute:
      return 60;
    case TimeBarUnit::Day:
      return 86'400;
    case TimeBarUnit::Week:
      break;
  }
  return 0;
}

}  // namespace

std::string_view history_error_text(RithmicHistoryError error) {
  switch (error) {
    case E::InvalidConfiguration:
      return "InvalidConfiguration";
    case E::InvalidRequest:
      return "InvalidRequest";
    case E::Transport:
      return "Transport";
    case E::IncompleteCoverage:
      return "IncompleteCoverage";
    case E::MalformedHistory:
      return "MalformedHistory";
    case E::SessionPoisoned:
      return "SessionPoisoned";
  }
  // Reached only for a value outside the enum.
  return "MalformedHistory";
}

// Whatever the reason a price does not convert, the caller sees MalformedHistory.
HistoryResult<std::int64_t> bar_price_to_fixed(double price, std::uint8_t scale) {
  auto mantissa = price_from_f64(price, scale);
  if (!mantissa)
    return fail(E::MalformedHistory);
  return *mantissa;
}

// Multiplies by ten to the power of scale: 25 at scale 2 becomes 2500. The power loop has no
// overflow test and relies on the scale limit above it; only the final product is checked.
HistoryResult<std::int64_t> bar_volume_to_fixed(std::int64_t volume, std::uint8_t scale) {
  if (volume < 0 || scale > MAX_PRICE_SCALE)
    return fail(E::MalformedHistory);
  std::int64_t power = 1;
  for (std::uint8_t i = 0; i < scale; ++i)
    power *= 10;
  std::int64_t fixed = 0;
  if (__builtin_mul_overflow(volume, power, &fixed))
    return fail(E::MalformedHistory);
  return fixed;
}

// The bar is stamped with its last tick, not its first, and takes its sequence number from the
// caller's position.
HistoryResult<CanonicalBar> convert_tick_bar(const RithmicInstrument& instrument, std::uint16_t tick_count,
                                             std::uint64_t position, const TickBarRecord& bar) {
  if (bar.keys.empty())
    return fail(E::MalformedHistory);
  if (bar.symbol != instrument.provider_symbol || bar.exchange != instrument.venue_id)
    return fail(E::MalformedHistory);
  if (!is_decimal_text_of(bar.type_specifier, tick_count))
    return fail(E::MalformedHistory);
  const TickBarKey& last = bar.keys.back();
  // A microsecond count of 1,000,000 or more would carry into the next second, and the nanosecond
  // stamp would no longer agree with the seconds passed beside it.
  if (last.seconds < 0 || last.microseconds > 999'999)
    return fail(E::MalformedHistory);
  auto prices = fixed_prices(bar.open, bar.high, bar.low, bar.close, instrument.price_scale);
  if (!prices)
    return fail(prices.error());
  const std::int64_t seconds = last.seconds;
  // For example, 1,700 seconds and 250,000 microseconds give 1,700,250,000,000 nanoseconds.
  return finish_bar(*prices, bar.volume, instrument.quantity_scale, position, seconds,
                    seconds * NANOS_PER_SECOND + static_cast<std::int64_t>(last.microseconds) * 1'000);
}

HistoryResult<CanonicalBar> convert_time_bar(const RithmicInstrument& instrument, TimeBarUnit unit,
                                             std::uint16_t count, const TimeBarRecord& bar) {
  if (bar.symbol != instrument.provider_symbol || bar.exchange != instrument.venue_id)
    return fail(E::MalformedHistory);
  if (bar.unit != unit)
    return fail(E::MalformedHistory);
  // Minute periods are written in seconds, so a count of 5 expects "300"; the other units expect
  // the count itself.
  const std::uint64_t expected_period = unit == TimeBarUnit::Minute ? std::uint64_t{count} * 60 : count;
  // Refusing a count of 0 here also keeps the span below from being a zero divisor.
  if (count == 0 || !is_decimal_text_of(bar.period, expected_period))
    return fail(E::MalformedHistory);
  if (bar.marker < 0)
    return fail(E::MalformedHistory);
  const std::int64_t length = unit_seconds(unit);
  if (length == 0)
    return fail(E::InvalidConfiguration);
  const std::int64_t span = std::int64_t{count} * length;
  const std::int64_t marker = bar.marker;
  // Markers must lie on the grid of the bar length counted from 1970: for 5 minutes the span is
  // 300, so 1,500 passes and 1,510 does not.
  if (marker % span != 0)
    return fail(E::MalformedHistory);
  auto prices = fixed_prices(bar.open, bar.high, bar.low, bar.close, instrument.price_scale);
  if (!prices)
    return fail(prices.error());
  // The number follows from the marker, not from arrival: 1,500 / 300 + 1 gives 6, marker 0 gives
  // 1, and a missing bar leaves a gap.
  return finish_bar(*prices, bar.volume, instrument.quantity_scale,
                    static_cast<std::uint64_t>(marker / span) + 1, marker, marker * NANOS_PER_SECOND);
}

// Only the four exchange names below are accepted, even for an empty list; with one of them an
// empty list gives an empty result.
HistoryResult<std::vector<CanonicalBar>> aggregate_bars_by_trade_period(std::vector<CanonicalBar> bars,
                                                                        TradePeriodKind kind,
                                                                        std::string_view exchange) {
  if (exchange != "CME" && exchange != "CBOT" && exchange != "NYMEX" && exchange != "COMEX")
    return fail(E::InvalidRequest);
  // Stable, so that among equal keys the input order survives and the last
  // of them can be kept.
  std::stable_sort(bars.begin(), bars.end(), [](const CanonicalBar& a, const CanonicalBar& b) {
    return a.exchange_timestamp < b.exchange_timestamp;
  });
  std::vector<CanonicalBar> unique;
  unique.reserve(bars.size());
  // Of several bars with the same timestamp the one latest in the input replaces the others, so
  // its volume is not counted twice.
  for (const CanonicalBar& bar : bars) {
    if (!unique.empty() && unique.back().exchange_timestamp == bar.exchange_timestamp)
      unique.back() = bar;
    else
      unique.push_back(bar);
  }

  std::vector<CanonicalBar> buckets;
  std::int64_t bucket_key = 0;
  for (const CanonicalBar& bar : unique) {
    const std::int64_t key = exchange_trade_period_index(bar.open_time, kind);
    // Comparing with the newest bucket alone is enough because the bars are in time order. The
    // empty test opens the first bucket whatever its key, so the starting value of bucket_key does
    // not matter.
    if (buckets.empty() || key != bucket_key) {
      // The first bar of a period supplies the bucket's open, open time and timestamp.
      buckets.push_back(bar);
      bucket_key = key;
      continue;
    }
    // Two bars with volumes 100 and 150, highs 12 and 15 and lows 9 and 10 merge to volume 250,
    // high 15 and low 9, with the close of the second.
    CanonicalBar& bucket = buckets.back();
    if (__builtin_add_overflow(bucket.volume, bar.volume, &bucket.volume))
      return fail(E::MalformedHistory);
    bucket.low = std::min(bucket.low, bar.low);
    bucket.high = std::max(bucket.high, bar.high);
    bucket.close = bar.close;
  }
  std::uint64_t sequence = 0;
  for (CanonicalBar& bucket : buckets) {
    // Replaces the first bar's own number, so buckets count 1, 2, 3 without gaps.
    bucket.source_sequence = ++sequence;
    // The timestamp in whole seconds must equal the open time, and the merged prices must still be
    // in order.
    if (market_engine::floor_div(bucket.exchange_timestamp, NANOS_PER_SECOND) != bucket.open_time ||
        !in_order(bucket.open, bucket.high, bucket.low, bucket.close, bucket.volume))
      return fail(E::MalformedHistory);
  }
  return buckets;
}

}  // namespace torvelane::rithmic_protocol
