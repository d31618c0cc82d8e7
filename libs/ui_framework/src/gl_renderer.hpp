// The OpenGL 3.3 core renderer that every window of an application shares
// (one GL context). It replays a Scene batch by batch, into the rectangles a
// frame paints again: one instanced draw per batch of quads, shadows or
// sprites, and two draws per batch of paths (their coverage into an offscreen
// atlas with MAX blending, then one textured quad per path) unless the
// batch's paths overlap deeper than the atlas has pages. It owns the glyph
// and icon mask atlas and the image textures. GL calls happen only with the
// application's context current.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/result.hpp"
#include "frame_damage.hpp"
#include "scene.hpp"
#include "ui_framework/color.hpp"
#include "ui_framework/image.hpp"

namespace torvelane::ui::detail {

struct AtlasTile {
  std::uint32_t page = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int left = 0;  // glyph bearing, device pixels
  int top = 0;
};

struct MonoKey {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  friend bool operator==(const MonoKey&, const MonoKey&) = default;
};

struct MonoKeyHash {
  std::size_t operator()(const MonoKey& k) const {
    return static_cast<std::size_t>(k.a * 0x9E3779B97F4A7C15ULL ^ (k.b + 0x7F4A7C159E3779B9ULL + (k.a << 6)));
  }
};

// A mask to store in the atlas: coverage bytes, rows top to bottom.
struct MaskBitmap {
  int width = 0;
  int height = 0;
  int left = 0;
  int top = 0;
  std::vector<std::uint8_t> coverage;
};

struct FrameStats {
  std::uint32_t draw_calls = 0;
  std::uint32_t redrawn_pixels = 0;
};

enum class RendererError : std::uint8_t { ShaderBuildFailed, FramebufferIncomplete };
std::string_view message(RendererError error);

// The colour buffer a window draws into and keeps across frames: a frame
// paints again only what changed, and the whole buffer is what the window
// presents and what a capture reads.
struct RenderTarget {
  std::uint32_t framebuffer = 0;
  std::uint32_t texture = 0;
  int width = 0;
  int height = 0;
};

class GlRenderer {
 public:
  static foundation::Result<std::unique_ptr<GlRenderer>, RendererError> create();
  ~GlRenderer();
  GlRenderer(const GlRenderer&) = delete;
  GlRenderer& operator=(const GlRenderer&) = delete;

  // The cached atlas entry of a mask: null when never stored, an empty
  // optional when the mask is known to draw nothing (a space).
  const std::optional<AtlasTile>* find_mono_tile(const MonoKey& key) const;
  // Stores a mask (none for one that draws nothing) and returns its tile.
  std::optional<AtlasTile> add_mono_tile(const MonoKey& key, const MaskBitmap* bitmap);

  // Sizes `target` to width x height, creating it on first use.
  bool resize_target(RenderTarget& target, int width, int height);
  void destroy_target(RenderTarget& target);

  // Gives each path of a finished scene of width x height device pixels its
  // place in the coverage atlas; called before the scene is compared or drawn.
  void place_paths(Scene& scene, int width, int height);

  // Clears each rectangle of `target` to `clear` and draws into it what of
  // the placed scene falls there; the rest of the target keeps its pixels.
  FrameStats draw(const Scene& scene, const RenderTarget& target, Rgba clear,
                  const std::vector<const RenderImage*>& images, std::span<const DeviceRect> damage);

  // Copies `target` whole into the current window's back buffer.
  void present(const RenderTarget& target) const;

  // Reads `target` as straight-alpha RGBA rows, top first.
  RgbaImage read_pixels(const RenderTarget& target) const;

  // Changes whenever the mask atlas starts over (see begin_frame): pixels
  // drawn before from its masks cannot be kept.
  std::uint64_t mask_atlas_epoch() const;

  void finish() const;

  // Called before a frame is painted: the only moment the mask atlas may be
  // emptied, since no painted sprite refers to it yet.
  void begin_frame();

  // Frees image textures that no frame has drawn for a while.
  void end_frame();

  struct Impl;

 private:
  GlRenderer();
  std::unique_ptr<Impl> impl_;
};

}  // namespace torvelane::ui::detail
