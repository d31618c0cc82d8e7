#include "lumetracharts_core/lod_index.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace lumetracharts::core {

namespace {

std::uint64_t ceil_div(std::uint64_t value, std::uint64_t divisor) {
  return value / divisor + (value % divisor != 0);
}

// Takes (candidate, candidate_row) over (value, row) where the candidate is
// strictly lower (higher), without a branch: the compilers turn a select of
// doubles into a jump, which in a column of prices is a coin toss. The
// processor's own minimum keeps the second operand on a tie and on NaN.
template <bool Lowest>
inline void take_strictly_better(double& value, std::uint32_t& row, double candidate,
                                 std::uint32_t candidate_row) {
  const bool better = Lowest ? candidate < value : candidate > value;
  row ^= (row ^ candidate_row) & (0u - static_cast<std::uint32_t>(better));
#if defined(__SSE2__) || defined(_M_X64)
  const __m128d c = _mm_set_sd(candidate);
  const __m128d v = _mm_set_sd(value);
  value = _mm_cvtsd_f64(Lowest ? _mm_min_sd(c, v) : _mm_max_sd(c, v));
#else
  value = better ? candidate : value;
#endif
}

// Into the second-level cache rather than the first: a row of ranges asks
// for about a dozen lines a range, several ranges ahead, more than the first
// level has buffers for misses, and a request that finds them all taken
// holds the thread up until one frees.
//
// As an instruction the compiler must keep: GCC takes a function that only
// prefetches for one without effects, and drops calls to it made from
// within this file.
inline void request_line(const void* line) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  asm volatile("prefetcht1 %0" : : "m"(*static_cast<const char*>(line)));
#else
  __builtin_prefetch(line, 0, 2);
#endif
}

}  // namespace

void LodIndex::resize(std::uint64_t rows) {
  std::uint64_t levels = 0;
  std::array<std::uint64_t, 8> sizes{};
  for (std::uint64_t a = rows; a > LOD_BLOCK_ROWS - 1 && levels < sizes.size();) {
    a = ceil_div(a, LOD_BLOCK_ROWS);
    sizes[levels++] = a;
  }
  levels_.resize(levels);
  for (std::uint64_t k = 0; k < levels; ++k) {
    levels_[k].resize(sizes[k]);
  }
  sync_fold_sizes();
}

void LodIndex::sync_fold_sizes() {
  prefix_.resize(levels_.size());
  suffix_.resize(levels_.size());
  for (std::uint64_t k = 0; k < levels_.size(); ++k) {
    prefix_[k].resize(levels_[k].size());
    suffix_[k].resize(levels_[k].size());
  }
  edges_.resize(levels_.empty() ? 0 : levels_[0].size());
  const std::uint64_t groups = levels_.size() > 1 ? levels_[1].size() : 0;
  group_runs_.resize(static_cast<std::size_t>(std::bit_width(groups)));
  for (std::uint64_t p = 0; p < group_runs_.size(); ++p) {
    group_runs_[p].resize(groups - (std::uint64_t{1} << p) + 1);
  }
}

void LodIndex::refresh_group_runs(std::uint64_t first, std::uint64_t end) {
  if (group_runs_.empty() || first >= end) {
    return;
  }
  const ColumnVector<LodBlock>& groups = levels_[1];
  ColumnVector<LodLowHigh>& single = group_runs_[0];
  for (std::uint64_t g = first; g < end; ++g) {
    const LodBlock& b = groups[g];
    single[g] = {b.low_value, b.high_value, b.min_low, b.max_high};
  }
  // A run of 2^p blocks joins the two runs of half its length: those that
  // hold a changed block were refreshed first, the others were exact.
  for (std::uint64_t p = 1; p < group_runs_.size(); ++p) {
    const std::uint64_t half = std::uint64_t{1} << (p - 1);
    const ColumnVector<LodLowHigh>& halves = group_runs_[p - 1];
    ColumnVector<LodLowHigh>& runs = group_runs_[p];
    const std::uint64_t begin = first + 1 > 2 * half ? first + 1 - 2 * half : 0;
    const std::uint64_t stop = std::min<std::uint64_t>(end, runs.size());
    for (std::uint64_t i = begin; i < stop; ++i) {
      LodLowHigh joined = halves[i];
      take_strictly_better<true>(joined.low, joined.min_low, halves[i + half].low, halves[i + half].min_low);
      take_strictly_better<false>(joined.high, joined.max_high, halves[i + half].high,
                                  halves[i + half].max_high);
      runs[i] = joined;
    }
  }
}

void LodIndex::refresh_edge_line(std::uint64_t block) {
  const std::uint64_t in_group = block % LOD_BLOCK_ROWS;
  const std::uint64_t group_row = (block - in_group) * LOD_BLOCK_ROWS;
  const LodBlock none;
  LodEdgeLine& line = edges_[block];
  line.set(LodEdgeLine::Before, in_group == 0 ? none : prefix_[0][block - 1].block, group_row);
  line.set(LodEdgeLine::Self, levels_[0][block], group_row);
  const bool last = in_group == LOD_BLOCK_ROWS - 1 || block + 1 >= levels_[0].size();
  line.set(LodEdgeLine::After, last ? none : suffix_[0][block + 1].block, group_row);
}

void LodIndex::refresh_group_folds(std::uint64_t level, std::uint64_t group) {
  const ColumnVector<LodBlock>& blocks = levels_[level];
  const std::uint64_t begin = group * LOD_BLOCK_ROWS;
  const std::uint64_t end = std::min<std::uint64_t>(begin + LOD_BLOCK_ROWS, blocks.size());
  const ColumnRefs none;
  LodBlock acc;
  for (std::uint64_t b = begin; b < end; ++b) {
    acc = LodBlock::merge(acc, blocks[b], none);
    prefix_[level][b].block = acc;
  }
  acc = {};
  for (std::uint64_t b = end; b-- > begin;) {
    acc = LodBlock::merge(blocks[b], acc, none);
    suffix_[level][b].block = acc;
  }
  if (level == 0) {
    for (std::uint64_t b = begin; b < end; ++b) {
      refresh_edge_line(b);
    }
  }
}

void LodIndex::refresh_tail_folds(std::uint64_t level, std::uint64_t block, std::uint64_t row) {
  // `block` holds `row`, the newest row: only its own prefix changes, and the
  // suffixes of its group once the group's last row is in.
  const ColumnRefs none;
  prefix_[level][block].block = block % LOD_BLOCK_ROWS == 0 ? levels_[level][block]
                                                            : LodBlock::merge(prefix_[level][block - 1].block,
                                                                              levels_[level][block], none);
  if (level == 1) {
    refresh_group_runs(block, block + 1);
  }
  const std::uint64_t group_rows = std::uint64_t{1} << (4 * (level + 2));
  if ((row + 1) % group_rows == 0) {
    refresh_group_folds(level, block / LOD_BLOCK_ROWS);
  } else if (level == 0) {
    refresh_edge_line(block);
  }
}

void LodIndex::grow_by_one_row(std::uint64_t rows) {
  // Level k holds ceil(rows / 16^(k+1)) blocks: it gains one when the new row
  // opens a block, and a level is added while the top one exceeds 15 blocks.
  std::uint64_t size = LOD_BLOCK_ROWS;
  for (auto& level : levels_) {
    if ((rows - 1) % size == 0) {
      level.emplace_back();
    }
    size *= LOD_BLOCK_ROWS;
  }
  for (std::uint64_t top = levels_.empty() ? rows : levels_.back().size(); top > LOD_BLOCK_ROWS - 1;) {
    top = ceil_div(top, LOD_BLOCK_ROWS);
    levels_.emplace_back(top);
  }
  sync_fold_sizes();
}

