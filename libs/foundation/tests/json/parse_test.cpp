/*
 * Exercises the JSON reader from outside: number kinds and texts, escapes, error codes with byte
 * offsets, nesting limits, repeated-key policies and where values keep their memory. Many tests
 * run a table of inputs and use SCOPED_TRACE to name the failing row. Trees are often compared
 * through to_compact, so those checks lean on the writer too. Several tests reuse one Parser to
 * show that nothing leaks from one document into the next. An Arena or counting resource is
 * declared before the values built in it, because it must outlive them.
 */
#include "foundation/json/parse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory_resource>
#include <string>
#include <string_view>

#include "foundation/json/arena.hpp"
#include "foundation/json/write.hpp"

namespace torvelane::foundation::json {
namespace {

// Depth 2 gives [[]]: two characters per level and nothing inside.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Builds {"k0":0,...} with `count` distinct keys, then appends the given extra members.
std::string object_with(std::size_t count, std::string_view extra) {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Generated members end with a comma, so extra must hold at least one member. With count 1 and
  // an empty extra the text would be {"k0":0,}, which is not JSON.
  text += extra;
  text += "}";
  return text;
}

// Counts what its values hold, so that a test sees every byte given back.
class CountingResource final : public std::pmr::memory_resource {
 public:
  std::size_t outstanding() const noexcept { return outstanding_; }
  std::size_t allocations() const noexcept { return allocations_; }

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    outstanding_ += bytes;
    ++allocations_;
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    // The total returns to zero only if the sizes given back add up to the sizes handed out, so a
    // wrong size shows as well as a leak.
    outstanding_ -= bytes;
    std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
  }
  // Two counters are not interchangeable even though both draw on the heap. Calling them equal
  // would let a container release memory through the wrong one and spoil both counts.
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::size_t outstanding_ = 0;
  std::size_t allocations_ = 0;
};

// Each level opens with the five characters {"k": and the innermost value is 0. The memory test
// below cuts such a text by that count.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i)
    text += "{\"k\":";
  text += "0";
  text.append(depth, '}');
  return text;
}

TEST(JsonParse, KeepsNumberKindAndExactText) {
  struct Case {
    std::string_view text;
    Kind kind;
  };
  // Integers without a minus sign are Uint64 and negative ones Int64, but "-0" counts as Uint64.
  // The pairs around the limits show the switch: 18446744073709551615 is 2^64 - 1 and still an
  // integer, one more is a Double; the same happens just below -2^63. A fraction or exponent gives
  // a Double even for a whole value such as 2e0.
  constexpr Case kCases[] = {
      {"0", Kind::Uint64},
      {"-0", Kind::Uint64},
      {"42", Kind::Uint64},
      {"-1", Kind::Int64},
      {"9223372036854775807", Kind::Uint64},
      {"18446744073709551615", Kind::Uint64},
      {"-9223372036854775808", Kind::Int64},
      // Past 64 bits only a floating value is left; the text still holds every digit.
      {"18446744073709551616", Kind::Double},
      {"-9223372036854775809", Kind::Double},
      {"2.0", Kind::Double},
      {"2e0", Kind::Double},
      {"1.5E+3", Kind::Double},
      {"0.000000000000000000000000000001", Kind::Double},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto value = parse(c.text);
    ASSERT_TRUE(value) << value.error().display();
    EXPECT_EQ(value->kind(), c.kind);
    // The text is the spelling in the source, not a reformatted value: "1.5E+3" keeps its capital
    // E and its plus sign.
    EXPECT_EQ(value->number_text(), c.text);
    // Strict integer readers see integers only where no fraction or exponent was written.
    EXPECT_EQ(value->get_int64().has_value() || value->get_uint64().has_value(), c.kind != Kind::Double);
  }
  EXPECT_EQ(parse("18446744073709551615")->get_uint64(), 18446744073709551615u);
  EXPECT_EQ(parse("-9223372036854775808")->get_int64(), INT64_MIN);
  EXPECT_EQ(parse("1.5E+3")->get_double(), 1500.0);
}

