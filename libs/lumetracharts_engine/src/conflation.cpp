#include "lumetracharts_engine/conflation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <limits>

namespace lumetracharts::engine {

namespace {

constexpr std::int64_t kMaxIndex = std::numeric_limits<std::int64_t>::max() - 1;

std::int64_t saturate(double v) {
  if (std::isnan(v))
    return 0;
  if (v >= 9223372036854775807.0)
    return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0)
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

struct Columns {
  const core::TimeScale& time_scale;
  double scale;

  double device_x(std::int64_t index) const { return time_scale.index_to_x(index) * scale; }
  std::int64_t of(std::int64_t index) const { return saturate(std::floor(device_x(index))); }
};

bool grouped(double device_spacing) {
  return !(device_spacing >= 1.0);
}

// The highest high and lowest low of some rows, as folding std::fmax and
// std::fmin over them from the first row's values gives: NaN skipped, NaN
// only where every value is. From a kept value that is not NaN, one fmax step
// is the select below (a tie answers the new value, as fmax answers its
// second operand), which compiles to compares instead of a call and a branch
// per row; a fold that kept an infinity takes the library's own steps again,
// so NaN and infinities come out as they always did.
struct HighLow {
  double hi = -std::numeric_limits<double>::infinity();
  double lo = std::numeric_limits<double>::infinity();

