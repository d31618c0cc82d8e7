// The draw list of one window frame, in device pixels, ready for the GPU:
// primitives of each kind in flat arrays, sorted into draw order, and the
// batches that replay them (a run of one kind, and of one texture for
// sprites, per batch). Cleared and refilled every frame; its arrays keep
// their storage, so a warm frame allocates nothing here.
#pragma once

#include <cstddef>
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

// Where the renderer draws a path's coverage: the path's visible part in
// whole device pixels, at the same place on one layer of the coverage atlas.
// A path that finds every layer taken there starts the next segment, whose
// coverage is drawn once the segment before is on the screen. Its pixels
// are painted over the rectangles its triangles reach (`cover_count` of
// the scene's `path_covers` from `first_cover`), not its whole footprint:
// a run of a chart's bars leaves most of its box uncovered.
struct PathPlace {
  Bounds footprint;  // empty when nothing of the path is visible
  std::uint32_t layer = 0;
  std::uint32_t segment = 0;
  std::uint32_t first_cover = 0;
  std::uint32_t cover_count = 0;
};

struct Batch {
  BatchKind kind;
  std::uint32_t first;
  std::uint32_t count;
  std::uint64_t texture;  // atlas page or image id for sprites
};

// Primitives are drawn in an order that keeps what the painter's order
// requires and little else: a primitive overlapping an earlier one of another
// kind is drawn after it, while primitives that overlap nothing of another
// kind may share a batch with others of their kind painted much earlier or
// later. Earlier primitives are found through a grid of 32-pixel cells, each
// listing the rectangles drawn into it; rectangles are compared exactly, and
// a cell crowded beyond WALK_LIMIT entries answers with its highest order
// instead, which can only put a primitive later than needed, never earlier.
class Scene {
 public:
  static constexpr int ORDER_CELL = 32;

  // Empties the scene for a frame of width x height device pixels; storage is kept.
  void begin(int width, int height);

  // Each primitive with the device-pixel rectangle it may touch; ones that
  // touch nothing visible are dropped.
  void push_quad(const QuadInstance& q, const Bounds& visible) {
    push(BatchKind::Quads, 0, visible, quads, q);
  }
  void push_shadow(const ShadowInstance& s, const Bounds& visible) {
    push(BatchKind::Shadows, 0, visible, shadows, s);
  }
  void push_path(const PathRecord& p, const Bounds& visible) { push(BatchKind::Paths, 0, visible, paths, p); }
  void push_mono_sprite(std::uint64_t page, const SpriteInstance& s, const Bounds& visible) {
    push(BatchKind::MonoSprites, page, visible, mono_sprites, s);
  }
  void push_poly_sprite(std::uint64_t image_id, const SpriteInstance& s, const Bounds& visible) {
    push(BatchKind::PolySprites, image_id, visible, poly_sprites, s);
  }

  // Sorts every kind by draw order and cuts the batches.
  void finish();
  // The device-pixel rectangle each primitive of a kind may touch, in the
  // order of that kind's array once finished: nothing is drawn outside it.
  const std::vector<Bounds>& visible(BatchKind kind) const {
    return keys_[static_cast<std::size_t>(kind)].visible;
  }
  const Bounds& viewport() const { return viewport_; }
  // A hash of everything a finished scene draws: two scenes with one
  // fingerprint put the same pixels on the screen.
  std::uint64_t fingerprint() const;

  std::vector<QuadInstance> quads;
  std::vector<ShadowInstance> shadows;
  std::vector<PathRecord> paths;
  std::vector<PathVertexGpu> path_vertices;
  std::vector<SpriteInstance> mono_sprites;
  std::vector<SpriteInstance> poly_sprites;
  std::vector<Batch> batches;
  // One per path, filled by the renderer before the scene is drawn, with
  // the size of the atlas's layers.
  std::vector<PathPlace> path_places;
  std::vector<Bounds> path_covers;
  std::uint32_t path_segments = 0;
  int path_atlas_width = 0;
  int path_atlas_height = 0;

 private:
  static constexpr std::size_t KINDS = 5;
  static constexpr int WALK_LIMIT = 48;
  struct Cell {
    std::int32_t head = -1;   // newest entry, -1 for none
    std::uint32_t order = 0;  // highest order drawn into the cell
    std::uint8_t kinds = 0;   // kinds drawn at that order, one bit each
  };
  struct Entry {
    Bounds bounds;
    std::uint32_t order;
    BatchKind kind;
    std::int32_t next;
  };
  // Per kind: (order << 32 | index) keys, each item's texture and visible rectangle.
  struct Keys {
    std::vector<std::uint64_t> keys;
    std::vector<std::uint64_t> textures;
    std::vector<std::uint64_t> sorted_textures;
    std::vector<Bounds> visible;
    std::vector<Bounds> sorted_visible;
    void clear() {
      keys.clear();
      textures.clear();
      visible.clear();
    }
  };

  template <typename T>
  void push(BatchKind kind, std::uint64_t texture, const Bounds& visible, std::vector<T>& items,
            const T& item) {
    const Bounds clipped = visible.intersect(viewport_);
    if (clipped.is_empty())
      return;
    const std::uint32_t order = claim_order(kind, clipped);
    Keys& k = keys_[static_cast<std::size_t>(kind)];
    k.keys.push_back((static_cast<std::uint64_t>(order) << 32) | items.size());
    k.textures.push_back(texture);
    k.visible.push_back(clipped);
    items.push_back(item);
  }

  template <typename T>
  void sort_kind(BatchKind kind, std::vector<T>& items, std::vector<T>& scratch);

  std::uint32_t claim_order(BatchKind kind, const Bounds& visible);

  Bounds viewport_;
  int columns_ = 0;
  int rows_ = 0;
  std::vector<Cell> grid_;
  std::vector<Entry> entries_;
  Keys keys_[KINDS];
  std::vector<QuadInstance> quad_scratch_;
  std::vector<ShadowInstance> shadow_scratch_;
  std::vector<PathRecord> path_scratch_;
  std::vector<SpriteInstance> mono_scratch_;
  std::vector<SpriteInstance> poly_scratch_;
};

}  // namespace torvelane::ui::detail
