/*
 * Compares SmallString with std::string for texts shorter than, equal to and longer than the
 * inline capacity. Nested loops over kLengths pair each length with each other one, so assignment
 * and append cross the capacity in both directions. The two sides use lower and upper case, which
 * makes characters left over from the old contents visible.
 */
#include "ui_framework/small_string.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace torvelane::ui {
namespace {

constexpr std::size_t INLINE = SmallString::INLINE_CAPACITY;

// Lengths on both sides of the inline capacity, where storage changes hands.
const std::size_t kLengths[] = {0, 1, INLINE - 1, INLINE, INLINE + 1, 4 * INLINE + 3};

// The letters repeat after 26, so a length of 28 from 'a' gives a to z and then "ab".
std::string text_of(std::size_t length, char first) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i)
    text += static_cast<char>(first + static_cast<char>(i % 26));
  return text;
}

TEST(SmallString, KeepsItsTextThroughCopiesMovesAndAssignmentsAtEveryLength) {
  for (const std::size_t length : kLengths) {
    SCOPED_TRACE(length);
    const std::string text = text_of(length, 'a');
    SmallString s(text);
    EXPECT_EQ(s, text);
    EXPECT_EQ(s.size(), length);
    EXPECT_EQ(s.c_str()[length], '\0');

    SmallString copy = s;
    EXPECT_EQ(copy, text);
    SmallString moved = std::move(copy);
    EXPECT_EQ(moved, text);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from string is empty

    // Over every other length, in both directions.
    for (const std::size_t other : kLengths) {
      SmallString target(text_of(other, 'A'));
      target = s;
      EXPECT_EQ(target, text) << "copied over " << other;
      SmallString source(text_of(other, 'A'));
      SmallString over(text);
      over = std::move(source);
      EXPECT_EQ(over, text_of(other, 'A')) << "moved over " << other;
    }
  }
}

TEST(SmallString, AppendsAcrossTheInlineCapacityAndFromItsOwnText) {
  for (const std::size_t length : kLengths) {
    for (const std::size_t added : kLengths) {
      SCOPED_TRACE(std::to_string(length) + " + " + std::to_string(added));
      SmallString s(text_of(length, 'a'));
      s.append(text_of(added, 'A')).append("/");
      EXPECT_EQ(s, text_of(length, 'a') + text_of(added, 'A') + "/");
      // Its own text appended to itself, which a grown buffer must not lose.
      const std::string before(s.view());
      // The view points into the buffer that append may replace, so its characters must be read
      // before that buffer is given up.
      s.append(s.view());
      EXPECT_EQ(s, before + before);
      // A part of itself assigned over itself.
      SmallString part(before);
      // Source and destination overlap here: "aA/" has size 3, so the text from index 1, "A/",
      // moves to the front. For the single character "/" the half starts at 0 and the whole text
      // is assigned to itself.
      part.assign(part.view().substr(part.size() / 2));
      EXPECT_EQ(part, before.substr(before.size() / 2));
    }
  }
}

TEST(SmallString, ComparesWithTheTextsItIsGiven) {
  const SmallString name("workspace_tab");
  EXPECT_EQ(name, "workspace_tab");
  EXPECT_EQ(name, std::string("workspace_tab"));
  EXPECT_EQ(name, std::string_view("workspace_tab"));
  // One text is a character shorter and the next a character longer, so matching only the common
  // prefix would not pass.
  EXPECT_NE(name, "workspace_ta");
  EXPECT_NE(name, SmallString("workspace_tab_"));
  EXPECT_TRUE(name.starts_with("workspace_"));
  EXPECT_TRUE(name.ends_with("_tab"));
  EXPECT_EQ(name.str(), "workspace_tab");
}

}  // namespace
}  // namespace torvelane::ui