  void add(double high, double low) {
    hi = high >= hi ? high : hi;
    lo = low <= lo ? low : lo;
  }
  bool needs_library_fold() const { return std::isinf(hi) || std::isinf(lo); }
};

template <typename RowAt>
HighLow fold_high_low(std::span<const double> high, std::span<const double> low, std::uint64_t count,
                      RowAt row_at) {
  HighLow out;
  for (std::uint64_t i = 0; i < count; ++i)
    out.add(high[row_at(i)], low[row_at(i)]);
  if (out.needs_library_fold() && count != 0) {
    out.hi = high[row_at(0)];
    out.lo = low[row_at(0)];
    for (std::uint64_t i = 0; i < count; ++i) {
      out.hi = std::fmax(out.hi, high[row_at(i)]);
      out.lo = std::fmin(out.lo, low[row_at(i)]);
    }
  }
  return out;
}

// Candidate rows without summaries are requested from memory a few columns
// ahead, about six columns' worth.
constexpr std::size_t kPrefetchCandidates = 32;

// How many columns ahead of the one being summarised the summaries' and
// rows' lines are asked for: enough to cover a miss to memory on a loaded
// machine, few enough that the lines are still in the second-level cache
// when their column comes.
constexpr std::size_t kColumnsAhead = 8;

// The first logical index of every device column from c0 to c1, then
// to + 1, into scratch.column_edges: the same for every series of a frame,
// so it is computed once for a key and then reused.
const std::vector<std::int64_t>& column_edges(std::int64_t from, std::int64_t to, std::int64_t c0,
                                              std::int64_t c1, double s, const Columns& columns,
                                              ConflationScratch& scratch) {
  const core::TimeScale& ts = columns.time_scale;
  const ConflationScratch::EdgeKey key{
      from,           to, columns.scale, ts.width(), ts.bar_spacing(), ts.right_offset(), ts.bar_count(),
      ts.base_index()};
  auto& edges = scratch.column_edges;
  if (scratch.edge_key == key && !edges.empty())
    return edges;
  scratch.edge_key.reset();
  edges.clear();
  edges.reserve(static_cast<std::uint64_t>(c1) - static_cast<std::uint64_t>(c0) + 2);
  const double x0 = columns.device_x(0);
  // The first index at or after `from` in column k or a later one, at most
  // to + 1. Columns never decrease with the index (each step of the mapping
  // is monotonic), so column k's indexes run from its first index up to the
  // next column's first index: each edge is found once, from its estimate.
  // The estimate only saves steps, so a product stands in for the division.
  const double per_pixel = 1.0 / s;
  const auto first_index_of = [&](std::int64_t k) {
    std::int64_t h = std::max(from, saturate(std::ceil((static_cast<double>(k) - x0) * per_pixel)));
    h = std::min(h, to + 1);
    while (h <= to && columns.of(h) < k)
      ++h;
    while (h > from && columns.of(h - 1) >= k)
      --h;
    return h;
  };
  for (std::int64_t k = c0;; ++k) {
    edges.push_back(first_index_of(k));
    if (k == c1)
      break;
  }
  // Logical indexes are whole, so a column's rows end where the next
  // column's begin (to + 1 cannot overflow, as `to` stays below the largest
  // index).
  edges.push_back(to + 1);
  scratch.edge_key = key;
  return edges;
}

// The rows [first, end) of every device column from from's to to's, in
// order, into scratch.column_rows (a column without rows gets an empty
// range); answers how many columns that is at most, 0 for none.
std::uint64_t column_row_ranges(const core::PlotList& view, std::int64_t from, std::int64_t to, double s,
                                const Columns& columns, ConflationScratch& scratch) {
  auto& ranges = scratch.column_rows;
  ranges.clear();
  const std::int64_t c0 = columns.of(from);
  const std::int64_t c1 = columns.of(to);
  if (c1 < c0)
    return 0;
  // Every column holds at least one index when a bar is narrower than a
  // pixel, so the column span never exceeds the index span.
  const auto span = static_cast<std::uint64_t>(c1) - static_cast<std::uint64_t>(c0);
  const std::uint64_t reserve =
      std::min(span, static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from)) + 1;
  ranges.reserve(reserve);
  const std::vector<std::int64_t>& edges = column_edges(from, to, c0, c1, s, columns, scratch);
  std::int64_t h = edges.front();
  std::uint64_t first_row = view.lower_bound_time(h);
  for (std::size_t i = 1; i < edges.size(); ++i) {
    const std::int64_t next = edges[i];
    if (next > h) {
      const std::uint64_t end_row = view.lower_bound_time(next);
      ranges.push_back({first_row, end_row, c0 + static_cast<std::int64_t>(i - 1)});
      first_row = end_row;
    }
    h = next;
  }
  return reserve;
}

// How many distinct rows a summary names that has a first and last valid
// row, its lowest low and highest high and no close extremes: the two
// extremes lie between the other two, so no sort is needed.
std::uint64_t low_high_rows(const core::LodBlock& s) {
  const std::uint32_t first = s.first_valid;
  const std::uint32_t last = s.last_valid;
  return 1 + std::uint64_t{last != first} + std::uint64_t{s.min_low != first && s.min_low != last} +
         std::uint64_t{s.max_high != first && s.max_high != last && s.max_high != s.min_low};
}

bool has_low_high_only(const core::LodBlock& s) {
  return s.min_low != core::LOD_NO_ROW && s.max_high != core::LOD_NO_ROW && s.min_close == core::LOD_NO_ROW &&
         s.max_close == core::LOD_NO_ROW;
}

// On the summary path every non-empty column is one group whose summary is
// already at hand: a sink turns it into the output without grouping the
// candidates again or reading the extreme rows back from the columns.
template <typename Sink>
void lod_candidates(const core::PlotList& view, std::int64_t from, std::int64_t to, double s,
                    const Columns& columns, ConflationStats& stats, ConflationScratch& scratch, Sink& sink) {
  const std::uint64_t reserve = column_row_ranges(view, from, to, s, columns, scratch);
  if (reserve == 0)
    return;
  sink.reserve(reserve);
  const auto& ranges = scratch.column_rows;
  // The summaries and column pointers are looked up once for all columns.
  const core::LodIndex& summaries = *view.summaries();
  const core::ColumnRefs refs = view.columns().refs();
  // The column ranges are all known before the first summary is read: each
  // column asks for the lines of the one kColumnsAhead later, so that those
  // are on their way while this one is summarised.
  for (std::size_t i = 0; i < std::min(kColumnsAhead, ranges.size()); ++i)
    summaries.prefetch_range(refs, ranges[i].first, ranges[i].end, sink.extremes);
  core::LodReads reads;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const bool ahead = i + kColumnsAhead < ranges.size();
    core::LodBlock summary = summaries.summarize_range_asking_ahead(
        refs, ranges[i].first, ranges[i].end, ahead ? ranges[i + kColumnsAhead].first : 0,
        ahead ? ranges[i + kColumnsAhead].end : 0, sink.extremes, reads);
    if (sink.extremes != core::LodExtremes::All && sink.needs_all_extremes(summary))
      summary =
          summaries.summarize_range(refs, ranges[i].first, ranges[i].end, core::LodExtremes::All, reads);
    if (!summary.is_empty())
      stats.candidate_rows += sink.column(ranges[i].column, summary);
  }
  stats.lod_blocks += reads.summaries;
  stats.rows_scanned += reads.values;
  stats.bytes_read += reads.bytes();
}

