// The generated market's walk: candles of every span are folds of the same
// trades, and the seed alone decides the market.
#include "market_walk.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "generated_market.hpp"

namespace torvelane::market_runtime::testing {
namespace {

constexpr std::int64_t WALL_MS = 1'797'000'000'000;  // 2026-12-11 14:40 UTC

std::optional<WalkCandle> fold_all(const std::vector<WalkCandle>& parts, std::int64_t open_ms) {
  std::optional<WalkCandle> out;
  for (const WalkCandle& part : parts)
    fold_candle(out, part);
  if (out)
    out->open_ms = open_ms;
  return out;
}

GeneratedMarket market_of(std::uint64_t seed) {
  GeneratedMarketSettings settings;
  settings.seed = seed;
  settings.coins = {"BTC", "ETH", "@107"};
  return GeneratedMarket(settings, WALL_MS, std::chrono::steady_clock::now());
}

// One generated hour, three hours before the wall clock: each 5m candle is
// the fold of its five 1m candles and of its trades, each on the coin's tick
// and inside its minute; the hour is the fold of its twelve 5m candles and
// agrees with its day's twenty-four 1h candles.
TEST(MarketWalkTest, OverAGeneratedHourEachFiveMinuteCandleIsItsMinutesAndItsTrades) {
  const GeneratedMarket market = market_of(92);
  const std::int64_t hour = (WALL_MS / HOUR_MS - 3) * HOUR_MS;
  const std::int64_t market_ms = WALL_MS;
  for (const MarketWalk& walk : market.walks()) {
    SCOPED_TRACE(std::string(walk.listing().coin));
    const auto fives = market.candles(walk, "5m", hour, hour + HOUR_MS, market_ms, 5000);
    const auto ones = market.candles(walk, "1m", hour, hour + HOUR_MS, market_ms, 5000);
    ASSERT_EQ(fives.size(), 12u);
    ASSERT_EQ(ones.size(), 60u);
    bool bought = false;
    bool sold = false;
    for (std::size_t f = 0; f < fives.size(); ++f) {
      SCOPED_TRACE(f);
      const WalkCandle& five = fives[f];
      EXPECT_EQ(five.open_ms, hour + static_cast<std::int64_t>(f) * 300'000);
      const std::vector<WalkCandle> its_minutes(ones.begin() + static_cast<std::ptrdiff_t>(f * 5),
                                                ones.begin() + static_cast<std::ptrdiff_t>(f * 5 + 5));
      EXPECT_EQ(fold_all(its_minutes, five.open_ms), five);
      std::vector<WalkCandle> its_trades;
      for (const WalkCandle& minute : its_minutes) {
        std::int64_t previous = minute.open_ms;
        for (const WalkTrade& trade : walk.minute_trades(minute.open_ms / MINUTE_MS)) {
          EXPECT_GE(trade.time_ms, previous);
          EXPECT_LT(trade.time_ms, minute.open_ms + MINUTE_MS);
          EXPECT_GT(trade.size, 0);
          EXPECT_GE(trade.price, walk.listing().floor);
          EXPECT_LE(trade.price, walk.listing().ceiling);
          previous = trade.time_ms;
          (trade.buy ? bought : sold) = true;
          its_trades.push_back(
              {trade.time_ms, trade.price, trade.price, trade.price, trade.price, trade.size, 1});
        }
      }
      EXPECT_EQ(fold_all(its_trades, five.open_ms), five);
      // Each open follows the last close: the walk is one market.
      if (f > 0) {
        EXPECT_EQ(five.open, fives[f - 1].close);
      }
    }
    EXPECT_TRUE(bought && sold);
    const auto hourly = market.candles(walk, "1h", hour, hour + HOUR_MS, market_ms, 5000);
    ASSERT_EQ(hourly.size(), 1u);
    EXPECT_EQ(fold_all(fives, hour), hourly.front());
    const std::int64_t day = hour / DAY_MS * DAY_MS;
    const auto days = market.candles(walk, "1d", day, day + 1, market_ms, 5000);
    const auto hours = market.candles(walk, "1h", day, day + DAY_MS, market_ms, 5000);
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(fold_all(hours, day), days.front());
    // The forming candle is the fold of what has traded by the market's time.
    const std::int64_t now = hour + 17 * MINUTE_MS + 29'000;
    std::vector<WalkTrade> traded;
    walk.trades_between(hour + 15 * MINUTE_MS - 1, now, traded);
    std::vector<WalkCandle> parts;
    for (const WalkTrade& trade : traded)
      parts.push_back({trade.time_ms, trade.price, trade.price, trade.price, trade.price, trade.size, 1});
    const auto forming = market.candles(walk, "5m", hour + 15 * MINUTE_MS, now + 1, now, 5000);
    ASSERT_EQ(forming.size(), 1u);
    EXPECT_EQ(fold_all(parts, hour + 15 * MINUTE_MS), forming.front());
  }
}

TEST(MarketWalkTest, TheSameSeedGivesTheSameMarketAndAnotherSeedAnother) {
  const std::int64_t from = WALL_MS / DAY_MS * DAY_MS - 2 * DAY_MS;
  const auto candles_of = [&](const GeneratedMarket& market) {
    return market.candles(*market.walk("ETH"), "15m", from, from + DAY_MS, WALL_MS, 5000);
  };
  const auto first = candles_of(market_of(7));
  ASSERT_EQ(first.size(), 96u);
  EXPECT_EQ(candles_of(market_of(7)), first);
  EXPECT_NE(candles_of(market_of(8)), first);
}

// History as far back as a page reaches: 5,000 bars of every interval
// whose span the epoch allows, each opening where its period does.
TEST(MarketWalkTest, EveryIntervalHasFiveThousandBarsOfHistory) {
  const GeneratedMarket market = market_of(92);
  const MarketWalk& btc = *market.walk("BTC");
  for (const char* interval : {"1m", "3m", "5m", "15m", "30m", "1h", "2h", "4h", "8h", "12h", "1d", "3d"}) {
    SCOPED_TRACE(interval);
    const CandlePeriod period = *candle_period(interval, WALL_MS);
    const std::int64_t start = WALL_MS - 5000 * (period.end_ms - period.open_ms);
    const auto candles = market.candles(btc, interval, start, WALL_MS, WALL_MS, 5000);
    ASSERT_EQ(candles.size(), 5000u);
    for (std::size_t i = 1; i < candles.size(); ++i)
      ASSERT_EQ(candles[i].open_ms, candle_period(interval, candles[i - 1].open_ms)->end_ms);
    // A page asked from the epoch is the same newest 5,000 bars.
    ASSERT_EQ(market.candles(btc, interval, 0, WALL_MS, WALL_MS, 5000), candles);
  }
  // A week opens on a Thursday, as the epoch did, a month on its first day.
  EXPECT_EQ(candle_period("1w", WALL_MS)->open_ms, 1'796'860'800'000);  // Thursday 2026-12-10
  EXPECT_EQ(candle_period("1M", WALL_MS)->open_ms, 1'796'083'200'000);  // 2026-12-01
  EXPECT_EQ(candle_period("1M", WALL_MS)->end_ms, 1'798'761'600'000);   // 2027-01-01
  EXPECT_GT(market.candles(btc, "1w", 0, WALL_MS, WALL_MS, 5000).size(), 2900u);
}

}  // namespace
}  // namespace torvelane::market_runtime::testing
