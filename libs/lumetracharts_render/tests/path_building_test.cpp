/*
 * Covers the path from a run of points to drawable geometry: interpolation by line type, cutting
 * into dashes, dashing limited to a window, area fill meshes, and pushing the result into a
 * command list. Dashes are measured along the interpolated run, so interpolation has to come
 * first. The windowed walk is checked against the whole walk cut to the same window. Output
 * parameters differ: interpolation and windowed dashing replace what they are given, while the
 * mesh and the pushed polylines append.
 */
#include "lumetracharts_render/path_building.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace lumetracharts::render {
namespace {

using Points = std::vector<Point>;

// A size mismatch ends this helper before the loop can index past the shorter run, but the calling
// test carries on.
void expect_near(const Points& actual, const Points& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(actual[i].x, expected[i].x, 1e-9);
    EXPECT_NEAR(actual[i].y, expected[i].y, 1e-9);
  }
}

TEST(InterpolateLineType, StepsHoldUntilTheNextXAndOtherTypesCopy) {
  const Points run{{0, 0}, {10, 5}, {20, 2}};
  // The stale point must vanish, since the output is replaced.
  Points out{{99, 99}};
  interpolate_line_type(run, 1, 1.0, 1.0, out);
  // With type 1 the old y is held up to the next x, so (0,0) to (10,5) gains the point (10,0).
  // Three points become five.
  expect_near(out, {{0, 0}, {10, 0}, {10, 5}, {20, 5}, {20, 2}});
  // Type 0 and the unknown type 7 both give the run back unchanged.
  for (std::uint8_t type : {0, 7}) {
    interpolate_line_type(run, type, 1.0, 1.0, out);
    expect_near(out, run);
  }
  // Two points leave nothing to bend, so the curve type copies them.
  const Points two{{0, 0}, {100, 0}};
  interpolate_line_type(two, 2, 1.0, 1.0, out);
  expect_near(out, two);
  interpolate_line_type({}, 1, 1.0, 1.0, out);
  EXPECT_TRUE(out.empty());
}

