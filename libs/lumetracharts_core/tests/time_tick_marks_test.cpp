#include "lumetracharts_core/time_tick_marks.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <span>
#include <utility>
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

// Minute bars over 23-hour weekday sessions from a Sunday evening, with a
// minute missing now and then: the nightly and weekend gaps of a real axis.
std::vector<std::uint8_t> session_minute_weights(std::size_t rows) {
  std::mt19937_64 rng(9);
  std::vector<std::int64_t> times(rows);
  std::int64_t minute = 1578265200 / 60;  // 2020-01-05 23:00, a Sunday
  for (std::int64_t& time : times) {
    for (;;) {
      ++minute;
      const std::int64_t day = (minute / 1440 + 4) % 7;
      const std::int64_t hour = minute % 1440 / 60;
      const bool open = hour != 22 && day != 6 && !(day == 5 && hour > 22) && !(day == 0 && hour < 23);
      if (open && rng() % 50 != 0)
        break;
    }
    time = minute * 60;
  }
  std::vector<std::uint8_t> weights(rows);
  fill_tick_mark_weights(times, weights, 0);
  return weights;
}

TEST(TimeTickMarks, RangedSelectionIsThePartOfTheWholeSelectionInTheRange) {
  std::mt19937_64 rng(17);
  struct History {
    const char* name;
    std::vector<std::uint8_t> weights;
  };
  std::vector<History> histories;
  histories.push_back({"sessions", session_minute_weights(6000)});
  std::vector<std::uint8_t> mixed(3000);
  for (std::uint8_t& w : mixed)
    w = static_cast<std::uint8_t>(std::array<int, 5>{10, 20, 30, 50, 70}[rng() % 5]);
  histories.push_back({"mixed", mixed});
  // One weight throughout: every choice hangs on the one before it, back to
  // the first mark, so the marks looked at widen to the whole axis.
  histories.push_back({"one weight", std::vector<std::uint8_t>(4000, 50)});
  // One heavy mark at the end, and equal light ones before it that it
  // reaches back into.
  std::vector<std::uint8_t> heavy_last(2500, 20);
  heavy_last.back() = 70;
  histories.push_back({"heavy last", heavy_last});

  for (const History& history : histories) {
    const auto rows = static_cast<std::int64_t>(history.weights.size());
    TimeTickMarks marks;
    marks.rebuild_from_weights(history.weights);
    for (const std::int64_t step : {1, 2, 5, 7, 60, 500, 1439, 100000}) {
      SCOPED_TRACE(::testing::Message() << history.name << ", step " << step);
      const std::vector<TimeTickMark> whole = chosen_by_distance(history.weights, step);
      const auto expect_range = [&](std::int64_t first, std::int64_t last) {
        const auto part = marks_in_index_range(whole, first, last);
        const auto ranged = marks.marks_for_spacing_in(1.0, static_cast<double>(step), first, last);
        EXPECT_EQ(std::vector<TimeTickMark>(ranged.begin(), ranged.end()),
                  std::vector<TimeTickMark>(part.begin(), part.end()))
            << first << ".." << last;
      };
      constexpr std::int64_t kLow = std::numeric_limits<std::int64_t>::min();
      constexpr std::int64_t kHigh = std::numeric_limits<std::int64_t>::max();
      const std::pair<std::int64_t, std::int64_t> ranges[] = {
          {0, 99},
          {rows - 100, rows - 1},
          {rows / 2, rows / 2 + 150},
          {rows / 3, rows / 3},
          {-50, 20},
          {rows - 5, rows + 40},
          {kLow, kHigh},
          {rows + 1, rows + 10},
          {40, 30},
      };
      for (const auto& [first, last] : ranges)
        expect_range(first, last);
      // A scroll bar by bar and a zoom that widens and narrows the range,
      // asked of the same marks one after the other as frames ask.
      for (std::int64_t first = rows / 4; first < rows / 4 + 400; ++first)
        expect_range(first, first + 80);
      for (const std::int64_t bars : {10, 40, 160, 640, 2560, 640, 40})
        expect_range(rows - bars, rows - 1);
      // Whatever the step, the heaviest weight is among the chosen marks.
      TickMarkWeight heaviest = 0;
      for (const TimeTickMark& mark : whole)
        heaviest = std::max(heaviest, mark.weight);
      EXPECT_EQ(marks.heaviest_weight(), heaviest);
    }
  }
}

