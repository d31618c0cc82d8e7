/*
 * Checks how candle text becomes canonical bars, both for history pages and for single live
 * frames, and how live bars are then folded into a history. Page parsing takes a cadence, a price
 * scale, a volume scale and a clock reading, and splits the bars into completed ones and at most
 * one still forming. Live parsing has no clock or cadence, so time is checked by a separate call.
 * The rollover tests start from bars already built: a vector of completed bars and an optional
 * forming bar are changed in place, or left as they were on refusal. Refusal tables pin both the
 * error and the order of the checks.
 */
#include "hyperliquid_market/candles.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace torvelane::hyperliquid_market {
namespace {

using market_engine::BarCadence;
using market_engine::BarCadenceKind;
using market_engine::CanonicalBar;

constexpr BarCadence kMinute{BarCadenceKind::Seconds, 60};
constexpr BarCadence kWeek{BarCadenceKind::CalendarWeeks, 1};
constexpr std::int64_t kBase = 1'684'699'200'000;  // a whole hour, in milliseconds
// A clock reading later than the close of the ordinary bars built from kBase, so that they count
// as completed. Even the 5,000th minute ends just 300,000,000 ms after kBase.
constexpr std::int64_t kLongAfter = 4'000'000'000'000;

// A non-empty values argument replaces everything after the two times, so it must begin with its
// own comma. That lets a test leave out a field, set it to null or give it another JSON type.
std::string candle(std::int64_t open_ms, std::int64_t close_ms, std::string_view values = "") {
  std::string out = R"({"t":)" + std::to_string(open_ms) + R"(,"T":)" + std::to_string(close_ms);
  out += values.empty() ? R"(,"s":"BTC","i":"1m","o":"10.5","c":"11","h":"12","l":"10","v":"3.25","n":4)"
                        : std::string(values);
  return out + "}";
}

std::string page(std::initializer_list<std::string> candles) {
  std::string out = "[";
  // The text starts as "[", so a length above 1 means a candle has already been added and a comma
  // is due.
  for (const auto& c : candles)
    out += (out.size() > 1 ? "," : "") + c;
  return out + "]";
}

// Folds success and failure into one string, so a table row can compare both with a single
// EXPECT_EQ and a wrongly accepted input prints "accepted" in the failure message.
template <typename T>
std::string error_of(const HyperliquidResult<T>& result) {
  return result ? "accepted" : result.error().text();
}

TEST(HyperliquidCandles, IntervalTableMapsCadencesBothWays) {
  struct Case {
    BarCadence cadence;
    std::string_view interval;
  };
  // A day is expressed as 86,400 seconds, while three days use session days and weeks and months
  // use calendar kinds. Case matters in the names: "1m" is a minute and "1M" a month.
  constexpr Case kCases[] = {
      {{BarCadenceKind::Seconds, 60}, "1m"},      {{BarCadenceKind::Seconds, 180}, "3m"},
      {{BarCadenceKind::Seconds, 300}, "5m"},     {{BarCadenceKind::Seconds, 900}, "15m"},
      {{BarCadenceKind::Seconds, 1800}, "30m"},   {{BarCadenceKind::Seconds, 3600}, "1h"},
      {{BarCadenceKind::Seconds, 7200}, "2h"},    {{BarCadenceKind::Seconds, 14400}, "4h"},
      {{BarCadenceKind::Seconds, 28800}, "8h"},   {{BarCadenceKind::Seconds, 43200}, "12h"},
      {{BarCadenceKind::Seconds, 86400}, "1d"},   {{BarCadenceKind::SessionDays, 3}, "3d"},
      {{BarCadenceKind::CalendarWeeks, 1}, "1w"}, {{BarCadenceKind::CalendarMonths, 1}, "1M"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.interval);
    // An error turns into an empty string here, so a cadence that is refused fails the comparison
    // and the loop goes on to the next row.
    EXPECT_EQ(hyperliquid_candle_interval(c.cadence).value_or(""), c.interval);
    EXPECT_EQ(hyperliquid_interval_cadence(c.interval), c.cadence);
  }
  // Near misses of the table: a supported kind with another count, or a count of 60 under another
  // kind. One session day is refused even though 86,400 seconds is accepted as "1d".
  for (const BarCadence cadence :
       {BarCadence{BarCadenceKind::Seconds, 120}, BarCadence{BarCadenceKind::SessionDays, 1},
        BarCadence{BarCadenceKind::CalendarWeeks, 2}, BarCadence{BarCadenceKind::Trades, 60},
        BarCadence{BarCadenceKind::CalendarMonths, 3}}) {
    EXPECT_EQ(error_of(hyperliquid_candle_interval(cadence)), text::HISTORY_UNAVAILABLE_FOR_INTERVAL);
  }
  EXPECT_EQ(hyperliquid_interval_cadence("1W"), std::nullopt);
  EXPECT_EQ(hyperliquid_interval_cadence("7m"), std::nullopt);
}

TEST(HyperliquidCandles, PageSplitsCompletedBarsFromTheOneStillOpen) {
  // The clock stands halfway through the third minute, which runs from 120,000 to 179,999 ms after
  // kBase. The first two bars have ended and the third is still forming.
  const std::int64_t now = kBase + 150'000;
  const auto read = parse_hyperliquid_candle_page(
      page({candle(kBase, kBase + 59'999), candle(kBase + 60'000, kBase + 119'999),
            candle(kBase + 120'000, kBase + 179'999,
                   R"(,"o":1.5,"h":"2","l":"1.25","c":"1.75","v":"0.123456789")")}),
      kMinute, 2, 8, now);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  ASSERT_EQ(read->completed.size(), 2u);
  const CanonicalBar& first = read->completed[0];
  // Sequence numbers are assigned from 1 in page order, and the forming bar continues the count
  // with 3.
  EXPECT_EQ(first.source_sequence, 1u);
  EXPECT_EQ(first.exchange_timestamp, kBase * 1'000'000);
  EXPECT_EQ(first.open_time, kBase / 1000);
  // Prices use scale 2, so 10.5 becomes 1050, while volume uses scale 8, so 3.25 becomes
  // 325,000,000.
  EXPECT_EQ(first.open, 1050);
  EXPECT_EQ(first.high, 1200);
  EXPECT_EQ(first.low, 1000);
  EXPECT_EQ(first.close, 1100);
  EXPECT_EQ(first.volume, 325'000'000);
  EXPECT_EQ(read->completed[1].source_sequence, 2u);
  ASSERT_TRUE(read->forming);
  EXPECT_EQ(read->forming->source_sequence, 3u);
  EXPECT_EQ(read->forming->open, 150);           // a JSON number reads like the same string
  EXPECT_EQ(read->forming->volume, 12'345'679);  // rounded on the ninth digit
  // The last close time comes from the forming bar when there is one, not from the last completed
  // bar.
  EXPECT_EQ(read->last_close_time_ms, kBase + 179'999);

  const auto closed =
      parse_hyperliquid_candle_page(page({candle(kBase, kBase + 59'999)}), kMinute, 2, 8, kLongAfter);
  ASSERT_TRUE(closed.has_value());
  EXPECT_FALSE(closed->forming);

  // An empty page is a success that equals a default-constructed page, so callers can't take it
  // for an error.
  const auto empty = parse_hyperliquid_candle_page("[]", kMinute, 2, 8, kLongAfter);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, HyperliquidCandlePage{});

  // A bare candle object, without the surrounding array, reads as a page of one.
  const auto single = parse_hyperliquid_candle_page(candle(kBase, kBase + 59'999), kMinute, 2, 8, kLongAfter);
  ASSERT_TRUE(single.has_value()) << single.error().text();
  EXPECT_EQ(single->completed.size(), 1u);
}

TEST(HyperliquidCandles, PageAllowsGapsOfWholePeriods) {
  // Periods without trades are missing from real pages.
  const auto thin = parse_hyperliquid_candle_page(
      page({candle(kBase, kBase + 59'999), candle(kBase + 60'000, kBase + 119'999),
            candle(kBase + 240'000, kBase + 299'999), candle(kBase + 3'600'000, kBase + 3'659'999)}),
      kMinute, 2, 8, kLongAfter);
  ASSERT_TRUE(thin.has_value()) << thin.error().text();
  EXPECT_EQ(thin->completed.size(), 4u);
  // Numbers follow position and not elapsed periods: the fourth bar opens an hour after the first
  // and still gets 4.
  EXPECT_EQ(thin->completed[3].source_sequence, 4u);

  // Off the period grid: an overlap or a misaligned open.
  for (const std::int64_t second_open : {kBase + 30'000, kBase + 90'000, kBase + 120'001}) {
    SCOPED_TRACE(second_open);
    EXPECT_EQ(error_of(parse_hyperliquid_candle_page(
                  page({candle(kBase, kBase + 59'999), candle(second_open, second_open + 59'999)}), kMinute,
                  2, 8, kLongAfter)),
              text::CANDLE_HISTORY_TIME_GAP);
  }
  // Cadences that are not whole seconds have no grid test.
  EXPECT_EQ(
      error_of(parse_hyperliquid_candle_page(
          page({candle(kBase, kBase + 59'999), candle(kBase + 1, kBase + 2)}), kWeek, 2, 8, kLongAfter)),
      "accepted");
}

TEST(HyperliquidCandles, PageRefusalsComeInTheirOrder) {
  // These two bars are valid and adjacent, so rows that reorder, repeat or cut them fail for that
  // reason alone.
  const std::string good = candle(kBase, kBase + 59'999);
  const std::string next = candle(kBase + 60'000, kBase + 119'999);
  std::string too_many = "[";
  // The filler objects have no times and would be refused by themselves, and the row also uses an
  // unsupported cadence. Getting the limit error shows that the count is checked before either.
  for (std::size_t i = 0; i < MAX_CANDLES_PER_PAGE + 1; ++i)
    too_many += (i ? "," : "") + std::string("{}");
  too_many += "]";
  struct Case {
    std::string_view name;
    std::string text;
    BarCadence cadence;
    std::string_view error;
    std::int64_t now = kLongAfter;
  };
  // The rows follow a candle through the checks: JSON shape, page size, cadence, times, order,
  // grid, missing fields, decimals, then volume and price relations. The row with a gap also lacks
  // most of its fields, yet the gap is reported. Volume may be rounded, but 19 fraction digits are
  // refused as malformed. The overflow row sets the clock to the largest 64-bit value so that the
  // bar doesn't count as future, and the last row sets it inside the first minute, so neither bar
  // has ended.
  const Case kCases[] = {
      {"number", "12", kMinute, text::CANDLES_MALFORMED},
      {"string candle", R"(["x"])", kMinute, text::CANDLES_MALFORMED},
      {"truncated", good.substr(0, 20), kMinute, text::CANDLES_MALFORMED},
      {"repeated key", R"([{"t":1,"t":2}])", kMinute, text::CANDLES_MALFORMED},
      {"boolean price", page({candle(kBase, kBase + 59'999, R"(,"o":true)")}), kMinute,
       text::CANDLES_MALFORMED},
      {"5001 candles before anything else", too_many, BarCadence{BarCadenceKind::Seconds, 7},
       text::CANDLE_PAGE_EXCEEDS_LIMIT},
      {"unsupported cadence", page({good}), BarCadence{BarCadenceKind::Seconds, 7}, "bar period is invalid"},
      {"zero trade count", page({good}), BarCadence{BarCadenceKind::Trades, 0}, "bar period is invalid"},
      {"negative open", page({candle(-1, 5)}), kMinute, text::CANDLE_TIMESTAMP_INVALID},
      {"close not after open", page({candle(kBase, kBase)}), kMinute, text::CANDLE_TIMESTAMP_INVALID},
      {"empty candle", "[{}]", kMinute, text::CANDLE_TIMESTAMP_INVALID},
      {"older than the one before", page({next, good}), kMinute, text::CANDLES_NOT_IN_ORDER},
      {"same open twice", page({good, good}), kMinute, text::CANDLE_OPEN_TIME_REPEATED},
      {"same open, other close", page({good, candle(kBase, kBase + 59'998)}), kMinute,
       text::CANDLE_OPEN_TIME_REPEATED},
      {"gap before fields", page({good, candle(kBase + 1, kBase + 60'000, R"(,"o":"1")")}), kMinute,
       text::CANDLE_HISTORY_TIME_GAP},
      {"missing volume", page({candle(kBase, kBase + 59'999, R"(,"o":"1","h":"1","l":"1","c":"1")")}),
       kMinute, text::CANDLE_FIELD_MISSING},
      {"null close", page({candle(kBase, kBase + 59'999, R"(,"o":"1","h":"1","l":"1","c":null,"v":"1")")}),
       kMinute, text::CANDLE_FIELD_MISSING},
      {"price past the scale",
       page({candle(kBase, kBase + 59'999, R"(,"o":"1.001","h":"1","l":"1","c":"1","v":"1")")}), kMinute,
       text::DECIMAL_PRECISION_EXCEEDS_SCALE},
      {"high before volume",
       page({candle(kBase, kBase + 59'999, R"(,"o":"1","h":"1\u0030","l":"1","c":"1","v":"x")")}), kMinute,
       text::DECIMAL_VALUE_MALFORMED},
      {"volume of 19 fraction digits",
       page({candle(kBase, kBase + 59'999,
                    R"(,"o":"1","h":"1","l":"1","c":"1","v":"1.0000000000000000001")")}),
       kMinute, text::DECIMAL_VALUE_MALFORMED},
      {"negative volume",
       page({candle(kBase, kBase + 59'999, R"(,"o":"1","h":"1","l":"1","c":"1","v":"-1")")}), kMinute,
       text::CANDLE_VOLUME_INVALID},
      {"high below close",
       page({candle(kBase, kBase + 59'999, R"(,"o":"1","h":"1.5","l":"1","c":"2","v":"1")")}), kMinute,
       text::CANDLE_OHLC_INVALID},
      {"low above open",
       page({candle(kBase, kBase + 59'999, R"(,"o":"1","h":"3","l":"1.5","c":"2","v":"1")")}), kMinute,
       text::CANDLE_OHLC_INVALID},
      {"open time past the nanosecond range", page({candle(9'223'372'036'855, 9'223'372'036'856)}), kWeek,
       text::CANDLE_TIMESTAMP_OVERFLOWED, std::numeric_limits<std::int64_t>::max()},
      {"two open periods", page({candle(kBase, kBase + 59'999), candle(kBase + 60'000, kBase + 119'999)}),
       kMinute, text::CANDLE_PAGE_TWO_OPEN_PERIODS, kBase + 30'000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(parse_hyperliquid_candle_page(c.text, c.cadence, 2, 8, c.now)), c.error);
  }
  // Exactly the maximum number of candles must pass, which together with the refusal of one more
  // fixes the limit on both sides. The bars are consecutive minutes, so the grid check passes too.
  std::string five_thousand = "[";
  for (std::size_t i = 0; i < MAX_CANDLES_PER_PAGE; ++i)
    five_thousand += (i ? "," : "") + candle(kBase + static_cast<std::int64_t>(i) * 60'000,
                                             kBase + static_cast<std::int64_t>(i) * 60'000 + 59'999);
  five_thousand += "]";
  const auto full = parse_hyperliquid_candle_page(five_thousand, kMinute, 2, 8, kLongAfter);
  ASSERT_TRUE(full.has_value()) << full.error().text();
  EXPECT_EQ(full->completed.size(), MAX_CANDLES_PER_PAGE);
}

TEST(HyperliquidCandles, LiveCandleReadsPricesExactlyAndRoundsItsRunningVolume) {
  // Both scales are 8 here. The keys arrive with the close ahead of the high, so fields must be
  // found by name and not by position.
  const auto live = parse_hyperliquid_live_candle(
      R"({"t":1764806400000,"T":1764892799999,"s":"HYPE","i":"1d","o":"34.668","c":"34.868","h":"36.219",)"
      R"("l":"34.251","v":"3495670.8399999999","n":102895})",
      8, 8);
  ASSERT_TRUE(live.has_value()) << live.error().text();
  EXPECT_EQ(live->open_time_nanos, 1'764'806'400'000'000'000);
  EXPECT_EQ(live->open, 3'466'800'000);
  EXPECT_EQ(live->high, 3'621'900'000);
  EXPECT_EQ(live->low, 3'425'100'000);
  EXPECT_EQ(live->close, 3'486'800'000);
  // The text has ten fraction digits. Scaled by 10^8 it is 349,567,083,999,999.99, which rounds up
  // to the expected value; a price with digits beyond its scale is refused instead.
  EXPECT_EQ(live->volume, 349'567'084'000'000);

  struct Case {
    std::string_view name;
    std::string text;
    std::string_view error;
  };
  // Unlike a page, a live frame must be one object, so an array is malformed. Timestamp faults
  // have their own live messages, while field, price and volume faults share those of the page.
  // The overflow row has an unreadable open as well, which shows that the time is converted before
  // the decimals.
  const Case kCases[] = {
      {"array of candles", page({candle(kBase, kBase + 1)}), text::LIVE_CANDLE_MALFORMED},
      {"not json", "{", text::LIVE_CANDLE_MALFORMED},
      {"close equal to open", candle(kBase, kBase), text::LIVE_CANDLE_TIMESTAMP_INVALID},
      {"negative open", candle(-60'000, 0), text::LIVE_CANDLE_TIMESTAMP_INVALID},
      {"null volume", candle(kBase, kBase + 1, R"(,"o":"1","h":"1","l":"1","c":"1","v":null)"),
       text::CANDLE_FIELD_MISSING},
      {"overflow before decimals",
       candle(9'223'372'036'855, 9'223'372'036'856, R"(,"o":"x","h":"1","l":"1","c":"1","v":"1")"),
       text::CANDLE_TIMESTAMP_OVERFLOWED},
      {"price past the scale", candle(kBase, kBase + 1, R"(,"o":"1.001","h":"1","l":"1","c":"1","v":"1")"),
       text::DECIMAL_PRECISION_EXCEEDS_SCALE},
      {"negative volume", candle(kBase, kBase + 1, R"(,"o":"1","h":"1","l":"1","c":"1","v":"-0.01")"),
       text::CANDLE_VOLUME_INVALID},
      {"low above close", candle(kBase, kBase + 1, R"(,"o":"2","h":"3","l":"2","c":"1","v":"1")"),
       text::CANDLE_OHLC_INVALID},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(parse_hyperliquid_live_candle(c.text, 2, 2)), c.error);
  }
}

// What the service cannot have sent: a bar from after its clock, one that
// lasts longer than its period, a price a trade would be refused for, or a
// copy of a bar. Each is refused whole, on a page and in a live frame alike.
TEST(HyperliquidCandles, BarsTheServiceCannotHaveFormedAreRefused) {
  const std::int64_t now = kBase + 90'000;  // in the page's second minute
  // This value lies on a whole minute, as kBase does, so a minute bar opening here passes the grid
  // check and is refused for lying after the clock.
  const std::int64_t year_2100 = 4'102'444'800'000;
  const std::string prices = R"(,"o":"1","h":"2","l":"0.5","c":"1.5","v":"1")";
  // Arguments run open, high, low, close, and the volume is fixed at 1, so a row varies nothing
  // but its prices.
  const auto with = [&](std::string_view o, std::string_view h, std::string_view l, std::string_view c) {
    return R"(,"o":")" + std::string(o) + R"(","h":")" + std::string(h) + R"(","l":")" + std::string(l) +
           R"(","c":")" + std::string(c) + R"(","v":"1")";
  };
  struct Case {
    std::string_view name;
    std::string last;  // the candle after one good completed minute
    BarCadence cadence;
    std::string_view error;
  };
  // Each row breaks one rule and keeps the others. The bar 180,000 ms after kBase opens 90 seconds
  // past the clock. The negative and zero price rows still keep the high on top and the low at the
  // bottom, so the price relation check can't be what refuses them.
  const Case kCases[] = {
      {"forming bar in 2100", candle(year_2100, year_2100 + 59'999), kMinute, text::CANDLE_OPENS_AFTER_CLOCK},
      {"next minute, past the skew", candle(kBase + 180'000, kBase + 239'999), kMinute,
       text::CANDLE_OPENS_AFTER_CLOCK},
      {"ending in 2100", candle(kBase + 60'000, year_2100), kMinute, text::CANDLE_SPAN_EXCEEDS_INTERVAL},
      {"week of eight days", candle(kBase + 60'000, kBase + 60'000 + 8 * 86'400'000), kWeek,
       text::CANDLE_SPAN_EXCEEDS_INTERVAL},
      {"negative low", candle(kBase + 60'000, kBase + 119'999, with("1", "2", "-0.5", "1.5")), kMinute,
       text::CANDLE_PRICE_INVALID},
      {"all prices negative", candle(kBase + 60'000, kBase + 119'999, with("-2", "-1", "-3", "-2")), kMinute,
       text::CANDLE_PRICE_INVALID},
      {"zero close", candle(kBase + 60'000, kBase + 119'999, with("1", "2", "0", "0")), kMinute,
       text::CANDLE_PRICE_INVALID},
      {"copy of the bar before", candle(kBase, kBase + 59'999), kMinute, text::CANDLE_OPEN_TIME_REPEATED},
  };
  const std::string good = candle(kBase, kBase + 59'999);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(parse_hyperliquid_candle_page(page({good, c.last}), c.cadence, 2, 8, now)), c.error);
  }
  // Within the skew, a bar opening after our clock is a service clock a
  // little ahead of ours: it is the forming bar.
  const auto ahead = parse_hyperliquid_candle_page(page({good, candle(kBase + 120'000, kBase + 179'999)}),
                                                   kMinute, 2, 8, kBase + 100'000);
  ASSERT_TRUE(ahead.has_value()) << ahead.error().text();
  ASSERT_TRUE(ahead->forming);
  EXPECT_EQ(ahead->forming->exchange_timestamp, (kBase + 120'000) * 1'000'000);
  // A month may last up to 31 days, and this bar ends one millisecond short of that. The LL suffix
  // matters: 31 days are 2,678,400,000 ms, which doesn't fit in a 32-bit int.
  const auto month =
      parse_hyperliquid_candle_page(page({candle(kBase, kBase + 31LL * 86'400'000 - 1, prices)}),
                                    BarCadence{BarCadenceKind::CalendarMonths, 1}, 2, 8, kLongAfter);
  EXPECT_EQ(error_of(month), "accepted");

  // A live frame's prices follow the same rule; its time is checked against
  // the clock by whoever reads the frame, with the same operation.
  EXPECT_EQ(error_of(parse_hyperliquid_live_candle(
                candle(0, 1, R"(,"o":"-1","h":"0","l":"-2","c":"0","v":"0")"), 2, 2)),
            text::CANDLE_PRICE_INVALID);
  // The live parser accepts this bar because it is given no clock to compare with. A caller must
  // follow it with the time check, which refuses the same bar.
  const auto live = parse_hyperliquid_live_candle(candle(year_2100, year_2100 + 59'999, prices), 2, 2);
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(error_of(check_hyperliquid_candle_time(year_2100, live->close_time_ms, kMinute, now)),
            text::CANDLE_OPENS_AFTER_CLOCK);
  EXPECT_EQ(error_of(check_hyperliquid_candle_time(kBase + 60'000, kBase + 119'999, kMinute, now)),
            "accepted");
}

// Open time and timestamp come from the same minute, so they agree as the rollover requires. Open
// is 10, high 12 and low 9, so a close must stay within 9 to 12 for the bar to be valid.
CanonicalBar bar(std::uint64_t sequence, std::int64_t minute, std::int64_t close = 10) {
  const std::int64_t nanos = minute * 60 * market_engine::NANOS_PER_SECOND;
  return {sequence, nanos / market_engine::NANOS_PER_SECOND, nanos, 10, 12, 9, close, 5};
}

TEST(HyperliquidCandles, RolloverCompletesTheFormingBarWhenANewPeriodBegins) {
  std::vector<CanonicalBar> completed = {bar(7, 1)};
  std::optional<CanonicalBar> forming = bar(99, 2);

  // The result is true when a bar was completed and false when the forming bar was merely updated.
  // The fallback passed to value_or is the opposite of the expected value, so an error fails the
  // check too.
  EXPECT_EQ(check_hyperliquid_candle_rollover(completed, forming, bar(99, 2, 11)).value_or(true), false);
  EXPECT_EQ(forming->close, 11);
  EXPECT_EQ(check_hyperliquid_candle_rollover(completed, forming, bar(99, 2, 11)).value_or(true), false);
  EXPECT_EQ(completed.size(), 1u);

  EXPECT_EQ(check_hyperliquid_candle_rollover(completed, forming, bar(99, 3)).value_or(false), true);
  ASSERT_EQ(completed.size(), 2u);
  // The completed bar is renumbered to follow the history: 7 is the last number, so it becomes 8
  // and its own 99 is dropped. It keeps the close of 11 from the latest update.
  EXPECT_EQ(completed[1].source_sequence, 8u);
  EXPECT_EQ(completed[1].close, 11);
  EXPECT_EQ(forming, bar(99, 3));

  // Minute 2 has already been completed, so an update for it is refused, and both the forming bar
  // and the history stay as they were.
  EXPECT_EQ(error_of(check_hyperliquid_candle_rollover(completed, forming, bar(99, 2))),
            text::LIVE_CANDLE_STALE);
  EXPECT_EQ(forming, bar(99, 3));
  EXPECT_EQ(completed.size(), 2u);

  // With no history to continue from, numbering starts at 1 whatever number the forming bar
  // carried.
  std::vector<CanonicalBar> none;
  std::optional<CanonicalBar> first = bar(5, 1);
  EXPECT_EQ(check_hyperliquid_candle_rollover(none, first, bar(5, 2)).value_or(false), true);
  EXPECT_EQ(none.front().source_sequence, 1u);
}

TEST(HyperliquidCandles, RolloverWithoutAFormingBarIgnoresOnlyAnExactRepeat) {
  std::vector<CanonicalBar> completed = {bar(1, 1), bar(2, 2)};
  std::optional<CanonicalBar> forming;
  // After a history load the stream may send the last completed bar again. An identical copy is
  // ignored without becoming a forming bar.
  EXPECT_EQ(check_hyperliquid_candle_rollover(completed, forming, bar(2, 2)).value_or(true), false);
  EXPECT_FALSE(forming);
  EXPECT_EQ(error_of(check_hyperliquid_candle_rollover(completed, forming, bar(2, 2, 11))),
            text::LIVE_CANDLE_STALE);
  // This bar is identical to one in the history, but not to the last one, so it is stale.
  EXPECT_EQ(error_of(check_hyperliquid_candle_rollover(completed, forming, bar(1, 1))),
            text::LIVE_CANDLE_STALE);
  // A later period starts a forming bar. The result is false because nothing was completed.
  EXPECT_EQ(check_hyperliquid_candle_rollover(completed, forming, bar(3, 3)).value_or(true), false);
  EXPECT_EQ(forming, bar(3, 3));

  std::vector<CanonicalBar> empty;
  std::optional<CanonicalBar> slot;
  // Minute 0 gives a timestamp of zero, which is accepted as an ordinary opening time.
  EXPECT_EQ(check_hyperliquid_candle_rollover(empty, slot, bar(1, 0)).value_or(true), false);
  EXPECT_EQ(slot, bar(1, 0));
}

TEST(HyperliquidCandles, RolloverRefusesInvalidOrNonCanonicalStateAndChangesNothing) {
  // Each of the three altered bars has one fault: an open time one second off its timestamp, a
  // high of 9 below the open of 10, and a volume below zero.
  CanonicalBar off_second = bar(1, 2);
  off_second.open_time += 1;
  CanonicalBar crossed = bar(1, 2);
  crossed.high = 9;
  CanonicalBar negative = bar(1, 2);
  negative.volume = -1;
  struct Case {
    std::string_view name;
    CanonicalBar candle;
    std::string_view error;
  };
  const Case kCases[] = {
      {"zero sequence", bar(0, 2), "source sequence must be non-zero"},
      {"open time off the timestamp", off_second, "bar_exchange_timestamp timestamp is invalid"},
      {"crossed", crossed, "invalid OHLC values at source sequence 1"},
      {"negative volume", negative, "negative volume at source sequence 1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<CanonicalBar> completed;
    // The incoming bar belongs to the next minute, so a valid one would complete this bar. Finding
    // it still forming, with an empty history, shows that the check runs before anything is moved.
    std::optional<CanonicalBar> forming = bar(1, 1);
    EXPECT_EQ(error_of(check_hyperliquid_candle_rollover(completed, forming, c.candle)), c.error);
    EXPECT_EQ(forming, bar(1, 1));
    EXPECT_TRUE(completed.empty());
  }
  // The next number would be one past the largest unsigned 64-bit value. It is refused instead of
  // wrapping round to 0, which is not a valid sequence.
  std::vector<CanonicalBar> full = {bar(std::numeric_limits<std::uint64_t>::max(), 1)};
  std::optional<CanonicalBar> forming = bar(1, 2);
  EXPECT_EQ(error_of(check_hyperliquid_candle_rollover(full, forming, bar(1, 3))),
            text::CANDLE_SEQUENCE_OVERFLOWED);
  // The history ends at minute 5 while the forming bar is at minute 2. Completing it would append
  // an older bar after a newer one, so the rollover is refused.
  std::vector<CanonicalBar> ahead = {bar(1, 5)};
  EXPECT_EQ(error_of(check_hyperliquid_candle_rollover(ahead, forming, bar(1, 3))),
            text::CANDLE_ROLLOVER_NOT_CANONICAL);
  EXPECT_EQ(ahead.size(), 1u);
  // The same forming bar went through both refused calls, so this covers the overflow case as
  // well.
  EXPECT_EQ(forming, bar(1, 2));
}

}  // namespace
}  // namespace torvelane::hyperliquid_market