// A sink that can fold a column's rows itself takes them as one run instead
// of through a list of candidates: the run streams and needs no column per
// row.
template <typename Sink>
concept FoldsRows = requires(Sink& sink, const core::ColumnRefs& refs) {
  { sink.rows(std::int64_t{0}, std::uint64_t{0}, std::uint64_t{1}, refs) } -> std::same_as<std::uint64_t>;
};

// Without the summaries, fills scratch.candidates, or with rows narrower than
// a pixel hands a sink that folds rows each column's run; with them, hands
// each column's summary to the sink instead and only counts the candidates.
// Returns whether the sink was given the columns.
template <typename Sink>
bool candidates(const core::PlotList& view, std::int64_t from, std::int64_t to, double s,
                const Columns& columns, ConflationStats& stats, ConflationScratch& scratch, Sink& sink,
                std::uint64_t columns_per_row) {
  std::vector<std::uint64_t>& out = scratch.candidates;
  stats = {};
  out.clear();
  to = std::min(to, kMaxIndex);
  const core::LodIndex* summaries = view.summaries();
  std::uint64_t level = 0;
  if (std::isfinite(s) && s > 0.0 && s < 1.0 && summaries != nullptr)
    level = lod_level_for_rows_per_pixel(summaries->level_count(), 1.0 / s);
  if (level != 0) {
    stats.lod_level = level;
    if (from <= to)
      lod_candidates(view, from, to, s, columns, stats, scratch, sink);
    return true;
  }
  if constexpr (FoldsRows<Sink>) {
    if (grouped(s)) {
      if (from <= to) {
        const std::uint64_t reserve = column_row_ranges(view, from, to, s, columns, scratch);
        sink.reserve(reserve);
        const core::ColumnRefs refs = view.columns().refs();
        for (const ConflationScratch::ColumnRows& run : scratch.column_rows) {
          if (run.end > run.first)
            stats.candidate_rows += sink.rows(run.column, run.first, run.end, refs);
        }
        const auto [lb, ub] = view.time_index().index_range(from, to);
        stats.rows_scanned = ub > lb ? ub - lb : 0;
        stats.bytes_read = stats.rows_scanned * columns_per_row * sizeof(double);
      }
      return true;
    }
  }
  non_whitespace_rows(view, from, to, out);
  const auto [lb, ub] = view.time_index().index_range(from, to);
  stats.rows_scanned = ub > lb ? ub - lb : 0;
  stats.candidate_rows = out.size();
  stats.bytes_read = stats.rows_scanned * columns_per_row * sizeof(double);
  return false;
}

// Calls `group(begin, end, column)` for each run of candidates in one column.
template <typename F>
void for_each_group(const core::PlotList& view, std::span<const std::uint64_t> rows, const Columns& columns,
                    F&& group) {
  const core::TimeIndex& index = view.time_index();
  std::size_t begin = 0;
  std::int64_t column = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::int64_t c = columns.of(index.logical_of(rows[i]));
    if (i == 0) {
      column = c;
    } else if (c != column) {
      group(begin, i, column);
      begin = i;
      column = c;
    }
  }
  if (!rows.empty())
    group(begin, rows.size(), column);
}

}  // namespace

