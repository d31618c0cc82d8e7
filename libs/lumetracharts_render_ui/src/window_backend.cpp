// Replay of the draw list into a window, with the painter's caches.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>

#include "lumetracharts_render_ui/frame_painter.hpp"
#include "scale_check.hpp"
#include "shape_run.hpp"
#include "ui_framework/application.hpp"
#include "ui_framework/image.hpp"
#include "ui_framework/path.hpp"
#include "ui_framework/window.hpp"

namespace lumetracharts::render_ui {
namespace {

namespace ui = torvelane::ui;

// Each step can be undone, so different inputs always give different outputs; next_hash_seed
// counts on that to keep the seeds of its painters apart.
std::uint64_t mix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// A random key per process, varied per painter, so that texts chosen to
// collide cannot turn a label cache into a list.
std::uint64_t next_hash_seed() {
  static const std::uint64_t process_key = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  // Relaxed order is enough: the counter only has to hand out a different number to each painter,
  // and no other data depends on it.
  static std::atomic<std::uint64_t> painters{0};
  return mix64(process_key ^ mix64(painters.fetch_add(1, std::memory_order_relaxed)));
}

// Borrowed form of the key, used for lookups so that a cache hit copies no strings. It must not
// outlive the text it points to.
struct TextKeyView {
  std::string_view text;
  std::string_view family;
  std::uint32_t size_bits = 0;
  Rgba color = 0;
  std::uint16_t weight = 0;
  bool italic = false;
};

// Owning form, built only when a newly shaped line is stored.
struct TextKey {
  std::string text;
  std::string family;
  std::uint32_t size_bits = 0;
  Rgba color = 0;
  std::uint16_t weight = 0;
  bool italic = false;
  TextKeyView view() const { return {text, family, size_bits, color, weight, italic}; }
};

// is_transparent here and in TextKeyEqual lets find() take a TextKeyView directly. Both overloads
// must hash alike, so the owning key is hashed through its view.
struct TextKeyHash {
  using is_transparent = void;
  std::uint64_t seed = 0;
  std::size_t operator()(const TextKeyView& k) const {
    std::uint64_t h = seed;
    h = mix64(h ^ std::hash<std::string_view>{}(k.text));
    h = mix64(h ^ std::hash<std::string_view>{}(k.family));
    h = mix64(h ^ (static_cast<std::uint64_t>(k.size_bits) << 32 | k.color));
    // The weight moves up one bit to leave the lowest for italic: 700 italic becomes 1401, 700
    // upright 1400.
    return mix64(h ^ (static_cast<std::uint64_t>(k.weight) << 1 | static_cast<std::uint64_t>(k.italic)));
  }
  std::size_t operator()(const TextKey& k) const { return (*this)(k.view()); }
};

struct TextKeyEqual {
  using is_transparent = void;
  // Numbers are compared before strings, so most mismatches cost little. Any field added to the
  // key belongs here and in the hash.
  static bool same(const TextKeyView& a, const TextKeyView& b) {
    return a.size_bits == b.size_bits && a.color == b.color && a.weight == b.weight && a.italic == b.italic &&
           a.text == b.text && a.family == b.family;
  }
  bool operator()(const TextKey& a, const TextKey& b) const { return same(a.view(), b.view()); }
  bool operator()(const TextKeyView& a, const TextKey& b) const { return same(a, b.view()); }
  bool operator()(const TextKey& a, const TextKeyView& b) const { return same(a.view(), b); }
};

struct TextEntry {
  ui::ShapedLine line;
  float ascent = 0.0F;
  float descent = 0.0F;
  std::uint64_t stamp = 0;
};

// Keyed by id and opacity bits, with the opacity already multiplied into the pixels. The pixels
// are not compared, so an id has to keep standing for the same picture while it is cached.
struct ImageEntry {
  std::uint64_t image_id = 0;
  std::uint32_t opacity_bits = 0;
  std::shared_ptr<const ui::RenderImage> image;
  std::uint64_t stamp = 0;
};

// Any kind other than the vertical gradient is painted as the solid first colour.
ui::Background background_of(const Fill& fill) {
  if (fill.kind == render::FILL_VERTICAL_GRADIENT) {
    return ui::Background::linear_gradient(180.0F, {ui::hsla_from_packed(fill.color), 0.0F},
                                           {ui::hsla_from_packed(fill.color2), 1.0F});
  }
  return ui::Background::solid_color(ui::hsla_from_packed(fill.color));
}

}  // namespace

// Caches and scratch buffers that live across frames, so a steady chart reuses its shaped lines,
// images and vertex storage.
struct FramePainter::Backend {
  std::unordered_map<TextKey, TextEntry, TextKeyHash, TextKeyEqual> lines;
  std::uint64_t line_stamp = 0;
  std::vector<ImageEntry> images;
  std::uint64_t image_stamp = 0;
  ui::Path path;
  // A mesh's vertices placed in the window, handed to the path in one step.
  std::vector<ui::PathVertex> placed;
  PainterCounters counters;

