// Level-of-detail summaries of one series: a pyramid of aligned blocks of
// 16^(k+1) rows, each naming six rows (first and last valid, lowest low,
// highest high, lowest and highest close), so that any row range is
// summarised exactly from a few dozen blocks. Blocks hold those rows with
// their values, so that blocks merge without reading the columns. Owned by the series' slot, UI thread only.
// Appending one row touches one block per level, one run of groups per power
// of two and the row's direction, and allocates only when a level, a table of
// runs or the direction table grows. A row changed further back refreshes
// every run that holds its group: up to twice as many as there are groups.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lumetracharts_core/column_allocator.hpp"
#include "lumetracharts_core/row_directions.hpp"
#include "lumetracharts_core/value_columns.hpp"

namespace lumetracharts::core {

inline constexpr std::uint64_t LOD_BLOCK_ROWS = 16;
inline constexpr std::uint32_t LOD_NO_ROW = 0xFFFFFFFFu;

// One cache line per block: a range reads a handful of blocks scattered over
// a long history, and a 56-byte block would straddle two lines in six of
// every eight places.
struct alignas(64) LodBlock {
  std::uint32_t first_valid = LOD_NO_ROW;
  std::uint32_t min_low = LOD_NO_ROW;
  std::uint32_t max_high = LOD_NO_ROW;
  std::uint32_t min_close = LOD_NO_ROW;
  std::uint32_t max_close = LOD_NO_ROW;
  std::uint32_t last_valid = LOD_NO_ROW;
  // The values at the four extreme rows, kept so that a merge compares
  // blocks without reading the columns: a range aggregate then touches the
  // rows only at its unaligned ends. Where there is no such row the value is
  // the infinity that no finite value loses to, so a merge is one comparison.
  double low_value = std::numeric_limits<double>::infinity();
  double high_value = -std::numeric_limits<double>::infinity();
  double min_close_value = std::numeric_limits<double>::infinity();
  double max_close_value = -std::numeric_limits<double>::infinity();

  // An empty block summarises whitespace only (or has not been computed).
  bool is_empty() const { return first_valid == LOD_NO_ROW; }
  // The summary of one row: infinite values never become extremes, but the
  // row still counts as valid.
  static LodBlock leaf(const ColumnRefs& columns, std::uint64_t row);
  // Ties keep the earlier side, so a left fold names the first row that
  // reaches each extreme.
  static LodBlock merge(const LodBlock& earlier, const LodBlock& later, const ColumnRefs& columns);

  bool operator==(const LodBlock&) const = default;
};

// A fold kept whole in one cache line, so that reading it costs one line.
struct alignas(64) LodFold {
  LodBlock block;
};

// What a range's lowest low and highest high need at one of its ends, which
// lies in a block of the first level: the low/high summaries of the blocks
// before that block in its group of 16, of the block itself, and of the
// blocks after it in the group, together in one cache line. A long range
// then reads one line at each end where the separate summaries took three;
// and as neighbouring ranges share an end, a row of ranges reads about one
// line per range. Rows are offsets from the group's first row, since a group
// holds 256 rows.
struct alignas(64) LodEdgeLine {
  enum Part : std::uint8_t { Before = 0, Self = 1, After = 2 };
  std::array<double, 3> low{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::infinity()};
  std::array<double, 3> high{-std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
  std::array<std::uint8_t, 3> min_low{};
  std::array<std::uint8_t, 3> max_high{};
  std::array<std::uint8_t, 3> first_valid{};
  std::array<std::uint8_t, 3> last_valid{};
  // Bit p set: part p holds whitespace only (or no blocks at all).
  std::uint8_t empty = 0b111;

  // Stores `of` as part `which`, without its close extremes and with its
  // rows counted from `group_row`; a missing extreme keeps its losing
  // infinity, which also marks it.
  void set(Part which, const LodBlock& of, std::uint64_t group_row);

  bool operator==(const LodEdgeLine&) const = default;
};

// The lowest low and highest high of a run of blocks, with the first rows
// that reach them; where the run has none, the losing infinity and no row.
// Two to a cache line, so that none straddles two.
struct alignas(32) LodLowHigh {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  std::uint32_t min_low = LOD_NO_ROW;
  std::uint32_t max_high = LOD_NO_ROW;

