/*
 * Exercises a binary tree whose leaves hold pane keys and whose inner nodes hold an axis and a
 * ratio. Tests split, remove, move dividers and clone, then compare the tree's text form, so a
 * wrong shape, order or ratio shows in one string. Several start from the same three-leaf tree
 * with an outer and an inner split.
 */
#include "lumetracharts_engine/pane_split_tree.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumetracharts::engine {
namespace {

using Keys = std::vector<std::uint64_t>;

// Writes a leaf as its key and a split as (axis,ratio:first second), walking down recursively. %g
// prints six significant digits, which hides rounding noise in sums such as 0.3 + 0.2.
std::string describe(const PaneSplitTree& t) {
  if (t.is_leaf())
    return std::to_string(t.key());
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%g", t.ratio());
  return "(" + std::to_string(t.axis()) + "," + ratio + ":" + describe(t.first()) + " " +
         describe(t.second()) + ")";
}

// split(leaf 1, split(leaf 2, leaf 3)) with the outer node at axis 1, ratio 0.3.
PaneSplitTree one_two_three() {
  return PaneSplitTree::make_split(1, 0.3, PaneSplitTree(1),
                                   PaneSplitTree::make_split(0, 0.5, PaneSplitTree(2), PaneSplitTree(3)));
}

TEST(PaneSplitTree, SplitReplacesTheFirstMatchingLeaf) {
  PaneSplitTree t(1);
  EXPECT_TRUE(t.split(1, 0, 2));
  EXPECT_EQ(describe(t), "(0,0.5:1 2)");
  EXPECT_TRUE(t.split(2, 1, 3));
  EXPECT_EQ(describe(t), "(0,0.5:1 (1,0.5:2 3))");
  EXPECT_FALSE(t.split(9, 0, 4));
  EXPECT_EQ(t.leaf_keys(), (Keys{1, 2, 3}));
}

TEST(PaneSplitTree, RemovalLetsTheSiblingTakeTheParentsPlace) {
  PaneSplitTree t = one_two_three();
  // Leaf 3 replaces the inner split, and the outer node keeps axis 1 and ratio 0.3.
  EXPECT_TRUE(t.remove_leaf(2));
  EXPECT_EQ(describe(t), "(1,0.3:1 3)");
  EXPECT_TRUE(t.remove_leaf(1));
  EXPECT_EQ(describe(t), "3");
  EXPECT_FALSE(t.remove_leaf(3));
  EXPECT_EQ(describe(t), "3");

  PaneSplitTree u = one_two_three();
  EXPECT_EQ(u.remove_pane(7), PaneRemoval::not_found);
  EXPECT_EQ(u.remove_pane(1), PaneRemoval::removed);
  EXPECT_EQ(describe(u), "(0,0.5:2 3)");
  PaneSplitTree single(5);
  // With one leaf left, its own key reports final_pane and an absent key not_found; neither
  // changes the tree.
  EXPECT_EQ(single.remove_pane(5), PaneRemoval::final_pane);
  EXPECT_EQ(single.remove_pane(6), PaneRemoval::not_found);
  EXPECT_EQ(describe(single), "5");
}

TEST(PaneSplitTree, DividersMoveOnlyBetweenNeighboursAndStayInBounds) {
  struct Case {
    std::uint64_t first, second;
    double delta;
    bool found;
    const char* after;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The delta is added to the ratio and the sum held within 0.05 to 0.95: 0.5 + 0.47 = 0.97
  // becomes 0.95 and 0.5 - 0.49 = 0.01 becomes 0.05. For 1 and 2 the outer ratio moves, since that
  // split parts them.
  const Case cases[] = {
      {1, 2, 0.2, true, "(1,0.5:1 (0,0.5:2 3))"},
      {2, 3, 0.47, true, "(1,0.3:1 (0,0.95:2 3))"},
      {2, 3, -0.49, true, "(1,0.3:1 (0,0.05:2 3))"},
      {1, 2, inf, true, "(1,0.95:1 (0,0.5:2 3))"},
      {1, 2, -inf, true, "(1,0.05:1 (0,0.5:2 3))"},
      // 1's neighbour in leaf order is 2, not 3.
      {1, 3, 0.1, false, "(1,0.3:1 (0,0.5:2 3))"},
      {2, 1, 0.1, false, "(1,0.3:1 (0,0.5:2 3))"},
      {1, 2, std::nan(""), false, "(1,0.3:1 (0,0.5:2 3))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "|" + std::to_string(c.second) + " " + std::to_string(c.delta));
    PaneSplitTree t = one_two_three();
    EXPECT_EQ(t.move_divider(c.first, c.second, c.delta), c.found);
    EXPECT_EQ(describe(t), c.after);
  }
  PaneSplitTree single(1);
  EXPECT_FALSE(single.move_divider(1, 1, 0.1));
}

TEST(PaneSplitTree, ClonesAreIndependent) {
  const PaneSplitTree original = one_two_three();
  PaneSplitTree copy = original.clone();
  EXPECT_EQ(describe(copy), describe(original));
  EXPECT_TRUE(copy.split(3, 1, 4));
  EXPECT_TRUE(copy.move_divider(1, 2, 0.1));
  EXPECT_EQ(describe(original), "(1,0.3:1 (0,0.5:2 3))");
  EXPECT_EQ(copy.leaf_keys(), (Keys{1, 2, 3, 4}));
}

}  // namespace
}  // namespace lumetracharts::engine