TEST(InterpolateLineType, CurveSampleCountsFollowSegmentLength) {
  struct Case {
    std::string name;
    Points run;
    double scale;
    std::size_t expected_size;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The leading 1 is the start point. At scale 4 the 10 px segment measures 40 and takes 10
  // samples, and the 3 px one measures 12 and takes 3. NaN and zero lengths must still give one
  // sample, or the end point would be lost.
  const Case cases[] = {
      // 1 + per segment ceil(len / 4) clamped to 1..16
      {"100 px segments take 16 samples", {{0, 0}, {100, 0}, {200, 0}}, 1.0, 1 + 16 + 16},
      {"3 px segments take one", {{0, 0}, {3, 0}, {6, 0}}, 1.0, 1 + 1 + 1},
      {"10 px take 3", {{0, 0}, {10, 0}, {13, 0}}, 1.0, 1 + 3 + 1},
      {"scale factors stretch the measure", {{0, 0}, {10, 0}, {13, 0}}, 4.0, 1 + 10 + 3},
      {"NaN segment takes one", {{0, 0}, {nan, 0}, {13, 0}}, 1.0, 1 + 1 + 1},
      {"zero length takes one", {{0, 0}, {0, 0}, {0, 0}}, 1.0, 1 + 1 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Points out;
    interpolate_line_type(c.run, 2, c.scale, c.scale, out);
    EXPECT_EQ(out.size(), c.expected_size);
  }
}

TEST(InterpolateLineType, CurvePassesThroughEveryInputPoint) {
  const Points run{{0, 0}, {40, 30}, {80, -10}, {90, 50}};
  Points out;
  interpolate_line_type(run, 2, 1.0, 1.0, out);
  // Each segment ends on its end point; a straight run stays on its line.
  std::size_t found = 0;
  for (const Point& p : out) {
    for (const Point& q : run) {
      if (std::abs(p.x - q.x) < 1e-9 && std::abs(p.y - q.y) < 1e-9) {
        ++found;
      }
    }
  }
  // An exact match means that each input point is hit once, neither missed nor repeated where two
  // segments meet.
  EXPECT_EQ(found, run.size());
  EXPECT_EQ(out.back(), run.back());
  const Points line{{0, 0}, {50, 50}, {100, 100}};
  interpolate_line_type(line, 2, 1.0, 1.0, out);
  for (const Point& p : out) {
    EXPECT_NEAR(p.x, p.y, 1e-9);
  }
}

TEST(DashPolyline, PatternContinuesAcrossVertices) {
  struct Case {
    std::string name;
    Points run;
    std::vector<double> pattern;
    std::vector<Points> expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In the odd pattern {2, 1, 3} the entries alternate between dash and gap without restarting:
  // dash 2, gap 1, dash 3, then gap 2, dash 1, gap 3, which uses up the 12 px. One bad entry
  // rejects the whole pattern, since a step that cannot advance would never finish the run.
  const Case cases[] = {
      {"straight run", {{0, 0}, {15, 0}}, {6, 6}, {{{0, 0}, {6, 0}}, {{12, 0}, {15, 0}}}},
      {"dash bends at the L and the gap ends the run",
       {{0, 0}, {4, 0}, {4, 4}},
       {6, 2},
       {{{0, 0}, {4, 0}, {4, 2}}}},
      {"odd pattern swaps roles on wrap",
       {{0, 0}, {12, 0}},
       {2, 1, 3},
       {{{0, 0}, {2, 0}}, {{3, 0}, {6, 0}}, {{8, 0}, {9, 0}}}},
      {"gap spanning a vertex",
       {{0, 0}, {3, 0}, {3, 10}},
       {2, 4},
       {{{0, 0}, {2, 0}}, {{3, 3}, {3, 5}}, {{3, 9}, {3, 10}}}},
      {"zero-length segments are skipped",
       {{0, 0}, {0, 0}, {5, 0}},
       {2, 2},
       {{{0, 0}, {2, 0}}, {{4, 0}, {5, 0}}}},
      {"one point", {{0, 0}}, {2, 2}, {}},
      {"empty pattern", {{0, 0}, {10, 0}}, {}, {}},
      {"zero entry", {{0, 0}, {10, 0}}, {2, 0}, {}},
      {"negative entry", {{0, 0}, {10, 0}}, {-2, 2}, {}},
      {"NaN entry", {{0, 0}, {10, 0}}, {nan, 2}, {}},
      {"denormal entry that cannot advance", {{0, 0}, {10, 0}}, {1e-40, 4e-40}, {}},
      {"entry below 1/64", {{0, 0}, {10, 0}}, {0.01, 2}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pieces = dash_polyline(c.run, c.pattern);
    ASSERT_EQ(pieces.size(), c.expected.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      SCOPED_TRACE(i);
      expect_near(pieces[i], c.expected[i]);
    }
  }
}

TEST(DashPolyline, SkipsSegmentsThatAreNotFinite) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The segments touching the infinite or NaN points have no usable length. The one finite segment
  // gives a dash from 0 to 2 and a gap from 2 to 4.
  const Points run{{0, 0}, {4, 0}, {inf, 0}, {nan, 3}, {8, 0}};
  const double pattern[] = {2, 2};
  const auto pieces = dash_polyline(run, pattern);
  // Only (0,0)-(4,0) has a length; the jump to (8,0) starts from a NaN point.
  ASSERT_EQ(pieces.size(), 1u);
  expect_near(pieces[0], {{0, 0}, {2, 0}});
}

TEST(DashPolyline, HugeRunsEndAfterTheStepBound) {
  const double pattern[] = {1, 1};
  // A run of 1e12 px would take 1e12 steps.
  const Points run{{0, 0}, {1e12, 0}};
  const auto pieces = dash_polyline(run, pattern);
  // A step consumes one pattern entry, and half of the entries here are gaps, so the bound leaves
  // half as many pieces.
  ASSERT_EQ(pieces.size(), MAX_DASH_STEPS / 2);
  expect_near(pieces.front(), {{0, 0}, {1, 0}});
}

TEST(DashPolylineInWindow, KeepsThePiecesOfTheWholeWalkCutToTheWindow) {
  // Horizontal runs 10,000 px long through vertices; a piece is then the span
  // from its first point's x to its last's.
  struct Case {
    const char* name;
    Points run;
    std::vector<double> pattern;
  };
  // The shortest entry, 1.75, needs about 5,700 steps for 10,000 px. The whole walk serves as the
  // reference here, so it has to reach past the window before its step bound.
  const Case cases[] = {
      {"one segment", {{0, 5}, {10000, 5}}, {6, 6}},
      {"vertices inside and outside", {{0, 5}, {3000, 5}, {4050.5, 5}, {4051, 5}, {10000, 5}}, {5, 3}},
      {"odd pattern, whose roles swap on every round", {{0, 5}, {7000, 5}, {10000, 5}}, {2, 1, 3.5}},
      {"one entry", {{0, 5}, {10000, 5}}, {1.75}},
      {"running left", {{10000, 5}, {6000, 5}, {0, 5}}, {4, 7}},
  };
  using Span = std::pair<double, double>;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fractional edges make it likely that dashes are cut partway, not just kept or dropped.
    const DashWindow window{4000.25, 0, 4100.75, 10};
    std::vector<Span> want;
    for (const Points& piece : dash_polyline(c.run, c.pattern)) {
      // The ends are sorted first because the run going left has its larger x in front.
      const double lo = std::max(std::min(piece.front().x, piece.back().x), window.left);
      const double hi = std::min(std::max(piece.front().x, piece.back().x), window.right);
      // Slivers of no real width at the window edge are not counted as pieces.
      if (hi > lo + 1e-9) {
        want.emplace_back(lo, hi);
      }
    }
    // Leftover values in both outputs must be gone afterwards, otherwise the sizes would start
    // with 7.
    Points points{{-1, -1}};
    std::vector<std::uint32_t> sizes{7};
    dash_polyline_in_window(c.run, c.pattern, window, points, sizes);
    std::vector<Span> got;
    std::size_t first = 0;
    for (const std::uint32_t size : sizes) {
      // The pieces lie back to back in one buffer, and sizes is the only record of where one ends.
      // A piece needs two points to be a line.
      ASSERT_GE(size, 2u);
      ASSERT_LE(first + size, points.size());
      const double a = points[first].x;
      const double b = points[first + size - 1].x;
      got.emplace_back(std::min(a, b), std::max(a, b));
      first += size;
    }
    // The sizes must account for the whole buffer, with no orphaned points.
    EXPECT_EQ(first, points.size());
    ASSERT_EQ(got.size(), want.size());
    // Guards against a comparison that passes because both sides are nearly empty.
    ASSERT_GT(got.size(), 5u);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first, want[i].first, 1e-6) << i;
      EXPECT_NEAR(got[i].second, want[i].second, 1e-6) << i;
    }
  }
}

