/*
 * Turns strokes, discs, circle borders and outlines into triangle lists appended to the caller's
 * vertex vector. Each vertex carries a pair (s, t): (0, 1) marks solid interior, and along the
 * sides of strokes and borders t is the distance to the nominal edge, positive inside and -0.5
 * half a unit outside. Functions returning a VertexRange note the vector's size, append, and
 * report the offset and count, so a range survives later appends. Positions are computed in double
 * and narrowed to float in vertex().
 */
#include "lumetracharts_render_ui/tessellation.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumetracharts::render_ui {
namespace {

constexpr int MIN_JOIN_SECTORS = 8;
constexpr int MAX_JOIN_SECTORS = 32;
constexpr double MIN_SEGMENT_LENGTH = 1e-6;

// Unit vectors at j / k of a full turn for every sector count in use (joins
// take 8 to 32, circles 24): strokes of thousands of joins would otherwise
// spend most of their time in trigonometry.
struct SectorTables {
  std::array<std::array<Point, MAX_JOIN_SECTORS + 1>, MAX_JOIN_SECTORS + 1> unit{};
  SectorTables() {
    for (int k = MIN_JOIN_SECTORS; k <= MAX_JOIN_SECTORS; ++k) {
      for (int j = 0; j <= k; ++j) {
        // j % k sends the last entry back to angle 0, so unit[k][k] equals unit[k][0] exactly and
        // a circle closes without a crack.
        const double angle = static_cast<double>(j % k) / k * 2.0 * std::numbers::pi;
        unit[k][j] = {std::cos(angle), std::sin(angle)};
      }
    }
  }
};

// Only rows 8 to 32 are filled: a smaller count yields zero vectors, a larger one indexes past the
// array.
const std::array<Point, MAX_JOIN_SECTORS + 1>& sector_units(int sectors) {
  static const SectorTables tables;
  return tables.unit[sectors];
}

PathVertex vertex(double x, double y, float s, float t) {
  return {s, t, static_cast<float>(x), static_cast<float>(y)};
}

void push_triangle(std::vector<PathVertex>& out, PathVertex a, PathVertex b, PathVertex c) {
  out.push_back(a);
  out.push_back(b);
  out.push_back(c);
}

// Two triangles (a, b, c) and (a, c, d).
void push_quad(std::vector<PathVertex>& out, PathVertex a, PathVertex b, PathVertex c, PathVertex d) {
  push_triangle(out, a, b, c);
  push_triangle(out, a, c, d);
}

// Each sector is a quad split along o0-i1, six vertices in all. The two rims carry their own (s,
// t), which sets the fade across the ring.
void push_band(std::vector<PathVertex>& out, double cx, double cy, RadiusCoverage inner, RadiusCoverage outer,
               int sectors) {
  const auto& unit = sector_units(sectors);
  for (int j = 0; j < sectors; ++j) {
    const Point u0 = unit[j];
    const Point u1 = unit[j + 1];
    const PathVertex o0 = vertex(cx + u0.x * outer.radius, cy + u0.y * outer.radius, outer.s, outer.t);
    const PathVertex o1 = vertex(cx + u1.x * outer.radius, cy + u1.y * outer.radius, outer.s, outer.t);
    const PathVertex i0 = vertex(cx + u0.x * inner.radius, cy + u0.y * inner.radius, inner.s, inner.t);
    const PathVertex i1 = vertex(cx + u1.x * inner.radius, cy + u1.y * inner.radius, inner.s, inner.t);
    push_triangle(out, o0, o1, i1);
    push_triangle(out, o0, i1, i0);
  }
}

VertexRange range_since(const std::vector<PathVertex>& vertices, std::size_t first) {
  return {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(vertices.size() - first)};
}

// n is the unit normal, h the half width, c the half width of the solid core. Width 3 gives h =
// 1.5 and c = 1: a core from -1 to 1 and rims from 1 to 2, where t falls from 0.5 to -0.5 and is
// zero at h. Width 0.5 gives c = 0, so there is no core and t starts at 0.25.
void push_segment(std::vector<PathVertex>& out, Point a, Point b, Point n, double h, double c) {
  const auto at = [&](Point p, double offset, float t) {
    return vertex(p.x + n.x * offset, p.y + n.y * offset, 0.0F, t);
  };
  if (c > 0.0) {
    push_quad(out, at(a, c, 1.0F), at(b, c, 1.0F), at(b, -c, 1.0F), at(a, -c, 1.0F));
  }
  const auto inner_t = static_cast<float>(h - c);
  const double rim = h + 0.5;
  for (const double side : {1.0, -1.0}) {
    push_quad(out, at(a, side * c, inner_t), at(b, side * c, inner_t), at(b, side * rim, -0.5F),
              at(a, side * rim, -0.5F));
  }
}

// A full disc with the same core and rim profile as push_segment, so it fills the outer wedge
// whichever way the line turns.
void push_join(std::vector<PathVertex>& out, Point at, double h, double c, int sectors) {
  if (c > 0.0) {
    const auto& unit = sector_units(sectors);
    const PathVertex centre = vertex(at.x, at.y, 0.0F, 1.0F);
    for (int j = 0; j < sectors; ++j) {
      push_triangle(out, centre, vertex(at.x + unit[j].x * c, at.y + unit[j].y * c, 0.0F, 1.0F),
                    vertex(at.x + unit[j + 1].x * c, at.y + unit[j + 1].y * c, 0.0F, 1.0F));
    }
  }
  push_band(out, at.x, at.y, {c, 0.0F, static_cast<float>(h - c)}, {h + 0.5, 0.0F, -0.5F}, sectors);
}

}  // namespace

