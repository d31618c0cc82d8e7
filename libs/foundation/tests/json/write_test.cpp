/*
 * Checks JSON output from both ends: whole values written compactly or with indentation, and a
 * Writer driven call by call. Several tests parse the output again and compare it with the input,
 * so writer and parser are held to the same rules. Text that is not valid UTF-8 must make the
 * write fail, in keys as well as in values.
 */
#include "foundation/json/write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "foundation/json/parse.hpp"

namespace torvelane::foundation::json {
namespace {

// Uses EXPECT because ASSERT can't return from a function with a result. On a parse failure the
// test is marked failed and goes on with a default Value.
Value parsed(std::string_view text) {
  auto value = parse(text);
  EXPECT_TRUE(value) << value.error().display();
  return value ? std::move(value).value() : Value();
}

TEST(JsonWrite, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  };
  constexpr Case kCases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/ \x7f \xc3\xa9 \xf0\x9f\x98\x80", "\"/ \x7f \xc3\xa9 \xf0\x9f\x98\x80\""},
      {"dir\\\tname\".exe", R"("dir\\\tname\".exe")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.quoted);
    std::string out;
    ASSERT_TRUE(write_compact(Value(c.text), out));
    EXPECT_EQ(out, c.quoted);
    EXPECT_EQ(parsed(out).get_string(), c.text);
  }
}

TEST(JsonWrite, CompactKeepsParsedNumberTextAndFormatsBuiltNumbers) {
  // Numbers from a parse keep their spelling, so 1.50 keeps its zero and 18446744073709551616, one
  // above the 64-bit unsigned maximum, loses no digits.
  EXPECT_EQ(to_compact(parsed(R"( { "a" : [ 1.50 , 2E0 , -0 , 1e-7 , 18446744073709551616 ] } )")),
            R"({"a":[1.50,2E0,-0,1e-7,18446744073709551616]})");

  Object object;
  // Built doubles are formatted afresh: 2.0 keeps its ".0", so it reads back as a double. NaN and
  // infinity have no JSON form and become null.
  object.append("width", 2.0);
  object.append("size", 1e21);
  object.append("nan", std::numeric_limits<double>::quiet_NaN());
  object.append("inf", -std::numeric_limits<double>::infinity());
  object.append("weight", 700);
  object.append("offset", -3);
  object.append("flag", true);
  object.append("none", nullptr);
  object.append("list", Array{});
  object.append("empty", Object{});
  EXPECT_EQ(to_compact(Value(std::move(object))),
            R"({"width":2.0,"size":1e21,"nan":null,"inf":null,"weight":700,"offset":-3,"flag":true,)"
            R"("none":null,"list":[],"empty":{}})");
}

TEST(JsonWrite, PrettyIndentsTwoSpacesPerLevel) {
  // Covers empty containers, which stay on one line as {} and [], and an integer too wide for 64
  // bits.
  const Value value =
      parsed(R"({"schema_version":1,"status":"passed","empty":{},"gap_recovery":{"history":{"replays":2},)"
             R"("list":[1,{"a":true}],"none":[]},"last":340282366920938463463374607431768211455})");
  std::string out;
  Writer writer(out, Layout::Pretty);
  writer.value(value);
  ASSERT_TRUE(writer.status());
  EXPECT_EQ(out,
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"status\": \"passed\",\n"
            "  \"empty\": {},\n"
            "  \"gap_recovery\": {\n"
            "    \"history\": {\n"
            "      \"replays\": 2\n"
            "    },\n"
            "    \"list\": [\n"
            "      1,\n"
            "      {\n"
            "        \"a\": true\n"
            "      }\n"
            "    ],\n"
            "    \"none\": []\n"
            "  },\n"
            "  \"last\": 340282366920938463463374607431768211455\n"
            "}");
  EXPECT_EQ(parsed(out), value);
}

TEST(JsonWrite, StreamingWriterMatchesTheValueWriter) {
  std::string out;
  Writer writer(out);
  writer.begin_object();
  writer.key("id");
  writer.unsigned_integer(7);
  writer.key("points");
  writer.begin_array();
  writer.begin_object();
  writer.key("logical");
  writer.floating(12.0);
  writer.key("price");
  writer.floating(101.25);
  writer.end_object();
  writer.end_array();
  writer.key("delta");
  writer.integer(-2);
  writer.key("px");
  // Goes out without quotes, as a number and not a string.
  writer.number_text("67000.5");
  writer.end_object();
  ASSERT_TRUE(writer.status());
  EXPECT_EQ(out, R"({"id":7,"points":[{"logical":12.0,"price":101.25}],"delta":-2,"px":67000.5})");
}

TEST(JsonWrite, RefusesTextThatIsNotUtf8) {
  // In order: a byte UTF-8 never uses, a sequence cut short, an encoded surrogate (U+D800), a code
  // point above U+10FFFF, and an overlong NUL.
  for (const std::string_view bad : {"\xff", "a\xc3", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc0\x80"}) {
    Object object;
    object.append("path", Value(bad));
    std::string out;
    const auto status = write_compact(Value(object), out);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), WriteError::InvalidUtf8);
    // to_compact has no error result, so a refused value shows as an empty string.
    EXPECT_EQ(to_compact(Value(object)), "");
    Object keyed;
    keyed.append(bad, 1);
    EXPECT_EQ(to_compact(Value(keyed)), "");
  }
}

}  // namespace
}  // namespace torvelane::foundation::json
