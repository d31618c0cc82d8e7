#include "gl_renderer.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <span>

#include "cell_runs.hpp"
#include "gl_shaders.hpp"

namespace torvelane::ui::detail {

std::string_view message(RendererError error) {
  switch (error) {
    case RendererError::ShaderBuildFailed:
      return "the GPU renderer's shaders do not compile";
    case RendererError::FramebufferIncomplete:
      return "the GPU renderer's offscreen framebuffer is incomplete";
  }
  return "unknown renderer error";
}

namespace {

constexpr int MONO_PAGE_SIZE = 1024;
// Past this many 1 MB mask pages the atlas starts over at the next frame, so
// a window that has shown many sizes and icons does not grow without bound.
constexpr std::size_t MAX_MONO_PAGES = 4;
constexpr int ATLAS_PADDING = 1;
// The path atlas is an array of layers, each the size of the largest window,
// where a path's coverage is drawn at the path's own place on the screen:
// its coverage is the same whatever else the frame holds or on whichever
// layer it lands, so a frame that redraws part of a window gets the pixels a
// whole frame gets. Paths that overlap go on different layers, added as a
// frame needs them; with every layer taken at a path's place the atlas is
// drawn out and starts over.
constexpr int MAX_PATH_LAYERS = 16;
// Layers are never smaller than this, so that small windows share them.
constexpr int MIN_PATH_LAYER = 256;
// A path is painted over the cells of this many pixels its triangles reach,
// in at most so many rectangles (coarser cells past them).
constexpr int PATH_COVER_CELL = 8;
constexpr std::size_t MAX_PATH_COVERS = 64;
// Image textures unused for this many frames are freed.
constexpr std::uint64_t IMAGE_IDLE_FRAMES = 120;

struct Program {
  GLuint id = 0;
  GLint viewport = -1;
  GLint flip = -1;
  GLint texture_size = -1;
};

// Every shader starts with the common helpers; `prelude` adds what a family
// of shaders shares.
GLuint compile(GLenum kind, const char* prelude, const char* body) {
  const char* sources[3] = {shaders::COMMON, prelude, body};
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 3, sources, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == 0) {
    char log[2048];
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    std::fprintf(stderr, "ui_framework shader: %s\n", log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

bool link(Program& program, const char* vs, const char* fs, const char* fs_prelude = "",
          const char* gs = nullptr) {
  const GLuint v = compile(GL_VERTEX_SHADER, shaders::VERTEX_COMMON, vs);
  const GLuint f = compile(GL_FRAGMENT_SHADER, fs_prelude, fs);
  const GLuint g = gs != nullptr ? compile(GL_GEOMETRY_SHADER, "", gs) : 0;
  if (v == 0 || f == 0 || (gs != nullptr && g == 0)) {
    glDeleteShader(v);
    glDeleteShader(f);
    glDeleteShader(g);
    return false;
  }
  program.id = glCreateProgram();
  glAttachShader(program.id, v);
  glAttachShader(program.id, f);
  if (g != 0)
    glAttachShader(program.id, g);
  glLinkProgram(program.id);
  glDeleteShader(v);
  glDeleteShader(f);
  glDeleteShader(g);
  GLint ok = 0;
  glGetProgramiv(program.id, GL_LINK_STATUS, &ok);
  if (ok == 0) {
    char log[2048];
    glGetProgramInfoLog(program.id, sizeof log, nullptr, log);
    std::fprintf(stderr, "ui_framework program: %s\n", log);
    return false;
  }
  program.viewport = glGetUniformLocation(program.id, "u_viewport");
  program.flip = glGetUniformLocation(program.id, "u_flip");
  program.texture_size = glGetUniformLocation(program.id, "u_texture_size");
  return true;
}

// The smallest store a stream orphans to, so that small batches share one
// size class.
constexpr std::size_t MIN_STREAM_STORE = 4096;

// A vertex array over one stream buffer whose attributes are consecutive
// vec4s (instanced or per vertex).
struct Stream {
  GLuint vao = 0;
  GLuint vbo = 0;

  void create(int vec4_attributes, bool instanced) {
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    const GLsizei stride = vec4_attributes * 4 * static_cast<GLsizei>(sizeof(float));
    for (int i = 0; i < vec4_attributes; ++i) {
      glEnableVertexAttribArray(static_cast<GLuint>(i));
      glVertexAttribPointer(static_cast<GLuint>(i), 4, GL_FLOAT, GL_FALSE, stride,
                            reinterpret_cast<const void*>(static_cast<std::uintptr_t>(i) * 16));
      if (instanced)
        glVertexAttribDivisor(static_cast<GLuint>(i), 1);
    }
    glBindVertexArray(0);
  }

  // Orphans the buffer on every write, so the driver never stalls on a
  // buffer a draw before still reads. The new store is sized to this write
  // (rounded up to a power of two), not to the largest write so far: a
  // software driver allocates every orphaned store afresh, and a store of
  // the largest size for each small batch made the bulk of the heap's churn.
  void upload(const void* data, std::size_t bytes) {
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    const std::size_t store = std::bit_ceil(std::max(bytes, MIN_STREAM_STORE));
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(store), nullptr, GL_STREAM_DRAW);
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), data);
  }

