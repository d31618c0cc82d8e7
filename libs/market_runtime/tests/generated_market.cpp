#include "generated_market.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "foundation/json/write.hpp"

namespace torvelane::market_runtime::testing {

namespace {

namespace json = foundation::json;

// The spot tokens the known pairs trade, as the recorded "spotMeta" lists them.
constexpr std::string_view USDC_TOKEN =
    R"({"name":"USDC","szDecimals":8,"weiDecimals":8,"index":0,"tokenId":"0x6d1e7cde53ba9467b783cb7c530ce054",)"
    R"("isCanonical":true,"evmContract":{"address":"0x6b9e773128f453f5c2c60935ee2de2cbc5390a24",)"
    R"("evm_extra_wei_decimals":-2},"fullName":null,"deployerTradingFeeShare":"0.0"})";

// An index without a case gives empty text, and spot_universe() puts a comma before whatever it
// gets. A new spot coin therefore needs its token document here, or the token array is no longer
// valid JSON.
std::string_view base_token_document(std::uint32_t index) {
  switch (index) {
    case 1:
      return R"({"name":"PURR","szDecimals":0,"weiDecimals":5,"index":1,"tokenId":"0xc1fb593aeffbeb02f85e0308e9956a90",)"
             R"("isCanonical":true,"evmContract":{"address":"0x9b498c3c8a0b8cd8ba1d9851d40d186f1872b44e",)"
             R"("evm_extra_wei_decimals":13},"fullName":null,"deployerTradingFeeShare":"0.0"})";
    case 150:
      return R"({"name":"HYPE","szDecimals":2,"weiDecimals":8,"index":150,"tokenId":"0x0d01dc56dcaaca66ad901c959b4011ec",)"
             R"("isCanonical":false,"evmContract":null,"fullName":"Hyperliquid","deployerTradingFeeShare":"0.0"})";
    default:
      return {};
  }
}

// The longest 64-bit value takes 20 characters with its sign, so the conversion always fits.
// to_chars writes no terminator, hence the append by range.
void append_number(std::string& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_quoted(std::string& out, std::string_view text) {
  json::append_quoted(out, text);
}

// Written as a JSON string, not a number. The text holds only digits, a point and perhaps a minus,
// so it needs no escaping.
void append_decimal(std::string& out, std::int64_t units, std::uint32_t decimals) {
  out.push_back('"');
  out += decimal_text(units, decimals);
  out.push_back('"');
}

// A notional in quote units, written with four fraction digits.
std::string amount_text(double value) {
  // A negative value is written as "0.0000". snprintf cuts a text too long for the buffer rather
  // than overrunning it.
  char text[48];
  std::snprintf(text, sizeof text, "%.4f", std::max(value, 0.0));
  return text;
}

// Highest digit first, padded with zeros: 0xAB in four digits is "00ab". With 8 digits only the
// low 32 bits are written. The remainder by 16 keeps the shift below 64; beyond 16 digits the
// value's digits would repeat.
void append_hex(std::string& out, std::uint64_t value, int digits) {
  static constexpr char HEX[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i)
    out.push_back(HEX[(value >> (4 * (i % 16))) & 0xF]);
}

// Spreads neighbouring trade ids into unlike bit patterns without any random state, so a trade has
// the same hash and users whenever it is written. Each step can be undone, so different inputs
// give different results; zero stays zero. The products wrap, which unsigned arithmetic allows.
std::uint64_t scramble(std::uint64_t z) {
  z = (z ^ (z >> 33)) * 0xFF51AFD7ED558CCDULL;
  z = (z ^ (z >> 33)) * 0xC4CEB9FE1A85EC53ULL;
  return z ^ (z >> 33);
}

// Approximate, and used only for the notional; prices that go out as such are written from the
// ticks by decimal_text().
double price_of(const MarketWalk& walk, std::int64_t ticks) {
  double value = static_cast<double>(ticks);
  for (std::uint32_t i = 0; i < walk.listing().price_decimals; ++i)
    value /= 10;
  return value;
}

double size_of(const MarketWalk& walk, std::int64_t lots) {
  double value = static_cast<double>(lots);
  for (std::uint32_t i = 0; i < walk.listing().size_decimals; ++i)
    value /= 10;
  return value;
}

// What the asset contexts say of a coin at a market time.
struct DayFigures {
  // The four prices are in ticks and the volume is in lots, so each needs its own number of
  // decimals when written.
  std::int64_t mark = 0;
  std::int64_t previous = 0;
  std::int64_t bid = 0;
  std::int64_t ask = 0;
  std::int64_t volume = 0;
};

// Before the first trade the mark is the listing's level, and without a trade a day ago the
// previous price is the mark, which shows as no change. The book must have a level on both sides.
DayFigures day_figures(const MarketWalk& walk, std::int64_t market_ms) {
  DayFigures figures;
  const auto last = walk.last_trade(market_ms);
  figures.mark = last ? last->price : walk.listing().level;
  const auto before = walk.last_trade(market_ms - DAY_MS);
  figures.previous = before ? before->price : figures.mark;
  const WalkBook book = walk.book(market_ms);
  figures.bid = book.bids[0].price;
  figures.ask = book.asks[0].price;
  // The first whole minute that opens after the moment one day ago: 125,000 gives 180,000, and so
  // does 120,000 exactly. The volume thus covers slightly less than a full day, and stays zero if
  // that span has no candle.
  const std::int64_t from = (market_ms - DAY_MS) / MINUTE_MS * MINUTE_MS + MINUTE_MS;
  if (const auto day = walk.candle(from, market_ms))
    figures.volume = day->volume;
  return figures;
}

}  // namespace

// Also the test of whether an interval is known: callers ask for the period at time 0 and look
// only for nullopt. Case matters, since "1m" is a minute and "1M" a month.
std::optional<CandlePeriod> candle_period(std::string_view interval, std::int64_t at_ms) {
  struct Fixed {
    std::string_view interval;
    std::int64_t ms;
  };
  // Each fixed span counts from the epoch, as the service's do: "1w" opens
  // on Thursdays (1970-01-01 was one) and "3d" every third day from then.
  static constexpr Fixed FIXED[] = {
      {"1m", 60'000},     {"3m", 180'000},     {"5m", 300'000},     {"15m", 900'000},   {"30m", 1'800'000},
      {"1h", 3'600'000},  {"2h", 7'200'000},   {"4h", 14'400'000},  {"8h", 28'800'000}, {"12h", 43'200'000},
      {"1d", 86'400'000}, {"3d", 259'200'000}, {"1w", 604'800'000},
  };
  // Rounded down, so that a time before the epoch falls in the period before
  // the epoch's rather than in the epoch's own.
  const auto floor_div = [](std::int64_t value, std::int64_t divisor) {
    // Division in C++ rounds towards zero. For -1 and 60,000 the quotient is 0 and the remainder
    // -1, so the result becomes -1 and the minute runs from -60,000 to 0.
    const std::int64_t quotient = value / divisor;
    return value % divisor < 0 ? quotient - 1 : quotient;
  };
  for (const Fixed& fixed : FIXED) {
    if (fixed.interval == interval) {
      const std::int64_t open = floor_div(at_ms, fixed.ms) * fixed.ms;
      return CandlePeriod{open, open + fixed.ms};
    }
  }
  if (interval == "1M") {
    using namespace std::chrono;
    // Months differ in length, so both ends come from the calendar. Any time in January 1970 gives
    // 0 to 2,678,400,000, which is 31 days. Adding a month to December carries into the next year.
    const year_month_day date{sys_days{days{floor_div(at_ms, DAY_MS)}}};
    const sys_days first{date.year() / date.month() / 1};
    const sys_days next{(date.year() / date.month() + months{1}) / 1};
    return CandlePeriod{first.time_since_epoch().count() * DAY_MS, next.time_since_epoch().count() * DAY_MS};
  }
  return std::nullopt;
}

// Exact, as no floating point is involved. 8045900 with 2 decimals splits into "80459" and "00",
// and one zero is kept: "80459.0". With 0 decimals the fraction is empty and 42 becomes "42.0".
std::string decimal_text(std::int64_t units, std::uint32_t decimals) {
  std::string digits = std::to_string(units < 0 ? -units : units);
  // Leaves at least one digit before the point: 5 with 3 decimals is padded to "0005" and comes
  // out as "0.005".
  if (digits.size() <= decimals)
    digits.insert(0, decimals + 1 - digits.size(), '0');
  std::string out = units < 0 ? "-" : "";
  out += std::string_view(digits).substr(0, digits.size() - decimals);
  std::string_view fraction = std::string_view(digits).substr(digits.size() - decimals);
  while (fraction.size() > 1 && fraction.back() == '0')
    fraction.remove_suffix(1);
  out += '.';
  out += fraction.empty() ? "0" : fraction;
  return out;
}

// The walks follow the order of known_coins(), not that of the settings, and this order carries
// through to the universes and contexts. A name not among the known coins is passed over silently,
// and one given twice yields one walk.
GeneratedMarket::GeneratedMarket(const GeneratedMarketSettings& settings, std::int64_t wall_ms,
                                 SteadyClock::time_point start)
    : clock_(wall_ms, start, settings.speed, settings.behind) {
  // A year past the start: the walk outlasts any run.
  const std::int64_t last_day = wall_ms / DAY_MS + 366;
  walks_.reserve(settings.coins.size());
  for (const CoinSpec& listing : known_coins()) {
    if (std::find(settings.coins.begin(), settings.coins.end(), listing.coin) != settings.coins.end())
      walks_.emplace_back(listing, settings.seed, last_day);
  }
}

// Matches the listing's full name, such as "@107", not its base. The pointer leads into walks_, so
// it must not outlive this market; stream feeds hold on to it.
const MarketWalk* GeneratedMarket::walk(std::string_view coin) const {
  for (const MarketWalk& walk : walks_) {
    if (walk.listing().coin == coin)
      return &walk;
  }
  return nullptr;
}

std::vector<WalkCandle> GeneratedMarket::candles(const MarketWalk& walk, std::string_view interval,
                                                 std::int64_t start_ms, std::int64_t end_ms,
                                                 std::int64_t market_ms, std::size_t limit) const {
  // Walked back from the newest period in range, so that a request from far
  // in the past costs the bars it returns, not every bar since its start.
  // The walk opens at the epoch: no period before the one holding it has a
  // bar, and the walk back ends there, whatever start was asked for.
  std::vector<WalkCandle> out;
  // The end is exclusive, so an end at or before zero leaves nothing from the epoch on. Past this
  // check, taking 1 from the end cannot underflow.
  if (limit == 0 || end_ms <= start_ms || end_ms <= 0 || market_ms < 0)
    return out;
  const std::int64_t first_ms = std::max<std::int64_t>(start_ms, 0);
  const std::int64_t last_ms = std::min(end_ms - 1, market_ms);
  WalkParts parts;
  // For "1m" from 90,000 to 200,000 at market time 185,000, the walk back starts in the minute at
  // 180,000, cut off at 185,000, then takes those at 120,000 and 60,000. With a limit of 2 it
  // stops before the last. An unknown interval has no period and gives an empty result.
  for (auto period = candle_period(interval, last_ms);
       period && period->end_ms > first_ms && out.size() < limit;) {
    // A period without a candle is left out and does not count towards the limit.
    if (auto candle = walk.candle(period->open_ms, std::min(period->end_ms - 1, market_ms), parts))
      out.push_back(*candle);
    if (period->open_ms <= first_ms)
      break;
    // The millisecond before a period's opening lies in the one before it, whatever its length, so
    // months need no special step.
    period = candle_period(interval, period->open_ms - 1);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Both arrays start as a lone bracket, so a size above 1 means an entry is already there and a
// comma is due. They are closed only in the final join.
std::string GeneratedMarket::perp_universe() const {
  std::string universe = "[";
  std::string tables = "[";
  for (const MarketWalk& walk : walks_) {
    const CoinSpec& listing = walk.listing();
    if (listing.spot)
      continue;
    if (universe.size() > 1) {
      universe += ',';
      tables += ',';
    }
    universe += R"({"szDecimals":)" + std::to_string(listing.size_decimals) + R"(,"name":)";
    append_quoted(universe, listing.base);
    universe += R"(,"maxLeverage":)" + std::to_string(listing.max_leverage) + R"(,"marginTableId":)" +
                std::to_string(listing.margin_table_id) + "}";
    tables += "[" + std::to_string(listing.margin_table_id) +
              R"(,{"description":"","marginTiers":[{"lowerBound":"0.0","maxLeverage":)" +
              std::to_string(listing.max_leverage) + "}]}]";
  }
  return R"({"universe":)" + universe + R"(],"marginTables":)" + tables + R"(],"collateralToken":0})";
}

// The token list starts with USDC, index 0, which is the second token of each pair written here.
std::string GeneratedMarket::spot_universe() const {
  std::string universe = "[";
  std::string tokens = "[" + std::string(USDC_TOKEN);
  for (const MarketWalk& walk : walks_) {
    const CoinSpec& listing = walk.listing();
    if (!listing.spot)
      continue;
    if (universe.size() > 1)
      universe += ',';
    universe += R"({"tokens":[)" + std::to_string(listing.base_token) + R"(,0],"name":)";
    append_quoted(universe, listing.coin);
    // The slash in the name decides the flag: "@107" has none and is written as not canonical.
    universe += R"(,"index":)" + std::to_string(listing.pair_index) + R"(,"isCanonical":)" +
                (listing.coin.find('/') != std::string_view::npos ? "true" : "false") + "}";
    tokens += "," + std::string(base_token_document(listing.base_token));
  }
  return R"({"universe":)" + universe + R"(],"tokens":)" + tokens + "]}";
}

std::string GeneratedMarket::meta() const {
  return perp_universe();
}

std::string GeneratedMarket::spot_meta() const {
  return spot_universe();
}

// The null stands for the default exchange, and no named one is offered.
std::string GeneratedMarket::perp_dexes() {
  return "[null]";
}

// The contexts carry no coin name, so a reader matches them to the universe by position. Both
// loops run over walks_ and skip the same listings; a filter or order changed in one must change
// in the other.
std::string GeneratedMarket::meta_and_asset_contexts(std::int64_t market_ms) const {
  std::string contexts = "[";
  for (const MarketWalk& walk : walks_) {
    const CoinSpec& listing = walk.listing();
    if (listing.spot)
      continue;
    const DayFigures day = day_figures(walk, market_ms);
    const std::uint32_t px = listing.price_decimals;
    if (contexts.size() > 1)
      contexts += ',';
    contexts += R"({"funding":"0.0000125","openInterest":)";
    // Open interest is not modelled: it is a third of the day's volume, rounded down to a lot.
    append_decimal(contexts, day.volume / 3, listing.size_decimals);
    contexts += R"(,"prevDayPx":)";
    append_decimal(contexts, day.previous, px);
    // The whole volume valued at the mark, not a sum over the single trades.
    contexts += R"(,"dayNtlVlm":")" + amount_text(size_of(walk, day.volume) * price_of(walk, day.mark)) +
                R"(","premium":"0.0","oraclePx":)";
    append_decimal(contexts, day.mark, px);
    contexts += R"(,"markPx":)";
    append_decimal(contexts, day.mark, px);
    contexts += R"(,"midPx":)";
    // The middle may fall on half a tick, so it is written with one more decimal: bid 100 and ask
    // 101 at one decimal give 1005 at two, "10.05", between 10.0 and 10.1.
    append_decimal(contexts, (day.bid + day.ask) * 5, px + 1);
    contexts += R"(,"impactPxs":[)";
    append_decimal(contexts, day.bid, px);
    contexts += ',';
    append_decimal(contexts, day.ask, px);
    contexts += R"(],"dayBaseVlm":)";
    append_decimal(contexts, day.volume, listing.size_decimals);
    contexts += '}';
  }
  return "[" + perp_universe() + "," + contexts + "]]";
}

// Follows the same rule of matching positions as the perpetual contexts, though these also name
// their coin. The two supply figures are the same for every pair.
std::string GeneratedMarket::spot_meta_and_asset_contexts(std::int64_t market_ms) const {
  std::string contexts = "[";
  for (const MarketWalk& walk : walks_) {
    const CoinSpec& listing = walk.listing();
    if (!listing.spot)
      continue;
    const DayFigures day = day_figures(walk, market_ms);
    const std::uint32_t px = listing.price_decimals;
    if (contexts.size() > 1)
      contexts += ',';
    contexts += R"({"prevDayPx":)";
    append_decimal(contexts, day.previous, px);
    contexts += R"(,"dayNtlVlm":")" + amount_text(size_of(walk, day.volume) * price_of(walk, day.mark)) +
                R"(","markPx":)";
    append_decimal(contexts, day.mark, px);
    contexts += R"(,"midPx":)";
    append_decimal(contexts, (day.bid + day.ask) * 5, px + 1);
    contexts += R"(,"circulatingSupply":"302078434.45","coin":)";
    append_quoted(contexts, listing.coin);
    contexts += R"(,"totalSupply":"998847678.33","dayBaseVlm":)";
    append_decimal(contexts, day.volume, listing.size_decimals);
    contexts += '}';
  }
  return "[" + spot_universe() + "," + contexts + "]]";
}

