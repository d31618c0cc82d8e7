// PriceScale maps prices onto the vertical axis of one pane: the visible range
// in internal space (after the mode's transform), margins, inversion, the label
// settings of the axis and the anchors of the gestures that set the range by
// hand. UI thread only. Conversions never fail: a scale without a height or a
// range answers its top edge (or 0). Every change that affects the picture
// advances `revision`; setters ignore values that are not finite.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumetracharts_core/price_tick_marks.hpp"

namespace lumetracharts::core {

enum class PriceScaleMode : std::uint8_t {
  Normal = 0,
  Logarithmic = 1,
  Percentage = 2,
  IndexedTo100 = 3,
};

// min <= max, in the scale's internal space unless said otherwise.
struct PriceRange {
  double min;
  double max;
  friend bool operator==(const PriceRange&, const PriceRange&) = default;
};

struct LogParameters {
  std::int32_t exponent;
  double offset;
  friend bool operator==(const LogParameters&, const LogParameters&) = default;
};

inline constexpr LogParameters DEFAULT_LOG_PARAMETERS{4, 0.0001};

// sign(v) * (log10(|v| + offset) + exponent); |v| below 1e-15 maps to 0.
double to_log(double value, LogParameters parameters);
// The inverse of to_log; |r| below 1e-15 maps to 0.
double from_log(double value, LogParameters parameters);

// The snapping positions of one row: at most one per column of a bar.
struct MagnetCandidates {
  std::array<double, 4> y{};
  std::size_t count = 0;
  std::span<const double> positions() const { return {y.data(), count}; }
};

class PriceScale {
 public:
  // The margins of a pane's right and left scales.
  PriceScale() : PriceScale(0.2, 0.1) {}
  PriceScale(double top_margin, double bottom_margin)
      : top_margin_(top_margin), bottom_margin_(bottom_margin) {}

  // The base is the value the percentage modes are relative to; modes 0 and 1
  // ignore it.
  double to_internal(double price, double base) const;
  // None when an end does not transform to a finite value (a base of 0).
  std::optional<PriceRange> range_to_internal(PriceRange prices, double base) const;
  double price_to_coordinate(double price, double base) const;
  double coordinate_to_price(double y, double base) const;

  // The auto-scale step: `source` is the visible data's range in internal
  // space, `price_step` the minimum move of the scale's first series.
  void update_range(std::optional<PriceRange> source, double price_step);
  void set_mode(PriceScaleMode mode);
  // Starts a vertical pan of a manually scaled, usable scale.
  void begin_scale_drag(double y);
  void set_text_color(std::optional<std::string> color);

  // Y positions of one row's values for crosshair snapping. `row_values` holds
  // open, high, low and close for a series with those columns, else the single
  // value; selectors 0..3 pick open, high, low, close. Non-finite values and
  // positions are skipped; the selectors' order is kept, and at most four
  // positions are kept, inline, since the crosshair asks on every frame.
  MagnetCandidates magnet_candidates(std::span<const double> row_values,
                                     std::span<const std::uint8_t> selectors, double base) const;

  // The log parameters that keep a price width's log values well apart.
  static LogParameters log_parameters(double price_width);

  // Tick marks from top to bottom; `base` is the price base of the scale's
  // main series, `inset` the room kept free at both ends. Empty on an
  // unusable or flat scale. The second form reuses the caller's buffer.
  std::vector<PriceTickMark> tick_marks(std::uint64_t base, double inset) const;
  void tick_marks(std::uint64_t base, double inset, std::vector<PriceTickMark>& out) const;

  // A scale is usable when it has a height and a range of non-zero width.
  bool usable() const;

  // Geometry and settings, set by the chart engine's layout and options.
  void set_height(double height);
  void set_top(double top);
  void set_margin_pixels(double top_pixels, double bottom_pixels);
  void set_margins(double top_margin, double bottom_margin);
  void set_font_size(double font_size);
  void set_minimum_width(double width);
  void set_invert_scale(bool invert);
  void set_auto_scale(bool auto_scale);
  void set_align_labels(bool align);
  void set_ticks_visible(bool visible);
  void set_entire_text_only(bool entire);
  void set_bold_round_labels(bool bold);

