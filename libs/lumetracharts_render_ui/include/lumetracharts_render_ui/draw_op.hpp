// The painter's draw list: fixed-size operations over one shared vertex
// buffer, produced by lowering render commands and replayed into a window.
// Coordinates are device pixels; a Mesh op is a range of at most
// MAX_MESH_VERTICES vertices of that buffer, a whole number of triangles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

#include "lumetracharts_render/background_fill.hpp"
#include "lumetracharts_render/render_command.hpp"

namespace lumetracharts::render_ui {

using render::Fill;
using render::Rgba;

// The window's path rasteriser takes no more vertices per path.
inline constexpr std::uint32_t MAX_MESH_VERTICES = 12288;

// (s, t) are the curve coordinates the framework's path rasteriser turns into
// coverage: (0, 1) solid, (0, d) d px inside the edge, (0, 0)/(1, 0) the rims
// of a circle's one-pixel fringe.
struct PathVertex {
  float s = 0.0F;
  float t = 0.0F;
  float x = 0.0F;
  float y = 0.0F;
  friend bool operator==(const PathVertex&, const PathVertex&) = default;
};

struct RectF {
  float x = 0.0F, y = 0.0F, width = 0.0F, height = 0.0F;
  friend bool operator==(const RectF&, const RectF&) = default;
};

struct PushClipOp {
  RectF rect;
  friend bool operator==(const PushClipOp&, const PushClipOp&) = default;
};
struct PopClipOp {
  friend bool operator==(const PopClipOp&, const PopClipOp&) = default;
};
struct QuadOp {
  Fill fill;
  RectF bounds;
  friend bool operator==(const QuadOp&, const QuadOp&) = default;
};
struct MeshOp {
  Fill fill;
  std::uint32_t first_vertex = 0;
  std::uint32_t vertex_count = 0;
  friend bool operator==(const MeshOp&, const MeshOp&) = default;
};
// The two strings are copies kept in the painter's text storage, which is
// reused between frames; FramePainter::text and ::font_family read them.
struct TextOp {
  std::uint32_t text_offset = 0, text_length = 0;
  std::uint32_t family_offset = 0, family_length = 0;
  float x = 0.0F, y = 0.0F;
  Rgba color = 0;
  float size = 0.0F;
  std::uint16_t weight = 400;
  std::uint8_t italic = 0;
  std::uint8_t align = 0;
  friend bool operator==(const TextOp&, const TextOp&) = default;
};
struct ImageOp {
  render::PixelBuffer pixels;
  std::uint64_t image_id = 0;
  std::uint32_t pixel_width = 0, pixel_height = 0;
  RectF dest;
  float opacity = 1.0F;
  friend bool operator==(const ImageOp&, const ImageOp&) = default;
};

// Alternative order is the op's tag.
using DrawOp = std::variant<PushClipOp, PopClipOp, QuadOp, MeshOp, TextOp, ImageOp>;

}  // namespace lumetracharts::render_ui
