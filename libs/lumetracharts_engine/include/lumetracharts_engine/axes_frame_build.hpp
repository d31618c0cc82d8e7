// Building the axes frame: everything drawn on the price and time axes and
// between the panes, computed from the engine's state. The render pass runs
// once per rebuilt frame; the layout pass is the same computation without
// the pointer overlays and with a fixed time-label spacing, which the host
// layout uses to size the price axes from their labels. The engine is
// changed only by the pane-frame preparation at entry and by the alert
// button's icon cache.
#pragma once

#include <cstdint>
#include <span>

#include "lumetracharts_engine/axes_frame.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/drawings.hpp"
#include "lumetracharts_engine/text_measure.hpp"

namespace lumetracharts::engine {

enum class AxesFramePass : std::uint8_t {
  // Everything, the crosshair labels and the alert button included.
  Render = 0,
  // No crosshair labels and no alert button.
  Layout = 1,
};

// The minimum distance between time-axis labels in the layout pass.
inline constexpr double LAYOUT_TIME_LABEL_SPACING = 80.0;

// Labels come in this order: price tick labels (pane by pane, scale by
// scale), time tick labels, primitive time labels, rectangle marks,
// price-line labels, horizontal-drawing labels, trading-line labels,
// last-value stacks, crosshair price labels, the crosshair time label and the
// alert button. `time_label_spacing` is the minimum distance between
// time-axis labels in logical pixels.
AxesFrame build_axes_frame(ChartEngine& engine, double time_label_spacing, const TextMeasure& axis_font,
                           const TextMeasure& countdown_font, AxesFramePass pass = AxesFramePass::Render);

// The layout pass: spacing LAYOUT_TIME_LABEL_SPACING, no pointer overlays.
AxesFrame build_layout_axes_frame(ChartEngine& engine, const TextMeasure& axis_font,
                                  const TextMeasure& countdown_font);

// The time-label spacing the chart view passes to the render pass:
// max(tickMarkMaxCharacterLength, 1) x (fontSize + 4) x 5/8.
double render_time_label_spacing(const ChartEngine& engine);

// The bands and labels a rectangle puts on the axes: its price range on the
// price axes, its time range on the time axis, the prices of its anchors and
// their dates. `anchors` are the rectangle's two anchors (the one being
// placed may take its second from the pointer); `active` is set while it is
// selected or placed, `preview` while it is placed. Appends only.
void push_rectangle_axis_marks(const ChartEngine& engine, const Drawing& rectangle,
                               std::span<const DrawingPoint> anchors, bool active, bool preview,
                               AxesFrame& frame, const TextMeasure& axis_font);

}  // namespace lumetracharts::engine
