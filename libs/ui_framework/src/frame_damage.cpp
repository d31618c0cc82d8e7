#include "frame_damage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace torvelane::ui::detail {

namespace {

// Most of the window changed: one pass over the whole of it costs less than
// several scissored ones and redraws little more.
constexpr std::int64_t FULL_REDRAW_PERCENT = 60;
// Painting one rectangle more costs a pass over the scene's batches, about
// what painting this many pixels does: two rectangles whose box paints no
// more than that besides them are painted as one.
constexpr std::int64_t RECT_PIXELS = 4096;

std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ULL;
  x ^= x >> 32;
  x *= 0xD6E8FEB86659FD93ULL;
  x ^= x >> 32;
  return x;
}

// Every record hashed here is made of 4-byte fields, so its bytes are its
// value; the chain is ordered, so a different order hashes differently.
std::uint64_t hash_bytes(const void* data, std::size_t bytes, std::uint64_t seed) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint64_t h = mix64(seed ^ (bytes * 0x9E3779B97F4A7C15ULL));
  std::size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p + i, 8);
    h = mix64(h ^ word);
  }
  if (i < bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, p + i, bytes - i);
    h = mix64(h ^ word ^ 0xFF00000000000000ULL);
  }
  return h;
}

template <typename T>
std::uint64_t hash_record(const T& record, std::uint64_t seed) {
  static_assert(sizeof(T) % 4 == 0);
  return hash_bytes(&record, sizeof(T), seed);
}

// What a path's pixels depend on besides its triangles: the clip, the fill
// (whose gradient runs over the path's bounds), and the size of the atlas
// its coverage is drawn in (not the layer: every layer draws alike).
struct PathKey {
  Bounds clip;
  GpuBackground background;
  Bounds gradient_bounds;
  std::int32_t atlas_width;
  std::int32_t atlas_height;
};

using TileRect = FrameDamage::TileRect;

TileRect join(const TileRect& a, const TileRect& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

}  // namespace

void FrameDamage::mark(const Bounds& touched, std::uint64_t hash) {
  if (touched.is_empty())
    return;
  // A pixel is touched when its centre lies inside, so whole pixels from the
  // floor of the left edge to the one before the ceiling of the right hold
  // every touched pixel.
  const auto tile_of = [](float edge, int count) {
    const float clamped = std::clamp(edge, 0.0F, static_cast<float>(count * TILE - 1));
    return static_cast<int>(clamped) / TILE;
  };
  const int x0 = tile_of(std::floor(touched.left()), columns_);
  const int y0 = tile_of(std::floor(touched.top()), rows_);
  const int x1 = tile_of(std::ceil(touched.right()) - 1.0F, columns_);
  const int y1 = tile_of(std::ceil(touched.bottom()) - 1.0F, rows_);
  for (int y = y0; y <= y1; ++y) {
    std::uint64_t* row = tiles_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(columns_);
    for (int x = x0; x <= x1; ++x)
      row[x] = mix64(row[x] ^ hash);
  }
}