  void destroy() {
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
  }
};

// Shelf packing: rows of tiles, each row as tall as its tallest tile.
class ShelfPacker {
 public:
  void reset(int width, int height) {
    width_ = width;
    height_ = height;
    shelf_x_ = shelf_y_ = shelf_height_ = 0;
  }
  bool allocate(int w, int h, int& x, int& y) {
    if (w > width_ || h > height_)
      return false;
    if (shelf_x_ + w > width_) {
      shelf_y_ += shelf_height_;
      shelf_x_ = 0;
      shelf_height_ = 0;
    }
    if (shelf_y_ + h > height_)
      return false;
    x = shelf_x_;
    y = shelf_y_;
    shelf_x_ += w;
    shelf_height_ = std::max(shelf_height_, h);
    return true;
  }
  int used_height() const { return shelf_y_ + shelf_height_; }

 private:
  int width_ = 0;
  int height_ = 0;
  int shelf_x_ = 0;
  int shelf_y_ = 0;
  int shelf_height_ = 0;
};

struct MonoPage {
  GLuint texture = 0;
  ShelfPacker packer;
};

struct ImageTexture {
  GLuint texture = 0;
  int width = 0;
  int height = 0;
  std::uint64_t last_frame = 0;
};

struct CoverageVertex {
  float x, y, s, t;
  float clip[4];
  float layer[4];
};

struct PathSprite {
  float bounds[4];
  float layer[4];
  float path_bounds[4];
  GpuBackground background;
};

void set_viewport_uniforms(const Program& p, int width, int height, float flip) {
  glUseProgram(p.id);
  glUniform2f(p.viewport, static_cast<float>(width), static_cast<float>(height));
  glUniform1f(p.flip, flip);
}

// Whether something within `touched` may light a pixel of `rect`: only a
// pixel whose centre it covers, so bounds that merely meet do not.
bool overlaps(const Bounds& touched, const Bounds& rect) {
  return touched.left() < rect.right() && rect.left() < touched.right() && touched.top() < rect.bottom() &&
         rect.top() < touched.bottom();
}

Bounds triangle_box(const PathVertexGpu* t) {
  return Bounds::from_corners({std::min({t[0].x, t[1].x, t[2].x}), std::min({t[0].y, t[1].y, t[2].y})},
                              {std::max({t[0].x, t[1].x, t[2].x}), std::max({t[0].y, t[1].y, t[2].y})});
}

// Whole device pixels, the right and bottom ones excluded.
struct PixelRect {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  bool is_empty() const { return x1 <= x0 || y1 <= y0; }
  bool contains(const PixelRect& o) const { return x0 <= o.x0 && y0 <= o.y0 && o.x1 <= x1 && o.y1 <= y1; }
  bool meets(const PixelRect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  PixelRect intersect(const PixelRect& o) const {
    return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
  }
};

// Every pixel whose centre lies within `b`.
PixelRect pixels_of(const Bounds& b) {
  return {static_cast<int>(std::floor(b.left())), static_cast<int>(std::floor(b.top())),
          static_cast<int>(std::ceil(b.right())), static_cast<int>(std::ceil(b.bottom()))};
}

// The pixels where a quad leaves its own colour whatever lies under it:
// where it is a solid, wholly opaque fill, past its rounded corners, its
// border and the edges of its mask by a margin no rounding of the shader's
// interpolated position crosses. Empty for a quad that is nowhere so.
PixelRect opaque_interior(const QuadInstance& q) {
  if (q.background.params[0] >= 0.5F || q.background.color0[3] != 1.0F)
    return {};
  // Full coverage lies at least half a pixel inside the edge, or a corner's
  // radius; the border's inner edge is as far in again.
  constexpr float MARGIN = 1.0F / 16.0F;
  const float border =
      std::max({q.border_widths[0], q.border_widths[1], q.border_widths[2], q.border_widths[3]});
  const float radius = std::max({q.radii[0], q.radii[1], q.radii[2], q.radii[3], 0.5F});
  const float inset = border + radius + MARGIN;
  // A pixel's centre at least `inset` inside both the quad and its mask.
  const float left = std::max(q.bounds[0] + inset, q.clip[0] + MARGIN);
  const float top = std::max(q.bounds[1] + inset, q.clip[1] + MARGIN);
  const float right = std::min(q.bounds[0] + q.bounds[2] - inset, q.clip[0] + q.clip[2] - MARGIN);
  const float bottom = std::min(q.bounds[1] + q.bounds[3] - inset, q.clip[1] + q.clip[3] - MARGIN);
  return {static_cast<int>(std::ceil(left - 0.5F)), static_cast<int>(std::ceil(top - 0.5F)),
          static_cast<int>(std::floor(right - 0.5F)) + 1, static_cast<int>(std::floor(bottom - 0.5F)) + 1};
}

// A position in drawing order: the batch, and the primitive's index in its
// kind's list.
struct DrawOrder {
  std::uint32_t batch;
  std::uint32_t index;
  friend auto operator<=>(const DrawOrder&, const DrawOrder&) = default;
};

// The quads of a frame that hide what was drawn before them, and those of
// them that reach the rectangle being drawn. A primitive whose pixels there
// all lie within a later one's opaque interior is not drawn: whatever it
// left, the later quad paints over with its colour alone.
class Occluders {
 public:
  // Only quads this large are looked for: smaller ones hide little.
  static constexpr int SMALLEST = 32 * 32;

