/*
 * Checks the lookups that turn a time into a row, first on the index alone and then on a list that
 * pairs an index with value columns. The index has a contiguous form and a listed form, and both
 * must answer alike. Searches over rows also have to step past whitespace, meaning rows whose
 * values are all NaN. The last test grows an index one time at a time and compares the result by
 * equality.
 */
#include "lumetracharts_core/plot_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "random_rows.hpp"

namespace lumetracharts::core {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(TimeIndexTest, BoundsOfARange) {
  const TimeIndex index = TimeIndex::range(5, 3);  // logical 5, 6, 7
  EXPECT_EQ(index.lower_bound_time(4), 0u);
  EXPECT_EQ(index.lower_bound_time(6), 1u);
  EXPECT_EQ(index.lower_bound_time(100), 3u);
  EXPECT_EQ(index.lower_bound_time(std::numeric_limits<std::int64_t>::max()), 3u);
  EXPECT_EQ(index.lower_bound_time(std::numeric_limits<std::int64_t>::min()), 0u);
  EXPECT_EQ(index.upper_bound_time(6), 2u);
  EXPECT_EQ(index.upper_bound_time(4), 0u);
  // No time can exceed the largest integer, so an upper bound computed as the lower bound of t + 1
  // would overflow here.
  EXPECT_EQ(index.upper_bound_time(std::numeric_limits<std::int64_t>::max()), 3u);
  // The pair is half open: row 1 holds time 6, and 3 is one past the last row because the index
  // ends before 20.
  EXPECT_EQ(index.index_range(6, 20), (std::pair<std::uint64_t, std::uint64_t>{1, 3}));
  EXPECT_EQ(index.time_at(2), 7);
  EXPECT_EQ(index.time_at(3), std::nullopt);
  EXPECT_EQ(TimeIndex().first_time(), std::nullopt);
  EXPECT_EQ(TimeIndex().upper_bound_time(3), 0u);
}

TEST(TimeIndexTest, RangeAndExplicitFormsAgreeOnEveryBound) {
  const TimeIndex range = TimeIndex::range(4, 6);
  const TimeIndex listed = TimeIndex::listed({4, 5, 6, 7, 8, 9});
  // The loop starts below the first time, 4, and runs past the last, 9, so both clamped ends are
  // compared too.
  for (std::int64_t t = -2; t < 13; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(range.lower_bound_time(t), listed.lower_bound_time(t));
    EXPECT_EQ(range.upper_bound_time(t), listed.upper_bound_time(t));
  }
}

TEST(PlotListTest, SearchModesOnAnExplicitIndex) {
  const TimeIndex index = TimeIndex::listed({2, 5, 9});
  const ValueColumns columns = ValueColumns::single({1, 2, 3});
  const PlotList plot(index, columns, nullptr);
  struct Case {
    std::int64_t t;
    SearchMode mode;
    SearchResult expected;
  };
  // A failed search still carries a row. An exact search for 6 in 2, 5, 9 gives row 2, where 6
  // would be inserted, and 10 with no next row gives 3, the row count.
  const Case cases[] = {
      {6, SearchMode::ExactOrPrevious, {true, 1}}, {6, SearchMode::Exact, {false, 2}},
      {6, SearchMode::ExactOrNext, {true, 2}},     {1, SearchMode::ExactOrPrevious, {false, 0}},
      {10, SearchMode::ExactOrNext, {false, 3}},   {5, SearchMode::Exact, {true, 1}},
      {5, SearchMode::ExactOrPrevious, {true, 1}}, {10, SearchMode::ExactOrPrevious, {true, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "t " << c.t << " mode " << static_cast<int>(c.mode));
    EXPECT_EQ(plot.search_time(c.t, c.mode), c.expected);
  }
  const PlotList empty;
  for (const auto mode : {SearchMode::ExactOrPrevious, SearchMode::Exact, SearchMode::ExactOrNext}) {
    EXPECT_EQ(empty.search_time(3, mode), (SearchResult{false, 0}));
  }
}

TEST(PlotListTest, UnknownSearchModeIsFatal) {
  const PlotList empty;
  // The mode is checked even when there are no rows to search.
  EXPECT_DEATH((void)empty.search_time(0, static_cast<SearchMode>(3)),
               "internal error: entered unreachable code");
}

TEST(PlotListTest, ValidRowSearchesSkipWhitespace) {
  const TimeIndex index = TimeIndex::range(0, 4);
  const ValueColumns gap = ValueColumns::single({1, kNan, kNan, 4});
  const PlotList plot(index, gap, nullptr);
  EXPECT_EQ(plot.next_valid_row(1), 3u);
  // Rows 2 and 1 are both NaN, so the search walks back to row 0. Time -1 lies before the first
  // row and has no answer.
  EXPECT_EQ(plot.last_valid_row_at_time(2), 0u);
  EXPECT_EQ(plot.last_valid_row_at_time(-1), std::nullopt);
  EXPECT_EQ(plot.last_valid_row_before(3), 0u);

  const ValueColumns trailing = ValueColumns::single({1, kNan, kNan, kNan});
  const PlotList tail(index, trailing, nullptr);
  EXPECT_EQ(tail.next_valid_row(1), std::nullopt);
  EXPECT_TRUE(tail.is_whitespace_row(3));
  EXPECT_FALSE(tail.is_whitespace_row(0));

  // One non-NaN value is enough to make an OHLC row valid.
  const ValueColumns ohlc = ValueColumns::ohlc({kNan, kNan}, {kNan, kNan}, {kNan, 2}, {kNan, kNan});
  const PlotList partial(TimeIndex::range(0, 2), ohlc, nullptr);
  EXPECT_TRUE(partial.is_whitespace_row(0));
  EXPECT_FALSE(partial.is_whitespace_row(1));
}

TEST(PlotListTest, PushLogicalGrowsTheIndexAndKeepsAnOverwrittenLastRow) {
  TimeIndex gap = TimeIndex::range(5, 3);
  gap.push_logical(10);
  // 10 does not follow 7 directly, so the times can no longer be described by a start and a count.
  EXPECT_EQ(gap, TimeIndex::listed({5, 6, 7, 10}));
  gap.push_logical(11);
  EXPECT_EQ(gap, TimeIndex::listed({5, 6, 7, 10, 11}));

  TimeIndex next = TimeIndex::range(5, 3);
  next.push_logical(8);
  EXPECT_EQ(next, TimeIndex::range(5, 4));

  TimeIndex empty;
  empty.push_logical(4);
  EXPECT_EQ(empty, TimeIndex::range(4, 1));

  TimeIndex same = TimeIndex::range(5, 3);
  // Pushing the last time again means that row is being overwritten, so the index must not grow.
  same.push_logical(7);
  EXPECT_EQ(same, TimeIndex::range(5, 3));
}

}  // namespace
}  // namespace lumetracharts::core
