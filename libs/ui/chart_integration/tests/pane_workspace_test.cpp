/*
 * Checks the tree of splits that divides a workspace into panes, and the workspace built on it.
 * The tree functions come first: the shares of the leaves in basis points and the search for a
 * divider between neighbours. PaneWorkspace keeps a tree of its own keys beside a map from key to
 * pane id, and layout_tree gives the same shape back with the pane ids as leaves. Splitting,
 * closing and moving dividers are called with pane ids, and a refused call must leave the layout
 * as it was.
 */
#include "chart_integration/pane_workspace.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace torvelane::chart_integration {
namespace {

PaneSplitTree leaf(std::uint64_t key) {
  return PaneSplitTree(key);
}
// The ratio is the share of the first child; the second gets the rest.
PaneSplitTree split(double ratio, PaneSplitTree a, PaneSplitTree b, std::uint8_t axis = 0) {
  return PaneSplitTree::make_split(axis, ratio, std::move(a), std::move(b));
}

// Lists the leaves in layout order, the first side of a split before the second.
std::vector<std::uint64_t> leaves(const PaneSplitTree& tree) {
  std::vector<std::uint64_t> out;
  collect_split_leaves(tree, out);
  return out;
}

// Folds success and error into one string, so a single comparison checks both the outcome and the
// exact message.
std::string failure(const PaneWorkspace::Result& result) {
  return result ? std::string("ok") : std::string(message(result.error()));
}

TEST(SplitLeafShares, BasisPointsAlwaysSumToTheWhole) {
  struct Case {
    const char* name;
    PaneSplitTree tree;
    std::vector<LeafShare> expected;
  };
  std::vector<Case> cases;
  cases.push_back({"single leaf", leaf(7), {{7, 10000}}});
  cases.push_back({"halves", split(0.5, leaf(1), leaf(2)), {{1, 5000}, {2, 5000}}});
  // A third of 10000 is rounded to 3333 and the last leaf takes what is left, 6667, so that
  // rounding loses nothing.
  cases.push_back({"a third", split(1.0 / 3.0, leaf(1), leaf(2)), {{1, 3333}, {2, 6667}}});
  cases.push_back({"half and two quarters",
                   split(0.5, leaf(1), split(0.5, leaf(2), leaf(3))),
                   {{1, 5000}, {2, 2500}, {3, 2500}}});
  // The ratio asks for 0.1 of a basis point and is raised to the minimum of one. At the other end,
  // a ratio of 1.0 is capped at 9999 to leave one for the second leaf.
  cases.push_back({"a sliver still gets one", split(0.00001, leaf(1), leaf(2)), {{1, 1}, {2, 9999}}});
  cases.push_back(
      {"a whole first side leaves one for the rest", split(1.0, leaf(1), leaf(2)), {{1, 9999}, {2, 1}}});
  cases.push_back({"no number gives one", split(std::nan(""), leaf(1), leaf(2)), {{1, 1}, {2, 9999}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shares = split_leaf_shares_basis_points(c.tree);
    EXPECT_EQ(shares, c.expected);
    std::uint32_t sum = 0;
    for (const LeafShare& share : shares)
      sum += share.basis_points;
    EXPECT_EQ(sum, TOTAL_BASIS_POINTS);
  }
}

TEST(SplitLeafShares, ManyThinLeavesKeepOnePointEach) {
  // Every leaf but the last asks for the whole area; the caps still leave one
  // basis point for each later leaf.
  PaneSplitTree tree = leaf(5);
  // Wraps the tree from the inside out, so key 1 ends up outermost and is served first.
  for (std::uint64_t key = 4; key >= 1; --key)
    tree = split(1.0, leaf(key), std::move(tree));
  // Four leaves follow the first, so it gets 10000 - 4 = 9996. The second finds 4 points left with
  // three leaves to come and gets 1.
  EXPECT_EQ(split_leaf_shares_basis_points(tree),
            (std::vector<LeafShare>{{1, 9996}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}));
}

TEST(SplitDivider, OnlyNeighboursAcrossOneSplitInOrder) {
  // The outer split lies between leaves 2 and 3, the inner one between 1 and 2.
  const PaneSplitTree tree = split(0.7, split(0.25, leaf(1), leaf(2)), leaf(3));
  EXPECT_EQ(leaves(tree), (std::vector<std::uint64_t>{1, 2, 3}));
  // Each divider answers with its own split's ratio.
  EXPECT_EQ(split_tree_has_divider_between(tree, 2, 3), 0.7);
  EXPECT_EQ(split_tree_has_divider_between(tree, 1, 2), 0.25);
  // Leaves 1 and 3 are on opposite sides of the outer split, but 2 stands between them. Reversed
  // order finds nothing either, nor does a lone leaf.
  EXPECT_EQ(split_tree_has_divider_between(tree, 1, 3), std::nullopt);
  EXPECT_EQ(split_tree_has_divider_between(tree, 3, 2), std::nullopt);
  EXPECT_EQ(split_tree_has_divider_between(leaf(1), 1, 1), std::nullopt);
}

TEST(PaneWorkspace, RebuildsAPersistedLayoutWithItsRatios) {
  const PaneSplitTree layout = split(0.25, leaf(5), split(0.6, leaf(6), leaf(7), 1));
  auto workspace = PaneWorkspace::from_layout(layout, DEFAULT_PANE_CAPACITY);
  ASSERT_TRUE(workspace);
  EXPECT_EQ(leaves(workspace->tree()), (std::vector<std::uint64_t>{1, 2, 3}));
  // Keys are dealt out from 1 in leaf order and mapped to the persisted pane ids 5, 6 and 7, which
  // leaves 4 as the next key.
  EXPECT_EQ(workspace->panes(), (std::map<std::uint64_t, std::uint64_t>{{1, 5}, {2, 6}, {3, 7}}));
  EXPECT_EQ(workspace->next_key(), 4U);

  // Going back swaps the keys for the pane ids and keeps ratios and axes.
  const PaneSplitTree back = workspace->layout_tree();
  EXPECT_EQ(leaves(back), (std::vector<std::uint64_t>{5, 6, 7}));
  EXPECT_DOUBLE_EQ(back.ratio(), 0.25);
  EXPECT_EQ(back.axis(), 0);
  EXPECT_DOUBLE_EQ(back.second().ratio(), 0.6);
  EXPECT_EQ(back.second().axis(), 1);

  auto single = PaneWorkspace::from_layout(leaf(9), DEFAULT_PANE_CAPACITY);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->panes(), (std::map<std::uint64_t, std::uint64_t>{{1, 9}}));
  EXPECT_EQ(single->next_key(), 2U);
}

TEST(PaneWorkspace, RefusesBadPersistedLayouts) {
  struct Case {
    const char* name;
    PaneSplitTree layout;
    std::uint64_t capacity;
    const char* expected;
  };
  // One message covers every trouble with the set of panes: too many for the capacity, a zero id
  // or a repeated one.
  const char* identities = "Lumetra workspace layout has invalid pane identities";
  std::vector<Case> cases;
  cases.push_back(
      {"five panes over four",
       split(0.5, split(0.5, leaf(1), leaf(2)), split(0.5, leaf(3), split(0.5, leaf(4), leaf(5)))), 4,
       identities});
  cases.push_back({"a zero id", split(0.5, leaf(0), leaf(2)), 4, identities});
  cases.push_back({"a repeated id", split(0.5, leaf(5), split(0.5, leaf(6), leaf(5))), 4, identities});
  cases.push_back({"no room at all", leaf(1), 0, identities});
  // A persisted ratio outside the limits is refused, whereas move_divider brings a finite one into
  // range. The next case shows that nested splits are checked too.
  cases.push_back({"ratio above the clamp", split(0.97, leaf(1), leaf(2)), 4,
                   "Lumetra workspace split ratio is invalid"});
  cases.push_back({"ratio below the clamp", split(0.5, leaf(1), split(0.01, leaf(2), leaf(3))), 4,
                   "Lumetra workspace split ratio is invalid"});
  cases.push_back({"ratio not a number", split(std::nan(""), leaf(1), leaf(2)), 4,
                   "Lumetra workspace split ratio is invalid"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto workspace = PaneWorkspace::from_layout(c.layout, c.capacity);
    ASSERT_FALSE(workspace);
    EXPECT_EQ(message(workspace.error()), c.expected);
  }
}

TEST(PaneWorkspace, SplitChecksInOrderAndLeavesAFailedSplitUnchanged) {
  auto workspace = PaneWorkspace::from_layout(split(0.5, leaf(10), leaf(20)), 3);
  ASSERT_TRUE(workspace);
  // A new id of zero is refused with the duplicate message, although no pane has it.
  EXPECT_EQ(failure(workspace->split_pane(10, 0, 0)), "Lumetra workspace received a duplicate pane identity");
  // Both ids are wrong here, the pane to split is unknown and the new one already exists; the
  // duplicate is reported first.
  EXPECT_EQ(failure(workspace->split_pane(99, 0, 20)),
            "Lumetra workspace received a duplicate pane identity");
  EXPECT_EQ(failure(workspace->split_pane(99, 0, 30)), "Lumetra workspace pane was not found");
  // The new pane becomes the second side of a half-and-half split in the place of pane 20, and
  // takes the next key, 3.
  EXPECT_EQ(failure(workspace->split_pane(20, 1, 30)), "ok");
  EXPECT_EQ(workspace->panes(), (std::map<std::uint64_t, std::uint64_t>{{1, 10}, {2, 20}, {3, 30}}));
  const PaneSplitTree layout = workspace->layout_tree();
  EXPECT_EQ(leaves(layout), (std::vector<std::uint64_t>{10, 20, 30}));
  EXPECT_DOUBLE_EQ(layout.second().ratio(), 0.5);
  EXPECT_EQ(layout.second().axis(), 1);

  // At capacity, a duplicate is still reported first.
  EXPECT_EQ(failure(workspace->split_pane(10, 0, 30)),
            "Lumetra workspace received a duplicate pane identity");
  // The id is new this time, so the full workspace is what stops the split, and the layout below
  // is unchanged.
  EXPECT_EQ(failure(workspace->split_pane(10, 0, 40)), "Lumetra workspace is at pane capacity");
  EXPECT_EQ(leaves(workspace->layout_tree()), (std::vector<std::uint64_t>{10, 20, 30}));
}

TEST(PaneWorkspace, CloseKeepsTheLastPaneAndNeverReusesKeys) {
  auto workspace = PaneWorkspace::from_layout(split(0.5, leaf(10), leaf(20)), 4);
  ASSERT_TRUE(workspace);
  EXPECT_EQ(failure(workspace->close_pane(77)), "Lumetra workspace pane was not found");
  // Closing pane 10 removes its key 1 while pane 20 keeps key 2; the others are not renumbered.
  EXPECT_EQ(failure(workspace->close_pane(10)), "ok");
  EXPECT_EQ(workspace->panes(), (std::map<std::uint64_t, std::uint64_t>{{2, 20}}));
  EXPECT_EQ(failure(workspace->close_pane(20)), "Lumetra workspace cannot remove its final pane");
  // Pane 10 comes back under key 3 and not its old key 1, so a key that was held from before
  // cannot point to the new pane.
  EXPECT_EQ(failure(workspace->split_pane(20, 0, 10)), "ok");
  EXPECT_EQ(workspace->panes(), (std::map<std::uint64_t, std::uint64_t>{{2, 20}, {3, 10}}));
}

TEST(PaneWorkspace, MoveDividerClampsAndNeedsNeighbours) {
  auto workspace = PaneWorkspace::from_layout(split(0.5, split(0.5, leaf(1), leaf(2)), leaf(3)), 4);
  ASSERT_TRUE(workspace);
  // Panes 2 and 3 meet at the outer split, so this moves the root's divider, and 0.97 is clamped
  // to 0.95.
  EXPECT_EQ(failure(workspace->move_divider(2, 3, 0.97)), "ok");
  EXPECT_DOUBLE_EQ(workspace->layout_tree().ratio(), 0.95);
  EXPECT_EQ(failure(workspace->move_divider(1, 2, 0.3)), "ok");
  EXPECT_DOUBLE_EQ(workspace->layout_tree().first().ratio(), 0.3);
  EXPECT_EQ(failure(workspace->move_divider(1, 3, 0.5)), "Lumetra workspace divider was not found");
  EXPECT_EQ(failure(workspace->move_divider(3, 2, 0.5)), "Lumetra workspace divider was not found");
  EXPECT_EQ(failure(workspace->move_divider(2, 9, 0.5)), "Lumetra workspace divider was not found");
  // Infinity is refused and not clamped, and the ratio set before stays at 0.3.
  EXPECT_EQ(failure(workspace->move_divider(1, 2, std::numeric_limits<double>::infinity())),
            "Lumetra workspace split ratio is invalid");
  EXPECT_DOUBLE_EQ(workspace->layout_tree().first().ratio(), 0.3);
  const auto shares = split_leaf_shares_basis_points(workspace->layout_tree());
  // The first side has 0.95 of the whole, 9500 points. Pane 1 takes 0.3 of that, 2850, pane 2 the
  // remaining 6650, and pane 3 the last 500.
  EXPECT_EQ(shares, (std::vector<LeafShare>{{1, 2850}, {2, 6650}, {3, 500}}));
}

TEST(PaneWorkspace, SinglePaneGrowsToItsCapacity) {
  PaneWorkspace workspace = PaneWorkspace::with_single_pane(7, 2);
  EXPECT_EQ(leaves(workspace.layout_tree()), (std::vector<std::uint64_t>{7}));
  EXPECT_EQ(failure(workspace.close_pane(7)), "Lumetra workspace cannot remove its final pane");
  // A pane cannot be split with its own id as the new one, since that id is already in use.
  EXPECT_EQ(failure(workspace.split_pane(7, 1, 7)), "Lumetra workspace received a duplicate pane identity");
  EXPECT_EQ(failure(workspace.split_pane(7, 1, 9)), "ok");
  // Two panes fill the capacity of 2, so the third is refused and the leaves stay 7 and 9.
  EXPECT_EQ(failure(workspace.split_pane(9, 0, 11)), "Lumetra workspace is at pane capacity");
  EXPECT_EQ(leaves(workspace.layout_tree()), (std::vector<std::uint64_t>{7, 9}));
}

}  // namespace
}  // namespace torvelane::chart_integration