  void find(const Scene& scene) {
    all_.clear();
    for (std::uint32_t b = 0; b < scene.batches.size(); ++b) {
      const Batch& batch = scene.batches[b];
      if (batch.kind != BatchKind::Quads)
        continue;
      for (std::uint32_t i = batch.first; i < batch.first + batch.count; ++i) {
        const PixelRect interior = opaque_interior(scene.quads[i]);
        if (!interior.is_empty() &&
            static_cast<std::int64_t>(interior.x1 - interior.x0) * (interior.y1 - interior.y0) >= SMALLEST)
          all_.push_back({{b, i}, interior});
      }
    }
  }

  void reach(const PixelRect& area) {
    area_ = area;
    reaching_.clear();
    hidden_before_ = {0, 0};
    for (const Occluder& o : all_) {
      if (!o.interior.meets(area))
        continue;
      reaching_.push_back(o);
      if (o.interior.contains(area))
        hidden_before_ = o.order;
    }
  }

  // Whether anything of a batch may be hidden: nothing past the last
  // occluder that reaches the rectangle is.
  bool may_hide(std::uint32_t batch) const {
    return !reaching_.empty() && batch <= reaching_.back().order.batch;
  }
  // Whether all of a batch is: one before the last occluder that fills the
  // rectangle.
  bool hides_batch(std::uint32_t batch) const { return batch < hidden_before_.batch; }

  bool hides(DrawOrder order, const Bounds& visible) const {
    if (order < hidden_before_)
      return true;
    const PixelRect drawn = pixels_of(visible).intersect(area_);
    return std::any_of(reaching_.begin(), reaching_.end(),
                       [&](const Occluder& o) { return order < o.order && o.interior.contains(drawn); });
  }

 private:
  struct Occluder {
    DrawOrder order;
    PixelRect interior;
  };
  std::vector<Occluder> all_;
  std::vector<Occluder> reaching_;
  DrawOrder hidden_before_{0, 0};
  PixelRect area_;
};

// The primitives of a batch that may touch `rect` (the whole target when
// null) and are not hidden there, in their order.
template <typename T>
std::span<const T> within(const std::vector<T>& items, const std::vector<Bounds>& visible, const Batch& batch,
                          std::uint32_t batch_number, const Bounds* rect, const Occluders& occluders,
                          std::vector<T>& scratch) {
  const bool may_hide = occluders.may_hide(batch_number);
  if (rect == nullptr && !may_hide)
    return {items.data() + batch.first, batch.count};
  scratch.clear();
  for (std::uint32_t i = batch.first; i < batch.first + batch.count; ++i)
    if ((rect == nullptr || overlaps(visible[i], *rect)) &&
        !(may_hide && occluders.hides({batch_number, i}, visible[i])))
      scratch.push_back(items[i]);
  return scratch;
}

}  // namespace

struct GlRenderer::Impl {
  Program quad, shadow, coverage, path_sprite, mono_sprite, poly_sprite;
  Stream quad_stream, shadow_stream, coverage_stream, path_sprite_stream, sprite_stream;
  std::vector<MonoPage> mono_pages;
  std::unordered_map<MonoKey, std::optional<AtlasTile>, MonoKeyHash> mono_tiles;
  std::unordered_map<std::uint64_t, ImageTexture> images;
  std::uint64_t frame = 0;

  // Bumped whenever the mask atlas starts over: sprites drawn before sample
  // texels that now hold other masks.
  std::uint64_t mask_epoch = 0;

  GLuint target_framebuffer = 0;
  // The damaged rectangle being drawn, in GL's rows from the bottom; none
  // when the whole target is.
  std::optional<std::array<GLint, 4>> scissor;
  GLuint path_atlas = 0;
  GLuint path_fbo = 0;  // every layer at once
  int path_atlas_width = 0;
  int path_atlas_height = 0;
  int path_layers = 0;
  // Per layer, the footprints of the paths placed on it since the atlas last
  // started over.
  std::vector<std::vector<Bounds>> layer_footprints;
  std::vector<CoverageVertex> coverage_vertices;
  std::vector<PathSprite> path_sprites;
  std::vector<std::uint8_t> cover_cells;
  CellRuns cover_runs;
  Occluders occluders;
  std::vector<std::uint8_t> premultiplied;
  std::vector<Bounds> damaged;  // the frame's rectangles
  std::vector<QuadInstance> quad_subset;
  std::vector<ShadowInstance> shadow_subset;
  std::vector<SpriteInstance> sprite_subset;

  ~Impl() {
    for (Program* p : {&quad, &shadow, &coverage, &path_sprite, &mono_sprite, &poly_sprite})
      glDeleteProgram(p->id);
    for (Stream* s : {&quad_stream, &shadow_stream, &coverage_stream, &path_sprite_stream, &sprite_stream})
      s->destroy();
    for (auto& page : mono_pages)
      glDeleteTextures(1, &page.texture);
    for (auto& [id, image] : images)
      glDeleteTextures(1, &image.texture);
    glDeleteFramebuffers(1, &path_fbo);
    glDeleteTextures(1, &path_atlas);
  }

