/*
 * Generates a repeatable market from a seed. The constructor walks through the days once and
 * stores their candles; hours, minutes and single trades are worked out on demand by splitting the
 * level above, so that the parts fold back into their parent exactly. Random numbers are keyed by
 * seed, coin, level and position, which lets a query start anywhere and still agree with other
 * queries. Candles are folded from the largest whole pieces that fit, and the book is built around
 * the last trade. Nothing changes after construction except the caller's own WalkParts.
 */
#include "market_walk.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace torvelane::market_runtime::testing {

namespace {

// Five significant figures from 10,000 to 99,999 ticks: the band keeps each
// coin on one tick size, as the service's price rule would change it at a
// power of ten.
constexpr std::int64_t BAND_FLOOR = 10'000;
constexpr std::int64_t BAND_CEILING = 99'999;

// The level must lie inside the band the daily walk is held to, floor * 1.15 to ceiling / 1.15, or
// about 11,500 to 86,955 here. The coin text also keys the random draws, so changing it changes
// that coin's whole history.
constexpr CoinSpec COINS[] = {
    {"BTC", "BTC", false, 0, 0, 5, 0, 80'500, BAND_FLOOR, BAND_CEILING, 0.025, 90, 1'000, 40, 56},
    {"ETH", "ETH", false, 0, 0, 4, 1, 24'150, BAND_FLOOR, BAND_CEILING, 0.035, 70, 3'000, 25, 55},
    {"SOL", "SOL", false, 0, 0, 2, 2, 16'000, BAND_FLOOR, BAND_CEILING, 0.045, 40, 500, 20, 54},
    {"@107", "HYPE", true, 107, 150, 2, 3, 45'000, BAND_FLOOR, BAND_CEILING, 0.05, 30, 1'000, 0, 0},
    {"PURR/USDC", "PURR", true, 0, 1, 0, 5, 25'000, BAND_FLOOR, BAND_CEILING, 0.06, 8, 2'000, 0, 0},
};

// The draws of each part of the walk have their own stream, named by the
// level they shape and the part's position.
enum Stream : std::uint64_t { DayWalk = 1, DayShape, HourSplit, MinuteSplit, MinuteTrades, BookShape };

// Fewest trades a minute has, so that its open, high, low and close can be
// four different trades.
constexpr std::int64_t MIN_MINUTE_TRADES = 4;

std::int64_t whole(double value) {
  return static_cast<std::int64_t>(std::llround(value));
}

// Each step can be undone, so two different inputs never give the same output.
std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// A counter-based stream (SplitMix64) keyed by a part's position, so any
// part's numbers come without drawing those of the parts before it.
class Draws {
 public:
  // Mixing between the parts keeps their places distinct, so a seed and a coin can't trade values
  // unnoticed. The same four arguments give the same numbers, and changing this chain changes
  // every generated market.
  Draws(std::uint64_t seed, std::uint64_t coin, Stream stream, std::int64_t position)
      : state_(mix(mix(mix(seed ^ 0x6A09E667F3BCC909ULL) ^ coin) ^ stream) ^
               static_cast<std::uint64_t>(position)) {}

  std::uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ULL;
    return mix(state_);
  }
  // In (0, 1].
  double uniform() { return (static_cast<double>(next() >> 11) + 1.0) * 0x1.0p-53; }
  // Takes two uniform draws. Zero is excluded from uniform(), so the logarithm stays finite; a
  // draw of 1 gives radius 0.
  double normal() {
    const double radius = std::sqrt(-2.0 * std::log(uniform()));
    return radius * std::cos(6.283185307179586 * uniform());
  }
  double lognormal(double sigma) { return std::exp(sigma * normal()); }

 private:
  std::uint64_t state_;
};

// FNV-1a over the bytes, which gives the same key on every platform, unlike std::hash. The cast
// stops characters above 127 from being sign-extended.
std::uint64_t coin_key(std::string_view coin) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (const char c : coin)
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
  return hash;
}

