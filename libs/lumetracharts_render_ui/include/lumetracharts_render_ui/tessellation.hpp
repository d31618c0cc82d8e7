// Triangle geometry of strokes, circles and rounded rectangles in device
// pixels, appended straight into a vertex buffer three vertices per triangle
// with the (s, t) coverage conventions of PathVertex. Segment counts are
// fixed, so the work per shape is bounded; nothing but the buffer allocates.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "lumetracharts_render/path_building.hpp"
#include "lumetracharts_render_ui/draw_op.hpp"

namespace lumetracharts::render_ui {

using render::Point;

// What a tessellation appended: the index of its first vertex and how many.
struct VertexRange {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  friend bool operator==(const VertexRange&, const VertexRange&) = default;
};

struct RadiusCoverage {
  double radius = 0.0;
  float s = 0.0F;
  float t = 0.0F;
};

inline constexpr int CIRCLE_SECTORS = 24;
inline constexpr std::size_t ROUNDED_RECT_POINTS = 21;

// An anti-aliased stroke with butt ends and round joins; nothing for a width
// of 0 or less (or not finite), fewer than two points or a run whose
// segments are all shorter than 1e-6 px.
VertexRange stroke_run(std::vector<PathVertex>& vertices, std::span<const Point> run, float width);

// The half-pixel fringe beyond a stroke's end, from the end line (d = 0) to
// 0.5 px further along `direction` (d = -0.5).
void push_end_fringe(std::vector<PathVertex>& vertices, Point end, Point direction, Point normal,
                     double half_width);

// One annulus band of 24 sectors; nothing unless outer.radius > inner.radius.
void push_ring_band(std::vector<PathVertex>& vertices, double center_x, double center_y, RadiusCoverage inner,
                    RadiusCoverage outer);

// A filled disc of 24 sectors with its one-pixel fringe; nothing unless
// radius > 0.
VertexRange push_disc(std::vector<PathVertex>& vertices, double center_x, double center_y, double radius);

// The ring of a border of `border_width` centred on the circle's edge.
VertexRange push_circle_border(std::vector<PathVertex>& vertices, double center_x, double center_y,
                               double radius, double border_width);

// 21 outline points from (x + top-left radius, y) clockwise, the last equal to
// the first; radii are clamped to [0, min(|width|, |height|) / 2].
std::array<Point, ROUNDED_RECT_POINTS> rounded_rect_path(double x, double y, double width, double height,
                                                         std::array<double, 4> radii);

// A fan from the outline's centroid; exact for convex outlines, hard edges.
VertexRange fan_fill_outline(std::vector<PathVertex>& vertices, std::span<const Point> outline);

}  // namespace lumetracharts::render_ui