  // The load factor is set before reserve, which sizes the table by it. paint_text evicts before
  // it inserts, so the map stays within the capacity and does not rehash.
  Backend() : lines(SHAPED_LINE_CACHE_CAPACITY, TextKeyHash{next_hash_seed()}) {
    lines.max_load_factor(1.0F);
    lines.reserve(SHAPED_LINE_CACHE_CAPACITY);
    images.reserve(IMAGE_CACHE_CAPACITY);
    path.reserve(MAX_MESH_VERTICES);
    placed.reserve(MAX_MESH_VERTICES);
  }
};

// Everything a replay needs besides the painter.
struct Replay {
  ui::Window& window;
  ui::TextSystem& text_system;
  ui::Point origin;
  float inv_scale = 1.0F;

  // Frame pixels to window units: with scale 2 and origin (10, 20), the point (100, 50) lands at
  // (60, 45). Sizes are scaled but not shifted.
  ui::Point at(float x, float y) const { return {x * inv_scale + origin.x, y * inv_scale + origin.y}; }
  ui::Bounds bounds(const RectF& r) const {
    return {at(r.x, r.y), {r.width * inv_scale, r.height * inv_scale}};
  }
};

FramePainter::FramePainter() : backend_(std::make_unique<Backend>()) {}
// Defined here because destroying or moving the owned Backend needs its full type. A moved-from
// painter has no Backend, so it may only be assigned to or destroyed.
FramePainter::~FramePainter() = default;
FramePainter::FramePainter(FramePainter&&) noexcept = default;
FramePainter& FramePainter::operator=(FramePainter&&) noexcept = default;

// Drops the shaped lines only; cached images and the counters stay.
void FramePainter::clear() {
  backend_->lines.clear();
}

const PainterCounters& FramePainter::counters() const {
  return backend_->counters;
}
std::size_t FramePainter::shaped_line_cache_size() const {
  return backend_->lines.size();
}
std::size_t FramePainter::image_cache_size() const {
  return backend_->images.size();
}
// Compares opacity by its bits, as paint_image does, and leaves the entry's stamp alone, so asking
// does not delay eviction.
bool FramePainter::image_cached(std::uint64_t image_id, float opacity) const {
  const auto bits = std::bit_cast<std::uint32_t>(opacity);
  return std::any_of(backend_->images.begin(), backend_->images.end(),
                     [&](const ImageEntry& e) { return e.image_id == image_id && e.opacity_bits == bits; });
}

namespace {

void paint_text(FramePainter::Backend& b, const Replay& r, const TextOp& op, std::string_view text,
                std::string_view family) {
  // The key holds the size after scaling, so a change of window scale shapes the text anew.
  const float size = op.size * r.inv_scale;
  const TextKeyView key{text,     family,    std::bit_cast<std::uint32_t>(size),
                        op.color, op.weight, op.italic != 0};
  const std::uint64_t stamp = ++b.line_stamp;
  auto found = b.lines.find(key);
  if (found != b.lines.end()) {
    ++b.counters.shaped_line_hits;
    found->second.stamp = stamp;
  } else {
    ++b.counters.shaped_line_misses;
    auto shaped = shape_run(r.text_system, text, family, size, op.weight, op.italic != 0,
                            ui::hsla_from_packed(op.color));
    // A failure is not cached: the text is skipped and shaping is tried again at the next paint.
    if (!shaped) {
      return;
    }
    // The smallest stamp is the least recently used line. The scan covers the whole cache, but
    // runs only on a miss with the cache full.
    if (b.lines.size() >= SHAPED_LINE_CACHE_CAPACITY) {
      const auto oldest = std::min_element(b.lines.begin(), b.lines.end(), [](const auto& x, const auto& y) {
        return x.second.stamp < y.second.stamp;
      });
      b.lines.erase(oldest);
      ++b.counters.shaped_line_evictions;
    }
    found = b.lines
                .emplace(TextKey{std::string(text), std::string(family), key.size_bits, op.color, op.weight,
                                 op.italic != 0},
                         TextEntry{std::move(shaped->line), shaped->ascent, shaped->descent, stamp})
                .first;
  }
  const TextEntry& entry = found->second;
  const float width = entry.line.width();
  float left = op.x * r.inv_scale + r.origin.x;
  if (op.align == 1) {
    left -= width / 2.0F;
  } else if (op.align != 0) {
    left -= width;
  }
  const float line_height = entry.ascent + entry.descent;
  // y is the middle of the line: ascent 12 and descent 4 around y = 50 put the top at 42.
  const float top = op.y * r.inv_scale + r.origin.y - line_height / 2.0F;
  (void)r.window.paint_line(entry.line, {left, top}, line_height);
}

void paint_image(FramePainter::Backend& b, const Replay& r, const ImageOp& op) {
  const auto opacity_bits = std::bit_cast<std::uint32_t>(op.opacity);
  const std::uint64_t stamp = ++b.image_stamp;
  auto found = std::find_if(b.images.begin(), b.images.end(), [&](const ImageEntry& e) {
    return e.image_id == op.image_id && e.opacity_bits == opacity_bits;
  });
  if (found != b.images.end()) {
    ++b.counters.image_hits;
    found->stamp = stamp;
  } else {
    ++b.counters.image_misses;
    // Bytes needed are width * height * 4, checked for overflow at each product. Without that, a
    // wrapped small total could pass the size test. A missing or short buffer draws nothing;
    // surplus bytes are ignored.
    std::uint64_t bytes = 0;
    if (!op.pixels ||
        __builtin_mul_overflow(static_cast<std::uint64_t>(op.pixel_width), op.pixel_height, &bytes) ||
        __builtin_mul_overflow(bytes, std::uint64_t{4}, &bytes) || bytes > op.pixels->size()) {
      return;
    }
    ui::RgbaImage copy;
    copy.width = op.pixel_width;
    copy.height = op.pixel_height;
    copy.pixels.assign(op.pixels->begin(), op.pixels->begin() + static_cast<std::ptrdiff_t>(bytes));
    const float opacity = std::clamp(op.opacity, 0.0F, 1.0F);
    // Starts at 3 and steps by 4 to touch only the alpha bytes: alpha 200 at opacity 0.5 becomes
    // 100. The work is on a copy, since the op's pixels may be cached again at another opacity.
    for (std::size_t i = 3; i < copy.pixels.size(); i += 4) {
      const float alpha = std::round(static_cast<float>(copy.pixels[i]) * opacity);
      copy.pixels[i] = static_cast<std::uint8_t>(std::clamp(alpha, 0.0F, 255.0F));
    }
    auto image = ui::RenderImage::from_rgba(std::move(copy));
    if (!image) {
      return;
    }
    // Evicting before push_back keeps the vector within its reserved capacity. Both calls can
    // invalidate iterators, so found is set again afterwards.
    if (b.images.size() >= IMAGE_CACHE_CAPACITY) {
      b.images.erase(
          std::min_element(b.images.begin(), b.images.end(),
                           [](const ImageEntry& x, const ImageEntry& y) { return x.stamp < y.stamp; }));
      ++b.counters.image_evictions;
    }
    b.images.push_back({op.image_id, opacity_bits, std::move(*image), stamp});
    found = b.images.end() - 1;
  }
  (void)r.window.paint_image(r.bounds(op.dest), {}, found->image, ui::Grayscale::no);
}

// Tests kind and colour only; the caller has already made sure that the colour is opaque.
bool batchable(const DrawOp& op, Rgba color) {
  const auto* quad = std::get_if<QuadOp>(&op);
  return quad != nullptr && quad->fill.kind == render::FILL_SOLID && quad->fill.color == color;
}

}  // namespace

foundation::Result<void, PaintError> FramePainter::paint_to_window(const FramePaintInput& input,
                                                                   const ui::Bounds& bounds,
                                                                   float window_scale, ui::Window& window,
                                                                   ui::Application& app) {
  // Comes before any painting, so a refused scale leaves the window untouched, and the division by
  // window_scale below never meets zero.
  if (auto checked = check_scale(input, window_scale); !checked) {
    return checked;
  }
  ui::Quad background;
  background.bounds = bounds;
  background.background = background_of(input.background);
  window.paint_quad(background);

  Backend& b = *backend_;
  const Replay r{window, app.text_system(), bounds.origin, 1.0F / window_scale};
  const ui::Point solid{0.0F, 1.0F};
  // Masks still pushed: a PushClip without its PopClip clips the rest.
  std::size_t open_clips = 0;
  const std::size_t count = ops_.size();
  for (std::size_t i = 0; i < count; ++i) {
    const DrawOp& op = ops_[i];
    if (const auto* clip = std::get_if<PushClipOp>(&op)) {
      window.push_content_mask(r.bounds(clip->rect));
      ++open_clips;
    } else if (std::holds_alternative<PopClipOp>(op)) {
      // An unmatched PopClip is ignored, so masks pushed by the caller of this function are never
      // popped.
      if (open_clips > 0) {
        window.pop_content_mask();
        --open_clips;
      }
    } else if (const auto* quad = std::get_if<QuadOp>(&op)) {
      const Rgba color = quad->fill.color;
      std::size_t run = 1;
      // Only opaque quads are merged: where they overlap, painting them one by one or as a single
      // path gives the same colour. The run covers consecutive ops, so paint order holds and a
      // clip change ends it.
      if (quad->fill.kind == render::FILL_SOLID && (color & 0xFFu) == 0xFFu) {
        while (i + run < count && batchable(ops_[i + run], color)) {
          ++run;
        }
      }
      // Shorter runs are painted quad by quad. i then advances by one, and the next op counts its
      // run afresh.
      if (run >= 8) {
        ++b.counters.batched_runs;
        b.counters.batched_quads += run;
        const ui::Background fill = ui::Background::solid_color(ui::hsla_from_packed(color));
        const ui::Bounds first = r.bounds(quad->bounds);
        b.path.reset(first.origin);
        b.placed.clear();
        for (std::size_t j = i; j < i + run; ++j) {
          const ui::Bounds q = r.bounds(std::get<QuadOp>(ops_[j]).bounds);
          const ui::Point tl = q.origin;
          const ui::Point tr{q.right(), q.top()};
          const ui::Point br{q.right(), q.bottom()};
          const ui::Point bl{q.left(), q.bottom()};
          // A path holds a bounded number of vertices; a longer run goes out
          // in several.
          if (b.placed.size() + 6 > MAX_MESH_VERTICES) {
            (void)b.path.push_triangles(b.placed);
            window.paint_path(b.path, fill);
            b.path.reset(tl);
            b.placed.clear();
          }
          // Two triangles sharing the diagonal tl-br, which is why the capacity test above asks
          // for room for 6 vertices.
          b.placed.insert(b.placed.end(),
                          {ui::PathVertex{tl, solid}, ui::PathVertex{tr, solid}, ui::PathVertex{br, solid},
                           ui::PathVertex{tl, solid}, ui::PathVertex{br, solid}, ui::PathVertex{bl, solid}});
        }
        (void)b.path.push_triangles(b.placed);
        window.paint_path(b.path, fill);
        // The loop's own ++i adds the last step: a run of 8 at i = 10 sets i to 17 and goes on at
        // 18.
        i += run - 1;
      } else {
        ui::Quad q;
        q.bounds = r.bounds(quad->bounds);
        q.background = background_of(quad->fill);
        window.paint_quad(q);
      }
    } else if (const auto* mesh = std::get_if<MeshOp>(&op)) {
      // The sum is taken in 64 bits so that a large first_vertex cannot wrap around and pass. A
      // range outside the vertex list, or one without a whole triangle, is skipped.
      if (static_cast<std::uint64_t>(mesh->first_vertex) + mesh->vertex_count > vertices_.size() ||
          mesh->vertex_count < 3) {
        continue;
      }
      const PathVertex* v = vertices_.data() + mesh->first_vertex;
      b.path.reset(r.at(v->x, v->y));
      // Capped first, then cut to whole triangles: 100 vertices become 99. The result fits the
      // space reserved in Backend.
      const std::uint32_t placed = std::min(mesh->vertex_count, MAX_MESH_VERTICES) / 3 * 3;
      b.placed.resize(placed);
      for (std::uint32_t k = 0; k < placed; ++k)
        b.placed[k] = {r.at(v[k].x, v[k].y), ui::Point{v[k].s, v[k].t}};
      (void)b.path.push_triangles(b.placed);
      window.paint_path(b.path, background_of(mesh->fill));
    } else if (const auto* text_op = std::get_if<TextOp>(&op)) {
      paint_text(b, r, *text_op, text(*text_op), font_family(*text_op));
    } else if (const auto* image = std::get_if<ImageOp>(&op)) {
      paint_image(b, r, *image);
    }
  }
  // Leaves the window's mask stack as it was found, even when the draw list ends inside a clip.
  for (; open_clips > 0; --open_clips) {
    window.pop_content_mask();
  }
  // Ops that could not be drawn do not turn into errors; only the scale check can fail the call.
  return {};
}

}  // namespace lumetracharts::render_ui
