#include "lumetracharts_core/time_scale.hpp"

#include <cmath>

#include "detail/scale_support.hpp"

namespace lumetracharts::core {

namespace {
// The logical position under x, in millionths of a bar, so that a zoom that
// keeps its anchor is exact to that resolution whatever rounding the spacing
// division brings.
double micro_position(double base, double offset, double width, double anchor_x, double spacing) {
  return std::round((base + offset - (width - 1.0 - anchor_x) / spacing) * 1000000.0);
}
}  // namespace

void TimeScale::bump() {
  detail::bump_revision(revision_);
}

TimeScale::Geometry TimeScale::geometry() const {
  return {bar_spacing_, right_offset_};
}

bool TimeScale::moved_since(const Geometry& before) const {
  return before.bar_spacing != bar_spacing_ || before.right_offset != right_offset_;
}

double TimeScale::effective_min_bar_spacing() const {
  if (fix_left_edge_ && fix_right_edge_ && bar_count_ > 0)
    return width_ / static_cast<double>(bar_count_);
  return min_bar_spacing_;
}

double TimeScale::effective_max_bar_spacing() const {
  return max_bar_spacing_ > 0.0 ? max_bar_spacing_ : width_ * 0.5;
}

void TimeScale::clamp_spacing() {
  // The maximum is applied last so it wins when the bounds cross.
  bar_spacing_ = std::fmin(std::fmax(bar_spacing_, effective_min_bar_spacing()), effective_max_bar_spacing());
}

double TimeScale::offset_upper_bound() const {
  const double kept = std::fmin(static_cast<double>(bar_count_), 2.0);
  return fix_right_edge_ ? 0.0 : width_ / bar_spacing_ - kept;
}

void TimeScale::clamp_offset() {
  const auto bound = [this] {
    const double kept = std::fmin(static_cast<double>(bar_count_), 2.0);
    if (bar_count_ > 0 && base_index_) {
      const double lower =
          -1.0 - static_cast<double>(*base_index_) + (fix_left_edge_ ? width_ / bar_spacing_ : kept);
      if (right_offset_ < lower)
        right_offset_ = lower;
    }
    // Applied after the lower bound so that it wins when they cross. A NaN
    // bound (zero width over zero spacing) compares false and leaves the
    // offset alone.
    const double upper = offset_upper_bound();
    if (right_offset_ > upper)
      right_offset_ = upper;
  };
  // An offset that is not a number never forms a visible range again, and an
  // infinite one that no bound catches yet would be thrown to the oldest or
  // the newest bars by the first bound that does: both fall back to the
  // configured offset.
  if (std::isnan(right_offset_))
    right_offset_ = right_offset_option_;
  bound();
  if (!std::isfinite(right_offset_)) {
    right_offset_ = right_offset_option_;
    bound();
  }
}

void TimeScale::enforce_left_edge() {
  if (fix_left_edge_ && has_geometry()) {
    if (const auto range = visible_index_range(); range && range->left() < 0) {
      right_offset_ = std::fmax(width_ / bar_spacing_ - static_cast<double>(*base_index_) - 1.0,
                                right_offset_ - static_cast<double>(range->left()) - 1.0);
      const double upper = offset_upper_bound();
      if (right_offset_ > upper)
        right_offset_ = upper;
    }
    clamp_spacing();
  }
}

void TimeScale::set_width(double width) {
  if (!std::isfinite(width) || width <= 0.0 || width == width_)
    return;
  const double old_width = width_;
  const auto old_range = old_width != 0.0 ? visible_logical_range() : std::nullopt;
  width_ = width;
  if (old_width != 0.0 && flag(TimeScaleFlag::LockVisibleTimeRangeOnResize))
    bar_spacing_ = bar_spacing_ * width / old_width;
  if (old_range && fix_left_edge_ && old_range->left() <= 0.0)
    right_offset_ -= std::round((old_width - width) / bar_spacing_) + 1.0;
  clamp_spacing();
  clamp_offset();
  bump();
}

void TimeScale::set_bar_count(std::uint64_t count) {
  const auto old_count = bar_count_;
  const double old_offset = right_offset_;
  bar_count_ = count;
  clamp_offset();
  if (old_count != bar_count_ || old_offset != right_offset_)
    bump();
}

void TimeScale::set_base_index(std::optional<std::int64_t> index) {
  const auto old_index = base_index_;
  const Geometry before = geometry();
  base_index_ = index;
  clamp_offset();
  enforce_left_edge();
  if (old_index != base_index_ || moved_since(before))
    bump();
}

void TimeScale::set_bar_spacing(double spacing) {
  const Geometry before = geometry();
  bar_spacing_ = spacing;
  clamp_spacing();
  // A margin given in pixels keeps its width in pixels.
  if (before.bar_spacing != 0.0 && right_offset_pixels_)
    right_offset_ = before.bar_spacing * before.right_offset / bar_spacing_;
  clamp_offset();
  if (moved_since(before))
    bump();
}

void TimeScale::set_bar_spacing_option(double spacing) {
  if (!std::isfinite(spacing) || spacing <= 0.0)
    return;
  const bool changed = bar_spacing_option_ != spacing;
  bar_spacing_option_ = spacing;
  set_bar_spacing(spacing);
  if (changed)
    bump();
}

void TimeScale::set_right_offset_option(double offset) {
  if (!std::isfinite(offset))
    return;
  const bool option_changed = right_offset_option_ != offset;
  const double old_offset = right_offset_;
  right_offset_option_ = offset;
  right_offset_ = offset;
  clamp_offset();
  if (option_changed || old_offset != right_offset_)
    bump();
}

void TimeScale::set_right_offset(double offset) {
  if (!std::isfinite(offset))
    return;
  const double old_offset = right_offset_;
  right_offset_ = offset;
  clamp_offset();
  if (old_offset != right_offset_)
    bump();
}

void TimeScale::set_right_offset_pixels(double pixels) {
  if (!std::isfinite(pixels))
    return;
  const bool pixels_changed = right_offset_pixels_ != pixels;
  const double old_offset = right_offset_;
  right_offset_pixels_ = pixels;
  if (bar_spacing_ > 0.0) {
    right_offset_ = pixels / bar_spacing_;
    clamp_offset();
  }
  if (pixels_changed || old_offset != right_offset_)
    bump();
}

void TimeScale::set_min_bar_spacing(double spacing) {
  if (std::isfinite(spacing) && spacing > 0.0)
    store_spacing_bound(min_bar_spacing_, spacing);
}

void TimeScale::set_max_bar_spacing(double spacing) {
  // 0 (of either sign) stands for half the width.
  if (spacing == 0.0 || (std::isfinite(spacing) && spacing > 0.0))
    store_spacing_bound(max_bar_spacing_, spacing);
}

void TimeScale::store_spacing_bound(double& bound, double value) {
  const double old_bound = bound;
  const Geometry before = geometry();
  bound = value;
  clamp_spacing();
  clamp_offset();
  if (old_bound != bound || moved_since(before))
    bump();
}

void TimeScale::set_fix_left_edge(bool fix) {
  const bool old_fix = fix_left_edge_;
  const Geometry before = geometry();
  fix_left_edge_ = fix;
  enforce_left_edge();
  clamp_spacing();
  clamp_offset();
  if (old_fix != fix_left_edge_ || moved_since(before))
    bump();
}

void TimeScale::set_fix_right_edge(bool fix) {
  const bool old_fix = fix_right_edge_;
  const double old_offset = right_offset_;
  fix_right_edge_ = fix;
  // The spacing is deliberately not re-clamped here although the effective
  // minimum depends on the flag; the next clamping operation picks it up.
  clamp_offset();
  if (old_fix != fix_right_edge_ || old_offset != right_offset_)
    bump();
}

void TimeScale::set_flag(TimeScaleFlag which, bool value) {
  const auto i = static_cast<std::size_t>(which);
  if (i < flags_.size() && flags_[i] != value) {
    flags_[i] = value;
    bump();
  }
}

bool TimeScale::flag(TimeScaleFlag which) const {
  const auto i = static_cast<std::size_t>(which);
  return i < flags_.size() && flags_[i];
}

void TimeScale::reset_to_options() {
  // Without a width there is no spacing to return to: it would clamp to 0.
  if (width_ == 0.0)
    return;
  set_bar_spacing(bar_spacing_option_);
  const double old_offset = right_offset_;
  right_offset_ = right_offset_pixels_ ? *right_offset_pixels_ / bar_spacing_ : right_offset_option_;
  clamp_offset();
  if (old_offset != right_offset_)
    bump();
}

void TimeScale::set_visible_logical_range(std::int64_t from, std::int64_t to, bool keep_right_margin) {
  const Geometry before = geometry();
  // Wrapping arithmetic: an absurd request gives an absurd count, never UB; the
  // spacing clamp then brings the spacing back into bounds.
  const auto count =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from) + 1U);
  const double margin = keep_right_margin && right_offset_pixels_ ? *right_offset_pixels_ : 0.0;
  bar_spacing_ = (width_ - margin) / static_cast<double>(count);
  clamp_spacing();
  right_offset_ = static_cast<double>(to) - static_cast<double>(base_index_.value_or(0));
  if (keep_right_margin)
    right_offset_ = margin != 0.0 ? margin / bar_spacing_ : right_offset_option_;
  clamp_offset();
  if (moved_since(before))
    bump();
}

