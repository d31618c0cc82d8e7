/*
 * Turns pointer positions into a price readout and into changes of the price and time scales.
 * Dragging a price scale, price axis or time axis is a begin, move and end sequence: begin leaves
 * an anchor in the scale itself, and each move works from the state at the press rather than from
 * the previous move, so rounding does not build up. Zooming takes one call and keeps no anchor.
 * Price scales are looked up by pane, kind and overlay id on every call, and a failed lookup
 * changes nothing.
 */
#include "lumetracharts_engine/axis_gestures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lumetracharts_engine/chart_engine.hpp"
#include "saturating_cast.hpp"

namespace lumetracharts::engine {

namespace {

using detail::saturate_i64;

// Only the normal and logarithmic modes take a range by hand.
bool manual_mode(const core::PriceScale& scale) {
  return scale.mode() == core::PriceScaleMode::Normal || scale.mode() == core::PriceScaleMode::Logarithmic;
}

}  // namespace

core::PriceScale* ChartEngine::addressed_scale(std::uint64_t pane, PriceScaleKind kind,
                                               std::uint32_t overlay_id) {
  // The kind is compared as a number, so a value cast from outside the enum is refused before it
  // can select a scale.
  if (pane >= panes.size() ||
      static_cast<std::uint32_t>(kind) > static_cast<std::uint32_t>(PriceScaleKind::Overlay))
    return nullptr;
  // The pointer returned below leads into this pane, so it must not be kept across a change to the
  // pane list.
  Pane& p = panes[pane];
  if (kind == PriceScaleKind::Overlay && p.find_overlay(overlay_id) == nullptr)
    return nullptr;
  return &p.price_scale(kind, overlay_id);
}

std::uint64_t ChartEngine::pane_index_at_y(double y) const {
  if (panes.empty())
    return 0;
  // The last pane takes every y the others leave, NaN included.
  for (std::uint64_t p = 0; p + 1 < panes.size(); ++p) {
    // Half open, so a shared edge belongs to the lower pane: with panes at 0 to 100 and 100 to
    // 200, y 100 answers pane 1.
    if (panes[p].top <= y && y < panes[p].top + panes[p].height)
      return p;
  }
  return panes.size() - 1;
}

std::optional<std::uint64_t> ChartEngine::pane_containing_y(double y) const {
  if (!std::isfinite(y))
    return std::nullopt;
  for (std::uint64_t p = 0; p < panes.size(); ++p) {
    // Both edges count and the first match wins, so with the same two panes y 100 answers pane 0
    // here, unlike pane_index_at_y. A y outside every pane answers nothing.
    if (panes[p].top <= y && y <= panes[p].top + panes[p].height)
      return p;
  }
  return std::nullopt;
}

// The price comes from the series under the pointer if there is one, otherwise from the pane's
// crosshair scale. Without a finite price there is no readout at all, while a missing bar only
// leaves the time unset.
std::optional<PointerReadout> ChartEngine::price_axis_pointer(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y) || !(x >= 0.0 && x <= plot_width))
    return std::nullopt;
  const auto pane = pane_containing_y(y);
  if (!pane)
    return std::nullopt;
  PointerReadout out;
  out.x = x;
  out.y = y;
  out.pane_index = *pane;
  const auto axis = data.axis();
  const auto base_index = time_scale.base_index();
  out.hit_series = hit_test(x, y);
  if (out.hit_series) {
    const auto price = series_y_to_price(*out.hit_series, y);
    if (!price)
      return std::nullopt;
    out.price = *price;
  } else {
    if (time_scale.width() == 0.0 || time_scale.bar_count() == 0 || !base_index)
      return std::nullopt;
    const double right = static_cast<double>(*base_index) + time_scale.right_offset();
    // The leftmost visible index: base 99, offset 0, width 800 and spacing 8 show 100 bars, so
    // left is 99 - 100 + 1 = 0.
    const double left = right - time_scale.width() / time_scale.bar_spacing() + 1.0;
    const std::int64_t first = std::max<std::int64_t>(saturate_i64(std::floor(left)), 0);
    // No bar is in view when the first visible index lies past the last row or past the right
    // edge.
    if (axis.empty() ||
        first > std::min(static_cast<std::int64_t>(axis.size() - 1), saturate_i64(std::ceil(right))))
      return std::nullopt;
    const CrosshairScale cs = crosshair_scale_for_pane(*pane, first);
    if (cs.scale == nullptr || !cs.scale->usable())
      return std::nullopt;
    out.price = cs.scale->coordinate_to_price(y, cs.base);
  }
  if (!std::isfinite(out.price))
    return std::nullopt;

  if (!axis.empty()) {
    const double b = base_index ? static_cast<double>(*base_index) : 0.0;
    // Counts bars back from the right edge: with base 99, offset 0, width 800 and spacing 8, x 399
    // gives 99 - 400 / 8 = 49.
    const double v =
        b + time_scale.right_offset() - (time_scale.width() - 1.0 - x) / time_scale.bar_spacing();
    // Rounding to six decimals first keeps a floating-point excess such as 49.0000000001 from
    // being raised to 50.
    const std::int64_t l = saturate_i64(std::ceil(std::round(v * 1e6) / 1e6));
    out.logical = static_cast<double>(l);
    if (l >= 0 && static_cast<std::uint64_t>(l) < axis.size())
      out.time = static_cast<double>(axis[static_cast<std::size_t>(l)]);
  }
  return out;
}

