/*
 * Keeps a pane layout as a binary tree: a leaf holds a pane key, an inner node an axis, a ratio
 * and two owned children. Splitting turns a leaf into an inner node in place, and removal lets the
 * surviving sibling take over its parent, so inner nodes keep both children. Searches and listings
 * go through the first child before the second.
 */
#include "lumetracharts_engine/pane_split_tree.hpp"

#include <algorithm>
#include <cmath>

namespace lumetracharts::engine {

PaneSplitTree PaneSplitTree::make_split(std::uint8_t axis, double ratio, PaneSplitTree first,
                                        PaneSplitTree second) {
  PaneSplitTree node;
  node.axis_ = axis;
  node.ratio_ = ratio;
  node.first_ = std::make_unique<PaneSplitTree>(std::move(first));
  node.second_ = std::make_unique<PaneSplitTree>(std::move(second));
  return node;
}

bool PaneSplitTree::split(std::uint64_t target, std::uint8_t axis, std::uint64_t new_key) {
  if (is_leaf()) {
    if (key_ != target)
      return false;
    // The existing pane stays as the first child and the new one becomes the second. The key is
    // cleared below because this node is no longer a leaf.
    first_ = std::make_unique<PaneSplitTree>(target);
    second_ = std::make_unique<PaneSplitTree>(new_key);
    axis_ = axis;
    ratio_ = 0.5;
    key_ = 0;
    return true;
  }
  return first_->split(target, axis, new_key) || second_->split(target, axis, new_key);
}

// Replaces the contents of this node rather than the node itself, so the parent's pointer to it
// stays valid.
void PaneSplitTree::become(std::unique_ptr<PaneSplitTree>& child) {
  // The child is moved out before this node's own children are released.
  std::unique_ptr<PaneSplitTree> keep = std::move(child);
  *this = std::move(*keep);
}

// A leaf is removed from its parent, so a lone leaf reports false. Removing B from split(A,
// split(B, C)) turns the inner split into C and leaves split(A, C) with the root's ratio
// unchanged.
bool PaneSplitTree::remove_leaf(std::uint64_t key) {
  if (is_leaf())
    return false;
  if (first_->is_leaf() && first_->key_ == key) {
    become(second_);
    return true;
  }
  if (second_->is_leaf() && second_->key_ == key) {
    become(first_);
    return true;
  }
  return first_->remove_leaf(key) || second_->remove_leaf(key);
}

PaneRemoval PaneSplitTree::remove_pane(std::uint64_t key) {
  // Checked first so that an unknown key on a single leaf yields not_found and not final_pane.
  if (!contains(key))
    return PaneRemoval::not_found;
  if (is_leaf())
    return PaneRemoval::final_pane;
  return remove_leaf(key) ? PaneRemoval::removed : PaneRemoval::not_found;
}

bool PaneSplitTree::move_divider(std::uint64_t first, std::uint64_t second, double delta) {
  if (is_leaf())
    return false;
  // A divider is named by the two leaves that meet at it in leaf order. In split(split(1, 2), 3)
  // the pair 2, 3 names the root and 1, 2 the inner split.
  if (first_->last_leaf_key() == first && second_->first_leaf_key() == second) {
    const double sum = ratio_ + delta;
    // A NaN ratio would be persisted as a corrupt layout; an infinite delta
    // still clamps to a bound.
    if (std::isnan(sum))
      return false;
    ratio_ = std::min(std::max(sum, MIN_SPLIT_RATIO), MAX_SPLIT_RATIO);
    return true;
  }
  return first_->move_divider(first, second, delta) || second_->move_divider(first, second, delta);
}

std::vector<std::uint64_t> PaneSplitTree::leaf_keys() const {
  std::vector<std::uint64_t> out;
  collect(out);
  return out;
}

// Children are uniquely owned, so a copy has to rebuild the whole subtree.
PaneSplitTree PaneSplitTree::clone() const {
  if (is_leaf())
    return PaneSplitTree(key_);
  return make_split(axis_, ratio_, first_->clone(), second_->clone());
}

bool PaneSplitTree::contains(std::uint64_t key) const {
  if (is_leaf())
    return key_ == key;
  return first_->contains(key) || second_->contains(key);
}

std::uint64_t PaneSplitTree::first_leaf_key() const {
  const PaneSplitTree* node = this;
  while (!node->is_leaf())
    node = node->first_.get();
  return node->key_;
}

std::uint64_t PaneSplitTree::last_leaf_key() const {
  const PaneSplitTree* node = this;
  while (!node->is_leaf())
    node = node->second_.get();
  return node->key_;
}

void PaneSplitTree::collect(std::vector<std::uint64_t>& out) const {
  if (is_leaf()) {
    out.push_back(key_);
    return;
  }
  first_->collect(out);
  second_->collect(out);
}

}  // namespace lumetracharts::engine
