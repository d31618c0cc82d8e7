#include "ui_framework/text_editing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "test_support.hpp"
#include "ui_framework/input.hpp"

namespace torvelane::ui {
namespace {

TEST(TextEditing, GraphemeBoundariesStepOverWholeClusters) {
  // "a", "e" with a combining acute (3 bytes), a flag of two regional
  // indicators (8 bytes), "b".
  const std::string text =
      "ae\xCC\x81\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"
      "b";
  struct Case {
    std::size_t from;
    std::size_t next;
    std::size_t previous;
  };
  const Case kCases[] = {
      {0, 1, 0},   {1, 4, 0},    {2, 4, 1},  // inside the "e" + accent cluster's accent
      {4, 12, 1},  {6, 12, 1},               // inside the flag's first indicator: clamped back to its start
      {12, 13, 4}, {13, 13, 12}, {99, 13, 12},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(next_grapheme_boundary(text, c.from), c.next);
    EXPECT_EQ(previous_grapheme_boundary(text, c.from), c.previous);
  }
  EXPECT_EQ(next_grapheme_boundary("", 0), 0U);
  EXPECT_EQ(previous_grapheme_boundary("", 5), 0U);
}

TEST(TextEditing, GraphemeStepsLookNearTheOffsetYetAgreeWithTheWholeWalk) {
  // A step starts its walk at a nearby character whose break rules need
  // nothing before it; these are the clusters whose rules look furthest back.
  const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // two regional indicators
  const std::string ri = "\xF0\x9F\x87\xA6";
  const std::string zwj_family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string skin = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";        // thumbs up, medium skin
  const std::string marks = "e\xCC\x81\xCC\xA7\xCC\x88";              // e and three combining marks
  const std::string hangul = "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8";  // L V T jamo
  const std::string texts[] = {
      "ab" + flag + flag + flag + "c",
      ri + flag + ri + "x" + ri + ri + ri,
      "a" + zwj_family + skin + "\xE2\x80\x8D" + zwj_family + "b",
      marks + marks + "\xCC\x81" + hangul + hangul + "z",
      "\xCC\x81\xE2\x80\x8D" + ri + "a",           // marks, ZWJ and an indicator with nothing before them
      "x\xE2\x80\x8D\xF0\x9F\x91\xA9\x80" + skin,  // a broken byte inside an emoji sequence
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::vector<std::size_t> bounds = grapheme_boundaries(text);
    for (std::size_t o = 0; o <= text.size(); ++o) {
      SCOPED_TRACE(o);
      const std::size_t clamped = clamp_to_char_boundary(text, o);
      const auto after = std::upper_bound(bounds.begin(), bounds.end(), clamped);
      EXPECT_EQ(next_grapheme_boundary(text, o), after == bounds.end() ? text.size() : *after);
      const auto before = std::lower_bound(bounds.begin(), bounds.end(), clamped);
      EXPECT_EQ(previous_grapheme_boundary(text, o), before == bounds.begin() ? 0 : *std::prev(before));
    }
  }
}

TEST(TextEditing, BrokenUtf8MovesOneInvalidByteAtATime) {
  // Each byte outside a well-formed sequence is a character of its own; the
  // caret, the clamp and the UTF-16 count must all agree on that.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::size_t> starts;  // where characters (here clusters too) start
    std::size_t utf16_length;
  };
  const Case kCases[] = {
      {"stray continuations",
       "a\x80\x80"
       "b",
       {0, 1, 2, 3},
       4},
      {"truncated three-byte sequence",
       "a\xE2\x82"
       "b",
       {0, 1, 2, 3},
       4},
      {"truncated at the end", "a\xF0\x9F\x98", {0, 1, 2, 3}, 4},
      {"overlong slash",
       "x\xC0\xAF"
       "y",
       {0, 1, 2, 3},
       4},
      {"overlong three-byte NUL", "\xE0\x80\x80", {0, 1, 2}, 3},
      {"encoded surrogate",
       "a\xED\xA0\x80"
       "b",
       {0, 1, 2, 3, 4},
       5},
      {"five-byte form", "\xF8\x88\x80\x80\x80", {0, 1, 2, 3, 4}, 5},
      {"stray byte before an emoji",
       "\x80\xF0\x9F\x98\x80"
       "c",
       {0, 1, 5},
       4},
      {"lead without continuation before a valid pair", "\xC3\xC3\xA9", {0, 1}, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string_view text = c.text;
    std::vector<std::size_t> bounds = c.starts;
    bounds.push_back(text.size());
    EXPECT_EQ(grapheme_boundaries(text), bounds);
    for (std::size_t o = 0; o <= text.size() + 1; ++o) {
      SCOPED_TRACE(o);
      const std::size_t clamped =
          *std::prev(std::upper_bound(bounds.begin(), bounds.end(), std::min(o, text.size())));
      EXPECT_EQ(clamp_to_char_boundary(text, o), clamped);
      const auto after = std::upper_bound(bounds.begin(), bounds.end(), o);
      EXPECT_EQ(next_grapheme_boundary(text, o), after == bounds.end() ? text.size() : *after);
      const auto before = std::lower_bound(bounds.begin(), bounds.end(), clamped);
      EXPECT_EQ(previous_grapheme_boundary(text, o), before == bounds.begin() ? 0 : *std::prev(before));
    }
    EXPECT_EQ(offset_to_utf16(text, text.size()), c.utf16_length);
    for (const std::size_t start : bounds)
      EXPECT_EQ(offset_from_utf16(text, offset_to_utf16(text, start)), start);
  }
}

TEST(TextEditing, Utf16OffsetsCountSurrogatePairsAndFallBackInsideThem) {
  // "x", U+1F600 (4 bytes, 2 units), "é" (2 bytes, 1 unit).
  const std::string text = "x\xF0\x9F\x98\x80\xC3\xA9";
  EXPECT_EQ(offset_to_utf16(text, 0), 0U);
  EXPECT_EQ(offset_to_utf16(text, 1), 1U);
  EXPECT_EQ(offset_to_utf16(text, 3), 1U) << "inside the emoji: clamped to its start";
  EXPECT_EQ(offset_to_utf16(text, 5), 3U);
  EXPECT_EQ(offset_to_utf16(text, 7), 4U);
  EXPECT_EQ(offset_from_utf16(text, 2), 1U) << "between the halves of the pair";
  EXPECT_EQ(offset_from_utf16(text, 3), 5U);
  EXPECT_EQ(offset_from_utf16(text, 40), text.size());
  EXPECT_EQ(clamp_to_char_boundary(text, 6), 5U);
}

TEST(TextEditing, SdlCompositionCountsCharactersAndBecomesUtf16Units) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
  struct Case {
    const char* name;
    std::string text;
    int start_chars;
    int length_chars;
    int start_units;
    int length_units;
  };
  const Case kCases[] = {
      {"ascii caret at the end", "ni", 2, 0, 2, 0},
      {"caret after two emoji", emoji + emoji, 2, 0, 4, 0},
      {"the second emoji selected", emoji + emoji, 1, 1, 2, 2},
      {"two- and three-byte characters count one unit", "\xC3\xA9\xE4\xBD\xA0" + emoji + "x", 3, 1, 4, 1},
      {"past the end", "ab", 5, 3, 2, 0},
      {"negative", "ab", -1, -2, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const TextEditingEvent event = composition_from_sdl(c.text, c.start_chars, c.length_chars);
    EXPECT_EQ(event.text, c.text);
    EXPECT_EQ(event.selection_start, c.start_units);
    EXPECT_EQ(event.selection_length, c.length_units);
  }
}

TEST(TextEditing, ClipboardKeepsText) {
  (void)testing::app();  // the clipboard lives in the video system
  write_clipboard_text("BTC-PERP 64,250.5");
  EXPECT_EQ(read_clipboard_text(), std::optional<std::string>("BTC-PERP 64,250.5"));
}

}  // namespace
}  // namespace torvelane::ui