  // A page holds no coverage but its masks: a mask's texels and the padding
  // around it sampled at its edges read zero there, whichever masks the page
  // held before it started over.
  static void clear_mono_page(GLuint texture) {
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(MONO_PAGE_SIZE) * MONO_PAGE_SIZE, 0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, MONO_PAGE_SIZE, MONO_PAGE_SIZE, 0, GL_RED, GL_UNSIGNED_BYTE,
                 zeros.data());
  }

  bool add_mono_page() {
    MonoPage page;
    glGenTextures(1, &page.texture);
    clear_mono_page(page.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    page.packer.reset(MONO_PAGE_SIZE, MONO_PAGE_SIZE);
    mono_pages.push_back(page);
    return true;
  }

  // Layers of at least width x height, and at least `layers` of them.
  bool ensure_path_atlas(int width, int height, int layers) {
    const int w = std::max({width, MIN_PATH_LAYER, path_atlas_width});
    const int h = std::max({height, MIN_PATH_LAYER, path_atlas_height});
    const int n = std::clamp(std::max(layers, path_layers), 1, MAX_PATH_LAYERS);
    if (path_atlas != 0 && w == path_atlas_width && h == path_atlas_height && n == path_layers)
      return true;
    if (path_atlas == 0) {
      glGenTextures(1, &path_atlas);
      glGenFramebuffers(1, &path_fbo);
    }
    path_atlas_width = w;
    path_atlas_height = h;
    path_layers = n;
    glBindTexture(GL_TEXTURE_2D_ARRAY, path_atlas);
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_R8, w, h, n, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, path_fbo);
    glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, path_atlas, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return complete;
  }

