// AxisMoveMap: how the logical indexes of the shared time axis moved between
// two commits, as (old, new) pairs with straight runs reduced to their ends,
// and the mapping of stored logical coordinates through it. A plain value;
// building it is linear in the two axes, mapping is a binary search.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lumetracharts::core {

struct AxisMove {
  std::uint64_t old_index = 0;
  std::uint64_t new_index = 0;
  bool operator==(const AxisMove&) const = default;
};

class AxisMoveMap {
 public:
  AxisMoveMap() = default;
  // Pairs the positions of every time present on both axes (each sorted and
  // duplicate-free). An empty map means that no logical index moved.
  static AxisMoveMap between(std::span<const std::int64_t> old_axis, std::span<const std::int64_t> new_axis);

  const std::vector<AxisMove>& moves() const { return moves_; }
  bool empty() const { return moves_.empty(); }

  // Carries an old logical coordinate over: exact at the pairs, linear between
  // them, shifted with the nearest pair outside them; non-finite x unchanged.
  double map_logical(double x) const;

  bool operator==(const AxisMoveMap&) const = default;

 private:
  std::vector<AxisMove> moves_;
};

}  // namespace lumetracharts::core
