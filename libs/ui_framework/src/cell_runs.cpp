/*
 * Cuts the non-zero cells of a grid into rectangles in one pass from the top row down, widening
 * each row's run to its full length and then stretching an equal run above or starting a new
 * rectangle.
 */
#include "cell_runs.hpp"

#include <algorithm>

namespace torvelane::ui::detail {

bool CellRuns::collect(std::span<const std::uint8_t> cells, int columns, std::size_t limit) {
  rects_.clear();
  open_.clear();
  const auto stride = static_cast<std::size_t>(columns);
  const int rows = columns > 0 ? static_cast<int>(cells.size() / stride) : 0;
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* row = cells.data() + static_cast<std::size_t>(y) * stride;
    next_open_.clear();
    for (int x = 0; x < columns;) {
      if (row[x] == 0) {
        ++x;
        continue;
      }
      int end = x;
      while (end + 1 < columns && row[end + 1] != 0)
        ++end;
      const auto above = std::find_if(open_.begin(), open_.end(), [&](std::size_t i) {
        return rects_[i].x0 == x && rects_[i].x1 == end;
      });
      if (above != open_.end()) {
        rects_[*above].y1 = y;
        next_open_.push_back(*above);
      } else {
        // Only a new rectangle counts against the limit; stretching one never fails. On false,
        // rects_ holds what was found so far.
        if (rects_.size() == limit)
          return false;
        next_open_.push_back(rects_.size());
        rects_.push_back({x, y, end, y});
      }
      x = end + 1;
    }
    open_.swap(next_open_);
  }
  return true;
}

}  // namespace torvelane::ui::detail
