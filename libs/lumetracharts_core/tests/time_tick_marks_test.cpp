#include "lumetracharts_core/time_tick_marks.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace lumetracharts::core {
namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t k2024_03_01 = 1709251200;
constexpr std::int64_t k2024_01_01 = 1704067200;

TEST(TickMarkWeight, HeaviestBoundaryBetweenTwoTimesWins) {
  struct Case {
    const char* name;
    std::int64_t time;
    std::int64_t previous;
    TickMarkWeight expected;
  };
  constexpr Case kCases[] = {
      {"new year", k2024_01_01, k2024_01_01 - kDay, 70},
      {"new month", k2024_03_01, k2024_03_01 - kDay, 60},
      {"new day", k2024_03_01 + kDay, k2024_03_01, 50},
      {"midnight minute bar", k2024_03_01 + kDay, k2024_03_01 + kDay - 60, 50},
      {"12:00", k2024_03_01 + 12 * 3600, k2024_03_01 + 12 * 3600 - 60, 33},
      {"06:00", k2024_03_01 + 6 * 3600, k2024_03_01 + 6 * 3600 - 60, 32},
      {"18:00", k2024_03_01 + 18 * 3600, k2024_03_01 + 18 * 3600 - 60, 32},
      {"03:00", k2024_03_01 + 3 * 3600, k2024_03_01 + 3 * 3600 - 60, 31},
      {"21:00", k2024_03_01 + 21 * 3600, k2024_03_01 + 21 * 3600 - 60, 31},
      {"01:00", k2024_03_01 + 3600, k2024_03_01 + 3600 - 60, 30},
      {"01:30", k2024_03_01 + 5400, k2024_03_01 + 5400 - 60, 22},
      {"01:05", k2024_03_01 + 3900, k2024_03_01 + 3900 - 60, 21},
      {"01:01", k2024_03_01 + 3660, k2024_03_01 + 3600, 20},
      {"second", k2024_03_01 + 3661, k2024_03_01 + 3660, 10},
      {"same time", k2024_03_01, k2024_03_01, 0},
      {"before 1970", 0, -1, 70},
      {"within a day before 1970", -3600, -3601, 30},
      {"hour before 1970", -7200, -7260, 30},
      {"extremes", std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), 70},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tick_mark_weight(c.time, c.previous), c.expected);
  }
}

TEST(TickMarkWeight, FillWeighsTheFirstRowAgainstOneAverageGapEarlier) {
  const std::vector<std::int64_t> times = {k2024_03_01, k2024_03_01 + kDay, k2024_03_01 + 2 * kDay};
  std::vector<std::uint8_t> weights(times.size(), 0);
  fill_tick_mark_weights(times, weights, 0);
  EXPECT_EQ(weights, (std::vector<std::uint8_t>{60, 50, 50}));

  // From a later row only the rows from there on are weighed.
  std::vector<std::uint8_t> tail(times.size(), 7);
  fill_tick_mark_weights(times, tail, 2);
  EXPECT_EQ(tail, (std::vector<std::uint8_t>{7, 7, 50}));
  fill_tick_mark_weights(times, tail, 3);
  EXPECT_EQ(tail, (std::vector<std::uint8_t>{7, 7, 50}));

  // A single row has no gap to go by and keeps its weight.
  std::vector<std::uint8_t> single = {0};
  fill_tick_mark_weights(std::vector<std::int64_t>{k2024_03_01}, single, 0);
  EXPECT_EQ(single[0], 0);
}

TEST(TimeTickMarks, HeavierMarksWinAndLighterOnesFillWhereThereIsRoom) {
  TimeTickMarks marks;
  marks.add_mark(7, 50);
  marks.add_mark(10, 70);
  marks.add_mark(12, 50);
  marks.add_mark(16, 50);
  const auto selected = marks.marks_for_spacing(10.0, 50.0);
  EXPECT_EQ(std::vector<TimeTickMark>(selected.begin(), selected.end()),
            (std::vector<TimeTickMark>{{10, 70}, {16, 50}}));
}

TEST(TimeTickMarks, MarksAddedEarlierInTheSameWeightCountAsNeighbours) {
  TimeTickMarks marks;
  const std::vector<std::uint8_t> weights = {50, 50, 50, 50, 50, 50, 50, 60};
  marks.rebuild_from_weights(weights);
  const auto selected = marks.marks_for_spacing(1.0, 3.0);
  EXPECT_EQ(std::vector<TimeTickMark>(selected.begin(), selected.end()),
            (std::vector<TimeTickMark>{{0, 50}, {3, 50}, {7, 60}}));
}

