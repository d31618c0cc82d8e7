#include "lumetracharts_core/lod_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "random_rows.hpp"

namespace lumetracharts::core {
namespace {

using testing::random_columns;
using testing::random_row;

// The rows a summary of [from, to) must name, found by scanning every row.
std::vector<std::uint64_t> scanned_rows(const ColumnRefs& c, std::uint64_t from, std::uint64_t to) {
  std::optional<std::uint64_t> first, last, min_low, max_high, min_close, max_close;
  for (std::uint64_t r = from; r < std::min(to, c.rows); ++r) {
    if (c.is_whitespace(r)) {
      continue;
    }
    if (!first) {
      first = r;
    }
    last = r;
    if (std::isfinite(c.low[r]) && (!min_low || c.low[r] < c.low[*min_low])) {
      min_low = r;
    }
    if (std::isfinite(c.high[r]) && (!max_high || c.high[r] > c.high[*max_high])) {
      max_high = r;
    }
    if (std::isfinite(c.close[r]) && (!min_close || c.close[r] < c.close[*min_close])) {
      min_close = r;
    }
    if (std::isfinite(c.close[r]) && (!max_close || c.close[r] > c.close[*max_close])) {
      max_close = r;
    }
  }
  std::vector<std::uint64_t> rows;
  for (const auto& row : {first, last, min_low, max_high, min_close, max_close}) {
    if (row) {
      rows.push_back(*row);
    }
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

std::vector<std::uint64_t> as_vector(const LodAggregate& a) {
  return {a.row_list().begin(), a.row_list().end()};
}

std::vector<std::uint64_t> level_sizes(const LodIndex& lod) {
  std::vector<std::uint64_t> sizes;
  for (std::uint64_t k = 0; k < lod.level_count(); ++k) {
    sizes.push_back(lod.level(k).size());
  }
  return sizes;
}

void expect_same_blocks(const LodIndex& actual, const LodIndex& expected) {
  ASSERT_EQ(level_sizes(actual), level_sizes(expected));
  for (std::uint64_t k = 0; k < expected.level_count(); ++k) {
    for (std::uint64_t j = 0; j < expected.level(k).size(); ++j) {
      ASSERT_EQ(actual.level(k)[j], expected.level(k)[j]) << "level " << k << " block " << j;
    }
  }
}

// Every row's direction as the summaries keep it, against the row itself.
void expect_directions_of_rows(const LodIndex& lod, const ColumnRefs& columns) {
  const RowDirections* directions = lod.directions(columns);
  ASSERT_NE(directions, nullptr) << "exact summaries keep directions";
  ASSERT_EQ(directions->size(), columns.rows);
  for (std::uint64_t r = 0; r < columns.rows; ++r) {
    ASSERT_EQ(directions->at(r), row_direction(columns.open[r], columns.close[r])) << "row " << r;
  }
}

TEST(LodIndexTest, LevelSizesFollowTheRowCount) {
  struct Case {
    std::uint64_t rows;
    std::vector<std::uint64_t> sizes;
  };
  const Case cases[] = {{0, {}},        {15, {}},       {16, {1}},           {240, {15}},
                        {241, {16, 1}}, {257, {17, 2}}, {4096, {256, 16, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    LodIndex lod;
    lod.resize(c.rows);
    EXPECT_EQ(level_sizes(lod), c.sizes);
  }
}

TEST(LodIndexTest, AggregateMatchesAScanOverEveryRow) {
  std::mt19937_64 rng(7);
  for (const bool single : {true, false}) {
    for (const std::uint64_t n : {1u, 15u, 16u, 17u, 255u, 256u, 257u, 5000u, 70000u}) {
      const ValueColumns columns = random_columns(rng, n, single);
      LodIndex lod;
      lod.rebuild(columns.refs());
      for (int i = 0; i < 300; ++i) {
        const std::uint64_t from = rng() % (n + 2);
        const std::uint64_t to = from + rng() % (n + 20);
        const std::uint64_t limit = rng() % 5;
        SCOPED_TRACE(::testing::Message() << "single " << single << " n " << n << " [" << from << ", " << to
                                          << ") limit " << limit);
        const LodAggregate got = lod.aggregate_range(columns.refs(), from, to, limit);
        EXPECT_EQ(as_vector(got), scanned_rows(columns.refs(), from, to));
        // The summary carries the extremes' values too, which callers merge.
        LodBlock folded;
        for (std::uint64_t r = from; r < std::min(n, to); ++r) {
          folded = LodBlock::merge(folded, LodBlock::leaf(columns.refs(), r), columns.refs());
        }
        EXPECT_EQ(got.summary, folded);
        // Without the close extremes: the same fold with those left empty.
        const LodAggregate low_high =
            lod.aggregate_range(columns.refs(), from, to, limit, LodExtremes::LowHigh);
        LodBlock folded_low_high = folded;
        folded_low_high.min_close = folded_low_high.max_close = LOD_NO_ROW;
        folded_low_high.min_close_value = LodBlock{}.min_close_value;
        folded_low_high.max_close_value = LodBlock{}.max_close_value;
        EXPECT_EQ(low_high.summary, folded_low_high);
        // The summary from the stored folds is the same, from a few lines
        // per level however long the range: the two folds at the ends of a
        // level's run, at most 14 blocks where a run sits inside one group,
        // and the blocks of the rows at the range's ends.
        LodReads reads;
        EXPECT_EQ(lod.summarize_range(columns.refs(), from, to, LodExtremes::All, reads), folded);
        EXPECT_LE(reads.summaries, 2 + 2 * lod.level_count() + 14);
        EXPECT_EQ(lod.summarize_range(columns.refs(), from, to, LodExtremes::LowHigh, reads),
                  folded_low_high);
        if (from < std::min(n, to)) {
          EXPECT_EQ(got.levels_used, std::min<std::uint64_t>(limit, lod.level_count()));
        }
      }
    }
  }
}

TEST(LodIndexTest, AggregateWalksLeavesToTheBlockBoundaryThenUsesBlocks) {
  struct Case {
    std::uint64_t rows, from, to, rows_visited, blocks_used;
  };
  const Case cases[] = {
      {40, 3, 37, 13 + 5, 1},  // rows 3..15, block 16..31, rows 32..36
      {15, 0, 15, 15, 0},      // no levels below 16 rows
      {16, 0, 16, 0, 1},       // one block covers everything
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    // Ascending closes: the extremes are the ends of the range.
    ColumnVector<double> closes(c.rows);
    for (std::size_t r = 0; r < closes.size(); ++r) {
      closes[r] = static_cast<double>(r);
    }
    const ValueColumns columns = ValueColumns::single(closes);
    LodIndex lod;
    lod.rebuild(columns.refs());
    const LodAggregate a = lod.aggregate_range(columns.refs(), c.from, c.to, 8);
    EXPECT_EQ(as_vector(a), (std::vector<std::uint64_t>{c.from, c.to - 1}));
    EXPECT_EQ(a.rows_visited, c.rows_visited);
    EXPECT_EQ(a.blocks_used, c.blocks_used);
  }
}

TEST(LodIndexTest, EmptyRangeNamesNothing) {
  const ValueColumns columns = ValueColumns::single(ColumnVector<double>(40, 1.0));
  LodIndex lod;
  lod.rebuild(columns.refs());
  const LodAggregate a = lod.aggregate_range(columns.refs(), 40, 100, 8);
  EXPECT_EQ(a.count, 0u);
  EXPECT_EQ(a.levels_used, 0u);
  EXPECT_EQ(a.blocks_used + a.rows_visited, 0u);
}

TEST(LodIndexTest, TiesNameTheEarlierRowAndInfinitiesAreNeverExtremes) {
  const double inf = std::numeric_limits<double>::infinity();
  ValueColumns columns;
  columns.append_row({1, 5, 1, 2});
  columns.append_row({1, 5, -inf, 3});  // same high as row 0; its low cannot be the minimum
  columns.append_row({1, 4, 2, 2});
  const ColumnRefs refs = columns.refs();
  LodBlock acc;
  for (std::uint64_t r = 0; r < 3; ++r) {
    acc = LodBlock::merge(acc, LodBlock::leaf(refs, r), refs);
  }
  EXPECT_EQ(acc.max_high, 0u);
  EXPECT_EQ(acc.min_low, 0u);
  EXPECT_EQ(acc.min_close, 0u);
  EXPECT_EQ(acc.max_close, 1u);
  EXPECT_EQ(acc.first_valid, 0u);
  EXPECT_EQ(acc.last_valid, 2u);

  const LodBlock infinite_low = LodBlock::leaf(refs, 1);
  EXPECT_EQ(infinite_low.first_valid, 1u);
  EXPECT_EQ(infinite_low.min_low, LOD_NO_ROW);
}

// Appending, overwriting and changing rows one at a time, with the summaries
// maintained per row, must leave the same blocks as a rebuild from scratch.
TEST(LodIndexTest, RowByRowMaintenanceEqualsRebuild) {
  std::mt19937_64 rng(11);
  ValueColumns columns;
  LodIndex lod;
  for (int step = 0; step < 3000; ++step) {
    const std::uint64_t n = columns.rows();
    const int op = static_cast<int>(rng() % 10);
    if (op < 7 || n == 0) {
      columns.append_row(random_row(rng));
      const std::uint64_t recomputed = lod.update_range(columns.refs(), n, n + 1);
      EXPECT_EQ(recomputed, lod.level_count());
    } else if (op < 9) {
      columns.set_row(n - 1, random_row(rng));
      lod.update_range(columns.refs(), n - 1, n);
    } else {
      const std::uint64_t r = rng() % n;
      columns.set_row(r, random_row(rng));
      lod.update_range(columns.refs(), r, r + 1);
    }
    if (step % 97 == 0 || step == 2999) {
      LodIndex fresh;
      fresh.rebuild(columns.refs());
      expect_same_blocks(lod, fresh);
      expect_directions_of_rows(lod, columns.refs());
    }
  }
}

// Streaming maintenance keeps what a range reads in step with its rows: runs
// of blocks that start or end inside a group of 16, or span several groups,
// over rows with long whitespace stretches and distinct values (so that a
// stale summary names a different row, not an equal one).
TEST(LodIndexTest, AggregatesStayExactUnderStreamingMaintenance) {
  std::mt19937_64 rng(23);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto row = [&] {
    if (rng() % 50 == 0) {
      return RowValues{nan, nan, nan, nan};
    }
    const double o = static_cast<double>(rng() % 100000);
    const double c = static_cast<double>(rng() % 100000);
    return RowValues{o, std::max(o, c) + static_cast<double>(rng() % 50), std::min(o, c) - 1.0, c};
  };
  ValueColumns columns;
  columns.widen_to_ohlc();
  LodIndex lod;
  std::uint64_t whitespace_left = 0;
  for (int step = 0; step < 10000; ++step) {
    const std::uint64_t n = columns.rows();
    const int op = static_cast<int>(rng() % 20);
    if (whitespace_left == 0 && rng() % 1500 == 0) {
      whitespace_left = 300 + rng() % 600;
    }
    if (op < 16 || n == 0) {
      columns.append_row(whitespace_left > 0 ? RowValues{nan, nan, nan, nan} : row());
      whitespace_left -= whitespace_left > 0 ? 1 : 0;
      lod.update_range(columns.refs(), n, n + 1);
    } else if (op < 19) {
      columns.set_row(n - 1, row());
      lod.update_range(columns.refs(), n - 1, n);
    } else {
      const std::uint64_t r = rng() % n;
      columns.set_row(r, row());
      lod.update_range(columns.refs(), r, r + 1);
    }
    const std::uint64_t rows = columns.rows();
    // Every group end passes through here, where its suffixes first count.
    if (step % 211 == 0 || rows % 256 == 0 || step == 9999) {
      expect_directions_of_rows(lod, columns.refs());
      for (int i = 0; i < 20; ++i) {
        const std::uint64_t from = rng() % rows;
        const std::uint64_t to = i % 2 == 0 ? rows : from + 1 + rng() % (rows - from);
        const std::uint64_t limit = 1 + rng() % 4;
        SCOPED_TRACE(::testing::Message()
                     << "rows " << rows << " [" << from << ", " << to << ") limit " << limit);
        const LodAggregate walked = lod.aggregate_range(columns.refs(), from, to, limit);
        ASSERT_EQ(as_vector(walked), scanned_rows(columns.refs(), from, to));
        LodReads reads;
        ASSERT_EQ(lod.summarize_range(columns.refs(), from, to, LodExtremes::All, reads), walked.summary);
        // Low and high alone come from the edge lines where the range spans
        // groups of 256 rows, which streaming maintains beside the folds.
        LodBlock low_high = walked.summary;
        low_high.min_close = low_high.max_close = LOD_NO_ROW;
        low_high.min_close_value = LodBlock{}.min_close_value;
        low_high.max_close_value = LodBlock{}.max_close_value;
        ASSERT_EQ(lod.summarize_range(columns.refs(), from, to, LodExtremes::LowHigh, reads), low_high);
      }
    }
  }
}

// The low/high of a range that spans many groups of 256 rows comes from runs
// of whole groups kept beside the blocks: after appends, replacements of the
// newest row, changes further back, cuts and whole reloads into the same
// summaries, it must name what a scan of every row names. Values repeat
// often enough for ties, and stretches trend, so that the extremes sit at
// the ranges' ends as often as in prices.
TEST(LodIndexTest, LowHighOverManyGroupsMatchesAScanThroughEveryKindOfUpdate) {
  std::mt19937_64 rng(41);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double level = 500.0;
  const auto row = [&] {
    if (rng() % 40 == 0) {
      return RowValues{nan, nan, nan, nan};
    }
    level += static_cast<double>(static_cast<int>(rng() % 9) - 4);
    const double o = level + static_cast<double>(rng() % 3);
    const double c = level + static_cast<double>(rng() % 3);
    return RowValues{o, std::max(o, c) + static_cast<double>(rng() % 4), std::min(o, c) - 1.0, c};
  };
  const auto reloaded = [&](std::uint64_t rows) {
    ValueColumns fresh;
    fresh.widen_to_ohlc();
    for (std::uint64_t r = 0; r < rows; ++r) {
      fresh.append_row(row());
    }
    return fresh;
  };
  const auto scanned = [](const ColumnRefs& c, std::uint64_t from, std::uint64_t to) {
    LodBlock s;
    for (std::uint64_t r = from; r < to; ++r) {
      if (c.is_whitespace(r)) {
        continue;
      }
      const auto at = static_cast<std::uint32_t>(r);
      s.first_valid = s.first_valid == LOD_NO_ROW ? at : s.first_valid;
      s.last_valid = at;
      if (std::isfinite(c.low[r]) && c.low[r] < s.low_value) {
        s.min_low = at;
        s.low_value = c.low[r];
      }
      if (std::isfinite(c.high[r]) && c.high[r] > s.high_value) {
        s.max_high = at;
        s.high_value = c.high[r];
      }
    }
    return s;
  };

  ValueColumns columns = reloaded(3000);
  LodIndex lod;
  lod.rebuild(columns.refs());
  for (int step = 0; step < 4000; ++step) {
    const std::uint64_t n = columns.rows();
    const int op = static_cast<int>(rng() % 1000);
    if (op < 750) {
      columns.append_row(row());
      lod.update_range(columns.refs(), n, n + 1);
    } else if (op < 975) {
      columns.set_row(n - 1, row());
      lod.update_range(columns.refs(), n - 1, n);
    } else if (op < 992) {
      const std::uint64_t r = rng() % n;
      columns.set_row(r, row());
      lod.update_range(columns.refs(), r, r + 1);
    } else if (op < 996) {
      const std::uint64_t rows = 1 + rng() % n;
      columns.truncate(rows);
      lod.update_range(columns.refs(), rows - 1, rows);
    } else {
      // A reload of another length, into the summaries the old rows left.
      columns = reloaded(rng() % 40000);
      if (op % 2 == 0) {
        lod.rebuild(columns.refs());
      } else {
        lod.update_range(columns.refs(), 0, columns.rows());
      }
    }
    const std::uint64_t rows = columns.rows();
    if (step % 25 != 0 || rows < 3 * 256) {
      continue;
    }
    for (int i = 0; i < 12; ++i) {
      // At least one whole group between the ends, up to the whole series;
      // every other range ends with the newest row, as a view of the live
      // end does.
      const std::uint64_t span = 2 * 256 + 1 + rng() % (rows - 2 * 256);
      const std::uint64_t from = i % 2 == 0 ? rows - span : rng() % (rows - span + 1);
      const std::uint64_t to = from + span;
      SCOPED_TRACE(::testing::Message()
                   << "step " << step << " rows " << rows << " [" << from << ", " << to << ")");
      LodReads reads;
      ASSERT_EQ(lod.summarize_range(columns.refs(), from, to, LodExtremes::LowHigh, reads),
                scanned(columns.refs(), from, to));
    }
  }
}

TEST(LodIndexTest, AppendAfterUnmaintainedRowsRecomputesInFull) {
  std::mt19937_64 rng(5);
  ValueColumns columns = random_columns(rng, 300, false);
  LodIndex lod;
  lod.rebuild(columns.refs());
  // Rows change without maintenance; the summaries keep their old content.
  columns.set_row(299, RowValues::flat(-100.0));
  lod.mark_unmaintained();
  columns.append_row(RowValues::flat(50.0));
  lod.update_range(columns.refs(), 300, 301);
  LodIndex fresh;
  fresh.rebuild(columns.refs());
  expect_same_blocks(lod, fresh);
}

// Directions are answered only while they are those of the rows: rows
// changed without maintenance withhold them until a rebuild, except in a
// series too short for levels, whose next maintenance recomputes them all.
TEST(LodIndexTest, DirectionsFollowTheRowsOrAreWithheld) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::mt19937_64 rng(31);
  for (const bool single : {false, true}) {
    SCOPED_TRACE(single ? "single" : "ohlc");
    ValueColumns columns = random_columns(rng, 1000, single);
    LodIndex lod;
    lod.rebuild(columns.refs());
    expect_directions_of_rows(lod, columns.refs());

    columns.set_row(500, single ? RowValues::flat(-3.0) : RowValues{4, 5, 1, 2});
    lod.mark_unmaintained();
    EXPECT_EQ(lod.directions(columns.refs()), nullptr);
    columns.append_row(RowValues::flat(1.0));
    lod.update_range(columns.refs(), 1000, 1001);
    EXPECT_EQ(lod.directions(columns.refs()), nullptr);
    lod.rebuild(columns.refs());
    expect_directions_of_rows(lod, columns.refs());

    // A cut to fewer rows, then appends past it.
    const auto first_rows = [](std::span<const double> column) {
      return ColumnVector<double>(column.begin(), column.begin() + 530);
    };
    columns = single ? ValueColumns::single(first_rows(columns.open()))
                     : ValueColumns::ohlc(first_rows(columns.open()), first_rows(columns.high()),
                                          first_rows(columns.low()), first_rows(columns.close()));
    lod.update_range(columns.refs(), 529, 530);
    columns.append_row(single ? RowValues::flat(inf) : RowValues{1, 2, 0, nan});
    lod.update_range(columns.refs(), 530, 531);
    expect_directions_of_rows(lod, columns.refs());
  }

  ValueColumns columns;
  columns.widen_to_ohlc();
  LodIndex lod;
  for (std::uint64_t r = 0; r < 10; ++r) {
    columns.append_row(random_row(rng));
    lod.update_range(columns.refs(), r, r + 1);
  }
  expect_directions_of_rows(lod, columns.refs());
  columns.set_row(3, RowValues{2, 3, 1, 1});
  lod.mark_unmaintained();
  columns.append_row(RowValues{1, 3, 1, 2});
  lod.update_range(columns.refs(), 10, 11);
  expect_directions_of_rows(lod, columns.refs());
  EXPECT_EQ(lod.directions(columns.refs())->at(3), RowDirection::Down);
}

TEST(LodIndexTest, AppendingRow256GrowsLevelOneAndRecomputesOneBlockPerLevel) {
  ValueColumns columns = ValueColumns::single(ColumnVector<double>(256, 1.0));
  LodIndex lod;
  lod.rebuild(columns.refs());
  EXPECT_EQ(level_sizes(lod), (std::vector<std::uint64_t>{16, 1}));
  columns.append_row(RowValues::flat(2.0));
  EXPECT_EQ(lod.update_range(columns.refs(), 256, 257), 2u);
  EXPECT_EQ(level_sizes(lod), (std::vector<std::uint64_t>{17, 2}));
  EXPECT_EQ(lod.level(1)[1].first_valid, 256u);
}

TEST(LodIndexTest, ShrinkingRowsKeepsBlocksExact) {
  std::mt19937_64 rng(3);
  ColumnVector<double> values(1000);
  for (double& v : values) {
    v = static_cast<double>(rng() % 50);
  }
  ValueColumns columns = ValueColumns::single(values);
  LodIndex lod;
  lod.rebuild(columns.refs());
  values.resize(530);
  values[529] = -1.0;
  columns = ValueColumns::single(values);
  lod.update_range(columns.refs(), 529, 530);
  columns.append_row(RowValues::flat(-2.0));
  lod.update_range(columns.refs(), 530, 531);
  LodIndex fresh;
  fresh.rebuild(columns.refs());
  expect_same_blocks(lod, fresh);
}

TEST(LodIndexTest, LastValidRowBeforeMatchesAScan) {
  std::mt19937_64 rng(13);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const bool single : {true, false}) {
    // Long whitespace runs so that whole blocks are skipped.
    ColumnVector<double> values(9000);
    for (std::size_t r = 0; r < values.size(); ++r) {
      const bool valid = (r / 700) % 2 == 0 ? rng() % 3 == 0 : rng() % 400 == 0;
      values[r] = valid ? 1.0 : nan;
    }
    const ValueColumns columns =
        single ? ValueColumns::single(values) : ValueColumns::ohlc(values, values, values, values);
    LodIndex lod;
    lod.rebuild(columns.refs());
    const ColumnRefs refs = columns.refs();
    for (std::uint64_t index = 0; index <= refs.rows + 3; index += 1 + rng() % 40) {
      std::optional<std::uint64_t> expected;
      for (std::uint64_t b = std::min(index, refs.rows); b > 0; --b) {
        if (!refs.is_whitespace(b - 1)) {
          expected = b - 1;
          break;
        }
      }
      ASSERT_EQ(lod.last_valid_row_before(refs, index), expected) << "index " << index;
    }
  }
}

}  // namespace
}  // namespace lumetracharts::core
