/*
 * Sizes the plot area of a chart from what its axes need. The time axis takes its height off the
 * bottom, and the widest price axes found in the panes take their widths off the left and right.
 * Applying widths can change what is measured next, so compute_host_layout measures, applies and
 * measures again, with one more round when the two results differ. Everything is written into the
 * engine, and the layout generation comes back as the revision that was laid out.
 */
#include "lumetracharts_engine/host_layout.hpp"

#include <cmath>

#include "fatal_error.hpp"
#include "lumetracharts_engine/axis_metrics.hpp"

namespace lumetracharts::engine {

namespace {

struct SideWidths {
  double left = 0.0;
  double right = 0.0;
};

// Takes the maximum over the panes, not the sum, so that all panes share one left and one right
// plot edge.
SideWidths measure_sides(ChartEngine& engine, const TextMeasure& axis_font, const TextMeasure& countdown_font,
                         FrameBuildCounters& counters) {
  ++counters.host_layout_passes;
  measure_main_price_axes(engine, axis_font, countdown_font);
  measure_overlay_price_axes(engine, axis_font, countdown_font);
  SideWidths widths;
  for (std::uint64_t p = 0; p < engine.panes.size(); ++p) {
    widths.right = std::fmax(widths.right, price_axis_side_width(engine, p, SIDE_RIGHT));
    widths.left = std::fmax(widths.left, price_axis_side_width(engine, p, SIDE_LEFT));
  }
  return widths;
}

void apply_sides(ChartEngine& engine, const SideWidths& widths) {
  engine.plot_left = widths.left;
  engine.left_axis_width = widths.left;
  engine.right_axis_width = widths.right;
  // Never below 1: a host 100 wide with 60 on each side gives 1, not -20, and the time scale
  // always gets a positive width.
  engine.plot_width = std::fmax(engine.width() - widths.left - widths.right, 1.0);
  engine.time_scale.set_width(engine.plot_width);
  engine.prepare_pane_frames();
}

}  // namespace

double time_axis_height(const ChartEngine& engine) {
  if (!engine.time_scale_visible)
    return 0.0;
  const double f = engine.options.options().layout.font_size;
  // Font size 12 gives 11 + 1 + 9 = 21, the same height used when the size is not a positive
  // finite number.
  const double h0 = std::isfinite(f) && f > 0.0 ? std::ceil(f * 11.0 / 12.0 + 1.0 + 3.0 + 3.0 + 3.0) : 21.0;
  // Rounds an odd height up to an even one, so 21 becomes 22.
  const double h1 = std::fmod(h0, 2.0) != 0.0 ? h0 + 1.0 : h0;
  // fmax keeps h1 when the minimum is NaN.
  return std::fmax(h1, engine.time_axis_minimum_height);
}

double price_axis_side_width(const ChartEngine& engine, std::uint64_t pane_index, std::uint8_t side) {
  if (pane_index >= engine.panes.size())
    detail::fatal_error("price axis widths are asked of a live pane");
  const Pane& pane = engine.panes[pane_index];
  const auto& opts = engine.options.options();
  // Axes on the same side stand next to each other, so their widths add up. A hidden scale adds
  // nothing.
  double sum = 0.0;
  pane.visit_scales_on_side(side, [&](const ScaleBinding& b) {
    switch (b.kind) {
      case PriceScaleKind::Right:
        if (opts.right_price_scale.visible)
          sum += engine.right_scale_width;
        break;
      case PriceScaleKind::Left:
        if (opts.left_price_scale.visible)
          sum += engine.left_scale_width;
        break;
      case PriceScaleKind::Overlay:
        if (const OverlayScale* overlay = pane.find_overlay(b.overlay_id); overlay && overlay->visible)
          sum += overlay->axis_width;
        break;
      default:
        break;
    }
    return true;
  });
  return sum;
}

std::uint64_t compute_host_layout(ChartEngine& engine, const TextMeasure& axis_font,
                                  const TextMeasure& countdown_font) {
  FrameBuildCounters& counters = engine.frame_build_counters_;
  ++counters.host_layouts;
  engine.apply_axis_font_size();
  engine.plot_height = std::fmax(engine.height() - time_axis_height(engine), 1.0);
  if (!engine.panes.empty())
    engine.layout_panes();

  const SideWidths first = measure_sides(engine, axis_font, countdown_font, counters);
  apply_sides(engine, first);
  SideWidths result = measure_sides(engine, axis_font, countdown_font, counters);
  if (!(result.left == first.left && result.right == first.right)) {
    apply_sides(engine, result);
    // No fourth pass: the time scale and the pane frames keep the second
    // pass's widths when the third disagrees.
    result = measure_sides(engine, axis_font, countdown_font, counters);
  }

  // These fields take the last measurement in every case, including the one above where the time
  // scale keeps the earlier widths.
  engine.plot_left = result.left;
  engine.left_axis_width = result.left;
  engine.right_axis_width = result.right;
  engine.plot_width = std::fmax(engine.width() - result.left - result.right, 1.0);
  // The record's sizes are frame inputs: taking them now moves the layout
  // generation once here instead of at the next frame.
  engine.prepare_frame();
  engine.laid_out_revision = engine.generations().layout_generation;
  // Without panes the sizes are still stored, but the layout does not count as valid.
  engine.layout_valid = !engine.panes.empty();
  return engine.laid_out_revision;
}

}  // namespace lumetracharts::engine
