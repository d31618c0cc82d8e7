// Path building shared by the frame builder and the painter: interpolating a
// point run by its line type (straight, steps, a Catmull-Rom curve), cutting a
// run into dashes whose pattern continues across vertices, triangulating the
// area under a run, and pushing a styled polyline into a command list. Pure
// computations; the functions taking an output append to it, and
// frame_push_polyline allocates nothing beyond the lists' capacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lumetracharts_render/command_layer.hpp"
#include "lumetracharts_render/command_list.hpp"
#include "lumetracharts_render/render_command.hpp"

namespace lumetracharts::render {

struct Point {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct AreaVertex {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const AreaVertex&, const AreaVertex&) = default;
};

// A curved segment is sampled 1 to this many times.
inline constexpr int MAX_CURVE_SAMPLES = 16;

// Dash pattern entries shorter than this cannot advance a walk measurably and
// make the whole pattern count as empty, as a zero entry does.
inline constexpr double MIN_DASH_ENTRY = 1.0 / 64.0;

// A dash walk ends after this many pattern steps: a run millions of pixels
// long (a drawing anchored far off screen) would otherwise stall the frame
// and flood the lists. Screen-sized runs stay far below it.
inline constexpr std::size_t MAX_DASH_STEPS = std::size_t{1} << 20;

// Line type 1 steps, 2 curves (with at least three points); anything else
// copies the run. The output is cleared first.
void interpolate_line_type(std::span<const Point> run, std::uint8_t line_type, double scale_x, double scale_y,
                           std::vector<Point>& output);

// Pieces of at least two points each. Entries alternate drawn and skipped,
// wrapping to entry 0. No pieces for fewer than two points, an empty pattern or
// any entry that is not at least MIN_DASH_ENTRY (NaN included); segments that
// are shorter than 1e-9 or not of finite length are skipped; the walk stops
// after MAX_DASH_STEPS steps.
std::vector<std::vector<Point>> dash_polyline(std::span<const Point> run, std::span<const double> pattern);

// An axis-aligned rectangle of the plane, left <= right and top <= bottom.
struct DashWindow {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
};

// The pieces dash_polyline makes where the run lies inside `window`, cut at
// its edges, one after another in `points` with their point counts in
// `piece_sizes` (both cleared first). The length outside the window moves the
// pattern on without being walked, so a run anchored millions of pixels away
// costs what its part inside costs; the step bound counts steps inside only.
void dash_polyline_in_window(std::span<const Point> run, std::span<const double> pattern,
                             const DashWindow& window, std::vector<Point>& points,
                             std::vector<std::uint32_t>& piece_sizes);

// Appends two triangles per segment of the interpolated run down to the
// baseline: (C, E, E at base) and (C, E at base, C at base).
void area_fill_mesh(std::span<const Point> run, double baseline, double scale_x, double scale_y,
                    std::uint8_t line_type, std::vector<AreaVertex>& output);

// Solid: one Polyline over the appended run. Dotted ([w, 4w]) or any other
// non-zero style ([6w, 6w]): the run is interpolated and cut here, and every
// dash becomes a solid straight Polyline.
void frame_push_polyline(CommandLayer& commands, std::vector<PathPoint>& points,
                         std::span<const PathPoint> run, float width, std::uint8_t line_style,
                         std::uint8_t line_type, Rgba color);
inline void frame_push_polyline(CommandList& list, std::span<const PathPoint> run, float width,
                                std::uint8_t line_style, std::uint8_t line_type, Rgba color) {
  frame_push_polyline(list.commands, list.points, run, width, line_style, line_type, color);
}

}  // namespace lumetracharts::render