  bool operator==(const LodLowHigh&) const = default;
};

struct LodAggregate {
  // Distinct rows, ascending; the first `count` entries are meaningful.
  std::array<std::uint64_t, 6> rows{};
  // The range's summary itself, with the values at its extreme rows, so that
  // a caller merging the range needs not read those rows again.
  LodBlock summary;
  std::uint64_t count = 0;
  std::uint64_t levels_used = 0;
  std::uint64_t blocks_used = 0;
  std::uint64_t rows_visited = 0;

  std::span<const std::uint64_t> row_list() const { return {rows.data(), count}; }
};

// The distinct rows among the six a summary names, ascending, into the first
// entries of `rows`; answers how many.
std::uint64_t lod_named_rows(const LodBlock& summary, std::array<std::uint64_t, 6>& rows);

// Which extremes a range aggregate folds. A bar needs only its lowest low
// and highest high, and a single-value series' close extremes are those, so
// leaving the close extremes out halves the comparisons and the rows read at
// a range's ends.
enum class LodExtremes : std::uint8_t { All, LowHigh };

// What summarising a range read: stored summaries (a cache line each) and
// single column values.
struct LodReads {
  std::uint64_t summaries = 0;
  std::uint64_t values = 0;

  std::uint64_t bytes() const { return summaries * 64 + values * sizeof(double); }
};

class LodIndex {
 public:
  // Series this long keep no levels: rows are numbered in u32.
  static constexpr std::uint64_t MAX_ROWS = std::uint64_t{1} << 32;

  std::uint64_t level_count() const { return levels_.size(); }
  const ColumnVector<LodBlock>& level(std::uint64_t k) const { return levels_[k]; }

  // Sets the number of levels and of blocks per level for `rows` rows; new
  // blocks start empty.
  void resize(std::uint64_t rows);
  // Recomputes every block; returns the total number of blocks.
  std::uint64_t rebuild(const ColumnRefs& columns);
  // Recomputes the blocks over rows [from, to) and their ancestors after
  // those rows changed; returns the number of blocks recomputed.
  std::uint64_t update_range(const ColumnRefs& columns, std::uint64_t from, std::uint64_t to);
  // The rows a fold over [from, to) would name, from at most `level_limit`
  // levels of blocks plus the leaves at the unaligned ends. With LowHigh the
  // summary's close extremes are empty and the rows are those of the others.
  LodAggregate aggregate_range(const ColumnRefs& columns, std::uint64_t from, std::uint64_t to,
                               std::uint64_t level_limit, LodExtremes extremes = LodExtremes::All) const;
  // The summary aggregate_range gives for [from, to), read from the fewest
  // stored folds the blocks allow whatever the level: per level at most the
  // two folds at the range's ends, so a range of any length costs a few
  // cache lines. Adds what it read to `reads`.
  LodBlock summarize_range(const ColumnRefs& columns, std::uint64_t from, std::uint64_t to,
                           LodExtremes extremes, LodReads& reads) const;
  // Asks the memory for the cache lines that summarize_range of [from, to)
  // with these extremes reads far from the last range's: the rows at its
  // ends and the summaries there. The ranges of a row of pixel columns over
  // a long history lie kilobytes apart, by strides that vary with the bar
  // spacing and that the processor's own prefetchers do not follow; a
  // caller summarising such a row asks for a later range's lines while it
  // summarises the current one, so that their misses overlap.
  void prefetch_range(const ColumnRefs& columns, std::uint64_t from, std::uint64_t to,
                      LodExtremes extremes) const;
  // summarize_range of [from, to) after prefetch_range of [ahead_from,
  // ahead_to), the call a row of ranges makes once a range.
  LodBlock summarize_range_asking_ahead(const ColumnRefs& columns, std::uint64_t from, std::uint64_t to,
                                        std::uint64_t ahead_from, std::uint64_t ahead_to,
                                        LodExtremes extremes, LodReads& reads) const;
  // Every row's direction, kept with the summaries and exact while they are;
  // none while they are not (the rows then answer for themselves).
  const RowDirections* directions(const ColumnRefs& columns) const {
    return exact_rows_ == columns.rows && directions_.size() == columns.rows ? &directions_ : nullptr;
  }
  // The last row below `index` that is not whitespace, skipping whole blocks.
  std::optional<std::uint64_t> last_valid_row_before(const ColumnRefs& columns, std::uint64_t index) const;