void fold_conflation_stats(FrameBuildCounters& counters, const ConflationStats& stats) {
  counters.lod_level = std::max(counters.lod_level, stats.lod_level);
  counters.lod_blocks += stats.lod_blocks;
  counters.rows_scanned += stats.rows_scanned;
  counters.candidate_rows += stats.candidate_rows;
  counters.bytes_read += stats.bytes_read;
}

std::uint64_t lod_level_for_rows_per_pixel(std::uint64_t levels, double rows_per_pixel) {
  std::uint64_t k = 0;
  double block = 16.0;
  while (k < levels && k < 15 && block <= rows_per_pixel) {
    ++k;
    block *= 16.0;
  }
  return k;
}

void non_whitespace_rows(const core::PlotList& view, std::int64_t from, std::int64_t to,
                         std::vector<std::uint64_t>& out) {
  const auto [lb, ub] = view.time_index().index_range(from, to);
  if (ub <= lb)
    return;
  // The bounds come from the series' own index, so every row is in its
  // columns: the column pointers are looked up once instead of per row.
  const core::ColumnRefs refs = view.columns().refs();
  const std::size_t start = out.size();
  out.resize(start + (ub - lb));
  std::uint64_t* at = out.data() + start;
  for (std::uint64_t row = lb; row < ub; ++row) {
    *at = row;
    at += refs.is_whitespace(row) ? 0 : 1;
  }
  out.resize(static_cast<std::size_t>(at - out.data()));
}

void push_m4_group(std::span<const double> values, std::span<const std::uint64_t> group,
                   std::vector<std::uint64_t>& out) {
  if (group.empty())
    return;
  std::uint64_t lowest = group.front();
  std::uint64_t highest = group.front();
  bool any_finite = false;
  for (const std::uint64_t row : group) {
    const double v = values[row];
    if (!std::isfinite(v))
      continue;
    if (!any_finite) {
      lowest = highest = row;
      any_finite = true;
    } else {
      if (v < values[lowest])
        lowest = row;
      if (v > values[highest])
        highest = row;
    }
  }
  std::uint64_t picks[4] = {group.front(), std::min(lowest, highest), std::max(lowest, highest),
                            group.back()};
  for (const std::uint64_t row : picks) {
    if (out.empty() || out.back() < row)
      out.push_back(row);
  }
}