TEST(JsonParse, ReadsEveryFloatingTextToTheNearestDoubleWhateverFollowsIt) {
  struct Case {
    std::string_view text;
    double value;
  };
  // The 18 digits of the first row exceed 2^53, so converting them to a double and then dividing
  // by a power of ten would round twice and could miss the nearest value. The last two rows are
  // too small for a double and must become a zero of the right sign, not an error.
  constexpr Case kCases[] = {
      {"1844670.14467440737", 1844670.1446744073},
      {"0.1", 0.1},
      {"2.2250738585072014e-308", 2.2250738585072014e-308},
      {"5e-324", 5e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // The same number is read at the very end of the input, before a comma and before a line
    // break, as a reader may take a different path depending on what follows the digits.
    for (const std::string& text :
         {std::string(c.text), "[" + std::string(c.text) + ",0]", "[\n  " + std::string(c.text) + "\n]"}) {
      const auto value = parse(text);
      ASSERT_TRUE(value) << value.error().display();
      // A bare number has no array, so the value itself is checked; otherwise it is the first
      // element.
      const Value& number = value->if_array() ? value->if_array()->front() : *value;
      EXPECT_EQ(number.get_double(), c.value);
      // -0.0 == 0.0 holds, so the sign needs a check of its own.
      EXPECT_EQ(std::signbit(*number.get_double()), std::signbit(c.value));
    }
  }
}

// For Truncated the offset is the length of the text, as with "[1," at 3. Syntax points at the
// byte that cannot stand there: in "[1,]" that is the bracket at 3. TrailingContent points at the
// first byte after the value that is not white space, so "1 2" gives 2. InvalidUtf8 points at the
// first byte of the bad sequence, not at the byte where it breaks off.
TEST(JsonParse, ReportsEachFaultWithItsCodeAndOffset) {
  struct Case {
    std::string_view name;
    std::string_view text;
    ParseErrorCode code;
    std::size_t offset;
  };
  // Some offsets need counting. A number too large for a double is reported just past its end:
  // "[-1.5e309]" gives 1 + 8 = 9. In "1e99999999999" the exponent starts at 2 and its tenth digit,
  // at 11, is the one that passes 32 bits. A high surrogate followed by an ordinary escape is
  // reported at that escape's hex digits, at 9, while a lone low surrogate is reported just past
  // its own escape, at 7.
  const Case kCases[] = {
      {"nothing", "", ParseErrorCode::Empty, 0},
      {"only white space", " \r\n\t", ParseErrorCode::Empty, 4},
      {"open object", "{", ParseErrorCode::Truncated, 1},
      {"open array after comma", "[1,", ParseErrorCode::Truncated, 3},
      {"open string", "\"abc", ParseErrorCode::Truncated, 4},
      {"cut literal", "tru", ParseErrorCode::Truncated, 3},
      {"cut key", "{\"a", ParseErrorCode::Truncated, 3},
      {"trailing comma", "[1,]", ParseErrorCode::Syntax, 3},
      {"single quotes", "{'a':1}", ParseErrorCode::Syntax, 1},
      {"comment", "// c\n1", ParseErrorCode::Syntax, 0},
      {"NaN literal", "NaN", ParseErrorCode::Syntax, 0},
      {"plus sign", "+1", ParseErrorCode::Syntax, 0},
      {"bare fraction", ".5", ParseErrorCode::Syntax, 0},
      {"raw control byte in string", "\"a\tb\"", ParseErrorCode::Syntax, 2},
      {"unknown escape", "\"\\x\"", ParseErrorCode::Syntax, 2},
      {"second value", "1 2", ParseErrorCode::TrailingContent, 2},
      {"garbage after object", "{} x", ParseErrorCode::TrailingContent, 3},
      {"extra bracket", "[1]]", ParseErrorCode::TrailingContent, 3},
      {"vertical tab is not white space", "1\v", ParseErrorCode::TrailingContent, 1},
      {"NUL after value", std::string_view("{}\0", 3), ParseErrorCode::TrailingContent, 2},
      {"stray byte 0xff", "\"\xff\"", ParseErrorCode::InvalidUtf8, 1},
      {"overlong solidus", "\"\xc0\xaf\"", ParseErrorCode::InvalidUtf8, 1},
      {"encoded surrogate", "\"\xed\xa0\x80\"", ParseErrorCode::InvalidUtf8, 1},
      {"cut sequence before the quote", "\"a\xc3\"", ParseErrorCode::InvalidUtf8, 2},
      {"byte order mark", "\xef\xbb\xbf{}", ParseErrorCode::Syntax, 0},
      {"letter outside a string", "[\xc3\xa9]", ParseErrorCode::Syntax, 1},
      {"invalid byte in key", "{\"\x80\":1}", ParseErrorCode::InvalidUtf8, 2},
      // A high surrogate must be followed by the escape of a low one.
      {"lone high surrogate escape", "\"\\ud800\"", ParseErrorCode::Syntax, 7},
      {"high surrogate and a letter", "\"\\ud800\\u0041\"", ParseErrorCode::InvalidEscape, 9},
      {"lone low surrogate escape", "\"\\udc00\"", ParseErrorCode::InvalidEscape, 7},
      {"bad hex escape", "\"\\u12g4\"", ParseErrorCode::InvalidEscape, 5},
      {"double overflows", "1e400", ParseErrorCode::NumberOutOfRange, 5},
      {"negative double overflows", "[-1.5e309]", ParseErrorCode::NumberOutOfRange, 9},
      {"exponent beyond 32 bits", "1e99999999999", ParseErrorCode::NumberOutOfRange, 11},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto value = parse(c.text);
    // ASSERT ends the test here, because reading error() from a successful result below would not
    // be valid.
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().code, c.code) << value.error().display();
    EXPECT_EQ(value.error().offset, c.offset) << value.error().display();
  }
}

