// Conflation of the visible rows of one series into what a device pixel
// column can show: per column the first and last rows and the extremes.
// Below one device pixel per bar the rows of a column are merged (OHLC),
// decimated to first/lowest/highest/last (lines) or reduced to the largest
// magnitude (histograms); narrower still, the level-of-detail summaries give
// at most six candidate rows per column, so the cost follows the column
// count and not the series length. Frame building and hit testing call the
// same functions, so hit tests see the bars that are drawn. The buffer forms
// allocate nothing once the caller's buffers have grown.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lumetracharts_core/plot_list.hpp"
#include "lumetracharts_core/price_scale.hpp"
#include "lumetracharts_core/time_scale.hpp"
#include "lumetracharts_engine/frame_build_counters.hpp"

namespace lumetracharts::engine {

struct ConflationStats {
  std::uint64_t lod_level = 0;
  std::uint64_t lod_blocks = 0;
  std::uint64_t rows_scanned = 0;
  std::uint64_t candidate_rows = 0;
  // Summaries and column values read, counting each column of a row read.
  std::uint64_t bytes_read = 0;
  friend bool operator==(const ConflationStats&, const ConflationStats&) = default;
};

// Level by maximum, the rest by addition.
void fold_conflation_stats(FrameBuildCounters& counters, const ConflationStats& stats);

// `key` is the row's logical index, or its device column once rows are grouped.
struct ConflatedOhlcRow {
  double x = 0.0;  // device pixels
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;
  std::uint64_t row = 0;
  std::int64_t key = 0;
};

struct ConflatedHistogramRow {
  double x = 0.0;  // device pixels
  std::uint64_t row = 0;
  std::int64_t key = 0;
  // The row's value, which conflation had at hand: in a long history the
  // row lies anywhere in its column, and reading it again costs a miss.
  double value = 0.0;
};

struct HitTestBar {
  double x = 0.0;  // logical pixels
  std::int64_t key = 0;
  double y_high = 0.0;
  double y_low = 0.0;
};

// Rows kept between calls so that conflation allocates only while it grows.
struct ConflationScratch {
  struct ColumnRows {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    std::int64_t column = 0;
  };
  // What the device columns' first logical indexes depend on: the visible
  // range and every input of the time scale's index-to-x mapping. The series
  // of a frame share one time scale, so the first of them finds the column
  // edges and the rest reuse them.
  struct EdgeKey {
    std::int64_t from = 0;
    std::int64_t to = -1;
    double scale = 0.0;
    double width = 0.0;
    double bar_spacing = 0.0;
    double right_offset = 0.0;
    std::uint64_t bar_count = 0;
    std::optional<std::int64_t> base_index;
    bool operator==(const EdgeKey&) const = default;
  };
  std::vector<std::uint64_t> candidates;
  // Rows [first, end) of each non-empty device column on the summary path.
  std::vector<ColumnRows> column_rows;
  // The first logical index of each device column from from's to to's, then
  // to + 1, for `edge_key`; empty when not computed.
  std::vector<std::int64_t> column_edges;
  std::optional<EdgeKey> edge_key;
};

// The largest k <= levels with 16^k <= rows_per_pixel, at most 15; 0 for no
// levels or fewer than 16 rows per pixel.
std::uint64_t lod_level_for_rows_per_pixel(std::uint64_t levels, double rows_per_pixel);

// Rows from lower_bound(from) to upper_bound(to) that are not whitespace.
void non_whitespace_rows(const core::PlotList& view, std::int64_t from, std::int64_t to,
                         std::vector<std::uint64_t>& out);

// Appends the distinct rows among the group's first, lowest and highest
// finite value and last, ascending, skipping a row equal to out's last.
void push_m4_group(std::span<const double> values, std::span<const std::uint64_t> group,
                   std::vector<std::uint64_t>& out);

// from..to is the visible logical range, inclusive; bar_spacing is in
// logical pixels and scale in device pixels per logical pixel.
void conflate_rows_ohlc(const core::PlotList& view, std::int64_t from, std::int64_t to, double bar_spacing,
                        double scale, const core::TimeScale& time_scale, ConflationStats& stats,
                        ConflationScratch& scratch, std::vector<ConflatedOhlcRow>& out);
void conflate_rows_value(const core::PlotList& view, std::int64_t from, std::int64_t to, double bar_spacing,
                         double scale, const core::TimeScale& time_scale, ConflationStats& stats,
                         ConflationScratch& scratch, std::vector<std::uint64_t>& out);
void conflate_rows_histogram(const core::PlotList& view, std::int64_t from, std::int64_t to,
                             double bar_spacing, double scale, const core::TimeScale& time_scale,
                             ConflationStats& stats, ConflationScratch& scratch,
                             std::vector<ConflatedHistogramRow>& out);

// Screen bars of the conflated rows, same length and order: x / scale, and
// high + margin / 2 and low - margin / 2 (margin in price units) through the
// price scale. `out` is the caller's reused buffer.
void project_rows_for_hit_test(std::span<const ConflatedOhlcRow> rows, double scale,
                               const core::PriceScale& price_scale, double base, std::optional<double> margin,
                               std::vector<HitTestBar>& out);

}  // namespace lumetracharts::engine
