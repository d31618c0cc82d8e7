#include "scene.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>

namespace torvelane::ui::detail {

void Scene::begin(int width, int height) {
  quads.clear();
  shadows.clear();
  paths.clear();
  path_vertices.clear();
  mono_sprites.clear();
  poly_sprites.clear();
  batches.clear();
  path_places.clear();
  path_covers.clear();
  path_segments = 0;
  for (Keys& k : keys_)
    k.clear();
  viewport_ = {{0, 0}, {static_cast<float>(width), static_cast<float>(height)}};
  columns_ = std::max(1, (width + ORDER_CELL - 1) / ORDER_CELL);
  rows_ = std::max(1, (height + ORDER_CELL - 1) / ORDER_CELL);
  grid_.assign(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), Cell{});
  entries_.clear();
}

std::uint32_t Scene::claim_order(BatchKind kind, const Bounds& visible) {
  const auto cell_of = [](float v, int count) {
    return std::clamp(static_cast<int>(v) / ORDER_CELL, 0, count - 1);
  };
  const int x0 = cell_of(visible.left(), columns_);
  const int y0 = cell_of(visible.top(), rows_);
  const int x1 = cell_of(std::ceil(visible.right()) - 1.0F, columns_);
  const int y1 = cell_of(std::ceil(visible.bottom()) - 1.0F, rows_);
  const auto own = static_cast<std::uint8_t>(1U << static_cast<unsigned>(kind));
  std::uint32_t highest = 0;
  bool other_kind_on_top = false;
  const auto consider = [&](std::uint32_t order, std::uint8_t kinds) {
    if (order > highest) {
      highest = order;
      other_kind_on_top = (kinds & ~own) != 0;
    } else if (order == highest && order > 0) {
      other_kind_on_top = other_kind_on_top || (kinds & ~own) != 0;
    }
  };
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const Cell& cell = grid_[static_cast<std::size_t>(y) * columns_ + x];
      if (cell.order <= highest && !(cell.order == highest && (cell.kinds & ~own) != 0))
        continue;  // nothing here can raise the answer
      if (cell.kinds == own) {
        // Only this kind at the cell's top: joining that order costs no
        // batch, so the cell's own answer serves without a walk.
        consider(cell.order, cell.kinds);
        continue;
      }
      int walked = 0;
      for (std::int32_t e = cell.head; e >= 0; e = entries_[static_cast<std::size_t>(e)].next) {
        if (++walked > WALK_LIMIT) {
          consider(cell.order, cell.kinds);
          break;
        }
        const Entry& entry = entries_[static_cast<std::size_t>(e)];
        const Bounds& b = entry.bounds;
        if (b.left() < visible.right() && visible.left() < b.right() && b.top() < visible.bottom() &&
            visible.top() < b.bottom())
          consider(entry.order, static_cast<std::uint8_t>(1U << static_cast<unsigned>(entry.kind)));
      }
    }
  }
  // Under something of its own kind only, a primitive may share that
  // order: one batch keeps the painting order of its own primitives.
  const std::uint32_t order = highest == 0 ? 1 : (other_kind_on_top ? highest + 1 : highest);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      Cell& cell = grid_[static_cast<std::size_t>(y) * columns_ + x];
      entries_.push_back({visible, order, kind, cell.head});
      cell.head = static_cast<std::int32_t>(entries_.size() - 1);
      if (order > cell.order) {
        cell.order = order;
        cell.kinds = own;
      } else if (order == cell.order) {
        cell.kinds = static_cast<std::uint8_t>(cell.kinds | own);
      }
    }
  }
  return order;
}

template <typename T>
void Scene::sort_kind(BatchKind kind, std::vector<T>& items, std::vector<T>& scratch) {
  Keys& k = keys_[static_cast<std::size_t>(kind)];
  // Keys are unique (they hold the index), so an in-place sort is stable.
  std::sort(k.keys.begin(), k.keys.end());
  scratch.clear();
  k.sorted_textures.clear();
  k.sorted_visible.clear();
  for (const std::uint64_t key : k.keys) {
    const auto index = static_cast<std::size_t>(key & 0xFFFFFFFFU);
    scratch.push_back(items[index]);
    k.sorted_textures.push_back(k.textures[index]);
    k.sorted_visible.push_back(k.visible[index]);
  }
  items.swap(scratch);
  k.textures.swap(k.sorted_textures);
  k.visible.swap(k.sorted_visible);
}

namespace {
// Every instance record is made of 4-byte fields only, so its bytes are its value.
template <typename T>
std::uint64_t hash_records(const std::vector<T>& items) {
  static_assert(sizeof(T) % 4 == 0);
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(items.data()), items.size() * sizeof(T)));
}

std::uint64_t mix(std::uint64_t seed, std::uint64_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
}  // namespace

std::uint64_t Scene::fingerprint() const {
  std::uint64_t h = 0;
  h = mix(h, hash_records(quads));
  h = mix(h, hash_records(shadows));
  h = mix(h, hash_records(paths));
  h = mix(h, hash_records(path_vertices));
  h = mix(h, hash_records(mono_sprites));
  h = mix(h, hash_records(poly_sprites));
  // The batches name the atlas pages and images the sprites sample.
  for (const Batch& b : batches) {
    h = mix(h, static_cast<std::uint64_t>(b.kind));
    h = mix(h, (static_cast<std::uint64_t>(b.first) << 32) | b.count);
    h = mix(h, b.texture);
  }
  return h;
}

void Scene::finish() {
  sort_kind(BatchKind::Shadows, shadows, shadow_scratch_);
  sort_kind(BatchKind::Quads, quads, quad_scratch_);
  sort_kind(BatchKind::Paths, paths, path_scratch_);
  sort_kind(BatchKind::MonoSprites, mono_sprites, mono_scratch_);
  sort_kind(BatchKind::PolySprites, poly_sprites, poly_scratch_);

  // Repeatedly take the kind whose next primitive comes first (ties go to
  // the lower kind; equal orders of different kinds never overlap) and batch
  // its primitives up to the next primitive of any other kind.
  std::size_t next[KINDS] = {};
  const auto rank = [&](std::size_t kind) -> std::uint64_t {
    const Keys& k = keys_[kind];
    if (next[kind] >= k.keys.size())
      return UINT64_MAX;
    return ((k.keys[next[kind]] >> 32) << 3) | kind;
  };
  for (;;) {
    std::size_t best = KINDS;
    std::uint64_t best_rank = UINT64_MAX;
    for (std::size_t kind = 0; kind < KINDS; ++kind) {
      const std::uint64_t r = rank(kind);
      if (r < best_rank) {
        best_rank = r;
        best = kind;
      }
    }
    if (best == KINDS)
      return;
    std::uint64_t limit = UINT64_MAX;
    for (std::size_t kind = 0; kind < KINDS; ++kind)
      if (kind != best)
        limit = std::min(limit, rank(kind));
    const Keys& k = keys_[best];
    const std::uint64_t texture = k.textures[next[best]];
    Batch batch{static_cast<BatchKind>(best), static_cast<std::uint32_t>(next[best]), 0, texture};
    while (next[best] < k.keys.size() && rank(best) < limit && k.textures[next[best]] == texture) {
      ++next[best];
      ++batch.count;
    }
    batches.push_back(batch);
  }
}

}  // namespace torvelane::ui::detail
