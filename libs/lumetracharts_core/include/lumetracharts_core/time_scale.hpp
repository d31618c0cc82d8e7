// TimeScale maps logical bar indexes onto the horizontal axis: bar count, the
// index of the latest bar with data, width, bar spacing and right offset, the
// time-scale settings and the anchors of the pan and time-axis drag gestures.
// One per chart engine, used on the UI thread only; no allocation. Setters never
// fail: a value they refuse leaves every field and the revision unchanged.
// No operation leaves a right offset that is not finite.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "lumetracharts_core/logical_range.hpp"

namespace lumetracharts::core {

// The five settings the time scale stores for its users; only the resize lock
// acts on the scale itself.
enum class TimeScaleFlag : std::uint8_t {
  LockVisibleTimeRangeOnResize,
  RightBarStaysOnScroll,
  ShiftVisibleRangeOnNewBar,
  AllowShiftVisibleRangeOnWhitespaceReplacement,
  AllowBoldLabels,
};

// Bar spacing and right offset when a pan or time-axis drag began.
struct GestureStart {
  double bar_spacing;
  double right_offset;
  friend bool operator==(const GestureStart&, const GestureStart&) = default;
};

class TimeScale {
 public:
  TimeScale() = default;

  // Ignores widths that are not finite and positive, and the current width.
  void set_width(double width);
  void set_bar_count(std::uint64_t count);
  void set_base_index(std::optional<std::int64_t> index);
  void set_bar_spacing(double spacing);
  // "barSpacing": ignored unless finite and positive.
  void set_bar_spacing_option(double spacing);
  // "rightOffset": ignored unless finite.
  void set_right_offset_option(double offset);
  // "rightOffsetPixels": ignored unless finite; negative margins are accepted.
  void set_right_offset_pixels(double pixels);
  // "minBarSpacing": ignored unless finite and positive.
  void set_min_bar_spacing(double spacing);
  // "maxBarSpacing": ignored unless 0 (half the width) or finite and positive.
  void set_max_bar_spacing(double spacing);
  // The right offset itself, leaving the "rightOffset" option alone: how the
  // engine keeps the visible bars in place when new bars arrive. Clamped;
  // ignored unless finite.
  void set_right_offset(double offset);
  void set_fix_left_edge(bool fix);
  void set_fix_right_edge(bool fix);
  void set_flag(TimeScaleFlag which, bool value);
  bool flag(TimeScaleFlag which) const;

  // Bar spacing and right offset back to their configured values; nothing
  // while the scale has no width.
  void reset_to_options();
  // Shows bars `from` to `to`; with keep_right_margin the configured right
  // margin stays in front of the last bar.
  void set_visible_logical_range(std::int64_t from, std::int64_t to, bool keep_right_margin);
  // Scales the spacing by 1 + delta / 10; with keep_anchor the bar under
  // anchor_x stays under it to a millionth of a bar. Nothing while the scale
  // has no width.
  void zoom(double anchor_x, double delta, bool keep_anchor);

  // Starts a pan at x; refused (false) without width, bars or base index, or
  // while a pan or a time-axis drag is under way.
  bool begin_scroll(double x);
  void scroll_drag_to(double x);
  void end_scroll();
  // Records the start of a time-axis drag the same way as a pan.
  bool begin_scale_drag(double x);
  void end_scale_drag();

  // x of a bar's centre; 0 while the scale has no width, bars or base index.
  // Inline: conflation maps thousands of column edges per frame through it.
  double index_to_x(std::int64_t index) const {
    if (!has_geometry())
      return 0.0;
    const double distance = static_cast<double>(*base_index_) + right_offset_ - static_cast<double>(index);
    return width_ - (distance + 0.5) * bar_spacing_ - 1.0;
  }
  // None while the scale has no width, bars or base index. When the width holds
  // less than one bar the range shrinks to the single position at the right
  // edge instead of turning over.
  std::optional<LogicalRange> visible_logical_range() const;
  // The visible range widened to whole indexes; may reach before row 0 and past
  // the last row.
  std::optional<IndexRange> visible_index_range() const;

  double effective_min_bar_spacing() const;
  double effective_max_bar_spacing() const;

  std::optional<double> right_offset_pixels() const { return right_offset_pixels_; }
  double right_offset_option() const { return right_offset_option_; }
  double bar_spacing_option() const { return bar_spacing_option_; }
  double min_bar_spacing() const { return min_bar_spacing_; }
  double max_bar_spacing() const { return max_bar_spacing_; }
  bool fix_left_edge() const { return fix_left_edge_; }
  bool fix_right_edge() const { return fix_right_edge_; }
  std::optional<std::int64_t> base_index() const { return base_index_; }
  std::optional<double> scroll_start_x() const { return scroll_start_x_; }
  std::optional<double> scale_start_x() const { return scale_start_x_; }
  std::optional<GestureStart> gesture_start() const { return gesture_start_; }
  double width() const { return width_; }
  double right_offset() const { return right_offset_; }
  double bar_spacing() const { return bar_spacing_; }
  std::uint64_t bar_count() const { return bar_count_; }
  std::uint64_t revision() const { return revision_; }

 private:
  // The two values most operations may move, taken before an operation so
  // that it bumps the revision only when it moved one.
  struct Geometry {
    double bar_spacing;
    double right_offset;
  };
  Geometry geometry() const;
  bool moved_since(const Geometry& before) const;
  void clamp_spacing();
  void clamp_offset();
  double offset_upper_bound() const;
  void enforce_left_edge();
  void store_spacing_bound(double& bound, double value);
  bool has_geometry() const { return width_ != 0.0 && bar_count_ > 0 && base_index_.has_value(); }
  void bump();

  std::optional<double> right_offset_pixels_;
  double right_offset_option_ = 0.0;
  double bar_spacing_option_ = 6.0;
  double min_bar_spacing_ = 0.5;
  double max_bar_spacing_ = 0.0;
  bool fix_left_edge_ = false;
  bool fix_right_edge_ = false;
  // Indexed by TimeScaleFlag, in its order.
  std::array<bool, 5> flags_{false, true, true, false, true};
  std::optional<std::int64_t> base_index_;
  std::optional<double> scroll_start_x_;
  std::optional<double> scale_start_x_;
  std::optional<GestureStart> gesture_start_;
  double width_ = 0.0;
  double right_offset_ = 0.0;
  double bar_spacing_ = 6.0;
  std::uint64_t bar_count_ = 0;
  std::uint64_t revision_ = 1;
};

}  // namespace lumetracharts::core