TEST(TimeTickMarks, SelectionIsCachedUntilTheMarksOrTheStepChange) {
  TimeTickMarks marks;
  const std::vector<std::uint8_t> weights = {50, 20, 20, 20, 50, 20, 20, 20};
  marks.rebuild_from_weights(weights);
  const auto first = marks.marks_for_spacing(10.0, 40.0);
  // A different spacing with the same step is the same selection.
  const auto again = marks.marks_for_spacing(11.0, 40.0);
  EXPECT_EQ(first.data(), again.data());
  EXPECT_EQ(again.size(), 2U);

  EXPECT_EQ(marks.marks_for_spacing(40.0, 40.0).size(), 8U);
  marks.add_mark(8, 70);
  const auto grown = marks.marks_for_spacing(40.0, 40.0);
  ASSERT_EQ(grown.size(), 9U);
  EXPECT_EQ(grown.back(), (TimeTickMark{8, 70}));

  marks.rebuild_from_weights(std::vector<std::uint8_t>{});
  EXPECT_TRUE(marks.marks_for_spacing(40.0, 40.0).empty());
}

// Heaviest first, each weight's marks in order: a mark is chosen when it
// lies at least a step from every mark chosen so far.
std::vector<TimeTickMark> chosen_by_distance(const std::vector<std::uint8_t>& weights, std::int64_t step) {
  std::set<std::int64_t> chosen;
  std::vector<TimeTickMark> out;
  for (int w = 255; w >= 0; --w) {
    for (std::size_t i = 0; i < weights.size(); ++i) {
      if (weights[i] != w)
        continue;
      const auto index = static_cast<std::int64_t>(i);
      const auto after = chosen.lower_bound(index);
      const bool clear_after = after == chosen.end() || *after - index >= step;
      const bool clear_before = after == chosen.begin() || index - *std::prev(after) >= step;
      if (clear_after && clear_before) {
        chosen.insert(index);
        out.push_back({index, static_cast<TickMarkWeight>(w)});
      }
    }
  }
  std::sort(out.begin(), out.end(),
            [](const TimeTickMark& a, const TimeTickMark& b) { return a.index < b.index; });
  return out;
}

TEST(TimeTickMarks, SelectionKeepsEveryMarkAStepFromTheHeavierOrEarlierChosen) {
  // Minute bars with sparse heavier boundaries, and dense mixed weights, at
  // steps from every row to far wider than the history.
  std::mt19937_64 rng(5);
  std::vector<std::vector<std::uint8_t>> histories;
  std::vector<std::uint8_t> minutes(5000, 20);
  for (std::size_t i = 0; i < minutes.size(); i += 60)
    minutes[i] = i % 1440 == 0 ? 50 : 30;
  histories.push_back(minutes);
  std::vector<std::uint8_t> mixed(3000);
  for (std::uint8_t& w : mixed)
    w = static_cast<std::uint8_t>(std::array<int, 5>{10, 20, 30, 50, 70}[rng() % 5]);
  histories.push_back(mixed);
  for (const auto& weights : histories) {
    TimeTickMarks marks;
    marks.rebuild_from_weights(weights);
    for (const std::int64_t step : {1, 2, 3, 7, 60, 61, 500, 1439, 4000, 100000}) {
      SCOPED_TRACE(::testing::Message() << "rows " << weights.size() << " step " << step);
      const auto selected = marks.marks_for_spacing(1.0, static_cast<double>(step));
      EXPECT_EQ(std::vector<TimeTickMark>(selected.begin(), selected.end()),
                chosen_by_distance(weights, step));
    }
  }
}

TEST(TimeTickMarks, DegenerateSpacingsStillSelect) {
  TimeTickMarks marks;
  marks.rebuild_from_weights(std::vector<std::uint8_t>{70, 10, 10});
  // A NaN step counts as 0: every mark fits.
  EXPECT_EQ(marks.marks_for_spacing(0.0, 0.0).size(), 3U);
  // An infinite step leaves room for one mark only.
  EXPECT_EQ(marks.marks_for_spacing(0.0, 10.0).size(), 1U);
}

TEST(TimeTickMarks, IndexRangeSliceKeepsBothEnds) {
  const std::vector<TimeTickMark> marks = {{2, 10}, {5, 20}, {9, 10}, {14, 50}, {20, 10}};
  constexpr std::int64_t kLow = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kHigh = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t first, last;
    std::size_t begin, count;
  };
  const Case cases[] = {
      {5, 14, 1, 3},        // ends on marks: both kept
      {6, 13, 2, 1},        // ends between marks
      {kLow, kHigh, 0, 5},  // everything
      {21, 30, 5, 0},       // past the last mark
      {-4, 1, 0, 0},        // before the first mark
      {9, 9, 2, 1},         // one index
      {14, 9, 0, 0},        // reversed range: empty
  };
  for (const Case& c : cases) {
    const auto slice = marks_in_index_range(marks, c.first, c.last);
    EXPECT_EQ(slice.size(), c.count) << c.first << ".." << c.last;
    if (c.count > 0) {
      EXPECT_EQ(slice.data(), marks.data() + c.begin) << c.first << ".." << c.last;
    }
  }
  EXPECT_TRUE(marks_in_index_range({}, 0, 10).empty());
}

}  // namespace
}  // namespace lumetracharts::core