// The interval must be one candle_period() knows, since the period is used unchecked. No candles
// give "[]".
std::string GeneratedMarket::candle_page(const MarketWalk& walk, std::string_view interval,
                                         std::span<const WalkCandle> candles) {
  const CoinSpec& listing = walk.listing();
  std::string out = "[";
  for (const WalkCandle& c : candles) {
    const auto period = candle_period(interval, c.open_ms);
    if (out.size() > 1)
      out += ',';
    out += R"({"T":)";
    // The closing time is the last millisecond inside the period: a "1m" candle opening at 120,000
    // ends at 179,999.
    append_number(out, period->end_ms - 1);
    out += R"(,"c":)";
    append_decimal(out, c.close, listing.price_decimals);
    out += R"(,"h":)";
    append_decimal(out, c.high, listing.price_decimals);
    out += R"(,"i":)";
    append_quoted(out, interval);
    out += R"(,"l":)";
    append_decimal(out, c.low, listing.price_decimals);
    out += R"(,"n":)";
    append_number(out, c.trades);
    out += R"(,"o":)";
    append_decimal(out, c.open, listing.price_decimals);
    out += R"(,"s":)";
    append_quoted(out, listing.coin);
    out += R"(,"t":)";
    append_number(out, c.open_ms);
    out += R"(,"v":)";
    append_decimal(out, c.volume, listing.size_decimals);
    out += '}';
  }
  return out + "]";
}

