/*
 * Covers the path of a price format from JSON options to displayed text and back to JSON. Reading
 * changes an existing format in place and reports whether the object named a known type; members
 * that cannot be used leave the present values alone. Formatting then picks the text by type and
 * may answer with nothing. Writing is not a full mirror of reading, since each type writes just
 * its own members.
 */
#include "lumetracharts_core/price_format.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/json/write.hpp"

#include "options_test_support.hpp"

namespace lumetracharts::core {
namespace {

// The parsed document is a temporary that lives until the end of the return statement, long enough
// for the call to use its object. The text must hold a JSON object, because the pointer is
// dereferenced without a test.
bool apply(PriceFormat& format, const char* json) {
  return apply_price_format_object(format, *testing::parse_with_infinities(json).if_object());
}

CustomPriceFormatter host_formatter() {
  return [](double price) -> std::optional<std::string> { return "host " + std::to_string(price); };
}

TEST(PriceFormat, TypeTextsAreExact) {
  EXPECT_EQ(parse_price_format_type("price"), PriceFormatType::price);
  EXPECT_EQ(parse_price_format_type("volume"), PriceFormatType::volume);
  EXPECT_EQ(parse_price_format_type("percent"), PriceFormatType::percent);
  EXPECT_EQ(parse_price_format_type("custom"), PriceFormatType::custom);
  EXPECT_FALSE(parse_price_format_type("Price"));
  EXPECT_FALSE(parse_price_format_type(""));
  EXPECT_EQ(price_format_type_name(PriceFormatType::percent), "percent");
}

TEST(PriceFormat, ObjectsApplyTheirUsableMembers) {
  struct Case {
    const char* json;
    bool applied;
    PriceFormatType type;
    std::uint32_t precision;
    double min_move;
  };
  // Without an exactly matching type the whole object is refused and its precision ignored.
  // Integers above 15 are cut to 15, even one too large for 64 bits, while negative, fractional,
  // exponent and string forms keep the default 2. A min_move has to be positive and finite. When
  // both spellings are present min_move wins, even if its value is unusable, so "x" beside 0.25
  // leaves 0.01.
  constexpr Case kCases[] = {
      {R"({"type":"volume","precision":3})", true, PriceFormatType::volume, 3, 0.01},
      {R"({"precision":3})", false, PriceFormatType::price, 2, 0.01},
      {R"({"type":"Price","precision":3})", false, PriceFormatType::price, 2, 0.01},
      {R"({"type":7,"precision":3})", false, PriceFormatType::price, 2, 0.01},
      {R"({"type":"price","precision":40})", true, PriceFormatType::price, 15, 0.01},
      {R"({"type":"price","precision":18446744073709551615})", true, PriceFormatType::price, 15, 0.01},
      {R"({"type":"price","precision":18446744073709551616})", true, PriceFormatType::price, 15, 0.01},
      {R"({"type":"price","precision":-0})", true, PriceFormatType::price, 2, 0.01},
      {R"({"type":"price","precision":-1})", true, PriceFormatType::price, 2, 0.01},
      {R"({"type":"price","precision":3.0})", true, PriceFormatType::price, 2, 0.01},
      {R"({"type":"price","precision":3e0})", true, PriceFormatType::price, 2, 0.01},
      {R"({"type":"price","precision":"3"})", true, PriceFormatType::price, 2, 0.01},
      {R"({"type":"price","precision":0})", true, PriceFormatType::price, 0, 0.01},
      {R"({"type":"price","min_move":0})", true, PriceFormatType::price, 2, 0.01},
      {R"({"type":"price","min_move":-0.5})", true, PriceFormatType::price, 2, 0.01},
      {R"({"type":"price","min_move":"+inf"})", true, PriceFormatType::price, 2, 0.01},
      {R"({"type":"price","min_move":5})", true, PriceFormatType::price, 2, 5.0},
      {R"({"type":"price","minMove":0.25})", true, PriceFormatType::price, 2, 0.25},
      {R"({"type":"price","min_move":"x","minMove":0.25})", true, PriceFormatType::price, 2, 0.01},
      {R"({"type":"price","min_move":0.5,"minMove":0.25})", true, PriceFormatType::price, 2, 0.5},
      {R"({"type":"percent","precision":1,"min_move":0.1,"other":true})", true, PriceFormatType::percent, 1,
       0.1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    // Each case starts from a new format, so the expected 2 and 0.01 are the defaults showing
    // through.
    PriceFormat format;
    EXPECT_EQ(apply(format, c.json), c.applied);
    EXPECT_EQ(format.type, c.type);
    EXPECT_EQ(format.precision, c.precision);
    EXPECT_EQ(format.min_move, c.min_move);
  }
}

TEST(PriceFormat, OnlyTheCustomTypeKeepsTheHostCallback) {
  PriceFormat format;
  format.type = PriceFormatType::custom;
  format.custom_formatter = host_formatter();
  ASSERT_TRUE(apply(format, R"({"type":"custom"})"));
  EXPECT_TRUE(format.custom_formatter);
  // A refused object changes nothing, so the callback survives it; the accepted change to another
  // type below clears it.
  EXPECT_FALSE(apply(format, R"({"type":"prices"})"));
  EXPECT_TRUE(format.custom_formatter);
  ASSERT_TRUE(apply(format, R"({"type":"price"})"));
  EXPECT_FALSE(format.custom_formatter);
}

TEST(PriceFormat, SeriesTextsByType) {
  PriceFormat standard;
  // A default price format gives no text of its own, so the caller has to handle an empty result.
  EXPECT_FALSE(format_series_price(1.5, standard));

  PriceFormat quarters;
  quarters.min_move = 0.25;
  // 1.13 / 0.25 is 4.52, which rounds to 5 steps, and 5 * 0.25 is 1.25.
  EXPECT_EQ(format_series_price(1.13, quarters), "1.25");

  PriceFormat fine;
  fine.precision = 4;
  fine.min_move = 0.00001;
  // The step is finer than four digits can show, so the value is rounded to the precision instead.
  EXPECT_EQ(format_series_price(1.23456, fine), "1.2346");

  PriceFormat whole;
  whole.precision = 0;
  whole.min_move = 1.0;
  EXPECT_EQ(format_series_price(1234.5, whole), "1,234");

  PriceFormat volume;
  volume.type = PriceFormatType::volume;
  EXPECT_EQ(format_series_price(2500000.0, volume), "2.5M");

  PriceFormat percent;
  percent.type = PriceFormatType::percent;
  percent.precision = 1;
  // 12.25 lies exactly between 12.2 and 12.3 and goes up here, whereas the tie at 1234.5 above
  // goes down to 1,234.
  EXPECT_EQ(format_series_price(12.25, percent), "12.3%");

  PriceFormat custom;
  custom.type = PriceFormatType::custom;
  // The custom type has no fallback text while its callback is unset.
  EXPECT_FALSE(format_series_price(1.0, custom));
  custom.custom_formatter = [](double) -> std::optional<std::string> { return "one"; };
  EXPECT_EQ(format_series_price(1.0, custom), "one");
}

TEST(PriceFormat, JsonFormWritesTheMembersOfItsType) {
  struct Case {
    PriceFormatType type;
    const char* expected;
  };
  constexpr Case kCases[] = {
      {PriceFormatType::price, R"({"type":"price","precision":3,"min_move":0.5})"},
      {PriceFormatType::volume, R"({"type":"volume"})"},
      {PriceFormatType::percent, R"({"type":"percent","precision":3})"},
      {PriceFormatType::custom, R"({"type":"custom","min_move":0.5})"},
  };
  // Precision and min_move are set for every type, so a member absent from the text was left out
  // because of the type, not for lack of a value.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected);
    PriceFormat format;
    format.type = c.type;
    format.precision = 3;
    format.min_move = 0.5;
    const auto written = price_format_json(format);
    // Compared as text: the key order is part of the written form.
    EXPECT_EQ(torvelane::foundation::json::to_compact(torvelane::foundation::json::Value(written)),
              c.expected);
  }
  const auto written = price_format_json(PriceFormat{});
  // The number kind matters: the reader accepts a precision only in integer form and ignores 3.0.
  EXPECT_EQ(written.find("precision")->kind(), torvelane::foundation::json::Kind::Uint64);
  EXPECT_EQ(written.find("min_move")->kind(), torvelane::foundation::json::Kind::Double);
}

TEST(PriceFormat, ReadThenWrittenVolumeDropsThePrecisionFromTheText) {
  PriceFormat format;
  ASSERT_TRUE(apply(format, R"({"type":"volume","precision":3})"));
  // The format in memory still holds 3, but the written text does not, so a round trip through
  // JSON loses it.
  EXPECT_EQ(format.precision, 3U);
  EXPECT_EQ(
      torvelane::foundation::json::to_compact(torvelane::foundation::json::Value(price_format_json(format))),
      R"({"type":"volume"})");
}

}  // namespace
}  // namespace lumetracharts::core
