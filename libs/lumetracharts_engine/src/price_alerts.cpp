/*
 * Stores the chart's price alerts and runs the button beside the price axis that asks for a new
 * one. The button's place and price are computed afresh from the crosshair by
 * alert_label_geometry, which both the hit test and the drawing use, so they agree for the same
 * state. A hit queues an event that the host collects through drain_events. Alerts refer to panes
 * by position and are renumbered when a pane goes away.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "lumetracharts_core/css_color.hpp"
#include "lumetracharts_engine/axis_labels.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/price_alerts.hpp"
#include "lumetracharts_render/crosshair_icon.hpp"
#include "saturating_cast.hpp"

namespace lumetracharts::engine {

namespace {

// Colours here are packed with red in the top byte and alpha in the lowest; this opaque dark grey
// is used when the configured colour cannot be parsed.
constexpr std::uint32_t kButtonColor = 0x262626FFu;

PriceAlertError alert_error(std::string message) {
  return PriceAlertError{std::move(message), 3};
}

// Moves a channel 30 percent of the way to white: 38 gives 217 * 0.3 + 38 = 103.1, so 103, and 255
// stays 255.
std::uint8_t lighten(std::uint8_t c) {
  const double v = std::round((255.0 - c) * 0.3 + c);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

bool live_visible(const ChartEngine& engine, const SeriesRecord& record) {
  return !record.removed && record.options.visible && engine.find_series(record.id) == &record;
}

}  // namespace

// The list is replaced whole or not at all: it is assigned after all alerts have passed, so on an
// error the previous alerts stay. The first failure in list order is the one reported.
torvelane::foundation::Result<void, PriceAlertError> ChartEngine::replace_price_alerts(
    std::vector<ChartPriceAlert> alerts) {
  using torvelane::foundation::fail;
  // Tested first because the limit also bounds the quadratic duplicate scan below.
  if (alerts.size() > MAX_PRICE_ALERTS)
    return fail(PriceAlertError{"alert snapshot exceeds " + std::to_string(MAX_PRICE_ALERTS) + " lines", 10});
  for (std::size_t i = 0; i < alerts.size(); ++i) {
    const ChartPriceAlert& alert = alerts[i];
    if (alert.id.empty() || alert.id.size() > MAX_ALERT_ID_BYTES)
      return fail(
          alert_error("AlertId must contain 1..=" + std::to_string(MAX_ALERT_ID_BYTES) + " UTF-8 bytes"));
    if (!std::isfinite(alert.price))
      return fail(alert_error("alert price must be finite"));
    if (alert.label && alert.label->size() > MAX_ALERT_LABEL_BYTES)
      return fail(
          alert_error("alert label exceeds " + std::to_string(MAX_ALERT_LABEL_BYTES) + " UTF-8 bytes"));
    // Lists are at most 4,096 long and checked once per replacement, so the
    // quadratic scan stays below ten million byte compares.
    for (std::size_t j = 0; j < i; ++j) {
      if (alerts[j].id == alert.id)
        return fail(alert_error("duplicate alert id '" + alert.id + "'"));
    }
  }
  price_alerts = std::move(alerts);
  invalidate_price_alerts();
  return {};
}

// Hands over the queued events oldest first and leaves the queue empty.
std::vector<ChartEvent> ChartEngine::drain_events() {
  std::vector<ChartEvent> out(events.begin(), events.end());
  events.clear();
  return out;
}

void ChartEngine::push_alert_request(std::size_t pane, double price, std::uint8_t side) {
  bump_counter(alert_request_counter);
  // A full queue drops its oldest event to make room, so the newest request is kept.
  if (events.size() >= MAX_CHART_EVENTS)
    events.pop_front();
  events.push_back(ChartEvent{pane, price, alert_request_counter, 0, 0, side});
}

void ChartEngine::renumber_price_alerts(std::uint64_t removed_pane) {
  // An alert of the removed pane has nowhere to be drawn; left in place it
  // would show in whichever pane moved up into its position.
  const auto before = price_alerts.size();
  std::erase_if(price_alerts, [&](const ChartPriceAlert& a) { return a.pane_index == removed_pane; });
  bool moved = price_alerts.size() != before;
  // The pane is gone already: the last position that held a pane is the new
  // count. An alert beyond it named no pane and moves with none.
  const std::uint64_t last_pane = panes.size();
  // After pane 1 of three is removed, last_pane is 2: an alert at 0 stays, one at 2 moves to 1,
  // and one at 5 is left alone.
  for (ChartPriceAlert& alert : price_alerts) {
    if (alert.pane_index > removed_pane && alert.pane_index <= last_pane) {
      --alert.pane_index;
      moved = true;
    }
  }
  if (moved)
    invalidate_price_alerts();
}

// Early exits return a default-built geometry; callers recognise it by comparing side with
// ALERT_BUTTON_NONE and must do so before using other fields.
AlertLabelGeometry ChartEngine::alert_label_geometry() const {
  const AlertLabelGeometry none;
  const core::ChartOptions& o = options.options();
  if (crosshair_mode_ == CROSSHAIR_HIDDEN || !o.crosshair.horz_line.label_visible)
    return none;
  // A click during a drawing gesture belongs to the drawing, not to a new alert.
  if (edit_gesture_ || placement || brush_stroke_)
    return none;
  const auto point = crosshair_point();
  if (!point)
    return none;
  const auto pane = pane_containing_y(point->y);
  if (!pane)
    return none;
  const VisibleRange range = frame_visible_range();
  if (range.empty())
    return none;

  ScaleBinding binding{PriceScaleKind::Right, 0};
  std::uint8_t side = 0;
  // The first live, visible series of the pane that is not on the default scale decides the axis.
  // An overlay series in that place means no button, and without a deciding series the right axis
  // is kept.
  for (const SeriesRecord& record : series_) {
    if (!live_visible(*this, record) || record.pane != *pane ||
        record.price_scale.kind == PriceScaleKind::Default)
      continue;
    if (record.price_scale.kind == PriceScaleKind::Overlay)
      return none;
    if (record.price_scale.kind == PriceScaleKind::Left) {
      binding.kind = PriceScaleKind::Left;
      side = 1;
    }
    break;
  }
  const auto box = price_axis_box(*pane, binding.kind, 0);
  if (!box)
    return none;
  const SeriesRecord* owner = series_on_scale(*this, *pane, binding.kind, 0);
  if (owner == nullptr)
    return none;
  const core::PriceScale& scale = panes[*pane].price_scale(binding.kind, 0);
  if (!scale.usable())
    return none;
  const SeriesRow base = series_row_at(owner->id, range.first);
  if (!base.has_finite_value)
    return none;

  AlertLabelGeometry out;
  out.pane = *pane;
  out.side = side;
  // The price is computed from this y and not from the raw crosshair point, so the button's height
  // and its price belong together.
  out.y = crosshair_price_at(*pane, point->x, point->y, range.first).y;
  out.price = scale.coordinate_to_price(out.y, base.value);
  const double min_move = owner->options.price_format.min_move;
  // Snaps to the nearest multiple of the price step: 101.237 with a step of 0.05 gives 2025 steps,
  // or 101.25. An unusable step leaves the price unrounded.
  if (std::isfinite(min_move) && min_move > 0.0)
    out.price = std::round(out.price / min_move) * min_move;
  // A multiple of 0.01 is rarely a double: the text is written at the
  // series' precision instead of from the value's shortest digits.
  out.price_text = format_series_price(*this, *owner, out.price);
  const double f = o.layout.font_size;
  // A font size of 12 gives 11 + 8 = 19, the same size as the fallback.
  out.size = std::isfinite(f) && f > 0.0 ? f * 11.0 / 12.0 + 8.0 : 19.0;
  // The axis box includes plot_left, whereas the button's x counts from the plot's left edge. On
  // either side the button lies within the plot, touching the axis: a right axis at 400 and size
  // 19 give x = 381.
  const double left = box->x - plot_left;
  out.x = box->side == SIDE_RIGHT ? left - out.size : left + box->width;
  return out;
}

bool ChartEngine::hit_alert_label(double x, double y) {
  const AlertLabelGeometry g = alert_label_geometry();
  if (g.side == ALERT_BUTTON_NONE)
    return false;
  const double half = g.size / 2.0;
  // y is the button's centre but x its left edge. The negated form also turns NaN coordinates into
  // a miss.
  if (!(x >= g.x && x <= g.x + g.size && y >= g.y - half && y <= g.y + half))
    return false;
  push_alert_request(static_cast<std::size_t>(g.pane), g.price, g.side);
  return true;
}

void build_alert_label_geometry(ChartEngine& engine, AxesFrame& out) {
  const AlertLabelGeometry g = engine.alert_label_geometry();
  if (g.side == ALERT_BUTTON_NONE)
    return;
  std::uint32_t color =
      core::parse_css_color(engine.options.options().crosshair.horz_line.label_background_color)
          .value_or(kButtonColor);
  const double half = g.size / 2.0;
  // Lightens the button under the pointer, using the same bounds as hit_alert_label; the alpha
  // byte is kept.
  if (engine.pointer()) {
    const double px = engine.pointer()->x;
    const double py = engine.pointer()->y;
    if (px >= g.x && px <= g.x + g.size && py >= g.y - half && py <= g.y + half) {
      const auto r = lighten(static_cast<std::uint8_t>(color >> 24));
      const auto gr = lighten(static_cast<std::uint8_t>(color >> 16));
      const auto b = lighten(static_cast<std::uint8_t>(color >> 8));
      color =
          (std::uint32_t{r} << 24) | (std::uint32_t{gr} << 16) | (std::uint32_t{b} << 8) | (color & 0xFFu);
    }
  }
  // Frame labels are placed in chart coordinates, so plot_left is added back.
  const double left = engine.plot_left + g.x;
  AxisLabel label;
  label.box = AxisLabelBox{LABEL_BOXED, left, g.y - half, g.size, g.size, color};
  label.text_x = left + half;
  label.text_y = g.y;
  label.font_scale = AXIS_LABEL_FONT_SCALE;
  label.corners =
      g.side == 0 ? std::array<std::uint8_t, 4>{1, 0, 1, 0} : std::array<std::uint8_t, 4>{0, 1, 0, 1};
  label.text_color = 0xFFFFFFFFu;
  label.bold = 0;
  label.align = 2;
  label.axis = static_cast<std::uint8_t>(LabelAxis::Price);
  push_frame_label(out.labels, std::move(label));

  const double inner = 0.9 * g.size;
  const double whole = std::round(engine.scale_factor() * inner);
  // Converting an out-of-range double to an integer is undefined, so NaN and non-positive values
  // become 0 and huge ones saturate before the cast. The clamp then yields at least 1. Size 19 at
  // scale factor 2 gives round(34.2) = 34 pixels.
  std::uint32_t pixels = !(whole > 0.0)          ? 0u
                         : whole >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max()
                                                 : static_cast<std::uint32_t>(whole);
  pixels = std::clamp<std::uint32_t>(pixels, 1, render::MAX_CROSSHAIR_ICON_SIZE);
  // The mask is cached on the engine and rebuilt when its pixel size changes, not on each frame.
  if (!engine.alert_icon_mask || engine.alert_icon_pixels != pixels) {
    engine.alert_icon_mask = render::crosshair_icon(pixels).pixels;
    engine.alert_icon_pixels = pixels;
  }
  out.alert_button = AlertButtonIcon{engine.alert_icon_mask, pixels, left + (g.size - inner) / 2.0,
                                     g.y - inner / 2.0, inner};
}

}  // namespace lumetracharts::engine