// Holds the same members as a page's candle but in another order, so the two writers cannot share
// one body. Here too the interval must be known.
std::string GeneratedMarket::candle_frame(const MarketWalk& walk, std::string_view interval,
                                          const WalkCandle& c) {
  const CoinSpec& listing = walk.listing();
  const auto period = candle_period(interval, c.open_ms);
  std::string out = R"({"channel":"candle","data":{"t":)";
  append_number(out, c.open_ms);
  out += R"(,"T":)";
  append_number(out, period->end_ms - 1);
  out += R"(,"s":)";
  append_quoted(out, listing.coin);
  out += R"(,"i":)";
  append_quoted(out, interval);
  out += R"(,"o":)";
  append_decimal(out, c.open, listing.price_decimals);
  out += R"(,"c":)";
  append_decimal(out, c.close, listing.price_decimals);
  out += R"(,"h":)";
  append_decimal(out, c.high, listing.price_decimals);
  out += R"(,"l":)";
  append_decimal(out, c.low, listing.price_decimals);
  out += R"(,"v":)";
  append_decimal(out, c.volume, listing.size_decimals);
  out += R"(,"n":)";
  append_number(out, c.trades);
  return out + "}}";
}

std::string GeneratedMarket::trades_frame(const MarketWalk& walk, std::span<const WalkTrade> trades) {
  const CoinSpec& listing = walk.listing();
  std::string out = R"({"channel":"trades","data":[)";
  // A rough size per trade that spares regrowth; a longer text still fits, at the cost of an
  // allocation.
  out.reserve(out.size() + trades.size() * 300);
  for (std::size_t i = 0; i < trades.size(); ++i) {
    const WalkTrade& trade = trades[i];
    if (i > 0)
      out += ',';
    out += R"({"coin":)";
    append_quoted(out, listing.coin);
    out += trade.buy ? R"(,"side":"B","px":)" : R"(,"side":"A","px":)";
    append_decimal(out, trade.price, listing.price_decimals);
    out += R"(,"sz":)";
    append_decimal(out, trade.size, listing.size_decimals);
    out += R"(,"time":)";
    append_number(out, trade.time_ms);
    out += R"(,"hash":"0x)";
    // Four parts of 16 digits make a 64-digit hash. Multiplying the id by 4 keeps the inputs of
    // one trade apart from those of the next.
    for (std::uint64_t part = 0; part < 4; ++part)
      append_hex(out, scramble(trade.tid * 4 + part), 16);
    out += R"(","tid":)";
    // Written as a signed number, so ids must stay below 2^63 to come out positive.
    append_number(out, static_cast<std::int64_t>(trade.tid));
    out += R"(,"users":["0x)";
    // 16, 16 and 8 digits make a 40-digit address. The second user starts from the inverted id,
    // which sets it apart from the first.
    append_hex(out, scramble(trade.tid ^ 0xA5A5), 16);
    append_hex(out, scramble(trade.tid ^ 0x5A5A), 16);
    append_hex(out, scramble(trade.tid ^ 0x3C3C), 8);
    out += R"(","0x)";
    append_hex(out, scramble(~trade.tid), 16);
    append_hex(out, scramble(~trade.tid ^ 0x5A5A), 16);
    append_hex(out, scramble(~trade.tid ^ 0x3C3C), 8);
    out += R"("]})";
  }
  return out + "]}";
}

