// The pointer overlays after the crosshair: every range brush of the pane with
// its lines, markers and label box, then the markers of the highlighted
// series' sample rows.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "lumetracharts_core/css_color.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/pointer_overlays.hpp"
#include "lumetracharts_engine/series_geometry.hpp"
#include "lumetracharts_render/whole_pixels.hpp"

namespace lumetracharts::engine {

namespace {

// Colors are packed with red in the top byte and alpha in the lowest. The gap colors repeat the
// rise and fall colors with alpha 0x33, about 20 percent.
constexpr std::uint32_t kRiseColor = 0x089981FFu;
constexpr std::uint32_t kFallColor = 0xF7525FFFu;
constexpr std::uint32_t kRiseGap = 0x08998133u;
constexpr std::uint32_t kFallGap = 0xF7525F33u;
constexpr std::uint32_t kHighlightRing = 0x3E63DDFFu;
constexpr std::uint16_t kValueWeight = 590;
constexpr std::uint16_t kDateWeight = 400;

// Covers both empty and malformed color options: whatever the parser rejects becomes the fallback.
std::uint32_t parsed_or(const std::string& text, std::uint32_t fallback) {
  return core::parse_css_color(text).value_or(fallback);
}

// Weighted brightness from 0 to 255, ignoring alpha. 0x141414FF gives 20, well below the 160 that
// the callers use as the limit for a light background.
double luminance(std::uint32_t c) {
  return 0.299 * static_cast<double>((c >> 24) & 0xFFu) + 0.587 * static_cast<double>((c >> 16) & 0xFFu) +
         0.114 * static_cast<double>((c >> 8) & 0xFFu);
}

// snprintf returns the length the full text would have had, which for a huge value exceeds the
// buffer. The cap at 63 then keeps the part that was written, and a negative result gives an empty
// string.
std::string fixed2(double v) {
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(std::min(n, 63)) : 0);
}

// Counts characters by skipping UTF-8 continuation bytes, so a two-byte letter such as é counts
// once.
std::size_t utf8_length(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0u) != 0x80u; }));
}

// Height of a label with its padding, for font size f. Each line after the first adds f + 4, the
// row step that paint uses: at size 12 the heights are 25.5, 41.5 and 57.5.
double label_height(std::size_t lines, double f) {
  switch (lines) {
    case 0:
      return 7.5;
    case 1:
      return f + 13.5;
    case 2:
      return 2.0 * f + 17.5;
    default:
      return 3.0 * f + 21.5;
  }
}

struct BrushPoint {
  double x = 0.0;
  std::int64_t logical = 0;
  double value = 0.0;
  std::int64_t time = 0;
};

// left and width are in plot units; paint applies the device scale only when it pushes commands.
struct BrushLabel {
  double left = 0.0;
  double width = 0.0;
  std::string lines[3];
  std::size_t count = 0;
};

struct BrushColors {
  std::uint32_t text = 0;
  std::uint32_t muted = 0;
  std::uint32_t border = 0;
  std::uint32_t box = 0;
  std::uint32_t shade = 0;
};

// Draws the range brushes of one pane. The colors and font are resolved once in the constructor
// and shared by each paint call. It keeps references to the engine, pane, metrics and output, so
// all of them must outlive it.
class BrushPainter {
 public:
  BrushPainter(const ChartEngine& engine, const Pane& pane, const FrameMetrics& metrics,
               render::CommandList& out)
      : engine_(engine), pane_(pane), metrics_(metrics), out_(out) {
    const core::ChartOptions& o = engine.options.options();
    f_ = std::fmax(o.layout.font_size, 1.0);
    family_ = o.layout.font_family;
    const double l = luminance(parsed_or(o.layout.background.color, 0x141414FFu));
    // Lines are shaded with translucent black on a light background and translucent white on a
    // dark one.
    colors_.shade = l > 160.0 ? 0x00000033u : 0xFFFFFF1Fu;
    colors_.text = parsed_or(o.layout.text_color, 0x131722FFu);
    colors_.muted = parsed_or(o.layout.muted_text_color, 0x787B86FFu);
    colors_.border = parsed_or(o.right_price_scale.border_color, 0x262626FFu);
    // Tries the plain background color, then the top color of the background, then opaque white.
    colors_.box = core::parse_css_color(o.layout.background.color)
                      .value_or(parsed_or(o.layout.background.top_color, 0xFFFFFFFFu));
    const auto& ts = engine.time_scale;
    usable_time_scale_ = ts.width() != 0.0 && ts.bar_count() != 0 && ts.base_index().has_value();
  }

