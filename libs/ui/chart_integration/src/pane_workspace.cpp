/*
 * Keeps a split tree of panes whose leaves carry internal keys, with panes_ mapping each key to
 * the caller's pane identity. Layouts, splits, closings and divider moves arrive in terms of pane
 * identities, are translated to keys, and are then applied to tree_. The tree and the map must
 * describe the same leaves, so the map is changed to match each split or removal. New leaves take
 * their key from next_key_, which only goes up as panes are added.
 */
#include "chart_integration/pane_workspace.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace torvelane::chart_integration {

namespace {

using lumetracharts::engine::MAX_SPLIT_RATIO;
using lumetracharts::engine::MIN_SPLIT_RATIO;
using lumetracharts::engine::PaneRemoval;

// Leaf keys stay below 2^32 so that they fit every consumer of the tree.
constexpr std::uint64_t KEY_LIMIT = std::uint64_t{1} << 32;

// NaN and infinities are refused along with values outside the limits; both limits themselves are
// allowed.
bool ratio_in_range(double ratio) {
  return std::isfinite(ratio) && ratio >= MIN_SPLIT_RATIO && ratio <= MAX_SPLIT_RATIO;
}

}  // namespace

std::string_view message(PaneWorkspaceError error) noexcept {
  switch (error) {
    case PaneWorkspaceError::PaneNotFound:
      return "Lumetra workspace pane was not found";
    case PaneWorkspaceError::InvalidSplitRatio:
      return "Lumetra workspace split ratio is invalid";
    case PaneWorkspaceError::FinalPane:
      return "Lumetra workspace cannot remove its final pane";
    case PaneWorkspaceError::InvalidLayout:
      return "Lumetra workspace layout is invalid";
    case PaneWorkspaceError::DividerNotFound:
      return "Lumetra workspace divider was not found";
    case PaneWorkspaceError::AtCapacity:
      return "Lumetra workspace is at pane capacity";
    case PaneWorkspaceError::DuplicatePaneIdentity:
      return "Lumetra workspace received a duplicate pane identity";
    case PaneWorkspaceError::InvalidPaneIdentities:
      return "Lumetra workspace layout has invalid pane identities";
  }
  // Reached only by a value that is none of the enumerators.
  return "Lumetra workspace layout is invalid";
}

// Keeps the shape, axes and ratios and swaps only the leaf keys. A leaf without an entry becomes
// 0, an identity that from_layout refuses.
PaneSplitTree map_split_tree_leaves(const PaneSplitTree& tree,
                                    const std::map<std::uint64_t, std::uint64_t>& panes) {
  if (tree.is_leaf()) {
    const auto found = panes.find(tree.key());
    return PaneSplitTree(found == panes.end() ? 0 : found->second);
  }
  return PaneSplitTree::make_split(tree.axis(), tree.ratio(), map_split_tree_leaves(tree.first(), panes),
                                   map_split_tree_leaves(tree.second(), panes));
}

foundation::Result<PaneWorkspace, PaneWorkspaceError> PaneWorkspace::from_layout(const PaneSplitTree& layout,
                                                                                 std::uint64_t capacity) {
  std::vector<std::uint64_t> ids;
  collect_split_leaves(layout, ids);
  // Sorting brings a zero identity to the front and puts duplicates side by side, so one look at
  // each finds them.
  std::sort(ids.begin(), ids.end());
  // The empty check must stay ahead of front().
  const bool valid = !ids.empty() && ids.size() <= capacity && ids.front() != 0 &&
                     std::adjacent_find(ids.begin(), ids.end()) == ids.end();
  if (!valid)
    return foundation::fail(PaneWorkspaceError::InvalidPaneIdentities);
  PaneWorkspace workspace(capacity);
  // Key 1 stands for the first leaf, as in with_single_pane. If building fails, the half-built
  // workspace is local and is simply dropped.
  if (auto built = workspace.build_from_tree(layout, 1); !built)
    return foundation::fail(built.error());
  return workspace;
}

PaneWorkspace PaneWorkspace::with_single_pane(std::uint64_t pane, std::uint64_t capacity) {
  PaneWorkspace workspace(capacity);
  workspace.panes_[1] = pane;
  return workspace;
}