// Marks placed so that each one's fate decides the next lighter one's, a
// little less than a step further on: a chain that runs into a view from
// above or below it, from every distance at which the marks looked at may
// end.
TEST(TimeTickMarks, RangedSelectionFollowsAChainOfCrowdedMarksIntoTheView) {
  constexpr std::int64_t kStep = 10;
  constexpr std::int64_t kFirst = 1000;
  constexpr std::int64_t kLast = kFirst + 20;
  constexpr std::array<TickMarkWeight, 12> kLightening = {70, 60, 50, 33, 32, 31, 30, 22, 21, 20, 10, 0};
  struct Chain {
    const char* name;
    // The chain takes every `stride`-th weight from the `start`-th on.
    std::size_t start;
    std::size_t stride;
  };
  const Chain kChains[] = {
      {"every weight", 0, 1},
      {"every other weight", 0, 2},
      // A 70 two marks further out crowds out the 60 between them, which
      // leaves the chain's head, a 50, free.
      {"head freed by a crowded-out mark", 2, 1},
  };
  for (const Chain& chain : kChains) {
    for (const std::int64_t toward : {-1, 1}) {
      for (std::int64_t distance = 1; distance <= 120; ++distance) {
        SCOPED_TRACE(::testing::Message() << chain.name << ", head " << distance
                                          << (toward < 0 ? " past" : " before") << " the view");
        // The chain's heaviest mark; the chain runs from it toward the view.
        const std::int64_t head = toward < 0 ? kLast + distance : kFirst - distance;
        std::vector<std::pair<std::int64_t, TickMarkWeight>> placed;
        for (std::size_t k = chain.start; k < kLightening.size(); k += chain.stride) {
          const auto link = static_cast<std::int64_t>((k - chain.start) / chain.stride);
          placed.push_back({head + toward * link * (kStep - 1), kLightening[k]});
        }
        if (chain.start > 0) {
          placed.push_back({head - toward * (kStep - 1), 60});
          placed.push_back({head - toward * 2 * (kStep - 1), 70});
        }
        // Far off on either side, a mark of every weight: each weight then
        // has marks outside the marks looked at, farther than the chain's.
        for (std::size_t k = 0; k < kLightening.size(); ++k) {
          placed.push_back({kFirst - 900 + static_cast<std::int64_t>(k) * 11, kLightening[k]});
          placed.push_back({kLast + 900 + static_cast<std::int64_t>(k) * 11, kLightening[k]});
        }
        std::sort(placed.begin(), placed.end());
        TimeTickMarks marks;
        for (const auto& [at, weight] : placed)
          marks.add_mark(at, weight);
        // Scrolled up to the view bar by bar from the side away from the
        // chain's head, so that views are answered from what the ones
        // before them looked at.
        const auto whole = marks.marks_for_spacing(1.0, kStep);
        const std::vector<TimeTickMark> chosen(whole.begin(), whole.end());
        for (std::int64_t back = 150; back >= 0; --back) {
          const std::int64_t shift = toward * back;
          const auto cut = marks_in_index_range(chosen, kFirst + shift, kLast + shift);
          const auto ranged = marks.marks_for_spacing_in(1.0, kStep, kFirst + shift, kLast + shift);
          ASSERT_EQ(std::vector<TimeTickMark>(ranged.begin(), ranged.end()),
                    std::vector<TimeTickMark>(cut.begin(), cut.end()))
              << back << " bars away";
        }
      }
    }
  }
}

