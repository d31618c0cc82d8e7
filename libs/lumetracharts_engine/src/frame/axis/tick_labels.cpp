/*
 * Turns the scales' tick marks into axis labels and adds the boxed time labels that series carry.
 * The price side goes pane by pane through its scales, drops marks too close to a neighbouring
 * pane and appends ticks, labels and overlay borders to the build's frame. The time side takes its
 * marks from the visible rows and writes their labels below the plot. Boxed time labels need a bar
 * at exactly their time and are kept inside the plot's width. All labels end up in one list, in
 * the order they are pushed.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "axes_frame_steps.hpp"
#include "axis_support.hpp"
#include "lumetracharts_core/css_color.hpp"
#include "lumetracharts_core/time_formatter.hpp"
#include "lumetracharts_engine/axis_labels.hpp"
#include "lumetracharts_engine/host_layout.hpp"

namespace lumetracharts::engine::detail {

namespace {

// Packed with alpha in the low byte, so this is an opaque dark grey. It stands in for a border
// colour that does not parse.
constexpr std::uint32_t kBorderFallback = 0x262626FFu;
// Years 1 to 9999.
constexpr std::int64_t kFirstTime = -62135596800;
constexpr std::int64_t kLastTime = 253402300799;

// Counts characters, not bytes: UTF-8 continuation bytes (10xxxxxx) are skipped, so a two-byte "é"
// counts once.
std::size_t scalar_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The caller lends marks as a work buffer so that one vector serves all scales. Nothing is added
// for a scale that has no axis box.
void push_scale_tick_labels(AxesBuild& build, std::uint64_t pane_index, ScaleBinding binding,
                            std::vector<core::PriceTickMark>& marks) {
  ChartEngine& engine = build.engine;
  const auto placement = engine.price_axis_box(pane_index, binding.kind, binding.overlay_id);
  if (!placement)
    return;
  const Pane& pane = engine.panes[pane_index];
  const core::PriceScale& scale = pane.price_scale(binding.kind, binding.overlay_id);
  const double f = build.metrics.font;
  const bool left = placement->side == SIDE_LEFT;
  const std::uint32_t text_color =
      scale.text_color() ? core::parse_css_color(*scale.text_color()).value_or(build.metrics.text_color)
                         : build.metrics.text_color;
  const auto base =
      static_cast<std::uint64_t>(price_scale_base(engine, pane_index, binding.kind, binding.overlay_id));
  scale.tick_marks(base, scale.entire_text_only() ? f / 2.0 : 0.0, marks);
  std::vector<double> values;
  values.reserve(marks.size());
  for (const auto& mark : marks)
    values.push_back(mark.value);
  // Bold flags come from the full list, before the loop below drops marks near the edges, so index
  // i means the same mark in both vectors.
  const std::vector<bool> bold = bold_round_label_flags(values, scale.bold_round_labels());

  // Labels near a boundary between panes would run into the neighbour.
  const bool first_pane = pane_index == 0;
  const bool last_pane = pane_index + 1 == engine.panes.size();
  // Outer edges get half a pixel of slack, inner ones lose half a font size plus one. With font
  // 12, a middle pane at top 100 and height 200 keeps labels from 107 to 293.
  const double top = first_pane ? pane.top - 0.5 : pane.top + f / 2.0 + 1.0;
  const double bottom = last_pane ? pane.top + pane.height + 0.5 : pane.top + pane.height - (f / 2.0 + 1.0);
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const double y = marks[i].y;
    // Written as a negated range test so that a NaN coordinate is skipped as well.
    if (!(top <= y && y <= bottom))
      continue;
    // The tick lies on the plot side of the axis box: for a left axis at x 0 and width 50 it
    // starts at 47, for a right axis at the box's own x.
    if (scale.ticks_visible())
      build.frame.price_ticks.push_back(
          PriceAxisTick{y, left ? placement->x + placement->width - 3.0 : placement->x,
                        left ? std::uint8_t{1} : std::uint8_t{0}});
    AxisLabel label;
    label.text =
        format_scale_price_label(engine, pane_index, binding.kind, binding.overlay_id, scale, marks[i].value);
    // Left-axis text is anchored at its right end, and the floor of 0 keeps that anchor from going
    // negative on a very narrow axis.
    label.text_x = left ? std::fmax(placement->x + placement->width - LABEL_TEXT_INSET, 0.0)
                        : placement->x + LABEL_TEXT_INSET;
    label.text_y = y;
    label.text_color = text_color;
    label.bold = i < bold.size() && bold[i] ? 1 : 0;
    label.align = left ? 1 : 0;
    label.axis = static_cast<std::uint8_t>(LabelAxis::Price);
    push_frame_label(build.frame.labels, std::move(label));
  }

  // An overlay axis gets its one-pixel border here, on the edge facing the plot, in the border
  // colour of the left or right scale on whose side it sits.
  if (binding.kind == PriceScaleKind::Overlay) {
    const auto& opts = engine.options.options();
    const std::string& border =
        left ? opts.left_price_scale.border_color : opts.right_price_scale.border_color;
    build.frame.bands.push_back(AxisBand{left ? placement->x + placement->width - 1.0 : placement->x,
                                         pane.top, 1.0, pane.height,
                                         core::parse_css_color(border).value_or(kBorderFallback)});
  }
}

}  // namespace

void push_price_tick_labels(AxesBuild& build) {
  std::vector<core::PriceTickMark> marks;
  for (std::uint64_t p = 0; p < build.engine.panes.size(); ++p) {
    push_scale_tick_labels(build, p, {PriceScaleKind::Right, 0}, marks);
    push_scale_tick_labels(build, p, {PriceScaleKind::Left, 0}, marks);
    for (std::size_t o = 0; o < build.engine.panes[p].overlays.size(); ++o)
      push_scale_tick_labels(build, p, {PriceScaleKind::Overlay, build.engine.panes[p].overlays[o].id},
                             marks);
  }
}

void push_time_tick_labels(AxesBuild& build, double time_label_spacing) {
  ChartEngine& engine = build.engine;
  if (!engine.time_scale_visible)
    return;
  // Only the marks in view are asked for, so that a zoom costs what the view
  // holds; the weight that makes a label bold is the heaviest of the whole
  // selection's, marks out of view included.
  const std::span<const core::TimeTickMark> marks = engine.tick_marks.marks_for_spacing_in(
      engine.time_scale.bar_spacing(), time_label_spacing, build.rows.first, build.rows.last);
  const core::TickMarkWeight max_weight = engine.tick_marks.heaviest_weight();
  const std::span<const std::int64_t> times = engine.data.axis();
  const double axis_top = engine.plot_height;
  for (const auto& mark : marks) {
    const double x = row_x(engine, mark.index) + engine.plot_left;
    if (engine.ticks_visible)
      build.frame.time_ticks.push_back(x);
    const core::TimeLabelKind kind =
        core::time_label_kind(mark.weight, engine.time_visible, engine.seconds_visible);
    const std::int64_t time = times[static_cast<std::size_t>(mark.index)];
    // The custom formatter goes first. When it returns nothing the built-in format is used, and
    // the length limit below applies to that built-in text alone.
    std::optional<std::string> text;
    if (engine.tick_mark_formatter)
      text = engine.tick_mark_formatter(time, static_cast<std::uint8_t>(kind));
    if (!text) {
      text = core::format_time_label(time, kind, engine.month_names);
      // Skips the label but not its tick, which was pushed above. With a limit of 3, "2024" counts
      // 4 characters and is dropped.
      if (kind == core::TimeLabelKind::year && scalar_count(*text) > engine.tick_mark_max_character_length)
        continue;
    }
    AxisLabel label;
    label.text = std::move(*text);
    label.text_x = x;
    label.text_y = axis_top + build.metrics.font / 2.0 + 7.0;
    label.text_color = build.metrics.text_color;
    label.bold = mark.weight == max_weight && engine.allow_bold_labels ? 1 : 0;
    label.align = 2;
    label.axis = static_cast<std::uint8_t>(LabelAxis::Time);
    push_frame_label(build.frame.labels, std::move(label));
  }
}

void push_primitive_time_labels(AxesBuild& build) {
  ChartEngine& engine = build.engine;
  if (!engine.time_scale_visible)
    return;
  const std::span<const std::int64_t> times = engine.data.axis();
  const double left = engine.plot_left;
  const double width = engine.time_scale.width();
  const double axis_top = engine.plot_height;
  for (const SeriesRecord& record : engine.series()) {
    if (!is_live(engine, record) || !record.options.visible)
      continue;
    for (const NativePrimitive& primitive : record.primitives) {
      // The check that a time exists must come before the comparisons that dereference it.
      if (primitive.kind != PRIMITIVE_TIME_LABEL || !primitive.time || *primitive.time < kFirstTime ||
          *primitive.time > kLastTime)
        continue;
      // Needs the time axis in ascending order. A time that falls between two bars finds no equal
      // entry and gets no label.
      const auto at = std::lower_bound(times.begin(), times.end(), *primitive.time);
      if (at == times.end() || *at != *primitive.time)
        continue;
      // Measured from the plot's left edge, as the test against width expects; the plot's offset
      // is added afterwards.
      const double x = row_x(engine, at - times.begin());
      if (x < 0.0 || x > width)
        continue;
      const double w = build.axis_font.text_width(primitive.text, REGULAR_TEXT_WEIGHT) + LABEL_PADDING;
      // Keeps the box inside the plot: with left 50, width 500 and w 80, a bar at x 10 gives 20,
      // moved to 50, and one at 490 gives 500, moved to 470. The fmax keeps the upper bound from
      // falling below the lower one when the label is wider than the plot, which std::clamp does
      // not allow.
      const double box_x = std::clamp(left + x - w / 2.0, left, std::fmax(left, left + width - w));
      AxisLabel label;
      label.box = AxisLabelBox{LABEL_BOXED,         box_x, axis_top, w, build.metrics.time_label_height,
                               primitive.fill_color};
      label.text = primitive.text;
      // Centred on the box, not on the bar, so the text follows a box that was moved.
      label.text_x = box_x + w / 2.0;
      label.text_y = axis_top + build.metrics.font / 2.0 + 7.0;
      label.corners = HANGING_CORNERS;
      label.text_color =
          primitive.text_color ? *primitive.text_color : contrast_text_color(engine, primitive.fill_color);
      label.align = 2;
      label.axis = static_cast<std::uint8_t>(LabelAxis::Time);
      push_frame_label(build.frame.labels, std::move(label));
    }
  }
}

}  // namespace lumetracharts::engine::detail