  // The store changed rows without maintaining the summaries: they keep their
  // old content, and the next one-row append recomputes its blocks in full.
  void mark_unmaintained() {
    exact_rows_.reset();
    prefix_rows_.reset();
  }

 private:
  template <bool Closes>
  LodAggregate aggregate(const ColumnRefs& columns, std::uint64_t from, std::uint64_t to,
                         std::uint64_t level_limit) const;
  // summarize_range of [from, end), a non-empty range within the rows, with
  // the summaries exact.
  LodBlock summarize_exact(const ColumnRefs& columns, std::uint64_t from, std::uint64_t end,
                           LodExtremes extremes, LodReads& reads) const;
  // Whether summarising [from, end) takes the edge lines at its ends.
  bool reads_edge_lines(std::uint64_t from, std::uint64_t end, LodExtremes extremes) const;
  // prefetch_range of [from, end), a non-empty range within the rows, with
  // the summaries exact.
  void request_summary_lines(const ColumnRefs& columns, std::uint64_t from, std::uint64_t end,
                             LodExtremes extremes) const;
  template <bool Closes>
  LodBlock summarize(const ColumnRefs& columns, std::uint64_t from, std::uint64_t end, LodReads& reads) const;
  // Calls `piece(summaries, count)` left to right with stored summaries whose
  // fold is that of whole blocks [begin, end) of the first level.
  template <typename F>
  void for_each_block_piece(std::uint64_t level, std::uint64_t begin, std::uint64_t end, F&& piece) const;
  // The low/high summary of [from, end) from the edge lines at its two ends
  // and the two runs of whole groups between them; only for a range whose
  // ends lie in different groups of the first level.
  LodBlock summarize_between_edges(const ColumnRefs& columns, std::uint64_t from, std::uint64_t end,
                                   LodReads& reads) const;
  // The first and last valid rows of such a range, for one whose first or
  // last row is NaN in the column read there; out of line, being rare.
  [[gnu::noinline]] std::pair<std::uint32_t, std::uint32_t> valid_rows_between_edges(
      const ColumnRefs& columns, std::uint64_t from, std::uint64_t end, LodReads& reads) const;
  void refresh_edge_line(std::uint64_t block);
  // Recomputes the runs over blocks [first, end) of the second level and
  // every longer run that holds one of them, after those blocks changed.
  void refresh_group_runs(std::uint64_t first, std::uint64_t end);
  std::uint64_t append_last_row(const ColumnRefs& columns, std::uint64_t previous_levels);
  std::uint64_t overwrite_last_row(const ColumnRefs& columns);
  void compute_tail_prefixes(const ColumnRefs& columns);
  void grow_by_one_row(std::uint64_t rows);
  LodBlock fold_rows(const ColumnRefs& columns, std::uint64_t begin, std::uint64_t end) const;
  LodBlock fold_blocks(std::uint64_t level, std::uint64_t begin, std::uint64_t end,
                       const ColumnRefs& columns) const;
  LodBlock fold_children(std::uint64_t level, std::uint64_t block, const ColumnRefs& columns) const;
  std::uint64_t drop_levels(std::uint64_t rows);
  void sync_fold_sizes();
  void refresh_group_folds(std::uint64_t level, std::uint64_t group);
  void refresh_tail_folds(std::uint64_t level, std::uint64_t block, std::uint64_t row);
  // Calls `pieces(begin, end)` with the stored summaries whose left fold is
  // that of blocks [begin, end) of `level`, reading a few instead of all.
  template <typename F>
  void for_each_run_piece(std::uint64_t level, std::uint64_t begin, std::uint64_t end, F&& pieces) const;

