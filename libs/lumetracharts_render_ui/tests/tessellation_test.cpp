// Stroke, circle and rounded-rectangle geometry checked on the vertices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "lumetracharts_render_ui/tessellation.hpp"

namespace lumetracharts::render_ui {
namespace {

// Compares t exactly: the tests rely on vertices having precisely the values asked for, with no
// rounding error.
std::size_t count_t(const std::vector<PathVertex>& v, float t) {
  return static_cast<std::size_t>(
      std::count_if(v.begin(), v.end(), [&](const PathVertex& p) { return p.t == t; }));
}

TEST(StrokeRun, VertexCountsFollowWidthAndJoins) {
  // For the right angle on 2 px the core is 2 - 1 = 1 pixel wide, so a segment has 6 + 12 = 18
  // vertices; two segments, 12 for the ends and 8 sectors of 9 for the join make 120. At 1 px the
  // core vanishes, and with it one triangle of each sector, which leaves 84.
  struct Case {
    const char* name;
    std::vector<Point> run;
    float width;
    std::uint32_t vertices;
  };
  // Per kept segment: a core quad (6) when the core is wider than 0, two
  // fringe quads (12); two end fringes (12); a join: disc of k triangles when
  // there is a core, ring of 2k triangles.
  const Case cases[] = {
      {"1 px: no core", {{0, 0}, {10, 0}}, 1.0F, 12 + 12},
      {"4 px straight", {{0, 0}, {10, 0}}, 4.0F, 18 + 12},
      {"collinear points: no join", {{0, 0}, {10, 0}, {20, 0}}, 2.0F, 2 * 18 + 12},
      {"right angle on 2 px: a join of 8 sectors", {{0, 0}, {10, 0}, {10, 10}}, 2.0F, 2 * 18 + 12 + 8 * 9},
      {"right angle on 1 px: ring only", {{0, 0}, {10, 0}, {10, 10}}, 1.0F, 2 * 12 + 12 + 8 * 6},
      {"wide line: joins of 32 sectors", {{0, 0}, {100, 0}, {100, 100}}, 200.0F, 2 * 18 + 12 + 32 * 9},
      {"tiny segment skipped", {{0, 0}, {10, 0}, {10, 1e-7}, {20, 0}}, 2.0F, 2 * 18 + 12},
      {"all points coincide", {{5, 5}, {5, 5}, {5, 5}}, 2.0F, 0},
      {"one point", {{5, 5}}, 2.0F, 0},
      {"zero width", {{0, 0}, {10, 0}}, 0.0F, 0},
      {"NaN width", {{0, 0}, {10, 0}}, std::nanf(""), 0},
      {"NaN point", {{0, 0}, {NAN, 0}, {10, 0}}, 2.0F, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Five vertices are there already, so the stroke has to be appended after them and its range
    // has to start at 5. That holds for refused input too, where the range is empty.
    std::vector<PathVertex> v(5);
    const VertexRange range = stroke_run(v, c.run, c.width);
    EXPECT_EQ(range.first, 5U);
    EXPECT_EQ(range.count, c.vertices);
    EXPECT_EQ(v.size(), 5U + c.vertices);
  }
}

TEST(StrokeRun, OnePixelLineIsTwoBandsFromTheCentreLineToOnePixelOut) {
  std::vector<PathVertex> v;
  stroke_run(v, std::vector<Point>{{0, 10}, {20, 10}}, 1.0F);
  ASSERT_EQ(v.size(), 24U);
  // A stroke one pixel wide has a core of 1 - 1 = 0 pixels, and only a core has t 1.
  EXPECT_EQ(count_t(v, 1.0F), 0U);
  // The two side bands: 0.5 px inside the edge on the centre line, -0.5 one
  // pixel out.
  for (std::size_t i = 6; i < 18; ++i) {
    // The bounds of this loop rely on the order of output: six vertices of one end fringe come
    // first, then the two side bands of six each.
    if (v[i].t == 0.5F) {
      EXPECT_FLOAT_EQ(v[i].y, 10.0F);
    } else {
      EXPECT_EQ(v[i].t, -0.5F);
      EXPECT_FLOAT_EQ(std::abs(v[i].y - 10.0F), 1.0F);
    }
  }
  // Butt ends: the end fringes reach 0.5 px past the ends.
  float min_x = 1e9F;
  float max_x = -1e9F;
  for (const auto& p : v) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
  }
  EXPECT_FLOAT_EQ(min_x, -0.5F);
  EXPECT_FLOAT_EQ(max_x, 20.5F);
}

// Half of 4 is 2, so the core stops at 2 - 0.5 = 1.5 and the fringe runs on to 2.5: a soft edge
// one pixel wide, centred on the true edge.
TEST(StrokeRun, FourPixelLineHasItsCoreToHalfAPixelInside) {
  std::vector<PathVertex> v;
  stroke_run(v, std::vector<Point>{{0, 0}, {10, 0}}, 4.0F);
  float core = 0.0F;
  float rim = 0.0F;
  for (const auto& p : v) {
    if (p.t == 1.0F) {
      core = std::max(core, std::abs(p.y));
    }
    if (p.t == -0.5F) {
      rim = std::max(rim, std::abs(p.y));
    }
    if (p.t == 0.5F) {
      EXPECT_FLOAT_EQ(std::abs(p.y), 1.5F);
    }
  }
  EXPECT_FLOAT_EQ(core, 1.5F);
  EXPECT_FLOAT_EQ(rim, 2.5F);
}

// A sector is one triangle of the disc and two of the fringe, nine vertices in all. A disc marks
// its fringe differently from a stroke: t is 0 on the circle and outside it, and s is 1 on the
// outer corners at radius 11.
TEST(CircleTessellation, DiscHasItsFringeOnePixelWide) {
  std::vector<PathVertex> v;
  const VertexRange range = push_disc(v, 50, 50, 10);
  EXPECT_EQ(range.count, 24U * 9U);
  for (const auto& p : v) {
    const double r = std::hypot(p.x - 50.0, p.y - 50.0);
    if (p.s == 1.0F) {
      EXPECT_NEAR(r, 11.0, 1e-4);
      EXPECT_EQ(p.t, 0.0F);
    } else if (p.t == 0.0F) {
      EXPECT_NEAR(r, 10.0, 1e-4);
    } else {
      EXPECT_EQ(p.t, 1.0F);
      EXPECT_LE(r, 10.0 + 1e-4);
    }
  }
  EXPECT_EQ(push_disc(v, 0, 0, 0).count, 0U);
}

// A border of width 2 around radius 0 reaches one pixel out, so its soft edge spans 0.5 to 1.5. An
// inner edge would have a negative radius; a full disc fills the middle in its place.
TEST(CircleTessellation, BorderOfAPointIsAnOuterBandAndASolidDisc) {
  std::vector<PathVertex> v;
  const VertexRange range = push_circle_border(v, 0, 0, 0, 2);
  ASSERT_EQ(range.count, 288U);
  // Outer band 0.5 to 1.5 first, then the solid disc of radius 0.5.
  for (std::size_t i = 0; i < 144; ++i) {
    const double r = std::hypot(v[i].x, v[i].y);
    if (v[i].t == -0.5F) {
      EXPECT_NEAR(r, 1.5, 1e-6);
    } else {
      EXPECT_EQ(v[i].t, 0.5F);
      EXPECT_NEAR(r, 0.5, 1e-6);
    }
  }
  for (std::size_t i = 144; i < 288; ++i) {
    EXPECT_EQ(v[i].t, 1.0F);
    EXPECT_LE(std::hypot(v[i].x, v[i].y), 0.5 + 1e-6);
  }
  std::vector<PathVertex> none;
  // Both rims are the same, so the band has no area and adds no vertices.
  push_ring_band(none, 0, 0, {2, 0, 1}, {2, 0, 1});
  EXPECT_TRUE(none.empty());
}

TEST(RoundedRectPath, RadiiAreClampedAndTheOutlineCloses) {
  // The height is 4, so the radii of 5 are cut to half of it, 2. The outline therefore starts at x
  // = 10 + 2 = 12 and the top-right arc at 20 - 2 = 18.
  const auto outline = rounded_rect_path(10, 20, 10, 4, {5, 5, 5, 5});
  EXPECT_EQ(outline.front(), (Point{12, 20}));
  EXPECT_NEAR(outline.back().x, 12.0, 1e-9);
  EXPECT_NEAR(outline.back().y, 20.0, 1e-9);
  // Top-right arc from straight up (-90 degrees) to straight right.
  EXPECT_NEAR(outline[1].x, 18.0, 1e-9);
  EXPECT_NEAR(outline[1].y, 20.0, 1e-9);
  // The outline is one starting point followed by five points a corner: indices 1 to 5 are the
  // top-right arc, 6 to 10 the bottom-right one.
  EXPECT_NEAR(outline[5].x, 20.0, 1e-9);
  EXPECT_NEAR(outline[5].y, 22.0, 1e-9);
  for (const Point& p : outline) {
    EXPECT_GE(p.x, 10.0 - 1e-9);
    EXPECT_LE(p.x, 20.0 + 1e-9);
    EXPECT_GE(p.y, 20.0 - 1e-9);
    EXPECT_LE(p.y, 24.0 + 1e-9);
  }
  // Radii of -3 and NaN count as 0. Such a corner keeps its five points, so the indices still
  // hold: 1 begins the top-right corner and 10 ends the bottom-right one.
  const auto square = rounded_rect_path(0, 0, 8, 8, {0, -3, NAN, 0});
  EXPECT_EQ(square[1], (Point{8, 0}));
  EXPECT_EQ(square[10], (Point{8, 8}));
}

// Each triple is the centroid and one edge of the outline. The outline does not repeat its first
// point, so vertices 9 to 11 have to close it from (0, 4) back to (0, 0).
TEST(FanFill, TrianglesShareTheCentroid) {
  std::vector<PathVertex> v;
  const std::vector<Point> square{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  const VertexRange range = fan_fill_outline(v, square);
  ASSERT_EQ(range.count, 12U);
  for (std::size_t i = 0; i < v.size(); i += 3) {
    EXPECT_EQ(v[i].x, 2.0F);
    EXPECT_EQ(v[i].y, 2.0F);
  }
  EXPECT_EQ(v[10].x, 0.0F);  // the closing triangle (centroid, last, first)
  EXPECT_EQ(v[11].y, 0.0F);
  EXPECT_EQ(count_t(v, 1.0F), 12U);
  EXPECT_EQ(fan_fill_outline(v, std::vector<Point>{{0, 0}, {1, 1}}).count, 0U);
}

}  // namespace
}  // namespace lumetracharts::render_ui