void TimeScale::zoom(double anchor_x, double delta, bool keep_anchor) {
  // Nothing is in view to zoom, and the spacing would clamp to 0.
  if (width_ == 0.0)
    return;
  const double old_width = width_;
  const Geometry start = geometry();
  const double old_base = static_cast<double>(base_index_.value_or(0));
  set_bar_spacing(start.bar_spacing / 10.0 * delta + start.bar_spacing);
  if (!keep_anchor)
    return;
  const double before = micro_position(old_base, start.right_offset, old_width, anchor_x, start.bar_spacing);
  const double zoomed_offset = right_offset_;
  const double base = static_cast<double>(base_index_.value_or(0));
  const double after = micro_position(base, zoomed_offset, width_, anchor_x, bar_spacing_);
  right_offset_ = before / 1000000.0 - after / 1000000.0 + zoomed_offset;
  clamp_offset();
  if (right_offset_ != zoomed_offset)
    bump();
}

bool TimeScale::begin_scroll(double x) {
  if (!has_geometry() || scroll_start_x_ || scale_start_x_)
    return false;
  scroll_start_x_ = x;
  gesture_start_ = GestureStart{bar_spacing_, right_offset_};
  return true;
}

void TimeScale::scroll_drag_to(double x) {
  if (!scroll_start_x_ || !gesture_start_)
    return;
  const double old_offset = right_offset_;
  right_offset_ = (*scroll_start_x_ - x) / bar_spacing_ + gesture_start_->right_offset;
  clamp_offset();
  if (old_offset != right_offset_)
    bump();
}

void TimeScale::end_scroll() {
  scroll_start_x_.reset();
  gesture_start_.reset();
}

bool TimeScale::begin_scale_drag(double x) {
  if (!has_geometry() || scroll_start_x_ || scale_start_x_)
    return false;
  scale_start_x_ = x;
  gesture_start_ = GestureStart{bar_spacing_, right_offset_};
  return true;
}

void TimeScale::end_scale_drag() {
  scale_start_x_.reset();
  gesture_start_.reset();
}

std::optional<LogicalRange> TimeScale::visible_logical_range() const {
  if (!has_geometry())
    return std::nullopt;
  const double right = static_cast<double>(*base_index_) + right_offset_;
  double left = right - width_ / bar_spacing_ + 1.0;
  // A bar spacing wider than the scale ("minBarSpacing" or "maxBarSpacing"
  // above the width) would turn the range over; the bar at the right edge is
  // what remains in view.
  if (left > right)
    left = right;
  return LogicalRange::make(left, right);
}

std::optional<IndexRange> TimeScale::visible_index_range() const {
  const auto range = visible_logical_range();
  if (!range)
    return std::nullopt;
  return IndexRange::widen(*range);
}

}  // namespace lumetracharts::core
