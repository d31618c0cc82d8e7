/*
 * Collects triangle vertices up to a fixed cap and widens a bounding box as they arrive, so asking
 * for the bounds never walks the vertices.
 */
#include "ui_framework/path.hpp"

#include <algorithm>

namespace torvelane::ui {

std::string_view message(PathError error) {
  switch (error) {
    case PathError::TooManyVertices:
      return "a path holds at most 12288 vertices";
  }
  return "unknown path error";
}

// The box keeps its old values here; the empty vertex list makes the next push seed it afresh.
void Path::reset(Point start) {
  start_ = start;
  vertices_.clear();
}

foundation::Result<void, PathError> Path::push_triangle(const std::array<Point, 3>& positions,
                                                        const std::array<Point, 3>& st) {
  const std::array<PathVertex, 3> triangle{PathVertex{positions[0], st[0]}, PathVertex{positions[1], st[1]},
                                           PathVertex{positions[2], st[2]}};
  return push_triangles(triangle);
}

foundation::Result<void, PathError> Path::push_triangles(std::span<const PathVertex> triangles) {
  if (triangles.empty())
    return {};
  // Tested before anything changes, so a refused batch leaves both the vertices and the box as
  // they were.
  if (vertices_.size() + triangles.size() > MAX_PATH_VERTICES)
    return foundation::fail(PathError::TooManyVertices);
  // Seeding from a real vertex matters: starting at zero would stretch a shape near (100, 100)
  // back to the origin.
  if (vertices_.empty()) {
    min_x_ = max_x_ = triangles.front().position.x;
    min_y_ = max_y_ = triangles.front().position.y;
  }
  for (const PathVertex& v : triangles) {
    min_x_ = std::min(min_x_, v.position.x);
    max_x_ = std::max(max_x_, v.position.x);
    min_y_ = std::min(min_y_, v.position.y);
    max_y_ = std::max(max_y_, v.position.y);
  }
  vertices_.insert(vertices_.end(), triangles.begin(), triangles.end());
  return {};
}

Bounds Path::bounds() const {
  if (vertices_.empty())
    return {start_, {}};
  return Bounds::from_corners({min_x_, min_y_}, {max_x_, max_y_});
}

}  // namespace torvelane::ui