  void paint(const SeriesRecord& record, const RangeBrush& brush);

 private:
  double x_of(std::int64_t logical) const {
    return usable_time_scale_ ? engine_.time_scale.index_to_x(logical) : 0.0;
  }
  // Without a host measurer the width is estimated at 0.6 of the size per character: "1234.50" at
  // size 14 gives 7 * 14 * 0.6 = 58.8.
  double measure(std::string_view text, double size, std::uint16_t weight) const {
    if (engine_.text_measurer)
      return engine_.text_measurer(text, size, family_, weight, false);
    return static_cast<double>(utf8_length(text)) * size * 0.6;
  }
  // Expects device pixels. The text is centered on x, and callers pass the middle of the row as y.
  void text(std::string value, double x, double y, double size, std::uint16_t weight, std::uint32_t color) {
    render::Text command;
    command.text = std::move(value);
    command.font_family = family_;
    command.x = static_cast<float>(x);
    command.y = static_cast<float>(y);
    command.color = color;
    command.size = static_cast<float>(size);
    command.weight = weight;
    command.italic = 0;
    command.align = static_cast<std::uint8_t>(render::TextAlign::Center);
    out_.commands.emplace_back(std::move(command));
  }

  const ChartEngine& engine_;
  const Pane& pane_;
  const FrameMetrics& metrics_;
  render::CommandList& out_;
  BrushColors colors_;
  std::string family_;
  double f_ = 12.0;
  bool usable_time_scale_ = false;
  // Reused between paint calls to save allocations; paint clears it before filling it.
  std::vector<BrushPoint> points_;
};