void conflate_rows_ohlc(const core::PlotList& view, std::int64_t from, std::int64_t to, double bar_spacing,
                        double scale, const core::TimeScale& time_scale, ConflationStats& stats,
                        ConflationScratch& scratch, std::vector<ConflatedOhlcRow>& out) {
  out.clear();
  const Columns columns{time_scale, scale};
  const double s = bar_spacing * scale;
  const core::ValueColumns& v = view.columns();
  const auto open = v.open(), high = v.high(), low = v.low(), close = v.close();
  // The summary holds the column's highest high and lowest low with their
  // values (validated rows are finite or whitespace, so these are the
  // merge's); only a column without one merges its candidates' values, NaN
  // then. A column's first and last rows border the neighbouring columns',
  // so their reads stream where the extremes' would be scattered.
  struct Sink {
    std::vector<ConflatedOhlcRow>& out;
    std::span<const double> open, high, low, close;
    // A bar takes the extremes' values and its first and last rows; only a
    // column without a finite low or high merges its candidates, all six.
    core::LodExtremes extremes = core::LodExtremes::LowHigh;
    static bool needs_all_extremes(const core::LodBlock& summary) {
      return summary.min_low == core::LOD_NO_ROW || summary.max_high == core::LOD_NO_ROW;
    }
    void reserve(std::uint64_t columns) { out.reserve(columns); }
    // Answers how many rows the summary names.
    std::uint64_t column(std::int64_t column, const core::LodBlock& summary) {
      const std::uint64_t first = summary.first_valid;
      const std::uint64_t last = summary.last_valid;
      if (has_low_high_only(summary)) {
        out.push_back({static_cast<double>(column), open[first], summary.high_value, summary.low_value,
                       close[last], last, column});
        return low_high_rows(summary);
      }
      std::array<std::uint64_t, 6> named;
      const std::uint64_t count = core::lod_named_rows(summary, named);
      const std::span<const std::uint64_t> rows(named.data(), count);
      double hi = summary.high_value;
      if (summary.max_high == core::LOD_NO_ROW) {
        hi = high[rows.front()];
        for (const std::uint64_t row : rows)
          hi = std::fmax(hi, high[row]);
      }
      double lo = summary.low_value;
      if (summary.min_low == core::LOD_NO_ROW) {
        lo = low[rows.front()];
        for (const std::uint64_t row : rows)
          lo = std::fmin(lo, low[row]);
      }
      out.push_back({static_cast<double>(column), open[first], hi, lo, close[last], last, column});
      return count;
    }
    // The extremes skip NaN, so whitespace rows (NaN throughout) leave them
    // alone and the run folds without a test per row.
    std::uint64_t rows(std::int64_t column, std::uint64_t first, std::uint64_t end,
                       const core::ColumnRefs& refs) {
      std::uint64_t valid = 0;
      std::uint64_t front = end, back = end;
      for (std::uint64_t row = first; row < end; ++row) {
        if (!refs.is_whitespace(row)) {
          front = front == end ? row : front;
          back = row;
          ++valid;
        }
      }
      if (valid == 0)
        return 0;
      const HighLow folded =
          fold_high_low(high, low, end - first, [first](std::uint64_t i) { return first + i; });
      out.push_back(
          {static_cast<double>(column), open[front], folded.hi, folded.lo, close[back], back, column});
      return valid;
    }
  } sink{out, open, high, low, close};
  // Each row costs its open (the whitespace test), high and low; the close
  // only at a column's last row.
  if (candidates(view, from, to, s, columns, stats, scratch, sink, view.columns().is_single() ? 1 : 3))
    return;
  const auto& rows = scratch.candidates;
  const core::TimeIndex& index = view.time_index();
  if (!grouped(s)) {
    out.reserve(rows.size());
    for (const std::uint64_t row : rows) {
      const std::int64_t logical = index.logical_of(row);
      out.push_back({columns.device_x(logical), open[row], high[row], low[row], close[row], row, logical});
    }
    return;
  }
  out.reserve(rows.size());
  for_each_group(view, rows, columns, [&](std::size_t begin, std::size_t end, std::int64_t column) {
    const HighLow extremes =
        fold_high_low(high, low, end - begin, [&rows, begin](std::uint64_t i) { return rows[begin + i]; });
    const std::uint64_t last = rows[end - 1];
    out.push_back({static_cast<double>(column), open[rows[begin]], extremes.hi, extremes.lo, close[last],
                   last, column});
  });
}

