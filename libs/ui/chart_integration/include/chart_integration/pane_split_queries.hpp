// Read-only queries over a workspace's pane split tree: the leaves in reading
// order, each leaf's share of the whole area in whole basis points that add up
// to exactly 10,000, and whether one divider separates two panes. Pure
// functions; they allocate only their results and the lists they walk with.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "lumetracharts_engine/pane_split_tree.hpp"

namespace torvelane::chart_integration {

using lumetracharts::engine::PaneSplitTree;

// One leaf's share of the area.
struct LeafShare {
  std::uint64_t key = 0;
  std::uint32_t basis_points = 0;
  friend bool operator==(const LeafShare&, const LeafShare&) = default;
};

inline constexpr std::uint32_t TOTAL_BASIS_POINTS = 10000;

// Appends the leaf keys, first side before second side.
void collect_split_leaves(const PaneSplitTree& tree, std::vector<std::uint64_t>& out);

// Appends each leaf with its fraction of the area, `fraction` being the
// tree's own; the whole tree starts at 1.0.
void collect_split_leaf_shares(const PaneSplitTree& tree, double fraction,
                               std::vector<std::pair<std::uint64_t, double>>& out);

// Every leaf but the last is rounded and capped so that each later leaf
// keeps at least one basis point while enough remain; the last takes the rest.
std::vector<LeafShare> split_leaf_shares_basis_points(const PaneSplitTree& tree);
// The same into `out`, with `fractions` as the walk's list; both are
// cleared first and keep their capacity, so a caller that asks every frame
// allocates nothing once they have grown.
void split_leaf_shares_basis_points(const PaneSplitTree& tree,
                                    std::vector<std::pair<std::uint64_t, double>>& fractions,
                                    std::vector<LeafShare>& out);

// The ratio of the first split, in pre-order, that has `a` as the last leaf
// of its first side and `b` as the first leaf of its second side; none when
// there is no such divider. (a, b) and (b, a) differ.
std::optional<double> split_tree_has_divider_between(const PaneSplitTree& tree, std::uint64_t a,
                                                     std::uint64_t b);

}  // namespace torvelane::chart_integration
