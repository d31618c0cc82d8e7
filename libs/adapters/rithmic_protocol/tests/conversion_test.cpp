/*
 * Checks the rules that turn received prices, sizes, bars and texts into fixed-point and validated
 * values. The number and date tests come first, because the bar tests build on the same scaling
 * and trade-period rules. Small builders such as es, tick, time_bar, daily and entry make valid
 * records, and the tests then change them to see which rule refuses the result. Times are UTC
 * seconds made with at, and prices in finished bars are integers scaled by a power of ten.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "rithmic_protocol/bar_conversion.hpp"
#include "rithmic_protocol/credential_checks.hpp"
#include "rithmic_protocol/price_conversion.hpp"
#include "rithmic_protocol/rithmic_instrument.hpp"
#include "rithmic_protocol/trade_date.hpp"

namespace torvelane::rithmic_protocol {
namespace {

using market_engine::CanonicalBar;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The price is written as decimal text with scale digits, its digits become the mantissa, and the
// result must read back close to the input. A price with more decimals than the scale is therefore
// refused, not rounded: 4.25 at scale 2 gives 425, but 4.255 gives nothing.
TEST(PriceFromF64, RoundTripsThroughDecimalText) {
  struct Case {
    double value;
    std::uint8_t scale;
    std::optional<std::int64_t> mantissa;
  };
  // Zero, negative, infinite and NaN prices are refused, yet a tiny positive price such as 1e-16
  // passes with mantissa 0, so a result is not proof of a mantissa above zero. The range limit is
  // that of int64, about 9.22 * 10^18: 9.2e18 at scale 0 fits and 9.3e18 does not. Scale 18 is the
  // highest accepted, since 10^19 no longer fits.
  const Case cases[] = {
      {4.25, 2, 425},
      {4250.25, 2, 425'025},
      {0.1, 1, 1},
      {5.0, 0, 5},
      {123'456'789.0, 0, 123'456'789},
      {100.12, 2, 10'012},
      {6012.25, 8, 601'225'000'000},             // a mantissa below 2^40
      {1'234'567.891234, 6, 1'234'567'891'234},  // and one above
      {1'234'567.8912345, 6, std::nullopt},
      {1e-16, 2, 0},             // reads back within the tolerance of 1
      {0.125, 2, std::nullopt},  // the tie rounds to 0.12, too far away
      {4.255, 2, std::nullopt},
      {100.123, 2, std::nullopt},
      {0.126, 2, std::nullopt},
      {1e17, 2, std::nullopt},  // 10^19 overflows
      {9.3e18, 0, std::nullopt},
      {9.2e18, 0, 9'200'000'000'000'000'000},
      {1e300, 0, std::nullopt},
      {1.0, 19, std::nullopt},
      {1.0, 18, 1'000'000'000'000'000'000},
      {0.0, 2, std::nullopt},
      {-0.0, 2, std::nullopt},
      {-1.0, 2, std::nullopt},
      {INF, 2, std::nullopt},
      {NaN, 2, std::nullopt},
      {std::numeric_limits<double>::denorm_min(), 18, 0},
  };
  for (const Case& c : cases) {
    // The cast to int is needed because a std::uint8_t would be printed as a character.
    SCOPED_TRACE(testing::Message() << c.value << " at scale " << int(c.scale));
    auto mantissa = price_from_f64(c.value, c.scale);
    if (c.mantissa) {
      ASSERT_TRUE(mantissa);
      EXPECT_EQ(*mantissa, *c.mantissa);
    } else {
      EXPECT_FALSE(mantissa);
    }
  }
}

// A size is multiplied by 10^scale, so 3 at scale 2 becomes 300. Zero is refused at any scale
// tested.
TEST(QuantityFromSize, ScalesNonZeroSizes) {
  EXPECT_EQ(quantity_from_size(3, 0).value(), 3);
  EXPECT_EQ(quantity_from_size(3, 2).value(), 300);
  EXPECT_EQ(quantity_from_size(1, 18).value(), 1'000'000'000'000'000'000);
  EXPECT_FALSE(quantity_from_size(0, 0));
  EXPECT_FALSE(quantity_from_size(0, 5));
  EXPECT_FALSE(quantity_from_size(1, 19));
  // The size is the largest 32-bit value and the scale is within limits, but the product is about
  // 4.3 * 10^19, beyond int64. The overflow has to be caught on the product and not on either
  // input.
  EXPECT_FALSE(quantity_from_size(4'294'967'295u, 10));
}

// Turns a UTC date and time into seconds since 1970. The year is made to start in March, so a leap
// day falls at its end and does not shift the months before it; January and February count as
// months 10 and 11 of the year before.
constexpr std::int64_t at(int year, int month, int day, int hour, int minute, int second) {
  // Days from civil, for the fixtures only.
  const int y = year - (month <= 2 ? 1 : 0);
  // Integer division truncates toward zero, so negative years are shifted by 399 to make the
  // 400-year block round down.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A block of 400 years has 146,097 days, and 719,468 is the day count of 1970-01-01 from the
  // same origin. For that date y is 1969, era 4, yoe 369, doy 306 and doe 135,080; 4 * 146,097 +
  // 135,080 = 719,468, so days is 0.
  const std::int64_t days = static_cast<std::int64_t>(era) * 146'097 + doe - 719'468;
  return days * 86'400 + hour * 3'600 + minute * 60 + second;
}

// The trade date moves on at 17:00 Central, which is 23:00 UTC in standard time and 22:00 in
// daylight time. A week's index is the day number of its Monday counted from 1970-01-01, and a
// month's index is year * 12 + month.
TEST(TradeDate, WorkedInstants) {
  struct Case {
    std::int64_t time;
    std::int64_t week;
    std::int64_t month;
  };
  // 2024-12-31 23:00 UTC is 17:00 Central, so the trade date is already 1 January 2025 and the
  // month index is 2025 * 12 + 1 = 24,301; one second earlier it is 24,300. The week stays at
  // 20,087, Monday 30 December. For 1969 the Monday is 29 December, day -3, so the index must
  // round down below zero and not toward it.
  const Case cases[] = {
      {at(2024, 1, 15, 22, 59, 59), 19'737, 24'289},  {at(2024, 1, 15, 23, 0, 0), 19'737, 24'289},
      {at(2024, 3, 10, 7, 0, 0), 19'786, 24'291},     {at(2024, 7, 15, 21, 59, 59), 19'919, 24'295},
      {at(2024, 7, 15, 22, 0, 0), 19'919, 24'295},    {at(2024, 12, 31, 23, 0, 0), 20'087, 24'301},
      {at(2024, 12, 31, 22, 59, 59), 20'087, 24'300}, {at(2024, 3, 10, 21, 59, 59), 19'786, 24'291},
      {at(2024, 3, 10, 22, 0, 0), 19'793, 24'291},    {at(2024, 11, 3, 22, 59, 59), 20'024, 24'299},
      {at(2024, 11, 3, 23, 0, 0), 20'031, 24'299},    {at(1969, 12, 31, 23, 0, 0), -3, 23'641},
      {at(1969, 12, 31, 22, 59, 59), -3, 23'640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(exchange_trade_period_index(c.time, TradePeriodKind::TradeWeek), c.week);
    EXPECT_EQ(exchange_trade_period_index(c.time, TradePeriodKind::TradeMonth), c.month);
  }
  // Before 2007: the week turns at 23:00 UTC in standard time, 22:00 in daylight time.
  const std::pair<std::int64_t, std::int64_t> turns[] = {{at(2006, 3, 12, 23, 0, 0), 13'213},
                                                         {at(2006, 4, 2, 22, 0, 0), 13'234},
                                                         {at(2006, 10, 22, 22, 0, 0), 13'437},
                                                         {at(2006, 10, 29, 23, 0, 0), 13'444}};
  for (const auto& [turn, before] : turns) {
    SCOPED_TRACE(turn);
    // The last second of the old week and the first of the new one are tested together. The index
    // grows by 7, not 1, because it is a day number.
    EXPECT_EQ(exchange_trade_period_index(turn - 1, TradePeriodKind::TradeWeek), before);
    EXPECT_EQ(exchange_trade_period_index(turn, TradePeriodKind::TradeWeek), before + 7);
  }
  // Clocks change at 02:00 local standard time, which is 08:00 UTC, so the two instants one second
  // apart have different offsets.
  EXPECT_EQ(central_time_offset(at(2024, 3, 10, 7, 59, 59)), CENTRAL_STANDARD_OFFSET_SECONDS);
  EXPECT_EQ(central_time_offset(at(2024, 3, 10, 8, 0, 0)), CENTRAL_DAYLIGHT_OFFSET_SECONDS);
  // The zone's history, not one rule for every earlier year: daylight time
  // began on 23 February in 1975 and on the last Sunday of April in 1980.
  const std::pair<std::int64_t, std::int64_t> offsets[] = {
      {at(1975, 3, 1, 12, 0, 0), CENTRAL_DAYLIGHT_OFFSET_SECONDS},
      {at(1980, 4, 20, 12, 0, 0), CENTRAL_STANDARD_OFFSET_SECONDS},
      {at(1980, 4, 27, 8, 0, 0), CENTRAL_DAYLIGHT_OFFSET_SECONDS},
      // Past the database's table the present rule goes on.
      {at(2050, 3, 13, 7, 59, 59), CENTRAL_STANDARD_OFFSET_SECONDS},
      {at(2050, 3, 13, 8, 0, 0), CENTRAL_DAYLIGHT_OFFSET_SECONDS},
      {at(2050, 11, 6, 7, 0, 0), CENTRAL_STANDARD_OFFSET_SECONDS},
      // Before standard time, standard time.
      {at(1880, 7, 1, 12, 0, 0), CENTRAL_STANDARD_OFFSET_SECONDS},
  };
  for (const auto& [time, offset] : offsets) {
    SCOPED_TRACE(time);
    EXPECT_EQ(central_time_offset(time), offset);
  }
  // Total at the ends of the range.
  (void)exchange_trade_period_index(std::numeric_limits<std::int64_t>::min(), TradePeriodKind::TradeMonth);
  (void)exchange_trade_period_index(std::numeric_limits<std::int64_t>::max(), TradePeriodKind::TradeWeek);
}

// Has price scale 2 and quantity scale 0, so in the tests below 4250.25 becomes 425025 and a
// volume of 7 stays 7. The members are filled by position, so a change in their order must be
// followed here.
RithmicInstrument es() {
  return RithmicInstrument{25, "rithmic:CME:ESZ6", "ESZ6", "ES Dec 26", "CME", 2, 0};
}

// A record that converts for es() with a count of 10. The type specifier is the tick count as
// text, so a caller that wants another count has to change both.
TickBarRecord tick(std::vector<TickBarKey> keys) {
  TickBarRecord bar;
  bar.symbol = "ESZ6";
  bar.exchange = "CME";
  bar.type_specifier = "10";
  bar.keys = std::move(keys);
  bar.open = 4250.25;
  bar.high = 4251.0;
  bar.low = 4250.0;
  bar.close = 4250.5;
  bar.volume = 7;
  return bar;
}

TEST(ReplayedBars, TickBarConversion) {
  auto bar = convert_tick_bar(es(), 10, 3, tick({{"a", 100, 5}, {"b", 160, 250'000}}));
  ASSERT_TRUE(bar);
  // The time comes from the last key: 160 seconds and 250,000 microseconds give 160,250,000,000
  // nanoseconds, with 160 kept as the open time. The sequence 3 is the number passed in by the
  // caller.
  EXPECT_EQ(*bar, (CanonicalBar{3, 160, 160'250'000'000, 425'025, 425'100, 425'000, 425'050, 7}));

  // Applies one change to a valid record and returns the error, or an empty optional when the
  // conversion works. That lets success and failure be compared in the same way.
  const auto failing = [](std::uint16_t ticks, auto&& change) {
    TickBarRecord record = tick({{"a", 100, 5}});
    change(record);
    auto converted = convert_tick_bar(es(), ticks, 1, record);
    return converted ? std::optional<RithmicHistoryError>{} : std::optional{converted.error()};
  };
  const auto malformed = std::optional{RithmicHistoryError::MalformedHistory};
  // The record says "10" and the request says 100. The next check shows that the specifier is
  // compared as text: "010" has the right value and is still refused.
  EXPECT_EQ(failing(100, [](TickBarRecord&) {}), malformed);
  EXPECT_EQ(failing(10, [](TickBarRecord& r) { r.type_specifier = "010"; }), malformed);
  // Without keys there is no last key and so no time for the bar.
  EXPECT_EQ(failing(10, [](TickBarRecord& r) { r.keys.clear(); }), malformed);
  EXPECT_EQ(failing(10, [](TickBarRecord& r) { r.exchange = "cme"; }), malformed);
  EXPECT_EQ(failing(10, [](TickBarRecord& r) { r.volume.reset(); }), malformed);
  EXPECT_EQ(failing(10, [](TickBarRecord& r) { r.volume = -1; }), malformed);
  // One decimal more than price scale 2 can hold, so the whole bar is refused over a single price.
  EXPECT_EQ(failing(10, [](TickBarRecord& r) { r.open = 4250.255; }), malformed);
  // The unchanged record converts, which proves that the failures above come from the changes and
  // not from the base record.
  EXPECT_EQ(failing(10, [](TickBarRecord&) {}), std::nullopt);
  // A tick count of 0 is accepted when the specifier is also "0", unlike time bars, where a count
  // of 0 is refused.
  TickBarRecord zero = tick({{"a", 1, 0}});
  zero.type_specifier = "0";
  EXPECT_TRUE(convert_tick_bar(es(), 0, 1, zero));
}

// Prices and volume are fixed, so tests vary just the period text, the unit and the marker. The
// marker is the bar's time in seconds, and the 12 becomes the volume of the converted bar.
TimeBarRecord time_bar(TimeBarUnit unit, std::string period, std::int32_t marker) {
  return TimeBarRecord{"ESZ6", "CME", std::move(period), unit, marker, 10.0, 10.5, 9.5, 10.25, 4, 12, 6, 6};
}

TEST(ReplayedBars, TimeBarConversion) {
  auto minute = convert_time_bar(es(), TimeBarUnit::Minute, 5, time_bar(TimeBarUnit::Minute, "300", 600));
  ASSERT_TRUE(minute);
  // The period of minute bars is given in seconds, so 5 minutes must read "300". The expected
  // sequence equals marker / length + 1, here 600 / 300 + 1 = 3; the day bar below fits the same
  // sum with 3 + 1 = 4.
  EXPECT_EQ(*minute, (CanonicalBar{3, 600, 600'000'000'000, 1'000, 1'050, 950, 1'025, 12}));
  EXPECT_TRUE(convert_time_bar(es(), TimeBarUnit::Minute, 1, time_bar(TimeBarUnit::Minute, "60", 60)));
  auto day = convert_time_bar(es(), TimeBarUnit::Day, 1, time_bar(TimeBarUnit::Day, "1", 86'400 * 3));
  ASSERT_TRUE(day);
  EXPECT_EQ(day->source_sequence, 4u);

  struct Case {
    const char* name;
    TimeBarUnit unit;
    std::uint16_t count;
    TimeBarRecord bar;
    RithmicHistoryError error;
  };
  using E = RithmicHistoryError;
  // At scale 2 the price 10.004 would round to 10.00 and the bar would look like a flat,
  // well-ordered one. It has to be refused for the lost 0.004 before high and low are compared.
  TimeBarRecord rounded = time_bar(TimeBarUnit::Minute, "60", 60);
  rounded.open = rounded.high = 10.004;
  rounded.low = rounded.close = 10.0;
  // Sixty seconds and one minute are equally long, yet a unit mismatch is refused. A marker of 360
  // is no multiple of 300 and so lies off the boundary. Weeks differ in kind: the unit is not
  // convertible here at all, so the error is InvalidConfiguration and does not blame the record.
  const Case cases[] = {
      {"minute period as count", TimeBarUnit::Minute, 1, time_bar(TimeBarUnit::Minute, "1", 60),
       E::MalformedHistory},
      {"unit mismatch", TimeBarUnit::Second, 60, time_bar(TimeBarUnit::Minute, "60", 60),
       E::MalformedHistory},
      {"off the boundary", TimeBarUnit::Minute, 5, time_bar(TimeBarUnit::Minute, "300", 360),
       E::MalformedHistory},
      {"count 0", TimeBarUnit::Second, 0, time_bar(TimeBarUnit::Second, "0", 0), E::MalformedHistory},
      {"leading zero", TimeBarUnit::Second, 5, time_bar(TimeBarUnit::Second, "05", 0), E::MalformedHistory},
      {"week", TimeBarUnit::Week, 1, time_bar(TimeBarUnit::Week, "1", 0), E::InvalidConfiguration},
      {"price step before order check", TimeBarUnit::Minute, 1, rounded, E::MalformedHistory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto converted = convert_time_bar(es(), c.unit, c.count, c.bar);
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error(), c.error);
  }
  EXPECT_EQ(history_error_text(E::MalformedHistory), "MalformedHistory");
}

// Same scaling as for sizes, but from a signed volume, so negatives need their own refusal. 9 *
// 10^18 still fits int64 and 10 * 10^18 does not; scale 19 fails even for a volume of 1.
TEST(ReplayedBars, VolumeConversion) {
  EXPECT_EQ(bar_volume_to_fixed(7, 3).value(), 7'000);
  EXPECT_FALSE(bar_volume_to_fixed(-1, 0));
  EXPECT_FALSE(bar_volume_to_fixed(10, 18));
  EXPECT_FALSE(bar_volume_to_fixed(1, 19));
  EXPECT_EQ(bar_volume_to_fixed(9, 18).value(), 9'000'000'000'000'000'000);
}

// Derives the nanosecond timestamp from the open time, as the aggregation requires the two to
// agree. The sequence is left at 0 because the aggregated bars are numbered afresh.
CanonicalBar daily(std::int64_t open_time, std::int64_t open, std::int64_t high, std::int64_t low,
                   std::int64_t close, std::int64_t volume) {
  return CanonicalBar{0, open_time, open_time * 1'000'000'000, open, high, low, close, volume};
}

// Daily bars are ordered by open time, reduced to one bar per open time and then folded: first
// open, highest high, lowest low, last close and the sum of volumes.
TEST(TradePeriodAggregation, FoldsDailyBarsIntoTradeWeeksAndMonths) {
  // Daily bars open at 17:00 Central the evening before their trade date.
  const std::int64_t sunday = at(2024, 3, 3, 23, 0, 0);  // trade date Monday 2024-03-04
  // The bars are out of order on purpose. If the input order were used, the week would open at 103
  // instead of 100.
  std::vector<CanonicalBar> bars = {
      daily(sunday + 86'400 * 2, 103, 110, 100, 104, 30),
      daily(sunday, 100, 105, 95, 101, 10),
      daily(sunday + 86'400, 101, 106, 90, 102, 20),
      daily(sunday + 86'400, 101, 120, 99, 103, 25),  // same open time: this one counts
      daily(sunday + 86'400 * 7, 200, 210, 190, 205, 5),
  };
  auto weeks = aggregate_bars_by_trade_period(bars, TradePeriodKind::TradeWeek, "CME");
  ASSERT_TRUE(weeks);
  ASSERT_EQ(weeks->size(), 2u);
  // Of the two bars with the same open time the later one in the list counts, so the volume is 10
  // + 25 + 30 = 65 and the low is 95. Had the dropped bar been kept, the low would be 90 and the
  // volume 85.
  EXPECT_EQ((*weeks)[0], (CanonicalBar{1, sunday, sunday * 1'000'000'000, 100, 120, 95, 104, 65}));
  EXPECT_EQ((*weeks)[1].source_sequence, 2u);
  EXPECT_EQ((*weeks)[1].volume, 5);

  // A bar at 16:00 Central on the Friday before belongs to the week before.
  const std::int64_t friday = at(2024, 3, 1, 22, 0, 0);
  // The two bars are just over two calendar days apart, but the second opens after 17:00 on Sunday
  // and so belongs to Monday's week.
  auto split = aggregate_bars_by_trade_period({daily(friday, 1, 1, 1, 1, 1), daily(sunday, 1, 1, 1, 1, 1)},
                                              TradePeriodKind::TradeWeek, "COMEX");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->size(), 2u);

  // 17:00 Central on the last day of a month opens the next trade month.
  const std::int64_t month_end = at(2024, 1, 31, 23, 0, 0);
  auto months = aggregate_bars_by_trade_period(
      {daily(month_end - 86'400, 1, 2, 1, 2, 1), daily(month_end, 2, 3, 2, 3, 1),
       daily(month_end + 86'400, 3, 4, 3, 4, 1)},
      TradePeriodKind::TradeMonth, "NYMEX");
  ASSERT_TRUE(months);
  ASSERT_EQ(months->size(), 2u);
  // The second month opens with the bar from 31 January 17:00 Central, whose trade date is 1
  // February. It takes its open of 2 from that bar and its close of 4 from the next one.
  EXPECT_EQ((*months)[1].open, 2);
  EXPECT_EQ((*months)[1].close, 4);

  // Venue names are matched with their case, and an unknown one is the caller's error,
  // InvalidRequest, not a fault in the bars. An empty list is no error and gives an empty result.
  EXPECT_EQ(aggregate_bars_by_trade_period(bars, TradePeriodKind::TradeWeek, "cme").error(),
            RithmicHistoryError::InvalidRequest);
  EXPECT_TRUE(aggregate_bars_by_trade_period({}, TradePeriodKind::TradeWeek, "CBOT")->empty());
  const auto big = std::numeric_limits<std::int64_t>::max();
  // The open times differ by 60 seconds, so neither bar replaces the other, and both fall in one
  // week. Adding their volumes would pass the largest int64, which must be reported instead of
  // wrapping around.
  EXPECT_EQ(
      aggregate_bars_by_trade_period({daily(sunday, 1, 1, 1, 1, big), daily(sunday + 60, 1, 1, 1, 1, 1)},
                                     TradePeriodKind::TradeWeek, "CME")
          .error(),
      RithmicHistoryError::MalformedHistory);
  // The timestamp is now one second away from open_time * 10^9. Such a bar is refused and not
  // corrected.
  CanonicalBar skewed = daily(sunday, 1, 1, 1, 1, 1);
  skewed.exchange_timestamp += 1'000'000'000;
  EXPECT_EQ(aggregate_bars_by_trade_period({skewed}, TradePeriodKind::TradeWeek, "CME").error(),
            RithmicHistoryError::MalformedHistory);
}

// Makes an entry that passes on its own. The symbol serves as both provider and display symbol,
// and last_trades is set because an entry needs trades or an order book to be accepted.
RithmicInstrumentEntry entry(std::string id, std::string symbol, std::string venue) {
  RithmicInstrumentEntry e;
  e.instrument = RithmicInstrument{std::nullopt, std::move(id), symbol, symbol, std::move(venue), 2, 0};
  e.entitlement_id = "cme-l1";
  e.last_trades = true;
  return e;
}

// Texts must be non-blank and at most 256 bytes, scales at most 18, and a price increment, if
// there is one, above zero. Spaces around a text are allowed, but a text of nothing else is not.
TEST(Instruments, InstrumentRules) {
  const auto valid = [](auto&& change) {
    RithmicInstrument instrument = es();
    change(instrument);
    return validate_rithmic_instrument(instrument).has_value();
  };
  EXPECT_TRUE(valid([](RithmicInstrument& i) { i.instrument_id = std::string(256, 'x'); }));
  EXPECT_FALSE(valid([](RithmicInstrument& i) { i.instrument_id = std::string(257, 'x'); }));
  EXPECT_FALSE(valid([](RithmicInstrument& i) { i.provider_symbol = "   "; }));
  EXPECT_TRUE(valid([](RithmicInstrument& i) { i.provider_symbol = " ES "; }));
  // These two bytes are U+00A0, the no-break space, so blankness must be judged by Unicode
  // characters; a test for ASCII spaces would accept this text.
  EXPECT_FALSE(valid([](RithmicInstrument& i) { i.display_symbol = "\xC2\xA0"; }));
  EXPECT_FALSE(valid([](RithmicInstrument& i) { i.venue_id = ""; }));
  EXPECT_TRUE(valid([](RithmicInstrument& i) { i.price_scale = 18; }));
  EXPECT_FALSE(valid([](RithmicInstrument& i) { i.price_scale = 19; }));
  EXPECT_FALSE(valid([](RithmicInstrument& i) { i.quantity_scale = 19; }));
  EXPECT_TRUE(valid([](RithmicInstrument& i) { i.price_increment.reset(); }));
  EXPECT_FALSE(valid([](RithmicInstrument& i) { i.price_increment = 0; }));
  EXPECT_FALSE(valid([](RithmicInstrument& i) { i.price_increment = -5; }));
}

// At most 128 entries are accepted. Instrument ids must differ across the list, and so must the
// pairs of symbol and venue.
TEST(Instruments, DiscoveredListIsAcceptedOrRefusedWhole) {
  std::vector<RithmicInstrumentEntry> list;
  for (int i = 0; i < 128; ++i)
    list.push_back(entry("id" + std::to_string(i), "S" + std::to_string(i), "CME"));
  EXPECT_TRUE(check_discovered_instruments(list));
  list.push_back(entry("id128", "S128", "CME"));
  EXPECT_FALSE(check_discovered_instruments(list));
  EXPECT_TRUE(check_discovered_instruments({}));

  using List = std::vector<RithmicInstrumentEntry>;
  // The same symbol may appear at two venues, and "ES" and "es" at one venue count as different.
  // The next two checks repeat first the pair and then the id.
  EXPECT_TRUE(check_discovered_instruments(List{entry("a", "ES", "CME"), entry("b", "ES", "CBOT")}));
  EXPECT_TRUE(check_discovered_instruments(List{entry("a", "ES", "CME"), entry("b", "es", "CME")}));
  EXPECT_FALSE(check_discovered_instruments(List{entry("a", "ES", "CME"), entry("b", "ES", "CME")}));
  EXPECT_FALSE(check_discovered_instruments(List{entry("a", "ES", "CME"), entry("a", "NQ", "CME")}));

  // Changes just the second of two entries, so a refusal shows that one bad entry fails the list
  // although the first is good.
  const auto single = [](auto&& change) {
    List one{entry("a", "ES", "CME"), entry("b", "NQ", "CME")};
    change(one.back());
    return check_discovered_instruments(one);
  };
  EXPECT_FALSE(single([](RithmicInstrumentEntry& e) { e.last_trades = false; }));
  EXPECT_TRUE(single([](RithmicInstrumentEntry& e) {
    e.last_trades = false;
    e.order_book = true;
  }));
  EXPECT_FALSE(single([](RithmicInstrumentEntry& e) { e.entitlement_id = "   "; }));
  EXPECT_TRUE(single([](RithmicInstrumentEntry& e) { e.entitlement_id = std::string(256, 'e'); }));
  EXPECT_FALSE(single([](RithmicInstrumentEntry& e) { e.entitlement_id = std::string(257, 'e'); }));
  EXPECT_FALSE(single([](RithmicInstrumentEntry& e) { e.entitlement_id = "cme\tl1"; }));
  EXPECT_FALSE(single([](RithmicInstrumentEntry& e) { e.instrument.price_scale = 19; }));
}

TEST(Instruments, DiscoveredSystemTextsEachPassTheTextCheck) {
  EXPECT_TRUE(validate_discovered_system({"rithmic", "Rithmic Test", " test "}));
  EXPECT_FALSE(validate_discovered_system({"", "Rithmic Test", "test"}));
  EXPECT_FALSE(validate_discovered_system({"rithmic", "\xC2\xA0", "test"}));
  EXPECT_FALSE(validate_discovered_system({"rithmic", "Rithmic Test", std::string(257, 'e')}));
}

// Empty texts are reported first, then lengths, then control characters. The order matters because
// input with several faults must give a predictable error.
TEST(CredentialChecks, OrderOfChecks) {
  using E = RithmicCredentialError;
  const std::string u256(256, 'u');
  const std::string u257(257, 'u');
  const std::string p300(300, 'p');
  struct Case {
    std::string user;
    std::string password;
    std::optional<E> error;
  };
  // A user of 257 bytes with an empty password gives EmptyPassword, and a user with a tab and a
  // password of 300 bytes gives PasswordTooLong. U+0085 counts as a control character although it
  // lies outside ASCII, while U+00A0 does not. Outer spaces are kept as part of the credentials
  // and not refused.
  const Case cases[] = {
      {u256, "p", std::nullopt},
      {u257, "p", E::UserTooLong},
      {u257, "", E::EmptyPassword},
      {"", "", E::EmptyUser},
      {"a\tb", p300, E::PasswordTooLong},
      {"a\xC2\x85", "p", E::UserControlCharacter},
      {"a\xC2\xA0", "p", std::nullopt},
      {" spaced ", " p ", std::nullopt},
      {"user", "pa\x7fss", E::PasswordControlCharacter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user.substr(0, 8));
    auto checked = validate_rithmic_credentials(c.user, c.password);
    if (c.error) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), *c.error);
      EXPECT_EQ(static_cast<int>(checked.error()), static_cast<int>(*c.error));
    } else {
      EXPECT_TRUE(checked);
    }
  }
  // Fixes the number behind the name, so inserting or reordering enumerators ahead of it makes
  // this fail.
  EXPECT_EQ(static_cast<int>(E::PasswordControlCharacter), 11);
}

// Two rules with different strictness. Short texts take up to 192 bytes and no white space at
// either end, a no-break space included, though it may stand inside. Field texts take up to 256
// bytes and allow outer spaces, but not a text made up of them.
TEST(CredentialChecks, ShortAndFieldTexts) {
  EXPECT_TRUE(is_canonical_short_text("1m"));
  EXPECT_FALSE(is_canonical_short_text(" 1m"));
  EXPECT_FALSE(is_canonical_short_text(""));
  EXPECT_TRUE(is_canonical_short_text(std::string(192, 'x')));
  EXPECT_FALSE(is_canonical_short_text(std::string(193, 'x')));
  EXPECT_TRUE(is_canonical_short_text("1\xC2\xA0m"));
  EXPECT_FALSE(is_canonical_short_text("1m\xC2\xA0"));
  EXPECT_FALSE(is_canonical_short_text("1\x01m"));

  EXPECT_TRUE(is_valid_field_text("  ESZ6  "));
  EXPECT_FALSE(is_valid_field_text("   "));
  EXPECT_TRUE(is_valid_field_text(std::string(256, 'x')));
  EXPECT_FALSE(is_valid_field_text(std::string(257, 'x')));
  // A newline at the end is refused although spaces there are fine, so control characters must be
  // looked for in the text before any trimming.
  EXPECT_FALSE(is_valid_field_text("ESZ6\n"));
  // A lone 0x85 byte is not valid UTF-8, unlike the pair C2 85.
  EXPECT_FALSE(is_valid_field_text("ES\x85Z6"));
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
