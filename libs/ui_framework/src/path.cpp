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

void Path::reset(Point start) {
  start_ = start;
  vertices_.clear();
}

foundation::Result<void, PathError> Path::push_triangle(const std::array<Point, 3>& positions,
                                                        const std::array<Point, 3>& st) {
  if (vertices_.size() + 3 > MAX_PATH_VERTICES)
    return foundation::fail(PathError::TooManyVertices);
  for (std::size_t i = 0; i < 3; ++i) {
    const Point p = positions[i];
    if (vertices_.empty()) {
      min_x_ = max_x_ = p.x;
      min_y_ = max_y_ = p.y;
    } else {
      min_x_ = std::min(min_x_, p.x);
      max_x_ = std::max(max_x_, p.x);
      min_y_ = std::min(min_y_, p.y);
      max_y_ = std::max(max_y_, p.y);
    }
    vertices_.push_back({p, st[i]});
  }
  return {};
}

Bounds Path::bounds() const {
  if (vertices_.empty())
    return {start_, {}};
  return Bounds::from_corners({min_x_, min_y_}, {max_x_, max_y_});
}

}  // namespace torvelane::ui