LodBlock LodIndex::fold_rows(const ColumnRefs& columns, std::uint64_t begin, std::uint64_t end) const {
  LodBlock acc;
  for (std::uint64_t row = begin; row < end; ++row) {
    acc = LodBlock::merge(acc, LodBlock::leaf(columns, row), columns);
  }
  return acc;
}

LodBlock LodIndex::fold_blocks(std::uint64_t level, std::uint64_t begin, std::uint64_t end,
                               const ColumnRefs& columns) const {
  LodBlock acc;
  for (std::uint64_t block = begin; block < end; ++block) {
    acc = LodBlock::merge(acc, levels_[level][block], columns);
  }
  return acc;
}

LodBlock LodIndex::fold_children(std::uint64_t level, std::uint64_t block, const ColumnRefs& columns) const {
  const std::uint64_t children = levels_[level - 1].size();
  const std::uint64_t begin = std::min<std::uint64_t>(block * LOD_BLOCK_ROWS, children);
  return fold_blocks(level - 1, begin, std::min<std::uint64_t>(begin + LOD_BLOCK_ROWS, children), columns);
}

std::uint64_t LodIndex::drop_levels(std::uint64_t rows) {
  levels_.clear();
  prefix_.clear();
  suffix_.clear();
  edges_.clear();
  group_runs_.clear();
  directions_.clear();
  exact_rows_ = rows;
  prefix_rows_.reset();
  return 0;
}

std::uint64_t LodIndex::rebuild(const ColumnRefs& columns) {
  const std::uint64_t n = columns.rows;
  if (n >= MAX_ROWS) {
    return drop_levels(n);
  }
  resize(n);
  exact_rows_ = 0;
  prefix_rows_.reset();
  if (n > LOD_BLOCK_ROWS - 1) {
    update_range(columns, 0, n);
  } else {
    directions_.resize(n);
    directions_.refresh(columns, 0, n);
  }
  exact_rows_ = n;
  if (levels_.empty()) {
    prefix_rows_ = n;
  }
  std::uint64_t total = 0;
  for (const auto& level : levels_) {
    total += level.size();
  }
  return total;
}

std::uint64_t LodIndex::append_last_row(const ColumnRefs& columns, std::uint64_t previous_levels) {
  const std::uint64_t row = columns.rows - 1;
  const LodBlock leaf = LodBlock::leaf(columns, row);
  const bool prefixes = prefix_rows_ == row;
  tail_prefix_.resize(levels_.size());
  std::uint64_t child_size = 1;
  for (std::uint64_t k = 0; k < levels_.size(); ++k, child_size *= LOD_BLOCK_ROWS) {
    const std::uint64_t size = child_size * LOD_BLOCK_ROWS;
    const std::uint64_t block = row / size;
    if (k < previous_levels) {
      // The block held the exact fold of its earlier rows; the new row is its
      // last. When the row opens a new child, the block so far is the fold of
      // all children but the last.
      const LodBlock before = levels_[k][block];
      if (prefixes && row % child_size == 0) {
        tail_prefix_[k] = row % size == 0 ? LodBlock{} : before;
      }
      levels_[k][block] = LodBlock::merge(before, leaf, columns);
    } else if (k == 0) {
      // The first level appears with row 15: its one block folds those 16 rows.
      tail_prefix_[0] = fold_rows(columns, 0, row);
      levels_[0][block] = LodBlock::merge(tail_prefix_[0], leaf, columns);
    } else {
      // A level that appeared with this row: its one block folds all its children.
      const std::uint64_t last_child = row / child_size;
      tail_prefix_[k] = fold_blocks(k - 1, block * LOD_BLOCK_ROWS, last_child, columns);
      levels_[k][block] = LodBlock::merge(tail_prefix_[k], levels_[k - 1][last_child], columns);
    }
    refresh_tail_folds(k, block, row);
  }
  exact_rows_ = columns.rows;
  if (prefixes) {
    prefix_rows_ = columns.rows;
  }
  return levels_.size();
}

void LodIndex::compute_tail_prefixes(const ColumnRefs& columns) {
  const std::uint64_t row = columns.rows - 1;
  tail_prefix_.resize(levels_.size());
  std::uint64_t child_size = 1;
  for (std::uint64_t k = 0; k < levels_.size(); ++k, child_size *= LOD_BLOCK_ROWS) {
    const std::uint64_t block = row / (child_size * LOD_BLOCK_ROWS);
    if (k == 0) {
      tail_prefix_[0] = fold_rows(columns, block * LOD_BLOCK_ROWS, row);
      continue;
    }
    tail_prefix_[k] = fold_blocks(k - 1, block * LOD_BLOCK_ROWS, row / child_size, columns);
  }
  prefix_rows_ = columns.rows;
}

std::uint64_t LodIndex::overwrite_last_row(const ColumnRefs& columns) {
  if (prefix_rows_ != columns.rows) {
    compute_tail_prefixes(columns);
  }
  const std::uint64_t row = columns.rows - 1;
  LodBlock child = LodBlock::leaf(columns, row);
  std::uint64_t size = LOD_BLOCK_ROWS;
  for (std::uint64_t k = 0; k < levels_.size(); ++k, size *= LOD_BLOCK_ROWS) {
    LodBlock& block = levels_[k][row / size];
    block = LodBlock::merge(tail_prefix_[k], child, columns);
    child = block;
    refresh_tail_folds(k, row / size, row);
  }
  return levels_.size();
}

std::uint64_t LodIndex::update_range(const ColumnRefs& columns, std::uint64_t from, std::uint64_t to) {
  const std::uint64_t n = columns.rows;
  if (n >= MAX_ROWS) {
    return drop_levels(n);
  }
  const std::optional<std::uint64_t> exact_before = exact_rows_;
  const std::uint64_t previous_levels = levels_.size();
  // Without levels a series of fewer than 16 rows counts as exact whatever
  // changed before, so its few directions are all recomputed.
  directions_.resize(n);
  if (n < LOD_BLOCK_ROWS) {
    directions_.refresh(columns, 0, n);
  } else {
    directions_.refresh(columns, from, to);
  }
  // The streaming cases: exact blocks take a new newest row, or an
  // overwritten one, with one merge per level.
  if (exact_before && from + 1 == n) {
    if (*exact_before + 1 == n) {
      grow_by_one_row(n);
      if (levels_.empty()) {
        exact_rows_ = n;
        prefix_rows_ = n;
        return 0;
      }
      return append_last_row(columns, previous_levels);
    }
    if (*exact_before == n) {
      return levels_.empty() ? 0 : overwrite_last_row(columns);
    }
  }
  resize(n);
  if (levels_.empty()) {
    exact_rows_ = n;
    prefix_rows_ = n;
    return 0;
  }
  if (from >= n || from >= to) {
    // Nothing is recomputed: only an unchanged row count keeps the blocks exact.
    if (exact_before != n) {
      exact_rows_.reset();
      prefix_rows_.reset();
    }
    return 0;
  }
  prefix_rows_.reset();

  std::uint64_t first = from / LOD_BLOCK_ROWS;
  std::uint64_t last = ceil_div(std::min(n, to), LOD_BLOCK_ROWS);
  std::uint64_t recomputed = last - first;
  for (std::uint64_t block = first; block < last; ++block) {
    const std::uint64_t begin = block * LOD_BLOCK_ROWS;
    levels_[0][block] = fold_rows(columns, begin, std::min(n, begin + LOD_BLOCK_ROWS));
  }
  const auto refresh_groups = [&](std::uint64_t k) {
    if (last > first) {
      for (std::uint64_t g = first / LOD_BLOCK_ROWS; g <= (last - 1) / LOD_BLOCK_ROWS; ++g) {
        refresh_group_folds(k, g);
      }
    }
  };
  refresh_groups(0);
  for (std::uint64_t k = 1; k < levels_.size(); ++k) {
    first /= LOD_BLOCK_ROWS;
    last = std::min<std::uint64_t>(levels_[k].size(), ceil_div(last, LOD_BLOCK_ROWS));
    for (std::uint64_t block = first; block < last; ++block) {
      levels_[k][block] = fold_children(k, block, columns);
    }
    recomputed += last > first ? last - first : 0;
    refresh_groups(k);
    if (k == 1) {
      refresh_group_runs(first, last);
    }
  }

  // The blocks stay exact when every row that differs from their last
  // maintenance lay in [from, to): rows appended since, and the last, partial
  // block after a cut.
  bool exact = exact_before.has_value();
  if (exact && n > *exact_before) {
    exact = from <= *exact_before && to >= n;
  }
  if (exact) {
    exact_rows_ = n;
  } else {
    exact_rows_.reset();
  }
  return recomputed;
}

