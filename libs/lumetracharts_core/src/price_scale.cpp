/*
 * Maps prices to vertical coordinates and back through an internal value whose meaning depends on
 * the mode: the price itself, its logarithm, or a percentage or index relative to a base. The
 * visible range is stored in those internal units, so changing the mode or the logarithm
 * parameters means converting or dropping it. Setters and range updates bump a shared revision
 * when something really changes. Drags first save an anchor and the starting range, which stay in
 * place until end_gesture clears them.
 */
#include "lumetracharts_core/price_scale.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "detail/scale_support.hpp"

namespace lumetracharts::core {

namespace {

constexpr double kLogZero = 1e-15;

double sign_of(double value) {
  return value < 0.0 ? -1.0 : 1.0;
}

// Casting a double outside the integer's range is undefined behaviour, so the ends are clamped and
// NaN becomes 0 before the cast.
std::int32_t saturating_i32(double value) {
  if (std::isnan(value))
    return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

PriceRange ordered(double a, double b) {
  return a <= b ? PriceRange{a, b} : PriceRange{b, a};
}

}  // namespace

// Negative prices mirror positive ones, which lets the scale cross zero. The offset keeps the
// logarithm finite near zero: with exponent 4 and offset 0.0001, a price of 100 maps to about 6,
// and tiny prices approach 0.
double to_log(double value, LogParameters parameters) {
  if (std::fabs(value) < kLogZero)
    return 0.0;
  return sign_of(value) * (std::log10(std::fabs(value) + parameters.offset) + parameters.exponent);
}

double from_log(double value, LogParameters parameters) {
  if (std::fabs(value) < kLogZero)
    return 0.0;
  return sign_of(value) * (std::pow(10.0, std::fabs(value) - parameters.exponent) - parameters.offset);
}

void PriceScale::bump() {
  detail::bump_revision(revision_);
}

// Bumps the revision only when the value differs. NaN never equals itself and would bump on each
// call, so the setters taking doubles reject non-finite input before coming here.
template <typename T>
void PriceScale::assign(T& field, T value) {
  if (field != value) {
    field = std::move(value);
    bump();
  }
}

// The margin at the end where the range minimum sits: the bottom normally, the top when inverted.
// It adds a share of the height to a fixed pixel amount, so 0.1 of 400 plus 5 pixels gives 45.
double PriceScale::near_margin() const {
  return invert_scale_ ? top_margin_ * height_ + top_margin_pixels_
                       : bottom_margin_ * height_ + bottom_margin_pixels_;
}

double PriceScale::far_margin() const {
  return invert_scale_ ? bottom_margin_ * height_ + bottom_margin_pixels_
                       : top_margin_ * height_ + top_margin_pixels_;
}

double PriceScale::usable_height() const {
  return height_ - near_margin() - far_margin() - 1.0;
}

// A flat range counts as unusable because internal_at and the projection work with the span
// between its ends. Callers must check this before internal_at, which dereferences range_
// unconditionally.
bool PriceScale::usable() const {
  return height_ != 0.0 && range_ && range_->max != range_->min;
}

double PriceScale::to_internal(double price, double base) const {
  switch (mode_) {
    case PriceScaleMode::Normal:
      return price;
    case PriceScaleMode::Logarithmic:
      return to_log(price, log_parameters());
    case PriceScaleMode::Percentage: {
      // A price of 55 on base 50 gives 10. On base -50, a price of -45 gives -10 and is negated to
      // 10, so a higher price still has a higher internal value.
      const double percent = (price - base) * 100.0 / base;
      return base < 0.0 ? -percent : percent;
    }
    case PriceScaleMode::IndexedTo100: {
      const double indexed = (price - base) * 100.0 / base + 100.0;
      return base < 0.0 ? -indexed : indexed;
    }
  }
  return price;
}

std::optional<PriceRange> PriceScale::range_to_internal(PriceRange prices, double base) const {
  const double a = to_internal(prices.min, base);
  const double b = to_internal(prices.max, base);
  // A zero base makes the percentage divisions yield infinity or NaN, and such a range is refused
  // here.
  if (!std::isfinite(a) || !std::isfinite(b))
    return std::nullopt;
  // A negative base reverses the order of the ends.
  return ordered(a, b);
}

double PriceScale::local_y_of(double internal) const {
  return PriceProjection(*this).local_y(internal);
}

double PriceScale::internal_at(double local_y) const {
  // The distance from the end holding the minimum. The last pixel row is height - 1, so with
  // height 101 and no margins, local y 100 gives the minimum and local y 0 gives the maximum.
  const double d = invert_scale_ ? local_y : height_ - 1.0 - local_y;
  return (d - near_margin()) / usable_height() * (range_->max - range_->min) + range_->min;
}

// Takes a snapshot of the scale's geometry, so later changes to the scale do not reach these
// copied fields. The range-dependent ones are filled only for a usable scale.
PriceProjection::PriceProjection(const PriceScale& scale)
    : scale_(&scale),
      normal_(scale.mode() == PriceScaleMode::Normal),
      usable_(scale.usable()),
      invert_(scale.invert_scale()),
      bottom_(scale.height() - 1.0),
      top_(scale.top()) {
  if (usable_) {
    min_ = scale.range()->min;
    span_ = scale.range()->max - scale.range()->min;
    usable_height_ = scale.usable_height();
    near_margin_ = scale.near_margin();
  }
}

double PriceScale::price_to_coordinate(double price, double base) const {
  return PriceProjection(*this)(price, base);
}

double PriceScale::coordinate_to_price(double y, double base) const {
  // An unusable scale leaves r at 0. That reads as price 0 in Normal and Logarithmic mode, but as
  // the base itself in Percentage mode.
  double r = 0.0;
  if (usable()) {
    r = internal_at(y - top_);
    if (mode_ == PriceScaleMode::Logarithmic)
      return from_log(r, log_parameters());
  }
  switch (mode_) {
    case PriceScaleMode::Normal:
    case PriceScaleMode::Logarithmic:
      return r;
    case PriceScaleMode::Percentage: {
      const double t = base < 0.0 ? -r : r;
      // Undoes to_internal after the sign is restored: 10 percent on base 50 gives 0.1 * 50 + 50 =
      // 55.
      return t / 100.0 * base + base;
    }
    case PriceScaleMode::IndexedTo100:
      // With a negative base the forward form is -((p - b) * 100 / b + 100),
      // so the indexed value to undo is -r.
      return ((base < 0.0 ? -r : r) - 100.0) / 100.0 * base + base;
  }
  return r;
}

LogParameters PriceScale::log_parameters(double price_width) {
  if (price_width >= kLogZero && price_width < 1.0) {
    // Narrow ranges need a larger exponent to stay distinguishable. A width of 0.05 has a
    // logarithm near -1.3, so the exponent is 2 + 4 = 6 and the offset 0.000001. Widths of 1 or
    // more, below kLogZero, or NaN take the defaults.
    const std::int32_t exponent = saturating_i32(std::ceil(std::fabs(std::log10(price_width)))) + 4;
    return {exponent, 1.0 / std::pow(10.0, exponent)};
  }
  return DEFAULT_LOG_PARAMETERS;
}

void PriceScale::update_range(std::optional<PriceRange> source, double price_step) {
  const double old_step = price_step_;
  if (std::isfinite(price_step) && price_step > 0.0)
    price_step_ = price_step;
  const bool step_changed = old_step != price_step_;

  // Without a source an existing range is kept, so a scale that loses its data does not jump. Only
  // a scale with no range yet gets the placeholder.
  if (!source) {
    if (!range_) {
      range_ = PriceRange{-0.5, 0.5};
      log_offset_ = DEFAULT_LOG_PARAMETERS.offset;
      log_exponent_ = DEFAULT_LOG_PARAMETERS.exponent;
      bump();
    } else if (step_changed) {
      bump();
    }
    return;
  }

  const LogParameters old_log = log_parameters();
  const bool logarithmic = mode_ == PriceScaleMode::Logarithmic;
  PriceRange candidate = ordered(source->min, source->max);
  if (candidate.min == candidate.max) {
    // The stored step, not the argument: a refused step must not pad a flat
    // range by NaN or 0, which would leave the scale unusable.
    const double pad = 5.0 * price_step_;
    if (logarithmic) {
      // The pad is an amount of price, so it must be added between from_log and to_log; adding it
      // to the logarithms would scale the price instead.
      candidate = PriceRange{to_log(from_log(candidate.min, old_log) - pad, old_log),
                             to_log(from_log(candidate.max, old_log) + pad, old_log)};
    } else {
      candidate = PriceRange{candidate.min - pad, candidate.max + pad};
    }
  }

  if (logarithmic) {
    const double low_price = from_log(candidate.min, old_log);
    const double high_price = from_log(candidate.max, old_log);
    const LogParameters fitted = log_parameters(std::fabs(high_price - low_price));
    // The candidate is encoded with the old parameters. Once the fit changes, it has to be rebuilt
    // from prices, and the saved gesture range with it, or the drag would mix two encodings.
    if (fitted != old_log) {
      log_exponent_ = fitted.exponent;
      log_offset_ = fitted.offset;
      candidate = PriceRange{to_log(low_price, fitted), to_log(high_price, fitted)};
      if (gesture_start_range_) {
        gesture_start_range_ = PriceRange{to_log(from_log(gesture_start_range_->min, old_log), fitted),
                                          to_log(from_log(gesture_start_range_->max, old_log), fitted)};
      }
    }
  }

  const auto old_range = range_;
  range_ = candidate;
  // Everything is compared at the end, so one update bumps the revision at most once, however many
  // parts of it changed.
  if (step_changed || old_range != range_ || old_log != log_parameters())
    bump();
}

void PriceScale::set_mode(PriceScaleMode mode) {
  if (mode == mode_)
    return;
  // Prices are recovered before mode_ changes, because the old mode decides how range_ is read.
  // Coming from Percentage or IndexedTo100 this stays empty, and the new mode starts without a
  // range.
  std::optional<PriceRange> prices;
  if (range_ && mode_ == PriceScaleMode::Normal) {
    prices = range_;
  } else if (range_ && mode_ == PriceScaleMode::Logarithmic) {
    prices = PriceRange{from_log(range_->min, log_parameters()), from_log(range_->max, log_parameters())};
  }
  mode_ = mode;
  switch (mode) {
    case PriceScaleMode::Percentage:
    case PriceScaleMode::IndexedTo100:
      // Percentages cannot be taken back to prices without a base.
      auto_scale_ = true;
      range_.reset();
      break;
    case PriceScaleMode::Normal:
      range_ = prices;
      break;
    case PriceScaleMode::Logarithmic:
      if (prices) {
        const LogParameters fitted = log_parameters(std::fabs(prices->max - prices->min));
        log_exponent_ = fitted.exponent;
        log_offset_ = fitted.offset;
        range_ = PriceRange{to_log(prices->min, fitted), to_log(prices->max, fitted)};
      } else {
        log_exponent_ = DEFAULT_LOG_PARAMETERS.exponent;
        log_offset_ = DEFAULT_LOG_PARAMETERS.offset;
        range_.reset();
      }
      break;
  }
  bump();
}

void PriceScale::begin_scale_drag(double y) {
  // Refuses to start while auto scaling, during another gesture or on an unusable scale.
  // Overwriting the saved range halfway through a drag would shift its reference point.
  if (auto_scale_ || pan_anchor_ || gesture_start_range_ || !usable())
    return;
  pan_anchor_ = y - top_;
  gesture_start_range_ = range_;
}

void PriceScale::set_text_color(std::optional<std::string> color) {
  assign(text_color_, std::move(color));
}

MagnetCandidates PriceScale::magnet_candidates(std::span<const double> row_values,
                                               std::span<const std::uint8_t> selectors, double base) const {
  MagnetCandidates out;
  if (row_values.empty())
    return out;
  const bool ohlc = row_values.size() >= 4;
  for (const auto selector : selectors) {
    if (out.count == out.y.size())
      break;
    if (ohlc && selector > 3)
      continue;
    // With four or more values the selector is an index from 0 to 3. With fewer, each selector
    // yields the first value. Skipped selectors leave no gap, so positions in the result need not
    // match positions in selectors.
    const double value = ohlc ? row_values[selector] : row_values[0];
    if (!std::isfinite(value))
      continue;
    const double y = price_to_coordinate(value, base);
    if (std::isfinite(y))
      out.y[out.count++] = y;
  }
  return out;
}

void PriceScale::set_height(double height) {
  if (std::isfinite(height))
    assign(height_, height);
}

void PriceScale::set_top(double top) {
  if (std::isfinite(top))
    assign(top_, top);
}

void PriceScale::set_margin_pixels(double top_pixels, double bottom_pixels) {
  // Both values are checked before either is stored, so one bad argument cannot leave a
  // half-applied pair.
  if (std::isfinite(top_pixels) && std::isfinite(bottom_pixels)) {
    assign(top_margin_pixels_, top_pixels);
    assign(bottom_margin_pixels_, bottom_pixels);
  }
}

void PriceScale::set_margins(double top_margin, double bottom_margin) {
  if (std::isfinite(top_margin) && std::isfinite(bottom_margin)) {
    assign(top_margin_, top_margin);
    assign(bottom_margin_, bottom_margin);
  }
}

void PriceScale::set_font_size(double font_size) {
  if (std::isfinite(font_size))
    assign(font_size_, font_size);
}

void PriceScale::set_minimum_width(double width) {
  if (std::isfinite(width))
    assign(minimum_width_, width);
}

void PriceScale::set_invert_scale(bool invert) {
  assign(invert_scale_, invert);
}

void PriceScale::set_auto_scale(bool auto_scale) {
  assign(auto_scale_, auto_scale);
}

void PriceScale::set_align_labels(bool align) {
  assign(align_labels_, align);
}

void PriceScale::set_ticks_visible(bool visible) {
  assign(ticks_visible_, visible);
}

void PriceScale::set_entire_text_only(bool entire) {
  assign(entire_text_only_, entire);
}

void PriceScale::set_bold_round_labels(bool bold) {
  assign(bold_round_labels_, bold);
}

void PriceScale::set_range(PriceRange range) {
  // Unlike update_range, reversed ends are refused rather than swapped, and a flat range is stored
  // without padding, which makes the scale unusable. The values are internal units, and the
  // logarithm parameters are not refitted.
  if (!std::isfinite(range.min) || !std::isfinite(range.max) || range.max < range.min)
    return;
  assign(range_, std::optional<PriceRange>(range));
}

void PriceScale::set_axis_drag_anchor(double distance_to_bottom) {
  // The first anchor wins until end_gesture. The check on gesture_start_range_ also keeps this
  // from starting during a drag begun by begin_scale_drag.
  if (std::isfinite(distance_to_bottom) && !axis_drag_anchor_ && !gesture_start_range_) {
    axis_drag_anchor_ = distance_to_bottom;
    gesture_start_range_ = range_;
  }
}

// Clears both kinds of drag at once, so the next one can start. The range stays where the drag
// left it.
void PriceScale::end_gesture() {
  axis_drag_anchor_.reset();
  pan_anchor_.reset();
  gesture_start_range_.reset();
}

}  // namespace lumetracharts::core