std::span<const DeviceRect> FrameDamage::compare(const Scene& scene) {
  const Bounds viewport = scene.viewport();
  width_ = static_cast<int>(viewport.size.width);
  height_ = static_cast<int>(viewport.size.height);
  columns_ = std::max(1, (width_ + TILE - 1) / TILE);
  rows_ = std::max(1, (height_ + TILE - 1) / TILE);
  tiles_.assign(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), 0);

  for (const Batch& batch : scene.batches) {
    const std::vector<Bounds>& visible = scene.visible(batch.kind);
    for (std::uint32_t i = batch.first; i < batch.first + batch.count; ++i) {
      switch (batch.kind) {
        case BatchKind::Quads:
          mark(visible[i], hash_record(scene.quads[i], 1));
          break;
        case BatchKind::Shadows:
          mark(visible[i], hash_record(scene.shadows[i], 2));
          break;
        case BatchKind::MonoSprites:
          mark(visible[i], hash_record(scene.mono_sprites[i], mix64(batch.texture ^ 3)));
          break;
        case BatchKind::PolySprites:
          mark(visible[i], hash_record(scene.poly_sprites[i], mix64(batch.texture ^ 4)));
          break;
        case BatchKind::Paths: {
          const PathRecord& path = scene.paths[i];
          if (i >= scene.path_places.size()) {
            mark(visible[i], hash_record(path, 5));
            break;
          }
          const PathPlace& place = scene.path_places[i];
          if (place.footprint.is_empty())
            break;
          const bool gradient = path.background.params[0] >= 0.5F;
          const PathKey key{path.clip, path.background, gradient ? path.bounds : Bounds{},
                            scene.path_atlas_width, scene.path_atlas_height};
          const std::uint64_t base = hash_record(key, 6);
          // Triangle by triangle: a path is often a whole run of a chart's
          // bars, of which a frame changes one.
          const std::uint32_t end = path.first_vertex + path.vertex_count - path.vertex_count % 3;
          for (std::uint32_t v = path.first_vertex; v < end; v += 3) {
            const PathVertexGpu* t = scene.path_vertices.data() + v;
            const float l = std::min({t[0].x, t[1].x, t[2].x});
            const float r = std::max({t[0].x, t[1].x, t[2].x});
            const float top = std::min({t[0].y, t[1].y, t[2].y});
            const float b = std::max({t[0].y, t[1].y, t[2].y});
            const Bounds touched = Bounds::from_corners({l, top}, {r, b}).intersect(place.footprint);
            // A triangle whose box has no width or height has no area.
            if (!touched.is_empty())
              mark(touched, hash_bytes(t, 3 * sizeof(PathVertexGpu), base));
          }
          break;
        }
      }
    }
  }

  rects_.clear();
  if (!kept_valid_ || kept_width_ != width_ || kept_height_ != height_) {
    rects_.push_back({0, 0, width_, height_});
    return rects_;
  }
  collect_rects();
  return rects_;
}

void FrameDamage::collect_rects() {
  changed_.resize(tiles_.size());
  bool any = false;
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    changed_[i] = tiles_[i] != kept_[i] ? 1 : 0;
    any = any || changed_[i] != 0;
  }
  if (!any)
    return;
  // Changes strewn all over are taken in blocks of tiles, coarser until
  // their runs are few enough to merge pair by pair.
  int block = 1;
  while (!collect_runs(block))
    block *= 2;
  merge_rects();

  std::int64_t total = 0;
  for (const TileRect& t : tile_rects_) {
    const DeviceRect rect = device_rect(t);
    total += rect.area();
    rects_.push_back(rect);
  }
  if (total * 100 >= static_cast<std::int64_t>(width_) * height_ * FULL_REDRAW_PERCENT) {
    rects_.clear();
    rects_.push_back({0, 0, width_, height_});
  }
}

DeviceRect FrameDamage::device_rect(const TileRect& t) const {
  const int x = t.x0 * TILE;
  const int y = t.y0 * TILE;
  return {x, y, std::min((t.x1 + 1) * TILE, width_) - x, std::min((t.y1 + 1) * TILE, height_) - y};
}

bool FrameDamage::collect_runs(int block) {
  const int columns = (columns_ + block - 1) / block;
  const int rows = (rows_ + block - 1) / block;
  cells_.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0);
  for (int y = 0; y < rows_; ++y)
    for (int x = 0; x < columns_; ++x)
      if (changed_[static_cast<std::size_t>(y) * static_cast<std::size_t>(columns_) +
                   static_cast<std::size_t>(x)] != 0)
        cells_[static_cast<std::size_t>(y / block) * static_cast<std::size_t>(columns) +
               static_cast<std::size_t>(x / block)] = 1;
  if (!runs_.collect(cells_, columns, MAX_RUNS))
    return false;
  // In tiles; the last blocks of a row or column end at the window's edge.
  tile_rects_.clear();
  for (const CellRect& r : runs_.rects())
    tile_rects_.push_back({r.x0 * block, r.y0 * block, std::min((r.x1 + 1) * block, columns_) - 1,
                           std::min((r.y1 + 1) * block, rows_) - 1});
  return true;
}

