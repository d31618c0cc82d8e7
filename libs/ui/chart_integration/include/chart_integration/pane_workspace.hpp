// PaneWorkspace: the arrangement of one workspace tab's chart panes, a pane
// split tree whose leaves carry small leaf keys of its own plus the map from
// those keys to the desktop's non-zero pane ids, under a pane capacity. Every
// split, close and divider move is checked before anything changes, so a
// refused one leaves the workspace as it was. Plain value, UI thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "chart_integration/pane_split_queries.hpp"
#include "foundation/result.hpp"

namespace torvelane::chart_integration {

enum class PaneWorkspaceError : std::uint8_t {
  PaneNotFound,
  InvalidSplitRatio,
  FinalPane,
  InvalidLayout,
  DividerNotFound,
  AtCapacity,
  DuplicatePaneIdentity,
  InvalidPaneIdentities,
};

std::string_view message(PaneWorkspaceError error) noexcept;

// The capacity the desktop restores its tabs with.
inline constexpr std::uint64_t DEFAULT_PANE_CAPACITY = 4;

// Copies the tree with every leaf key replaced by its pane id (0 for a key
// without one); splits keep their axis and ratio.
PaneSplitTree map_split_tree_leaves(const PaneSplitTree& tree,
                                    const std::map<std::uint64_t, std::uint64_t>& panes);

class PaneWorkspace {
 public:
  using Result = foundation::Result<void, PaneWorkspaceError>;

  // `layout` carries pane ids in its leaves, as it was persisted.
  static foundation::Result<PaneWorkspace, PaneWorkspaceError> from_layout(const PaneSplitTree& layout,
                                                                           std::uint64_t capacity);
  // One leaf for `pane`; later panes may be added up to `capacity`.
  static PaneWorkspace with_single_pane(std::uint64_t pane, std::uint64_t capacity);

  // The new pane becomes the second side of a new split at ratio 0.5.
  Result split_pane(std::uint64_t target, std::uint8_t axis, std::uint64_t new_pane);
  Result close_pane(std::uint64_t pane);
  // Sets the divider between the two panes to the ratio, clamped to the
  // tree's 0.05..0.95.
  Result move_divider(std::uint64_t first, std::uint64_t second, double ratio);
  // The current ratio of the divider between the two panes, read on the
  // keyed tree so that a drag step allocates nothing; none without one.
  std::optional<double> divider_ratio(std::uint64_t first, std::uint64_t second) const;

  // A deep copy with pane ids in the leaves.
  PaneSplitTree layout_tree() const { return map_split_tree_leaves(tree_, panes_); }

  const PaneSplitTree& tree() const noexcept { return tree_; }
  const std::map<std::uint64_t, std::uint64_t>& panes() const noexcept { return panes_; }
  std::uint64_t next_key() const noexcept { return next_key_; }
  std::uint64_t capacity() const noexcept { return capacity_; }

 private:
  struct BuiltRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
  };

  explicit PaneWorkspace(std::uint64_t capacity) : tree_(1), capacity_(capacity) {}
  foundation::Result<BuiltRange, PaneWorkspaceError> build_from_tree(const PaneSplitTree& node,
                                                                     std::uint64_t key);
  const std::uint64_t* key_of(std::uint64_t pane) const;

  PaneSplitTree tree_;
  std::uint64_t next_key_ = 2;
  std::map<std::uint64_t, std::uint64_t> panes_;
  std::uint64_t capacity_;
};

}  // namespace torvelane::chart_integration
