// The set cells of a grid as a few rectangles: runs along each row, a run
// under one of the row before with the same columns extending it into one
// rectangle. A window's changed tiles and a path's reach are cut so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace torvelane::ui::detail {

struct CellRect {
  int x0, y0, x1, y1;  // cells, inclusive
};

class CellRuns {
 public:
  // The rectangles of the cells of `cells` (row after row of `columns`) that
  // are not zero, apart from each other; false when there are more than
  // `limit`. Storage is kept from call to call.
  bool collect(std::span<const std::uint8_t> cells, int columns, std::size_t limit);
  std::vector<CellRect>& rects() { return rects_; }

 private:
  std::vector<CellRect> rects_;
  // The rectangles that reach the row before, which a row's runs extend.
  std::vector<std::size_t> open_;
  std::vector<std::size_t> next_open_;
};

}  // namespace torvelane::ui::detail