void conflate_rows_value(const core::PlotList& view, std::int64_t from, std::int64_t to, double bar_spacing,
                         double scale, const core::TimeScale& time_scale, ConflationStats& stats,
                         ConflationScratch& scratch, std::vector<std::uint64_t>& out) {
  out.clear();
  const Columns columns{time_scale, scale};
  const double s = bar_spacing * scale;
  // The summary of a column names its first, lowest-close, highest-close and
  // last row, ties to the earliest and infinities never extremes: the
  // decimation's own picks, found without reading the values again.
  // A single column's close extremes are its low and high ones.
  struct Sink {
    std::vector<std::uint64_t>& out;
    core::LodExtremes extremes;
    static bool needs_all_extremes(const core::LodBlock&) { return false; }
    void reserve(std::uint64_t columns) { out.reserve(4 * columns); }
    std::uint64_t column(std::int64_t, const core::LodBlock& summary) {
      const bool all = extremes == core::LodExtremes::All;
      const std::uint32_t min_close = all ? summary.min_close : summary.min_low;
      const std::uint32_t max_close = all ? summary.max_close : summary.max_high;
      const std::uint64_t first = summary.first_valid;
      const std::uint64_t lowest = min_close == core::LOD_NO_ROW ? first : min_close;
      const std::uint64_t highest = max_close == core::LOD_NO_ROW ? first : max_close;
      const std::uint64_t picks[4] = {first, std::min(lowest, highest), std::max(lowest, highest),
                                      summary.last_valid};
      for (const std::uint64_t row : picks) {
        if (out.empty() || out.back() < row)
          out.push_back(row);
      }
      if (has_low_high_only(summary))
        return low_high_rows(summary);
      std::array<std::uint64_t, 6> named;
      return core::lod_named_rows(summary, named);
    }
  } sink{out, view.columns().is_single() ? core::LodExtremes::LowHigh : core::LodExtremes::All};
  // Each row costs its open (the whitespace test) and close.
  if (candidates(view, from, to, s, columns, stats, scratch, sink, view.columns().is_single() ? 1 : 2))
    return;
  const auto& rows = scratch.candidates;
  if (!grouped(s)) {
    out.assign(rows.begin(), rows.end());
    return;
  }
  const auto values = view.columns().close();
  out.reserve(rows.size());
  std::size_t requested = 0;
  const auto request_until = [&](std::size_t until) {
    for (; requested < std::min(until, rows.size()); ++requested)
      __builtin_prefetch(&values[rows[requested]]);
  };
  request_until(kPrefetchCandidates);
  for_each_group(view, rows, columns, [&](std::size_t begin, std::size_t end, std::int64_t) {
    request_until(end + kPrefetchCandidates);
    push_m4_group(values, std::span<const std::uint64_t>(rows).subspan(begin, end - begin), out);
  });
}

namespace {

// Only a strictly larger magnitude wins; a kept value without one (NaN in an
// OHLC row) gives way to any that has one.
bool larger_magnitude(double candidate, double kept) {
  const double a = std::fabs(candidate);
  const double b = std::fabs(kept);
  return a > b || (std::isnan(b) && !std::isnan(a));
}

}  // namespace