  std::vector<ColumnVector<LodBlock>> levels_;
  // Per level and block, the fold of the blocks of its group of 16 siblings
  // up to and including it (prefix) and from it to the group's end (suffix),
  // valid with the blocks while they are exact: a range then reads one
  // summary for each end of a run of blocks instead of every block in it.
  // A suffix is only ever read, and only kept up to date, for a group whose
  // rows are all present.
  std::vector<ColumnVector<LodFold>> prefix_;
  std::vector<ColumnVector<LodFold>> suffix_;
  // Per block of the first level, its edge line, refreshed with the folds.
  // The part after the block is only read for a complete group, as a suffix.
  ColumnVector<LodEdgeLine> edges_;
  // Per power of two 2^p and block i of the second level (a group of 256
  // rows), the low/high of the run of blocks [i, i + 2^p), for each run that
  // lies within the level; kept with the blocks, so exact while they are.
  // The whole groups between a long range's edge lines are then two
  // overlapping runs whatever their number: of two equal extremes the
  // earlier run's row is the earlier or the same, so the later run wins only
  // when strictly better, as in a left fold. Neighbouring ranges read
  // neighbouring runs, so a row of ranges streams through one power's runs
  // instead of reading a block and the folds at its ends for each range.
  std::vector<ColumnVector<LodLowHigh>> group_runs_;
  // Refreshed for the rows every maintenance names, so exact with the
  // blocks; series too long for levels keep none.
  RowDirections directions_;
  // When set, every block is the exact fold of its rows among the first
  // `exact_rows_` rows, which is what lets an appended row be merged into its
  // blocks instead of refolding them.
  std::optional<std::uint64_t> exact_rows_ = 0;
  // Per level, the fold of the last block's content without its last child
  // (without its last row on level 0), valid for `prefix_rows_` rows: an
  // overwritten newest row then costs one merge per level.
  std::vector<LodBlock> tail_prefix_;
  std::optional<std::uint64_t> prefix_rows_;
};

inline LodBlock LodBlock::leaf(const ColumnRefs& columns, std::uint64_t row) {
  if (columns.is_whitespace(row)) {
    return {};
  }
  const auto r = static_cast<std::uint32_t>(row);
  LodBlock block;
  block.first_valid = r;
  block.last_valid = r;
  if (std::isfinite(columns.low[row])) {
    block.min_low = r;
    block.low_value = columns.low[row];
  }
  if (std::isfinite(columns.high[row])) {
    block.max_high = r;
    block.high_value = columns.high[row];
  }
  if (std::isfinite(columns.close[row])) {
    block.min_close = r;
    block.max_close = r;
    block.min_close_value = block.max_close_value = columns.close[row];
  }
  return block;
}

inline LodBlock LodBlock::merge(const LodBlock& earlier, const LodBlock& later, const ColumnRefs&) {
  if (earlier.is_empty()) {
    return later;
  }
  if (later.is_empty()) {
    return earlier;
  }
  // The later side wins only when strictly better. Extremes hold finite
  // values and missing ones the losing infinity, so the comparisons see no
  // NaN and a side without the extreme never wins.
  const auto pick = [](std::uint32_t& row, double& value, std::uint32_t a, double va, std::uint32_t b,
                       double vb, bool smaller) {
    const bool take_b = smaller ? vb < va : vb > va;
    row = take_b ? b : a;
    value = take_b ? vb : va;
  };
  LodBlock merged;
  merged.first_valid = earlier.first_valid;
  merged.last_valid = later.last_valid;
  pick(merged.min_low, merged.low_value, earlier.min_low, earlier.low_value, later.min_low, later.low_value,
       true);
  pick(merged.max_high, merged.high_value, earlier.max_high, earlier.high_value, later.max_high,
       later.high_value, false);
  pick(merged.min_close, merged.min_close_value, earlier.min_close, earlier.min_close_value, later.min_close,
       later.min_close_value, true);
  pick(merged.max_close, merged.max_close_value, earlier.max_close, earlier.max_close_value, later.max_close,
       later.max_close_value, false);
  return merged;
}

inline void LodEdgeLine::set(Part which, const LodBlock& of, std::uint64_t group_row) {
  const auto bit = static_cast<std::uint8_t>(1u << which);
  const LodBlock none;
  low[which] = of.low_value;
  high[which] = of.high_value;
  min_low[which] = max_high[which] = first_valid[which] = last_valid[which] = 0;
  if (of.is_empty()) {
    empty = static_cast<std::uint8_t>(empty | bit);
    low[which] = none.low_value;
    high[which] = none.high_value;
    return;
  }
  empty = static_cast<std::uint8_t>(empty & ~bit);
  const auto offset = [group_row](std::uint32_t row) { return static_cast<std::uint8_t>(row - group_row); };
  first_valid[which] = offset(of.first_valid);
  last_valid[which] = offset(of.last_valid);
  if (of.min_low != LOD_NO_ROW) {
    min_low[which] = offset(of.min_low);
  }
  if (of.max_high != LOD_NO_ROW) {
    max_high[which] = offset(of.max_high);
  }
}

}  // namespace lumetracharts::core