TEST(JsonParse, AcceptsSurroundingWhiteSpaceAndDecodesEscapes) {
  const auto value =
      parse(" \t\r\n{\"k\\u00e9y\": \"a\\\"b\\\\c\\/\\b\\f\\n\\r\\t\\u0000\\ud83d\\ude00\"} \n");
  ASSERT_TRUE(value) << value.error().display();
  const Object& object = *value->if_object();
  ASSERT_EQ(object.size(), 1u);
  EXPECT_EQ(object[0].key(), "k\xc3\xa9y");
  // The length is spelled out because the string contains a NUL. Twelve single bytes come first,
  // then the surrogate pair d83d de00, which must join into one code point of four UTF-8 bytes: 12
  // + 4 = 16.
  EXPECT_EQ(object[0].value().get_string(), std::string_view("a\"b\\c/\b\f\n\r\t\0\xf0\x9f\x98\x80", 16));
}

// The reader reads the bytes of the view it is given and nothing after them,
// whatever the bytes after them would make of the document.
TEST(JsonParse, ReadsOnlyTheBytesItIsGiven) {
  const std::string whole =
      R"({"a":[1,-2.5e3,"x\"y\u00e9",true,false,null,{"b":"a string of more than sixteen bytes"}],)"
      R"("n":12345678901234567890123,"t":"tail"})";
  ASSERT_TRUE(parse(whole));
  // Every proper prefix lacks the closing brace and must fail. The view still has the rest of the
  // document behind it in memory while the string copy does not, so equal errors show that the
  // reader did not look past the end.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const std::string_view prefix(whole.data(), n);
    SCOPED_TRACE(prefix);
    const auto cut = parse(prefix);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), parse(std::string(prefix)).error());
  }
  // A value cut out of a longer text reads as that value.
  const std::string_view number(whole.data() + whole.find("12345"), 5);
  // More digits follow these five in memory, so reading too far would show up as a longer number
  // text.
  EXPECT_EQ(parse(number)->number_text(), "12345");
}

