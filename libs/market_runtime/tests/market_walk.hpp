// The seeded market of one coin that the development server serves: a walk
// of trades on the coin's tick, folded into candles of any span. The walk is
// laid out top down (days, then hours, then minutes, then trades), each level
// split from the one above so that its parts fold back into it exactly, and
// every part is drawn from the seed and its own position: any minute, hour
// or day comes without simulating the ones before it, and the same seed
// always gives the same market. Immutable after construction, so any thread
// may read it. Test tree only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace torvelane::market_runtime::testing {

// A coin the generated market can list, with the shape of its walk. Prices
// are counted in ticks and sizes in lots (one unit of the last size decimal).
struct CoinSpec {
  std::string_view coin;  // as streams and requests name it: "BTC", "@107"
  std::string_view base;  // the perpetual's name or the spot pair's base token
  bool spot = false;
  std::uint32_t pair_index = 0;  // spot only
  std::uint32_t base_token = 0;  // spot only
  std::uint32_t size_decimals = 0;
  // Digits after the point of one tick: five significant figures over the
  // whole band, as the service allows.
  std::uint32_t price_decimals = 0;
  std::int64_t level = 0;  // the centre the walk returns to
  std::int64_t floor = 0;  // the band the walk stays in, one tick size throughout
  std::int64_t ceiling = 0;
  double daily_volatility = 0;  // of the log price
  double trades_per_minute = 0;
  double median_trade_lots = 0;
  std::uint32_t max_leverage = 0;     // perpetuals only
  std::uint32_t margin_table_id = 0;  // perpetuals only
};

// Every coin the market knows, in listing order.
std::span<const CoinSpec> known_coins();
const CoinSpec* find_coin(std::string_view coin);

// Prices in ticks, volume in lots.
struct WalkCandle {
  std::int64_t open_ms = 0;
  std::int64_t open = 0;
  std::int64_t high = 0;
  std::int64_t low = 0;
  std::int64_t close = 0;
  std::int64_t volume = 0;
  std::int64_t trades = 0;

  friend bool operator==(const WalkCandle&, const WalkCandle&) = default;
};

struct WalkTrade {
  std::int64_t time_ms = 0;
  std::int64_t price = 0;
  std::int64_t size = 0;
  bool buy = false;  // the buyer took the offer
  std::uint64_t tid = 0;
};

struct BookLevel {
  std::int64_t price = 0;
  std::int64_t size = 0;
  std::uint32_t orders = 0;
};

inline constexpr std::size_t BOOK_DEPTH = 20;

struct WalkBook {
  std::int64_t time_ms = 0;
  std::array<BookLevel, BOOK_DEPTH> bids{};  // best first
  std::array<BookLevel, BOOK_DEPTH> asks{};
};

inline constexpr std::int64_t MINUTE_MS = 60'000;
inline constexpr std::int64_t HOUR_MS = 3'600'000;
inline constexpr std::int64_t DAY_MS = 86'400'000;

// The splits a run of candle() calls over neighbouring spans shares.
struct WalkParts {
  std::optional<std::pair<std::int64_t, std::array<WalkCandle, 24>>> day_hours;
  std::optional<std::pair<std::int64_t, std::array<WalkCandle, 60>>> hour_minutes;
};

class MarketWalk {
 public:
  // The walk from 1970 up to and including day `last_day` (days since the
  // epoch); times past that day have no trades.
  MarketWalk(const CoinSpec& listing, std::uint64_t seed, std::int64_t last_day);

  const CoinSpec& listing() const { return *listing_; }

  // Every trade of [from_ms, until_ms] folded into one candle opening at
  // `from_ms` (a minute boundary); nullopt when none traded. Whole days,
  // hours and minutes of the span are folded as they stand, only the last,
  // partial minute trade by trade.
  std::optional<WalkCandle> candle(std::int64_t from_ms, std::int64_t until_ms) const;
  std::optional<WalkCandle> candle(std::int64_t from_ms, std::int64_t until_ms, WalkParts& parts) const;
  // The trades of one minute (minutes since the epoch), in time order.
  std::vector<WalkTrade> minute_trades(std::int64_t minute) const;
  // Appends the trades of (after_ms, until_ms] in time order.
  void trades_between(std::int64_t after_ms, std::int64_t until_ms, std::vector<WalkTrade>& out) const;
  // The latest trade at or before `at_ms`.
  std::optional<WalkTrade> last_trade(std::int64_t at_ms) const;
  // The book at `at_ms`: best bid below the last trade, best offer at or
  // above it, twenty levels a side.
  WalkBook book(std::int64_t at_ms) const;

  // The walk's own parts, for the checks that they fold together.
  WalkCandle day(std::int64_t day) const;
  std::array<WalkCandle, 24> hours(std::int64_t day) const;
  std::array<WalkCandle, 60> minutes(std::int64_t hour) const;

 private:
  const CoinSpec* listing_;
  std::uint64_t seed_;
  std::uint64_t coin_key_;
  std::vector<WalkCandle> days_;
};

// Folds `part` into `whole` (`whole` taking `part`'s open when it has no trades yet).
void fold_candle(std::optional<WalkCandle>& whole, const WalkCandle& part);

}  // namespace torvelane::market_runtime::testing
