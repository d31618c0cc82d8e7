/*
 * Works out how wide each price axis must be for its widest label to fit. An estimate takes the
 * largest text width among the labels a scale can show, adds padding, respects the scale's minimum
 * width and ends with an even whole part. The left and right results are stored on the engine as
 * one width per side for all panes. They come from a trial axes frame, unless a visible overlay
 * sits on that side, in which case the main scale is measured pane by pane from its own labels.
 * Overlay widths go into the overlay records.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "frame/axis/axis_support.hpp"
#include "lumetracharts_engine/axes_frame_build.hpp"
#include "lumetracharts_engine/axis_labels.hpp"
#include "lumetracharts_engine/crosshair.hpp"
#include "lumetracharts_engine/host_layout.hpp"

namespace lumetracharts::engine {

namespace {

// The least widest-label width a scale sized from its own labels assumes,
// the room added to the widest label, and the fraction that makes the
// crosshair's probe prices show every decimal.
constexpr double kOwnLabelFloor = 34.0;
constexpr double kAxisPadding = 12.0;
constexpr double kEmptyAxisWidth = 46.0;
constexpr double kProbeFraction = 0.11111111111111;

// Adds one when the whole part is odd and keeps the fraction: 47 becomes 48, 47.5 becomes 48.5 and
// 46.5 stays. Infinite and NaN widths pass through unchanged.
double made_even(double width) {
  const double whole = std::trunc(width);
  return std::isfinite(whole) && std::fmod(whole, 2.0) != 0.0 ? width + 1.0 : width;
}

// Overlays must match on id as well as kind, the other scales on kind alone. With default_counts
// set, a series on the Default scale also counts towards Right. The label measurement passes true
// and the crosshair probe false, so a Default series widens the right axis but does not supply the
// probe's base value.
bool bound_to(const SeriesRecord& record, std::uint64_t pane, ScaleBinding scale, bool default_counts) {
  if (record.pane != pane)
    return false;
  if (scale.kind == PriceScaleKind::Overlay)
    return record.price_scale.kind == PriceScaleKind::Overlay &&
           record.price_scale.overlay_id == scale.overlay_id;
  if (record.price_scale.kind == scale.kind)
    return true;
  return default_counts && scale.kind == PriceScaleKind::Right &&
         record.price_scale.kind == PriceScaleKind::Default;
}

// Goes by the series' own binding, not the axis being measured, so a Default series counted on the
// right axis is still formatted with the scale its binding names.
const core::PriceScale& scale_of(const ChartEngine& engine, const SeriesRecord& record) {
  return engine.panes[record.pane].price_scale(record.price_scale.kind, record.price_scale.overlay_id);
}

// The widths of the prices a crosshair label can show on the scale: the
// prices one pixel inside the pane, widened to whole values with every
// decimal showing.
double crosshair_extremes_width(const ChartEngine& engine, const TextMeasure& axis_font,
                                const VisibleRange& rows, std::uint64_t pane, ScaleBinding binding) {
  const auto& crosshair = engine.options.options().crosshair;
  if (rows.empty() || engine.crosshair_mode() == CROSSHAIR_HIDDEN || !crosshair.horz_line.label_visible)
    return 0.0;
  const Pane& p = engine.panes[pane];
  const core::PriceScale& scale = p.price_scale(binding.kind, binding.overlay_id);
  if (!scale.usable())
    return 0.0;
  // The first live, visible series bound to the scale settles the result: its value at the first
  // visible row is the base and its format writes the labels. If that value is not finite the
  // answer is zero, and later series are not tried.
  for (const SeriesRecord& record : engine.series()) {
    if (!detail::is_live(engine, record) || !record.options.visible ||
        !bound_to(record, pane, binding, false))
      continue;
    const SeriesRow base = engine.series_row_at(record.id, rows.first);
    if (!base.has_finite_value)
      return 0.0;
    // The scale maps frame coordinates, so the pane's own rows are offset
    // by its top.
    const double p1 = scale.coordinate_to_price(p.top + 1.0, base.value);
    const double p2 = scale.coordinate_to_price(p.top + p.height - 2.0, base.value);
    // Taking the minimum and maximum makes the order of the two prices irrelevant, as on an
    // inverted scale. Prices 12.3 and 97.6 give probes of about 12.111 and 97.889, from floor 12
    // and ceiling 98.
    const double lo = std::floor(std::fmin(p1, p2)) + kProbeFraction;
    const double hi = std::ceil(std::fmax(p1, p2)) - kProbeFraction;
    double widest = 0.0;
    for (const double price : {lo, hi}) {
      const std::string text = format_series_price_label(engine, record, scale, price);
      widest = std::fmax(widest, axis_font.text_width(text, REGULAR_TEXT_WEIGHT));
    }
    return widest;
  }
  return 0.0;
}

// Measures one scale of one pane without building a frame. The font size is applied before
// anything is measured, then tick marks, series labels and the crosshair's extremes all raise the
// same running maximum.
double own_labels_width(ChartEngine& engine, const TextMeasure& axis_font, const TextMeasure& countdown_font,
                        std::uint64_t pane, ScaleBinding binding) {
  engine.apply_axis_font_size();
  const core::PriceScale& scale = engine.panes[pane].price_scale(binding.kind, binding.overlay_id);
  double widest = 0.0;
  const auto measure = [&](const std::string& text, std::uint16_t weight) {
    widest = std::fmax(widest, axis_font.text_width(text, weight));
  };

  const auto base =
      static_cast<std::uint64_t>(price_scale_base(engine, pane, binding.kind, binding.overlay_id));
  const std::vector<core::PriceTickMark> marks = scale.tick_marks(base, 0.0);
  std::vector<double> values;
  values.reserve(marks.size());
  for (const auto& mark : marks)
    values.push_back(mark.value);
  const std::vector<bool> bold = bold_round_label_flags(values, scale.bold_round_labels());
  // Bold text has its own measuring weight, so the flags are worked out over the whole list of
  // values first. The smaller of the two sizes bounds both index accesses.
  for (std::size_t i = 0; i < std::min(marks.size(), bold.size()); ++i)
    measure(format_scale_price_label(engine, pane, binding.kind, binding.overlay_id, scale, marks[i].value),
            bold[i] ? BOLD_MEASURE_WEIGHT : REGULAR_TEXT_WEIGHT);

  const VisibleRange rows = detail::axis_visible_rows(engine);
  if (!rows.empty()) {
    for (const SeriesRecord& record : engine.series()) {
      if (!detail::is_live(engine, record) || !record.options.visible ||
          !bound_to(record, pane, binding, true))
        continue;
      const core::PriceScale& own = scale_of(engine, record);
      const SeriesRow row_base = engine.series_row_at(record.id, rows.first);
      // Value texts are formed relative to the first visible value. Without a finite one, last
      // values and untitled price lines are left out, while countdowns and titled lines still
      // count.
      const bool has_base = row_base.has_finite_value && std::isfinite(row_base.value);
      if (const auto value = detail::last_series_value(engine, record, rows.last); value && has_base)
        measure(detail::displayed_value_text(engine, &record, own, *value, row_base.value),
                REGULAR_TEXT_WEIGHT);
      if (record.options.countdown_visible) {
        // Countdowns have a font of their own, so they bypass the measure helper and raise the
        // maximum directly.
        if (const auto countdown = format_countdown(engine, record.id))
          widest = std::fmax(widest, countdown_text_width(countdown_font, *countdown));
      }
      for (const SeriesPriceLine& line : record.price_lines) {
        if (!line.axis_label_visible)
          continue;
        if (!line.title.empty())
          measure(line.title, REGULAR_TEXT_WEIGHT);
        else if (has_base)
          measure(detail::displayed_value_text(engine, &record, own, line.price, row_base.value),
                  REGULAR_TEXT_WEIGHT);
      }
    }
  }
  widest = std::fmax(widest, crosshair_extremes_width(engine, axis_font, rows, pane, binding));

  // The floor and padding make the result at least 34 + 12 = 46. A widest label of 51.3 gives
  // ceil(63.3) = 64. The scale's minimum is compared after the rounding, so a fractional minimum
  // keeps its fraction.
  const double width =
      std::fmax(std::ceil(std::fmax(widest, kOwnLabelFloor) + kAxisPadding), scale.minimum_width());
  return made_even(width);
}

// Builds one axes frame and measures the labels aligned to the requested side, where 0 stands for
// right and 1 for left.
double frame_labels_width(ChartEngine& engine, const TextMeasure& axis_font,
                          const TextMeasure& countdown_font, std::uint8_t side) {
  const std::uint8_t align = side == SIDE_RIGHT ? 0 : 1;
  const ScaleBinding main{side == SIDE_RIGHT ? PriceScaleKind::Right : PriceScaleKind::Left, 0};
  const AxesFrame frame = build_layout_axes_frame(engine, axis_font, countdown_font);
  double widest = 0.0;
  for (const AxisLabel& label : frame.labels) {
    if (label.align != align)
      continue;
    // A countdown label is recognised by its font scale being exactly the countdown constant. The
    // label's extra width is added whichever font measured the text.
    const double text =
        label.font_scale == COUNTDOWN_FONT_SCALE
            ? countdown_text_width(countdown_font, label.text)
            : axis_font.text_width(label.text, label.bold ? BOLD_MEASURE_WEIGHT : REGULAR_TEXT_WEIGHT);
    widest = std::fmax(widest, text + label.extra_width);
  }
  const VisibleRange rows = detail::axis_visible_rows(engine);
  double minimum = 0.0;
  // All panes share one column on this side, so the crosshair probe and the minimum width take the
  // largest result over every pane.
  for (std::uint64_t p = 0; p < engine.panes.size(); ++p) {
    widest = std::fmax(widest, crosshair_extremes_width(engine, axis_font, rows, p, main));
    minimum = std::fmax(minimum, engine.panes[p].price_scale(main.kind, 0).minimum_width());
  }
  // With nothing to show, the column falls back to 46. A widest label of 40.2 gives ceil(52.2) =
  // 53, which made_even turns into 54.
  const double width = widest > 0.0 ? std::ceil(widest + kAxisPadding) : kEmptyAxisWidth;
  return made_even(std::fmax(width, minimum));
}

double main_side_width(ChartEngine& engine, const TextMeasure& axis_font, const TextMeasure& countdown_font,
                       std::uint8_t side) {
  const auto& opts = engine.options.options();
  const bool visible = side == SIDE_RIGHT ? opts.right_price_scale.visible : opts.left_price_scale.visible;
  if (!visible)
    return 0.0;
  // One visible overlay on this side, in whichever pane, switches the whole side to the per-pane
  // measurement.
  const bool overlays = std::any_of(engine.panes.begin(), engine.panes.end(), [&](const Pane& pane) {
    return std::any_of(pane.overlays.begin(), pane.overlays.end(),
                       [&](const OverlayScale& o) { return o.visible && o.side == side; });
  });
  if (!overlays)
    return frame_labels_width(engine, axis_font, countdown_font, side);
  const ScaleBinding main{side == SIDE_RIGHT ? PriceScaleKind::Right : PriceScaleKind::Left, 0};
  double width = 0.0;
  for (std::uint64_t p = 0; p < engine.panes.size(); ++p)
    width = std::fmax(width, own_labels_width(engine, axis_font, countdown_font, p, main));
  return width;
}

}  // namespace

// The right width is already stored when the left side is measured, so anything in the left pass
// that reads the engine's widths sees the new right one. A hidden side gets zero.
void measure_main_price_axes(ChartEngine& engine, const TextMeasure& axis_font,
                             const TextMeasure& countdown_font) {
  engine.right_scale_width = main_side_width(engine, axis_font, countdown_font, SIDE_RIGHT);
  engine.left_scale_width = main_side_width(engine, axis_font, countdown_font, SIDE_LEFT);
}

void measure_overlay_price_axes(ChartEngine& engine, const TextMeasure& axis_font,
                                const TextMeasure& countdown_font) {
  for (std::uint64_t p = 0; p < engine.panes.size(); ++p) {
    for (std::size_t o = 0; o < engine.panes[p].overlays.size(); ++o) {
      if (!engine.panes[p].overlays[o].visible)
        continue;
      // The id is copied and the overlay is indexed again for the store, so no reference into the
      // list is held across a call that takes the engine as mutable. Hidden overlays keep the
      // width they had.
      const std::uint32_t id = engine.panes[p].overlays[o].id;
      const double width =
          own_labels_width(engine, axis_font, countdown_font, p, {PriceScaleKind::Overlay, id});
      engine.panes[p].overlays[o].axis_width = width;
    }
  }
}

}  // namespace lumetracharts::engine