// Whatever a document built before it was refused is given back, from any
// depth, as is all a read document holds once it is dropped.
TEST(JsonParse, GivesBackEverythingADocumentTookFromItsResource) {
  const std::string long_text = "a string of more than sixteen bytes";
  // 128 levels of five characters keep just the opening part of the nested text. The string is
  // then added and nothing is closed, so the fault comes at full depth with all levels still
  // unfinished.
  const std::string open_deep = nested_objects(128).substr(0, 128 * 5) + "\"" + long_text + "\"";
  struct Case {
    std::string name;
    std::string text;
    RepeatedKey policy;
    bool accepted;
  };
  // The refused rows stop at different moments: inside an array, at the depth limit, on a repeated
  // key in an inner object, and after decoded escapes. In the accepted rows under KeepLast the
  // replaced values have to be given back too: in "repeats folded" the key "a" holds an array,
  // then an object, and ends as the string "z".
  const Case kCases[] = {
      {"cut after long texts",
       R"({"long key of more than sixteen bytes":[")" + long_text + R"(",{"x":")" + long_text +
           R"("},123456789012345678,["y",)",
       RepeatedKey::Reject, false},
      {"cut at depth 128", open_deep, RepeatedKey::Reject, false},
      {"repeat deep inside", R"([{"a":")" + long_text + R"(","b":{"c":[1],"c":2}}])", RepeatedKey::Reject,
       false},
      {"escapes and a fault", R"({"k\n":"v\u00e9\n",")" + long_text + R"(":[1.5e3,tru])", RepeatedKey::Reject,
       false},
      {"repeats folded", R"({"a":[")" + long_text + R"("],"b":1,"a":{"x":")" + long_text + R"("},"a":"z"})",
       RepeatedKey::KeepLast, true},
      {"large object with repeats", object_with(40, R"("k3":[")" + long_text + R"("],"k3":"z")"),
       RepeatedKey::KeepLast, true},
      {"every member kept", R"({"a":")" + long_text + R"(","a":[")" + long_text + R"("]})",
       RepeatedKey::KeepAll, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CountingResource resource;
    Parser parser(ParseOptions{.repeated_key = c.policy});
    {
      // The value lives in this inner block so that it is destroyed before the count is checked.
      // The parser is still alive at that point, so memory it keeps for itself must not come from
      // the resource.
      const auto value = parser.parse(c.text, &resource);
      EXPECT_EQ(value.has_value(), c.accepted);
      // Without this check a reader that ignored the resource would pass, since its count would
      // stay at zero.
      EXPECT_GT(resource.allocations(), 0U);
      if (value) {
        // The tree built in the resource must equal one read from the same text on the default
        // resource.
        EXPECT_EQ(*value, *parse(c.text, ParseOptions{.repeated_key = c.policy}));
      }
    }
    EXPECT_EQ(resource.outstanding(), 0U);
  }
}

// A document and containers larger than the scratch memory a parser keeps:
// the containers take over the memory they were read into, on the heap or in
// an arena, and the document's copy is given back after the read.
TEST(JsonParse, ReadsContainersLargerThanTheScratchItKeeps) {
  std::string text = R"({"wide":{)";
  for (int i = 0; i < 30000; ++i)
    text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":" + std::to_string(i);
  text += R"(},"long":[)";
  for (int i = 0; i < 200000; ++i)
    text += (i == 0 ? "" : ",") + std::to_string(i);
  text += "]}";
  // States the premise of the test: with a text of 1 MiB or less the documents might fit in the
  // scratch memory and the case would go untested.
  ASSERT_GT(text.size(), std::size_t{1} << 20);
  const auto check = [](const Value& value) {
    const Object& wide = *value.if_object()->find("wide")->if_object();
    ASSERT_EQ(wide.size(), 30000U);
    // Looks at the end, at the middle and up by key, so that a container moved in pieces or
    // shifted by an element is noticed.
    EXPECT_EQ(wide[29999].key(), "k29999");
    EXPECT_EQ(wide.find("k12345")->number_text(), "12345");
    const Array& list = *value.if_object()->find("long")->if_array();
    ASSERT_EQ(list.size(), 200000U);
    EXPECT_EQ(list[199999].get_uint64(), 199999U);
    EXPECT_EQ(list[31337].number_text(), "31337");
  };
  Parser parser;
  Arena arena;
  // The second round starts with a parser that has already handled large and small documents, and
  // with an arena that still holds the first round's values. The small document after each pair
  // shows that the parser goes back to ordinary reads.
  for (int round = 0; round < 2; ++round) {
    const auto on_heap = parser.parse(text);
    ASSERT_TRUE(on_heap);
    check(*on_heap);
    const auto in_arena = parser.parse(text, &arena);
    ASSERT_TRUE(in_arena);
    check(*in_arena);
    EXPECT_EQ(to_compact(*parser.parse(R"({"small":[1,2]})")), R"({"small":[1,2]})");
  }
  // Faults in such a document are named as in any other.
  const auto cut = parser.parse(std::string_view(text).substr(0, text.size() - 1));
  ASSERT_FALSE(cut);
  // Dropping the last brace leaves text.size() - 1 bytes, which is where the input ends. The key
  // stays empty because this fault is not about a repeated key.
  EXPECT_EQ(cut.error(), (ParseError{ParseErrorCode::Truncated, text.size() - 1, {}}));
  const auto trailing = parser.parse(text + " x");
  ASSERT_FALSE(trailing);
  // The space stands at text.size(), so the stray x is one byte further.
  EXPECT_EQ(trailing.error(), (ParseError{ParseErrorCode::TrailingContent, text.size() + 1, {}}));
  std::string repeating = text;
  const std::size_t wide_end = repeating.find(R"(},"long")");
  // Goes in just before the brace that closes "wide". The inserted text starts with a comma, so
  // the quote of the repeated "k0" is at wide_end + 1, nearly 30000 members after the first "k0".
  repeating.insert(wide_end, R"(,"k0":1)");
  const auto repeated = parser.parse(repeating);
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error(), (ParseError{ParseErrorCode::RepeatedKey, wide_end + 1, "k0"}));
}

