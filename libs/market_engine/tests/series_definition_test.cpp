/*
 * Checks three validators, for canonical bars, series definitions and bar definitions, and the
 * ordering of SeriesDefinition. The validators return a result that holds either success or one
 * error, so where a record has several faults the expected error also shows which check runs
 * first. Tables of cases feed each validator, with the limits and the values just beyond them side
 * by side. The ordering test changes one field at a time against a common base.
 */
#include "market_engine/series_definition.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "market_engine/canonical_bar.hpp"
#include "records.hpp"

namespace torvelane::market_engine {
namespace {

using E = MarketDataValidationError;
using Kind = E::Kind;

// The sequence and prices are valid and fixed, so the time check is the only one that can fail.
CanonicalBar bar(std::int64_t open_time, std::int64_t exchange_timestamp) {
  return CanonicalBar{7, open_time, exchange_timestamp, 100, 110, 90, 105, 3};
}

// A bar is refused when the second of its exchange timestamp lies before its open time. Floor
// division matters below zero: -1 ns belongs to second -1, while C++ integer division would round
// it to 0 and accept open time 0.
TEST(ValidateCanonicalBar, TakesTheSecondOfTheTimestampByFloorDivision) {
  struct Case {
    std::string_view name;
    std::int64_t open_time;
    std::int64_t exchange_timestamp;
    bool valid;
  };
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // In the last case the quotient of the smallest timestamp is truncated to -9223372036.
  // Subtracting 1 gives the floor, -9223372037, without any overflow.
  constexpr Case kCases[] = {
      {"start of second 60", 60, 60'000'000'000, true},
      {"end of second 60", 60, 60'999'999'999, true},
      {"end of second 59", 60, 59'999'999'999, false},
      {"one nanosecond before the epoch", -1, -1, true},
      {"truncation would give second 0", 0, -1, false},
      {"start of second -1", -1, -1'000'000'000, true},
      {"one before second -1", -1, -1'000'000'001, false},
      {"second -2", -2, -1'000'000'001, true},
      {"smallest timestamp", kMin / NANOS_PER_SECOND - 1, kMin, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = validate_canonical_bar(bar(c.open_time, c.exchange_timestamp));
    if (c.valid) {
      EXPECT_TRUE(result.has_value());
    } else {
      EXPECT_EQ(result.error(), E::invalid_timestamp("bar_exchange_timestamp"));
    }
  }
}

TEST(ValidateCanonicalBar, ChecksOrderOfPricesThenVolume) {
  // The bar's numbers are sequence, open time, exchange timestamp, open, high, low, close and
  // volume. A bare Kind converts to an error; errors with details come from the factory functions.
  struct Case {
    std::string_view name;
    CanonicalBar bar;
    std::optional<E> expected;
  };
  // Rows with two faults fix the order: sequence, timestamp, prices, volume. A price or volume
  // error carries the bar's sequence, hence the 7, 8 and 9. Prices may be negative or all equal,
  // and a volume of 0 is valid.
  const Case kCases[] = {
      {"valid", {7, 1, 1'000'000'000, 100, 110, 90, 105, 3}, std::nullopt},
      {"flat bar with zero volume", {7, 1, 1'000'000'000, 100, 100, 100, 100, 0}, std::nullopt},
      {"negative prices in order", {7, 1, 1'000'000'000, -5, 0, -9, -6, 0}, std::nullopt},
      {"zero sequence before the timestamp", {0, 1, 0, 100, 110, 90, 105, 3}, Kind::ZeroSourceSequence},
      {"timestamp before prices",
       {7, 1, 0, 100, 1, 90, 105, 3},
       E::invalid_timestamp("bar_exchange_timestamp")},
      {"high below open, volume also negative",
       {7, 1, 1'000'000'000, 111, 110, 90, 105, -1},
       E::invalid_ohlc(7)},
      {"high below close", {7, 1, 1'000'000'000, 100, 110, 90, 111, 3}, E::invalid_ohlc(7)},
      {"low above open", {9, 1, 1'000'000'000, 89, 110, 90, 105, 3}, E::invalid_ohlc(9)},
      {"low above close", {9, 1, 1'000'000'000, 100, 110, 90, 89, 3}, E::invalid_ohlc(9)},
      {"negative volume", {8, 1, 1'000'000'000, 100, 110, 90, 105, -1}, E::negative_volume(8)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = validate_canonical_bar(c.bar);
    if (c.expected) {
      EXPECT_EQ(result.error(), *c.expected);
    } else {
      EXPECT_TRUE(result.has_value());
    }
  }
}

// The texts and the revision are valid, so a test that sets only kind and count reaches the
// cadence check.
SeriesDefinition definition(BarCadenceKind kind, std::uint32_t count) {
  return SeriesDefinition{"rithmic", "ESZ6", "rithmic-cme", BarCadence{kind, count}, 1};
}

TEST(ValidateSeriesDefinition, AcceptsOnlyTheCadencesOfTheTable) {
  struct Case {
    BarCadenceKind kind;
    std::uint32_t count;
    bool accepted;
  };
  // Seconds are accepted from a fixed list, not by a rule: 120 is a whole number of minutes and
  // still refused. Trades take counts such as 1 and 7 but not 0. The last row casts 5 to the enum
  // to show that a value outside the accepted kinds is refused.
  constexpr Case kCases[] = {
      {BarCadenceKind::Trades, 7, true},          {BarCadenceKind::Trades, 1, true},
      {BarCadenceKind::Trades, 0, false},         {BarCadenceKind::Seconds, 60, true},
      {BarCadenceKind::Seconds, 180, true},       {BarCadenceKind::Seconds, 300, true},
      {BarCadenceKind::Seconds, 900, true},       {BarCadenceKind::Seconds, 1800, true},
      {BarCadenceKind::Seconds, 3600, true},      {BarCadenceKind::Seconds, 7200, true},
      {BarCadenceKind::Seconds, 14400, true},     {BarCadenceKind::Seconds, 28800, true},
      {BarCadenceKind::Seconds, 43200, true},     {BarCadenceKind::Seconds, 86400, true},
      {BarCadenceKind::Seconds, 120, false},      {BarCadenceKind::Seconds, 1, false},
      {BarCadenceKind::Seconds, 0, false},        {BarCadenceKind::SessionDays, 1, true},
      {BarCadenceKind::SessionDays, 3, true},     {BarCadenceKind::SessionDays, 2, false},
      {BarCadenceKind::CalendarWeeks, 1, true},   {BarCadenceKind::CalendarWeeks, 2, false},
      {BarCadenceKind::CalendarMonths, 1, true},  {BarCadenceKind::CalendarMonths, 0, false},
      {static_cast<BarCadenceKind>(5), 1, false},
  };
  for (const Case& c : kCases) {
    // The enum is cast to a number so that it can be streamed into the message.
    SCOPED_TRACE(::testing::Message()
                 << "kind " << static_cast<std::uint32_t>(c.kind) << " count " << c.count);
    const auto result = validate_series_definition(definition(c.kind, c.count));
    if (c.accepted) {
      EXPECT_TRUE(result.has_value());
    } else {
      EXPECT_EQ(result.error(), Kind::InvalidPeriod);
    }
  }
}

// The faults are added from the last check to the first and left in place. Each new error
// therefore shows that its field is checked before those already broken: provider, instrument,
// entitlement, revision, cadence.
TEST(ValidateSeriesDefinition, ChecksTextsThenRevisionThenCadence) {
  SeriesDefinition d = definition(BarCadenceKind::Seconds, 120);
  d.revision = 0;
  EXPECT_EQ(validate_series_definition(d).error(), Kind::InvalidRevision);
  d.entitlement_id = std::string(257, 'x');
  EXPECT_EQ(validate_series_definition(d).error(), E::field_too_long("entitlement_id", 256));
  // U+00A0, a no-break space, counts as blank, so the field is reported as empty.
  d.instrument_id = "\xC2\xA0";
  EXPECT_EQ(validate_series_definition(d).error(), E::empty_field("instrument_id"));
  d.provider_id = std::string(257, 'x');
  EXPECT_EQ(validate_series_definition(d).error(), E::field_too_long("provider_id", 256));
}

// The cadence kind is compared first, then the count, then the revision: 300 seconds sorts below 1
// session day, and revision 2 of the 60-second series sorts below the 300-second one.
TEST(SeriesDefinition, OrdersFieldByFieldWithBytewiseTexts) {
  const SeriesDefinition base = definition(BarCadenceKind::Seconds, 60);
  SeriesDefinition prefix = base;
  // A prefix sorts before the longer text.
  prefix.provider_id = "rith";
  SeriesDefinition high_byte = base;
  // The third byte, 0xC3, is compared with "Z", 0x5A. As a signed char it would be negative and
  // sort first.
  high_byte.instrument_id = "ES\xC3";  // above every ASCII byte
  SeriesDefinition later_kind = definition(BarCadenceKind::SessionDays, 1);
  SeriesDefinition larger_count = definition(BarCadenceKind::Seconds, 300);
  SeriesDefinition newer = base;
  newer.revision = 2;

  EXPECT_LT(prefix, base);
  EXPECT_LT(base, high_byte);
  EXPECT_LT(base, later_kind);
  EXPECT_LT(larger_count, later_kind);
  EXPECT_LT(base, larger_count);
  EXPECT_LT(base, newer);
  EXPECT_LT(newer, larger_count);
  EXPECT_EQ(base, definition(BarCadenceKind::Seconds, 60));
}

// An interval of 0 means that no interval is given, but an optional that holds 0 still counts as
// given. So a definition with no form fails with ZeroBarInterval, while zero months alone fail
// with InvalidBarCadence.
TEST(ValidateBarDefinition, RequiresExactlyOneNonZeroCadenceForm) {
  struct Case {
    std::string_view name;
    BarDefinition definition;
    std::optional<E> expected;
  };
  // The fields are id, version, interval, trade count and months. The id is checked before the
  // version, as the row with both faults shows. The blank id ends in U+2003, an em space.
  const Case kCases[] = {
      {"fixed time", {"1m", 1, 60, std::nullopt, std::nullopt}, std::nullopt},
      {"trade count", {"100T", 1, 0, 100, std::nullopt}, std::nullopt},
      {"calendar months", {"1M", 1, 0, std::nullopt, 1}, std::nullopt},
      {"blank id", {" \xE2\x80\x83", 1, 60, std::nullopt, std::nullopt}, Kind::EmptyBarDefinitionId},
      {"blank id before zero version", {"", 0, 0, std::nullopt, std::nullopt}, Kind::EmptyBarDefinitionId},
      {"zero version", {"1m", 0, 60, std::nullopt, std::nullopt}, Kind::ZeroBarDefinitionVersion},
      {"no form", {"1m", 1, 0, std::nullopt, std::nullopt}, Kind::ZeroBarInterval},
      {"interval and trade count", {"1m", 1, 60, 100, std::nullopt}, Kind::InvalidBarCadence},
      {"interval and zero months", {"1m", 1, 60, std::nullopt, 0}, Kind::InvalidBarCadence},
      {"zero months alone", {"1M", 1, 0, std::nullopt, 0}, Kind::InvalidBarCadence},
      {"zero trade count alone", {"T", 1, 0, 0, std::nullopt}, Kind::InvalidBarCadence},
      {"trade count and months", {"x", 1, 0, 5, 1}, Kind::InvalidBarCadence},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = validate_bar_definition(c.definition);
    if (c.expected) {
      EXPECT_EQ(result.error(), *c.expected);
    } else {
      EXPECT_TRUE(result.has_value());
    }
  }
}

}  // namespace
}  // namespace torvelane::market_engine
