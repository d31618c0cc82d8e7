/*
 * Checks the two cursors that cut JSON text into its entries without decoding them: one walks an
 * object's members, the other an array's elements. Each call to next() yields the following entry
 * as a slice of the text, or nothing at the end or where the text doesn't fit. The tests compare
 * slices byte for byte, then ask again after the end to see that a cursor stays finished.
 */
#include "foundation/json/raw_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace torvelane::foundation::json {
namespace {

TEST(JsonRawText, CursorsGiveAValuesExactText) {
  struct Case {
    std::string_view name;
    std::string_view object;
    std::size_t member;
    std::optional<std::string_view> raw;
  };
  constexpr Case kCases[] = {
      {"spaces kept inside, trimmed outside", R"( { "a" : 1.50 , "data" : [ {"px":"1"} , 2 ] } )", 1,
       R"([ {"px":"1"} , 2 ])"},
      {"number text as written", R"({"o":1.5E+3})", 0, "1.5E+3"},
      {"string with its quotes and escapes", R"({"o":"12.5\u0030"})", 0, R"("12.5\u0030")"},
      {"brackets inside strings", R"({"s":"}{][,:\"","t":2})", 1, "2"},
      {"cut text", R"({"a":[1,2)", 0, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RawObjectCursor cursor(c.object);
    std::optional<RawMember> member;
    // Index 1 takes two calls; each overwrites the last result, so the wanted member is what
    // remains.
    for (std::size_t i = 0; i <= c.member; ++i)
      member = cursor.next();
    ASSERT_EQ(member.has_value(), c.raw.has_value());
    if (member) {
      EXPECT_EQ(member->value, *c.raw);
    }
  }
}

TEST(JsonRawText, CursorsWalkEveryEntryOnce) {
  RawArrayCursor elements(R"( [ 1 , "x,]" ,{"a":[[]]}, -0.5e-3 ] )");
  EXPECT_EQ(elements.next(), "1");
  EXPECT_EQ(elements.next(), R"("x,]")");
  EXPECT_EQ(elements.next(), R"({"a":[[]]})");
  EXPECT_EQ(elements.next(), "-0.5e-3");
  EXPECT_EQ(elements.next(), std::nullopt);
  EXPECT_EQ(elements.next(), std::nullopt);

  RawObjectCursor members(R"({ "k" : 1 , "d\u0061ta":{"x":[1,2]},"k":"2"})");
  auto first = members.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->key, "k");
  EXPECT_EQ(first->value, "1");
  auto second = members.next();
  ASSERT_TRUE(second);
  // The key keeps its escape as written; it is not decoded to "data".
  EXPECT_EQ(second->key, "d\\u0061ta");
  EXPECT_EQ(second->value, R"({"x":[1,2]})");
  auto third = members.next();
  ASSERT_TRUE(third);
  // A repeated key is reported again, neither merged nor dropped.
  EXPECT_EQ(third->value, R"("2")");
  EXPECT_FALSE(members.next());
}

TEST(JsonRawText, CursorsStopOnEmptyOrOtherText) {
  struct Case {
    std::string_view text;
    std::size_t elements;
  };
  // "[1 2]" counts 1: the first element is given before the missing comma ends the walk.
  constexpr Case kCases[] = {{"[]", 0}, {" [ ] ", 0}, {R"({"a":1})", 0}, {"[1 2]", 1}, {"7", 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    RawArrayCursor cursor(c.text);
    std::size_t count = 0;
    while (cursor.next())
      ++count;
    EXPECT_EQ(count, c.elements);
    EXPECT_FALSE(cursor.next());
  }
  for (std::string_view text : {"{}", "[1]", R"({"a"})", R"({1:2})"}) {
    SCOPED_TRACE(text);
    RawObjectCursor cursor(text);
    EXPECT_FALSE(cursor.next());
    EXPECT_FALSE(cursor.next());
  }
}

}  // namespace
}  // namespace torvelane::foundation::json
