/*
 * Builds the boxed labels on the price axes: price lines, horizontal drawings, and last values
 * with their titles, countdowns and bid/ask markers. Price line and drawing labels go straight to
 * the height of their price. Last-value labels are first collected into groups by pane and scale,
 * then moved apart within their group, and drawn after that; the ranges they end up covering are
 * returned to the caller. Series prices are turned into coordinates against the series' value at
 * the first visible row, so a series without a finite one there gets no label.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "axes_frame_steps.hpp"
#include "axis_support.hpp"
#include "lumetracharts_core/css_color.hpp"
#include "lumetracharts_engine/axis_labels.hpp"
#include "lumetracharts_engine/frame_labels.hpp"
#include "lumetracharts_engine/price_label_stacks.hpp"

namespace lumetracharts::engine::detail {

namespace {

// Fallback for drawings and bid markers whose colour is missing or does not parse; ask markers
// have their own below.
constexpr std::uint32_t kAccent = 0x3E63DDFFu;
constexpr std::uint32_t kAskColor = 0xF7525FFFu;
constexpr std::string_view kEllipsis = "...";

// A series on the default scale shows its labels on the right axis.
ScaleBinding axis_binding(const SeriesRecord& record) {
  // The overlay id is zeroed for other kinds, so that two series on the same scale give equal
  // bindings when group_for compares them.
  if (record.price_scale.kind == PriceScaleKind::Default)
    return {PriceScaleKind::Right, 0};
  return {record.price_scale.kind,
          record.price_scale.kind == PriceScaleKind::Overlay ? record.price_scale.overlay_id : 0};
}

// Indexes panes without a check, so callers must first pass the record through live_on_pane.
const core::PriceScale& bound_scale(const ChartEngine& engine, const SeriesRecord& record) {
  return engine.panes[record.pane].price_scale(record.price_scale.kind, record.price_scale.overlay_id);
}

// A boxed value label on a price axis, centred on y.
AxisLabel axis_box_label(const AxisBox& axis, double width, double y, double height, std::uint32_t fill,
                         std::string text, std::uint32_t text_color) {
  // The box hugs the edge facing the plot. On a left axis at x 0 and width 60, a label 40 wide
  // covers 20 to 60; on a right axis it starts at the axis's x.
  const bool left = axis.side == SIDE_LEFT;
  AxisLabel label;
  label.box = AxisLabelBox{
      LABEL_BOXED, left ? axis.x + axis.width - width : axis.x, y - height / 2.0, width, height, fill};
  label.text = std::move(text);
  label.text_x = left ? axis.x + axis.width - LABEL_TEXT_INSET : axis.x + LABEL_TEXT_INSET;
  label.text_y = y;
  label.corners = outer_corners(axis.side);
  label.text_color = text_color;
  label.align = left ? 1 : 0;
  label.axis = static_cast<std::uint8_t>(LabelAxis::Price);
  return label;
}

// The bounds test also covers a series whose pane index lies past the current panes, which makes
// it fit to index with afterwards.
bool live_on_pane(const ChartEngine& engine, const SeriesRecord& record, std::uint64_t pane) {
  return is_live(engine, record) && record.pane == pane && record.pane < engine.panes.size();
}

struct FittedTitle {
  std::string text;
  double width = 0.0;
};

// The whole title when it fits, else the longest whole-character prefix that
// fits with "..." after it, with its width: each text is measured once.
std::optional<FittedTitle> fitted_title(const TextMeasure& measure, const std::string& title,
                                        double max_width) {
  // Negated so that a NaN width is refused along with zero and negative ones.
  if (!(max_width > 0.0))
    return std::nullopt;
  if (const double whole = measure.text_width(title, REGULAR_TEXT_WEIGHT); whole <= max_width)
    return FittedTitle{title, whole};
  // Starts as the width of the bare dots, which is the result when not even one character fits
  // beside them. If the dots alone are too wide there is no title at all.
  double best_width = measure.text_width(kEllipsis, REGULAR_TEXT_WEIGHT);
  if (best_width > max_width)
    return std::nullopt;
  std::vector<std::size_t> ends;  // byte length after each character
  for (std::size_t i = 0; i < title.size(); ++i) {
    // A byte ends a character when the next byte is not a UTF-8 continuation byte. For "aé", three
    // bytes long, ends becomes 1 and 3, so a cut cannot split a character.
    if (i + 1 == title.size() || (static_cast<unsigned char>(title[i + 1]) & 0xC0u) != 0x80u)
      ends.push_back(i + 1);
  }
  std::size_t lo = 0;  // characters known to fit
  std::size_t hi = ends.size();
  // Binary search for the longest prefix, relying on text not getting narrower as characters are
  // added. With 5 characters of which 3 fit, mid is 3 (fits), then 4 (too wide), and lo and hi
  // meet at 3.
  while (lo < hi) {
    // Rounds up. Rounding down would give mid equal to lo once the two are one apart, and lo = mid
    // would then loop forever.
    const std::size_t mid = lo + (hi - lo + 1) / 2;
    std::string candidate = title.substr(0, ends[mid - 1]);
    candidate += kEllipsis;
    if (const double w = measure.text_width(candidate, REGULAR_TEXT_WEIGHT); w <= max_width) {
      // lo and best_width change together, so the returned width belongs to the text built from lo
      // after the loop.
      lo = mid;
      best_width = w;
    } else {
      hi = mid - 1;
    }
  }
  std::string shown = title.substr(0, lo == 0 ? 0 : ends[lo - 1]);
  shown += kEllipsis;
  return FittedTitle{std::move(shown), best_width};
}

// Replaces the alpha byte instead of scaling it: 0xFFFFFFFF with 0xB3 becomes 0xFFFFFFB3.
std::uint32_t with_alpha(std::uint32_t color, std::uint32_t alpha) {
  return (color & 0xFFFFFF00u) | alpha;
}

// Draws entries whose y has already been settled. An entry is either one plain price box, or a
// column of price above countdown with the title beside it on the plot. A hover box is appended
// after the parts it covers.
void push_stack_labels(AxesBuild& build, const PriceLabelStackGroup& group, const AxisBox& axis) {
  const ChartEngine& engine = build.engine;
  const bool left = axis.side == SIDE_LEFT;
  for (const PriceLabelStackEntry& entry : group.entries) {
    // An outlined entry swaps the roles: the box takes the label background, while the entry's
    // colour goes to border and text.
    const std::uint32_t fill = entry.outlined ? build.metrics.label_background : entry.color;
    const AxisLabelBorder border = entry.outlined ? AxisLabelBorder{1, 1.0, entry.color} : AxisLabelBorder{};
    const std::uint32_t text_color = entry.outlined ? entry.color : contrast_text_color(engine, entry.color);
    // entry.y is the centre of the whole entry, so the parts are laid out downwards from this
    // edge.
    const double top = entry.y - entry.height / 2.0;

    if (!entry.title && !entry.countdown) {
      if (!entry.price_text)
        continue;
      const double bw = build.axis_font.text_width(*entry.price_text, REGULAR_TEXT_WEIGHT) + LABEL_PADDING;
      AxisLabel label = axis_box_label(axis, bw, entry.y, entry.height, fill, *entry.price_text, text_color);
      label.border = border;
      // Read before the label is moved away, because the hover box needs the same x.
      const double box_x = label.box.x;
      push_frame_label(build.frame.labels, std::move(label));
      if (entry.hovered)
        push_frame_label(build.frame.labels,
                         axis_label_box(box_x, top, bw, entry.height, entry.color, !left, left ? 1 : 0));
      continue;
    }

    std::optional<FittedTitle> title;
    // The 10 pixels taken off the plot width are the padding added to title_w below, so that a
    // shortened title's box still fits within the plot.
    if (entry.title)
      title = fitted_title(build.axis_font, *entry.title, std::fmax(engine.time_scale.width() - 10.0, 0.0));
    const double pw =
        entry.price_text ? build.axis_font.text_width(*entry.price_text, REGULAR_TEXT_WEIGHT) : 0.0;
    const double cw = entry.countdown ? countdown_text_width(build.countdown_font, *entry.countdown) : 0.0;
    // Price and countdown share the wider of the two widths so that they form one even column: 40
    // and 30 give 52 for both.
    const double bw = std::fmax(pw, cw) + 8.0 + 4.0;
    const double column_x = left ? axis.x + axis.width - bw : axis.x;

    if (title) {
      const double title_w = title->width + 10.0;
      // The title is as high as the price row next to it. Without a price row it takes the entry's
      // full height.
      const double height = entry.price_height > 0.0 ? entry.price_height : entry.height;
      AxisLabel label;
      // The title lies outside the axis, over the plot: it starts at a left axis's right edge, or
      // ends at a right axis's left edge.
      const double x = left ? axis.x + axis.width : axis.x - title_w;
      label.box = AxisLabelBox{LABEL_BOXED, x, top, title_w, height, fill};
      label.border = border;
      label.text = std::move(title->text);
      label.text_x = x + title_w / 2.0;
      label.text_y = top + height / 2.0;
      // Corner flags run top left, top right, bottom left, bottom right. The title sets the two on
      // the side away from the axis.
      label.corners =
          left ? std::array<std::uint8_t, 4>{0, 1, 0, 1} : std::array<std::uint8_t, 4>{1, 0, 1, 0};
      label.text_color = text_color;
      label.align = 2;
      label.axis = static_cast<std::uint8_t>(LabelAxis::Price);
      push_frame_label(build.frame.labels, std::move(label));
    }
    if (entry.price_text && entry.price_height > 0.0) {
      AxisLabel label = axis_box_label(axis, bw, top + entry.price_height / 2.0, entry.price_height, fill,
                                       *entry.price_text, text_color);
      label.border = border;
      // Price and countdown carry the same group id, which marks them as parts of one entry.
      label.group = entry.id;
      label.corners = {0, 0, 0, 0};
      // The outer top corner belongs to the price part. The outer bottom one does too, unless a
      // countdown follows below and takes it over.
      label.corners[left ? 0 : 1] = 1;
      if (!entry.countdown)
        label.corners[left ? 2 : 3] = 1;
      push_frame_label(build.frame.labels, std::move(label));
    }
    if (entry.countdown) {
      // What the price row leaves over: an entry 36 high with a price row of 20 gives a countdown
      // of 16, centred 28 below the top.
      const double height = entry.height - entry.price_height;
      AxisLabel label = axis_box_label(axis, bw, top + entry.price_height + height / 2.0, height, fill,
                                       *entry.countdown, with_alpha(text_color, 0xB3u));
      label.border = border;
      label.group = entry.id;
      label.font_scale = COUNTDOWN_FONT_SCALE;
      label.corners = {0, 0, 0, 0};
      label.corners[left ? 2 : 3] = 1;
      // With no price row above it the countdown is the top of the column as well. The exact
      // comparison holds because price_height is assigned either a literal 0.0 or the metric.
      if (entry.price_height == 0.0)
        label.corners[left ? 0 : 1] = 1;
      push_frame_label(build.frame.labels, std::move(label));
    }
    // Spans the whole column, price and countdown together, but leaves out the title.
    if (entry.hovered && entry.price_text)
      push_frame_label(build.frame.labels,
                       axis_label_box(column_x, top, bw, entry.height, entry.color, !left, left ? 1 : 0));
  }
}

}  // namespace

// Labels stay at the exact height of their line: they do not pass through the overlap step that
// last-value labels go through.
void push_price_line_labels(AxesBuild& build) {
  const ChartEngine& engine = build.engine;
  if (build.rows.empty())
    return;
  const double h = build.metrics.price_label_height;
  for (std::uint64_t p = 0; p < engine.panes.size(); ++p) {
    const Pane& pane = engine.panes[p];
    for (const SeriesRecord& record : engine.series()) {
      if (!live_on_pane(engine, record, p))
        continue;
      const ScaleBinding binding = axis_binding(record);
      const auto axis = engine.price_axis_box(p, binding.kind, binding.overlay_id);
      if (!axis)
        continue;
      // The coordinate conversion and the displayed text both take this base value, so the label's
      // number and its height agree.
      const SeriesRow base = engine.series_row_at(record.id, build.rows.first);
      if (!base.has_finite_value)
        continue;
      const core::PriceScale& scale = bound_scale(engine, record);
      if (!scale.usable())
        continue;
      for (const SeriesPriceLine& line : record.price_lines) {
        if (!line.axis_label_visible)
          continue;
        const double y = scale.price_to_coordinate(line.price, base.value);
        // Lines outside their own pane get no label, though both edges count as inside; the
        // negated form drops NaN too.
        if (!(y >= pane.top && y <= pane.top + pane.height))
          continue;
        // A line's title replaces its price on the axis instead of standing beside it.
        std::string text = line.title.empty()
                               ? displayed_value_text(engine, &record, scale, line.price, base.value)
                               : line.title;
        const double bw = build.axis_font.text_width(text, REGULAR_TEXT_WEIGHT) + LABEL_PADDING;
        // A label colour that is missing or does not parse falls back to the line's colour. The
        // fill must be settled first, since the default text colour is chosen to contrast with it.
        const std::uint32_t fill = line.axis_label_color
                                       ? core::parse_css_color(*line.axis_label_color).value_or(line.color)
                                       : line.color;
        const std::uint32_t text_color = line.axis_label_text_color
                                             ? core::parse_css_color(*line.axis_label_text_color)
                                                   .value_or(contrast_text_color(engine, fill))
                                             : contrast_text_color(engine, fill);
        push_frame_label(build.frame.labels,
                         axis_box_label(*axis, bw, y, h, fill, std::move(text), text_color));
      }
    }
  }
}

// Drawings are measured on their pane's right scale with that scale's own base value, whichever
// scale the series use.
void push_horizontal_drawing_labels(AxesBuild& build) {
  const ChartEngine& engine = build.engine;
  const double h = build.metrics.price_label_height;
  for (std::uint64_t p = 0; p < engine.panes.size(); ++p) {
    const Pane& pane = engine.panes[p];
    const core::PriceScale& scale = pane.right_scale;
    if (!scale.usable())
      continue;
    const double base = engine.right_scale_base_value(p);
    // The first visible series bound to the right scale decides how prices are written. Without
    // one the pointer stays null and is passed on that way.
    const SeriesRecord* label_series = nullptr;
    for (const SeriesRecord& record : engine.series()) {
      if (live_on_pane(engine, record, p) && record.price_scale.kind == PriceScaleKind::Right &&
          record.options.visible) {
        label_series = &record;
        break;
      }
    }
    for (const Drawing& drawing : engine.drawings) {
      // The test for empty points guards the call to front() below. One point is enough, as a
      // horizontal drawing has a single price.
      if (drawing.pane_index != p || drawing.points.empty() ||
          (drawing.kind != DrawingKind::horizontal_line && drawing.kind != DrawingKind::horizontal_ray))
        continue;
      const double price = drawing.points.front().price;
      const double y = scale.price_to_coordinate(price, base);
      if (!(y >= pane.top && y <= pane.top + pane.height))
        continue;
      const std::uint32_t fill = opaque(core::parse_css_color(drawing.style.color).value_or(kAccent));
      const std::uint32_t text_color = drawing.style.label_text_color
                                           ? core::parse_css_color(*drawing.style.label_text_color)
                                                 .value_or(contrast_text_color(engine, fill))
                                           : contrast_text_color(engine, fill);
      std::string text = displayed_value_text(engine, label_series, scale, price, base);
      const double bw = build.axis_font.text_width(text, REGULAR_TEXT_WEIGHT) + LABEL_PADDING;
      // At the time scale's right edge whatever axes are shown.
      const AxisBox edge{engine.plot_left + engine.plot_width, SIDE_RIGHT, bw};
      push_frame_label(build.frame.labels, axis_box_label(edge, bw, y, h, fill, std::move(text), text_color));
    }
  }
}

// Works in two passes, because a label's final height depends on all the others on its scale:
// first collect the entries of all panes, then settle and draw group by group.
std::vector<OccupiedPriceRange> push_last_value_stacks(AxesBuild& build) {
  ChartEngine& engine = build.engine;
  const AxisMetrics& m = build.metrics;
  std::vector<PriceLabelStackGroup> groups;
  // Finds or creates the group for a pane and scale. The reference points into a vector, so it is
  // valid only until the next call that adds a group; the loop below calls this once per series
  // and is done with the result before the next.
  const auto group_for = [&](std::uint64_t pane, ScaleBinding binding) -> PriceLabelStackGroup& {
    for (PriceLabelStackGroup& g : groups) {
      if (g.pane == pane && g.scale_kind == static_cast<std::uint32_t>(binding.kind) &&
          g.overlay_id == binding.overlay_id)
        return g;
    }
    groups.push_back(
        PriceLabelStackGroup{static_cast<std::uint32_t>(binding.kind), binding.overlay_id, pane, {}});
    return groups.back();
  };

  for (std::uint64_t p = 0; p < engine.panes.size(); ++p) {
    for (const SeriesRecord& record : engine.series()) {
      if (!live_on_pane(engine, record, p) || !record.options.visible)
        continue;
      const SeriesOptions& o = record.options;
      std::optional<std::string> title;
      if (o.title_visible && !o.title.empty())
        title = o.title;
      std::optional<std::string> countdown =
          o.countdown_visible ? format_countdown(engine, record.id) : std::nullopt;
      // A title or a countdown is enough to keep an entry even when the last value itself is
      // hidden.
      if (!title && !countdown && !o.last_value_visible)
        continue;
      const core::PlotList view = engine.data.series_view_or_empty(record.id);
      const core::PriceScale& scale = bound_scale(engine, record);
      if (view.columns().rows() == 0 || !scale.usable())
        continue;
      // Receives the row the value was found at, which the colour and the check for newer data
      // below depend on.
      std::uint64_t row = 0;
      const auto value = last_series_value(engine, record, build.rows.last, &row);
      if (!value || !std::isfinite(*value))
        continue;
      const SeriesRow base = engine.series_row_at(record.id, build.rows.first);
      if (!base.has_finite_value)
        continue;
      const double y = scale.price_to_coordinate(*value, base.value);
      // Tested against the whole plot, not the series' own pane.
      if (!(y >= 0.0 && y <= engine.plot_height))
        continue;
      bool level_known = false;
      double level = 0.0;
      if (record.series_type == SeriesType::Baseline) {
        const auto baseline = engine.baseline_level(record.id, build.rows.first, build.rows.last);
        level_known = baseline.found;
        level = baseline.level;
      }
      std::uint32_t color = engine.series_color_at_row(record, row, level_known, level);
      // Looks back from the row count, thus over all rows. If the value shown is from row 80 while
      // the latest valid one is at 100, the view is scrolled back and newer is true.
      const auto latest = view.last_valid_row_before(view.columns().rows());
      const bool newer = latest && *latest != row;
      // A price line colour that parses overrides the series colour; one that does not leaves it
      // alone.
      if (o.price_line_color) {
        if (const auto parsed = core::parse_css_color(*o.price_line_color))
          color = *parsed;
      }
      const ScaleBinding binding = axis_binding(record);
      if (!engine.price_axis_box(p, binding.kind, binding.overlay_id))
        continue;
      std::string text = displayed_value_text(engine, &record, scale, *value, base.value);

      const Pane& pane = engine.panes[p];
      // Used for the alignment setting only. Coordinates come from the series' own scale, which
      // can be another one when its kind is Default, because the axis shown is then the right one.
      const core::PriceScale& axis_scale = pane.price_scale(binding.kind, binding.overlay_id);
      PriceLabelStackGroup& group = group_for(p, binding);
      const double price_height = o.last_value_visible ? m.price_label_height : 0.0;
      const double countdown_height = countdown ? m.countdown_height : 0.0;
      const SeriesRecord* first = series_on_scale(engine, p, binding.kind, binding.overlay_id);
      PriceLabelStackEntry entry;
      if (o.last_value_visible)
        entry.price_text = std::move(text);
      entry.title = title;
      entry.countdown = std::move(countdown);
      // Shifts the centre so that the price part stays on its value with the countdown hanging
      // below. With heights 20 and 16, the centre is y + 8 and the top y + 8 - 18 = y - 10, so the
      // price row is centred on y.
      entry.y = price_height > 0.0 ? y + countdown_height / 2.0 : y;
      // An entry with just a title has neither height, so it takes that of a price label;
      // otherwise its box would be empty.
      entry.height =
          price_height + countdown_height > 0.0 ? price_height + countdown_height : m.price_label_height;
      entry.price_height = price_height;
      entry.id = record.id;
      entry.color = opaque(color);
      entry.align_labels = axis_scale.align_labels() ? 1 : 0;
      // The first series on a scale is its primary one. It keeps a filled box when scrolled back,
      // while the others turn to outlines.
      entry.primary = first == &record ? 1 : 0;
      entry.outlined = newer && !entry.primary ? 1 : 0;
      entry.hovered = engine.hovered_series() == record.id ? 1 : 0;
      const std::uint8_t align_labels = entry.align_labels;
      const std::uint8_t primary = entry.primary;
      const std::uint8_t outlined = entry.outlined;
      group.entries.push_back(std::move(entry));

      // Reached only by series that passed all the tests above, so the markers need a usable last
      // value too.
      if (!o.bid_ask_visible)
        continue;
      for (const bool ask : {false, true}) {
        const std::optional<double>& price = ask ? o.ask : o.bid;
        if (!price)
          continue;
        const double marker_y = scale.price_to_coordinate(*price, base.value);
        if (!(marker_y >= 0.0 && marker_y <= engine.plot_height))
          continue;
        const std::optional<std::string>& color_text = ask ? o.ask_color : o.bid_color;
        const std::uint32_t fallback = ask ? kAskColor : kAccent;
        const std::uint32_t marker_color =
            color_text ? core::parse_css_color(*color_text).value_or(fallback) : fallback;
        PriceLabelStackEntry marker;
        marker.price_text = displayed_value_text(engine, &record, scale, *price, base.value);
        marker.title = std::string(ask ? "Ask" : "Bid");
        marker.y = marker_y;
        marker.height = m.price_label_height;
        // Equal to the full height, which leaves no room for a countdown: a marker is drawn as a
        // title and a price row.
        marker.price_height = m.price_label_height;
        marker.id = bid_ask_stack_id(record.id, ask);
        marker.color = opaque(marker_color);
        marker.align_labels = align_labels;
        marker.primary = primary;
        marker.outlined = outlined;
        group.entries.push_back(std::move(marker));
      }
    }
  }

  std::vector<OccupiedPriceRange> occupied;
  for (PriceLabelStackGroup& group : groups) {
    // Settles each group within the plot height. It must run before the ranges are recorded and
    // the labels drawn, since both read the entries' y.
    resolve_axis_label_overlaps(group.entries, engine.plot_height);
    // Ranges are recorded even if the axis lookup below finds no box to draw on.
    for (const PriceLabelStackEntry& entry : group.entries)
      occupied.push_back(OccupiedPriceRange{group.scale_kind, group.overlay_id, group.pane,
                                            entry.y - entry.height / 2.0, entry.y + entry.height / 2.0,
                                            entry.primary});
    const auto axis =
        engine.price_axis_box(group.pane, static_cast<PriceScaleKind>(group.scale_kind), group.overlay_id);
    if (axis)
      push_stack_labels(build, group, *axis);
  }
  return occupied;
}

}  // namespace lumetracharts::engine::detail
