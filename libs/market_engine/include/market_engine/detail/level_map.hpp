// One side of an order book: its levels in one flat array, best first
// (descending prices for bids, ascending for asks), which is the order a depth
// picture arrives in and the order a snapshot hands out. A full picture, the
// way every provider sends depth, is copied in and out in one pass; a single
// level is found by binary search and an insert or removal moves the levels
// behind it. The array keeps its storage, so a side that has reached its
// working size changes without touching the heap.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "market_engine/market_event.hpp"

namespace torvelane::market_engine::detail {

class LevelMap {
 public:
  explicit LevelMap(BookSide side) noexcept : side_(side) {}

  // Best first.
  std::span<const DepthLevel> levels() const noexcept { return levels_; }
  std::size_t size() const noexcept { return levels_.size(); }
  bool empty() const noexcept { return levels_.empty(); }

  // The level stored under `price`, null when there is none.
  const DepthLevel* find(std::int64_t price) const noexcept {
    const auto at = position(price);
    return at != levels_.end() && at->price == price ? &*at : nullptr;
  }
  bool contains(std::int64_t price) const noexcept { return find(price) != nullptr; }

  // Both need a side with levels.
  std::int64_t best_price() const noexcept { return levels_.front().price; }
  std::int64_t worst_price() const noexcept { return levels_.back().price; }
  // Whether `price` would rank ahead of the side's worst level.
  bool better_than_worst(std::int64_t price) const noexcept { return better(price, worst_price()); }

  // Stores the level under its price, replacing a level already there.
  void store(const DepthLevel& level) {
    const auto at = position(level.price);
    if (at != levels_.end() && at->price == level.price) {
      *at = level;
      return;
    }
    levels_.insert(at, level);
  }

  void erase(std::int64_t price) noexcept {
    const auto at = position(price);
    if (at != levels_.end() && at->price == price)
      levels_.erase(at);
  }
  void erase_worst() noexcept { levels_.pop_back(); }
  void clear() noexcept { levels_.clear(); }

  // Replaces the side with levels already strictly ordered best first.
  void assign(std::span<const DepthLevel> levels) { levels_.assign(levels.begin(), levels.end()); }

 private:
  bool better(std::int64_t price, std::int64_t than) const noexcept {
    return side_ == BookSide::Bid ? price > than : price < than;
  }

  // The first level whose price does not rank ahead of `price`.
  std::vector<DepthLevel>::const_iterator position(std::int64_t price) const noexcept {
    return std::partition_point(levels_.begin(), levels_.end(),
                                [&](const DepthLevel& level) { return better(level.price, price); });
  }
  std::vector<DepthLevel>::iterator position(std::int64_t price) noexcept {
    return std::partition_point(levels_.begin(), levels_.end(),
                                [&](const DepthLevel& level) { return better(level.price, price); });
  }

  BookSide side_;
  std::vector<DepthLevel> levels_;
};

}  // namespace torvelane::market_engine::detail