namespace {

// A left-to-right fold of row and block summaries kept in registers: the
// later side wins an extreme only when strictly better, as in LodBlock::merge.
struct RangeFold {
  LodBlock acc;

  // The comparisons select rather than branch: in a price series a new
  // extreme within a few rows is a coin toss, and a mispredicted branch per
  // toss cost more than the rest of the fold.
  void rows(const ColumnRefs& c, std::uint64_t begin, std::uint64_t end) {
    if (c.single) {
      single_rows(c.open, begin, end);
      return;
    }
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Locals rather than the summary's fields, so that the loop keeps them
    // in registers instead of storing each selection back.
    LodBlock a = acc;
    for (std::uint64_t row = begin; row < end; ++row) {
      const double low = c.low[row];
      const double high = c.high[row];
      const double close = c.close[row];
      // A row with any of these three is not whitespace: the open column is
      // read only for the rare row without them.
      if (std::isnan(low) && std::isnan(high) && std::isnan(close) && std::isnan(c.open[row])) {
        continue;
      }
      const auto r = static_cast<std::uint32_t>(row);
      a.first_valid = a.first_valid == LOD_NO_ROW ? r : a.first_valid;
      a.last_valid = r;
      // NaN and the infinity on the winning side never become extremes;
      // the other infinity loses every comparison by itself.
      take(low < a.low_value && low != -inf, a.low_value, a.min_low, low, r);
      take(high > a.high_value && high != inf, a.high_value, a.max_high, high, r);
      take(close < a.min_close_value && close != -inf, a.min_close_value, a.min_close, close, r);
      take(close > a.max_close_value && close != inf, a.max_close_value, a.max_close, close, r);
    }
    acc = a;
  }

  // One value per row: its lowest low is its lowest close and its highest
  // high its highest close, in rows and blocks alike, so two comparisons
  // keep all four extremes.
  void single_rows(const double* values, std::uint64_t begin, std::uint64_t end) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    LodBlock a = acc;
    for (std::uint64_t row = begin; row < end; ++row) {
      const double v = values[row];
      if (std::isnan(v)) {
        continue;
      }
      const auto r = static_cast<std::uint32_t>(row);
      a.first_valid = a.first_valid == LOD_NO_ROW ? r : a.first_valid;
      a.last_valid = r;
      const bool lower = v < a.low_value && v != -inf;
      const bool higher = v > a.high_value && v != inf;
      take(lower, a.low_value, a.min_low, v, r);
      take(lower, a.min_close_value, a.min_close, v, r);
      take(higher, a.high_value, a.max_high, v, r);
      take(higher, a.max_close_value, a.max_close, v, r);
    }
    acc = a;
  }

  template <bool Closes>
  void blocks(const LodBlock* begin, const LodBlock* end) {
    fold_blocks<Closes>(acc, begin, end);
  }

  // Into a summary the caller holds, so that one it returns is built in
  // place: copying a summary just written field by field out as a whole
  // waits for those stores to land.
  template <bool Closes>
  static void fold_blocks(LodBlock& acc, const LodBlock* begin, const LodBlock* end) {
    for (const LodBlock* b = begin; b != end; ++b) {
      if (b->first_valid == LOD_NO_ROW) {
        continue;
      }
      acc.first_valid = acc.first_valid == LOD_NO_ROW ? b->first_valid : acc.first_valid;
      acc.last_valid = b->last_valid;
      take(b->low_value < acc.low_value, acc.low_value, acc.min_low, b->low_value, b->min_low);
      take(b->high_value > acc.high_value, acc.high_value, acc.max_high, b->high_value, b->max_high);
      if constexpr (Closes) {
        take(b->min_close_value < acc.min_close_value, acc.min_close_value, acc.min_close, b->min_close_value,
             b->min_close);
        take(b->max_close_value > acc.max_close_value, acc.max_close_value, acc.max_close, b->max_close_value,
             b->max_close);
      }
    }
  }

  static void take(bool better, double& value, std::uint32_t& row, double candidate_value,
                   std::uint32_t candidate_row) {
    value = better ? candidate_value : value;
    row = better ? candidate_row : row;
  }
};

// Rows [begin, end) of one block of the first level, whose exact summary
// bounds theirs: the block's extreme is the part's whenever it lies in the
// part, and no extreme of the part beats the block's. So a part is read only
// for an extreme where it could win, which at the edges of a range of many
// blocks is rare: the edge rows then cost the block's summary, not a line of
// each column.
struct LeafPart {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  const LodBlock* block = nullptr;
  // Column values the part's reads took, for callers that report them.
  mutable std::uint64_t values_read = 0;

  bool may_hold_valid() const {
    return block->first_valid != LOD_NO_ROW && block->first_valid < end && block->last_valid >= begin;
  }
  // The whitespace tests start with the column the caller reads at that row
  // anyway (a bar's open at its first row, its close at its last).
  std::uint32_t first_valid(const ColumnRefs& c) const {
    if (!may_hold_valid()) {
      return LOD_NO_ROW;
    }
    if (block->first_valid >= begin) {
      return block->first_valid;
    }
    for (std::uint64_t row = begin; row < end; ++row) {
      ++values_read;
      if (!std::isnan(c.open[row]) || !c.is_whitespace(row)) {
        return static_cast<std::uint32_t>(row);
      }
    }
    return LOD_NO_ROW;
  }
  std::uint32_t last_valid(const ColumnRefs& c) const {
    if (!may_hold_valid()) {
      return LOD_NO_ROW;
    }
    if (block->last_valid < end) {
      return block->last_valid;
    }
    for (std::uint64_t row = end; row-- > begin;) {
      ++values_read;
      if (!std::isnan(c.close[row]) || !c.is_whitespace(row)) {
        return static_cast<std::uint32_t>(row);
      }
    }
    return LOD_NO_ROW;
  }

