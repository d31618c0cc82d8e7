/*
 * Builds the axes frame of a chart by running one step after another over a shared AxesBuild, each
 * step appending to the same frame. Label order in the frame follows step order, except that
 * trading line labels are inserted ahead of the last-value stacks. Layout and Render passes share
 * this path, and only Render adds crosshair labels and alert geometry.
 */
#include "lumetracharts_engine/axes_frame_build.hpp"

#include <algorithm>
#include <cmath>

#include "axes_frame_steps.hpp"
#include "axis_support.hpp"
#include "lumetracharts_engine/price_alerts.hpp"

namespace lumetracharts::engine {

namespace detail {

std::array<std::uint8_t, 4> outer_corners(std::uint8_t side) {
  return side == SIDE_RIGHT ? std::array<std::uint8_t, 4>{0, 1, 0, 1}
                            : std::array<std::uint8_t, 4>{1, 0, 1, 0};
}

double row_x(const ChartEngine& engine, std::int64_t row) {
  return engine.time_scale.index_to_x(row);
}

}  // namespace detail

// The character count is floored at 1 so the spacing never collapses to zero when the limit is 0.
// With 8 characters and a 12 px font it is 8 * 16 * 5 / 8 = 80.
double render_time_label_spacing(const ChartEngine& engine) {
  const double characters =
      static_cast<double>(std::max<std::uint32_t>(engine.tick_mark_max_character_length, 1));
  return characters * (engine.options.options().layout.font_size + 4.0) * 5.0 / 8.0;
}

AxesFrame build_axes_frame(ChartEngine& engine, double time_label_spacing, const TextMeasure& axis_font,
                           const TextMeasure& countdown_font, AxesFramePass pass) {
  engine.prepare_pane_frames();

  AxesFrame frame;
  frame.hovered_divider = engine.hovered_divider();
  detail::AxesBuild build{engine,
                          axis_font,
                          countdown_font,
                          axis_metrics(engine.options.options()),
                          detail::axis_visible_rows(engine),
                          frame};

  detail::push_price_tick_labels(build);
  if (!build.rows.empty()) {
    detail::push_time_tick_labels(build, time_label_spacing);
    detail::push_primitive_time_labels(build);
  }
  detail::push_rectangle_marks(build);
  detail::push_price_line_labels(build);
  detail::push_horizontal_drawing_labels(build);
  // Trading labels go before the stacks but need the ranges the stacks occupy, so the position is
  // remembered here and used once the stacks exist.
  const std::size_t before_stacks = frame.labels.size();
  std::vector<OccupiedPriceRange> occupied;
  if (!build.rows.empty())
    occupied = detail::push_last_value_stacks(build);
  detail::insert_trading_line_labels(build, before_stacks, occupied);
  if (pass == AxesFramePass::Render) {
    detail::push_crosshair_labels(build);
    build_alert_label_geometry(engine, frame);
  }
  // Starts at 1 because the first pane has nothing above it: three panes give two separators.
  for (std::size_t k = 1; k < engine.panes.size(); ++k)
    frame.pane_separators.push_back(engine.panes[k].top - 1.0);
  return frame;
}

AxesFrame build_layout_axes_frame(ChartEngine& engine, const TextMeasure& axis_font,
                                  const TextMeasure& countdown_font) {
  return build_axes_frame(engine, LAYOUT_TIME_LABEL_SPACING, axis_font, countdown_font,
                          AxesFramePass::Layout);
}

}  // namespace lumetracharts::engine
