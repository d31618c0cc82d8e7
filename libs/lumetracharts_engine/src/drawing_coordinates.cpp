/*
 * Converts drawing anchors, held as a fractional bar position and a price, to pixels and back, and
 * builds boxes, snapping and scale snapshots on top of that. Going to the screen, the drawing's
 * binding picks one of the pane's price scales, the scale's base value is fetched, then
 * drawing_index_to_x maps the time and the scale maps the price. screen_to_anchor takes the same
 * path backwards, so the two directions have to change together. If the scale is missing or not
 * usable, or the time axis is empty, an anchor conversion reports failure instead of returning a
 * made-up point.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "drawing_support.hpp"

namespace lumetracharts::engine {

namespace {

// The overlay binding pairs with PriceScaleKind::Default here and with default_scale in
// drawing_scale. Both switches must agree, or a price would be mapped on one scale with the base
// value of another.
PriceScaleKind scale_kind(core::DrawingPriceScale binding) {
  switch (binding) {
    case core::DrawingPriceScale::left:
      return PriceScaleKind::Left;
    case core::DrawingPriceScale::overlay:
      return PriceScaleKind::Default;
    case core::DrawingPriceScale::right:
      break;
  }
  return PriceScaleKind::Right;
}

// The rounding factor of a scale's minimum move.
double move_factor(double min_move) {
  // The negated test also sends NaN to the factor 1, before it can reach log10.
  if (!(min_move > 0.0))
    return 1.0;
  // A move of 0.05 gives 1.30, rounded up to 2 digits and a factor of 100. A move of 50 gives a
  // negative count, which the clamp raises to 0 digits and a factor of 1.
  const double digits = std::clamp(std::ceil(-std::log10(min_move)), 0.0, 15.0);
  return std::pow(10.0, digits);
}

}  // namespace

// Estimates 0.6 of the font size per character, so five characters at size 10 come to 30.
// drawing_body_hit uses it when the engine has no text_measurer.
double fallback_text_width(std::string_view text, double font_size) {
  std::uint64_t characters = 0;
  for (const char c : text) {
    // UTF-8 continuation bytes start with the bits 10. Skipping them counts code points, so a
    // two-byte letter adds one.
    if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u)
      ++characters;
  }
  return static_cast<double>(characters) * font_size * 0.6;
}

// The box comes from the anchors alone. Line width, arrow heads and the extent of a text are not
// in it, so a text gives a box of zero size at its anchor.
ScreenBounds drawing_screen_bounds(DrawingKind kind, std::span<const ScreenPoint> points, double width,
                                   double top, double height) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const auto box_of = [](std::span<const ScreenPoint> run) {
    // The box starts inverted, so the first real coordinate sets both sides. With no such
    // coordinate min stays above max, the same empty box that is returned for no points.
    ScreenBounds b{inf, -inf, inf, -inf};
    for (const ScreenPoint& p : run) {
      // NaN is skipped per axis: a point with no valid y still widens the box in x.
      if (!std::isnan(p.x)) {
        b.min_x = std::min(b.min_x, p.x);
        b.max_x = std::max(b.max_x, p.x);
      }
      if (!std::isnan(p.y)) {
        b.min_y = std::min(b.min_y, p.y);
        b.max_y = std::max(b.max_y, p.y);
      }
    }
    return b;
  };
  if (points.empty())
    return {inf, -inf, inf, -inf};
  const ScreenPoint p0 = points[0];
  switch (kind) {
    case DrawingKind::horizontal_line:
      return {0.0, width, p0.y, p0.y};
    case DrawingKind::horizontal_ray:
      return {p0.x, width, p0.y, p0.y};
    case DrawingKind::vertical_line:
      return {p0.x, p0.x, top, top + height};
    case DrawingKind::text:
      return {p0.x, p0.x, p0.y, p0.y};
    case DrawingKind::brush:
    case DrawingKind::path:
      return box_of(points);
    case DrawingKind::trend_line:
    case DrawingKind::rectangle:
      break;
  }
  // The min keeps first() inside the span when a two-point drawing has just one anchor so far.
  return box_of(points.first(std::min<std::size_t>(points.size(), 2)));
}

// Returns a pointer into panes, or null for an index out of range. It must not be kept across a
// change to the pane list.
const core::PriceScale* ChartEngine::drawing_scale(std::uint64_t pane_index,
                                                   core::DrawingPriceScale binding) const {
  if (pane_index >= panes.size())
    return nullptr;
  const Pane& pane = panes[pane_index];
  switch (binding) {
    case core::DrawingPriceScale::left:
      return &pane.left_scale;
    case core::DrawingPriceScale::overlay:
      return &pane.default_scale;
    case core::DrawingPriceScale::right:
      break;
  }
  return &pane.right_scale;
}

double ChartEngine::scale_base_value(std::uint64_t pane_index, core::DrawingPriceScale binding) const {
  if (time_scale.bar_count() == 0)
    return 0.0;
  return scale_base_value_by_id(pane_index, scale_kind(binding), 0);
}

double ChartEngine::right_scale_base_value(std::uint64_t pane_index) const {
  return scale_base_value(pane_index, core::DrawingPriceScale::right);
}

// Gives the x of a bar's centre, counted back from the right edge. With width 800, base index 99,
// no right offset and spacing 10, logical 99 lands at 800 - 0.5 * 10 - 1 = 794 and logical 98 at
// 784.
double drawing_index_to_x(const core::TimeScale& scale, double logical) {
  const auto base = scale.base_index();
  if (scale.width() == 0.0 || scale.bar_count() == 0 || !base)
    return 0.0;
  return scale.width() -
         (static_cast<double>(*base) + scale.right_offset() - logical + 0.5) * scale.bar_spacing() - 1.0;
}

// Inverse of drawing_index_to_x. With the same numbers, x 794 gives 99 - (799 - 794) / 10 = 98.5,
// and the half bar added at the end restores 99.
double drawing_x_to_logical(const core::TimeScale& scale, double x) {
  const auto base = scale.base_index();
  const double b = base ? static_cast<double>(*base) : 0.0;
  const double raw = b + scale.right_offset() - (scale.width() - 1.0 - x) / scale.bar_spacing();
  // Six decimals first, so that a pointer on a bar's x gives the bar's index
  // exactly; the half bar comes after.
  return std::round(raw * 1e6) / 1e6 + 0.5;
}

std::optional<ScreenPoint> ChartEngine::anchor_to_screen(std::uint64_t pane_index,
                                                         core::DrawingPriceScale binding, double logical,
                                                         double price) const {
  const core::PriceScale* scale = drawing_scale(pane_index, binding);
  if (scale == nullptr || !scale->usable() || data.axis().empty())
    return std::nullopt;
  return ScreenPoint{drawing_index_to_x(time_scale, logical),
                     scale->price_to_coordinate(price, scale_base_value(pane_index, binding))};
}

std::optional<DrawingPoint> ChartEngine::screen_to_anchor(std::uint64_t pane_index,
                                                          core::DrawingPriceScale binding, double x,
                                                          double y) const {
  // A NaN or infinite pointer position is refused here, so that it can't end up stored in an
  // anchor.
  if (!std::isfinite(x) || !std::isfinite(y))
    return std::nullopt;
  const core::PriceScale* scale = drawing_scale(pane_index, binding);
  if (scale == nullptr || !scale->usable() || data.axis().empty())
    return std::nullopt;
  return DrawingPoint{drawing_x_to_logical(time_scale, x),
                      scale->coordinate_to_price(y, scale_base_value(pane_index, binding))};
}

std::optional<std::vector<ScreenPoint>> ChartEngine::drawing_screen_points(const Drawing& drawing) const {
  std::vector<ScreenPoint> out;
  if (!drawing_screen_points(drawing, out))
    return std::nullopt;
  return out;
}

// Fills a caller's buffer, so repeated calls can reuse its memory. The buffer is cleared first and
// stays empty on failure. A drawing without points succeeds even when its scale is not usable.
bool ChartEngine::drawing_screen_points(const Drawing& drawing, std::vector<ScreenPoint>& out) const {
  out.clear();
  if (drawing.points.empty())
    return true;
  const core::DrawingPriceScale binding = drawing.style.price_scale_id;
  const core::PriceScale* scale = drawing_scale(drawing.pane_index, binding);
  if (scale == nullptr || !scale->usable() || data.axis().empty())
    return false;
  // The base value is the same for the whole drawing, so it is fetched once, outside the loop.
  const double base = scale_base_value(drawing.pane_index, binding);
  for (const DrawingPoint& p : drawing.points)
    out.push_back({drawing_index_to_x(time_scale, p.logical), scale->price_to_coordinate(p.price, base)});
  return true;
}

// Collects the values that decide where anchors land on screen, for same_context to compare. With
// no usable scale the result keeps its defaults and valid is not set.
DrawingScaleContext ChartEngine::drawing_scale_context(std::uint64_t pane_index,
                                                       core::DrawingPriceScale binding) const {
  DrawingScaleContext c;
  const core::PriceScale* scale = drawing_scale(pane_index, binding);
  if (scale == nullptr || !scale->usable())
    return c;
  c.valid = true;
  c.mode = static_cast<std::uint8_t>(scale->mode());
  c.inverted = scale->invert_scale() ? 1 : 0;
  c.binding = static_cast<std::uint8_t>(binding);
  // The time mapping is linear, so the x of two bars pins down both its offset and its spacing.
  c.x0 = drawing_index_to_x(time_scale, 0.0);
  c.x1 = drawing_index_to_x(time_scale, 1.0);
  const core::PriceRange range = *scale->range();
  c.range_min = range.min;
  c.range_max = range.max;
  // In logarithmic mode the range is held in log units. It is turned back into prices and rounded
  // to the digits of the scale's price step, which drops the noise of the round trip.
  if (scale->mode() == core::PriceScaleMode::Logarithmic) {
    const double f = move_factor(scale->price_step());
    c.range_min = std::round(core::from_log(range.min, scale->log_parameters()) * f) / f;
    c.range_max = std::round(core::from_log(range.max, scale->log_parameters()) * f) / f;
  }
  c.base = scale_base_value(pane_index, binding);
  c.pane_top = panes[pane_index].top;
  c.pane_height = panes[pane_index].height;
  c.plot_width = time_scale.width();
  // The y of the middle price depends on the curve between the two ends, so it can differ where
  // the ends agree.
  c.mid_y = scale->price_to_coordinate((c.range_min + c.range_max) / 2.0, c.base);
  c.scale_factor = scale_factor_;
  c.options_revision = options.revision();
  return c;
}

// Doubles are compared by their bits. A NaN then equals itself, where == would make such a context
// differ from its own copy; the price is that 0.0 and -0.0 count as different.
bool same_context(const DrawingScaleContext& a, const DrawingScaleContext& b) noexcept {
  const auto same = [](double x, double y) {
    return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
  };
  return a.valid == b.valid && a.mode == b.mode && a.inverted == b.inverted && a.binding == b.binding &&
         same(a.x0, b.x0) && same(a.x1, b.x1) && same(a.range_min, b.range_min) &&
         same(a.range_max, b.range_max) && same(a.base, b.base) && same(a.pane_top, b.pane_top) &&
         same(a.pane_height, b.pane_height) && same(a.plot_width, b.plot_width) && same(a.mid_y, b.mid_y) &&
         same(a.scale_factor, b.scale_factor) && a.options_revision == b.options_revision;
}

// When a series point is found, its bar and its y replace the candidate. The y is read back on the
// drawing's own scale; if either step fails, the given logical and price are returned.
DrawingPoint ChartEngine::magnet_anchor(std::uint64_t pane_index, core::DrawingPriceScale binding, double x,
                                        double y, double logical, double price) const {
  if (const auto snapped = snap_price_to_series(pane_index, x, y, true)) {
    if (const auto converted = screen_to_anchor(pane_index, binding, x, snapped->y))
      return {static_cast<double>(snapped->logical), converted->price};
  }
  return {logical, price};
}

std::optional<DrawingPoint> ChartEngine::constrain_anchor(std::uint64_t pane_index,
                                                          core::DrawingPriceScale binding, DrawingKind kind,
                                                          DrawingPoint fixed, DrawingPoint candidate) const {
  const auto f = anchor_to_screen(pane_index, binding, fixed.logical, fixed.price);
  const auto c = anchor_to_screen(pane_index, binding, candidate.logical, candidate.price);
  if (!f || !c)
    return std::nullopt;
  const double dx = c->x - f->x;
  const double dy = c->y - f->y;
  if (kind == DrawingKind::trend_line) {
    // Keeps the length of the line and turns it to the nearest multiple of 45 degrees. An offset
    // of (100, 30) is 104.4 long at 16.7 degrees, so it becomes (104.4, 0). The work is done in
    // pixels because bars and prices share no unit.
    const double r = std::hypot(dx, dy);
    if (r == 0.0)
      return candidate;
    constexpr double step = std::numbers::pi / 4.0;
    const double a = std::round(std::atan2(dy, dx) / step) * step;
    return screen_to_anchor(pane_index, binding, f->x + r * std::cos(a), f->y + r * std::sin(a));
  }
  if (kind == DrawingKind::rectangle) {
    // The longer side wins and the signs keep the quadrant: an offset of (30, -50) becomes (50,
    // -50).
    const double d = std::max(std::fabs(dx), std::fabs(dy));
    return screen_to_anchor(pane_index, binding, f->x + std::copysign(d, dx), f->y + std::copysign(d, dy));
  }
  return candidate;
}

}  // namespace lumetracharts::engine