namespace {

void append_level(std::string& out, const MarketWalk& walk, const BookLevel& level) {
  out += R"({"px":)";
  append_decimal(out, level.price, walk.listing().price_decimals);
  out += R"(,"sz":)";
  append_decimal(out, level.size, walk.listing().size_decimals);
  out += R"(,"n":)";
  append_number(out, level.orders);
  out += '}';
}

}  // namespace

// Levels go out in the order the book holds them, bids before asks. The "fast" member appears only
// when true; it is never written as false.
std::string GeneratedMarket::book_frame(const MarketWalk& walk, const WalkBook& book, bool fast) {
  std::string out = R"({"channel":"l2Book","data":{"coin":)";
  out.reserve(2'600);
  append_quoted(out, walk.listing().coin);
  out += R"(,"time":)";
  append_number(out, book.time_ms);
  out += R"(,"levels":[[)";
  for (std::size_t i = 0; i < book.bids.size(); ++i) {
    if (i > 0)
      out += ',';
    append_level(out, walk, book.bids[i]);
  }
  out += "],[";
  for (std::size_t i = 0; i < book.asks.size(); ++i) {
    if (i > 0)
      out += ',';
    append_level(out, walk, book.asks[i]);
  }
  out += "]]";
  if (fast)
    out += R"(,"fast":true)";
  return out + "}}";
}

// Reads the first level of each side unchecked, so neither may be empty. Given the same book as
// book_frame(), it shows exactly that frame's top, since both write levels through append_level().
std::string GeneratedMarket::bbo_frame(const MarketWalk& walk, const WalkBook& book) {
  std::string out = R"({"channel":"bbo","data":{"coin":)";
  append_quoted(out, walk.listing().coin);
  out += R"(,"time":)";
  append_number(out, book.time_ms);
  out += R"(,"bbo":[)";
  append_level(out, walk, book.bids[0]);
  out += ',';
  append_level(out, walk, book.asks[0]);
  return out + "]}}";
}

}  // namespace torvelane::market_runtime::testing