  // Folds this part's extreme of one column into (value, row), the extreme
  // of the rows after the part (`earlier`: the part wins ties) or before it.
  // The bound is the block's extreme; where the block has none its row is
  // missing or, in an edge line, its value is the losing infinity.
  template <bool Lowest>
  void extreme(const double* column, std::uint32_t bound_row, double bound, bool earlier, double& value,
               std::uint32_t& row) const {
    constexpr double losing =
        Lowest ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    if (bound_row == LOD_NO_ROW || bound == losing) {
      return;
    }
    const auto beats = [&](double v, double kept) {
      if (Lowest) {
        return earlier ? v <= kept : v < kept;
      }
      return earlier ? v >= kept : v > kept;
    };
    if (!beats(bound, value)) {
      return;
    }
    if (bound_row >= begin && bound_row < end) {
      value = bound;
      row = bound_row;
      return;
    }
    // As RangeFold::rows: the first strictly better finite value. Whitespace
    // rows are NaN in every column and never win.
    constexpr double inf = std::numeric_limits<double>::infinity();
    double best = Lowest ? inf : -inf;
    std::uint32_t best_row = LOD_NO_ROW;
    values_read += end - begin;
    for (std::uint64_t r = begin; r < end; ++r) {
      const double v = column[r];
      RangeFold::take(Lowest ? v < best && v != -inf : v > best && v != inf, best, best_row, v,
                      static_cast<std::uint32_t>(r));
    }
    if (best_row != LOD_NO_ROW && beats(best, value)) {
      value = best;
      row = best_row;
    }
  }

  // Folds the part into `acc`, the exact fold of the rows after it
  // (`earlier`) or before it, except for the first and last valid rows.
  template <bool Closes>
  void fold_extremes(const ColumnRefs& c, bool earlier, LodBlock& acc) const {
    const LodBlock& b = *block;
    extreme<true>(c.low, b.min_low, b.low_value, earlier, acc.low_value, acc.min_low);
    extreme<false>(c.high, b.max_high, b.high_value, earlier, acc.high_value, acc.max_high);
    if constexpr (Closes) {
      extreme<true>(c.close, b.min_close, b.min_close_value, earlier, acc.min_close_value, acc.min_close);
      extreme<false>(c.close, b.max_close, b.max_close_value, earlier, acc.max_close_value, acc.max_close);
    }
  }
};

// Folds up to two leaf parts around the fold of whole blocks in `acc`: the
// parts before the first block are `before`, the rest after the last.
template <bool Closes>
void fold_leaf_parts(const ColumnRefs& c, std::span<const LeafPart> parts, std::size_t before,
                     LodBlock& acc) {
  for (std::size_t i = before; i < parts.size(); ++i) {
    parts[i].fold_extremes<Closes>(c, false, acc);
  }
  for (std::size_t i = before; i-- > 0;) {
    parts[i].fold_extremes<Closes>(c, true, acc);
  }
  // The first valid row is the first part's that has one, else the blocks',
  // else a later part's; the last mirrors it.
  std::uint32_t first = LOD_NO_ROW;
  for (std::size_t i = 0; i < before && first == LOD_NO_ROW; ++i) {
    first = parts[i].first_valid(c);
  }
  if (first == LOD_NO_ROW) {
    first = acc.first_valid;
  }
  for (std::size_t i = before; i < parts.size() && first == LOD_NO_ROW; ++i) {
    first = parts[i].first_valid(c);
  }
  std::uint32_t last = LOD_NO_ROW;
  for (std::size_t i = parts.size(); i-- > before && last == LOD_NO_ROW;) {
    last = parts[i].last_valid(c);
  }
  if (last == LOD_NO_ROW) {
    last = acc.last_valid;
  }
  for (std::size_t i = before; i-- > 0 && last == LOD_NO_ROW;) {
    last = parts[i].last_valid(c);
  }
  acc.first_valid = first;
  acc.last_valid = last;
}

// Every level of exact summaries holds all its blocks, so the walk that takes
// the largest aligned block at each position of [from, end) is known in
// advance: runs of ever larger blocks up to the first position aligned for
// one that no longer fits, then runs of ever smaller ones. Calls
// `run(tier, first row, count)` left to right for each non-empty run; tier 0
// is single rows, tier t the blocks of level t - 1 (16^t rows).
template <typename F>
void for_each_run(std::uint64_t from, std::uint64_t end, std::uint64_t levels, F&& run) {
  std::uint64_t p = from;
  std::uint64_t tier = 0;
  while (tier < levels) {
    const std::uint64_t shift = 4 * (tier + 1);
    const std::uint64_t size = std::uint64_t{1} << shift;
    const std::uint64_t aligned = ((p + size - 1) >> shift) << shift;
    if (aligned + size > end) {
      break;
    }
    if (aligned > p) {
      run(tier, p, (aligned - p) >> (4 * tier));
    }
    p = aligned;
    ++tier;
  }
  for (;; --tier) {
    const std::uint64_t count = (end - p) >> (4 * tier);
    if (count != 0) {
      run(tier, p, count);
    }
    p += count << (4 * tier);
    if (tier == 0) {
      break;
    }
  }
}

// A sorting network: twelve compare-exchanges, no branches.
void sort_six(std::array<std::uint32_t, 6>& v) {
  const auto exchange = [&v](int a, int b) {
    const std::uint32_t lo = std::min(v[a], v[b]);
    const std::uint32_t hi = std::max(v[a], v[b]);
    v[a] = lo;
    v[b] = hi;
  };
  exchange(0, 5);
  exchange(1, 3);
  exchange(2, 4);
  exchange(1, 2);
  exchange(3, 4);
  exchange(0, 3);
  exchange(2, 5);
  exchange(0, 1);
  exchange(2, 3);
  exchange(4, 5);
  exchange(1, 2);
  exchange(3, 4);
}

}  // namespace

std::uint64_t lod_named_rows(const LodBlock& summary, std::array<std::uint64_t, 6>& out) {
  std::array<std::uint32_t, 6> rows = {summary.first_valid, summary.min_low,   summary.max_high,
                                       summary.min_close,   summary.max_close, summary.last_valid};
  sort_six(rows);
  // Branch-free as well: how many of the six rows are distinct is as
  // unpredictable as the extremes themselves. A missing row sorts last and
  // is never counted.
  std::uint64_t count = 0;
  std::uint32_t previous = LOD_NO_ROW;
  for (const std::uint32_t row : rows) {
    out[count] = row;
    count += (row != previous && row != LOD_NO_ROW) ? 1 : 0;
    previous = row;
  }
  return count;
}

template <typename F>
void LodIndex::for_each_run_piece(std::uint64_t level, std::uint64_t begin, std::uint64_t end,
                                  F&& pieces) const {
  const LodBlock* blocks = levels_[level].data();
  if (end - begin < 3) {
    pieces(blocks + begin, blocks + end);
    return;
  }
  const std::uint64_t first_group = begin / LOD_BLOCK_ROWS;
  const std::uint64_t last_group = (end - 1) / LOD_BLOCK_ROWS;
  const LodBlock& prefix = prefix_[level][end - 1].block;
  const LodBlock& suffix = suffix_[level][begin].block;
  if (first_group == last_group) {
    if (begin % LOD_BLOCK_ROWS == 0) {
      pieces(&prefix, &prefix + 1);
    } else if (end % LOD_BLOCK_ROWS == 0) {
      // The run reaches its group's end, so every row of the group is present.
      pieces(&suffix, &suffix + 1);
    } else {
      pieces(blocks + begin, blocks + end);
    }
    return;
  }
  // The run spans groups: the first one is complete, and the whole groups in
  // between are the blocks of the next level, which exists since this one
  // holds more than 16 blocks.
  pieces(&suffix, &suffix + 1);
  const LodBlock* parents = levels_[level + 1].data();
  pieces(parents + first_group + 1, parents + last_group);
  pieces(&prefix, &prefix + 1);
}