TEST(JsonParse, EnforcesTheNestingLimitForArraysAndObjects) {
  // The default limit is inclusive: 128 levels pass and 129 fail.
  EXPECT_TRUE(parse(nested_arrays(128)));
  EXPECT_TRUE(parse(nested_objects(128)));
  // The text 100000 levels deep has to be refused once the limit is passed; a reader that first
  // recursed to the bottom could use up the call stack.
  for (const std::string& text : {nested_arrays(129), nested_objects(129), nested_arrays(100000)}) {
    const auto value = parse(text);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().code, ParseErrorCode::TooDeep);
  }
  // The outermost container counts as level 1, so a limit of 1 allows "[1]" but not an array
  // inside it.
  const auto shallow = parse("[[1]]", ParseOptions{.max_depth = 1});
  ASSERT_FALSE(shallow);
  EXPECT_EQ(shallow.error().code, ParseErrorCode::TooDeep);
  EXPECT_TRUE(parse("[1]", ParseOptions{.max_depth = 1}));
}

// Scalars, strings with escapes, strings too long to be kept by reference and
// nested containers side by side, in arrays and objects: each keeps its place
// and its content, and number texts survive copies and moves.
TEST(JsonParse, ValuesOfEveryFormKeepTheirPlaceInTheirContainer) {
  const std::string long_text(70000, 'x');
  const std::string text =
      R"([null,true,"plain","esc\"aped",-0,1.5e3,")" + long_text +
      R"(",[1,["deep"]],{"k":"v","e\u0041":"\u00e9","n":12345678901234567890123},false,"tail"])";
  const auto parsed = parse(text);
  ASSERT_TRUE(parsed) << parsed.error().display();
  const Array& list = *parsed->if_array();
  // Later checks index up to 10, so the size is asserted first.
  ASSERT_EQ(list.size(), 11U);
  EXPECT_TRUE(list[0].is_null());
  EXPECT_EQ(list[1].get_bool(), true);
  EXPECT_EQ(list[2].get_string(), "plain");
  EXPECT_EQ(list[3].get_string(), "esc\"aped");
  EXPECT_EQ(list[4].number_text(), "-0");
  EXPECT_EQ(list[5].number_text(), "1.5e3");
  EXPECT_EQ(list[6].get_string(), long_text);
  EXPECT_EQ(to_compact(list[7]), R"([1,["deep"]])");
  const Object& object = *list[8].if_object();
  ASSERT_EQ(object.size(), 3U);
  EXPECT_EQ(object[1].key(), "eA");
  EXPECT_EQ(object[1].value().get_string(), "\xc3\xa9");
  EXPECT_EQ(object[2].value().number_text(), "12345678901234567890123");
  EXPECT_EQ(list[9].get_bool(), false);
  EXPECT_EQ(list[10].get_string(), "tail");

  Value copy = *parsed;
  EXPECT_EQ(copy, *parsed);
  EXPECT_EQ((*copy.if_array())[5].number_text(), "1.5e3");
  // Moves one number out of the copied array; its exact spelling, with the minus sign that an
  // integer value could not hold, must travel with it.
  const Value moved = std::move((*copy.if_array())[4]);
  EXPECT_EQ(moved.number_text(), "-0");
  Arena arena;
  // Copying into another resource has to carry the digits along: this number does not fit 64 bits,
  // so they could not be rebuilt from an integer or a double.
  const Value in_arena(*parsed, &arena);
  EXPECT_EQ((*in_arena.if_array())[8].if_object()->find("n")->number_text(), "12345678901234567890123");
}