  GLuint image_texture(const RenderImage& image) {
    auto [it, inserted] = images.try_emplace(image.id());
    ImageTexture& tex = it->second;
    tex.last_frame = frame;
    if (!inserted)
      return tex.texture;
    const RgbaImage& rgba = image.rgba();
    premultiplied.resize(rgba.pixels.size());
    for (std::size_t i = 0; i < rgba.pixels.size(); i += 4) {
      const unsigned a = rgba.pixels[i + 3];
      for (std::size_t c = 0; c < 3; ++c)
        premultiplied[i + c] = static_cast<std::uint8_t>((rgba.pixels[i + c] * a + 127) / 255);
      premultiplied[i + 3] = static_cast<std::uint8_t>(a);
    }
    glGenTextures(1, &tex.texture);
    glBindTexture(GL_TEXTURE_2D, tex.texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(rgba.width),
                 static_cast<GLsizei>(rgba.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, premultiplied.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    tex.width = static_cast<int>(rgba.width);
    tex.height = static_cast<int>(rgba.height);
    return tex.texture;
  }

  void bind_target(int width, int height) {
    glBindFramebuffer(GL_FRAMEBUFFER, target_framebuffer);
    glViewport(0, 0, width, height);
    if (scissor) {
      glEnable(GL_SCISSOR_TEST);
      glScissor((*scissor)[0], (*scissor)[1], (*scissor)[2], (*scissor)[3]);
    } else {
      glDisable(GL_SCISSOR_TEST);
    }
  }

  // The rectangles of a path's footprint its triangles reach, in cells of
  // `cell` pixels; false past MAX_PATH_COVERS.
  bool collect_covers(Scene& scene, const PathRecord& path, const Bounds& footprint, int cell) {
    const auto left = static_cast<int>(footprint.left());
    const auto top = static_cast<int>(footprint.top());
    const auto width = static_cast<int>(footprint.size.width);
    const auto height = static_cast<int>(footprint.size.height);
    const int columns = (width + cell - 1) / cell;
    const int rows = (height + cell - 1) / cell;
    cover_cells.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0);
    const std::uint32_t end = path.first_vertex + path.vertex_count - path.vertex_count % 3;
    for (std::uint32_t v = path.first_vertex; v < end; v += 3) {
      const PathVertexGpu* t = scene.path_vertices.data() + v;
      // The pixels whose centres the triangle may hold.
      const int x0 = std::max(static_cast<int>(std::floor(std::min({t[0].x, t[1].x, t[2].x}))) - left, 0);
      const int y0 = std::max(static_cast<int>(std::floor(std::min({t[0].y, t[1].y, t[2].y}))) - top, 0);
      const int x1 = std::min(static_cast<int>(std::ceil(std::max({t[0].x, t[1].x, t[2].x}))) - left, width);
      const int y1 = std::min(static_cast<int>(std::ceil(std::max({t[0].y, t[1].y, t[2].y}))) - top, height);
      if (x1 <= x0 || y1 <= y0)
        continue;
      for (int y = y0 / cell; y <= (y1 - 1) / cell; ++y)
        std::fill_n(cover_cells.begin() + static_cast<std::ptrdiff_t>(y * columns + x0 / cell),
                    (x1 - 1) / cell - x0 / cell + 1, std::uint8_t{1});
    }
    if (!cover_runs.collect(cover_cells, columns, MAX_PATH_COVERS))
      return false;
    for (const CellRect& c : cover_runs.rects()) {
      const int x = c.x0 * cell;
      const int y = c.y0 * cell;
      scene.path_covers.push_back({{static_cast<float>(left + x), static_cast<float>(top + y)},
                                   {static_cast<float>(std::min((c.x1 + 1) * cell, width) - x),
                                    static_cast<float>(std::min((c.y1 + 1) * cell, height) - y)}});
    }
    return true;
  }

  // A path's pixels outside its triangles have no coverage: it is painted
  // over the rectangles they reach, in coarser cells when they are many.
  void cover_path(Scene& scene, const PathRecord& path, PathPlace& place) {
    place.first_cover = static_cast<std::uint32_t>(scene.path_covers.size());
    for (int cell = PATH_COVER_CELL;; cell *= 2) {
      scene.path_covers.resize(place.first_cover);
      if (collect_covers(scene, path, place.footprint, cell))
        break;
    }
    place.cover_count = static_cast<std::uint32_t>(scene.path_covers.size()) - place.first_cover;
  }

  // The coverage of the paths of one segment that reach a damaged
  // rectangle (all of them when `damage` is empty), each on its layer, in one
  // draw. A texel's coverage is the largest of the triangles covering it,
  // all of which reach the rectangles it lies in, so within them it is what
  // a whole frame draws; the window reads no texel outside them.
  void draw_coverage(const Scene& scene, std::uint32_t segment, std::span<const Bounds> damage, int width,
                     int height, FrameStats& stats) {
    const auto reaches = [&](const Bounds& box) {
      return damage.empty() || std::any_of(damage.begin(), damage.end(),
                                           [&](const Bounds& rect) { return overlaps(box, rect); });
    };
    coverage_vertices.clear();
    for (std::size_t i = 0; i < scene.paths.size(); ++i) {
      const PathRecord& path = scene.paths[i];
      const PathPlace& place = scene.path_places[i];
      if (place.segment != segment || place.footprint.is_empty() || !reaches(place.footprint))
        continue;
      // Coverage outside the clip must stay zero: the clip planes.
      const Bounds clip = path.clip.intersect(place.footprint);
      const auto layer = static_cast<float>(place.layer);
      const std::uint32_t end = path.first_vertex + path.vertex_count - path.vertex_count % 3;
      for (std::uint32_t v = path.first_vertex; v < end; v += 3) {
        const PathVertexGpu* triangle = scene.path_vertices.data() + v;
        if (!reaches(triangle_box(triangle)))
          continue;
        for (int k = 0; k < 3; ++k) {
          const PathVertexGpu& pv = triangle[k];
          coverage_vertices.push_back({pv.x,
                                       pv.y,
                                       pv.s,
                                       pv.t,
                                       {clip.left(), clip.top(), clip.size.width, clip.size.height},
                                       {layer, 0, 0, 0}});
        }
      }
    }
    if (coverage_vertices.empty())
      return;
    // Cleared and drawn on one framebuffer, every layer at once: the
    // software rasteriser wakes its threads once for all of it. The atlas
    // keeps its rows top first (the coverage pass flips y), so its texels
    // are addressed as GL's.
    glBindFramebuffer(GL_FRAMEBUFFER, path_fbo);
    glViewport(0, 0, path_atlas_width, path_atlas_height);
    glEnable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    if (damage.empty()) {
      glScissor(0, 0, width, height);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    for (const Bounds& rect : damage) {
      glScissor(static_cast<GLint>(rect.left()), static_cast<GLint>(rect.top()),
                static_cast<GLint>(rect.size.width), static_cast<GLint>(rect.size.height));
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    // The largest coverage of the triangles over a texel, from the first
    // frame on: nothing before may have turned blending on.
    glEnable(GL_BLEND);
    glBlendEquation(GL_MAX);
    glBlendFunc(GL_ONE, GL_ONE);
    for (GLenum plane = GL_CLIP_DISTANCE0; plane <= GL_CLIP_DISTANCE3; ++plane)
      glEnable(plane);
    set_viewport_uniforms(coverage, path_atlas_width, path_atlas_height, -1.0F);
    coverage_stream.upload(coverage_vertices.data(), coverage_vertices.size() * sizeof(CoverageVertex));
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(coverage_vertices.size()));
    ++stats.draw_calls;
    for (GLenum plane = GL_CLIP_DISTANCE0; plane <= GL_CLIP_DISTANCE3; ++plane)
      glDisable(plane);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  }

  // The paths of a batch whose coverage the segment drew, one textured
  // quad each where they reach `rect`.
  void draw_path_sprites(const Scene& scene, const Batch& batch, std::uint32_t batch_number,
                         std::uint32_t segment, const Bounds* rect, int width, int height,
                         FrameStats& stats) {
    const bool may_hide = occluders.may_hide(batch_number);
    path_sprites.clear();
    for (std::uint32_t i = batch.first; i < batch.first + batch.count; ++i) {
      const PathRecord& path = scene.paths[i];
      const PathPlace& place = scene.path_places[i];
      if (place.segment != segment || place.footprint.is_empty() ||
          (rect != nullptr && !overlaps(place.footprint, *rect)))
        continue;
      for (std::uint32_t c = place.first_cover; c < place.first_cover + place.cover_count; ++c) {
        const Bounds& cover = scene.path_covers[c];
        if ((rect != nullptr && !overlaps(cover, *rect)) ||
            (may_hide && occluders.hides({batch_number, i}, cover)))
          continue;
        path_sprites.push_back(
            {{cover.left(), cover.top(), cover.size.width, cover.size.height},
             {static_cast<float>(place.layer), 0, 0, 0},
             {path.bounds.left(), path.bounds.top(), path.bounds.size.width, path.bounds.size.height},
             path.background});
      }
    }
    if (path_sprites.empty())
      return;
    set_viewport_uniforms(path_sprite, width, height, 1.0F);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, path_atlas);
    path_sprite_stream.upload(path_sprites.data(), path_sprites.size() * sizeof(PathSprite));
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, static_cast<GLsizei>(path_sprites.size()));
    ++stats.draw_calls;
  }
};