LodAggregate LodIndex::aggregate_range(const ColumnRefs& columns, std::uint64_t from, std::uint64_t to,
                                       std::uint64_t level_limit, LodExtremes extremes) const {
  return extremes == LodExtremes::All ? aggregate<true>(columns, from, to, level_limit)
                                      : aggregate<false>(columns, from, to, level_limit);
}

template <bool Closes>
LodAggregate LodIndex::aggregate(const ColumnRefs& columns, std::uint64_t from, std::uint64_t to,
                                 std::uint64_t level_limit) const {
  LodAggregate result;
  const std::uint64_t end = std::min(columns.rows, to);
  const std::uint64_t levels = std::min<std::uint64_t>(levels_.size(), level_limit);
  if (from >= end) {
    return result;
  }
  RangeFold fold;
  if (exact_rows_ == columns.rows) {
    // With blocks, the leaf runs are at most the two ends, each within one
    // block unless the range holds no whole block.
    std::array<LeafPart, 2> parts;
    std::size_t part_count = 0;
    std::size_t parts_before = 0;
    for_each_run(from, end, levels, [&](std::uint64_t tier, std::uint64_t begin, std::uint64_t count) {
      if (tier == 0) {
        // Counted as the rows the fold summarises, however few it reads.
        result.rows_visited += count;
        if (levels == 0) {
          fold.rows(columns, begin, begin + count);
          return;
        }
        for (std::uint64_t p = begin; p < begin + count;) {
          const std::uint64_t block = p / LOD_BLOCK_ROWS;
          const std::uint64_t stop = std::min(begin + count, (block + 1) * LOD_BLOCK_ROWS);
          parts[part_count++] = LeafPart{p, stop, &levels_[0][block]};
          p = stop;
        }
        if (result.blocks_used == 0) {
          parts_before = part_count;
        }
        return;
      }
      const std::uint64_t first = begin >> (4 * tier);
      for_each_run_piece(tier - 1, first, first + count,
                         [&](const LodBlock* a, const LodBlock* b) { fold.blocks<Closes>(a, b); });
      result.blocks_used += count;
    });
    if (part_count != 0) {
      // Without whole blocks the parts are simply in order after nothing.
      fold_leaf_parts<Closes>(columns, std::span<const LeafPart>(parts.data(), part_count),
                              result.blocks_used == 0 ? 0 : parts_before, fold.acc);
    }
  } else {
    // Summaries not maintained for these rows may lack blocks: walk position
    // by position and step into a missing block rather than read it.
    std::uint64_t p = from;
    while (p < end) {
      std::uint64_t used_size = 1;
      const LodBlock* used = nullptr;
      std::uint64_t size = LOD_BLOCK_ROWS;
      for (std::uint64_t k = 0; k < levels; ++k, size *= LOD_BLOCK_ROWS) {
        if (p % size != 0 || p + size > end || p / size >= levels_[k].size()) {
          break;
        }
        used = &levels_[k][p / size];
        used_size = size;
      }
      if (used != nullptr) {
        fold.blocks<true>(used, used + 1);
        ++result.blocks_used;
      } else {
        fold.rows(columns, p, p + 1);
        ++result.rows_visited;
      }
      p += used_size;
    }
  }
  if constexpr (!Closes) {
    // Paths that fold rows find the close extremes anyway; they are left out
    // alike everywhere.
    const LodBlock none;
    fold.acc.min_close = fold.acc.max_close = LOD_NO_ROW;
    fold.acc.min_close_value = none.min_close_value;
    fold.acc.max_close_value = none.max_close_value;
  }
  result.summary = fold.acc;
  result.count = lod_named_rows(fold.acc, result.rows);
  result.levels_used = levels;
  return result;
}

template <typename F>
void LodIndex::for_each_block_piece(std::uint64_t level, std::uint64_t begin, std::uint64_t end,
                                    F&& piece) const {
  // Climbing a level, the run loses the suffix of its first group and the
  // prefix of its last where they are partial; the prefixes are folded last,
  // innermost first, so that the pieces stay in row order.
  std::array<const LodBlock*, 8> prefixes{};
  std::size_t prefix_count = 0;
  for (std::uint64_t k = level; begin < end; ++k) {
    const std::uint64_t first_group = begin / LOD_BLOCK_ROWS;
    const std::uint64_t last_group = (end - 1) / LOD_BLOCK_ROWS;
    if (first_group == last_group) {
      if (end - begin >= 3 && begin % LOD_BLOCK_ROWS == 0) {
        piece(&prefix_[k][end - 1].block, 1);
      } else if (end - begin >= 3 && end % LOD_BLOCK_ROWS == 0) {
        // The run reaches its group's end, so every row of the group is present.
        piece(&suffix_[k][begin].block, 1);
      } else {
        piece(levels_[k].data() + begin, end - begin);
      }
      break;
    }
    // The run spans groups, so this level holds more than 16 blocks and the
    // next one exists; the first group is complete.
    std::uint64_t parent_begin = first_group;
    std::uint64_t parent_end = last_group + 1;
    if (begin % LOD_BLOCK_ROWS != 0) {
      piece(&suffix_[k][begin].block, 1);
      ++parent_begin;
    }
    if (end % LOD_BLOCK_ROWS != 0) {
      prefixes[prefix_count++] = &prefix_[k][end - 1].block;
      --parent_end;
    }
    begin = parent_begin;
    end = parent_end;
  }
  for (std::size_t i = prefix_count; i-- > 0;) {
    piece(prefixes[i], 1);
  }
}

// Inline in both callers: a row of columns calls it once a column.
[[gnu::always_inline]] inline LodBlock LodIndex::summarize_exact(const ColumnRefs& columns,
                                                                 std::uint64_t from, std::uint64_t end,
                                                                 LodExtremes extremes,
                                                                 LodReads& reads) const {
  if (reads_edge_lines(from, end, extremes)) {
    return summarize_between_edges(columns, from, end, reads);
  }
  return extremes == LodExtremes::All ? summarize<true>(columns, from, end, reads)
                                      : summarize<false>(columns, from, end, reads);
}

LodBlock LodIndex::summarize_range(const ColumnRefs& columns, std::uint64_t from, std::uint64_t to,
                                   LodExtremes extremes, LodReads& reads) const {
  const std::uint64_t end = std::min(columns.rows, to);
  if (from >= end) {
    return {};
  }
  if (exact_rows_ != columns.rows) {
    const LodAggregate walked = extremes == LodExtremes::All
                                    ? aggregate<true>(columns, from, end, levels_.size())
                                    : aggregate<false>(columns, from, end, levels_.size());
    reads.summaries += walked.blocks_used;
    reads.values += walked.rows_visited * (columns.single ? 1 : 4);
    return walked.summary;
  }
  return summarize_exact(columns, from, end, extremes, reads);
}

