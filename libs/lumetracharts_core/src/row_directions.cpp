#include "lumetracharts_core/row_directions.hpp"

#include <algorithm>

namespace lumetracharts::core {

void RowDirections::resize(std::uint64_t rows) {
  if (rows < rows_) {
    // The byte holding the new last row keeps no bits of the dropped rows,
    // so that equal tables compare equal.
    for (std::uint64_t row = rows; row < std::min(rows_, (rows / kRowsPerByte + 1) * kRowsPerByte); ++row) {
      set(row, RowDirection::None);
    }
  }
  bits_.resize(rows / kRowsPerByte + (rows % kRowsPerByte != 0 ? 1 : 0), 0);
  rows_ = rows;
}

void RowDirections::clear() {
  bits_.clear();
  rows_ = 0;
}

void RowDirections::set(std::uint64_t row, RowDirection direction) {
  std::uint8_t& byte = bits_[row / kRowsPerByte];
  const unsigned s = shift(row);
  byte = static_cast<std::uint8_t>((byte & ~(3u << s)) | (static_cast<unsigned>(direction) << s));
}

void RowDirections::refresh(const ColumnRefs& columns, std::uint64_t from, std::uint64_t to) {
  const std::uint64_t end = std::min({to, rows_, columns.rows});
  for (std::uint64_t row = from; row < end; ++row) {
    set(row, row_direction(columns.open[row], columns.close[row]));
  }
}

}  // namespace lumetracharts::core