GlRenderer::GlRenderer() : impl_(std::make_unique<Impl>()) {}
GlRenderer::~GlRenderer() = default;

foundation::Result<std::unique_ptr<GlRenderer>, RendererError> GlRenderer::create() {
  std::unique_ptr<GlRenderer> renderer(new GlRenderer());
  Impl& r = *renderer->impl_;
  using namespace shaders;
  if (!link(r.quad, QUAD_VS, QUAD_FS) || !link(r.shadow, SHADOW_VS, SHADOW_FS) ||
      !link(r.coverage, COVERAGE_VS, COVERAGE_FS, "", COVERAGE_GS) ||
      !link(r.path_sprite, PATH_SPRITE_VS, PATH_SPRITE_FS) ||
      !link(r.mono_sprite, SPRITE_VS, MONO_SPRITE_FS, SPRITE_FS_INPUTS) ||
      !link(r.poly_sprite, SPRITE_VS, POLY_SPRITE_FS, SPRITE_FS_INPUTS))
    return foundation::fail(RendererError::ShaderBuildFailed);
  r.quad_stream.create(sizeof(QuadInstance) / 16, true);
  r.shadow_stream.create(sizeof(ShadowInstance) / 16, true);
  r.coverage_stream.create(sizeof(CoverageVertex) / 16, false);
  r.path_sprite_stream.create(sizeof(PathSprite) / 16, true);
  r.sprite_stream.create(sizeof(SpriteInstance) / 16, true);
  for (const Program* p : {&r.path_sprite, &r.mono_sprite, &r.poly_sprite}) {
    glUseProgram(p->id);
    glUniform1i(glGetUniformLocation(p->id, p == &r.path_sprite ? "u_atlas" : "u_texture"), 0);
  }
  if (!r.ensure_path_atlas(1024, 1024, 1))
    return foundation::fail(RendererError::FramebufferIncomplete);
  r.add_mono_page();
  return renderer;
}

const std::optional<AtlasTile>* GlRenderer::find_mono_tile(const MonoKey& key) const {
  const auto it = impl_->mono_tiles.find(key);
  return it == impl_->mono_tiles.end() ? nullptr : &it->second;
}

std::optional<AtlasTile> GlRenderer::add_mono_tile(const MonoKey& key, const MaskBitmap* mask) {
  Impl& r = *impl_;
  std::optional<AtlasTile> tile;
  if (mask != nullptr && mask->width > 0 && mask->height > 0 &&
      mask->width <= MONO_PAGE_SIZE - ATLAS_PADDING && mask->height <= MONO_PAGE_SIZE - ATLAS_PADDING) {
    const MaskBitmap& bitmap = *mask;
    int x = 0;
    int y = 0;
    if (!r.mono_pages.back().packer.allocate(bitmap.width + ATLAS_PADDING, bitmap.height + ATLAS_PADDING, x,
                                             y)) {
      r.add_mono_page();
      r.mono_pages.back().packer.allocate(bitmap.width + ATLAS_PADDING, bitmap.height + ATLAS_PADDING, x, y);
    }
    const auto page = static_cast<std::uint32_t>(r.mono_pages.size() - 1);
    glBindTexture(GL_TEXTURE_2D, r.mono_pages[page].texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, bitmap.width, bitmap.height, GL_RED, GL_UNSIGNED_BYTE,
                    bitmap.coverage.data());
    tile = AtlasTile{page, x, y, bitmap.width, bitmap.height, bitmap.left, bitmap.top};
  }
  r.mono_tiles.insert_or_assign(key, tile);
  return tile;
}