bool LodIndex::reads_edge_lines(std::uint64_t from, std::uint64_t end, LodExtremes extremes) const {
  // Ends in different groups of 256 rows: one edge line at each end.
  return extremes == LodExtremes::LowHigh && !levels_.empty() &&
         from / (LOD_BLOCK_ROWS * LOD_BLOCK_ROWS) < (end - 1) / (LOD_BLOCK_ROWS * LOD_BLOCK_ROWS);
}

void LodIndex::prefetch_range(const ColumnRefs& columns, std::uint64_t from, std::uint64_t to,
                              LodExtremes extremes) const {
  const std::uint64_t end = std::min(columns.rows, to);
  if (from >= end) {
    return;
  }
  if (exact_rows_ != columns.rows) {
    // A bar reads its open at the first row and its close at the last, and
    // the walk's scans for the first and last valid row start there too.
    request_line(columns.open + from);
    request_line(columns.close + end - 1);
    return;
  }
  request_summary_lines(columns, from, end, extremes);
}

void LodIndex::request_summary_lines(const ColumnRefs& columns, std::uint64_t from, std::uint64_t end,
                                     LodExtremes extremes) const {
  // A bar reads its open at the first row and its close at the last, and
  // the summary's tests for the first and last valid row read them too; a
  // single column has both in the one array.
  request_line(columns.open + from);
  request_line(columns.close + end - 1);
  if (!reads_edge_lines(from, end, extremes)) {
    // The leaf parts at the ends are bounded by their blocks' summaries.
    if (!levels_.empty()) {
      request_line(&levels_[0][from / LOD_BLOCK_ROWS]);
      request_line(&levels_[0][(end - 1) / LOD_BLOCK_ROWS]);
    }
    return;
  }
  request_line(&edges_[from / LOD_BLOCK_ROWS]);
  request_line(&edges_[(end - 1) / LOD_BLOCK_ROWS]);
  // An end block's part in the range is read for its low or high where the
  // block's own extreme lies outside the part, which only the edge line
  // tells, too late to ask then. The block at the range's start is asked for
  // whole (two lines of each column, on the same page): it holds this
  // range's left part and the last range's right part. Its own right part
  // lies in the next range's first block, which that range asks for; a
  // range that ends with its block has its extremes in the block's summary.
  if (!columns.single) {
    const std::uint64_t block_row = from / LOD_BLOCK_ROWS * LOD_BLOCK_ROWS;
    constexpr std::uint64_t kValuesPerLine = 64 / sizeof(double);
    request_line(columns.low + block_row);
    request_line(columns.low + block_row + kValuesPerLine);
    request_line(columns.high + block_row);
    request_line(columns.high + block_row + kValuesPerLine);
  }
  // The whole groups between the end groups: the two runs that cover them.
  constexpr std::uint64_t group_rows = LOD_BLOCK_ROWS * LOD_BLOCK_ROWS;
  const std::uint64_t groups_begin = from / group_rows + 1;
  const std::uint64_t right_group = (end - 1) / group_rows;
  if (right_group <= groups_begin) {
    return;
  }
  const auto power = static_cast<std::uint64_t>(std::bit_width(right_group - groups_begin) - 1);
  const LodLowHigh* runs = group_runs_[power].data();
  request_line(runs + groups_begin);
  request_line(runs + (right_group - (std::uint64_t{1} << power)));
}

LodBlock LodIndex::summarize_range_asking_ahead(const ColumnRefs& columns, std::uint64_t from,
                                                std::uint64_t to, std::uint64_t ahead_from,
                                                std::uint64_t ahead_to, LodExtremes extremes,
                                                LodReads& reads) const {
  // The checks summarize_range and prefetch_range each make are made once,
  // and a range between edge lines goes straight to them: in a row of
  // columns over a long history that is every column, and this call is the
  // row's cost.
  if (exact_rows_ != columns.rows) {
    prefetch_range(columns, ahead_from, ahead_to, extremes);
    return summarize_range(columns, from, to, extremes, reads);
  }
  const std::uint64_t ahead_end = std::min(columns.rows, ahead_to);
  if (ahead_from < ahead_end) {
    request_summary_lines(columns, ahead_from, ahead_end, extremes);
  }
  const std::uint64_t end = std::min(columns.rows, to);
  if (from >= end) {
    return {};
  }
  return summarize_exact(columns, from, end, extremes, reads);
}

template <bool Closes>
LodBlock LodIndex::summarize(const ColumnRefs& columns, std::uint64_t from, std::uint64_t end,
                             LodReads& reads) const {
  RangeFold fold;
  if (levels_.empty()) {
    fold.rows(columns, from, end);
    reads.values += (end - from) * (columns.single ? 1 : 3);
  } else {
    // Whole blocks [first_block, end_block) of the first level, and the rows
    // before and after them as parts of their blocks.
    const std::uint64_t first_block = ceil_div(from, LOD_BLOCK_ROWS);
    const std::uint64_t end_block = end / LOD_BLOCK_ROWS;
    if (first_block < end_block) {
      for_each_block_piece(0, first_block, end_block, [&](const LodBlock* blocks, std::uint64_t count) {
        fold.blocks<Closes>(blocks, blocks + count);
        reads.summaries += count;
      });
      // As fold_leaf_parts with a part on either side of the blocks, written
      // out: the extremes of the rows after the blocks come in after them,
      // those of the rows before in front (winning ties); the first valid
      // row is the earliest side's that has one, the last the latest's.
      LodBlock& acc = fold.acc;
      std::uint32_t first = acc.first_valid;
      std::uint32_t last = acc.last_valid;
      if (end % LOD_BLOCK_ROWS != 0) {
        const LeafPart after{end_block * LOD_BLOCK_ROWS, end, &levels_[0][end_block]};
        after.fold_extremes<Closes>(columns, false, acc);
        const std::uint32_t after_last = after.last_valid(columns);
        last = after_last != LOD_NO_ROW ? after_last : last;
        if (first == LOD_NO_ROW) {
          first = after.first_valid(columns);
        }
        reads.values += after.values_read;
        ++reads.summaries;
      }
      if (from % LOD_BLOCK_ROWS != 0) {
        const LeafPart before{from, first_block * LOD_BLOCK_ROWS, &levels_[0][first_block - 1]};
        before.fold_extremes<Closes>(columns, true, acc);
        const std::uint32_t before_first = before.first_valid(columns);
        first = before_first != LOD_NO_ROW ? before_first : first;
        if (last == LOD_NO_ROW) {
          last = before.last_valid(columns);
        }
        reads.values += before.values_read;
        ++reads.summaries;
      }
      acc.first_valid = first;
      acc.last_valid = last;
    } else {
      // No whole block: the rows lie in one block or two neighbours.
      std::array<LeafPart, 2> parts;
      std::size_t part_count = 0;
      for (std::uint64_t p = from; p < end;) {
        const std::uint64_t block = p / LOD_BLOCK_ROWS;
        const std::uint64_t stop = std::min(end, (block + 1) * LOD_BLOCK_ROWS);
        parts[part_count++] = LeafPart{p, stop, &levels_[0][block]};
        p = stop;
      }
      fold_leaf_parts<Closes>(columns, std::span<const LeafPart>(parts.data(), part_count), 0, fold.acc);
      for (std::size_t i = 0; i < part_count; ++i) {
        reads.values += parts[i].values_read;
      }
      reads.summaries += part_count;
    }
  }
  if constexpr (!Closes) {
    const LodBlock none;
    fold.acc.min_close = fold.acc.max_close = LOD_NO_ROW;
    fold.acc.min_close_value = none.min_close_value;
    fold.acc.max_close_value = none.max_close_value;
  }
  return fold.acc;
}