TEST(TimeTickMarks, RangedSelectionFollowsAddedMarks) {
  // Streamed bars add marks at the end; marks added out of order, or at an
  // index already taken, are selected as the whole selection has them.
  std::vector<std::uint8_t> weights = session_minute_weights(1200);
  TimeTickMarks marks;
  marks.rebuild_from_weights(std::span<const std::uint8_t>(weights).first(1000));
  const auto ranged = [&](std::int64_t first, std::int64_t last) {
    const auto got = marks.marks_for_spacing_in(1.0, 5.0, first, last);
    return std::vector<TimeTickMark>(got.begin(), got.end());
  };
  const auto whole = [&](std::int64_t first, std::int64_t last) {
    const auto got = marks_in_index_range(marks.marks_for_spacing(1.0, 5.0), first, last);
    return std::vector<TimeTickMark>(got.begin(), got.end());
  };
  for (std::size_t row = 1000; row < weights.size(); ++row) {
    EXPECT_EQ(ranged(static_cast<std::int64_t>(row) - 99, static_cast<std::int64_t>(row)),
              whole(static_cast<std::int64_t>(row) - 99, static_cast<std::int64_t>(row)));
    marks.add_mark(static_cast<std::int64_t>(row), weights[row]);
  }
  EXPECT_EQ(ranged(1100, 1199), whole(1100, 1199));

  TimeTickMarks unordered;
  for (const auto& [index, weight] : std::vector<std::pair<std::int64_t, TickMarkWeight>>{
           {10, 70}, {7, 50}, {12, 50}, {16, 50}, {12, 60}, {3, 20}}) {
    unordered.add_mark(index, weight);
  }
  const auto got = unordered.marks_for_spacing_in(10.0, 50.0, 0, 14);
  const auto cut = marks_in_index_range(unordered.marks_for_spacing(10.0, 50.0), 0, 14);
  EXPECT_EQ(std::vector<TimeTickMark>(got.begin(), got.end()),
            std::vector<TimeTickMark>(cut.begin(), cut.end()));
  EXPECT_FALSE(got.empty());
  EXPECT_EQ(unordered.heaviest_weight(), 70);
  EXPECT_EQ(TimeTickMarks{}.heaviest_weight(), 0);
  EXPECT_TRUE(TimeTickMarks{}.marks_for_spacing_in(1.0, 5.0, 0, 100).empty());
}

TEST(TimeTickMarks, DegenerateSpacingsStillSelect) {
  TimeTickMarks marks;
  marks.rebuild_from_weights(std::vector<std::uint8_t>{70, 10, 10});
  // A NaN step counts as 0: every mark fits.
  EXPECT_EQ(marks.marks_for_spacing(0.0, 0.0).size(), 3U);
  // An infinite step leaves room for one mark only.
  EXPECT_EQ(marks.marks_for_spacing(0.0, 10.0).size(), 1U);
  EXPECT_EQ(marks.marks_for_spacing_in(0.0, 0.0, 0, 2).size(), 3U);
  EXPECT_EQ(marks.marks_for_spacing_in(0.0, 10.0, 0, 2).size(), 1U);
  EXPECT_EQ(marks.marks_for_spacing_in(0.0, 10.0, 1, 2).size(), 0U);
}

TEST(TimeTickMarks, RangedSelectionAtTheEndsOfTheIndexes) {
  // An infinite step and marks as far apart as indexes go: the marks looked
  // at cannot widen past the ends, yet the mark at 10 hangs on the one at
  // the lowest index, through the one at -5 that it crowds out.
  constexpr std::int64_t kLow = std::numeric_limits<std::int64_t>::min();
  TimeTickMarks marks;
  marks.add_mark(kLow, 50);
  marks.add_mark(-5, 50);
  marks.add_mark(10, 50);
  const auto ranged = marks.marks_for_spacing_in(0.0, 10.0, 10, 10);
  EXPECT_EQ(std::vector<TimeTickMark>(ranged.begin(), ranged.end()), (std::vector<TimeTickMark>{{10, 50}}));
  const auto whole = marks.marks_for_spacing(0.0, 10.0);
  EXPECT_EQ(std::vector<TimeTickMark>(whole.begin(), whole.end()),
            (std::vector<TimeTickMark>{{kLow, 50}, {10, 50}}));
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