bool GlRenderer::resize_target(RenderTarget& target, int width, int height) {
  if (target.framebuffer != 0 && target.width == width && target.height == height)
    return true;
  if (target.framebuffer == 0) {
    glGenFramebuffers(1, &target.framebuffer);
    glGenTextures(1, &target.texture);
  }
  glBindTexture(GL_TEXTURE_2D, target.texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  target.width = width;
  target.height = height;
  return complete;
}

void GlRenderer::destroy_target(RenderTarget& target) {
  glDeleteFramebuffers(1, &target.framebuffer);
  glDeleteTextures(1, &target.texture);
  target = {};
}

void GlRenderer::place_paths(Scene& scene, int width, int height) {
  Impl& r = *impl_;
  scene.path_places.assign(scene.paths.size(), PathPlace{});
  scene.path_segments = scene.paths.empty() ? 0 : 1;
  if (scene.paths.empty())
    return;
  r.ensure_path_atlas(width, height, 1);
  r.layer_footprints.resize(MAX_PATH_LAYERS);
  for (auto& layer : r.layer_footprints)
    layer.clear();
  int layers_used = 1;
  std::uint32_t segment = 0;
  const Bounds viewport{{0, 0}, {static_cast<float>(width), static_cast<float>(height)}};
  // In draw order: a segment's paths come before the next segment's.
  for (const Batch& batch : scene.batches) {
    if (batch.kind != BatchKind::Paths)
      continue;
    for (std::uint32_t i = batch.first; i < batch.first + batch.count; ++i) {
      const PathRecord& path = scene.paths[i];
      PathPlace& place = scene.path_places[i];
      place.segment = segment;
      // Only the visible part of a path is drawn: its bounds with the
      // anti-aliasing margin, clipped, in whole pixels.
      const Bounds wanted = path.bounds.dilated(1.0F).intersect(path.clip).intersect(viewport);
      const float l = std::floor(wanted.left());
      const float t = std::floor(wanted.top());
      const float rt = std::ceil(wanted.right());
      const float b = std::ceil(wanted.bottom());
      if (wanted.is_empty() || rt <= l || b <= t)
        continue;
      const Bounds footprint = Bounds::from_corners({l, t}, {rt, b});
      const auto free = [&](const std::vector<Bounds>& layer) {
        return std::none_of(layer.begin(), layer.end(),
                            [&](const Bounds& f) { return overlaps(f, footprint); });
      };
      auto layer = std::find_if(r.layer_footprints.begin(), r.layer_footprints.end(), free);
      if (layer == r.layer_footprints.end()) {
        place.segment = ++segment;
        for (auto& other : r.layer_footprints)
          other.clear();
        layer = r.layer_footprints.begin();
      }
      layer->push_back(footprint);
      place.footprint = footprint;
      place.layer = static_cast<std::uint32_t>(layer - r.layer_footprints.begin());
      r.cover_path(scene, path, place);
      layers_used = std::max(layers_used, static_cast<int>(place.layer) + 1);
    }
  }
  scene.path_segments = segment + 1;
  r.ensure_path_atlas(width, height, layers_used);
  scene.path_atlas_width = r.path_atlas_width;
  scene.path_atlas_height = r.path_atlas_height;
}

FrameStats GlRenderer::draw(const Scene& scene, const RenderTarget& target, Rgba clear,
                            const std::vector<const RenderImage*>& images,
                            std::span<const DeviceRect> damage) {
  Impl& r = *impl_;
  FrameStats stats;
  ++r.frame;
  // Images kept on the screen by pixels this frame does not redraw are still
  // in use.
  for (const RenderImage* image : images)
    if (const auto it = r.images.find(image->id()); it != r.images.end())
      it->second.last_frame = r.frame;
  const int width = target.width;
  const int height = target.height;
  r.target_framebuffer = target.framebuffer;
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glActiveTexture(GL_TEXTURE0);

  // One instanced strip of four corners per primitive of the batch.
  const auto instanced = [&](const Program& program, Stream& stream, const void* first, std::size_t stride,
                             std::size_t count) {
    if (count == 0)
      return;
    set_viewport_uniforms(program, width, height, 1.0F);
    stream.upload(first, count * stride);
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, static_cast<GLsizei>(count));
    ++stats.draw_calls;
  };
  r.damaged.clear();
  bool whole = false;
  for (const DeviceRect& d : damage) {
    whole = whole || (d.x <= 0 && d.y <= 0 && d.x + d.width >= width && d.y + d.height >= height);
    r.damaged.push_back({{static_cast<float>(d.x), static_cast<float>(d.y)},
                         {static_cast<float>(d.width), static_cast<float>(d.height)}});
    stats.redrawn_pixels += static_cast<std::uint32_t>(d.area());
  }
  if (whole) {
    r.damaged.assign(1, Bounds{{0, 0}, {static_cast<float>(width), static_cast<float>(height)}});
    stats.redrawn_pixels = static_cast<std::uint32_t>(static_cast<std::int64_t>(width) * height);
  }
  r.occluders.find(scene);
  // Paths whose layers are all taken start a segment, drawn after the one
  // before: its coverage, then everything of the frame up to the next.
  const std::uint32_t segments = std::max<std::uint32_t>(1, scene.path_segments);
  for (std::uint32_t segment = 0; segment < segments && !damage.empty(); ++segment) {
    if (scene.path_segments > 0)
      r.draw_coverage(scene, segment, whole ? std::span<const Bounds>() : std::span<const Bounds>(r.damaged),
                      width, height, stats);
    for (const Bounds& bounds : r.damaged) {
      const Bounds* rect = whole ? nullptr : &bounds;
      r.occluders.reach(pixels_of(bounds));
      if (whole)
        r.scissor.reset();
      else
        r.scissor = std::array<GLint, 4>{
            static_cast<GLint>(bounds.left()), height - static_cast<GLint>(bounds.bottom()),
            static_cast<GLint>(bounds.size.width), static_cast<GLint>(bounds.size.height)};
      r.bind_target(width, height);
      if (segment == 0) {
        glClearColor(clear.r * clear.a, clear.g * clear.a, clear.b * clear.a, clear.a);
        glClear(GL_COLOR_BUFFER_BIT);
      }
      glEnable(GL_BLEND);
      glBlendEquation(GL_FUNC_ADD);
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      // The segment a batch belongs to is that of the last path before it.
      std::uint32_t current = 0;
      for (std::uint32_t number = 0; number < scene.batches.size(); ++number) {
        const Batch& batch = scene.batches[number];
        const bool hidden = r.occluders.hides_batch(number);
        if (batch.kind == BatchKind::Paths) {
          if (!hidden)
            r.draw_path_sprites(scene, batch, number, segment, rect, width, height, stats);
          current = scene.path_places[batch.first + batch.count - 1].segment;
          continue;
        }
        if (current != segment || hidden)
          continue;
        const std::vector<Bounds>& visible = scene.visible(batch.kind);
        switch (batch.kind) {
          case BatchKind::Quads: {
            const auto quads = within(scene.quads, visible, batch, number, rect, r.occluders, r.quad_subset);
            instanced(r.quad, r.quad_stream, quads.data(), sizeof(QuadInstance), quads.size());
            break;
          }
          case BatchKind::Shadows: {
            const auto shadows =
                within(scene.shadows, visible, batch, number, rect, r.occluders, r.shadow_subset);
            instanced(r.shadow, r.shadow_stream, shadows.data(), sizeof(ShadowInstance), shadows.size());
            break;
          }
          case BatchKind::Paths:
            break;
          case BatchKind::MonoSprites: {
            const auto sprites =
                within(scene.mono_sprites, visible, batch, number, rect, r.occluders, r.sprite_subset);
            if (sprites.empty())
              break;
            glBindTexture(GL_TEXTURE_2D, r.mono_pages.at(batch.texture).texture);
            glUseProgram(r.mono_sprite.id);
            glUniform2f(r.mono_sprite.texture_size, MONO_PAGE_SIZE, MONO_PAGE_SIZE);
            instanced(r.mono_sprite, r.sprite_stream, sprites.data(), sizeof(SpriteInstance), sprites.size());
            break;
          }
          case BatchKind::PolySprites: {
            const auto found = std::find_if(images.begin(), images.end(), [&](const RenderImage* image) {
              return image->id() == batch.texture;
            });
            if (found == images.end())
              break;
            const auto sprites =
                within(scene.poly_sprites, visible, batch, number, rect, r.occluders, r.sprite_subset);
            if (sprites.empty())
              break;
            glBindTexture(GL_TEXTURE_2D, r.image_texture(**found));
            glUseProgram(r.poly_sprite.id);
            glUniform2f(r.poly_sprite.texture_size, static_cast<float>((*found)->width()),
                        static_cast<float>((*found)->height()));
            instanced(r.poly_sprite, r.sprite_stream, sprites.data(), sizeof(SpriteInstance), sprites.size());
            break;
          }
        }
      }
    }
  }
  r.scissor.reset();
  glDisable(GL_SCISSOR_TEST);
  glBindVertexArray(0);
  return stats;
}