namespace {

// `taken` where `take`, else `kept`, as masks rather than a branch: which
// piece holds an extreme is as unpredictable as the prices, and the
// compilers turn a plain select after a comparison of doubles into a jump.
inline std::uint32_t select_row(bool take, std::uint32_t taken, std::uint32_t kept) {
  return kept ^ ((kept ^ taken) & (0u - static_cast<std::uint32_t>(take)));
}
inline double select_value(bool take, double taken, double kept) {
  const auto a = std::bit_cast<std::uint64_t>(taken);
  const auto b = std::bit_cast<std::uint64_t>(kept);
  return std::bit_cast<double>(b ^ ((b ^ a) & (std::uint64_t{0} - static_cast<std::uint64_t>(take))));
}

// The lowest (highest) of four exact pieces in row order, and into `row`
// the row of the earliest piece that reaches it, as a left fold that keeps
// ties names it. A piece without an extreme holds the losing infinity.
template <bool Lowest>
inline double fold_pieces(double a, double b, double c, double d, std::uint32_t row_a, std::uint32_t row_b,
                          std::uint32_t row_c, std::uint32_t row_d, std::uint32_t& row) {
  const auto better = [](double x, double y) { return Lowest ? std::min(x, y) : std::max(x, y); };
  const double best = better(better(a, b), better(c, d));
  // Nothing beats the best, so reaching it is being at least as good.
  const auto reaches = [best](double v) { return Lowest ? v <= best : v >= best; };
  row = select_row(reaches(a), row_a, select_row(reaches(b), row_b, select_row(reaches(c), row_c, row_d)));
  return best;
}

// Stands in for the runs over the whole groups where there are none.
const LodLowHigh kNoRun{};

// One extreme of a range's two end parts, folded around (value, row), the
// extreme of the rows between them. A part is bounded by its block's
// summary: the block's extreme is the part's when it lies in the part, and
// no row of the part beats it. The right part comes after the rest, winning
// only when strictly better; the left part before it, winning ties. A block
// without an extreme holds the losing infinity, which no comparison takes.
struct EndParts {
  std::uint64_t from;
  std::uint64_t left_end;
  std::uint64_t right_begin;
  std::uint64_t end;

  // Folds both parts without reading a row where their bounds settle them;
  // answers false, having folded nothing, where a part's rows must be read.
  template <bool Lowest>
  bool fold_bounded(double left_bound, std::uint32_t left_row, double right_bound, std::uint32_t right_row,
                    double& value, std::uint32_t& row) const {
    constexpr double losing =
        Lowest ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    const bool right_beats = Lowest ? right_bound < value : right_bound > value;
    const bool right_in = right_row < end;
    const double after_right = select_value(right_beats & right_in, right_bound, value);
    const bool left_beats =
        (Lowest ? left_bound <= after_right : left_bound >= after_right) & (left_bound != losing);
    const bool left_in = left_row >= from;
    if ((right_beats & !right_in) | (left_beats & !left_in)) [[unlikely]] {
      return false;
    }
    row = select_row(left_beats, left_row, select_row(right_beats, right_row, row));
    value = select_value(left_beats, left_bound, after_right);
    return true;
  }

  // As fold_bounded, reading a part's rows where its bound lies outside it
  // and beats the rest, as LeafPart does; answers how many values it read.
  template <bool Lowest>
  [[gnu::noinline]] std::uint64_t fold_reading(const double* column, double left_bound,
                                               std::uint32_t left_row, double right_bound,
                                               std::uint32_t right_row, double& value,
                                               std::uint32_t& row) const {
    const LeafPart right_part{right_begin, end, nullptr};
    const LeafPart left_part{from, left_end, nullptr};
    right_part.extreme<Lowest>(column, right_row, right_bound, false, value, row);
    left_part.extreme<Lowest>(column, left_row, left_bound, true, value, row);
    return right_part.values_read + left_part.values_read;
  }
};

// The edge lines at the two ends of a range whose ends lie in different
// groups of the first level, with the blocks and groups they belong to.
struct EdgeEnds {
  std::uint64_t left_block;
  std::uint64_t right_block;
  std::uint64_t left_group;
  std::uint64_t right_group;
  const LodEdgeLine& left;
  const LodEdgeLine& right;
  // The first rows of the end groups, from which the lines count theirs.
  std::uint32_t left_row;
  std::uint32_t right_row;

  EdgeEnds(const ColumnVector<LodEdgeLine>& edges, std::uint64_t from, std::uint64_t end)
      : left_block(from / LOD_BLOCK_ROWS),
        right_block((end - 1) / LOD_BLOCK_ROWS),
        left_group(left_block / LOD_BLOCK_ROWS),
        right_group(right_block / LOD_BLOCK_ROWS),
        left(edges[left_block]),
        right(edges[right_block]),
        left_row(static_cast<std::uint32_t>(left_group * LOD_BLOCK_ROWS * LOD_BLOCK_ROWS)),
        right_row(static_cast<std::uint32_t>(right_group * LOD_BLOCK_ROWS * LOD_BLOCK_ROWS)) {}
};

}  // namespace

