/*
 * Checks the text helpers a single-line UTF-8 field relies on: flattening line breaks, replacing
 * malformed bytes, converting between byte and UTF-16 offsets, and moving by grapheme cluster.
 * Positions in the text are byte offsets unless they are named as UTF-16. The first three tests
 * run small tables of inputs, and the last takes its cases from a data file, encoding them with
 * utf8_of.
 */
#include "native_ui/text_offsets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace torvelane::native_ui {
namespace {

// U+1F600 takes four bytes and two UTF-16 units.
constexpr std::string_view kEmoji = "\xF0\x9F\x98\x80";

TEST(TextOffsets, FlattensEveryLineBreakToOneSpace) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // "\r\n" counts as one break, so "\r\r\n" is a lone "\r" followed by a pair and gives two
  // spaces.
  const Case cases[] = {
      {"a\r\nb\nc\r", "a b c "}, {"\n\n", "  "}, {"\r\r\n", "  "}, {"plain", "plain"}, {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(flatten_line_breaks(c.in), c.out);
  }
}

TEST(TextOffsets, ReplacesMalformedSequencesWithTheReplacementCharacter) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // In the last three cases the second byte cannot follow the first, so no bytes join up and each
  // gets its own mark. F4 90 would start a code point above U+10FFFF, hence four marks for four
  // bytes.
  const Case cases[] = {
      {"ok \xC3\xA9", "ok \xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xC3", "a\xEF\xBF\xBD"},                                // truncated
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_valid_utf8(c.in), c.out);
  }
}

TEST(TextOffsets, ConvertsUtf16RangesClampedAndOrdered) {
  // Six bytes but four UTF-16 units: the emoji fills bytes 1 to 5 and units 1 to 3, so unit 2
  // falls inside its pair.
  const std::string text = "a" + std::string(kEmoji) + "b";
  struct Case {
    std::size_t start, end;
    ByteRange bytes;
  };
  const Case cases[] = {
      {0, 1, {0, 1}},  {1, 2, {1, 1}},  // inside the pair: back to its character
      {1, 3, {1, 5}},  {3, 1, {1, 5}},  // end first
      {4, 99, {6, 6}},                  // past the end
      {2, 99, {1, 6}}, {99, 0, {0, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
    EXPECT_EQ(range_from_utf16(text, c.start, c.end), c.bytes);
  }
  EXPECT_EQ(range_from_utf16(kEmoji, 1, 1), (ByteRange{0, 0}));
  EXPECT_EQ(range_from_utf16(kEmoji, 2, 2), (ByteRange{4, 4}));
  // Inside a multi-byte character only the characters before it count.
  EXPECT_EQ(offset_to_utf16("\xC3\xA9x", 1), 0U);
  // Byte 3 is inside the emoji, so just the "a" before it counts.
  EXPECT_EQ(offset_to_utf16(text, 3), 1U);
}

// Encodes by hand, so the expected text does not depend on the code under test. U+00E9 becomes
// 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9. It does not check for surrogates or values out of
// range.
std::string utf8_of(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

// Unicode's own table of cluster breaks: every line is a sequence of code
// points with ÷ (break) or × (no break) between them. The arrow keys and
// backspace move over exactly these clusters.
TEST(TextOffsets, GraphemeMovesFollowUnicodesBreakTable) {
  std::ifstream file(std::string(TORVELANE_NATIVE_UI_TEST_DATA) + "/GraphemeBreakTest.txt");
  ASSERT_TRUE(file.is_open());
  std::string line;
  int checked = 0;
  while (std::getline(file, line)) {
    // Drops the trailing remark; a line that held nothing else is skipped below.
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t") == std::string::npos)
      continue;
    std::istringstream in(line);
    std::string token;
    std::string text;
    // Byte offsets of the allowed breaks. For "÷ 000D × 000A ÷" the text has 0 bytes at the first
    // mark and 2 at the last, giving {0, 2}.
    std::vector<std::size_t> breaks;
    while (in >> token) {
      if (token == "\xC3\xB7")  // ÷
        breaks.push_back(text.size());
      else if (token != "\xC3\x97")  // ×
        text += utf8_of(static_cast<char32_t>(std::stoul(token, nullptr, 16)));
    }
    SCOPED_TRACE(line);
    std::vector<std::size_t> forward{0};
    while (forward.back() < text.size())
      forward.push_back(next_grapheme_boundary(text, forward.back()));
    EXPECT_EQ(forward, breaks);
    // Walks from the end and inserts at the front, so the list comes out ascending and compares
    // directly with breaks.
    std::vector<std::size_t> backward{text.size()};
    while (backward.front() > 0)
      backward.insert(backward.begin(), previous_grapheme_boundary(text, backward.front()));
    EXPECT_EQ(backward, breaks);
    ++checked;
  }
  // Without this, a file with no usable lines would pass.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace torvelane::native_ui