// Draws one brush in three steps: lines and markers at its bars, placement of the labels in plot
// units, then the box and its texts. The strings are moved out while drawing, so the measuring has
// to come first.
void BrushPainter::paint(const SeriesRecord& record, const RangeBrush& brush) {
  // While pressed, the live pair wins once it has both ends. Until then a committed pair stays on
  // show, and with neither the live bars are used, which may be one or none.
  const std::vector<std::int64_t>& bars = brush.pressed && brush.live.size() == 2 ? brush.live
                                          : brush.committed.size() == 2           ? brush.committed
                                                                                  : brush.live;
  const core::PlotList view = engine_.data.series_view_or_empty(record.id);
  const auto axis = engine_.data.axis();
  points_.clear();
  for (const std::int64_t l : bars) {
    // Only an exact match counts, so a bar for which this series has no row is left out. A brush
    // with two ends can thus end up with a single point.
    const core::SearchResult at = view.search_time(l, core::SearchMode::Exact);
    if (!at.found)
      continue;
    // A bar outside the axis gets time 0 instead of reading past its end.
    const std::int64_t time =
        l >= 0 && static_cast<std::uint64_t>(l) < axis.size() ? axis[static_cast<std::size_t>(l)] : 0;
    points_.push_back(BrushPoint{x_of(l), l, view.columns().close()[at.row], time});
  }
  if (points_.empty())
    return;

  const double sx = metrics_.sx;
  const double sy = metrics_.sy;
  const double m = metrics_.m;
  const std::uint32_t marker =
      record.options.color ? parsed_or(*record.options.color, 0x888888FFu) : 0x888888FFu;
  const std::uint32_t line = brush.param_code.value_or(colors_.shade);
  // The vertical lines and the label box both start this far below the pane's top.
  const double y0 = pane_.top + brush.param_size;
  const std::int32_t top = render::round_i32(sy * y0);
  const std::int32_t bottom = render::round_i32(sy * (pane_.top + pane_.height));
  for (const BrushPoint& p : points_) {
    out_.push(render::VerticalLine{render::round_i32(sx * p.x), top, bottom, metrics_.line_px, line, 0});
    // A failed conversion becomes -1000, which is finite: the circles are still pushed, but above
    // the plot. Only NaN and infinity skip them.
    const double yv = engine_.series_price_to_y(record.id, p.value).value_or(-1000.0);
    if (std::isfinite(yv)) {
      const auto cx = static_cast<float>(sx * p.x);
      const auto cy = static_cast<float>(sy * yv);
      // The larger circle in the box color goes first and leaves a rim around the marker, 2 units
      // wide times m.
      out_.push(render::Circle{cx, cy, static_cast<float>(6.0 * m), colors_.box, 0.0f, colors_.box});
      out_.push(render::Circle{cx, cy, static_cast<float>(4.0 * m), marker, 0.0f, marker});
    }
  }
  // Puts the earlier bar first, so the change below runs forward in time even for a brush dragged
  // from right to left.
  std::stable_sort(points_.begin(), points_.end(),
                   [](const BrushPoint& a, const BrushPoint& b) { return a.logical < b.logical; });
  // Only the first two bars ever come from a brush.
  const std::size_t count = std::min<std::size_t>(points_.size(), 2);

  const double f = f_;
  const double plot = engine_.plot_width;
  BrushLabel labels[2];
  for (std::size_t i = 0; i < count; ++i) {
    const BrushPoint& p = points_[i];
    BrushLabel& label = labels[i];
    label.lines[0] = fixed2(p.value);
    label.lines[1] = core::format_time(p.time, "dd MMM yyyy", engine_.month_names);
    label.count = 2;
    if (brush.param_flag == 1)
      label.lines[label.count++] =
          core::format_time_label(p.time, core::TimeLabelKind::time, engine_.month_names);
    // The sizes and weights must match those used for drawing the lines, or the text would not fit
    // its label.
    double widest = measure(label.lines[0], f + 2.0, kValueWeight);
    for (std::size_t k = 1; k < label.count; ++k)
      widest = std::fmax(widest, measure(label.lines[k], f, kDateWeight));
    // Leaves 10 units of padding on either side of the widest line.
    label.width = widest + 20.0;
    // A plot narrower than the label leaves no room either side: it starts at 0.
    label.left = std::fmax(std::fmin(p.x - label.width / 2.0, plot - label.width), 0.0);
  }

  std::string change[2];
  std::uint32_t change_color = kRiseColor;
  std::uint32_t gap_color = kRiseGap;
  double gap = 0.0;
  if (count == 2) {
    BrushLabel& a = labels[0];
    BrushLabel& b = labels[1];
    const double d = points_[1].value - points_[0].value;
    const double pct = d * 100.0 / points_[0].value;
    const bool rising = d >= 0.0;
    // A negative number already carries its own minus sign. From 200 to 210 the texts are "+10.00"
    // and "+5.00%".
    const std::string sign = rising ? "+" : "";
    change[0] = sign + fixed2(d);
    change[1] = sign + fixed2(pct) + "%";
    change_color = rising ? kRiseColor : kFallColor;
    gap_color = rising ? kRiseGap : kFallGap;
    const double wc =
        std::fmax(measure(change[0], 14.0, kValueWeight), measure(change[1], 12.0, kDateWeight)) + 20.0;
    // How far the space between the labels falls short of the change text. With a.left 100,
    // a.width 80, b.left 200 and wc 60, the space is 20 and o is 40.
    const double o = wc + a.left + a.width - b.left;
    if (o > 0.0) {
      const double h = o / 2.0;
      const double r = plot - b.left - b.width;
      // With room on both sides each label gives way by half: in the example above they move to 80
      // and 220, and the gap becomes 60.
      if (a.left >= h && r >= h) {
        a.left -= h;
        b.left += h;
      } else if (r > a.left) {
        // The left side is the tighter one: the first label goes to 0 and the second takes the
        // rest. With a.left 10 and o 40, the second moves by 30.
        b.left += o - a.left;
        a.left = 0.0;
      } else {
        // The right side is the tighter one: the second label moves up to the plot's edge and the
        // first takes the rest. If that would pass 0 it stops there, and the gap stays narrower
        // than the text.
        a.left = std::fmax(a.left - (o - r), 0.0);
        b.left += r;
      }
    }
    gap = std::round(b.left - a.left - a.width);
  }

  double h = 0.0;
  for (std::size_t i = 0; i < count; ++i)
    h = std::fmax(h, label_height(labels[i].count, f));
  if (count == 2)
    h = std::fmax(h, 2.0 * f + 17.5);
  const double box_width = count == 1 ? labels[0].width : labels[1].left + labels[1].width - labels[0].left;
  const auto radius = static_cast<float>(6.0 * m);
  // Pushed before the gap fill and the texts, so that they lie on top of the box.
  out_.push(render::RoundedRect{{radius, radius, radius, radius},
                                static_cast<float>(sx * std::round(labels[0].left)),
                                static_cast<float>(sy * y0),
                                static_cast<float>(sx * std::round(box_width)),
                                static_cast<float>(sy * h),
                                colors_.box,
                                static_cast<float>(std::fmax(m, 1.0)),
                                colors_.border});
  // Labels that still touch or overlap leave no gap to tint.
  if (count == 2 && gap > 0.0) {
    out_.push(render::FillRect{render::round_i32(sx * (labels[0].left + labels[0].width)), top,
                               render::round_i32(sx * gap), render::round_i32(sy * h), gap_color});
  }
  for (std::size_t i = 0; i < count; ++i) {
    BrushLabel& label = labels[i];
    const double cx = sx * (label.left + label.width / 2.0);
    // Centers the label in the common height. At size 12 the row centers are 7, 24 and 40 below t.
    const double t = y0 + (h - label_height(label.count, f)) / 2.0 + 5.0;
    text(std::move(label.lines[0]), cx, sy * (t + (f + 2.0) / 2.0), sy * (f + 2.0), kValueWeight,
         colors_.text);
    text(std::move(label.lines[1]), cx, sy * (t + (f + 6.0) + f / 2.0), sy * f, kDateWeight, colors_.muted);
    if (label.count == 3)
      text(std::move(label.lines[2]), cx, sy * (t + (f + 6.0) + (f + 4.0) + f / 2.0), sy * f, kDateWeight,
           colors_.muted);
  }
  if (count == 2) {
    const double cx = sx * (labels[1].left - gap / 2.0);
    // The change text has two rows even if the labels have three. At size 12 the box is then 57.5
    // high and the text block 41.5, so it starts 8 lower, plus the padding of 5.
    const double t = y0 + (h - (2.0 * f + 17.5)) / 2.0 + 5.0;
    text(std::move(change[0]), cx, sy * (t + (f + 2.0) / 2.0), sy * (f + 2.0), kValueWeight, change_color);
    text(std::move(change[1]), cx, sy * (t + (f + 6.0) + f / 2.0), sy * f, kDateWeight, change_color);
  }
}

