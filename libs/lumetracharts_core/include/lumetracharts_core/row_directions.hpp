// Which way each row of a series went, two bits a row: up (close at or above
// open), down, or neither where the open or the close is not a finite
// number. A histogram coloured by another series' bars reads that series at
// one row per column; in a long history those rows lie a page apart, and
// this reads a quarter of a byte each, in a table a few hundred kilobytes
// long, instead of a line of the open and a line of the close columns.
// Kept current by the series' level-of-detail summaries, whose maintenance
// already visits every changed row.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "lumetracharts_core/value_columns.hpp"

namespace lumetracharts::core {

enum class RowDirection : std::uint8_t { None = 0, Up = 1, Down = 2 };

inline RowDirection row_direction(double open, double close) {
  if (!std::isfinite(open) || !std::isfinite(close)) {
    return RowDirection::None;
  }
  return close >= open ? RowDirection::Up : RowDirection::Down;
}

class RowDirections {
 public:
  std::uint64_t size() const { return rows_; }
  // Rows past the old size start as None; a shorter size drops the last rows.
  void resize(std::uint64_t rows);
  void clear();
  // Recomputes rows [from, min(to, size)) from their open and close.
  void refresh(const ColumnRefs& columns, std::uint64_t from, std::uint64_t to);

  RowDirection at(std::uint64_t row) const {
    return static_cast<RowDirection>((bits_[row / kRowsPerByte] >> shift(row)) & 3u);
  }
  // Asks the memory for the byte that holds the row's direction, ahead of
  // a read of rows that lie far apart; into the second-level cache, as the
  // summaries' lines of the same columns are, so that the requests do not
  // wait for the first level's few buffers for misses.
  void prefetch(std::uint64_t row) const { __builtin_prefetch(bits_.data() + row / kRowsPerByte, 0, 2); }

  bool operator==(const RowDirections&) const = default;

 private:
  static constexpr std::uint64_t kRowsPerByte = 4;
  static unsigned shift(std::uint64_t row) { return static_cast<unsigned>(2 * (row % kRowsPerByte)); }
  void set(std::uint64_t row, RowDirection direction);

  std::vector<std::uint8_t> bits_;
  std::uint64_t rows_ = 0;
};

}  // namespace lumetracharts::core
