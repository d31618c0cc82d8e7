// Drawings as render commands: the shape of one drawing by kind, its text
// label with the box of a text drawing, the outline of a selected text, and
// the device-pixel points of a drawing. Points are device pixels, x from the
// plot's left edge, y from the chart's top; `s` is the vertical scale and
// `width` the device width of the plot. Everything appends to the list given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lumetracharts_engine/drawings.hpp"
#include "lumetracharts_render/command_list.hpp"

namespace lumetracharts::engine {

class ChartEngine;

struct LabelAnchor {
  double font_px = 0.0;
  double x = 0.0;
  double y = 0.0;
  std::uint8_t h_align = 1;
};

void push_drawing_shape(const ChartEngine& engine, const Drawing& drawing,
                        std::span<const ScreenPoint> points, double width, double s,
                        render::CommandList& list);
void push_drawing_label(const ChartEngine& engine, const Drawing& drawing,
                        std::span<const ScreenPoint> points, double width, double s,
                        render::CommandList& list);
LabelAnchor label_anchor(const ChartEngine& engine, const Drawing& drawing,
                         std::span<const ScreenPoint> points, double width, double s);
void push_text_selection_outline(const ChartEngine& engine, const Drawing& drawing,
                                 std::span<const ScreenPoint> points, double width, double s,
                                 std::uint32_t color, render::CommandList& list);
// The inner colour of markers and handles: white on a light background,
// black on a dark one.
std::uint32_t drawing_marker_contrast(const ChartEngine& engine);
// The drawing's screen points × (sx, sy) into `out` (replaced, its storage
// kept) when it lies in the pane and its scale is usable; false, with `out`
// empty, otherwise.
bool drawing_points_in_pixels(ChartEngine& engine, std::uint64_t pane, std::uint32_t id, double sx, double sy,
                              std::vector<ScreenPoint>& out);

}  // namespace lumetracharts::engine
