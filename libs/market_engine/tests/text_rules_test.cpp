/*
 * Checks the byte-level text rules: trimming and blank tests by Unicode white space, strict
 * decoding of UTF-8, and the search for control characters. The tables hold raw bytes written as
 * escapes, so malformed input can stand beside valid text. Across all three, a malformed byte
 * counts as content and is never skipped.
 */
#include "market_engine/text_rules.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace torvelane::market_engine {
namespace {

struct TextCase {
  std::string_view name;
  std::string_view text;
  bool blank;
  std::string_view trimmed;
};

// Zero width space, byte order mark and unit separator lack Unicode's White_Space property, so
// they stay. The overlong pair C0 A0 would decode to a plain space in a lenient decoder; here it
// is malformed and must survive trimming.
constexpr TextCase kTextCases[] = {
    {"empty", "", true, ""},
    {"ascii spaces and controls", " \t\n\v\f\r ", true, ""},
    {"next line U+0085", "\xC2\x85", true, ""},
    {"no-break space U+00A0", "\xC2\xA0", true, ""},
    {"ogham space U+1680", "\xE1\x9A\x80", true, ""},
    {"en quad to hair space", "\xE2\x80\x80\xE2\x80\x8A", true, ""},
    {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", true, ""},
    {"narrow no-break and medium math space", "\xE2\x80\xAF\xE2\x81\x9F", true, ""},
    {"ideographic space U+3000", "\xE3\x80\x80", true, ""},
    {"zero width space is not white space", "\xE2\x80\x8B", false, "\xE2\x80\x8B"},
    {"byte order mark is not white space", "\xEF\xBB\xBF", false, "\xEF\xBB\xBF"},
    {"unit separator is not white space", "\x1F", false, "\x1F"},
    {"text inside white space", "\xE3\x80\x80 BTC-USD\t\xC2\xA0", false, "BTC-USD"},
    {"inner white space stays", " a b ", false, "a b"},
    {"malformed byte is kept", " \xFF ", false, "\xFF"},
    {"truncated sequence is kept", "\xE3\x80", false, "\xE3\x80"},
    {"overlong space is not white space", "\xC0\xA0", false, "\xC0\xA0"},
};

TEST(TextRules, ClassifiesBlankTextsByUnicodeWhiteSpace) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_blank(c.text), c.blank);
    EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed);
  }
}

// A refused sequence gives U+FFFD with length 1, so a caller that moves on by the length always
// advances and tries again at the next byte.
struct DecodeCase {
  std::string_view name;
  std::string_view bytes;
  bool valid;
  char32_t value;
  std::size_t length;
};

// The refused rows would yield real values if decoded loosely: C0 AF and E0 80 AF a slash, ED A0
// 80 the surrogate U+D800, F4 90 80 80 the value 110000 hex. In C3 41 only the first byte is used
// up, so the letter after it is not lost.
constexpr DecodeCase kDecodeCases[] = {
    {"ascii", "A", true, U'A', 1},
    {"two bytes", "\xC3\xA9", true, 0xE9, 2},
    {"three bytes", "\xE2\x82\xAC", true, 0x20AC, 3},
    {"four bytes", "\xF0\x9F\x98\x80", true, 0x1F600, 4},
    {"largest scalar", "\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false, 0xFFFD, 1},
    {"overlong slash", "\xC0\xAF", false, 0xFFFD, 1},
    {"overlong three-byte form", "\xE0\x80\xAF", false, 0xFFFD, 1},
    {"surrogate", "\xED\xA0\x80", false, 0xFFFD, 1},
    {"stray continuation", "\x80", false, 0xFFFD, 1},
    {"truncated", "\xF0\x9F\x98", false, 0xFFFD, 1},
    {"bad continuation", "\xC3\x41", false, 0xFFFD, 1},
};

TEST(TextRules, DecodesWellFormedUtf8AndRefusesTheRest) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    const Utf8Scalar scalar = decode_utf8(c.bytes);
    EXPECT_EQ(scalar.valid, c.valid);
    EXPECT_EQ(scalar.value, c.value);
    EXPECT_EQ(scalar.length, c.length);
  }
  // Four scalars: a, é, the malformed byte as one, and the euro sign.
  EXPECT_EQ(count_scalar_values("a\xC3\xA9\xFF\xE2\x82\xAC"), 4u);
}

// The ranges are U+0000 to U+001F and U+007F to U+009F. U+00A0 lies just past the second and is
// allowed. A malformed byte such as FF counts as a control character, so broken text is caught by
// the same test.
TEST(TextRules, FindsControlCharactersInBothControlRanges) {
  struct Case {
    std::string_view text;
    bool control;
  };
  constexpr Case kCases[] = {
      {"", false},         {"BTC", false},  {"a b", false},          {"\xC2\xA0", false},
      {"\t", true},        {"a\x1F", true}, {"\x7F", true},          {"\xC2\x80", true},
      {"x\xC2\x9F", true}, {"\xFF", true},  {"\xE2\x80\xA8", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(has_control_character(c.text), c.control);
  }
}

}  // namespace
}  // namespace torvelane::market_engine
