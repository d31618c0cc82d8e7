/*
 * Builds a piecewise-linear map from positions on an old axis to positions on a new one, then
 * applies it to logical positions. between walks both axes once, which needs each in ascending
 * order, and keeps only the matches where the slope changes. map_logical interpolates between
 * those points and shifts by a constant beyond them.
 */
#include "lumetracharts_core/axis_move_map.hpp"

#include <algorithm>
#include <cmath>

namespace lumetracharts::core {

namespace {

__extension__ using Wide = unsigned __int128;

// Exact in integers: positions may be large enough for 64-bit products to wrap.
bool collinear(const AxisMove& previous, const AxisMove& last, const AxisMove& next) {
  // Compares the two slopes by cross-multiplying, so nothing is divided. The differences stay
  // positive because both indexes grow from one match to the next.
  const Wide lhs = Wide{next.old_index - last.old_index} * Wide{last.new_index - previous.new_index};
  const Wide rhs = Wide{last.old_index - previous.old_index} * Wide{next.new_index - last.new_index};
  return lhs == rhs;
}

}  // namespace

AxisMoveMap AxisMoveMap::between(std::span<const std::int64_t> old_axis,
                                 std::span<const std::int64_t> new_axis) {
  AxisMoveMap map;
  std::vector<AxisMove>& moves = map.moves_;
  std::uint64_t i = 0;
  std::uint64_t j = 0;
  bool identity = true;
  while (i < old_axis.size() && j < new_axis.size()) {
    if (old_axis[i] == new_axis[j]) {
      const AxisMove next{i, j};
      identity = identity && i == j;
      // A third point on the same line replaces the last one, so (0,0), (1,2), (2,4) is stored as
      // (0,0), (2,4).
      if (moves.size() >= 2 && collinear(moves[moves.size() - 2], moves.back(), next)) {
        moves.back() = next;
      } else {
        moves.push_back(next);
      }
      ++i;
      ++j;
    } else if (new_axis[j] < old_axis[i]) {
      ++j;
    } else {
      ++i;
    }
  }
  if (identity) {
    moves.clear();
  }
  return map;
}

double AxisMoveMap::map_logical(double x) const {
  if (!std::isfinite(x) || moves_.empty()) {
    return x;
  }
  const auto at = std::lower_bound(moves_.begin(), moves_.end(), x, [](const AxisMove& move, double value) {
    return static_cast<double>(move.old_index) < value;
  });
  const auto old_of = [](const AxisMove& move) { return static_cast<double>(move.old_index); };
  const auto new_of = [](const AxisMove& move) { return static_cast<double>(move.new_index); };
  if (at != moves_.end() && old_of(*at) == x) {
    return new_of(*at);
  }
  // Left of the first match there is no slope to use, so its shift applies unchanged.
  if (at == moves_.begin()) {
    return x + new_of(moves_.front()) - old_of(moves_.front());
  }
  if (at == moves_.end()) {
    return x + new_of(moves_.back()) - old_of(moves_.back());
  }
  const AxisMove& a = *(at - 1);
  const AxisMove& b = *at;
  // With points (2,5) and (4,9), x = 3 gives 5 + 4 * 1 / 2 = 7. The divisor is never zero, as old
  // indexes strictly increase.
  return new_of(a) + (new_of(b) - new_of(a)) * (x - old_of(a)) / (old_of(b) - old_of(a));
}

}  // namespace lumetracharts::core