std::optional<ScaleBinding> ChartEngine::begin_price_scale_drag(std::uint64_t pane, double x, double y) {
  // An empty answer also compares unequal, so a press outside every pane is refused along with one
  // in another pane.
  if (!std::isfinite(y) || pane_containing_y(y) != pane)
    return std::nullopt;
  std::optional<SeriesId> chosen;
  const SeriesRecord* highlighted = series_highlight_ ? live_record(series_highlight_->series) : nullptr;
  if (highlighted != nullptr && highlighted->options.visible && highlighted->pane == pane) {
    // The highlighted series keeps the drag unless another series is hit
    // where it is not.
    chosen = highlighted->id;
    if (hit_test_series(highlighted->id, x, y).kind == HIT_NONE) {
      if (const auto hit = hit_test(x, y))
        chosen = hit;
    }
  } else {
    chosen = hit_test(x, y);
  }
  if (!chosen)
    return std::nullopt;
  const SeriesRecord* record = live_record(*chosen);
  if (record == nullptr || record->pane != pane || pane >= panes.size())
    return std::nullopt;
  core::PriceScale* scale = addressed_scale(pane, record->price_scale.kind, record->price_scale.overlay_id);
  if (scale == nullptr)
    return std::nullopt;
  // The scale records the press here; only one with auto scaling off yields a binding. Its kind
  // and overlay id are what price_scale_drag_to and end_price_scale_drag take.
  scale->begin_scale_drag(y);
  if (scale->auto_scale())
    return std::nullopt;
  return record->price_scale;
}

void ChartEngine::price_scale_drag_to(std::uint64_t pane, PriceScaleKind kind, std::uint32_t overlay_id,
                                      double y) {
  core::PriceScale* scale = addressed_scale(pane, kind, overlay_id);
  if (scale == nullptr)
    return;
  const auto range = scale->range();
  const auto anchor = scale->pan_anchor();
  const auto at_press = scale->gesture_start_range();
  if (!scale->auto_scale() && anchor && range && at_press) {
    // For a range of 100 to 200 over 500 usable pixels this is 0.2, so dragging down 50 pixels
    // shifts the range at the press by 10, to 110 to 210. An inverted scale shifts the other way.
    const double per_pixel = (range->max - range->min) / scale->usable_height();
    double d = y - scale->top() - *anchor;
    if (scale->invert_scale())
      d = -d;
    const double shift = d * per_pixel;
    // A shift that is not finite, as from a pointer that is NaN, puts back the range at the press.
    const core::PriceRange moved =
        std::isfinite(shift) ? core::PriceRange{at_press->min + shift, at_press->max + shift} : *at_press;
    if (moved != *range)
      scale->set_range(moved);
  }
  invalidate_content();
}

// Stretches the range at the press about its centre by how far the pointer has moved towards or
// away from the scale's bottom.
void ChartEngine::price_axis_drag_to(std::uint64_t pane, PriceScaleKind kind, std::uint32_t overlay_id,
                                     double y) {
  core::PriceScale* scale = addressed_scale(pane, kind, overlay_id);
  if (scale == nullptr)
    return;
  const auto anchor = scale->axis_drag_anchor();
  if (manual_mode(*scale) && anchor) {
    scale->set_auto_scale(false);
    // A pointer that is not a number would stretch by the floor factor.
    const auto at_press = std::isfinite(y) ? scale->gesture_start_range() : std::nullopt;
    if (at_press) {
      const double lo = at_press->min;
      const double hi = at_press->max;
      core::PriceRange stretched{lo, hi};
      if (hi - lo != 0.0) {
        const double h = scale->height();
        const double m = (h - 1.0) * 0.2;
        // Both distances are measured from the bottom. With height 401, m is 80; an anchor of 220
        // and a pointer 20 above the bottom give 300 / 100 = 3, and a range of 100 to 200 becomes
        // 0 to 300. The added m keeps the divisor from reaching zero at the bottom of a scale
        // taller than one pixel.
        double k = (*anchor + m) / (std::fmax(h - (y - scale->top()), 0.0) + m);
        // fmax also turns a NaN k into the floor.
        k = std::fmax(k, 0.1);
        if (k != std::numeric_limits<double>::infinity()) {
          const double c = (lo + hi) / 2.0;
          stretched = {(lo - c) * k + c, (hi - c) * k + c};
        }
      }
      scale->set_range(stretched);
    }
  }
  invalidate_content();
}

