// A path of triangles whose vertices carry curve coordinates (s, t). The GPU
// rasteriser turns them into coverage with f = s*s - t, coverage =
// clamp(0.5 - f / |grad f|, 0, 1), which gives the three conventions paths
// are built with: (0, 1) solid interior; (0, d) a band vertex at signed
// distance d pixels from the true edge (positive inside, d = -0.5 on a band's
// outer rim); (0, 0) and (1, 0) the inner and outer rims of a circle's
// one-pixel fringe. Overlapping triangles of one path take the largest
// coverage, so a translucent stroke does not darken where its pieces meet.
//
// A Path owns its vertex storage and keeps it across reset(), so a caller
// that reuses one path allocates nothing once it has grown.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"
#include "ui_framework/geometry.hpp"

namespace torvelane::ui {

// The most vertices one path may hold; callers cut larger meshes into several
// paths.
inline constexpr std::size_t MAX_PATH_VERTICES = 12288;

enum class PathError : std::uint8_t { TooManyVertices };
std::string_view message(PathError error);

struct PathVertex {
  Point position;  // logical pixels
  Point st;        // curve coordinates
};

class Path {
 public:
  explicit Path(Point start = {}) : start_(start) {}

  // Empties the path for reuse; its storage is kept.
  void reset(Point start);
  void reserve(std::size_t vertices) { vertices_.reserve(vertices); }

  // Appends one triangle; refused once the path would exceed
  // MAX_PATH_VERTICES, leaving the path as it was.
  foundation::Result<void, PathError> push_triangle(const std::array<Point, 3>& positions,
                                                    const std::array<Point, 3>& st);
  // Appends a mesh of whole triangles, three vertices each, in one step;
  // refused as a whole when it would exceed MAX_PATH_VERTICES.
  foundation::Result<void, PathError> push_triangles(std::span<const PathVertex> triangles);

  Point start() const { return start_; }
  std::span<const PathVertex> vertices() const { return vertices_; }
  bool empty() const { return vertices_.empty(); }
  // The smallest rectangle holding every vertex; empty for an empty path.
  Bounds bounds() const;

 private:
  Point start_;
  std::vector<PathVertex> vertices_;
  float min_x_ = 0.0F;
  float min_y_ = 0.0F;
  float max_x_ = 0.0F;
  float max_y_ = 0.0F;
};

}  // namespace torvelane::ui
