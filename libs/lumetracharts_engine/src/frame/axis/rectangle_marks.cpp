/*
 * Marks a rectangle drawing on the axes: translucent bands spanning its price and time extent, and
 * labels with the price and date of its two anchors. Stored rectangles and the one being placed go
 * through the same routine, with flags for active and preview that alter colors and visibility.
 * Anchors are first mapped to the screen, bands are clipped to the pane and plot, and labels whose
 * anchor lies outside are left out.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "axes_frame_steps.hpp"
#include "axis_support.hpp"
#include "lumetracharts_core/css_color.hpp"
#include "lumetracharts_core/time_formatter.hpp"
#include "lumetracharts_engine/axes_frame_build.hpp"
#include "lumetracharts_engine/axis_labels.hpp"
#include "lumetracharts_engine/frame_metrics.hpp"
#include "lumetracharts_engine/host_layout.hpp"
#include "saturating_cast.hpp"

namespace lumetracharts::engine {

namespace {

constexpr std::uint32_t kAccent = 0x3E63DDFFu;
constexpr std::uint32_t kActiveBand = 0x3E63DD40u;
constexpr std::uint32_t kActiveLabelText = 0xFFFFFFFFu;
constexpr double kMaxBandThickness = 15.0;
constexpr std::string_view kDatePattern = "M/d/yyyy";

PriceScaleKind scale_kind(core::DrawingPriceScale binding) {
  switch (binding) {
    case core::DrawingPriceScale::right:
      return PriceScaleKind::Right;
    case core::DrawingPriceScale::left:
      return PriceScaleKind::Left;
    default:
      return PriceScaleKind::Default;
  }
}

// A color that is absent and one that cannot be parsed both end in the fallback.
std::uint32_t parsed_or(const std::optional<std::string>& text, std::uint32_t fallback) {
  if (!text)
    return fallback;
  return core::parse_css_color(*text).value_or(fallback);
}

}  // namespace

// Needs exactly two anchors that both map to the screen, else nothing is added. They are passed
// apart from the rectangle because a placement's second anchor may still be the preview point.
void push_rectangle_axis_marks(const ChartEngine& engine, const Drawing& rectangle,
                               std::span<const DrawingPoint> anchors, bool active, bool preview,
                               AxesFrame& frame, const TextMeasure& axis_font) {
  if (rectangle.pane_index >= engine.panes.size() || anchors.size() != 2)
    return;
  const core::DrawingStyle& style = rectangle.style;
  const core::DrawingPriceScale binding = style.price_scale_id;
  const auto a = engine.anchor_to_screen(rectangle.pane_index, binding, anchors[0].logical, anchors[0].price);
  const auto b = engine.anchor_to_screen(rectangle.pane_index, binding, anchors[1].logical, anchors[1].price);
  if (!a || !b)
    return;
  const Pane& pane = engine.panes[rectangle.pane_index];
  const auto& opts = engine.options.options();
  const bool left_visible = opts.left_price_scale.visible;
  const bool right_visible = opts.right_price_scale.visible;
  const bool on_left = binding == core::DrawingPriceScale::left;
  const bool on_overlay = binding == core::DrawingPriceScale::overlay;
  // A left-bound rectangle marks the left axis and any other marks the right one. An overlay-bound
  // rectangle marks both, but drops the left while active.
  const bool left_side = on_left || (on_overlay && !active);
  const bool right_side = !on_left;
  // The length of one device pixel, so a rectangle with no height or width still leaves a visible
  // band: 0.5 at a scale factor of 2.
  const double min_length = 1.0 / effective_scale_factor(engine.scale_factor());
  const double plot_left = engine.plot_left;
  const double plot_width = engine.plot_width;
  const double axis_top = engine.plot_height;

  const std::uint32_t line = core::parse_css_color(style.color).value_or(kAccent);
  const std::optional<std::string>& fill_text =
      preview && style.preview_fill_color ? style.preview_fill_color : style.fill_color;
  // Without a usable fill, the line color is taken with its alpha replaced by 0x33.
  const std::uint32_t band = parsed_or(fill_text, (line & 0xFFFFFF00u) | 0x33u);

  if (active || style.axis_bands_visible) {
    const std::uint32_t alpha = band & 0xFFu;
    // Halves the alpha, rounding up so a faint band does not vanish: 0x33 (51) becomes 25 + 1 =
    // 26, and 1 stays 1.
    const std::uint32_t half = (band & 0xFFFFFF00u) | ((alpha >> 1) + (alpha & 1u));
    const double top = std::fmax(std::fmin(a->y, b->y), pane.top);
    const double bottom = std::fmin(std::fmax(a->y, b->y), pane.top + pane.height);
    // Clipping leaves bottom above top when the rectangle lies wholly outside the pane: with a
    // pane of 0 to 300 and a rectangle of 350 to 400, top is 350 and bottom 300, so there is no
    // band.
    if (bottom >= top) {
      const double height = std::fmax(bottom - top, min_length);
      const std::uint32_t color = active ? kActiveBand : half;
      if (left_visible && engine.left_axis_width > 0.0 && left_side) {
        const double w = std::fmin(engine.left_axis_width, kMaxBandThickness);
        frame.bands.push_back(AxisBand{plot_left - w, top, w, height, color});
      }
      if (right_visible && engine.right_axis_width > 0.0 && right_side)
        frame.bands.push_back(AxisBand{plot_left + plot_width, top,
                                       std::fmin(engine.right_axis_width, kMaxBandThickness), height, color});
    }
    // Being active is enough for price bands, but the time band still needs the style's flag and
    // keeps the halved fill color.
    if (style.axis_bands_visible && engine.time_scale_visible) {
      // Anchor x values are relative to the plot, so they are clipped to 0 and plot_width before
      // plot_left is added.
      const double from = std::fmax(std::fmin(a->x, b->x), 0.0);
      const double to = std::fmin(std::fmax(a->x, b->x), plot_width);
      if (to >= from)
        frame.bands.push_back(AxisBand{plot_left + from, axis_top, std::fmax(to - from, min_length),
                                       std::fmin(time_axis_height(engine), kMaxBandThickness), half});
    }
  }

  // An active rectangle shows its labels even when its style hides them.
  if (!active && !style.show_labels)
    return;
  const std::uint32_t label_fill = parsed_or(style.label_color, line);
  const std::uint32_t label_text =
      style.label_text_color
          ? core::parse_css_color(*style.label_text_color).value_or(contrast_text_color(engine, label_fill))
          : contrast_text_color(engine, label_fill);
  const double s = axis_font_size(opts.layout.font_size);
  const PriceScaleKind kind = scale_kind(binding);
  const core::PriceScale& scale = pane.price_scale(kind, 0);
  const double base = engine.scale_base_value(rectangle.pane_index, binding);
  const std::array<const ScreenPoint*, 2> points{&*a, &*b};

  // Writes the two anchor prices on one side. It runs twice for an overlay-bound rectangle with
  // both axes shown, so it must not consume anything it captures.
  const auto push_price_labels = [&](bool left) {
    for (std::size_t i = 0; i < 2; ++i) {
      const double y = points[i]->y;
      // An anchor beyond the pane loses its label rather than having it pinned to the edge.
      if (!(pane.top <= y && y <= pane.top + pane.height))
        continue;
      const double v = detail::displayed_value(scale, anchors[i].price, base);
      std::string text = format_scale_price_label(engine, rectangle.pane_index, kind, 0, scale, v);
      const double w = axis_font.text_width(text, REGULAR_TEXT_WEIGHT) + LABEL_PADDING;
      AxisLabel label;
      label.box = AxisLabelBox{LABEL_BOXED,
                               left ? plot_left - w : plot_left + plot_width,
                               y - (4.0 + s) / 2.0,
                               w,
                               4.0 + s,
                               active ? kAccent : label_fill};
      label.text = std::move(text);
      label.text_x = left ? plot_left - LABEL_TEXT_INSET : plot_left + plot_width + LABEL_TEXT_INSET;
      label.text_y = y;
      label.corners = detail::outer_corners(left ? SIDE_LEFT : SIDE_RIGHT);
      label.text_color = active ? kActiveLabelText : label_text;
      label.align = left ? 1 : 0;
      label.axis = static_cast<std::uint8_t>(LabelAxis::Price);
      push_frame_label(frame.labels, std::move(label));
    }
  };
  if (left_visible && left_side)
    push_price_labels(true);
  if (right_visible && right_side)
    push_price_labels(false);

  if (!engine.time_scale_visible)
    return;
  const std::span<const std::int64_t> times = engine.data.axis();
  for (std::size_t i = 0; i < 2; ++i) {
    const double x = points[i]->x;
    if (!(0.0 <= x && x <= plot_width))
      continue;
    // Anchors can sit between bars, so the nearest row names the date: 4.6 reads row 5. Saturating
    // keeps a huge logical position within the integer range, and the bounds check then rejects
    // it.
    const std::int64_t row = detail::saturate_i64(std::round(anchors[i].logical));
    if (row < 0 || static_cast<std::uint64_t>(row) >= times.size())
      continue;
    std::string text =
        core::format_time(times[static_cast<std::size_t>(row)], kDatePattern, engine.month_names);
    const double w = axis_font.text_width(text, REGULAR_TEXT_WEIGHT) + LABEL_PADDING;
    // The upper bound is held at or above plot_left, which std::clamp needs when the label is
    // wider than the plot.
    const double box_x =
        std::clamp(plot_left + x - w / 2.0, plot_left, std::fmax(plot_left, plot_left + plot_width - w));
    AxisLabel label;
    // Unlike the price labels, the date labels keep the style's colors while active.
    label.box = AxisLabelBox{LABEL_BOXED, box_x, axis_top, w, even_label_height(s), label_fill};
    label.text = std::move(text);
    label.text_x = box_x + w / 2.0;
    label.text_y = axis_top + s / 2.0 + 7.0;
    label.corners = detail::HANGING_CORNERS;
    label.text_color = label_text;
    label.align = 2;
    label.axis = static_cast<std::uint8_t>(LabelAxis::Time);
    push_frame_label(frame.labels, std::move(label));
  }
}

namespace detail {

// Stored rectangles come first, active when selected, and the one being placed is appended last.
void push_rectangle_marks(AxesBuild& build) {
  const ChartEngine& engine = build.engine;
  for (const Drawing& drawing : engine.drawings) {
    if (drawing.kind != DrawingKind::rectangle || drawing.points.size() != 2)
      continue;
    push_rectangle_axis_marks(engine, drawing, drawing.points, engine.selected_drawing() == drawing.id, false,
                              build.frame, build.axis_font);
  }
  if (!engine.placement || engine.placement->kind != DrawingKind::rectangle)
    return;
  // Works on a copy so that adding the preview point does not alter the placement itself.
  std::vector<DrawingPoint> anchors = engine.placement->points;
  // After the first point is set, the preview point stands in for the second. With no point set,
  // or one point and no preview, nothing is marked.
  if (anchors.size() == 1 && engine.placement_preview)
    anchors.push_back(*engine.placement_preview);
  if (anchors.size() == 2)
    push_rectangle_axis_marks(engine, *engine.placement, anchors, true, true, build.frame, build.axis_font);
}

}  // namespace detail

}  // namespace lumetracharts::engine