TEST(JsonParse, RejectsARepeatedKeyNamingTheFirstRepeatInDocumentOrder) {
  struct Case {
    std::string name;
    std::string text;
    std::string key;
    // Where the repeating key's opening quote stands; npos: at its second occurrence.
    std::size_t offset = std::string::npos;
  };
  // The repeat that counts is the one whose second occurrence comes first in the text. In
  // {"x":1,"y":2,"y":3,"x":4} that is "y" at 13, although "x" was seen earlier and repeats later.
  // The same holds for large objects: with "k30" and then "k5" appended, "k30" is named even
  // though "k5" stands earlier among the first forty. Inner and outer objects follow the same
  // order, which is why an inner "c" at 12 wins over an outer "a" behind it.
  const Case kCases[] = {
      {"adjacent", R"({"a":1,"a":2})", "a", 7},
      {"with null", R"({"text":null,"text":"x"})", "text"},
      {"nested object", R"({"o":{"b":1,"c":2,"b":3}})", "b"},
      {"escaped spelling of the same key", R"({"a":1,"\u0061":2})", "a", 7},
      {"small object, two repeats", R"({"x":1,"y":2,"y":3,"x":4})", "y", 13},
      {"outer repeat before an inner one", R"({"a":1,"a":2,"b":{"c":1,"c":2}})", "a", 7},
      {"inner repeat before an outer one", R"({"a":{"c":1,"c":2},"a":2})", "c", 12},
      {"repeat after a closed inner object", R"({"a":{"c":1},"b":[{"d":1}],"a":2})", "a"},
      {"escaped quote inside the key", R"({"q\"":1,"q\"":2})", "q\"", 9},
      {"key ending in a backslash", R"({"q\\":1,"q\\":2})", "q\\", 9},
      {"large object, two repeats", object_with(40, R"("k30":1,"k5":2)"), "k30"},
      {"large object, triple", object_with(40, R"("k7":1,"k7":2)"), "k7"},
      {"large outer repeat before an inner one", object_with(40, R"("k3":1,"z":{"c":1,"c":2})"), "k3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto value = parse(c.text);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().code, ParseErrorCode::RepeatedKey);
    EXPECT_EQ(value.error().key, c.key);
    // The search uses the decoded key, so rows whose key is spelled with escapes give their offset
    // by hand. The surrounding quotes keep "k3" from matching inside "k30".
    const std::string quoted = "\"" + c.key + "\"";
    const std::size_t expected =
        c.offset != std::string::npos ? c.offset : c.text.find(quoted, c.text.find(quoted) + 1);
    EXPECT_EQ(value.error().offset, expected);
  }
  // The raw string holds a backslash and an n, which the reader decodes to a real line break and
  // display() escapes again. The first member with its comma fills bytes 1 to 8, so the repeat
  // starts at 9.
  EXPECT_EQ(parse(R"({"a\n":1,"a\n":2})").error().display(),
            "json object key is repeated: \"a\\n\" at byte 9");
  // The same key in sibling objects, or keys differing in case, are not repeats.
  EXPECT_TRUE(parse(R"({"a":{"a":1},"b":{"a":2},"A":3})"));
  // A thousand distinct keys must not give a false repeat, however the reader looks them up.
  EXPECT_TRUE(parse(object_with(1000, R"("last":0)")));
}

