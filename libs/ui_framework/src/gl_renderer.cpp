#include "gl_renderer.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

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

bool link(Program& program, const char* vs, const char* fs, const char* fs_prelude = "") {
  const GLuint v = compile(GL_VERTEX_SHADER, shaders::VERTEX_COMMON, vs);
  const GLuint f = compile(GL_FRAGMENT_SHADER, fs_prelude, fs);
  if (v == 0 || f == 0) {
    glDeleteShader(v);
    glDeleteShader(f);
    return false;
  }
  program.id = glCreateProgram();
  glAttachShader(program.id, v);
  glAttachShader(program.id, f);
  glLinkProgram(program.id);
  glDeleteShader(v);
  glDeleteShader(f);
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

// A vertex array over one stream buffer whose attributes are consecutive
// vec4s (instanced or per vertex).
struct Stream {
  GLuint vao = 0;
  GLuint vbo = 0;
  GLsizeiptr capacity = 0;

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

  // Orphans the buffer when it must grow, so the driver never stalls on a
  // buffer the previous draw still reads.
  void upload(const void* data, std::size_t bytes) {
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    const auto size = static_cast<GLsizeiptr>(bytes);
    if (size > capacity) {
      capacity = std::max<GLsizeiptr>(size, capacity * 2);
      glBufferData(GL_ARRAY_BUFFER, capacity, nullptr, GL_STREAM_DRAW);
    } else {
      glBufferData(GL_ARRAY_BUFFER, capacity, nullptr, GL_STREAM_DRAW);
    }
    glBufferSubData(GL_ARRAY_BUFFER, 0, size, data);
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
  float slot[4];
};

struct PathSprite {
  float bounds[4];
  float slot[4];
  float path_bounds[4];
  GpuBackground background;
};

void set_viewport_uniforms(const Program& p, int width, int height, float flip) {
  glUseProgram(p.id);
  glUniform2f(p.viewport, static_cast<float>(width), static_cast<float>(height));
  glUniform1f(p.flip, flip);
}

}  // namespace

struct GlRenderer::Impl {
  Program quad, shadow, coverage, path_sprite, mono_sprite, poly_sprite;
  Stream quad_stream, shadow_stream, coverage_stream, path_sprite_stream, sprite_stream;
  std::vector<MonoPage> mono_pages;
  std::unordered_map<MonoKey, std::optional<AtlasTile>, MonoKeyHash> mono_tiles;
  std::unordered_map<std::uint64_t, ImageTexture> images;
  std::uint64_t frame = 0;

  GLuint target_framebuffer = 0;
  GLuint path_atlas = 0;
  GLuint path_fbo = 0;
  int path_atlas_width = 0;
  int path_atlas_height = 0;
  ShelfPacker path_packer;
  std::vector<CoverageVertex> coverage_vertices;
  std::vector<PathSprite> path_sprites;
  std::vector<std::uint8_t> premultiplied;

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

  bool add_mono_page() {
    MonoPage page;
    glGenTextures(1, &page.texture);
    glBindTexture(GL_TEXTURE_2D, page.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, MONO_PAGE_SIZE, MONO_PAGE_SIZE, 0, GL_RED, GL_UNSIGNED_BYTE,
                 nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    page.packer.reset(MONO_PAGE_SIZE, MONO_PAGE_SIZE);
    mono_pages.push_back(page);
    return true;
  }

  bool ensure_path_atlas(int width, int height) {
    const int w = std::max(width, 1024);
    const int h = std::max(height, 1024);
    if (path_atlas != 0 && w <= path_atlas_width && h <= path_atlas_height)
      return true;
    if (path_atlas == 0) {
      glGenTextures(1, &path_atlas);
      glGenFramebuffers(1, &path_fbo);
    }
    path_atlas_width = std::max(w, path_atlas_width);
    path_atlas_height = std::max(h, path_atlas_height);
    glBindTexture(GL_TEXTURE_2D, path_atlas);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, path_atlas_width, path_atlas_height, 0, GL_RED, GL_UNSIGNED_BYTE,
                 nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, path_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, path_atlas, 0);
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

  void flush_paths(int width, int height, FrameStats& stats) {
    if (path_sprites.empty())
      return;
    glBindFramebuffer(GL_FRAMEBUFFER, path_fbo);
    glViewport(0, 0, path_atlas_width, path_atlas_height);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, path_atlas_width, std::min(path_packer.used_height() + 1, path_atlas_height));
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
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

    glBindFramebuffer(GL_FRAMEBUFFER, target_framebuffer);
    glViewport(0, 0, width, height);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    set_viewport_uniforms(path_sprite, width, height, 1.0F);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, path_atlas);
    path_sprite_stream.upload(path_sprites.data(), path_sprites.size() * sizeof(PathSprite));
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, static_cast<GLsizei>(path_sprites.size()));
    ++stats.draw_calls;
    ++stats.path_atlas_flushes;
    coverage_vertices.clear();
    path_sprites.clear();
    path_packer.reset(path_atlas_width, path_atlas_height);
  }

  void draw_paths(const Scene& scene, const Batch& batch, int width, int height, FrameStats& stats) {
    // A path as wide or tall as the window needs its padding on top, or the
    // packer can never place it and the path is dropped.
    ensure_path_atlas(width + ATLAS_PADDING, height + ATLAS_PADDING);
    path_packer.reset(path_atlas_width, path_atlas_height);
    const Bounds viewport{{0, 0}, {static_cast<float>(width), static_cast<float>(height)}};
    for (std::uint32_t i = batch.first; i < batch.first + batch.count; ++i) {
      const PathRecord& path = scene.paths[i];
      // Only the visible part of a path gets atlas room: its bounds with the
      // anti-aliasing margin, clipped, in whole pixels.
      const Bounds wanted = path.bounds.dilated(1.0F).intersect(path.clip).intersect(viewport);
      const float l = std::floor(wanted.left());
      const float t = std::floor(wanted.top());
      const float r = std::ceil(wanted.right());
      const float b = std::ceil(wanted.bottom());
      if (wanted.is_empty() || r <= l || b <= t)
        continue;
      const Bounds visible = Bounds::from_corners({l, t}, {r, b});
      const Bounds clip_in_visible = path.clip.intersect(visible);
      const int w = static_cast<int>(visible.size.width);
      const int h = static_cast<int>(visible.size.height);
      int sx = 0;
      int sy = 0;
      if (!path_packer.allocate(w + ATLAS_PADDING, h + ATLAS_PADDING, sx, sy)) {
        flush_paths(width, height, stats);
        if (!path_packer.allocate(w + ATLAS_PADDING, h + ATLAS_PADDING, sx, sy))
          continue;
      }
      const float dx = static_cast<float>(sx) - visible.left();
      const float dy = static_cast<float>(sy) - visible.top();
      // Coverage outside the clip must stay zero, so the slot's clip planes
      // are the clip rectangle moved into the atlas.
      const float slot[4] = {clip_in_visible.left() + dx, clip_in_visible.top() + dy,
                             clip_in_visible.size.width, clip_in_visible.size.height};
      for (std::uint32_t v = path.first_vertex; v < path.first_vertex + path.vertex_count; ++v) {
        const PathVertexGpu& pv = scene.path_vertices[v];
        coverage_vertices.push_back({pv.x + dx, pv.y + dy, pv.s, pv.t, {slot[0], slot[1], slot[2], slot[3]}});
      }
      path_sprites.push_back(
          {{visible.left(), visible.top(), visible.size.width, visible.size.height},
           {static_cast<float>(sx), static_cast<float>(sy), 0, 0},
           {path.bounds.left(), path.bounds.top(), path.bounds.size.width, path.bounds.size.height},
           path.background});
    }
    flush_paths(width, height, stats);
  }
};