// Adds `total` to `out` in shares proportional to `weights`, whole numbers
// that sum to `total` exactly (largest remainders take the leftover units).
void share(std::int64_t total, std::span<const double> weights, std::span<std::int64_t> out) {
  // The sum must be positive; callers pass lognormal weights, which are.
  const double sum = std::accumulate(weights.begin(), weights.end(), 0.0);
  std::vector<std::pair<double, std::size_t>> remainders(weights.size());
  std::int64_t given = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const double exact = static_cast<double>(total) * weights[i] / sum;
    const auto whole = static_cast<std::int64_t>(std::floor(exact));
    // Added to what is already there, so a caller can fill `out` with a minimum for each part
    // first and share only the rest.
    out[i] += whole;
    given += whole;
    remainders[i] = {exact - static_cast<double>(whole), i};
  }
  // Sharing 10 by weights 1, 1, 2 gives 2.5, 2.5, 5, floored to 2, 2, 5. One unit is left, and the
  // tie goes to the higher index: 2, 3, 5. Sorting the index too makes ties come out the same each
  // time.
  std::sort(remainders.begin(), remainders.end(), std::greater<>());
  for (std::size_t i = 0; given < total; ++i, ++given)
    out[remainders[i % remainders.size()].second] += 1;
}

// The monotone map that keeps [bottom, top] (where open and close lie) and
// stretches what lies above and below so that `raw_high` lands on `high`
// and `raw_low` on `low`.
struct Stretch {
  // raw_high must be above top and raw_low below bottom, or the divisions break down. With top
  // 100, high 110 and raw_high 120, a value of 110 maps to 100 + 10 * 10 / 20 = 105.
  double top, bottom, high, low, raw_high, raw_low;
  double operator()(double v) const {
    if (v > top)
      return top + (v - top) * (high - top) / (raw_high - top);
    if (v < bottom)
      return bottom - (bottom - v) * (bottom - low) / (bottom - raw_low);
    return v;
  }
};

// Splits `parent` into `parts.size()` consecutive parts of `span_ms` each
// that fold back into it exactly: a bridge from its open to its close,
// stretched onto its high and low, with its trades and volume shared out
// (each part keeping at least `min_trades` trades and a lot per trade).
void split(const WalkCandle& parent, std::int64_t span_ms, std::int64_t min_trades, Draws draws,
           std::span<WalkCandle> parts) {
  const std::size_t k = parts.size();
  // A flat parent counts as one tick wide, so the step stays above zero.
  const double range = static_cast<double>(std::max<std::int64_t>(parent.high - parent.low, 1));
  // Dividing by the square root keeps the walk's overall spread near 0.6 of the range however many
  // parts there are. A range of 1,000 over 24 parts gives steps of about 122.
  const double step = 0.6 * range / std::sqrt(static_cast<double>(k));
  std::vector<double> walk(k + 1, 0.0);
  for (std::size_t i = 1; i <= k; ++i)
    walk[i] = walk[i - 1] + step * draws.normal();
  std::vector<double> path(k + 1);
  for (std::size_t i = 0; i <= k; ++i) {
    const double along = static_cast<double>(i) / static_cast<double>(k);
    // Taking off the walk's final value in proportion to the distance covered brings the end back
    // to the close, whatever was drawn.
    path[i] = static_cast<double>(parent.open) + static_cast<double>(parent.close - parent.open) * along +
              walk[i] - walk[k] * along;
  }
  path[0] = static_cast<double>(parent.open);
  path[k] = static_cast<double>(parent.close);
  std::vector<double> highs(k), lows(k);
  for (std::size_t i = 0; i < k; ++i) {
    // The first part touches the open and the last the close, so the added 1e-6 puts the largest
    // raw high strictly above both. That keeps the stretch from dividing by zero; the lows mirror
    // it.
    highs[i] = std::max(path[i], path[i + 1]) + 0.5 * step * std::fabs(draws.normal()) + 1e-6;
    lows[i] = std::min(path[i], path[i + 1]) - 0.5 * step * std::fabs(draws.normal()) - 1e-6;
  }
  const std::size_t at_high =
      static_cast<std::size_t>(std::max_element(highs.begin(), highs.end()) - highs.begin());
  const std::size_t at_low =
      static_cast<std::size_t>(std::min_element(lows.begin(), lows.end()) - lows.begin());
  const Stretch stretch{static_cast<double>(std::max(parent.open, parent.close)),
                        static_cast<double>(std::min(parent.open, parent.close)),
                        static_cast<double>(parent.high),
                        static_cast<double>(parent.low),
                        highs[at_high],
                        lows[at_low]};
  // Neighbours share a bound, so each part opens exactly where the one before it closed.
  std::vector<std::int64_t> bounds(k + 1);
  for (std::size_t i = 0; i <= k; ++i)
    bounds[i] = whole(stretch(path[i]));
  bounds[0] = parent.open;
  bounds[k] = parent.close;

  std::vector<double> activity(k), weight(k);
  for (std::size_t i = 0; i < k; ++i) {
    activity[i] = draws.lognormal(0.35);
    // Built on the activity, so busier parts tend to carry more volume, with some spread of their
    // own.
    weight[i] = activity[i] * draws.lognormal(0.2);
  }
  std::vector<std::int64_t> trades(k, min_trades);
  // The parent must have at least min_trades * k trades, or the amount shared turns negative. The
  // daily floor of 24 * 60 * 4 = 5,760 gives each hour at least 240 and each minute at least 4.
  share(parent.trades - min_trades * static_cast<std::int64_t>(k), activity, trades);
  // Starting from the trade counts gives each trade its one lot. Sharing out volume minus trades
  // then makes the parts sum to the parent's volume.
  std::vector<std::int64_t> volume(trades);
  share(parent.volume - parent.trades, weight, volume);

  for (std::size_t i = 0; i < k; ++i) {
    WalkCandle& part = parts[i];
    part.open_ms = parent.open_ms + static_cast<std::int64_t>(i) * span_ms;
    part.open = bounds[i];
    part.close = bounds[i + 1];
    // Rounding is done separately for wicks and bounds, so the open and close are included again
    // to keep the candle well formed.
    part.high = std::max({whole(stretch(highs[i])), part.open, part.close});
    part.low = std::min({whole(stretch(lows[i])), part.open, part.close});
    part.trades = trades[i];
    part.volume = volume[i];
  }
  // Set outright, so that folding the parts reaches the parent's extremes without depending on
  // floating-point rounding.
  parts[at_high].high = parent.high;
  parts[at_low].low = parent.low;
}

}  // namespace

