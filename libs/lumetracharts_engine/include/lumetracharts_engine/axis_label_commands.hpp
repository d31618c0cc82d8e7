// The two links between the axes frame and rendering: an axis label's text
// as a Text render command, and the price-axis label of a horizontal line
// (position, order and alert lines), placed at its price on a pane's main
// scale, measured, and drawn filled or outlined where it meets a last-value
// stack. Both only append.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lumetracharts_core/chart_options.hpp"
#include "lumetracharts_engine/axes_frame.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/text_measure.hpp"
#include "lumetracharts_render/render_command.hpp"

namespace lumetracharts::engine {

// The label's text in device pixels at layout.fontSize x font_scale, weight
// 700 when bold, else 400.
void push_text_command(double pixel_ratio, const core::ChartOptions& options, const AxisLabel& label,
                       std::vector<render::RenderCommand>& commands);

// Borrowed for one axes-frame build.
struct LineLabelContext {
  const ChartEngine& engine;
  const TextMeasure& measure;
  // Text height of a label; its box is 4 higher.
  double text_height = 11.0;
  // Where the last-value stacks ended up; primary ones turn colliding labels
  // outlined.
  std::span<const OccupiedPriceRange> occupied;
  std::vector<AxisLabel>& labels;
  // The fill of an outlined label.
  std::uint32_t label_background = 0x141414FFu;
};

// Appends the label of a line at `price` on the pane's right (kind 0) or
// left (kind 1) scale; the default scale, a missing pane, an unusable scale
// and a price outside the pane append nothing. `filled` draws the box in the
// line colour unless `outline_on_collision` is set and the box meets a
// primary stack of the same pane and scale kind.
void push_line_price_label(LineLabelContext& context, std::uint64_t pane, PriceScaleKind kind, double price,
                           std::string text, std::uint32_t color, bool filled, bool outline_on_collision);

}  // namespace lumetracharts::engine