void GlRenderer::present(const RenderTarget& target) const {
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glBlitFramebuffer(0, 0, target.width, target.height, 0, 0, target.width, target.height, GL_COLOR_BUFFER_BIT,
                    GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

RgbaImage GlRenderer::read_pixels(const RenderTarget& target) const {
  const int width = target.width;
  const int height = target.height;
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  std::vector<std::uint8_t> rows(image.pixels.size());
  glFinish();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = rows.data() + static_cast<std::size_t>(height - 1 - y) * stride;
    std::uint8_t* dst = image.pixels.data() + static_cast<std::size_t>(y) * stride;
    for (std::size_t i = 0; i < stride; i += 4) {
      const unsigned a = src[i + 3];
      for (std::size_t c = 0; c < 3; ++c)
        dst[i + c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255U, (src[i + c] * 255U + a / 2) / a));
      dst[i + 3] = static_cast<std::uint8_t>(a);
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return image;
}

std::uint64_t GlRenderer::mask_atlas_epoch() const {
  return impl_->mask_epoch;
}

void GlRenderer::finish() const {
  glFinish();
}

void GlRenderer::begin_frame() {
  Impl& r = *impl_;
  if (r.mono_pages.size() <= MAX_MONO_PAGES)
    return;
  for (std::size_t i = 1; i < r.mono_pages.size(); ++i)
    glDeleteTextures(1, &r.mono_pages[i].texture);
  r.mono_pages.resize(1);
  Impl::clear_mono_page(r.mono_pages[0].texture);
  r.mono_pages[0].packer.reset(MONO_PAGE_SIZE, MONO_PAGE_SIZE);
  r.mono_tiles.clear();
  ++r.mask_epoch;
}

void GlRenderer::end_frame() {
  Impl& r = *impl_;
  for (auto it = r.images.begin(); it != r.images.end();) {
    if (r.frame - it->second.last_frame > IMAGE_IDLE_FRAMES) {
      glDeleteTextures(1, &it->second.texture);
      it = r.images.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace torvelane::ui::detail
