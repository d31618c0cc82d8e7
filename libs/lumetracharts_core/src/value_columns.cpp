/*
 * Holds the values of a series either as one column or as four OHLC columns of equal length. While
 * the form is single, open_ carries the data and stands in for the other three. The first row that
 * is not flat copies it into them, and later flat rows are then written to all four.
 */
#include "lumetracharts_core/value_columns.hpp"

#include <utility>

namespace lumetracharts::core {

ValueColumns ValueColumns::single(ColumnVector<double> values) {
  ValueColumns columns;
  columns.open_ = std::move(values);
  return columns;
}

ValueColumns ValueColumns::ohlc(ColumnVector<double> open, ColumnVector<double> high,
                                ColumnVector<double> low, ColumnVector<double> close) {
  ValueColumns columns;
  columns.form_ = ColumnsForm::Ohlc;
  columns.open_ = std::move(open);
  columns.high_ = std::move(high);
  columns.low_ = std::move(low);
  columns.close_ = std::move(close);
  return columns;
}

// Selectors above 2 all read the close column.
std::span<const double> ValueColumns::column(std::uint64_t selector) const {
  switch (selector) {
    case 0:
      return open();
    case 1:
      return high();
    case 2:
      return low();
    default:
      return close();
  }
}

ColumnRefs ValueColumns::refs() const {
  if (is_single()) {
    // All four pointers share the one buffer, so readers can treat both forms alike; the flag
    // tells them apart.
    return {open_.data(), open_.data(), open_.data(), open_.data(), open_.size(), true};
  }
  return {open_.data(), high_.data(), low_.data(), close_.data(), open_.size(), false};
}

void ValueColumns::widen_to_ohlc() {
  if (!is_single()) {
    return;
  }
  high_ = open_;
  low_ = open_;
  close_ = open_;
  form_ = ColumnsForm::Ohlc;
}

void ValueColumns::append_row(const RowValues& v) {
  if (v.is_flat()) {
    open_.push_back(v.open);
    if (!is_single()) {
      high_.push_back(v.open);
      low_.push_back(v.open);
      close_.push_back(v.open);
    }
    return;
  }
  // Widening has to precede the first push. With 5, 6 stored and a row 7, 9, 6, 8 added, high
  // becomes 5, 6, 9; pushing open first would copy the 7 as well and leave high one row too long.
  widen_to_ohlc();
  open_.push_back(v.open);
  high_.push_back(v.high);
  low_.push_back(v.low);
  close_.push_back(v.close);
}

void ValueColumns::set_row(std::uint64_t row, const RowValues& v) {
  if (v.is_flat()) {
    open_[row] = v.open;
    if (!is_single()) {
      high_[row] = v.open;
      low_[row] = v.open;
      close_[row] = v.open;
    }
    return;
  }
  widen_to_ohlc();
  open_[row] = v.open;
  high_[row] = v.high;
  low_[row] = v.low;
  close_[row] = v.close;
}

void ValueColumns::insert_row(std::uint64_t row, const RowValues& v) {
  // A row equal to the current size appends; anything larger is outside the valid iterator range.
  const auto at = static_cast<std::ptrdiff_t>(row);
  if (v.is_flat()) {
    open_.insert(open_.begin() + at, v.open);
    if (!is_single()) {
      high_.insert(high_.begin() + at, v.open);
      low_.insert(low_.begin() + at, v.open);
      close_.insert(close_.begin() + at, v.open);
    }
    return;
  }
  widen_to_ohlc();
  open_.insert(open_.begin() + at, v.open);
  high_.insert(high_.begin() + at, v.high);
  low_.insert(low_.begin() + at, v.low);
  close_.insert(close_.begin() + at, v.close);
}

// The count must not exceed the number of rows.
void ValueColumns::erase_front(std::uint64_t count) {
  const auto cut = static_cast<std::ptrdiff_t>(count);
  open_.erase(open_.begin(), open_.begin() + cut);
  if (!is_single()) {
    high_.erase(high_.begin(), high_.begin() + cut);
    low_.erase(low_.begin(), low_.begin() + cut);
    close_.erase(close_.begin(), close_.begin() + cut);
  }
}

void ValueColumns::truncate(std::uint64_t rows) {
  // Without this return, resize would grow the columns with made-up rows.
  if (rows >= open_.size()) {
    return;
  }
  open_.resize(rows);
  if (!is_single()) {
    high_.resize(rows);
    low_.resize(rows);
    close_.resize(rows);
  }
}

ColumnVector<double> ValueColumns::take_close() {
  // The form is read before the reset below, which leaves an empty object in its default form.
  ColumnVector<double> values = is_single() ? std::move(open_) : std::move(close_);
  *this = ValueColumns();
  return values;
}

}  // namespace lumetracharts::core
