// The chart host's layout: the time-axis height, the pane area and the
// stacking of its panes, the widths of the price axes on both sides and, from
// them, the time scale's width. The axis widths depend on the label texts and
// the texts on the visible range, so the layout measures, lays out and
// measures again, at most three times. Results are written into the engine
// (plot_left, plot_width, plot_height, left_axis_width, right_axis_width,
// left_scale_width, right_scale_width, overlay widths, pane tops and heights,
// laid_out_revision). UI thread only; the measurers are borrowed for the call.
#pragma once

#include <cstdint>

#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/text_measure.hpp"

namespace lumetracharts::engine {

// Lays the host out for the engine's chart size and options and returns the
// layout generation it was computed at (also stored in laid_out_revision);
// a caller that cached an equal value needs no new frame for the layout.
std::uint64_t compute_host_layout(ChartEngine& engine, const TextMeasure& axis_font,
                                  const TextMeasure& countdown_font);

// Sum of the widths of the visible price scales of one pane on one side
// (SIDE_LEFT or SIDE_RIGHT); the pane must exist.
double price_axis_side_width(const ChartEngine& engine, std::uint64_t pane, std::uint8_t side);

// The time axis' height: 0 when hidden, else ceil(F + 10) made even and at
// least the time scale's minimum height.
double time_axis_height(const ChartEngine& engine);

// Sizes the right and then the left main scale (right_scale_width,
// left_scale_width; 0 for a hidden side). A side with a visible overlay takes
// the widest own-label width of its main scales; any other side is sized from
// the labels of an axes-frame layout pass.
void measure_main_price_axes(ChartEngine& engine, const TextMeasure& axis_font,
                             const TextMeasure& countdown_font);

// Sizes every visible overlay scale from its own labels; hidden overlays keep
// their width.
void measure_overlay_price_axes(ChartEngine& engine, const TextMeasure& axis_font,
                                const TextMeasure& countdown_font);

}  // namespace lumetracharts::engine
