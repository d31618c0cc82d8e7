/*
 * Answers questions about a pane split tree by walking it recursively: which leaves it has, what
 * share of the space each one gets, and which split lies between two neighbours. The walks visit
 * the first child before the second, and both the rounding of shares and the divider search rely
 * on that order.
 */
#include "chart_integration/pane_split_queries.hpp"

#include <algorithm>
#include <cmath>

namespace torvelane::chart_integration {

void collect_split_leaves(const PaneSplitTree& tree, std::vector<std::uint64_t>& out) {
  if (tree.is_leaf()) {
    out.push_back(tree.key());
    return;
  }
  collect_split_leaves(tree.first(), out);
  collect_split_leaves(tree.second(), out);
}

void collect_split_leaf_shares(const PaneSplitTree& tree, double fraction,
                               std::vector<std::pair<std::uint64_t, double>>& out) {
  if (tree.is_leaf()) {
    out.emplace_back(tree.key(), fraction);
    return;
  }
  collect_split_leaf_shares(tree.first(), fraction * tree.ratio(), out);
  collect_split_leaf_shares(tree.second(), fraction * (1.0 - tree.ratio()), out);
}

std::vector<LeafShare> split_leaf_shares_basis_points(const PaneSplitTree& tree) {
  std::vector<std::pair<std::uint64_t, double>> fractions;
  std::vector<LeafShare> shares;
  split_leaf_shares_basis_points(tree, fractions, shares);
  return shares;
}

void split_leaf_shares_basis_points(const PaneSplitTree& tree,
                                    std::vector<std::pair<std::uint64_t, double>>& fractions,
                                    std::vector<LeafShare>& shares) {
  // Both buffers are emptied but keep their capacity, so a caller can reuse them without fresh
  // allocations.
  fractions.clear();
  shares.clear();
  collect_split_leaf_shares(tree, 1.0, fractions);
  shares.reserve(fractions.size());
  const std::size_t n = fractions.size();
  std::uint32_t remaining = TOTAL_BASIS_POINTS;
  for (std::size_t i = 0; i < n; ++i) {
    // The last leaf takes what is left, so the shares add up to the total exactly. With a total of
    // 10000, three equal leaves get 3333, 3333 and 3334.
    if (i + 1 == n) {
      shares.push_back({fractions[i].first, remaining});
      break;
    }
    const double scaled = std::round(fractions[i].second * static_cast<double>(TOTAL_BASIS_POINTS));
    // NaN fails both comparisons and lands on the lower bound.
    const std::uint32_t wanted =
        scaled >= 1.0 ? static_cast<std::uint32_t>(std::min(scaled, static_cast<double>(TOTAL_BASIS_POINTS)))
                      : 1U;
    // Holds back one point for each leaf still to come, so a large early share cannot use up the
    // total. If too few points remain even for that, the cap is 0.
    const std::uint64_t later = n - 1 - i;
    const std::uint32_t cap = remaining >= later ? static_cast<std::uint32_t>(remaining - later) : 0U;
    const std::uint32_t given = std::min(wanted, cap);
    shares.push_back({fractions[i].first, given});
    remaining -= given;
  }
}

// Order matters: a must come just before b in leaf order. In the tree (1 | 2) | 3, the pair 2, 3
// finds the root and 1, 2 the inner split, while 1, 3 and 3, 2 find nothing.
std::optional<double> split_tree_has_divider_between(const PaneSplitTree& tree, std::uint64_t a,
                                                     std::uint64_t b) {
  if (tree.is_leaf())
    return std::nullopt;
  std::vector<std::uint64_t> first;
  std::vector<std::uint64_t> second;
  collect_split_leaves(tree.first(), first);
  collect_split_leaves(tree.second(), second);
  // Each side has at least one leaf, so back() and front() are valid. This split separates exactly
  // the last leaf of one side from the first leaf of the other.
  if (first.back() == a && second.front() == b)
    return tree.ratio();
  if (std::optional<double> found = split_tree_has_divider_between(tree.first(), a, b))
    return found;
  return split_tree_has_divider_between(tree.second(), a, b);
}

}  // namespace torvelane::chart_integration