LodBlock LodIndex::summarize_between_edges(const ColumnRefs& columns, std::uint64_t from, std::uint64_t end,
                                           LodReads& reads) const {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr auto before = LodEdgeLine::Before;
  constexpr auto self = LodEdgeLine::Self;
  constexpr auto after = LodEdgeLine::After;
  const EdgeEnds ends(edges_, from, end);
  const auto& [left_block, right_block, left_group, right_group, left, right, left_row, right_row] = ends;
  std::uint64_t summaries = 2;

  // A row of columns calls this once a column, and its cost is the row's:
  // the common path is minimums and selects, and every branch in it either
  // goes one way in nearly every column or leads to the rare reading of rows.
  //
  // Between the end blocks lie the rest of the left group, the whole groups
  // (blocks of the second level, as two overlapping runs, or one run twice)
  // and the start of the right group, in row order. Each piece is exact and
  // holds the losing infinity where it has no extreme, so their fold's
  // extreme is the plain minimum (maximum), and its row, as a left fold
  // keeps ties, the row of the earliest piece that reaches it: of two equal
  // runs the earlier names the earlier row or the same one.
  const LodLowHigh* head = &kNoRun;
  const LodLowHigh* tail = &kNoRun;
  const std::uint64_t groups_begin = left_group + 1;
  if (right_group > groups_begin) {
    const auto power = static_cast<std::uint64_t>(std::bit_width(right_group - groups_begin) - 1);
    const LodLowHigh* runs = group_runs_[power].data();
    head = runs + groups_begin;
    tail = runs + (right_group - (std::uint64_t{1} << power));
    summaries += head == tail ? 1 : 2;
  }
  std::uint32_t low_row = 0;
  const double low = fold_pieces<true>(left.low[after], head->low, tail->low, right.low[before],
                                       left_row + left.min_low[after], head->min_low, tail->min_low,
                                       right_row + right.min_low[before], low_row);
  std::uint32_t high_row = 0;
  const double high = fold_pieces<false>(left.high[after], head->high, tail->high, right.high[before],
                                         left_row + left.max_high[after], head->max_high, tail->max_high,
                                         right_row + right.max_high[before], high_row);

  // The end blocks' rows in the range are parts of them (whole ones when the
  // range starts or stops at a block's edge).
  const EndParts parts{from, (left_block + 1) * LOD_BLOCK_ROWS, right_block * LOD_BLOCK_ROWS, end};
  const std::uint32_t left_low_row = left_row + left.min_low[self];
  const std::uint32_t right_low_row = right_row + right.min_low[self];
  const std::uint32_t left_high_row = left_row + left.max_high[self];
  const std::uint32_t right_high_row = right_row + right.max_high[self];
  double settled_low = low;
  std::uint32_t settled_low_row = low_row;
  double settled_high = high;
  std::uint32_t settled_high_row = high_row;
  // Both folds are tried, whether or not the first settles, so that the
  // common path has one branch where either part needs its rows read.
  const bool lows_settled = parts.fold_bounded<true>(left.low[self], left_low_row, right.low[self],
                                                     right_low_row, settled_low, settled_low_row);
  const bool highs_settled = parts.fold_bounded<false>(left.high[self], left_high_row, right.high[self],
                                                       right_high_row, settled_high, settled_high_row);
  if (!(lows_settled && highs_settled)) [[unlikely]] {
    // A fold that settled has been made already; both start again from the
    // rows between, reading where they must.
    settled_low = low;
    settled_low_row = low_row;
    settled_high = high;
    settled_high_row = high_row;
    reads.values += parts.fold_reading<true>(columns.low, left.low[self], left_low_row, right.low[self],
                                             right_low_row, settled_low, settled_low_row);
    reads.values += parts.fold_reading<false>(columns.high, left.high[self], left_high_row, right.high[self],
                                              right_high_row, settled_high, settled_high_row);
  }

  // A row with a value in the column a bar reads at that row anyway (its
  // open at its first row, its close at its last) is not whitespace; only
  // where an end row is NaN there are the valid rows looked for.
  std::uint32_t first = static_cast<std::uint32_t>(from);
  std::uint32_t last = static_cast<std::uint32_t>(end - 1);
  reads.values += 2;
  if (std::isnan(columns.open[from]) || std::isnan(columns.close[end - 1])) [[unlikely]] {
    const auto [valid_first, valid_last] = valid_rows_between_edges(columns, from, end, reads);
    first = valid_first;
    last = valid_last;
  }
  reads.summaries += summaries;
  LodBlock summary;
  summary.first_valid = first;
  summary.last_valid = last;
  if (settled_low != inf) {
    summary.min_low = settled_low_row;
    summary.low_value = settled_low;
  }
  if (settled_high != -inf) {
    summary.max_high = settled_high_row;
    summary.high_value = settled_high;
  }
  return summary;
}

std::pair<std::uint32_t, std::uint32_t> LodIndex::valid_rows_between_edges(const ColumnRefs& columns,
                                                                           std::uint64_t from,
                                                                           std::uint64_t end,
                                                                           LodReads& reads) const {
  constexpr auto before = LodEdgeLine::Before;
  constexpr auto self = LodEdgeLine::Self;
  constexpr auto after = LodEdgeLine::After;
  const EdgeEnds ends(edges_, from, end);
  const auto& [left_block, right_block, left_group, right_group, left, right, left_row, right_row] = ends;
  const std::uint64_t right_begin = right_block * LOD_BLOCK_ROWS;
  const std::uint64_t left_end = (left_block + 1) * LOD_BLOCK_ROWS;
  // The first valid row is the left part's, else the rows between's, else
  // the right part's; the last mirrors it. A part that starts (ends) with its
  // block holds a valid row when the block's first (last) one lies before its
  // end (at or after its start). The whitespace tests start with the column
  // a bar reads at that row anyway (its open at its first row, its close at
  // its last).
  std::uint32_t first = LOD_NO_ROW;
  std::uint32_t last = LOD_NO_ROW;
  const bool right_valid = !((right.empty >> self) & 1u) && right_row + right.first_valid[self] < end;
  const bool left_valid = !((left.empty >> self) & 1u) && left_row + left.last_valid[self] >= from;
  if (right_valid) {
    last = right_row + right.last_valid[self];
    if (last >= end) {
      for (std::uint64_t row = end; row-- > right_begin;) {
        ++reads.values;
        if (!std::isnan(columns.close[row]) || !columns.is_whitespace(row)) {
          last = static_cast<std::uint32_t>(row);
          break;
        }
      }
    }
  }
  if (left_valid) {
    first = left_row + left.first_valid[self];
    if (first < from) {
      for (std::uint64_t row = from; row < left_end; ++row) {
        ++reads.values;
        if (!std::isnan(columns.open[row]) || !columns.is_whitespace(row)) {
          first = static_cast<std::uint32_t>(row);
          break;
        }
      }
    }
  }
  if (first == LOD_NO_ROW || last == LOD_NO_ROW) {
    // An end without a valid row, whitespace at the edge of a column: the
    // rows between answer, in the order they were folded.
    std::uint32_t between_first = LOD_NO_ROW;
    std::uint32_t between_last = LOD_NO_ROW;
    const auto part = [&](const LodEdgeLine& line, LodEdgeLine::Part which, std::uint32_t group_row) {
      if (!((line.empty >> which) & 1u)) {
        between_first = between_first == LOD_NO_ROW ? group_row + line.first_valid[which] : between_first;
        between_last = group_row + line.last_valid[which];
      }
    };
    const std::uint64_t groups_begin = left_group + 1;
    part(left, after, left_row);
    for_each_block_piece(1, groups_begin, right_group, [&](const LodBlock* blocks, std::uint64_t count) {
      for (const LodBlock* b = blocks; b != blocks + count; ++b) {
        if (!b->is_empty()) {
          between_first = between_first == LOD_NO_ROW ? b->first_valid : between_first;
          between_last = b->last_valid;
        }
      }
      reads.summaries += count;
    });
    part(right, before, right_row);
    if (first == LOD_NO_ROW) {
      first = between_first != LOD_NO_ROW ? between_first
              : right_valid               ? right_row + right.first_valid[self]
                                          : LOD_NO_ROW;
    }
    if (last == LOD_NO_ROW) {
      last = between_last != LOD_NO_ROW ? between_last
             : left_valid               ? left_row + left.last_valid[self]
                                        : LOD_NO_ROW;
    }
  }
  return {first, last};
}

std::optional<std::uint64_t> LodIndex::last_valid_row_before(const ColumnRefs& columns,
                                                             std::uint64_t index) const {
  std::uint64_t b = std::min(columns.rows, index);
  while (b > 0) {
    if (levels_.empty() || b % LOD_BLOCK_ROWS != 0) {
      if (!columns.is_whitespace(b - 1)) {
        return b - 1;
      }
      --b;
      continue;
    }
    std::uint64_t k = 0;
    std::uint64_t size = LOD_BLOCK_ROWS;
    while (k + 1 < levels_.size() && b % (size * LOD_BLOCK_ROWS) == 0 &&
           b / (size * LOD_BLOCK_ROWS) <= levels_[k + 1].size()) {
      ++k;
      size *= LOD_BLOCK_ROWS;
    }
    const std::uint64_t block = b / size - 1;
    if (block >= levels_[k].size()) {
      // Summaries not grown to these rows yet: test the row itself.
      if (!columns.is_whitespace(b - 1)) {
        return b - 1;
      }
      --b;
      continue;
    }
    const std::uint32_t last = levels_[k][block].last_valid;
    if (last != LOD_NO_ROW) {
      return last;
    }
    b -= size;
  }
  return std::nullopt;
}

}  // namespace lumetracharts::core
