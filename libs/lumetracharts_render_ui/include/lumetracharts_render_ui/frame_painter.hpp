// FramePainter: one chart view's painter. paint() lowers a built frame's
// render commands into a flat draw list over one shared vertex buffer (all
// geometry work: dashes, strokes, circles, rounded rectangles, gradients);
// paint_to_window() replays that list into a window through the UI
// framework, keeping a shaped-line cache (512 entries) and an image cache (16)
// between frames. Both refuse a frame built at another scale factor. The
// lists and caches keep their storage, so a warm frame allocates nothing.
// UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"
#include "lumetracharts_render/background_fill.hpp"
#include "lumetracharts_render/path_building.hpp"
#include "lumetracharts_render/render_command.hpp"
#include "lumetracharts_render/render_frame.hpp"
#include "lumetracharts_render_ui/draw_op.hpp"

namespace torvelane::ui {
class Application;
class Window;
struct Bounds;
}  // namespace torvelane::ui

namespace lumetracharts::render_ui {

namespace foundation = torvelane::foundation;

using render::FramePaintInput;

struct PaintError {
  enum class Kind : std::uint8_t { ScaleMismatch, InvalidScaleFactor };
  Kind kind = Kind::InvalidScaleFactor;
  float window_scale = 0.0F;
  double pixel_ratio = 0.0;  // ScaleMismatch only
  friend bool operator==(const PaintError&, const PaintError&) = default;
};
std::string message(const PaintError& error);

// The largest difference between a frame's scale factor and the window's
// that still paints.
inline constexpr double SCALE_TOLERANCE = 1e-4;

inline constexpr std::size_t SHAPED_LINE_CACHE_CAPACITY = 512;
inline constexpr std::size_t IMAGE_CACHE_CAPACITY = 16;

// Cumulative counts of what the window replay did, for tests and benchmarks.
struct PainterCounters {
  std::uint64_t shaped_line_hits = 0;
  std::uint64_t shaped_line_misses = 0;
  std::uint64_t shaped_line_evictions = 0;
  std::uint64_t image_hits = 0;
  std::uint64_t image_misses = 0;
  std::uint64_t image_evictions = 0;
  // Runs of opaque same-coloured quads painted as paths, and their quads.
  std::uint64_t batched_runs = 0;
  std::uint64_t batched_quads = 0;
};

class FramePainter {
 public:
  FramePainter();
  ~FramePainter();
  FramePainter(const FramePainter&) = delete;
  FramePainter& operator=(const FramePainter&) = delete;
  FramePainter(FramePainter&&) noexcept;
  FramePainter& operator=(FramePainter&&) noexcept;

  // Drops every cached shaped line (the view calls it when the window's
  // scale factor changed); images and the draw list stay.
  void clear();

  foundation::Result<void, PaintError> paint(const FramePaintInput& input, float window_scale);

  // Replays the list of the paint() just made with the same input into
  // `bounds` (logical pixels) of the window, background first.
  foundation::Result<void, PaintError> paint_to_window(const FramePaintInput& input,
                                                       const torvelane::ui::Bounds& bounds,
                                                       float window_scale, torvelane::ui::Window& window,
                                                       torvelane::ui::Application& app);

  std::span<const DrawOp> ops() const { return ops_; }
  std::span<const PathVertex> vertices() const { return vertices_; }
  std::string_view text(const TextOp& op) const;
  std::string_view font_family(const TextOp& op) const;

  const PainterCounters& counters() const;
  std::size_t shaped_line_cache_size() const;
  std::size_t image_cache_size() const;
  // Whether the image of this id and opacity is cached.
  bool image_cached(std::uint64_t image_id, float opacity) const;

  // Lowers one command list onto the draw list; paint() calls it per layer.
  void lower(std::span<const render::RenderCommand> commands, std::span<const render::PathPoint> points);

  // The caches and scratch path of the window replay.
  struct Backend;

 private:
  void emit_mesh(const Fill& fill, std::uint32_t first, std::uint32_t count);
  void lower_line(std::int64_t along0, std::int64_t along1, std::int64_t across, std::int32_t thickness,
                  Rgba color, std::uint8_t line_style, bool horizontal);
  void lower_polyline(const render::Polyline& line, std::span<const render::PathPoint> points);
  void lower_area(const render::AreaFill& area, std::span<const render::PathPoint> points);
  void lower_rounded_rect(const render::RoundedRect& rect);
  void push_text(const render::Text& text);

  std::vector<DrawOp> ops_;
  std::vector<PathVertex> vertices_;
  std::string text_storage_;
  std::vector<render::Point> run_scratch_;
  std::vector<render::Point> interpolated_scratch_;
  std::vector<render::Point> dash_scratch_;
  std::vector<std::uint32_t> piece_sizes_scratch_;
  std::vector<render::AreaVertex> area_scratch_;
  // The pane clip of the list being lowered (none for the frame-level list):
  // dash walks skip what it hides.
  render::ClipRect walk_clip_;

  std::unique_ptr<Backend> backend_;
};

}  // namespace lumetracharts::render_ui
