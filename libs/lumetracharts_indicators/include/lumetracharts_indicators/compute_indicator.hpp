// compute_indicator: the one entry point of the kernels. It reads borrowed
// columns, refills the state's output buffers from a given row on and advances
// the running state to the rows at hand. No allocation once the buffers have
// grown to the row counts in use; never fails on data (NaN values and periods
// far beyond the rows only leave values NaN or outputs empty).
#pragma once

#include <cstdint>
#include <span>

#include "lumetracharts_indicators/kernel_state.hpp"

namespace lumetracharts::indicators {

// The source's columns; a single-value source passes its value column as
// high, low and close. The row count is the shortest of times, high, low and
// close; volume may be shorter (rows past it weigh 1) or empty.
struct IndicatorInputs {
  std::span<const std::int64_t> times;
  std::span<const double> high;
  std::span<const double> low;
  std::span<const double> close;
  std::span<const double> volume;

  std::uint64_t rows() const;
};

// Fills the output buffers with the values of rows max(warm-up, from_row) to
// n - 1. The caller promises that rows below from_row are the rows of the
// previous run; a run from row 0 gives the same values as any sequence of
// incremental runs.
void compute_indicator(KernelState& state, const IndicatorInputs& inputs, std::uint64_t from_row);

}  // namespace lumetracharts::indicators
