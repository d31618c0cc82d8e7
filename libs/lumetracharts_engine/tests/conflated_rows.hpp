// The conflation of one series with a scratch of its own, as the first
// series of a frame meets it: the tests' way to ask for the rows without
// keeping buffers between calls.
#pragma once

#include <cstdint>
#include <vector>

#include "lumetracharts_engine/conflation.hpp"

namespace lumetracharts::engine::test {

// Both from and to are row indices of the view, and both ends count: the tests pass 0 and 7 to
// cover eight rows. The counters land in the caller's stats, so a test can read them after the
// rows are returned.
inline std::vector<ConflatedOhlcRow> fresh_ohlc_rows(const core::PlotList& view, std::int64_t from,
                                                     std::int64_t to, double bar_spacing, double scale,
                                                     const core::TimeScale& time_scale,
                                                     ConflationStats& stats) {
  // A local scratch holds no column edges from an earlier call, which is what lets a test compare
  // a reused scratch with this result.
  ConflationScratch scratch;
  std::vector<ConflatedOhlcRow> out;
  conflate_rows_ohlc(view, from, to, bar_spacing, scale, time_scale, stats, scratch, out);
  return out;
}

// Gives row indices instead of merged bars, because one column of a line may keep up to four of
// its rows.
inline std::vector<std::uint64_t> fresh_value_rows(const core::PlotList& view, std::int64_t from,
                                                   std::int64_t to, double bar_spacing, double scale,
                                                   const core::TimeScale& time_scale,
                                                   ConflationStats& stats) {
  ConflationScratch scratch;
  std::vector<std::uint64_t> out;
  conflate_rows_value(view, from, to, bar_spacing, scale, time_scale, stats, scratch, out);
  return out;
}

// Gives one entry per column: the row whose value has the largest magnitude, together with that
// value.
inline std::vector<ConflatedHistogramRow> fresh_histogram_rows(const core::PlotList& view, std::int64_t from,
                                                               std::int64_t to, double bar_spacing,
                                                               double scale,
                                                               const core::TimeScale& time_scale,
                                                               ConflationStats& stats) {
  ConflationScratch scratch;
  std::vector<ConflatedHistogramRow> out;
  conflate_rows_histogram(view, from, to, bar_spacing, scale, time_scale, stats, scratch, out);
  return out;
}

}  // namespace lumetracharts::engine::test
