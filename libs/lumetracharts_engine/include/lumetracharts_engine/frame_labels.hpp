// Small label builders used while frames are built: the 3-pixel marker strip
// on a price axis, the compact count text with K and M suffixes, a centred
// text command, and the rounded text badge that host primitives carry. Pure;
// the pushes append to the list they are given, the texts are the only
// allocation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lumetracharts_engine/axes_frame.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_render/command_list.hpp"
#include "lumetracharts_render/render_command.hpp"

namespace lumetracharts::engine {

// A marker strip 3 wide at x, or at the far edge of the axis, filled with
// `color` lightened 45% toward white (alpha kept).
AxisLabel axis_label_box(double x, double y, double axis_width, double strip_height, std::uint32_t color,
                         bool far_edge, std::uint8_t align);

// 1.5M, -1.5K, 1.0K, 999.5, 12: one decimal in the K and M forms and for
// fractions, none for whole values below 1000.
std::string format_compact_count(double value);

struct TextStyle {
  std::string font_family;
  float font_size = 0.0f;
};

// A centred Text at device pixels (x, y), weight 700 when bold, else 500.
void frame_push_text(render::CommandLayer& layer, float x, float y, std::string text, const TextStyle& style,
                     std::uint32_t color, bool bold);

// A rounded box holding the text in 24-pixel "Arial", to the right of the
// anchor, or left of it when `left_of_anchor`; padding scales with
// `scale_factor`. Pushes the box and the text.
void frame_push_badge(const TextMeasurer& measurer, float x, float y, std::string_view text,
                      bool left_of_anchor, double scale_factor, std::uint32_t box_color,
                      std::uint32_t text_color, render::CommandList& list);

}  // namespace lumetracharts::engine