GlRenderer::GlRenderer() : impl_(std::make_unique<Impl>()) {}
GlRenderer::~GlRenderer() = default;

foundation::Result<std::unique_ptr<GlRenderer>, RendererError> GlRenderer::create() {
  std::unique_ptr<GlRenderer> renderer(new GlRenderer());
  Impl& r = *renderer->impl_;
  using namespace shaders;
  if (!link(r.quad, QUAD_VS, QUAD_FS) || !link(r.shadow, SHADOW_VS, SHADOW_FS) ||
      !link(r.coverage, COVERAGE_VS, COVERAGE_FS) || !link(r.path_sprite, PATH_SPRITE_VS, PATH_SPRITE_FS) ||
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
  if (!r.ensure_path_atlas(1024, 1024))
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

FrameStats GlRenderer::draw(const Scene& scene, const RenderTarget* target, int width, int height, Rgba clear,
                            const std::vector<const RenderImage*>& images) {
  Impl& r = *impl_;
  FrameStats stats;
  ++r.frame;
  r.target_framebuffer = target != nullptr ? target->framebuffer : 0;
  glBindFramebuffer(GL_FRAMEBUFFER, r.target_framebuffer);
  glViewport(0, 0, width, height);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glClearColor(clear.r * clear.a, clear.g * clear.a, clear.b * clear.a, clear.a);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glActiveTexture(GL_TEXTURE0);

  // One instanced strip of four corners per primitive of the batch.
  const auto instanced = [&](const Program& program, Stream& stream, const void* first, std::size_t stride,
                             std::uint32_t count) {
    set_viewport_uniforms(program, width, height, 1.0F);
    stream.upload(first, count * stride);
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, static_cast<GLsizei>(count));
    ++stats.draw_calls;
  };
  for (const Batch& batch : scene.batches) {
    switch (batch.kind) {
      case BatchKind::Quads:
        instanced(r.quad, r.quad_stream, scene.quads.data() + batch.first, sizeof(QuadInstance), batch.count);
        break;
      case BatchKind::Shadows:
        instanced(r.shadow, r.shadow_stream, scene.shadows.data() + batch.first, sizeof(ShadowInstance),
                  batch.count);
        break;
      case BatchKind::Paths:
        r.draw_paths(scene, batch, width, height, stats);
        break;
      case BatchKind::MonoSprites:
        glBindTexture(GL_TEXTURE_2D, r.mono_pages.at(batch.texture).texture);
        glUseProgram(r.mono_sprite.id);
        glUniform2f(r.mono_sprite.texture_size, MONO_PAGE_SIZE, MONO_PAGE_SIZE);
        instanced(r.mono_sprite, r.sprite_stream, scene.mono_sprites.data() + batch.first,
                  sizeof(SpriteInstance), batch.count);
        break;
      case BatchKind::PolySprites: {
        const auto found = std::find_if(images.begin(), images.end(), [&](const RenderImage* image) {
          return image->id() == batch.texture;
        });
        if (found == images.end())
          break;
        glBindTexture(GL_TEXTURE_2D, r.image_texture(**found));
        glUseProgram(r.poly_sprite.id);
        glUniform2f(r.poly_sprite.texture_size, static_cast<float>((*found)->width()),
                    static_cast<float>((*found)->height()));
        instanced(r.poly_sprite, r.sprite_stream, scene.poly_sprites.data() + batch.first,
                  sizeof(SpriteInstance), batch.count);
        break;
      }
    }
  }
  glBindVertexArray(0);
  return stats;
}

RgbaImage GlRenderer::read_pixels(const RenderTarget* target, int width, int height) const {
  glBindFramebuffer(GL_FRAMEBUFFER, target != nullptr ? target->framebuffer : 0);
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
  return image;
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
  r.mono_pages[0].packer.reset(MONO_PAGE_SIZE, MONO_PAGE_SIZE);
  r.mono_tiles.clear();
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
