#include "ui_framework/text_editing.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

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

TEST(TextEditing, ClipboardKeepsText) {
  (void)testing::app();  // the clipboard lives in the video system
  write_clipboard_text("BTC-PERP 64,250.5");
  EXPECT_EQ(read_clipboard_text(), std::optional<std::string>("BTC-PERP 64,250.5"));
}

}  // namespace
}  // namespace torvelane::ui