std::span<const CoinSpec> known_coins() {
  return COINS;
}

const CoinSpec* find_coin(std::string_view coin) {
  for (const CoinSpec& listing : COINS) {
    if (listing.coin == coin)
      return &listing;
  }
  return nullptr;
}

// Parts must come in time order: the open and its time stay from the first part, and the close is
// taken from the latest.
void fold_candle(std::optional<WalkCandle>& whole, const WalkCandle& part) {
  if (!whole) {
    whole = part;
    return;
  }
  whole->high = std::max(whole->high, part.high);
  whole->low = std::min(whole->low, part.low);
  whole->close = part.close;
  whole->volume += part.volume;
  whole->trades += part.trades;
}

// Keeps a pointer to the listing, which must outlive the walk. A negative last_day still builds
// day 0.
MarketWalk::MarketWalk(const CoinSpec& listing, std::uint64_t seed, std::int64_t last_day)
    : listing_(&listing), seed_(seed), coin_key_(coin_key(listing.coin)) {
  const auto days = static_cast<std::size_t>(std::max<std::int64_t>(last_day, 0) + 1);
  days_.resize(days);
  // The day-to-day walk is the one sequential part: a log price pulled back
  // to the coin's level, reflected inside the band with room for the wicks.
  Draws walk(seed_, coin_key_, DayWalk, 0);
  const double centre = std::log(static_cast<double>(listing.level));
  const double top = std::log(static_cast<double>(listing.ceiling) / 1.15);
  const double bottom = std::log(static_cast<double>(listing.floor) * 1.15);
  // One more than the days, because each day closes at the next day's open.
  std::vector<std::int64_t> opens(days + 1);
  double x = centre;
  for (std::size_t d = 0; d <= days; ++d) {
    opens[d] = whole(std::exp(x));
    // Each day closes 5% of the log distance to the centre and adds noise. The draws run from day
    // 0, so a later last_day adds days without changing the earlier ones.
    x += 0.05 * (centre - x) + listing.daily_volatility * walk.normal();
    if (x > top)
      x = 2 * top - x;
    if (x < bottom)
      x = 2 * bottom - x;
  }
  for (std::size_t d = 0; d < days; ++d) {
    Draws shape(seed_, coin_key_, DayShape, static_cast<std::int64_t>(d));
    WalkCandle& day = days_[d];
    day.open_ms = static_cast<std::int64_t>(d) * DAY_MS;
    day.open = opens[d];
    day.close = opens[d + 1];
    const double price = static_cast<double>(day.open + day.close) / 2;
    const double wick = 0.35 * listing.daily_volatility * price;
    day.high =
        std::min(listing.ceiling, std::max(day.open, day.close) + whole(wick * std::fabs(shape.normal())));
    day.low =
        std::max(listing.floor, std::min(day.open, day.close) - whole(wick * std::fabs(shape.normal())));
    const std::int64_t least = 24 * 60 * MIN_MINUTE_TRADES;
    day.trades = std::max(least, whole(listing.trades_per_minute * 1440 * shape.lognormal(0.25)));
    // At least one lot per trade, since the splits below hand out volume minus trades and need
    // that not to be negative.
    day.volume = std::max(day.trades, whole(static_cast<double>(day.trades) * listing.median_trade_lots *
                                            1.6 * shape.lognormal(0.3)));
  }
}