TEST(DashPolylineInWindow, RunsFarOutsideCostNoSteps) {
  const double pattern[] = {1, 1};
  Points points;
  std::vector<std::uint32_t> sizes;
  // 1e12 px of which 100 px lie in the window: the whole walk would stop at
  // the step bound long before reaching it.
  dash_polyline_in_window(Points{{-1e12, 0}, {100, 0}}, pattern, {0, -1, 100, 1}, points, sizes);
  // The period is 2 px and the start is an even distance away, so dashes cover 0 to 1 up to 98 to
  // 99. Doubles near 1e12 are about 1e-4 apart, hence the wider tolerance.
  ASSERT_EQ(sizes.size(), 50u);
  EXPECT_NEAR(points.front().x, 0.0, 1e-3);
  EXPECT_NEAR(points.back().x, 99.0, 1e-3);
  // Nothing of a run that misses the window.
  dash_polyline_in_window(Points{{-1e12, 5}, {100, 5}}, pattern, {0, -1, 100, 1}, points, sizes);
  EXPECT_TRUE(sizes.empty());
  EXPECT_TRUE(points.empty());
}

TEST(AreaFillMesh, TwoTrianglesPerSegmentDownToTheBaseline) {
  const Points run{{0, 10}, {10, 20}, {20, 5}};
  std::vector<AreaVertex> out{{-1, -1}};
  area_fill_mesh(run, 30, 2.0, 1.0, 0, out);
  // The first vertex was there before and stays. The x scale of 2 takes (10,20) to (20,20). A
  // segment then gives six vertices: start, end and the baseline under the end, followed by start,
  // the baseline under the end and the baseline under the start.
  const std::vector<AreaVertex> expected{{-1, -1}, {0, 10}, {20, 20}, {20, 30}, {0, 10},  {20, 30}, {0, 30},
                                         {20, 20}, {40, 5}, {40, 30}, {20, 20}, {40, 30}, {20, 30}};
  EXPECT_EQ(out, expected);

  std::vector<AreaVertex> stepped;
  area_fill_mesh(run, 30, 1.0, 1.0, 1, stepped);
  EXPECT_EQ(stepped.size(), 4u * 6u);  // the stepped run has five points
  std::vector<AreaVertex> none;
  // A single point has no segment, so no vertices are added.
  area_fill_mesh(Points{{1, 1}}, 30, 1.0, 1.0, 0, none);
  EXPECT_TRUE(none.empty());
}

