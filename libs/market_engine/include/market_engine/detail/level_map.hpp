// One side of an order book: levels keyed by price in an ordered map whose
// erased nodes are kept for reuse, so that a book that has reached its working
// size inserts, replaces and rebuilds without touching the heap. Copies carry
// the levels, not the spare nodes.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <span>
#include <vector>

#include "market_engine/market_event.hpp"

namespace torvelane::market_engine::detail {

class LevelMap {
 public:
  using Map = std::map<std::int64_t, DepthLevel>;

  LevelMap() = default;
  LevelMap(const LevelMap& other) : levels_(other.levels_) {}
  LevelMap& operator=(const LevelMap& other) {
    levels_ = other.levels_;
    return *this;
  }
  LevelMap(LevelMap&&) noexcept = default;
  LevelMap& operator=(LevelMap&&) noexcept = default;

  const Map& levels() const noexcept { return levels_; }
  std::size_t size() const noexcept { return levels_.size(); }
  bool empty() const noexcept { return levels_.empty(); }
  bool contains(std::int64_t price) const { return levels_.find(price) != levels_.end(); }
  std::int64_t lowest_price() const { return levels_.begin()->first; }
  std::int64_t highest_price() const { return std::prev(levels_.end())->first; }

  // Stores the level under its price, replacing a level already there.
  void store(const DepthLevel& level) {
    const auto at = levels_.lower_bound(level.price);
    if (at != levels_.end() && at->first == level.price) {
      at->second = level;
      return;
    }
    insert_new(at, level);
  }

  void erase(std::int64_t price) {
    const auto at = levels_.find(price);
    if (at != levels_.end())
      spares_.push_back(levels_.extract(at));
  }
  void erase_lowest() { spares_.push_back(levels_.extract(levels_.begin())); }
  void erase_highest() { spares_.push_back(levels_.extract(std::prev(levels_.end()))); }

  void clear() {
    while (!levels_.empty())
      spares_.push_back(levels_.extract(levels_.begin()));
  }

  // Replaces the side with levels that are strictly ordered best first:
  // descending prices for bids, ascending for asks. Each level goes in next to
  // the previous one, so the rebuild is linear.
  void assign_descending(std::span<const DepthLevel> levels) {
    clear();
    for (const DepthLevel& level : levels)
      insert_new(levels_.begin(), level);
  }
  void assign_ascending(std::span<const DepthLevel> levels) {
    clear();
    for (const DepthLevel& level : levels)
      insert_new(levels_.end(), level);
  }

 private:
  void insert_new(Map::const_iterator hint, const DepthLevel& level) {
    if (spares_.empty()) {
      levels_.emplace_hint(hint, level.price, level);
      return;
    }
    Map::node_type node = std::move(spares_.back());
    spares_.pop_back();
    node.key() = level.price;
    node.mapped() = level;
    levels_.insert(hint, std::move(node));
  }

  Map levels_;
  std::vector<Map::node_type> spares_;
};

}  // namespace torvelane::market_engine::detail