// `direction` must point out of the stroke, so the start of a run passes its first direction
// negated. The sign of `normal` does not matter, as the quad reaches equally far to both sides.
void push_end_fringe(std::vector<PathVertex>& vertices, Point end, Point direction, Point normal,
                     double half_width) {
  const double reach = half_width + 0.5;
  const Point left{end.x + normal.x * reach, end.y + normal.y * reach};
  const Point right{end.x - normal.x * reach, end.y - normal.y * reach};
  const Point out{direction.x * 0.5, direction.y * 0.5};
  push_quad(vertices, vertex(left.x, left.y, 0.0F, 0.0F), vertex(right.x, right.y, 0.0F, 0.0F),
            vertex(right.x + out.x, right.y + out.y, 0.0F, -0.5F),
            vertex(left.x + out.x, left.y + out.y, 0.0F, -0.5F));
}

VertexRange stroke_run(std::vector<PathVertex>& vertices, std::span<const Point> run, float width) {
  const std::size_t first = vertices.size();
  // A NaN width fails the comparison and becomes 0; an infinite one is caught by isfinite below.
  // Both return an empty range.
  const double h = width > 0.0F ? static_cast<double>(width) / 2.0 : 0.0;
  if (!(h > 0.0) || !std::isfinite(h) || run.size() < 2) {
    return {static_cast<std::uint32_t>(first), 0};
  }
  const double c = std::max(h - 0.5, 0.0);
  // Clamped as a double: a huge width would overflow the conversion.
  const int sectors = static_cast<int>(std::clamp(std::ceil(std::sqrt(2.0 * h) * std::numbers::pi),
                                                  double{MIN_JOIN_SECTORS}, double{MAX_JOIN_SECTORS}));
  bool kept_any = false;
  Point previous{};
  Point last_end{};
  for (std::size_t i = 0; i + 1 < run.size(); ++i) {
    const Point a = run[i];
    const Point b = run[i + 1];
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length = std::hypot(dx, dy);
    // A NaN length fails the test too: such a segment has no direction.
    if (!(length >= MIN_SEGMENT_LENGTH) || !std::isfinite(length)) {
      // previous and last_end stay those of the last drawn segment, so a repeated point neither
      // hides a turn nor moves the final fringe.
      continue;
    }
    const Point d{dx / length, dy / length};
    const Point n{-d.y, d.x};
    if (!kept_any) {
      push_end_fringe(vertices, a, {-d.x, -d.y}, n, h);
    } else {
      const double cross = previous.x * d.y - previous.y * d.x;
      const double dot = std::clamp(previous.x * d.x + previous.y * d.y, -1.0, 1.0);
      // |cross| / (1 + dot) is the tangent of half the turn angle; the factor 1 + h makes wide
      // strokes stricter. With h = 1, a 90 degree turn gives 2 and gets a join, while 10 degrees
      // gives about 0.17 and does not.
      if (std::abs(cross) * (1.0 + h) / std::max(1.0 + dot, 1e-6) >= 0.25) {
        push_join(vertices, a, h, c, sectors);
      }
    }
    push_segment(vertices, a, b, n, h, c);
    kept_any = true;
    previous = d;
    last_end = b;
  }
  if (kept_any) {
    push_end_fringe(vertices, last_end, previous, {-previous.y, previous.x}, h);
  }
  return range_since(vertices, first);
}

void push_ring_band(std::vector<PathVertex>& vertices, double center_x, double center_y, RadiusCoverage inner,
                    RadiusCoverage outer) {
  // A NaN radius returns here too. push_circle_border relies on this test to drop bands that
  // shrink to nothing.
  if (!(outer.radius > inner.radius)) {
    return;
  }
  push_band(vertices, center_x, center_y, inner, outer, CIRCLE_SECTORS);
}

