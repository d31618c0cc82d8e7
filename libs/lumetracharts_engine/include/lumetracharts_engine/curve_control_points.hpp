// The Bézier control points of one segment of a curved line: the segment
// from point i to point j of a polyline is drawn, and hit tested, as the
// cubic curve through the Catmull-Rom tangents at its two ends. Pure.
#pragma once

#include <cstddef>
#include <span>
#include <utility>

namespace lumetracharts::engine {

struct CurvePoint {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

// With prev = p[i - 1] (p[i] for i = 0) and next = p[min(n - 1, j + 1)]:
// p[i] + (p[j] - prev) / 6 and p[j] - (next - p[i]) / 6. i and j must lie
// in the list; a position outside it stops the program.
std::pair<CurvePoint, CurvePoint> catmull_rom_control_points(std::span<const CurvePoint> points,
                                                             std::size_t i, std::size_t j);

}  // namespace lumetracharts::engine