std::int64_t FrameDamage::waste(const TileRect& a, const TileRect& b) const {
  return device_rect(join(a, b)).area() - device_rect(a).area() - device_rect(b).area();
}

void FrameDamage::merge_rects() {
  std::vector<TileRect>& tiles = tile_rects_;
  const std::size_t n = tiles.size();
  // A rectangle is cleared and drawn whole, segment after segment of the
  // scene's paths: where two overlapped, the later segments would be drawn
  // twice there. So a pair is merged only when their box meets no other
  // rectangle; a pair found to meet one stays blocked until either grows
  // (the one it met only grows too).
  const auto meet = [](const TileRect& a, const TileRect& b) {
    return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
  };
  alive_.assign(n, 1);
  blocked_.assign(n * n, 0);
  wastes_.resize(n * n);
  const auto fill = [&](std::size_t i) {
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i || alive_[j] == 0)
        continue;
      const std::size_t pair = std::min(i, j) * n + std::max(i, j);
      wastes_[pair] = waste(tiles[i], tiles[j]);
      blocked_[pair] = 0;
    }
  };
  for (std::size_t i = 0; i < n; ++i)
    fill(i);
  const auto meets_another = [&](const TileRect& box, std::size_t a, std::size_t b) {
    for (std::size_t k = 0; k < n; ++k)
      if (k != a && k != b && alive_[k] != 0 && meet(box, tiles[k]))
        return true;
    return false;
  };
  constexpr std::int64_t NONE = std::numeric_limits<std::int64_t>::max();
  std::size_t count = n;
  while (count > 1) {
    // The pair whose box paints least besides them, of those it may join;
    // and of all pairs.
    std::size_t best_a = 0;
    std::size_t best_b = 0;
    std::int64_t best = NONE;
    std::size_t any_a = 0;
    std::size_t any_b = 0;
    std::int64_t any = NONE;
    for (std::size_t a = 0; a < n; ++a) {
      if (alive_[a] == 0)
        continue;
      for (std::size_t b = a + 1; b < n; ++b) {
        if (alive_[b] == 0)
          continue;
        const std::size_t pair = a * n + b;
        const std::int64_t w = wastes_[pair];
        if (w < any) {
          any = w;
          any_a = a;
          any_b = b;
        }
        if (w >= best || blocked_[pair] != 0)
          continue;
        if (meets_another(join(tiles[a], tiles[b]), a, b)) {
          blocked_[pair] = 1;
          continue;
        }
        best = w;
        best_a = a;
        best_b = b;
      }
    }
    const bool few = count <= MAX_RECTS;
    if (best != NONE && (best <= RECT_PIXELS || !few)) {
      tiles[best_a] = join(tiles[best_a], tiles[best_b]);
      alive_[best_b] = 0;
      --count;
      fill(best_a);
      continue;
    }
    if (few)
      break;
    // Too many, and every box meets another: the least wasteful takes in
    // all it meets.
    tiles[any_a] = join(tiles[any_a], tiles[any_b]);
    alive_[any_b] = 0;
    --count;
    for (bool took = true; took;) {
      took = false;
      for (std::size_t k = 0; k < n; ++k) {
        if (k != any_a && alive_[k] != 0 && meet(tiles[any_a], tiles[k])) {
          tiles[any_a] = join(tiles[any_a], tiles[k]);
          alive_[k] = 0;
          --count;
          took = true;
        }
      }
    }
    fill(any_a);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (alive_[i] != 0)
      tiles[kept++] = tiles[i];
  tiles.resize(kept);
}

void FrameDamage::keep() {
  kept_.swap(tiles_);
  kept_width_ = width_;
  kept_height_ = height_;
  kept_valid_ = true;
}

}  // namespace torvelane::ui::detail
