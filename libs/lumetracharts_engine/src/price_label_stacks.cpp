/*
 * Moves overlapping axis labels apart by changing their y centres in place. The participating
 * labels are split around the first of them, sorted outward from it and pulled inside the axis,
 * and then each half is spaced in its own pass. The label at the split heads both halves, so the
 * lower pass starts from wherever the upper pass left it.
 */
#include "lumetracharts_engine/price_label_stacks.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumetracharts::engine {

namespace {

// IEEE total order restricted to the non-NaN values that reach it: -0 before +0.
bool total_less(double a, double b) {
  if (a == b) {
    return std::signbit(a) && !std::signbit(b);
  }
  return a < b;
}

}  // namespace

void resolve_axis_label_overlaps(std::span<PriceLabelStackEntry> entries, double axis_height) {
  std::vector<std::size_t> collected;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].align_labels == 1) {
      collected.push_back(i);
    }
  }
  if (collected.size() < 2) {
    return;
  }
  const double anchor = entries[collected.front()].y;
  std::vector<std::size_t> up;
  std::vector<std::size_t> down;
  for (const std::size_t i : collected) {
    if (entries[i].y <= anchor) {
      up.push_back(i);
    } else if (entries[i].y > anchor) {
      down.push_back(i);
    }
  }
  std::stable_sort(up.begin(), up.end(),
                   [&](std::size_t a, std::size_t b) { return total_less(entries[b].y, entries[a].y); });
  if (!up.empty()) {
    down.insert(down.begin(), up.front());
  }
  std::stable_sort(down.begin(), down.end(),
                   [&](std::size_t a, std::size_t b) { return total_less(entries[a].y, entries[b].y); });

  // Clamping follows the sorting, so it cannot change the order. A height of 15 gives c = 7: a
  // centre at 3 moves to 7, and on an axis of 300 one at 298 moves to 293. Centres at least c
  // outside the axis stay put.
  for (const std::size_t i : collected) {
    PriceLabelStackEntry& entry = entries[i];
    const double c = std::floor(entry.height / 2.0);
    if (-c < entry.y && entry.y < c) {
      entry.y = c;
    }
    if (axis_height - c < entry.y && entry.y < axis_height + c) {
      entry.y = axis_height - c;
    }
  }
  push_label_stack_apart(entries, up, 1.0, axis_height);
  push_label_stack_apart(entries, down, -1.0, axis_height);
}

void push_label_stack_apart(std::span<PriceLabelStackEntry> entries, std::span<const std::size_t> order,
                            double direction, double axis_height) {
  if (order.empty()) {
    return;
  }
  const bool upward = direction > 0.0;
  const PriceLabelStackEntry& head = entries[order[0]];
  const double top0 = head.y - head.height / 2.0;
  // Slack caps how far a run may be pushed back towards the middle. Going upward on an axis of
  // 300, a head whose top is at 100 has 50. Negative and NaN values become zero.
  double slack = upward ? axis_height / 2.0 - top0 : top0 - axis_height / 2.0;
  if (!(slack > 0.0)) {
    slack = 0.0;
  }
  std::size_t run = 0;
  for (std::size_t i = 1; i < order.size(); ++i) {
    const PriceLabelStackEntry& previous = entries[order[i - 1]];
    PriceLabelStackEntry& current = entries[order[i]];
    const double hp = previous.height;
    if (upward) {
      const double limit = previous.y - hp;
      if (!(current.y > limit)) {
        // This label is already clear, so it starts a new run and its gap to the previous one
        // becomes the slack.
        slack = limit - current.y;
        run = i;
        continue;
      }
    } else {
      const double limit = previous.y + hp;
      if (!(current.y < limit)) {
        slack = current.y - limit;
        run = i;
        continue;
      }
    }
    current.y = previous.y - direction * hp;
    // Half the previous entry's height, as the overlap test uses its full height.
    const double edge = current.y - direction * hp / 2.0;
    double overflow = 0.0;
    if (upward && edge < 0.0 && slack > 0.0) {
      overflow = -1.0 - edge;
    } else if (!upward && edge > axis_height && slack > 0.0) {
      overflow = edge - axis_height;
    } else {
      continue;
    }
    const double smaller = std::min(overflow, slack);
    const double shift = std::isnan(smaller) ? overflow : smaller;
    // The shift reaches the end of the order, including labels not examined yet, so their
    // distances to the run stay as they were.
    for (std::size_t k = run; k < order.size(); ++k) {
      entries[order[k]].y += direction * shift;
    }
    slack -= shift;
  }
}

}  // namespace lumetracharts::engine