WalkCandle MarketWalk::day(std::int64_t day) const {
  return days_[static_cast<std::size_t>(day)];
}

std::array<WalkCandle, 24> MarketWalk::hours(std::int64_t day) const {
  std::array<WalkCandle, 24> out;
  split(days_[static_cast<std::size_t>(day)], HOUR_MS, 60 * MIN_MINUTE_TRADES,
        Draws(seed_, coin_key_, HourSplit, day), out);
  return out;
}

std::array<WalkCandle, 60> MarketWalk::minutes(std::int64_t hour) const {
  std::array<WalkCandle, 60> out;
  // Hours count on from day 0, so hour 50 is hour 2 of day 2. Each call splits the whole day
  // again, which is why candle() keeps results in WalkParts.
  const std::int64_t day = hour / 24;
  split(hours(day)[static_cast<std::size_t>(hour % 24)], MINUTE_MS, MIN_MINUTE_TRADES,
        Draws(seed_, coin_key_, MinuteSplit, hour), out);
  return out;
}

std::vector<WalkTrade> MarketWalk::minute_trades(std::int64_t minute) const {
  // The sign is tested by itself because division truncates toward zero: minute -5 would otherwise
  // pass as day 0.
  if (minute < 0 || minute / 1440 >= static_cast<std::int64_t>(days_.size()))
    return {};
  const WalkCandle node = minutes(minute / 60)[static_cast<std::size_t>(minute % 60)];
  const auto n = static_cast<std::size_t>(node.trades);
  Draws draws(seed_, coin_key_, MinuteTrades, minute);

  // Prices: a bridge from the open to the close, stretched onto the high and
  // the low, which two trades inside the minute then hold exactly.
  const double range = static_cast<double>(std::max<std::int64_t>(node.high - node.low, 1));
  const double step = 0.8 * range / std::sqrt(static_cast<double>(n));
  std::vector<double> walk(n, 0.0);
  for (std::size_t i = 1; i < n; ++i)
    walk[i] = walk[i - 1] + step * draws.normal();
  std::vector<double> path(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double along = static_cast<double>(i) / static_cast<double>(n - 1);
    path[i] = static_cast<double>(node.open) + static_cast<double>(node.close - node.open) * along + walk[i] -
              walk[n - 1] * along;
  }
  // The first and last trades are left out because they hold the open and close. With at least
  // four trades there are two or more places inside.
  const auto interior_high =
      static_cast<std::size_t>(std::max_element(path.begin() + 1, path.end() - 1) - path.begin());
  auto interior_low =
      static_cast<std::size_t>(std::min_element(path.begin() + 1, path.end() - 1) - path.begin());
  // When the inner path is flat, both searches find the same trade. Moving the low to 1 or 2 stays
  // inside the minute and keeps it from overwriting the high.
  if (interior_low == interior_high)
    interior_low = interior_high == 1 ? 2 : 1;
  const double top = static_cast<double>(std::max(node.open, node.close));
  const double bottom = static_cast<double>(std::min(node.open, node.close));
  const Stretch stretch{top,
                        bottom,
                        static_cast<double>(node.high),
                        static_cast<double>(node.low),
                        std::max(*std::max_element(path.begin(), path.end()), top + 1e-6),
                        std::min(*std::min_element(path.begin(), path.end()), bottom - 1e-6)};
  std::vector<WalkTrade> trades(n);
  for (std::size_t i = 0; i < n; ++i)
    trades[i].price = std::clamp(whole(stretch(path[i])), node.low, node.high);
  trades.front().price = node.open;
  trades.back().price = node.close;
  trades[interior_high].price = node.high;
  trades[interior_low].price = node.low;

  // Lognormal sizes, at least a lot each, summing to the minute's volume.
  std::vector<double> weights(n);
  for (double& w : weights)
    w = draws.lognormal(1.0);
  std::vector<std::int64_t> sizes(n, 1);
  share(node.volume - node.trades, weights, sizes);

  // Times: exponential gaps scaled into the minute, so trades bunch and
  // thin out as they do on the service.
  std::vector<double> gaps(n + 1);
  // One gap more than there are trades, so the last trade is followed by some time too.
  for (double& g : gaps)
    g = -std::log(draws.uniform());
  const double total = std::accumulate(gaps.begin(), gaps.end(), 0.0);
  double elapsed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    elapsed += gaps[i];
    WalkTrade& trade = trades[i];
    // Capped at the minute's last millisecond, so a trade can't slip into the next minute's
    // candle.
    trade.time_ms = node.open_ms + std::min<std::int64_t>(
                                       static_cast<std::int64_t>(MINUTE_MS * elapsed / total), MINUTE_MS - 1);
    trade.size = sizes[i];
    const std::int64_t before = i == 0 ? trade.price : trades[i - 1].price;
    // A rise counts as a buy and a fall as a sell. With no change a draw decides, as it does for
    // the first trade, which is compared with itself.
    trade.buy = trade.price != before ? trade.price > before : (draws.next() & 1) != 0;
    // Ids rise with time and stay unique while a minute has at most 100,000 trades. The third
    // trade of minute 12 is 1,200,002.
    trade.tid = static_cast<std::uint64_t>(minute) * 100'000 + i;
  }
  return trades;
}