void conflate_rows_histogram(const core::PlotList& view, std::int64_t from, std::int64_t to,
                             double bar_spacing, double scale, const core::TimeScale& time_scale,
                             ConflationStats& stats, ConflationScratch& scratch,
                             std::vector<ConflatedHistogramRow>& out) {
  out.clear();
  const Columns columns{time_scale, scale};
  const double s = bar_spacing * scale;
  const auto values = view.columns().close();
  // A single column's summary holds the values of its lowest and highest
  // rows, so only the first and last rows (which stream) are read; the
  // close of an OHLC row at another extreme is not in the summary.
  // Its low and high extremes are its close ones, and all a single column's
  // summary needs.
  struct Sink {
    std::vector<ConflatedHistogramRow>& out;
    std::span<const double> values;
    bool single;
    core::LodExtremes extremes;
    static bool needs_all_extremes(const core::LodBlock&) { return false; }
    void reserve(std::uint64_t columns) { out.reserve(columns); }
    std::uint64_t column(std::int64_t column, const core::LodBlock& summary) {
      const auto value_of = [&](std::uint64_t row) {
        if (single && row == summary.min_low)
          return summary.low_value;
        if (single && row == summary.max_high)
          return summary.high_value;
        return values[row];
      };
      if (single && has_low_high_only(summary)) {
        // Ascending, with a repeated row at worst, which cannot be strictly
        // larger than itself.
        const std::uint64_t lowest = summary.min_low;
        const std::uint64_t highest = summary.max_high;
        const std::uint64_t rows[4] = {summary.first_valid, std::min(lowest, highest),
                                       std::max(lowest, highest), summary.last_valid};
        std::uint64_t kept = rows[0];
        double kept_value = value_of(kept);
        for (const std::uint64_t row : std::span<const std::uint64_t>(rows).subspan(1)) {
          const double value = value_of(row);
          const bool take = larger_magnitude(value, kept_value);
          kept = take ? row : kept;
          kept_value = take ? value : kept_value;
        }
        out.push_back({static_cast<double>(column), kept, column, kept_value});
        return low_high_rows(summary);
      }
      std::array<std::uint64_t, 6> named;
      const std::uint64_t count = core::lod_named_rows(summary, named);
      const std::span<const std::uint64_t> rows(named.data(), count);
      std::uint64_t kept = rows.front();
      double kept_value = value_of(kept);
      for (const std::uint64_t row : rows.subspan(1)) {
        const double value = value_of(row);
        if (larger_magnitude(value, kept_value)) {
          kept = row;
          kept_value = value;
        }
      }
      out.push_back({static_cast<double>(column), kept, column, kept_value});
      return count;
    }
    // The first valid row is kept until a strictly larger magnitude comes;
    // whitespace (NaN) never wins.
    std::uint64_t rows(std::int64_t column, std::uint64_t first, std::uint64_t end,
                       const core::ColumnRefs& refs) {
      std::uint64_t valid = 0;
      std::uint64_t kept = end;
      double kept_value = 0.0;
      // larger_magnitude as selects rather than branches: which row wins is
      // as unpredictable as the values.
      for (std::uint64_t row = first; row < end; ++row) {
        const bool counts = !refs.is_whitespace(row);
        const double value = values[row];
        const double a = std::fabs(value);
        const double b = std::fabs(kept_value);
        const bool take = counts & ((kept == end) | (a > b) | ((b != b) & (a == a)));
        kept = take ? row : kept;
        kept_value = take ? value : kept_value;
        valid += counts ? 1 : 0;
      }
      if (valid != 0)
        out.push_back({static_cast<double>(column), kept, column, kept_value});
      return valid;
    }
  } sink{out, values, view.columns().is_single(),
         view.columns().is_single() ? core::LodExtremes::LowHigh : core::LodExtremes::All};
  if (candidates(view, from, to, s, columns, stats, scratch, sink, view.columns().is_single() ? 1 : 2))
    return;
  const auto& rows = scratch.candidates;
  const core::TimeIndex& index = view.time_index();
  out.reserve(rows.size());
  if (!grouped(s)) {
    for (const std::uint64_t row : rows) {
      const std::int64_t logical = index.logical_of(row);
      out.push_back({columns.device_x(logical), row, logical, values[row]});
    }
    return;
  }
  std::size_t requested = 0;
  const auto request_until = [&](std::size_t until) {
    for (; requested < std::min(until, rows.size()); ++requested)
      __builtin_prefetch(&values[rows[requested]]);
  };
  request_until(kPrefetchCandidates);
  for_each_group(view, rows, columns, [&](std::size_t begin, std::size_t end, std::int64_t column) {
    request_until(end + kPrefetchCandidates);
    std::uint64_t kept = rows[begin];
    for (std::size_t i = begin + 1; i < end; ++i) {
      if (larger_magnitude(values[rows[i]], values[kept]))
        kept = rows[i];
    }
    out.push_back({static_cast<double>(column), kept, column, values[kept]});
  });
}

void project_rows_for_hit_test(std::span<const ConflatedOhlcRow> rows, double scale,
                               const core::PriceScale& price_scale, double base, std::optional<double> margin,
                               std::vector<HitTestBar>& out) {
  out.clear();
  out.reserve(rows.size());
  const double half = margin ? *margin / 2.0 : 0.0;
  for (const ConflatedOhlcRow& r : rows) {
    out.push_back({r.x / scale, r.key, price_scale.price_to_coordinate(r.high + half, base),
                   price_scale.price_to_coordinate(r.low - half, base)});
  }
}

}  // namespace lumetracharts::engine
