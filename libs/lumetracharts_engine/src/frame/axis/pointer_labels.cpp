/*
 * Builds the labels that follow the pointer and those of trading lines. Crosshair labels are
 * produced per visible price axis and once for the time axis, and only while no gesture owns the
 * pointer. Trading labels for positions, orders and alerts are gathered in a separate list, tested
 * against the ranges the last-value stacks occupy, and then spliced into the frame at a given
 * index. Prices are written through the series of the scale where one is available, else through a
 * default format.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "axes_frame_steps.hpp"
#include "axis_support.hpp"
#include "lumetracharts_core/css_color.hpp"
#include "lumetracharts_engine/axis_label_commands.hpp"
#include "lumetracharts_engine/axis_labels.hpp"
#include "lumetracharts_engine/crosshair.hpp"
#include "lumetracharts_engine/trading_labels.hpp"

namespace lumetracharts::engine::detail {

namespace {

constexpr std::uint32_t kCrosshairLabelFallback = 0x262626FFu;
constexpr std::uint32_t kTriggeredAlert = 0x787B86FFu;
constexpr std::uint32_t kArmedAlert = 0xF59E0AFFu;
constexpr std::uint32_t kMutedFallback = 0xB7B7B7FFu;

// Side 2 maps to Default, which push_line_price_label rejects, so such a line gets no axis label.
PriceScaleKind alert_scale_kind(std::uint8_t side) {
  switch (side) {
    case 0:
      return PriceScaleKind::Right;
    case 2:
      return PriceScaleKind::Default;
    default:
      return PriceScaleKind::Left;
  }
}

// Written like the scale's own labels when the scale has a series with a finite value at the first
// visible row, which serves as the base for percentage modes. Otherwise the plain price is
// written, so an alert keeps its text when no bar is in view.
std::string alert_text(const AxesBuild& build, const ChartPriceAlert& alert, PriceScaleKind kind) {
  const ChartEngine& engine = build.engine;
  if (!build.rows.empty() && alert.pane_index < engine.panes.size()) {
    if (const SeriesRecord* s = series_on_scale(engine, alert.pane_index, kind, 0)) {
      const SeriesRow base = engine.series_row_at(s->id, build.rows.first);
      if (base.has_finite_value) {
        const core::PriceScale& scale = engine.panes[alert.pane_index].price_scale(kind, 0);
        return displayed_value_text(engine, s, scale, alert.price, base.value);
      }
    }
  }
  return default_price_text(engine, alert.price);
}

// Exactly the trading precision's decimals when the host set one, else the
// default format.
std::string trading_price_text(const ChartEngine& engine, double price) {
  if (engine.trading_price_precision)
    return format_trading_price(engine, price);
  return default_price_text(engine, price);
}

// The tests run in priority order and the first match wins: style decides before side, side before
// flags, flags before line type. An order with style 0 and side 1 thus gets 7, not 6.
std::size_t order_color_index(const OrderLine& order) {
  if (order.style == 0 || order.style == 2 || order.style == 5)
    return 7;
  if (order.style == 6 || order.style == 7 || order.style == 8)
    return 8;
  if (order.side == 1)
    return 6;
  if (order.side == 2)
    return 5;
  if (order.flags == 1)
    return 2;
  if (order.line_type == 1 && order.style != 4)
    return 0;
  return 1;
}

std::uint32_t alert_color(const ChartEngine& engine, std::uint8_t status) {
  if (status == 2)
    return kTriggeredAlert;
  if (status == 1)
    return kArmedAlert;
  const auto muted = core::parse_css_color(engine.options.options().layout.muted_text_color);
  return muted ? opaque(*muted) : kMutedFallback;
}

// Adds one label for each price axis of the pane under the pointer. An axis is passed over when it
// has no box, no series, an unusable scale or no finite base value, without affecting the others.
void push_crosshair_price_labels(AxesBuild& build, double x, double y) {
  const ChartEngine& engine = build.engine;
  const auto pane_index = engine.pane_containing_y(y);
  if (!pane_index)
    return;
  const Pane& pane = engine.panes[*pane_index];
  // The height comes from the crosshair's resolved price point rather than the raw pointer y, so
  // box, text and price agree on one position.
  const double label_y = engine.crosshair_price_at(*pane_index, x, y, build.rows.first).y;
  const double bh = build.metrics.font + 8.0;
  const std::uint32_t fill =
      core::parse_css_color(engine.options.options().crosshair.horz_line.label_background_color)
          .value_or(kCrosshairLabelFallback);
  std::vector<ScaleBinding> scales{{PriceScaleKind::Right, 0}, {PriceScaleKind::Left, 0}};
  for (const OverlayScale& overlay : pane.overlays)
    scales.push_back({PriceScaleKind::Overlay, overlay.id});
  for (const ScaleBinding& binding : scales) {
    const auto axis = engine.price_axis_box(*pane_index, binding.kind, binding.overlay_id);
    if (!axis)
      continue;
    const SeriesRecord* series = series_on_scale(engine, *pane_index, binding.kind, binding.overlay_id);
    if (series == nullptr)
      continue;
    const core::PriceScale& scale = pane.price_scale(binding.kind, binding.overlay_id);
    if (!scale.usable())
      continue;
    const SeriesRow base = engine.series_row_at(series->id, build.rows.first);
    if (!base.has_finite_value)
      continue;
    const double price = scale.coordinate_to_price(label_y, base.value);
    // coordinate_to_price answers prices on every scale, so the label shows
    // the scale's value of that price.
    std::string text =
        format_series_price_label(engine, *series, scale, displayed_value(scale, price, base.value));
    const double bw = build.axis_font.text_width(text, REGULAR_TEXT_WEIGHT) + LABEL_PADDING;
    const bool left = axis->side == SIDE_LEFT;
    AxisLabel label;
    // The box hugs the plot: on a left axis its right edge meets the axis' right edge, on a right
    // axis its left edge meets the axis' left edge.
    label.box = AxisLabelBox{
        LABEL_BOXED, left ? axis->x + axis->width - bw : axis->x, label_y - bh / 2.0, bw, bh, fill};
    label.text = std::move(text);
    label.text_x = left ? axis->x + axis->width - LABEL_TEXT_INSET : axis->x + LABEL_TEXT_INSET;
    label.text_y = label_y;
    label.corners = outer_corners(axis->side);
    label.text_color = contrast_text_color(engine, fill);
    label.align = left ? 1 : 0;
    label.axis = static_cast<std::uint8_t>(LabelAxis::Price);
    push_frame_label(build.frame.labels, std::move(label));
  }
}

void push_crosshair_time_label(AxesBuild& build, double x) {
  const ChartEngine& engine = build.engine;
  const std::int64_t row = engine.crosshair_row_at(x);
  // The row may lie before the first or after the last bar, where there is no time to write.
  const std::span<const std::int64_t> times = engine.data.axis();
  if (row < 0 || static_cast<std::uint64_t>(row) >= times.size())
    return;
  std::string text = format_crosshair_time_label(engine, times[static_cast<std::size_t>(row)]);
  const double bw = build.axis_font.text_width(text, REGULAR_TEXT_WEIGHT) + LABEL_PADDING;
  const double left = engine.plot_left;
  const double width = engine.time_scale.width();
  // Centers the box on the bar and keeps it within the plot. The fmax holds the upper bound at or
  // above the lower one, as std::clamp requires: with left 50, width 60 and a box of 80, the
  // bounds are 50 and 50 rather than 50 and 30.
  const double box_x = std::clamp(left + engine.time_scale.index_to_x(row) - bw / 2.0, left,
                                  std::fmax(left, left + width - bw));
  const std::uint32_t fill =
      core::parse_css_color(engine.options.options().crosshair.vert_line.label_background_color)
          .value_or(kCrosshairLabelFallback);
  const double axis_top = engine.plot_height;
  AxisLabel label;
  label.box = AxisLabelBox{LABEL_BOXED, box_x, axis_top, bw, build.metrics.time_label_height, fill};
  label.text = std::move(text);
  label.text_x = box_x + bw / 2.0;
  label.text_y = axis_top + build.metrics.font / 2.0 + 7.0;
  label.corners = HANGING_CORNERS;
  label.text_color = contrast_text_color(engine, fill);
  label.align = 2;
  label.axis = static_cast<std::uint8_t>(LabelAxis::CrosshairTime);
  push_frame_label(build.frame.labels, std::move(label));
}

}  // namespace

// Must run after the last-value stacks are built, since `occupied` describes them, and `at` must
// be the label count taken just before they were pushed. Labels keep the order positions, orders,
// alerts.
void insert_trading_line_labels(AxesBuild& build, std::size_t at,
                                const std::vector<OccupiedPriceRange>& occupied) {
  const ChartEngine& engine = build.engine;
  if (engine.price_alerts.empty() && engine.position_lines.empty() && engine.order_lines.empty())
    return;
  std::vector<AxisLabel> trading;
  LineLabelContext context{engine,   build.axis_font, build.metrics.font,
                           occupied, trading,         build.metrics.label_background};
  const auto color_at = [&](std::size_t index) {
    // The host's palette may be shorter than the indices used here; anything past its end takes
    // the first default color.
    return index < engine.trading_colors.size() ? engine.trading_colors[index] : DEFAULT_TRADING_COLORS[0];
  };
  for (const PositionLine& line : engine.position_lines)
    push_line_price_label(context, line.pane_index, alert_scale_kind(line.price_scale_kind), line.price,
                          trading_price_text(engine, line.price), color_at(std::size_t{line.color_index} + 1),
                          true, true);
  for (const OrderLine& order : engine.order_lines) {
    // While an order is being dragged, its label shows and follows the drag price; the stored
    // price is left alone.
    const bool dragged =
        engine.order_drag.state == ORDER_DRAG_ACTIVE && engine.order_drag.order_id == order.id;
    const double price = dragged ? engine.order_drag.price : order.price;
    const std::uint32_t color = color_at(order_color_index(order));
    const PriceScaleKind kind = alert_scale_kind(order.price_scale_kind);
    // Only style 4 is filled, and even that falls back to an outline when it would overlap an
    // occupied range.
    push_line_price_label(context, order.pane_index, kind, price, trading_price_text(engine, price), color,
                          order.style == 4, true);
    // The second price gets its own label, outlined in all cases, and does not follow a drag.
    if (order.line_type == 3 && order.second_price)
      push_line_price_label(context, order.pane_index, kind, *order.second_price,
                            trading_price_text(engine, *order.second_price), color, false, true);
  }
  for (const ChartPriceAlert& alert : engine.price_alerts) {
    const PriceScaleKind kind = alert_scale_kind(alert.price_scale_side);
    // Alerts pass false for outlining on collision, so they stay filled even over an occupied
    // range.
    push_line_price_label(context, alert.pane_index, kind, alert.price, alert_text(build, alert, kind),
                          alert_color(engine, alert.status), true, false);
  }
  auto& labels = build.frame.labels;
  // The index is capped at the list size so the insertion point stays valid.
  labels.insert(labels.begin() + static_cast<std::ptrdiff_t>(std::min(at, labels.size())),
                std::make_move_iterator(trading.begin()), std::make_move_iterator(trading.end()));
}

void push_crosshair_labels(AxesBuild& build) {
  const ChartEngine& engine = build.engine;
  // The pointer belongs to a gesture while one is in progress.
  const std::uint64_t drag = engine.order_drag.state;
  // Placing a drawing, brushing and editing each suppress the labels, as does any order drag state
  // that is neither idle nor above 7.
  if (build.rows.empty() || engine.crosshair_mode() == CROSSHAIR_HIDDEN || engine.placement ||
      engine.brush_stroke() || engine.edit_gesture() || !(drag == ORDER_DRAG_IDLE || drag > 7))
    return;
  const auto point = engine.crosshair_point();
  if (!point)
    return;
  const auto& crosshair = engine.options.options().crosshair;
  if (crosshair.horz_line.label_visible)
    push_crosshair_price_labels(build, point->x, point->y);
  // The time label also needs the pointer to be no further right than the time scale, since beyond
  // it there is no bar to name. Price labels have no such limit.
  if (crosshair.vert_line.label_visible && point->x <= engine.time_scale.width() && engine.time_scale_visible)
    push_crosshair_time_label(build, point->x);
}

}  // namespace lumetracharts::engine::detail
