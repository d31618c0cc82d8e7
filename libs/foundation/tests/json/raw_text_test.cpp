#include "foundation/json/raw_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace torvelane::foundation::json {
namespace {

TEST(JsonRawText, FindsAMembersExactText) {
  struct Case {
    std::string_view name;
    std::string_view object;
    std::string_view key;
    std::optional<std::string_view> raw;
  };
  constexpr Case kCases[] = {
      {"spaces kept inside, trimmed outside", R"( { "a" : 1.50 , "data" : [ {"px":"1"} , 2 ] } )", "data",
       R"([ {"px":"1"} , 2 ])"},
      {"number text as written", R"({"o":1.5E+3})", "o", "1.5E+3"},
      {"string with its quotes and escapes", R"({"o":"12.5\u0030"})", "o", R"("12.5\u0030")"},
      {"brackets inside strings", R"({"s":"}{][,:\"","t":2})", "t", "2"},
      {"escaped key", R"({"d\u0061ta":null})", "data", "null"},
      {"escaped quote in key", R"({"a\"b":true})", "a\"b", "true"},
      {"surrogate pair in key", R"({"\ud83d\ude00":[]})", "\xf0\x9f\x98\x80", "[]"},
      {"first occurrence", R"({"k":1,"k":2})", "k", "1"},
      {"prefix of a key is not the key", R"({"data2":1})", "data", std::nullopt},
      {"missing", R"({"a":{"data":1}})", "data", std::nullopt},
      {"empty object", "{}", "a", std::nullopt},
      {"not an object", R"(["data",1])", "data", std::nullopt},
      {"cut text", R"({"a":[1,2)", "a", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raw_member(c.object, c.key), c.raw);
  }
}

TEST(JsonRawText, FindsAnElementsExactText) {
  constexpr std::string_view kArray = R"([ 1 , "x,]" ,{"a":[[]]}, -0.5e-3 ])";
  EXPECT_EQ(raw_element(kArray, 0), "1");
  EXPECT_EQ(raw_element(kArray, 1), R"("x,]")");
  EXPECT_EQ(raw_element(kArray, 2), R"({"a":[[]]})");
  EXPECT_EQ(raw_element(kArray, 3), "-0.5e-3");
  EXPECT_EQ(raw_element(kArray, 4), std::nullopt);
  EXPECT_EQ(raw_element("[]", 0), std::nullopt);
  EXPECT_EQ(raw_element(R"({"a":1})", 0), std::nullopt);
}

}  // namespace
}  // namespace torvelane::foundation::json