// Returns the first and last point of each pushed dash. Dashes must carry style 0 and type 0,
// because the cutting and interpolation are already in their points and must not be applied again.
std::vector<std::pair<PathPoint, PathPoint>> dash_ends(const CommandList& list) {
  std::vector<std::pair<PathPoint, PathPoint>> ends;
  for (const RenderCommand& command : list.commands) {
    const auto* polyline = command.get_if<Polyline>();
    EXPECT_NE(polyline, nullptr);
    EXPECT_EQ(polyline->line_style, 0);
    EXPECT_EQ(polyline->line_type, 0);
    EXPECT_LE(polyline->first_point + polyline->point_count, list.points.size());
    ends.emplace_back(list.points[polyline->first_point],
                      list.points[polyline->first_point + polyline->point_count - 1]);
  }
  return ends;
}

TEST(FramePushPolyline, SolidKeepsTheRunAndItsLineType) {
  CommandList list;
  // Points already in the list make the new polyline start at index 3 instead of 0.
  list.points.resize(3);
  const std::vector<PathPoint> run{{0, 0}, {5, 5}, {9, 1}};
  frame_push_polyline(list, run, 1.5f, 0, 2, 0x112233FFu);
  ASSERT_EQ(list.commands.size(), 1u);
  // A solid run is not sampled here: type 2 stays on the command and the three points stay three.
  EXPECT_EQ(list.commands[0], RenderCommand(Polyline{3, 3, 1.5f, 0x112233FFu, 0, 2}));
  EXPECT_EQ(list.points.size(), 6u);
  EXPECT_EQ(list.points[5], (PathPoint{9, 1}));
}

TEST(FramePushPolyline, DottedAndDashedAreCutByWidth) {
  struct Case {
    std::string name;
    std::uint8_t style;
    float width;
    std::vector<std::pair<float, float>> dashes;  // x ranges along y = 0
  };
  // Pattern lengths grow with the width: dashed cuts 12 at width 2 and 6 at width 1. The last dash
  // is cut off where the run ends at 25.
  const Case cases[] = {
      {"dotted width 2 cuts [2, 8]", 1, 2.0f, {{0, 2}, {10, 12}, {20, 22}}},
      {"dashed width 2 cuts [12, 12]", 2, 2.0f, {{0, 12}, {24, 25}}},
      {"unknown style is dashed", 9, 1.0f, {{0, 6}, {12, 18}, {24, 25}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandList list;
    const std::vector<PathPoint> run{{0, 0}, {25, 0}};
    frame_push_polyline(list, run, c.width, c.style, 0, 0xFFu);
    const auto ends = dash_ends(list);
    ASSERT_EQ(ends.size(), c.dashes.size());
    for (std::size_t i = 0; i < ends.size(); ++i) {
      EXPECT_FLOAT_EQ(ends[i].first.x, c.dashes[i].first);
      EXPECT_FLOAT_EQ(ends[i].second.x, c.dashes[i].second);
    }
    std::size_t covered = 0;
    for (const RenderCommand& command : list.commands) {
      covered += command.get_if<Polyline>()->point_count;
    }
    EXPECT_EQ(covered, list.points.size()) << "no stray points are left in the buffer";
  }
}

TEST(FramePushPolyline, DashesFollowTheInterpolatedRun) {
  CommandList list;
  const std::vector<PathPoint> run{{0, 0}, {10, 0}, {10, 10}};
  // Stepped: (0,0) (10,0) (10,0) (10,10); dashes of 6 bend at the corner.
  frame_push_polyline(list, run, 1.0f, 2, 1, 0xFFu);
  const auto ends = dash_ends(list);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].first, (PathPoint{0, 0}));
  EXPECT_EQ(ends[0].second, (PathPoint{6, 0}));
  EXPECT_EQ(ends[1].first, (PathPoint{10, 2}));
  EXPECT_EQ(ends[1].second, (PathPoint{10, 8}));
}

TEST(FramePushPolyline, TinyOrDegenerateDashedRunsPushNothing) {
  const std::vector<PathPoint> run{{0, 0}, {100, 0}};
  const std::vector<PathPoint> single{{1, 1}};
  struct Case {
    std::string name;
    std::span<const PathPoint> run;
    float width;
  };
  // The pattern is derived from the width, so a denormal, zero or NaN width gives entries that the
  // dashing rejects.
  const Case cases[] = {
      {"denormal width", run, 1e-40f},
      {"zero width", run, 0.0f},
      {"NaN width", run, std::numeric_limits<float>::quiet_NaN()},
      {"one point", single, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandList list;
    frame_push_polyline(list, c.run, c.width, 1, 0, 0xFFu);
    EXPECT_TRUE(list.commands.empty());
    // A rejected run must leave no points behind either, since no command would refer to them.
    EXPECT_TRUE(list.points.empty());
  }
}

}  // namespace
}  // namespace lumetracharts::render
