// The draw list of one window frame, in device pixels, ready for the GPU:
// primitives of each kind in flat arrays and the batches that replay them in
// paint order (consecutive primitives of one kind, and one texture for
// sprites, form one batch). Cleared and refilled every frame; its arrays keep
// their storage, so a warm frame allocates nothing here.
#pragma once

#include <cstdint>
#include <vector>

#include "ui_framework/geometry.hpp"

namespace torvelane::ui::detail {

struct GpuBackground {
  float color0[4];  // premultiplied
  float color1[4];
  float params[4];  // kind (0 solid, 1 linear), angle in radians, stop 0, stop 1
};

struct QuadInstance {
  float bounds[4];
  float clip[4];
  GpuBackground background;
  float radii[4];          // top-left, top-right, bottom-right, bottom-left
  float border_widths[4];  // top, right, bottom, left
  float border_color[4];
};

struct ShadowInstance {
  float bounds[4];
  float clip[4];
  float radii[4];
  float color[4];
  float sigma[4];
};

struct PathRecord {
  std::uint32_t first_vertex;
  std::uint32_t vertex_count;
  Bounds bounds;  // of the vertices
  Bounds clip;
  GpuBackground background;
};

struct PathVertexGpu {
  float x, y, s, t;
};

struct SpriteInstance {
  float bounds[4];
  float clip[4];
  float uv[4];         // texel rectangle
  float color[4];      // premultiplied tint of a mask; unused for images
  float transform[4];  // cos, sin of the rotation; grayscale; opacity
  float radii[4];
};

enum class BatchKind : std::uint8_t { Shadows, Quads, Paths, MonoSprites, PolySprites };

struct Batch {
  BatchKind kind;
  std::uint32_t first;
  std::uint32_t count;
  std::uint64_t texture;  // atlas page or image id for sprites
};

struct PolyTexture {
  std::uint64_t image_id;
};

class Scene {
 public:
  void clear() {
    quads.clear();
    shadows.clear();
    paths.clear();
    path_vertices.clear();
    mono_sprites.clear();
    poly_sprites.clear();
    batches.clear();
  }

  void push_quad(const QuadInstance& q) { append(BatchKind::Quads, 0, quads, q); }
  void push_shadow(const ShadowInstance& s) { append(BatchKind::Shadows, 0, shadows, s); }
  void push_path(const PathRecord& p) { append(BatchKind::Paths, 0, paths, p); }
  void push_mono_sprite(std::uint64_t page, const SpriteInstance& s) {
    append(BatchKind::MonoSprites, page, mono_sprites, s);
  }
  void push_poly_sprite(std::uint64_t image_id, const SpriteInstance& s) {
    append(BatchKind::PolySprites, image_id, poly_sprites, s);
  }

  std::vector<QuadInstance> quads;
  std::vector<ShadowInstance> shadows;
  std::vector<PathRecord> paths;
  std::vector<PathVertexGpu> path_vertices;
  std::vector<SpriteInstance> mono_sprites;
  std::vector<SpriteInstance> poly_sprites;
  std::vector<Batch> batches;

 private:
  template <typename T>
  void append(BatchKind kind, std::uint64_t texture, std::vector<T>& items, const T& item) {
    if (batches.empty() || batches.back().kind != kind || batches.back().texture != texture)
      batches.push_back({kind, static_cast<std::uint32_t>(items.size()), 0, texture});
    items.push_back(item);
    ++batches.back().count;
  }
};

}  // namespace torvelane::ui::detail