  // Manual range writes of the engine's gestures. A range that is not finite
  // or whose max is below its min is ignored.
  void set_range(PriceRange range);
  void set_axis_drag_anchor(double distance_to_bottom);
  // Releasing the pointer: clears both anchors and the start range.
  void end_gesture();

  std::optional<PriceRange> range() const { return range_; }
  std::optional<double> axis_drag_anchor() const { return axis_drag_anchor_; }
  std::optional<double> pan_anchor() const { return pan_anchor_; }
  std::optional<PriceRange> gesture_start_range() const { return gesture_start_range_; }
  const std::optional<std::string>& text_color() const { return text_color_; }
  double top_margin() const { return top_margin_; }
  double bottom_margin() const { return bottom_margin_; }
  double font_size() const { return font_size_; }
  double minimum_width() const { return minimum_width_; }
  bool invert_scale() const { return invert_scale_; }
  bool auto_scale() const { return auto_scale_; }
  bool align_labels() const { return align_labels_; }
  bool ticks_visible() const { return ticks_visible_; }
  bool entire_text_only() const { return entire_text_only_; }
  bool bold_round_labels() const { return bold_round_labels_; }
  PriceScaleMode mode() const { return mode_; }
  double height() const { return height_; }
  double top_margin_pixels() const { return top_margin_pixels_; }
  double bottom_margin_pixels() const { return bottom_margin_pixels_; }
  double top() const { return top_; }
  LogParameters log_parameters() const { return {log_exponent_, log_offset_}; }
  double price_step() const { return price_step_; }
  std::uint64_t revision() const { return revision_; }

  // Pixels kept free at the end where the range minimum is drawn, at the
  // other end, and the height left between them.
  double near_margin() const;
  double far_margin() const;
  double usable_height() const;

 private:
  // Internal value at a y relative to `top`, through margins and inversion only.
  double internal_at(double local_y) const;
  // Local y of an internal value; the inverse of internal_at.
  double local_y_of(double internal) const;
  template <typename T>
  void assign(T& field, T value);
  void bump();

  std::optional<PriceRange> range_;
  std::optional<double> axis_drag_anchor_;
  std::optional<double> pan_anchor_;
  std::optional<PriceRange> gesture_start_range_;
  std::optional<std::string> text_color_;
  double top_margin_;
  double bottom_margin_;
  double tick_spacing_factor_ = 2.5;
  double font_size_ = 12.0;
  double minimum_width_ = 0.0;
  bool invert_scale_ = false;
  bool auto_scale_ = true;
  bool align_labels_ = true;
  bool ticks_visible_ = false;
  bool entire_text_only_ = false;
  bool bold_round_labels_ = true;
  PriceScaleMode mode_ = PriceScaleMode::Normal;
  double height_ = 0.0;
  double top_margin_pixels_ = 0.0;
  double bottom_margin_pixels_ = 0.0;
  double top_ = 0.0;
  double log_offset_ = DEFAULT_LOG_PARAMETERS.offset;
  std::int32_t log_exponent_ = DEFAULT_LOG_PARAMETERS.exponent;
  double price_step_ = 0.01;
  std::uint64_t revision_ = 1;
};

// The mapping from prices to coordinates, with the scale's own terms worked
// out once, for a caller mapping many prices through a scale that does not
// change meanwhile. PriceScale's own mapping goes through it, so the two agree
// bit for bit.
class PriceProjection {
 public:
  explicit PriceProjection(const PriceScale& scale);

  double operator()(double price, double base) const {
    const double internal = normal_ ? price : scale_->to_internal(price, base);
    if (!usable_) {
      return top_;
    }
    return local_y(internal) + top_;
  }

  // The row of an internal value within the scale; only for a usable scale.
  double local_y(double internal) const {
    const double y = (internal - min_) * usable_height_ / span_ + near_margin_;
    return invert_ ? y : bottom_ - y;
  }

 private:
  const PriceScale* scale_;
  bool normal_;
  bool usable_;
  bool invert_;
  double min_ = 0.0;
  double span_ = 1.0;
  double usable_height_ = 0.0;
  double near_margin_ = 0.0;
  // The last pixel row, height - 1.
  double bottom_;
  double top_;
};

}  // namespace lumetracharts::core
