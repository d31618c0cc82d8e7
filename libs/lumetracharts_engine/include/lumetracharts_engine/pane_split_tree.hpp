// PaneSplitTree: panes arranged in a rectangle by repeated splits in two.
// Every leaf is a pane named by a caller-chosen key; every split divides its
// rectangle between two subtrees along an axis at a ratio. The tree holds no
// pane data and always has at least one leaf. Operations act on the first
// matching leaf in leaf order (first child before second) and never fail: a
// missing key gives false or not_found. Plain value, moved or cloned.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace lumetracharts::engine {

enum class PaneRemoval : std::uint8_t {
  not_found = 0,
  final_pane = 1,
  removed = 255,
};

inline constexpr double MIN_SPLIT_RATIO = 0.05;
inline constexpr double MAX_SPLIT_RATIO = 0.95;

class PaneSplitTree {
 public:
  explicit PaneSplitTree(std::uint64_t key) : key_(key) {}
  // A split node, as a persisted layout is rebuilt.
  static PaneSplitTree make_split(std::uint8_t axis, double ratio, PaneSplitTree first, PaneSplitTree second);

  PaneSplitTree(PaneSplitTree&&) noexcept = default;
  PaneSplitTree& operator=(PaneSplitTree&&) noexcept = default;
  PaneSplitTree(const PaneSplitTree&) = delete;
  PaneSplitTree& operator=(const PaneSplitTree&) = delete;

  // Replaces the target leaf by a split (ratio 0.5) of it and the new leaf.
  bool split(std::uint64_t target, std::uint8_t axis, std::uint64_t new_key);
  // The leaf's sibling takes its parent's place; a lone leaf stays.
  bool remove_leaf(std::uint64_t key);
  // Never removes the last pane.
  PaneRemoval remove_pane(std::uint64_t key);
  // Moves the divider whose first side ends with `first` and whose second
  // side starts with `second`; the ratio stays within 0.05..0.95. A delta
  // that gives no number (NaN) moves nothing and reports false.
  bool move_divider(std::uint64_t first, std::uint64_t second, double delta);
  std::vector<std::uint64_t> leaf_keys() const;
  PaneSplitTree clone() const;

  bool is_leaf() const { return first_ == nullptr; }
  // Leaves only.
  std::uint64_t key() const { return key_; }
  // Splits only.
  std::uint8_t axis() const { return axis_; }
  double ratio() const { return ratio_; }
  const PaneSplitTree& first() const { return *first_; }
  const PaneSplitTree& second() const { return *second_; }
  // The key of the leaf that starts, and of the one that ends, this subtree.
  std::uint64_t first_leaf_key() const;
  std::uint64_t last_leaf_key() const;

 private:
  PaneSplitTree() = default;
  bool contains(std::uint64_t key) const;
  void collect(std::vector<std::uint64_t>& out) const;
  // Takes the place of this node by `child`, which must be one of its own.
  void become(std::unique_ptr<PaneSplitTree>& child);

  std::uint64_t key_ = 0;
  std::uint8_t axis_ = 0;
  double ratio_ = 0.5;
  std::unique_ptr<PaneSplitTree> first_;
  std::unique_ptr<PaneSplitTree> second_;
};

}  // namespace lumetracharts::engine