// The lookup by id must lead back to this very record, so a record that the engine no longer
// resolves to is passed over.
bool live_visible_in(const ChartEngine& engine, const SeriesRecord& record, std::uint64_t pane) {
  return !record.removed && record.options.visible && record.pane == pane &&
         engine.find_series(record.id) == &record;
}

}  // namespace

void build_range_brush_overlay(const ChartEngine& engine, std::uint64_t p, const FrameMetrics& metrics,
                               render::CommandList& out) {
  if (p >= engine.panes.size())
    return;
  // Created at the first brush found, so a pane without brushes resolves no colors or fonts.
  std::optional<BrushPainter> painter;
  for (const SeriesRecord& record : engine.series()) {
    if (!live_visible_in(engine, record, p))
      continue;
    for (const NativePrimitive& primitive : record.primitives) {
      // Must come before range_brush is dereferenced below.
      if (!primitive.is_range_brush())
        continue;
      if (!painter)
        painter.emplace(engine, engine.panes[p], metrics, out);
      painter->paint(record, *primitive.range_brush);
    }
  }
}

// Marks the highlighted times on the highlighted series with a ring and a dot. Times without a
// drawable sample in that series are skipped one by one.
void build_highlight_markers(const ChartEngine& engine, std::uint64_t p, const FrameMetrics& metrics,
                             const VisibleRange& range, render::CommandList& out) {
  if (range.empty() || !engine.series_highlight() || p >= engine.panes.size())
    return;
  const Pane& pane = engine.panes[p];
  const SeriesId id = engine.series_highlight()->series;
  const double l = luminance(parsed_or(engine.options.options().layout.background.color, 0x141414FFu));
  // The dot is white on a light background and black on a dark one; the ring around it sets it
  // off.
  const std::uint32_t contrast = l > 160.0 ? 0xFFFFFFFFu : 0x000000FFu;
  const auto& ts = engine.time_scale;
  const bool usable_time_scale = ts.width() != 0.0 && ts.bar_count() != 0 && ts.base_index().has_value();
  for (const SeriesRecord& record : engine.series()) {
    if (record.id != id || !live_visible_in(engine, record, p))
      continue;
    // The overlay scale is looked up first, so that price_scale is asked only for one the pane
    // has.
    if (record.price_scale.kind == PriceScaleKind::Overlay &&
        pane.find_overlay(record.price_scale.overlay_id) == nullptr)
      continue;
    const core::PriceScale& scale = pane.price_scale(record.price_scale.kind, record.price_scale.overlay_id);
    if (!scale.usable())
      continue;
    // The first visible row supplies the base value for the price conversion below, so without a
    // finite value there nothing can be placed.
    const SeriesRow base = engine.series_row_at(record.id, range.first);
    if (!base.has_finite_value)
      continue;
    const auto columns = engine.data.series_columns(record.id);
    if (!columns)
      continue;
    const core::PlotList view = engine.data.series_view_or_empty(record.id);
    const bool single = view.columns().is_single();
    const auto left = static_cast<float>(0.0);
    const auto right = static_cast<float>(metrics.sx * engine.plot_width);
    const auto top = static_cast<float>(metrics.sy * pane.top);
    const auto bottom = static_cast<float>(metrics.sy * (pane.top + pane.height));
    for (const std::int64_t time : engine.series_highlight()->times) {
      // The binary search relies on the times being in ascending order. It stops at the first time
      // not below the wanted one, so equality still has to be checked.
      const auto at = std::lower_bound(columns->times.begin(), columns->times.end(), time);
      if (at == columns->times.end() || *at != time)
        continue;
      const auto row = static_cast<std::uint64_t>(at - columns->times.begin());
      // A whitespace row holds a time but no value to mark.
      if (row >= view.time_index().row_count() || view.is_whitespace_row(row))
        continue;
      const std::int64_t logical = view.time_index().logical_of(row);
      const double close = columns->close[row];
      // Candles are marked at the middle of their body: open 10 and close 14 give 12. With
      // single-value data the close is used.
      const double value = record.series_type == SeriesType::Candlestick && !single
                               ? (columns->open[row] + close) / 2.0
                               : close;
      const auto x = static_cast<float>(metrics.sx * (usable_time_scale ? ts.index_to_x(logical) : 0.0));
      const auto y = static_cast<float>(metrics.sy * scale.price_to_coordinate(value, base.value));
      // The test is on the center: a marker on the very edge is kept whole, one beyond it is
      // dropped whole.
      if (!std::isfinite(x) || !std::isfinite(y) || x < left || x > right || y < top || y > bottom)
        continue;
      // The ring is a full disc that the smaller dot then covers, leaving a rim of 1.5 units times
      // sy.
      out.push(
          render::Circle{x, y, static_cast<float>(5.0 * metrics.sy), kHighlightRing, 0.0f, kHighlightRing});
      out.push(render::Circle{x, y, static_cast<float>(3.5 * metrics.sy), contrast, 0.0f, contrast});
    }
  }
}

}  // namespace lumetracharts::engine
