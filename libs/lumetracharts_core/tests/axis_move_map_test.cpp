/*
 * Checks the map that carries logical positions from an old time axis to a new one after times are
 * added or removed. Fixed axes pin down which index pairs are kept and how positions between and
 * beyond them are mapped. Random axes are then compared with a brute-force pairing of every shared
 * time.
 */
#include "lumetracharts_core/axis_move_map.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string_view>
#include <vector>

namespace lumetracharts::core {
namespace {

TEST(AxisMoveMapTest, PairsOfTheDocumentedAxisChanges) {
  struct Case {
    std::string_view name;
    std::vector<std::int64_t> old_axis;
    std::vector<std::int64_t> new_axis;
    std::vector<AxisMove> moves;
  };
  // A pair that lies on the line between its neighbours is left out: after the prepend, (1, 2)
  // follows from (0, 1) and (2, 3). When no shared time changes its index, or none is shared, the
  // list is empty.
  const Case cases[] = {
      {"prepended time shifts everything", {10, 20, 30}, {5, 10, 20, 30}, {{0, 1}, {2, 3}}},
      {"appended time moves nothing", {10, 20, 30}, {10, 20, 30, 40}, {}},
      {"inserted time breaks the line", {10, 20, 30}, {10, 15, 20, 30}, {{0, 0}, {1, 2}, {2, 3}}},
      {"trimmed first time", {10, 20}, {20, 30}, {{1, 0}}},
      {"no common time", {1, 2}, {3, 4}, {}},
      {"empty old axis", {}, {1, 2}, {}},
      {"empty new axis", {1, 2}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AxisMoveMap::between(c.old_axis, c.new_axis).moves(), c.moves);
  }
}

TEST(AxisMoveMapTest, MapsCoordinatesExactlyBetweenAndBeyondThePairs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const AxisMoveMap shift =
      AxisMoveMap::between(std::vector<std::int64_t>{10, 20, 30}, std::vector<std::int64_t>{5, 10, 20, 30});
  EXPECT_EQ(shift.map_logical(1), 2);
  EXPECT_EQ(shift.map_logical(1.5), 2.5);
  // Past the last pair the map continues with slope 1, so 7 is 5 beyond old index 2 and lands 5
  // beyond new index 3.
  EXPECT_EQ(shift.map_logical(7), 8);

  const AxisMoveMap insert =
      AxisMoveMap::between(std::vector<std::int64_t>{10, 20, 30}, std::vector<std::int64_t>{10, 15, 20, 30});
  // Old 0 and 1 map to 0 and 2, so the midpoint lands on 1, the inserted time.
  EXPECT_EQ(insert.map_logical(0.5), 1);

  // Pairs (0, 5) and (10, 15).
  std::vector<std::int64_t> old_axis;
  std::vector<std::int64_t> new_axis;
  for (std::int64_t t = 0; t <= 10; ++t) {
    old_axis.push_back(100 + t);
  }
  for (std::int64_t t = -5; t <= 10; ++t) {
    new_axis.push_back(100 + t);
  }
  const AxisMoveMap line = AxisMoveMap::between(old_axis, new_axis);
  ASSERT_EQ(line.moves(), (std::vector<AxisMove>{{0, 5}, {10, 15}}));
  EXPECT_EQ(line.map_logical(4.5), 9.5);
  // Before the first pair the slope is 1 too: 5 - 2 = 3.
  EXPECT_EQ(line.map_logical(-2), 3);
  EXPECT_EQ(line.map_logical(12), 17);
  EXPECT_TRUE(std::isnan(line.map_logical(nan)));
  EXPECT_EQ(line.map_logical(inf), inf);
  // A map without pairs is the identity, fractions included.
  EXPECT_EQ(AxisMoveMap().map_logical(3.25), 3.25);
}

// Random old and new axes drawn from one pool of times: every time on both
// axes must map from its old position to its new one, and the compressed pairs
// must be a subset of the full pairwise map.
TEST(AxisMoveMapTest, AgreesWithThePairwiseMapOnRandomAxes) {
  std::mt19937_64 rng(23);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<std::int64_t> old_axis;
    std::vector<std::int64_t> new_axis;
    const int keep_old = 1 + static_cast<int>(rng() % 4);
    const int keep_new = 1 + static_cast<int>(rng() % 4);
    for (std::int64_t t = 0; t < 200; ++t) {
      // Runs of shared times keep collinear stretches common.
      const bool run = (t / 20) % 2 == 0;
      // Times in a run always enter the old axis, while the new axis drops about one in fifty,
      // which breaks some of the straight stretches.
      if (run || rng() % keep_old == 0) {
        old_axis.push_back(t);
      }
      if (run ? rng() % 50 != 0 : rng() % keep_new == 0) {
        new_axis.push_back(t);
      }
    }
    std::vector<AxisMove> pairs;
    // Stays true when no time is shared, so the trials that get past the check below have at least
    // one pair and front() and back() are valid.
    bool identity = true;
    for (std::size_t i = 0; i < old_axis.size(); ++i) {
      for (std::size_t j = 0; j < new_axis.size(); ++j) {
        if (old_axis[i] == new_axis[j]) {
          pairs.push_back({i, j});
          identity = identity && i == j;
        }
      }
    }
    const AxisMoveMap map = AxisMoveMap::between(old_axis, new_axis);
    SCOPED_TRACE(trial);
    if (identity) {
      EXPECT_TRUE(map.empty());
      continue;
    }
    for (const AxisMove& pair : pairs) {
      ASSERT_EQ(map.map_logical(static_cast<double>(pair.old_index)), static_cast<double>(pair.new_index));
    }
    for (const AxisMove& kept : map.moves()) {
      EXPECT_NE(std::find(pairs.begin(), pairs.end(), kept), pairs.end());
    }
    // The end pairs must survive compression, since positions outside them are extrapolated from
    // there.
    EXPECT_EQ(map.moves().front(), pairs.front());
    EXPECT_EQ(map.moves().back(), pairs.back());
  }
}

}  // namespace
}  // namespace lumetracharts::core