std::optional<WalkCandle> MarketWalk::candle(std::int64_t from_ms, std::int64_t until_ms) const {
  WalkParts parts;
  return candle(from_ms, until_ms, parts);
}

std::optional<WalkCandle> MarketWalk::candle(std::int64_t from_ms, std::int64_t until_ms,
                                             WalkParts& parts) const {
  std::optional<WalkCandle> out;
  const std::int64_t last_ms = static_cast<std::int64_t>(days_.size()) * DAY_MS;
  // until_ms is included, hence the + 1; taking the minimum first keeps that from overflowing.
  const std::int64_t end = std::min(until_ms, last_ms - 1) + 1;
  std::int64_t at = std::max<std::int64_t>(from_ms, 0);
  // The kept parts are keyed by day and hour only, so one WalkParts must stay with one walk.
  auto& day_hours = parts.day_hours;
  auto& hour_minutes = parts.hour_minutes;
  while (at < end) {
    // From 23:00 on day 0 until 00:01:30 on day 2, this takes one hour, all of day 1, one minute,
    // and then single trades.
    if (at % DAY_MS == 0 && at + DAY_MS <= end) {
      fold_candle(out, days_[static_cast<std::size_t>(at / DAY_MS)]);
      at += DAY_MS;
    } else if (at % HOUR_MS == 0 && at + HOUR_MS <= end) {
      const std::int64_t day = at / DAY_MS;
      if (!day_hours || day_hours->first != day)
        day_hours.emplace(day, hours(day));
      fold_candle(out, day_hours->second[static_cast<std::size_t>((at % DAY_MS) / HOUR_MS)]);
      at += HOUR_MS;
    } else if (at + MINUTE_MS <= end) {
      // Takes `at` for the start of a minute, so from_ms should lie on a minute boundary.
      const std::int64_t hour = at / HOUR_MS;
      if (!hour_minutes || hour_minutes->first != hour)
        hour_minutes.emplace(hour, minutes(hour));
      fold_candle(out, hour_minutes->second[static_cast<std::size_t>((at % HOUR_MS) / MINUTE_MS)]);
      at += MINUTE_MS;
    } else {
      for (const WalkTrade& trade : minute_trades(at / MINUTE_MS)) {
        // Trade times never go down within a minute, so the first late one ends the search.
        if (trade.time_ms >= end)
          break;
        fold_candle(out, WalkCandle{trade.time_ms, trade.price, trade.price, trade.price, trade.price,
                                    trade.size, 1});
      }
      break;
    }
  }
  // The fold left the first piece's time here, which for a partial minute is its first trade, not
  // the start asked for.
  if (out)
    out->open_ms = from_ms;
  return out;
}