// Replays a layout as splits of the leaf at key and returns the first and last keys of what it
// built. For (10 | 20) | 30 with next_key_ at 2, the root split adds key 2 and the inner one key
// 3, so panes_ holds 1 to 10, 3 to 20 and 2 to 30, and the range is 1 to 2.
foundation::Result<PaneWorkspace::BuiltRange, PaneWorkspaceError> PaneWorkspace::build_from_tree(
    const PaneSplitTree& node, std::uint64_t key) {
  if (node.is_leaf()) {
    panes_[key] = node.key();
    return BuiltRange{key, key};
  }
  const double ratio = node.ratio();
  if (!ratio_in_range(ratio))
    return foundation::fail(PaneWorkspaceError::InvalidSplitRatio);
  if (next_key_ >= KEY_LIMIT)
    return foundation::fail(PaneWorkspaceError::InvalidLayout);
  if (!tree_.split(key, node.axis(), next_key_))
    return foundation::fail(PaneWorkspaceError::PaneNotFound);
  // The key is used up before the recursion, so splits inside the first child cannot take it
  // again.
  const std::uint64_t second_key = next_key_++;
  auto first = build_from_tree(node.first(), key);
  if (!first)
    return first;
  auto second = build_from_tree(node.second(), second_key);
  if (!second)
    return second;
  // The tree moves dividers by a difference and not to a position. A new split is taken to stand
  // at 0.5, so a ratio of 0.7 becomes a move of 0.2.
  const double delta = ratio - 0.5;
  if (!std::isfinite(delta))
    return foundation::fail(PaneWorkspaceError::InvalidLayout);
  // A divider is named by the leaves on either side of it, which are known only once both children
  // are built: the last of the first and the first of the second.
  if (!tree_.move_divider(first->last, second->first, delta))
    return foundation::fail(PaneWorkspaceError::PaneNotFound);
  return BuiltRange{first->first, second->last};
}

// A linear search, since the map is ordered by key and not by pane. The pointer refers into a map
// entry and is good only until that entry is erased.
const std::uint64_t* PaneWorkspace::key_of(std::uint64_t pane) const {
  for (const auto& [key, id] : panes_) {
    if (id == pane)
      return &key;
  }
  return nullptr;
}

PaneWorkspace::Result PaneWorkspace::split_pane(std::uint64_t target, std::uint8_t axis,
                                                std::uint64_t new_pane) {
  // All refusals come before panes_ and next_key_ change, so a failed split leaves both as they
  // were. Zero is never a valid new identity.
  if (new_pane == 0 || key_of(new_pane) != nullptr)
    return foundation::fail(PaneWorkspaceError::DuplicatePaneIdentity);
  if (panes_.size() >= capacity_)
    return foundation::fail(PaneWorkspaceError::AtCapacity);
  const std::uint64_t* key = key_of(target);
  if (key == nullptr)
    return foundation::fail(PaneWorkspaceError::PaneNotFound);
  if (next_key_ >= KEY_LIMIT)
    return foundation::fail(PaneWorkspaceError::InvalidLayout);
  if (!tree_.split(*key, axis, next_key_))
    return foundation::fail(PaneWorkspaceError::PaneNotFound);
  // Recorded only after the tree accepted the split, under the same key the tree was given.
  panes_[next_key_] = new_pane;
  ++next_key_;
  return {};
}

PaneWorkspace::Result PaneWorkspace::close_pane(std::uint64_t pane) {
  const std::uint64_t* found = key_of(pane);
  if (found == nullptr)
    return foundation::fail(PaneWorkspaceError::PaneNotFound);
  // Copied because found points into the entry that the erase below destroys.
  const std::uint64_t key = *found;
  // The tree decides first; if it refuses, as for the final pane, the map keeps its entry and the
  // two still agree.
  switch (tree_.remove_pane(key)) {
    case PaneRemoval::not_found:
      return foundation::fail(PaneWorkspaceError::PaneNotFound);
    case PaneRemoval::final_pane:
      return foundation::fail(PaneWorkspaceError::FinalPane);
    case PaneRemoval::removed:
      break;
  }
  panes_.erase(key);
  return {};
}

// The panes must be given in leaf order, first before second; the reverse order finds no divider.
std::optional<double> PaneWorkspace::divider_ratio(std::uint64_t first, std::uint64_t second) const {
  const std::uint64_t* first_key = key_of(first);
  const std::uint64_t* second_key = key_of(second);
  // A pane outside the workspace is on no divider of its layout.
  if (first_key == nullptr || second_key == nullptr)
    return std::nullopt;
  return split_tree_has_divider_between(tree_, *first_key, *second_key);
}

PaneWorkspace::Result PaneWorkspace::move_divider(std::uint64_t first, std::uint64_t second, double ratio) {
  // Checked before the clamp, which would let NaN through and turn infinity into a limit.
  if (!std::isfinite(ratio))
    return foundation::fail(PaneWorkspaceError::InvalidSplitRatio);
  const std::optional<double> current = divider_ratio(first, second);
  if (!current)
    return foundation::fail(PaneWorkspaceError::DividerNotFound);
  // A finite ratio beyond the limits is pulled to the nearest one, whereas from_layout refuses it.
  // Moving from 0.5 to 0.7 gives a delta of 0.2.
  const double delta = std::clamp(ratio, MIN_SPLIT_RATIO, MAX_SPLIT_RATIO) - *current;
  if (!std::isfinite(delta))
    return foundation::fail(PaneWorkspaceError::InvalidLayout);
  // Neither lookup can be null here, because divider_ratio found both panes and nothing has
  // changed since.
  if (!tree_.move_divider(*key_of(first), *key_of(second), delta))
    return foundation::fail(PaneWorkspaceError::PaneNotFound);
  return {};
}

}  // namespace torvelane::chart_integration
