// Lowering seen through the draw list and the vertex buffer, without a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lumetracharts_render/path_building.hpp"
#include "lumetracharts_render/render_frame.hpp"
#include "lumetracharts_render_ui/frame_painter.hpp"
#include "lumetracharts_render_ui/tessellation.hpp"

namespace lumetracharts::render_ui {
namespace {

using namespace render;

// Keeps a frame of one pane together with its input and painter, so a test fills the pane, calls
// paint() and reads the draw list back. The input holds the address of this object's own frame: a
// copied Fixture would still paint the frame of the object it was copied from.
struct Fixture {
  RenderFrame frame;
  FramePaintInput input;
  FramePainter painter;
  Fixture() {
    frame.panes.resize(1);
    input.frame = &frame;
  }
  PaneFrame& pane() { return frame.panes[0]; }
  // ASSERT_TRUE can only stand in a function returning void, and when it fails it leaves paint()
  // alone: the calling test runs on.
  void paint(float scale = 1.0F) { ASSERT_TRUE(painter.paint(input, scale).has_value()); }
  // Keeps the quads in draw order and passes over the other kinds of op, so clip pushes and pops
  // do not shift the indices that the tests compare.
  std::vector<QuadOp> quads() const {
    std::vector<QuadOp> out;
    for (const DrawOp& op : painter.ops()) {
      if (const auto* q = std::get_if<QuadOp>(&op)) {
        out.push_back(*q);
      }
    }
    return out;
  }
  std::vector<MeshOp> meshes() const {
    std::vector<MeshOp> out;
    for (const DrawOp& op : painter.ops()) {
      if (const auto* m = std::get_if<MeshOp>(&op)) {
        out.push_back(*m);
      }
    }
    return out;
  }
};

// The window's scale is judged before it is compared with the frame's: 0 against a frame built at
// 1 gives the message about a positive finite number, not the one about rebuilding. The messages
// are compared whole, so the numbers must print short as well: 1.1F, which widens to about
// 1.10000002, has to read 1.1.
TEST(FramePainterScale, RefusesInvalidAndMismatchedScales) {
  struct Case {
    float window_scale;
    double built_at;
    const char* message;
  };
  const Case cases[] = {
      {0.0F, 1.0, "window scale factor 0 is not a positive finite number"},
      {-1.5F, 1.0, "window scale factor -1.5 is not a positive finite number"},
      {std::numeric_limits<float>::quiet_NaN(), 1.0,
       "window scale factor NaN is not a positive finite number"},
      {std::numeric_limits<float>::infinity(), 1.0,
       "window scale factor inf is not a positive finite number"},
      {1.5F, 2.0,
       "frame was built at pixel_ratio 2 but the window reports scale factor 1.5; rebuild the frame at the "
       "window's scale factor before painting"},
      {1.1F, 1.25,
       "frame was built at pixel_ratio 1.25 but the window reports scale factor 1.1; rebuild the frame at "
       "the "
       "window's scale factor before painting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Fixture f;
    f.frame.scale_factor = c.built_at;
    // The pane has something to draw, so an empty list afterwards comes from the refusal and not
    // from an empty frame.
    f.pane().layers[0].push_back(FillRect{0, 0, 4, 4, 0xFFFFFFFF});
    const auto result = f.painter.paint(f.input, c.window_scale);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(message(result.error()), c.message);
    EXPECT_TRUE(f.painter.ops().empty());
  }
  // A small difference is let through: 2.00005 against 2 paints, while 1.25 against 1.1 in the
  // table does not.
  Fixture close;
  close.frame.scale_factor = 2.00005;
  close.pane().layers[0].push_back(FillRect{0, 0, 4, 4, 0xFFFFFFFF});
  close.paint(2.0F);
  EXPECT_EQ(close.quads().size(), 1U);
}

TEST(FramePainterLowering, PanesAreClippedOnlyByRealRectanglesAndLayersKeepTheirOrder) {
  Fixture f;
  f.frame.panes.resize(2);
  // A width of 0 leaves no rectangle to clip by, so pane 0 gets neither a push nor a pop. Its fill
  // in layer 2 is added first and must come out after the one in layer 0; the colours 1 to 4
  // number the expected order.
  f.frame.panes[0].clip = {10, 20, 0, 50};
  f.frame.panes[0].layers[2].push_back(FillRect{3, 0, 1, 1, 3});
  f.frame.panes[0].layers[0].push_back(FillRect{1, 0, 1, 1, 1});
  f.frame.panes[1].clip = {0, 100, 300, 40};
  f.frame.panes[1].layers[1].push_back(FillRect{2, 0, 1, 1, 2});
  // Commands of the input itself come after the panes and outside the last pane's clip, which is
  // why the pop at index 4 precedes colour 4.
  f.input.commands.push_back(FillRect{4, 0, 1, 1, 4});
  f.paint();
  const auto ops = f.painter.ops();
  ASSERT_EQ(ops.size(), 6U);
  EXPECT_EQ(std::get<QuadOp>(ops[0]).fill.color, 1U);
  EXPECT_EQ(std::get<QuadOp>(ops[1]).fill.color, 3U);
  EXPECT_EQ(std::get<PushClipOp>(ops[2]).rect, (RectF{0, 100, 300, 40}));
  EXPECT_EQ(std::get<QuadOp>(ops[3]).fill.color, 2U);
  EXPECT_TRUE(std::holds_alternative<PopClipOp>(ops[4]));
  EXPECT_EQ(std::get<QuadOp>(ops[5]).fill.color, 4U);

  // A second paint replaces the list.
  f.paint();
  // Appending to the first list would give 12.
  EXPECT_EQ(f.painter.ops().size(), 6U);
}

// The 10 by 6 stroke of thickness 2 has its left and right bars at full height and the top and
// bottom bars between them, from x 2 to 8, so no corner is covered twice, which a translucent
// colour would show. At width 4 the space between is 4 - 2 * 2 = 0 and those two bars drop out.
TEST(FramePainterLowering, RectanglesAndLinesBecomeQuads) {
  struct Case {
    const char* name;
    RenderCommand command;
    std::vector<RectF> quads;
  };
  // A line is centred in whole pixels: thickness 3 at y 10 starts at 10 - 3 / 2 = 9. Dashes are
  // six thicknesses long with gaps as long, so 0 to 15 at thickness 1 gives 0 to 6 and 12 to 15,
  // the second one cut short. Dots are one thickness long with gaps of four: thickness 2 puts them
  // at 0 and 10.
  const Case cases[] = {
      {"fill", FillRect{1, 2, 3, 4, 9}, {{1, 2, 3, 4}}},
      {"fill thinner than a pixel", FillRect{1, 2, 0, 4, 9}, {}},
      {"stroke", StrokeRect{0, 0, 10, 6, 2, 9}, {{2, 0, 6, 2}, {2, 4, 6, 2}, {0, 0, 2, 6}, {8, 0, 2, 6}}},
      {"stroke too narrow for top and bottom", StrokeRect{0, 0, 4, 6, 2, 9}, {{0, 0, 2, 6}, {2, 0, 2, 6}}},
      {"solid horizontal", HorizontalLine{10, 0, 20, 3, 9, 0}, {{0, 9, 20, 3}}},
      {"solid vertical", VerticalLine{10, 5, 8, 2, 9, 0}, {{9, 5, 2, 3}}},
      {"dashed horizontal cut at its end", HorizontalLine{5, 0, 15, 1, 9, 2}, {{0, 5, 6, 1}, {12, 5, 3, 1}}},
      {"dotted vertical", VerticalLine{4, 0, 12, 2, 9, 1}, {{3, 0, 2, 2}, {3, 10, 2, 2}}},
      {"dashed of no thickness", HorizontalLine{5, 0, 1000, 0, 9, 2}, {}},
      {"dotted of negative thickness", VerticalLine{5, 0, 1000, -3, 9, 1}, {}},
      {"dashed running backwards", HorizontalLine{5, 15, 0, 1, 9, 2}, {}},
      {"solid of no length", HorizontalLine{5, 3, 3, 1, 9, 0}, {}},
      {"gradient", GradientRect{0.5F, 1, 2, 3, 1, 2}, {{0.5F, 1, 2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.pane().layers[0].push_back(c.command);
    f.paint();
    const auto quads = f.quads();
    ASSERT_EQ(quads.size(), c.quads.size());
    for (std::size_t i = 0; i < quads.size(); ++i) {
      EXPECT_EQ(quads[i].bounds, c.quads[i]) << i;
    }
  }
}

// The line is 2^32 - 1 pixels long, more than a signed 32-bit length can hold, and at a period of
// 5 pixels it would take some 859 million dots. The pane has no clip to narrow the walk, so the
// step limit has to bound the list, and something must still be drawn.
TEST(FramePainterLowering, DashWalkOverTheWholeCoordinateRangeIsBounded) {
  Fixture f;
  f.pane().layers[0].push_back(HorizontalLine{0, std::numeric_limits<std::int32_t>::min(),
                                              std::numeric_limits<std::int32_t>::max(), 1, 9, 1});
  f.paint();
  EXPECT_LE(f.painter.ops().size(), MAX_DASH_STEPS);
  EXPECT_FALSE(f.painter.ops().empty());
}

// The start at -997 puts the pattern out of step with the clip. At a dash of 6 and a period of 12,
// one dash runs from 95 to 101 and another from 299 to 305, so both clip edges cut through a dash.
// A walk that began afresh at the clip would place its quads elsewhere and fail the first
// comparison.
TEST(FramePainterLowering, DashWalkSkipsWhatThePaneClipHides) {
  for (const std::uint8_t style : {std::uint8_t{1}, std::uint8_t{2}}) {
    SCOPED_TRACE(static_cast<int>(style));
    Fixture open;
    open.pane().layers[0].push_back(HorizontalLine{5, -997, 1003, 1, 9, style});
    open.paint();
    Fixture clipped;
    clipped.pane().clip = {100, 0, 200, 50};
    clipped.pane().layers[0].push_back(HorizontalLine{5, -997, 1003, 1, 9, style});
    clipped.paint();
    const auto all = open.quads();
    const auto kept = clipped.quads();
    // Every kept quad is one the whole walk makes, and every quad the clip
    // shows is kept.
    for (const auto& q : kept) {
      EXPECT_NE(std::find(all.begin(), all.end(), q), all.end()) << q.bounds.x;
    }
    for (const auto& q : all) {
      // Both comparisons are strict: a dash that only touches an edge of the clip shows nothing
      // and may be left out.
      if (q.bounds.x < 300.0F && q.bounds.x + q.bounds.width > 100.0F) {
        EXPECT_NE(std::find(kept.begin(), kept.end(), q), kept.end()) << q.bounds.x;
      }
    }
    // The clip spans 200 of 2000 pixels. The whole line has 400 dots and the clip about 40, well
    // under 400 / 3 = 133, so a walk that skips nothing fails here.
    EXPECT_LT(kept.size(), all.size() / 3);
  }
  Fixture wide;
  wide.pane().clip = {0, 0, 1600, 900};
  wide.pane().layers[0].push_back(VerticalLine{10, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max(), 1, 9, 1});
  // Steps of 5 from the smallest 32-bit integer reach y 2, 7 and so on to 897, which makes 180
  // dots. The walk has to jump to them, since stepping through the pixels above the pane would run
  // into the step limit.
  wide.paint();
  // 900 px of a 5 px period, a dash cut at either end.
  EXPECT_GE(wide.quads().size(), 180U);
  EXPECT_LE(wide.quads().size(), 181U);
}

// The strokes of the frame builder's dash walk over the interpolated run.
std::vector<PathVertex> frame_walk_strokes(const std::vector<PathPoint>& run, float width, std::uint8_t style,
                                           std::uint8_t line_type) {
  std::vector<Point> points;
  for (const PathPoint& p : run) {
    points.push_back({p.x, p.y});
  }
  std::vector<Point> interpolated;
  interpolate_line_type(points, line_type, 1.0, 1.0, interpolated);
  const double w = width;
  // On and off lengths in pixels, which grow with the width: at width 3 a dotted line has 3 on and
  // 12 off, a dashed one 18 on and 18 off.
  const double pattern[] = {style == 1 ? w : 6.0 * w, style == 1 ? 4.0 * w : 6.0 * w};
  std::vector<PathVertex> out;
  // Each piece is stroked by itself and so gets its own end fringes, with joins only where a dash
  // bends round a vertex.
  for (const auto& piece : dash_polyline(interpolated, pattern)) {
    stroke_run(out, piece, width);
  }
  return out;
}

TEST(FramePainterLowering, DashedPolylinesInsideTheClipAreCutAsTheFrameBuilderCutsThem) {
  struct Case {
    const char* name;
    std::vector<PathPoint> run;
    std::uint8_t line_type;
  };
  const Case cases[] = {
      {"one segment", {{10, 10}, {290, 170}}, 0},
      // Dashes running through vertices, a repeated point and a segment
      // shorter than a dash.
      {"zigzag", {{5, 100}, {40, 20}, {40, 20}, {43, 22}, {120, 180}, {260, 30}}, 0},
      {"curved", {{10, 150}, {80, 20}, {160, 170}, {280, 40}}, 2},
      {"stepped", {{10, 150}, {80, 20}, {160, 170}}, 1},
  };
  for (const Case& c : cases) {
    for (const std::uint8_t style : {std::uint8_t{1}, std::uint8_t{2}}) {
      for (const float width : {1.0F, 3.0F}) {
        // The points of each case lie between 0 and 300 across and 0 and 200 down, so the clip may
        // leave nothing out, and both passes are held to the same vertices.
        for (const bool clipped : {false, true}) {
          SCOPED_TRACE(std::string(c.name) + " style " + std::to_string(style) + " width " +
                       std::to_string(width) + (clipped ? " clipped" : ""));
          Fixture f;
          if (clipped) {
            f.pane().clip = {0, 0, 300, 200};
          }
          f.pane().points = c.run;
          f.pane().layers[0].push_back(
              Polyline{0, static_cast<std::uint32_t>(c.run.size()), width, 9, style, c.line_type});
          f.paint();
          const auto want = frame_walk_strokes(c.run, width, style, c.line_type);
          // Two empty lists would compare equal, so the reference must have drawn something.
          ASSERT_FALSE(want.empty());
          // The equality is exact: the painter has to emit the same triangles in the same order
          // with the same rounding, not merely dashes that look alike.
          EXPECT_EQ(std::vector<PathVertex>(f.painter.vertices().begin(), f.painter.vertices().end()), want);
        }
      }
    }
  }
}

// The meshes of the list that reach into the rectangle, as vertex lists.
std::vector<std::vector<PathVertex>> meshes_reaching(const FramePainter& painter, const ClipRect& clip) {
  std::vector<std::vector<PathVertex>> out;
  for (const DrawOp& op : painter.ops()) {
    const auto* mesh = std::get_if<MeshOp>(&op);
    if (mesh == nullptr) {
      continue;
    }
    const auto vertices = painter.vertices().subspan(mesh->first_vertex, mesh->vertex_count);
    // A mesh counts when at least one of its vertices lies in the rectangle, edges included. This
    // leaves out the dashes that the painter may make just beyond the clip, whose number is not
    // fixed.
    const bool reaches = std::any_of(vertices.begin(), vertices.end(), [&](const PathVertex& v) {
      return v.x >= static_cast<float>(clip.x) && v.x <= static_cast<float>(clip.x + clip.w) &&
             v.y >= static_cast<float>(clip.y) && v.y <= static_cast<float>(clip.y + clip.h);
    });
    if (reaches) {
      out.emplace_back(vertices.begin(), vertices.end());
    }
  }
  return out;
}

TEST(FramePainterLowering, DashedPolylineAnchoredFarOffThePaneShowsTheDashesOfTheWholeWalk) {
  // Each far run has its near twin on the same line, both ends moved by whole
  // dash periods, so the pattern inside the clip must be the same. 2^18 x
  // (3, 4) x 12 is 15,728,640 px of line: exact in floats and a multiple of
  // every period below.
  constexpr float FAR = 12.0F * 262144.0F;
  // 120 steps of a direction 5 pixels long are 600 pixels: 120 periods of 5, 60 of 10, 50 of 12
  // and 25 of 24. A reach that is not a whole number of each would shift one pattern against the
  // other.
  constexpr float NEAR = 12.0F * 10.0F;
  // A run passes through `inside`, a point within the clip, along `direction`; the flags pick the
  // ends that lie at the far reach. Even a near end falls outside the clip, for instance at x =
  // 300 - 3 * 120 = -60, so the line crosses the whole clip in each case and its twins differ only
  // in how far off they end.
  struct Case {
    const char* name;
    PathPoint inside;
    PathPoint direction;
    bool start_far;
    bool end_far;
  };
  // The directions are each 5 long, which the period arithmetic needs. The coordinate largest in
  // size, 260 - 5 * 3145728, stays within 2^24, so a float holds it exactly.
  const Case cases[] = {
      {"from far above left", {300, 200}, {3, 4}, true, false},
      {"to far below right", {300, 200}, {3, 4}, false, true},
      {"through, both ends far", {300, 200}, {3, 4}, true, true},
      {"horizontal from far left", {260, 120}, {5, 0}, true, false},
      {"from far right going left", {150, 90}, {-4, 3}, true, false},
  };
  const ClipRect clip{100, 50, 400, 300};
  const auto run = [](const Case& c, float reach) {
    const auto along = [&](float k) {
      return PathPoint{c.inside.x + c.direction.x * k, c.inside.y + c.direction.y * k};
    };
    return std::vector<PathPoint>{along(c.start_far ? -reach : -NEAR), along(c.end_far ? reach : NEAR)};
  };
  for (const Case& c : cases) {
    for (const std::uint8_t style : {std::uint8_t{1}, std::uint8_t{2}}) {
      for (const float width : {1.0F, 2.0F}) {
        SCOPED_TRACE(std::string(c.name) + " style " + std::to_string(style) + " width " +
                     std::to_string(width));
        Fixture far;
        Fixture near;
        for (Fixture* f : {&far, &near}) {
          f->pane().clip = clip;
          f->pane().points = run(c, f == &far ? FAR : NEAR);
          f->pane().layers[0].push_back(Polyline{0, 2, width, 9, style, 0});
          f->paint();
        }
        // Only dashes near the clip are made, however far the anchors lie.
        EXPECT_LE(far.painter.ops().size(), near.painter.ops().size() + 4);
        const auto got = meshes_reaching(far.painter, clip);
        const auto want = meshes_reaching(near.painter, clip);
        // If the clip showed hardly any dashes, the comparison below would prove little.
        ASSERT_GT(want.size(), 4U);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
          ASSERT_EQ(got[i].size(), want[i].size()) << i;
          for (std::size_t v = 0; v < got[i].size(); ++v) {
            // Positions may differ by rounding, since one of the twins can be reckoned from an
            // anchor millions of pixels away. The t values do not depend on position and must be
            // identical.
            EXPECT_NEAR(got[i][v].x, want[i][v].x, 1e-3) << i << " " << v;
            EXPECT_NEAR(got[i][v].y, want[i][v].y, 1e-3) << i << " " << v;
            EXPECT_EQ(got[i][v].t, want[i][v].t) << i << " " << v;
          }
        }
      }
    }
  }
}

TEST(FramePainterLowering, LargeMeshesAreCutIntoBoundedRanges) {
  Fixture f;
  // 5001 points per run: 5000 segments of two triangles, 30000 vertices.
  for (int run = 0; run < 2; ++run) {
    for (int i = 0; i <= 5000; ++i) {
      f.pane().points.push_back({static_cast<float>(i), run == 0 ? 10.0F : 20.0F});
    }
  }
  // The band joins two runs of one buffer, given by the first index of each and a shared count:
  // points 0 to 5000 and 5001 to 10001.
  f.pane().layers[0].push_back(BandFill{0, 5001, 5001, 0x11223344});
  f.paint();
  const auto meshes = f.meshes();
  ASSERT_EQ(meshes.size(), 3U);
  // 12288 is a multiple of 3, so a cut falls between triangles: 4096 of them in each full range,
  // and 30000 - 2 * 12288 = 5424 vertices, or 1808 triangles, in the last.
  EXPECT_EQ(meshes[0].vertex_count, 12288U);
  EXPECT_EQ(meshes[1].vertex_count, 12288U);
  EXPECT_EQ(meshes[2].vertex_count, 5424U);
  // The ranges must follow one another with no gap or overlap; in a translucent colour like this
  // one either would show.
  EXPECT_EQ(meshes[1].first_vertex, 12288U);
  EXPECT_EQ(meshes[2].first_vertex, 24576U);
  for (const auto& m : meshes) {
    EXPECT_EQ(m.fill, (Fill{FILL_SOLID, 0x11223344, 0}));
  }
  EXPECT_EQ(f.painter.vertices().size(), 30000U);
}

TEST(FramePainterLowering, PointKindsOutsideTheBufferDrawNothing) {
  Fixture f;
  f.pane().points = {{0, 0}, {10, 10}, {20, 0}};
  auto& layer = f.pane().layers[0];
  // With three points in the buffer, 2 + 2 runs past the end. The next command starts at
  // 4294967295, where adding the count in 32 bits wraps round to 1 and would seem to fit.
  layer.push_back(Polyline{2, 2, 1.0F, 9, 0, 0});
  layer.push_back(Polyline{std::numeric_limits<std::uint32_t>::max(), 2, 1.0F, 9, 0, 0});
  layer.push_back(Polyline{0, 1, 1.0F, 9, 0, 0});
  layer.push_back(AreaFill{1, 3, 0.0F, 1, 2, 0});
  // The second run of this band needs points 2 and 3, and there is no 3. The band after it lies
  // wholly in the buffer, but one point a run makes no segment.
  layer.push_back(BandFill{0, 2, 2, 9});
  layer.push_back(BandFill{0, 1, 1, 9});
  f.paint();
  EXPECT_TRUE(f.painter.ops().empty());
  EXPECT_TRUE(f.painter.vertices().empty());
  // The frame-level list has its own, empty, buffer.
  f.input.commands.push_back(Polyline{0, 2, 1.0F, 9, 0, 0});
  f.paint();
  // Points 0 and 1 exist in the pane's buffer, so a lookup there would have drawn this line.
  EXPECT_TRUE(f.painter.ops().empty());
}

// Below one pixel of height the bottom colour is mixed in by the height. At half a pixel, red goes
// halfway from 0 to 255, 127.5, and rounds to 0x80; green goes halfway to 0x80, which is 0x40;
// blue is as red; alpha is (255 + 1) / 2 = 0x80. That makes 0x80408080. At height 0 both ends have
// the top colour.
TEST(FramePainterLowering, AreaGradientReachesTheBottomColourOnlyFromOnePixelTall) {
  struct Case {
    const char* name;
    float run_y;
    float baseline;
    Rgba bottom;
  };
  const Rgba top = 0x000000FF;
  const Rgba bottom = 0xFF80FF01;
  const Case cases[] = {
      {"half a pixel", 10.0F, 10.5F, 0x80408080},
      {"on the baseline", 10.0F, 10.0F, top},
      {"one pixel", 10.0F, 11.0F, bottom},
      {"tall", 10.0F, 200.0F, bottom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.pane().points = {{0, c.run_y}, {50, c.run_y}};
    f.pane().layers[0].push_back(AreaFill{0, 2, c.baseline, top, bottom, 0});
    f.paint();
    const auto meshes = f.meshes();
    ASSERT_EQ(meshes.size(), 1U);
    EXPECT_EQ(meshes[0].fill, (Fill{FILL_VERTICAL_GRADIENT, top, c.bottom}));
    EXPECT_EQ(meshes[0].vertex_count, 6U);
    for (const PathVertex& v : f.painter.vertices()) {
      EXPECT_EQ(v.t, 1.0F);
    }
  }
}

TEST(FramePainterLowering, ShapesBecomeMeshesWithTheirColours) {
  Fixture f;
  auto& layer = f.pane().layers[0];
  layer.push_back(render::Circle{10, 10, 4, 0xAA, 2, 0xBB});
  // With radius 0 the disc is dropped but the border still draws as a dot; a negative radius drops
  // both.
  layer.push_back(render::Circle{10, 10, 0, 0xAA, 2, 0xBB});
  layer.push_back(render::Circle{10, 10, -5, 0xAA, 2, 0xBB});
  // A bordered rounded rectangle becomes two filled shapes, the border colour first and the fill
  // over it, not a ring. Each is a fan over the 21 points of the outline, hence 21 * 3 = 63
  // vertices.
  layer.push_back(RoundedRect{{2, 2, 2, 2}, 0, 0, 20, 10, 0xCC, 1, 0xDD});
  layer.push_back(RoundedRect{{2, 2, 2, 2}, 0, 0, 20, 10, 0xCC, 0, 0xDD});
  layer.push_back(RoundedRect{{2, 2, 2, 2}, 0, 0, 0, 10, 0xCC, 0, 0xDD});
  layer.push_back(render::Triangle{{0, 0}, {4, 0}, {0, 4}, 0xEE});
  f.paint();
  const auto meshes = f.meshes();
  std::vector<std::pair<Rgba, std::uint32_t>> got;
  for (const auto& m : meshes) {
    got.emplace_back(m.fill.color, m.vertex_count);
  }
  // Disc 24 x 3 triangles; ring of radius 4 and border 2: outer, solid and
  // inner bands of 24 x 2 triangles; radius 0: outer band and a solid disc.
  const std::vector<std::pair<Rgba, std::uint32_t>> want = {{0xAA, 216}, {0xBB, 432}, {0xBB, 288}, {0xDD, 63},
                                                            {0xCC, 63},  {0xCC, 63},  {0xEE, 3}};
  EXPECT_EQ(got, want);
}

TEST(FramePainterLowering, TextAndImageOpsKeepTheirOwnData) {
  Fixture f;
  auto& layer = f.pane().layers[0];
  // No op comes of an empty string, a colour with alpha 0, a size of 0 or a size that is NaN.
  layer.push_back(Text{"", "Inter", 1, 2, 0xFFFFFFFF, 12, 400, 0, 0});
  layer.push_back(Text{"a", "Inter", 1, 2, 0xFFFFFF00, 12, 400, 0, 0});
  layer.push_back(Text{"b", "Inter", 1, 2, 0xFFFFFFFF, 0, 400, 0, 0});
  layer.push_back(Text{"c", "Inter", 1, 2, 0xFFFFFFFF, std::nanf(""), 400, 0, 0});
  {
    Text kept{"123.45", "Inter, sans-serif", 7, 8, 0x112233FF, 11, 700, 1, 2};
    layer.push_back(kept);
  }
  const auto pixels = std::make_shared<const std::vector<std::uint8_t>>(2 * 3 * 4, std::uint8_t{200});
  layer.push_back(render::Image{pixels, 7, 2, 3, {0, 0, 4, 6}, 3.0F});
  // The buffer holds 2 * 3 * 4 = 24 bytes, and 3 by 3 pixels would need 36.
  layer.push_back(render::Image{pixels, 8, 3, 3, {0, 0, 4, 6}, 1.0F});
  layer.push_back(render::Image{pixels, 9, 2, 3, {0, 0, 4, 6}, 0.0F});
  layer.push_back(render::Image{pixels, 10, 2, 3, {0, 0, 0, 6}, 1.0F});
  layer.push_back(render::Image{nullptr, 11, 2, 3, {0, 0, 4, 6}, 1.0F});
  // 2^31 * 2^31 * 4 is 2^64, which wraps to 0 in 64 bits, so a size check on the plain product
  // could take 24 bytes for enough.
  layer.push_back(render::Image{pixels, 12, 0x80000000u, 0x80000000u, {0, 0, 4, 6}, 1.0F});
  f.paint();
  // The frame's own command is gone by the time the op is read.
  f.pane().layers[0].clear();
  const auto ops = f.painter.ops();
  ASSERT_EQ(ops.size(), 2U);
  const auto& text = std::get<TextOp>(ops[0]);
  EXPECT_EQ(f.painter.text(text), "123.45");
  EXPECT_EQ(f.painter.font_family(text), "Inter, sans-serif");
  EXPECT_EQ(text.x, 7.0F);
  EXPECT_EQ(text.weight, 700);
  EXPECT_EQ(text.align, 2);
  const auto& image = std::get<ImageOp>(ops[1]);
  EXPECT_EQ(image.image_id, 7U);
  // The opacity of 3 is brought down to 1.
  EXPECT_EQ(image.opacity, 1.0F);
  EXPECT_EQ(image.pixels, pixels);
}

}  // namespace
}  // namespace lumetracharts::render_ui