void ChartEngine::zoom_price_scale(std::uint64_t pane, PriceScaleKind kind, std::uint32_t overlay_id,
                                   double y, double delta) {
  core::PriceScale* scale = addressed_scale(pane, kind, overlay_id);
  if (scale == nullptr)
    return;
  if (manual_mode(*scale) && scale->usable()) {
    const core::PriceRange range = *scale->range();
    // The pointer's place in the range, before the mode's transform.
    const double local = y - scale->top();
    // The distance in pixels from the end where the range's minimum lies: the bottom, or the top
    // when inverted.
    const double d = scale->invert_scale() ? local : scale->height() - 1.0 - local;
    const double p =
        (d - scale->near_margin()) / scale->usable_height() * (range.max - range.min) + range.min;
    scale->set_auto_scale(false);
    // A delta of 1 gives 0.9, so 100 to 200 zoomed at 150 becomes 105 to 195.
    const double f = 1.0 - 0.1 * delta;
    if (!std::isnan(f) && std::isfinite(p)) {
      // Without the lower limit a delta of 10 would collapse the range onto p and a larger one
      // would turn it over.
      const double g = std::clamp(f, 0.05, 20.0);
      scale->set_range({(range.min - p) * g + p, (range.max - p) * g + p});
    }
  }
  invalidate_content();
}

void ChartEngine::time_axis_drag_to(double x) {
  const auto at_press = time_scale.gesture_start();
  const auto anchor = time_scale.scale_start_x();
  if (at_press && anchor) {
    const double w = time_scale.width();
    // Distance from the right edge, held within the width. NaN is passed on so that the finite
    // test below rejects it.
    const auto span = [w](double from) {
      const double v = std::max(w - from, 0.0);
      return std::isnan(v) ? v : std::min(v, w);
    };
    const double a = span(x);
    const double b = span(*anchor);
    // With width 800 and a press at 400, moving to 200 makes the distance 600 instead of 400, so a
    // spacing of 8 becomes 12.
    const double spacing = at_press->bar_spacing * a / b;
    // A spacing that is not a number would be clamped to the minimum, which
    // a pointer outside the window must not do.
    if (a != 0.0 && b != 0.0 && std::isfinite(spacing))
      time_scale.set_bar_spacing(spacing);
  }
  invalidate_content();
}

void ChartEngine::begin_price_axis_drag(std::uint64_t pane, PriceScaleKind kind, std::uint32_t overlay_id,
                                        double y) {
  core::PriceScale* scale = addressed_scale(pane, kind, overlay_id);
  if (scale == nullptr)
    return;
  scale->set_auto_scale(false);
  // A scale already in a gesture keeps its first anchor, so a second begin cannot shift the
  // reference point of a running drag.
  if (manual_mode(*scale) && !scale->axis_drag_anchor() && !scale->gesture_start_range() && scale->usable())
    scale->set_axis_drag_anchor(scale->top() + scale->height() - y);
}

void ChartEngine::end_price_axis_drag(std::uint64_t pane, PriceScaleKind kind, std::uint32_t overlay_id) {
  core::PriceScale* scale = addressed_scale(pane, kind, overlay_id);
  // A scale carries one drag at a time, so ending it clears every anchor.
  if (scale != nullptr && manual_mode(*scale))
    scale->end_gesture();
}

void ChartEngine::end_price_scale_drag(std::uint64_t pane, PriceScaleKind kind, std::uint32_t overlay_id) {
  core::PriceScale* scale = addressed_scale(pane, kind, overlay_id);
  // Requires a pan anchor, so this call leaves a drag that holds only an axis anchor running.
  if (scale != nullptr && !scale->auto_scale() && scale->pan_anchor())
    scale->end_gesture();
}

bool ChartEngine::begin_time_axis_drag(double x) {
  return std::isfinite(x) && time_scale.begin_scale_drag(x);
}

void ChartEngine::end_time_axis_drag() {
  time_scale.end_scale_drag();
}

}  // namespace lumetracharts::engine