TEST(JsonParse, KeepLastReplacesTheValueWhereTheKeyFirstStood) {
  const ParseOptions keep_last{.repeated_key = RepeatedKey::KeepLast};
  struct Case {
    std::string name;
    std::string text;
    std::string compact;
  };
  // The value changes but the place does not: in the second row "a" goes from 1 to 3 to {"x":5}
  // and stays ahead of "b". In the large row "k3" is replaced twice and ends as "z" between "k2"
  // and "k4", and "k19" takes "y" where it stood.
  const Case kCases[] = {
      {"small", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {"three times", R"({"a":1,"b":2,"a":3,"c":4,"a":{"x":5}})", R"({"a":{"x":5},"b":2,"c":4})"},
      {"nested", R"([{"p":1,"p":[2]}])", R"([{"p":[2]}])"},
      {"large", object_with(20, R"("k3":"x","k19":"y","k3":"z")"),
       R"({"k0":0,"k1":1,"k2":2,"k3":"z","k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,"k11":11,)"
       R"("k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k17":17,"k18":18,"k19":"y"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto value = parse(c.text, keep_last);
    ASSERT_TRUE(value) << value.error().display();
    EXPECT_EQ(to_compact(*value), c.compact);
  }
}

TEST(JsonParse, KeepAllKeepsEveryMemberInDocumentOrder) {
  const ParseOptions keep_all{.repeated_key = RepeatedKey::KeepAll};
  for (const std::string& text :
       {std::string(R"({"a":1,"b":2,"a":3})"), std::string(R"({"a":null,"a":{"x":1,"x":[2]},"a":"z"})"),
        std::string(R"([{"p":1,"p":[{"q":0,"q":0}]}])"), object_with(20, R"("k3":"x","k19":"y","k3":"z")")}) {
    SCOPED_TRACE(text);
    const auto value = parse(text, keep_all);
    ASSERT_TRUE(value) << value.error().display();
    // The samples contain no white space and the compact writer adds none, so equality with the
    // source proves that no member was dropped, merged or moved.
    EXPECT_EQ(to_compact(*value), text);
  }
  const auto value = parse(R"({"a":1,"b":2,"a":3})", keep_all);
  ASSERT_TRUE(value);
  // With several members of the same name, find() gives the first one.
  EXPECT_EQ(to_compact(*value->if_object()->find("a")), "1");
  // Other faults are still found, with the offset the strict policy gives.
  for (const std::string_view bad : {R"({"a":1,"a":2)", R"({"a":1,"a":2} x)", R"({"a":1,"a":[1,])"}) {
    SCOPED_TRACE(bad);
    const auto all = parse(bad, keep_all);
    ASSERT_FALSE(all);
    // The comparison uses KeepLast because under Reject the repeated "a" itself would be reported
    // before the fault that is meant here.
    EXPECT_EQ(all.error(), parse(bad, ParseOptions{.repeated_key = RepeatedKey::KeepLast}).error());
  }
}

TEST(JsonParse, OutOfRangeNumbersCanBeKeptAsText) {
  const ParseOptions keep{.out_of_range_numbers = OutOfRangeNumbers::KeepText};
  // A 1 followed by 400 zeros is spelled as an integer but exceeds even the largest double, about
  // 1.8e308, so it takes the same path as 1e400.
  const std::string huge_integer = "1" + std::string(400, '0');
  const std::string document = R"({"a":1e400,"b":[-1.5e309,)" + huge_integer + R"(],"c":1e-400,"d":2})";
  // Under the default policy the same document is refused, which shows that the option makes the
  // difference.
  EXPECT_EQ(parse(document).error().code, ParseErrorCode::NumberOutOfRange);

  const auto value = parse(document, keep);
  ASSERT_TRUE(value) << value.error().display();
  // Written back digit for digit; read as the infinity of their sign.
  EXPECT_EQ(to_compact(*value), document);
  const Object& object = *value->if_object();
  EXPECT_EQ(object.find("a")->kind(), Kind::Double);
  EXPECT_EQ(object.find("a")->get_double(), HUGE_VAL);
  EXPECT_EQ((*object.find("b")->if_array())[0].get_double(), -HUGE_VAL);
  EXPECT_EQ((*object.find("b")->if_array())[1].get_double(), HUGE_VAL);
  // Written without fraction or exponent, yet no 64-bit integer can hold it, so the integer reader
  // must return nothing.
  EXPECT_FALSE((*object.find("b")->if_array())[1].get_uint64());
  // Too small is not out of range: 1e-400 reads as zero under the default policy too.
  EXPECT_EQ(object.find("c")->get_double(), 0.0);
  EXPECT_EQ(object.find("d")->get_uint64(), 2U);
  // Not a licence for other faults.
  for (const std::string_view bad : {"1e99999999999", "[1e400,]", "1e400x", "-"}) {
    SCOPED_TRACE(bad);
    // The first row stays an error even with KeepText, because its exponent does not fit 32 bits.
    // The others are plain syntax faults around or without a number.
    EXPECT_FALSE(parse(bad, keep));
  }
}

TEST(JsonParse, ReusedParserRecoversAfterEveryFault) {
  Parser parser;
  Arena arena;
  // The faults leave the parser at different stages: two containers open, a finished value with
  // text after it, a repeated key, a broken string and a number out of range. Members left over
  // from any of them would show up in the good document read next. The arena is not reset in
  // between, so it also holds what the failed reads took.
  for (const std::string_view bad : {"{\"a\":[1,2", "[1]x", "{\"a\":1,\"a\":2}", "\"\xff\"", "1e999"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parser.parse(bad, &arena));
    const auto good = parser.parse(R"({"levels":[{"px":"1.5","sz":"2","n":3}]})", &arena);
    ASSERT_TRUE(good) << good.error().display();
    EXPECT_EQ(to_compact(*good), R"({"levels":[{"px":"1.5","sz":"2","n":3}]})");
  }
}

// Values built in an arena keep their keys and strings when the text they
// were read from is overwritten, whichever reader built them.
TEST(JsonParse, ArenaValuesOutliveTheTextTheyWereReadFrom) {
  {
    std::string text = R"({"px":"80459.0","":"","esc\"aped":"tab\t","list":[{"k":"v"}],"n":12}  )";
    Parser parser;
    Arena arena;
    const auto parsed = parser.parse(text, &arena);
    ASSERT_TRUE(parsed) << parsed.error().display();
    // Overwrites the text in place without moving it, so a key or string that still pointed into
    // it would now read as '#'.
    std::fill(text.begin(), text.end(), '#');
    EXPECT_EQ(to_compact(*parsed), R"({"px":"80459.0","":"","esc\"aped":"tab\t","list":[{"k":"v"}],"n":12})");
  }
  // A repeated key under KeepLast, and an exponent of ten digits, which the
  // library reader reads.
  std::string text = R"({"a":"first","b":"kept","a":"last","e":1e0000000001})";
  Parser parser(ParseOptions{128, RepeatedKey::KeepLast});
  Arena arena;
  const auto parsed = parser.parse(text, &arena);
  ASSERT_TRUE(parsed) << parsed.error().display();
  std::fill(text.begin(), text.end(), '#');
  // "a" has its last value in its first place, and the exponent keeps its leading zeros because
  // number texts are stored as written.
  EXPECT_EQ(to_compact(*parsed), R"({"a":"last","b":"kept","e":1e0000000001})");
}

TEST(JsonParse, BuildsTheWholeTreeInTheGivenResource) {
  // An arena with nothing behind it: any allocation that escapes to the heap
  // would show up as a value whose allocator is not the arena.
  Arena arena(1 << 16);
  // The document puts a long key, a long string, a number of 23 digits and an empty nested array
  // into one tree, so that several kinds of value have to ask for memory.
  const auto value =
      parse(R"({"long key that does not fit small storage":["a long string that needs memory",)"
            R"(12345678901234567890123,{"x":[]}]})",
            {}, &arena);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->get_allocator().resource(), &arena);
  const Value& list = (*value->if_object())[0].value();
  EXPECT_EQ(list.get_allocator().resource(), &arena);
  // Checks one level further down, since a container that failed to pass its resource on would
  // leave its elements on the default one while itself looking right.
  for (const Value& element : *list.if_array())
    EXPECT_EQ(element.get_allocator().resource(), &arena);
  EXPECT_GT(arena.used(), 0u);
}

}  // namespace
}  // namespace torvelane::foundation::json
