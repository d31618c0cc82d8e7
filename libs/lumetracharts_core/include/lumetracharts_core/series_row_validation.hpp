// validate_series_rows: the gate through which a whole set of rows from a host
// enters a series. It rejects the set for a length mismatch or one bad time
// (naming the probable unit of a time given in ms, us or ns) and repairs the
// rest: drops unusable rows, sorts, lets the later of two equal times win.
// Pure; it allocates only its result, whose arrays are meant to be moved on.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "foundation/result.hpp"
#include "lumetracharts_core/column_allocator.hpp"
#include "lumetracharts_core/time_value.hpp"

namespace lumetracharts::core {

inline constexpr double MAX_SERIES_VALUE = 90071992547409.9;

// Whether a row's four values may enter a series: all NaN (whitespace) or all
// finite within MAX_SERIES_VALUE; the reason names why the others may not.
enum class RowValuesCheck : std::uint8_t { Usable, NonFinite, OutOfRange };
RowValuesCheck check_row_values(double open, double high, double low, double close);

struct SeriesDataReport {
  std::uint64_t skipped_rows = 0;
  std::uint64_t non_finite_rows = 0;
  std::uint64_t out_of_range_rows = 0;
  std::uint64_t duplicate_times = 0;
  std::uint64_t rows = 0;
  // Rows whose open, high, low and close contradict each other; kept as given.
  std::uint64_t inconsistent_rows = 0;
  bool reordered = false;
  bool operator==(const SeriesDataReport&) const = default;
};

struct ValidatedSeriesRows {
  std::vector<std::int64_t> times;
  ColumnVector<double> open;
  ColumnVector<double> high;
  ColumnVector<double> low;
  ColumnVector<double> close;
  SeriesDataReport report;
};

struct InvalidTime {
  static constexpr std::uint8_t CODE = 3;
  std::uint64_t index = 0;
  InvalidTimeReason reason = InvalidTimeReason::NotFinite;
  TimeUnitHint hint = TimeUnitHint::None;
  bool operator==(const InvalidTime&) const = default;
};

struct LengthMismatch {
  static constexpr std::uint8_t CODE = 4;
  std::uint64_t times = 0;
  std::uint64_t open = 0;
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::uint64_t close = 0;
  bool operator==(const LengthMismatch&) const = default;
};

// The codes continue the engine's own set-data error codes; the engine hands
// both variants on unchanged, so no text is attached here.
struct SeriesRowsError {
  std::variant<InvalidTime, LengthMismatch> detail;

  std::uint8_t code() const {
    return std::holds_alternative<InvalidTime>(detail) ? InvalidTime::CODE : LengthMismatch::CODE;
  }
  bool operator==(const SeriesRowsError&) const = default;
};

torvelane::foundation::Result<ValidatedSeriesRows, SeriesRowsError> validate_series_rows(
    std::span<const double> times, std::span<const double> open, std::span<const double> high,
    std::span<const double> low, std::span<const double> close);

}  // namespace lumetracharts::core
