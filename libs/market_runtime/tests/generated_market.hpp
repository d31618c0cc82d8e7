// The generated market as the Hyperliquid service shows it: the walks of
// the listed coins on one market clock, the candle periods of every interval
// the service offers, and the documents and stream frames written from them
// in the shapes (and member orders) of the recorded ones: "metaAndAssetCtxs",
// "spotMetaAndAssetCtxs", "meta", "spotMeta", "perpDexs", "candleSnapshot"
// pages and the "candle", "trades", "l2Book" and "bbo" frames. Immutable
// after construction; any thread may read it. Test tree only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "market_clock.hpp"
#include "market_walk.hpp"

namespace torvelane::market_runtime::testing {

struct GeneratedMarketSettings {
  std::uint64_t seed = 92;
  // A market minute every 2 s.
  std::uint32_t speed = 30;
  // How far the market starts behind the wall clock; a sped-up market
  // reaches the wall clock after behind / (speed - 1).
  std::chrono::minutes behind{480};
  // Known coins (see known_coins()), at least one perpetual among them.
  std::vector<std::string> coins = {"BTC", "ETH", "@107"};
};

// The period of a candle interval that holds a time: [open_ms, end_ms).
struct CandlePeriod {
  std::int64_t open_ms = 0;
  std::int64_t end_ms = 0;
};

// "1m" to "12h", "1d", "3d" and "1w" in whole spans from the epoch (weeks
// thus from Thursday 00:00 UTC to the next, as the service's weekly candles
// run), "1M" by calendar month; nullopt for any other text.
std::optional<CandlePeriod> candle_period(std::string_view interval, std::int64_t at_ms);

// Prices and sizes as the service writes them: the decimal of `units` with
// `decimals` fraction digits, trailing zeros dropped but one kept ("80459.0").
std::string decimal_text(std::int64_t units, std::uint32_t decimals);

class GeneratedMarket {
 public:
  using SteadyClock = MarketClock::SteadyClock;

  // Settings as read by the dev server's checks: known, distinct coins.
  GeneratedMarket(const GeneratedMarketSettings& settings, std::int64_t wall_ms,
                  SteadyClock::time_point start);

  const MarketClock& clock() const { return clock_; }
  std::span<const MarketWalk> walks() const { return walks_; }
  const MarketWalk* walk(std::string_view coin) const;

  // The candles of `interval` whose periods meet [start_ms, end_ms) and have
  // opened by `market_ms`, the last one only up to `market_ms`; the latest
  // `limit` of them, each period once and whole (the first one too, however
  // far into it `start_ms` lies). The market opens at the epoch.
  std::vector<WalkCandle> candles(const MarketWalk& walk, std::string_view interval, std::int64_t start_ms,
                                  std::int64_t end_ms, std::int64_t market_ms, std::size_t limit) const;

  // POST /info answers, the contexts as of `market_ms`.
  std::string meta_and_asset_contexts(std::int64_t market_ms) const;
  std::string spot_meta_and_asset_contexts(std::int64_t market_ms) const;
  std::string meta() const;
  std::string spot_meta() const;
  static std::string perp_dexes();
  static std::string candle_page(const MarketWalk& walk, std::string_view interval,
                                 std::span<const WalkCandle> candles);

  // Stream frames.
  static std::string candle_frame(const MarketWalk& walk, std::string_view interval,
                                  const WalkCandle& candle);
  static std::string trades_frame(const MarketWalk& walk, std::span<const WalkTrade> trades);
  static std::string book_frame(const MarketWalk& walk, const WalkBook& book, bool fast);
  static std::string bbo_frame(const MarketWalk& walk, const WalkBook& book);

 private:
  std::string perp_universe() const;
  std::string spot_universe() const;

  MarketClock clock_;
  std::vector<MarketWalk> walks_;
};

}  // namespace torvelane::market_runtime::testing
