#include "market_engine/inline_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace torvelane::market_engine {
namespace {

using Text = InlineText<8>;

// Texts at, below and past the inline room keep their bytes through copies,
// moves and assignments, and a moved-from text is empty.
TEST(InlineText, KeepsItsBytesInlineAndOnTheHeap) {
  for (const std::string& source : {std::string(), std::string("ESZ6"), std::string(8, 'a'),
                                    std::string("rithmic:CME:ESZ6"), std::string(300, 'z')}) {
    SCOPED_TRACE(source);
    Text text(source);
    EXPECT_EQ(text.view(), source);
    EXPECT_EQ(text.size(), source.size());

    const Text copy = text;
    EXPECT_EQ(copy, source);
    Text assigned("x");
    assigned = copy;
    EXPECT_EQ(assigned, source);

    Text moved(std::move(text));
    EXPECT_EQ(moved, source);
    EXPECT_TRUE(text.empty());  // NOLINT(bugprone-use-after-move)
    Text move_assigned(std::string(20, 'q'));
    move_assigned = std::move(moved);
    EXPECT_EQ(move_assigned, source);
    EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)

    // Assigned a view of its own text (a tail of itself).
    Text self(source);
    self = self.view().substr(source.size() / 2);
    EXPECT_EQ(self, source.substr(source.size() / 2));
  }
}

}  // namespace
}  // namespace torvelane::market_engine