void MarketWalk::trades_between(std::int64_t after_ms, std::int64_t until_ms,
                                std::vector<WalkTrade>& out) const {
  // The start is excluded and the end included, so passing one call's until_ms as the next
  // after_ms neither repeats nor loses a trade. Results are appended to `out`, which is not
  // cleared.
  if (until_ms <= after_ms)
    return;
  for (std::int64_t minute = std::max<std::int64_t>(after_ms + 1, 0) / MINUTE_MS;
       minute <= until_ms / MINUTE_MS; ++minute) {
    for (const WalkTrade& trade : minute_trades(minute)) {
      if (trade.time_ms > after_ms && trade.time_ms <= until_ms)
        out.push_back(trade);
    }
  }
}

std::optional<WalkTrade> MarketWalk::last_trade(std::int64_t at_ms) const {
  // Two minutes are enough: a generated minute has at least four trades, so if this one has none
  // yet, the one before does. Nothing is found before the first trade or well past the last day.
  for (std::int64_t minute = at_ms / MINUTE_MS; minute >= 0 && minute >= at_ms / MINUTE_MS - 1; --minute) {
    const std::vector<WalkTrade> trades = minute_trades(minute);
    for (auto trade = trades.rbegin(); trade != trades.rend(); ++trade) {
      if (trade->time_ms <= at_ms)
        return *trade;
    }
  }
  return std::nullopt;
}

WalkBook MarketWalk::book(std::int64_t at_ms) const {
  WalkBook book;
  book.time_ms = at_ms;
  const auto last = last_trade(at_ms);
  const std::int64_t price = last ? last->price : listing_->level;
  // The book changes twice a market second as orders come and go.
  Draws draws(seed_, coin_key_, BookShape, at_ms / 500);
  const double median = listing_->median_trade_lots;
  const auto level = [&](std::int64_t at, double typical) {
    const auto size = std::max<std::int64_t>(1, whole(typical * draws.lognormal(1.1)));
    // The count grows more slowly than the size: a median size gives 1 + 2 = 3 orders, and eight
    // times that gives 1 + 5 = 6.
    const auto orders =
        std::clamp<std::int64_t>(1 + whole(1.5 * std::pow(static_cast<double>(size) / median, 0.6)), 1, 99);
    return BookLevel{at, size, static_cast<std::uint32_t>(orders)};
  };
  const auto gap = [&] {
    return draws.uniform() < 0.15 ? 2 + static_cast<std::int64_t>(draws.uniform() < 0.3) : 1;
  };
  // The bid starts one or two ticks below the last price and the ask at it or one above, so they
  // can't cross. At 16,000 the bid is 15,999 or 15,998.
  std::int64_t bid = price - 1 - static_cast<std::int64_t>(draws.uniform() < 0.15);
  std::int64_t ask = price + static_cast<std::int64_t>(draws.uniform() < 0.3);
  for (std::size_t i = 0; i < BOOK_DEPTH; ++i) {
    const double typical = i == 0 ? 8 * median : 2 * median;
    book.bids[i] = level(bid, typical);
    book.asks[i] = level(ask, typical);
    // A gap is at least one tick, so prices move strictly away from the touch and no level
    // repeats.
    bid -= gap();
    ask += gap();
  }
  return book;
}

}  // namespace torvelane::market_runtime::testing
