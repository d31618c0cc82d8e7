/*
 * Fetches one batch of past candles for a series from Hyperliquid's info endpoint. fetch_history
 * checks the request against the installed instrument, turns the clock reading and the bar limit
 * into a millisecond window, runs the fetch and repacks the page as a HistoryBatch. Each refusal
 * comes back as a failed result with its own text, and the cheap checks run before the clock is
 * read or the network is used. The object holds just its endpoint and its clock, both set at
 * construction.
 */
#include "market_runtime/hyperliquid_history.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "hyperliquid_market/history_window.hpp"

namespace torvelane::market_runtime {

namespace hl = hyperliquid_market;

namespace {

constexpr std::uint8_t kScale = 8;

std::int64_t system_unix_nanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

HistoryFetchResult failure(std::string text) {
  return foundation::fail(std::move(text));
}

bool cancelled(const HistoryRequest& request) {
  // A request without a cancel flag counts as not cancelled.
  return request.cancel_flag && request.cancel_flag->load(std::memory_order_acquire);
}

}  // namespace

// An empty clock is replaced by the system clock, so fetch_history can call clock_ without a
// check.
HyperliquidHistory::HyperliquidHistory(hl::HyperliquidInfoEndpoint endpoint, WallClock clock)
    : endpoint_(std::move(endpoint)), clock_(clock ? std::move(clock) : WallClock(system_unix_nanos)) {}

HistoryFetchResult HyperliquidHistory::fetch_history(const HistoryRequest& request) const {
  const market_engine::SeriesDefinition& series = request.series;
  if (series.provider_id != market_engine::HYPERLIQUID_PROVIDER)
    return failure("Hyperliquid history received another provider");
  if (!request.instrument)
    return failure("Hyperliquid instrument is not installed");
  if (cancelled(request))
    return failure("Hyperliquid history request was cancelled");
  const market_engine::ProviderInstrument& installed = *request.instrument;
  if (installed.provider != market_engine::HYPERLIQUID_PROVIDER ||
      installed.instrument_id != series.instrument_id || installed.entitlement_id != series.entitlement_id ||
      series.revision != 1)
    return failure("Hyperliquid history identity is inconsistent");
  // Asked here just to refuse a cadence that has no candle interval; the interval itself is not
  // used further.
  if (auto interval = hl::hyperliquid_candle_interval(series.cadence); !interval)
    return failure(std::move(interval.error()).text());

  const std::int64_t now_nanos = clock_();
  if (now_nanos < 0)
    return failure("system clock is invalid");
  const std::int64_t now_ms = now_nanos / 1'000'000;
  // A limit of 0 becomes 1 and one above the budget becomes the budget, so the window covers at
  // least one bar.
  const std::uint64_t bar_count =
      std::clamp<std::uint64_t>(request.bar_limit, 1, HYPERLIQUID_HISTORY_BAR_BUDGET);

  const auto window =
      request.window.kind == HistoryWindowKind::Range
          ? hl::hyperliquid_history_range_window(series.cadence, bar_count, request.window.start_nanos,
                                                 request.window.end_nanos, now_ms)
          : hl::hyperliquid_history_window(series.cadence, bar_count, now_ms);
  if (!window)
    return failure(window.error());

  hl::HyperliquidCandleRequest candles;
  candles.cadence = series.cadence;
  candles.limits = hl::DEFAULT_INFO_LIMITS;
  candles.coin = installed.provider_symbol;
  candles.start_time_ms = window->start_ms;
  candles.end_time_ms = window->end_ms;
  candles.now_ms = now_ms;
  candles.price_scale = kScale;
  candles.volume_scale = kScale;
  candles.cancel = request.cancel_flag;
  // The cancel check after the fetch comes before the look at the page's error, so a cancelled
  // fetch is reported as cancelled and not as whatever error it ended with.
  auto page = hl::fetch_hyperliquid_candles(endpoint_, candles);
  // A cancel raised meanwhile cuts the fetch short or drops its page.
  if (cancelled(request))
    return failure("Hyperliquid history request was cancelled");
  if (!page)
    return failure(std::move(page.error()).text());
  // A page with just a forming bar is still a result.
  if (page->completed.empty() && !page->forming)
    return failure("Hyperliquid returned no historical bars");
  std::int64_t handoff = 0;
  // The last close time goes from milliseconds to nanoseconds: 1,700,000,000,000 ms becomes
  // 1,700,000,000,000,000,000 ns. A time too large for 64 bits is refused like an absent one.
  if (!page->last_close_time_ms || __builtin_mul_overflow(*page->last_close_time_ms, 1'000'000, &handoff))
    return failure("Hyperliquid history handoff is missing");

  HistoryBatch batch;
  batch.covered_until_nanos = handoff;
  batch.bars = std::move(page->completed);
  if (page->forming)
    batch.forming_bar = *page->forming;
  // Must stay the scale the candles were requested with, or the bar values would be read with the
  // wrong number of decimals.
  batch.price_precision = kScale;
  batch.quantity_precision = kScale;
  return batch;
}

std::unique_ptr<HistoryProvider> make_hyperliquid_history_provider() {
  return make_hyperliquid_history_provider(hl::HyperliquidSite::from_build());
}

std::unique_ptr<HistoryProvider> make_hyperliquid_history_provider(const hl::HyperliquidSite& site) {
  return std::make_unique<HyperliquidHistory>(site.info_endpoint());
}

}  // namespace torvelane::market_runtime