// Nine vertices per sector: a solid wedge up to the radius and a ring one unit wide outside it.
// The ring varies s from 0 to 1 with t at 0, unlike strokes and borders, which vary t.
VertexRange push_disc(std::vector<PathVertex>& vertices, double center_x, double center_y, double radius) {
  const std::size_t first = vertices.size();
  if (!(radius > 0.0)) {
    return {static_cast<std::uint32_t>(first), 0};
  }
  const auto& unit = sector_units(CIRCLE_SECTORS);
  const PathVertex centre = vertex(center_x, center_y, 0.0F, 1.0F);
  const auto at = [&](int j, double rho, float s, float t) {
    return vertex(center_x + unit[j].x * rho, center_y + unit[j].y * rho, s, t);
  };
  for (int j = 0; j < CIRCLE_SECTORS; ++j) {
    push_triangle(vertices, centre, at(j, radius, 0.0F, 1.0F), at(j + 1, radius, 0.0F, 1.0F));
    const PathVertex edge0 = at(j, radius, 0.0F, 0.0F);
    const PathVertex edge1 = at(j + 1, radius, 0.0F, 0.0F);
    const PathVertex out0 = at(j, radius + 1.0, 1.0F, 0.0F);
    const PathVertex out1 = at(j + 1, radius + 1.0, 1.0F, 0.0F);
    push_triangle(vertices, edge0, out0, out1);
    push_triangle(vertices, edge0, out1, edge1);
  }
  return range_since(vertices, first);
}

VertexRange push_circle_border(std::vector<PathVertex>& vertices, double center_x, double center_y,
                               double radius, double border_width) {
  const std::size_t first = vertices.size();
  // o and n are the outer and inner edges, q the middle between them. Radius 10 and border 2 give
  // o = 11, n = 9, r = 10.5, m = 9.5: solid from 9.5 to 10.5, with a fade on either side. Border
  // 0.5 puts r and m both at q = 10, so the fades meet and the solid band drops out.
  const double o = radius + border_width / 2.0;
  const double n = std::max(radius - border_width / 2.0, 0.0);
  const double q = (o + n) / 2.0;
  const double r = std::max(o - 0.5, q);
  push_ring_band(vertices, center_x, center_y, {r, 0.0F, static_cast<float>(o - r)}, {o + 0.5, 0.0F, -0.5F});
  if (n != 0.0) {
    const double m = std::min(n + 0.5, q);
    push_ring_band(vertices, center_x, center_y, {m, 0.0F, 1.0F}, {r, 0.0F, 1.0F});
    const double i = std::max(n - 0.5, 0.0);
    push_ring_band(vertices, center_x, center_y, {i, 0.0F, static_cast<float>(i - n)},
                   {m, 0.0F, static_cast<float>(m - n)});
  } else {
    // The border is at least twice the radius, so no hole is left and the solid part runs to the
    // centre.
    push_ring_band(vertices, center_x, center_y, {0.0, 0.0F, 1.0F}, {r, 0.0F, 1.0F});
  }
  return range_since(vertices, first);
}

std::array<Point, ROUNDED_RECT_POINTS> rounded_rect_path(double x, double y, double width, double height,
                                                         std::array<double, 4> radii) {
  // Corners must not overlap: a 100 by 40 box with radius 30 gets 20. Negative and NaN radii
  // become 0.
  const double limit = std::min(std::abs(width), std::abs(height)) / 2.0;
  for (double& r : radii) {
    r = r > 0.0 ? std::min(r, limit) : 0.0;
  }
  const auto [tl, tr, br, bl] = radii;
  struct Corner {
    double cx, cy, r, start_degrees;
  };
  // Radii arrive from the top left, but corners are walked from the top right. Five points each
  // plus the starting point make 21, which ROUNDED_RECT_POINTS must cover; up to rounding, the
  // last point repeats the first.
  const Corner corners[] = {
      {x + width - tr, y + tr, tr, -90.0},
      {x + width - br, y + height - br, br, 0.0},
      {x + bl, y + height - bl, bl, 90.0},
      {x + tl, y + tl, tl, 180.0},
  };
  std::array<Point, ROUNDED_RECT_POINTS> outline{};
  outline[0] = {x + tl, y};
  std::size_t next = 1;
  for (const Corner& corner : corners) {
    for (int step = 0; step <= 4; ++step) {
      const double angle = (corner.start_degrees + 22.5 * step) * std::numbers::pi / 180.0;
      outline[next++] = {corner.cx + corner.r * std::cos(angle), corner.cy + corner.r * std::sin(angle)};
    }
  }
  return outline;
}

// Fans out from the mean of the points, which suits convex outlines. The closing triangle joins
// the last point to the first, and every vertex is (0, 1), so the edge has no fade.
VertexRange fan_fill_outline(std::vector<PathVertex>& vertices, std::span<const Point> outline) {
  const std::size_t first = vertices.size();
  const std::size_t n = outline.size();
  if (n < 3) {
    return {static_cast<std::uint32_t>(first), 0};
  }
  double sx = 0.0;
  double sy = 0.0;
  for (const Point& p : outline) {
    sx += p.x;
    sy += p.y;
  }
  const PathVertex centroid = vertex(sx / static_cast<double>(n), sy / static_cast<double>(n), 0.0F, 1.0F);
  const auto at = [&](std::size_t i) { return vertex(outline[i].x, outline[i].y, 0.0F, 1.0F); };
  for (std::size_t i = 0; i + 1 < n; ++i) {
    push_triangle(vertices, centroid, at(i), at(i + 1));
  }
  push_triangle(vertices, centroid, at(n - 1), at(0));
  return range_since(vertices, first);
}

}  // namespace lumetracharts::render_ui
