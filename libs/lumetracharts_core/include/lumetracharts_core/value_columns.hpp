// The value columns of one chart series: a single f64 column while every row is
// flat, four parallel OHLC columns from the first row that is not. The columns
// own their arrays; ColumnRefs is a borrowed, non-owning read view that stays
// valid until the columns are next changed. UI thread only.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "lumetracharts_core/column_allocator.hpp"

namespace lumetracharts::core {

// One row's values; a caller with a single value per row passes it four times.
struct RowValues {
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;

  static constexpr RowValues flat(double value) { return {value, value, value, value}; }

  // Four equal values that are not NaN can live in a single column. A row of
  // four NaN (whitespace) is not flat, so it widens a single column.
  bool is_flat() const { return !std::isnan(open) && open == high && open == low && open == close; }
};

// Raw pointers to the four columns; a single column appears in all four places.
struct ColumnRefs {
  const double* open = nullptr;
  const double* high = nullptr;
  const double* low = nullptr;
  const double* close = nullptr;
  std::uint64_t rows = 0;
  bool single = true;

  bool is_whitespace(std::uint64_t row) const {
    if (single) {
      return std::isnan(open[row]);
    }
    return std::isnan(open[row]) && std::isnan(high[row]) && std::isnan(low[row]) && std::isnan(close[row]);
  }
};

enum class ColumnsForm : std::uint8_t { Single, Ohlc };

class ValueColumns {
 public:
  ValueColumns() = default;
  static ValueColumns single(ColumnVector<double> values);
  static ValueColumns ohlc(ColumnVector<double> open, ColumnVector<double> high, ColumnVector<double> low,
                           ColumnVector<double> close);

  ColumnsForm form() const { return form_; }
  bool is_single() const { return form_ == ColumnsForm::Single; }
  std::uint64_t rows() const { return open_.size(); }

  // Single: the one values array in all four places.
  std::span<const double> open() const { return open_; }
  std::span<const double> high() const { return is_single() ? open_ : high_; }
  std::span<const double> low() const { return is_single() ? open_ : low_; }
  std::span<const double> close() const { return is_single() ? open_ : close_; }
  // Column by selector: 0 open, 1 high, 2 low, 3 close.
  std::span<const double> column(std::uint64_t selector) const;
  ColumnRefs refs() const;

  // Turns a single column into four copies of it; an OHLC form stays.
  void widen_to_ohlc();
  void append_row(const RowValues& v);
  void set_row(std::uint64_t row, const RowValues& v);
  void insert_row(std::uint64_t row, const RowValues& v);
  void erase_front(std::uint64_t count);
  void truncate(std::uint64_t rows);
  // Moves the close column (the values, in single form) out and leaves the
  // columns empty and single.
  ColumnVector<double> take_close();

 private:
  ColumnsForm form_ = ColumnsForm::Single;
  // In single form the values live in open_ and the other three are empty.
  ColumnVector<double> open_;
  ColumnVector<double> high_;
  ColumnVector<double> low_;
  ColumnVector<double> close_;
};

}  // namespace lumetracharts::core
