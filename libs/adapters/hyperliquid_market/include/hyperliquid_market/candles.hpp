// Hyperliquid candles: the table between the engine's bar cadences and the
// service's interval texts, the reader of a "candleSnapshot" page into
// completed canonical bars and the bar still open, the reader of one live
// candle, and the rollover that folds live candles into a series' bars.
// Pure apart from a per-thread reader that keeps its scratch memory between
// calls (a warm page read allocates its completed list only) and the two
// containers the rollover is handed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "hyperliquid_market/adapter_error.hpp"
#include "market_engine/canonical_bar.hpp"
#include "market_engine/series_definition.hpp"

namespace torvelane::hyperliquid_market {

inline constexpr std::size_t MAX_CANDLES_PER_PAGE = 5000;
// How far a candle may open after our own clock: the service's clock and
// ours disagree by a little, never by a period.
inline constexpr std::int64_t CANDLE_CLOCK_SKEW_MS = 30'000;

// "1m" .. "12h" and "1d" for seconds cadences, "3d" for three session days,
// "1w" for one calendar week, "1M" for one calendar month; every other
// cadence fails with "hyperliquid history is unavailable for this interval".
HyperliquidResult<std::string_view> hyperliquid_candle_interval(market_engine::BarCadence cadence);
// The way back, for the interval text a candle frame carries.
std::optional<market_engine::BarCadence> hyperliquid_interval_cadence(std::string_view interval);

struct HyperliquidCandlePage {
  // In open-time order, source sequences 1 to n.
  std::vector<market_engine::CanonicalBar> completed;
  // The bar whose period had not ended at the time of the request, sequence n + 1.
  std::optional<market_engine::CanonicalBar> forming;
  // "T" of the page's last candle, Unix milliseconds; absent for an empty page.
  std::optional<std::int64_t> last_close_time_ms;

  friend bool operator==(const HyperliquidCandlePage&, const HyperliquidCandlePage&) = default;
};

// A candle the service could not have formed by `now_ms`: one that opens
// more than CANDLE_CLOCK_SKEW_MS after it ("hyperliquid candle opens after the
// provider clock"), or closes later after its open than the longest period of
// `cadence` ("hyperliquid candle spans more than its interval"), so that a
// far-future or never-ending bar cannot become the forming one.
HyperliquidResult<void> check_hyperliquid_candle_time(std::int64_t open_ms, std::int64_t close_ms,
                                                      market_engine::BarCadence cadence, std::int64_t now_ms);

// `text` is the response body: an array of candles, or one candle. A page
// holds each open time once; a repeat is refused, never merged into a bar.
// Every candle passes check_hyperliquid_candle_time, and its prices must be
// above zero, as trades' are. A seconds cadence requires each open to lie a
// whole number of periods after the previous one; the service leaves out
// periods without trades.
// Prices are read exactly at `price_scale`, volumes rounded to `volume_scale`.
// `now_ms` is the wall-clock time of the request: a candle closing after it
// is the forming bar.
HyperliquidResult<HyperliquidCandlePage> parse_hyperliquid_candle_page(std::string_view text,
                                                                       market_engine::BarCadence cadence,
                                                                       std::uint32_t price_scale,
                                                                       std::uint32_t volume_scale,
                                                                       std::int64_t now_ms);

struct HyperliquidLiveCandle {
  std::int64_t open_time_nanos = 0;
  std::int64_t open = 0;
  std::int64_t high = 0;
  std::int64_t low = 0;
  std::int64_t close = 0;
  std::int64_t volume = 0;
  // "T", Unix milliseconds: only for check_hyperliquid_candle_time.
  std::int64_t close_time_ms = 0;

  friend bool operator==(const HyperliquidLiveCandle&, const HyperliquidLiveCandle&) = default;
};

// `data` is the raw text of a candle frame's "data" member. Prices are read
// exactly and must be above zero; the volume is rounded to `volume_scale`,
// since the service's running totals carry float residue past any scale
// ("3495670.8399999999").
HyperliquidResult<HyperliquidLiveCandle> parse_hyperliquid_live_candle(std::string_view data,
                                                                       std::uint32_t price_scale,
                                                                       std::uint32_t volume_scale);

// Folds `candle` into a series' completed bars and forming bar: an update of
// the forming bar replaces it, a later period completes it (renumbered after
// the last completed bar) and takes its place. Returns whether a bar was
// completed. On failure nothing changes.
HyperliquidResult<bool> check_hyperliquid_candle_rollover(std::vector<market_engine::CanonicalBar>& completed,
                                                          std::optional<market_engine::CanonicalBar>& forming,
                                                          const market_engine::CanonicalBar& candle);

}  // namespace torvelane::hyperliquid_market
