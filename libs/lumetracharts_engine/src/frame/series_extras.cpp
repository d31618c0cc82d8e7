/*
 * Adds the marks that go with a pane's series: host price lines, the last-price line, bid and ask
 * lines, and the pulse at the last price. For each pane the records are walked once per kind of
 * line, so the kinds keep a fixed order in the command list. Each line needs a placement, that is
 * a usable scale and the series' value at the first visible bar; without one the series is
 * skipped. The pulse is worked out apart from this, from the first pane's scale and the engine's
 * animation clock.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "lumetracharts_core/css_color.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/series_geometry.hpp"
#include "lumetracharts_render/whole_pixels.hpp"

namespace lumetracharts::engine {

namespace {

constexpr std::uint32_t kBidColor = 0x3E63DDFFu;
constexpr std::uint32_t kAskColor = 0xF7525FFFu;

std::uint32_t color_or(const std::optional<std::string>& text, std::uint32_t fallback) {
  if (!text)
    return fallback;
  return core::parse_css_color(*text).value_or(fallback);
}

// Floors to whole device pixels but keeps at least one: factor 1.5 and width 1 give 1, while
// factor 0.5 and width 1 floor to 0 and are raised to 1.
std::int32_t line_width(double factor, double width) {
  return std::max(render::saturate_i32(std::floor(factor * width)), 1);
}

// The scale and coordinate base a series' lines are placed with; none when
// the scale is unusable or the series has no value at the first visible bar.
struct Placement {
  // Borrowed from the pane, so a placement must not outlive that scale.
  const core::PriceScale* scale = nullptr;
  double base = 0.0;
};

std::optional<Placement> placement(const ChartEngine& engine, const SeriesRecord& record, const Pane& pane,
                                   const VisibleRange& range) {
  // An overlay the pane lacks stops the program here: live series always
  // reference a scale of their own pane.
  const core::PriceScale& scale = pane.price_scale(record.price_scale.kind, record.price_scale.overlay_id);
  if (!scale.usable())
    return std::nullopt;
  const SeriesRow base = engine.series_row_at(record.id, range.first);
  if (!base.has_finite_value)
    return std::nullopt;
  return Placement{&scale, base.value};
}

// Holds references to the frame's metrics and command list, so it must stay within the call that
// built it.
struct Lines {
  const FrameMetrics& metrics;
  render::CommandList& out;

  // A full-width line at a price; a price that is not finite draws nothing.
  void push(const Placement& at, double price, std::int32_t x_start, std::int32_t width, std::uint32_t color,
            std::uint8_t dash) const {
    if (!std::isfinite(price))
      return;
    out.push(
        render::HorizontalLine{render::round_i32(metrics.sy * at.scale->price_to_coordinate(price, at.base)),
                               x_start, device_width(), width, color, dash});
  }
  std::int32_t device_width() const {
    return render::saturate_i32(static_cast<std::int64_t>(metrics.device_width));
  }
};

// The address check drops a record that the engine no longer returns for its id, even if it is not
// marked removed.
bool live(const ChartEngine& engine, const SeriesRecord& record) {
  return !record.removed && engine.find_series(record.id) == &record;
}

void series_price_line(const ChartEngine& engine, const SeriesRecord& record, const Placement& at,
                       const VisibleRange& range, const Lines& lines) {
  const SeriesOptions& o = record.options;
  const core::PlotList view = engine.data.series_view_or_empty(record.id);
  // Source 1 asks for the last valid row at the visible range's end, so the line follows
  // scrolling. Other values take the last valid row of the whole series.
  const std::optional<std::uint64_t> row = o.price_line_source == 1
                                               ? view.last_valid_row_at_time(range.last)
                                               : view.last_valid_row_before(view.time_index().row_count());
  if (!row)
    return;
  const double price = view.columns().close()[*row];
  if (!std::isfinite(price))
    return;
  // Only a baseline series colours by its level, so the scan over the range is spared for the
  // other types.
  const auto level = record.series_type == SeriesType::Baseline
                         ? engine.baseline_level(record.id, range.first, range.last)
                         : ChartEngine::BaselineLevel{};
  const std::uint32_t color =
      color_or(o.price_line_color, engine.series_color_at_row(record, *row, level.found, level.level));
  std::int32_t x_start = 0;
  // Unless the extent is full, the line starts at the bar it takes its price from, in device
  // pixels.
  if (o.price_line_extent != PRICE_LINE_FULL) {
    const std::int64_t logical = view.time_index().logical_of(*row);
    x_start = render::round_i32(lines.metrics.sx * engine.time_scale.index_to_x(logical));
  }
  // A bar at or beyond the right edge leaves no room for a line to its right.
  if (x_start >= lines.device_width())
    return;
  lines.push(at, price, x_start, line_width(lines.metrics.sx, o.price_line_width), color,
             render_line_style(o.price_line_style));
}

// Considers just the first live, visible series, whichever pane it is in. If that one has the
// animation off, no later series takes its place.
void last_price_pulse(const ChartEngine& engine, const FrameMetrics& metrics, const VisibleRange& range,
                      render::CommandList& out) {
  const SeriesRecord* record = nullptr;
  for (const SeriesRecord& r : engine.series()) {
    if (live(engine, r) && r.options.visible) {
      record = &r;
      break;
    }
  }
  if (record == nullptr || !record->options.last_price_animation || engine.panes.empty())
    return;
  const Pane& first = engine.panes[0];
  // The binding is resolved in the first pane even for a series elsewhere;
  // an overlay that pane lacks shows no pulse.
  if (record->price_scale.kind == PriceScaleKind::Overlay &&
      first.find_overlay(record->price_scale.overlay_id) == nullptr)
    return;
  const core::PriceScale& scale = first.price_scale(record->price_scale.kind, record->price_scale.overlay_id);
  if (engine.data.find_slot(record->id) == nullptr || !scale.usable())
    return;
  const core::PlotList view = engine.data.series_view_or_empty(record->id);
  const auto row = view.last_valid_row_before(view.time_index().row_count());
  if (!row)
    return;
  // The base value comes from the first visible bar, while the pulse itself sits on the last valid
  // row of the whole series.
  const SeriesRow base = engine.series_row_at(record->id, range.first);
  if (!base.has_finite_value)
    return;
  const double value = view.columns().close()[*row];
  const std::int64_t logical = view.time_index().logical_of(*row);
  const auto cx = static_cast<float>(metrics.sx * engine.time_scale.index_to_x(logical));
  const auto cy = static_cast<float>(metrics.sy * scale.price_to_coordinate(value, base.value));

  std::uint32_t color = 0;
  switch (record->series_type) {
    case SeriesType::Line:
      color = PULSE_LINE_COLOR;
      break;
    case SeriesType::Area:
      color = PULSE_UP_COLOR;
      break;
    case SeriesType::Histogram:
      color = HISTOGRAM_UP_COLOR;
      break;
    default:
      // An open that is not a number compares false: a down pulse.
      color = value >= view.columns().open()[*row] ? PULSE_UP_COLOR : PULSE_DOWN_COLOR;
      break;
  }

  // The remainder keeps the clock's sign, so a negative one is moved up by a period to bring the
  // phase into range.
  double r = std::fmod(engine.animation_clock_ms, PULSE_PERIOD_MS);
  if (r < 0.0)
    r += PULSE_PERIOD_MS;
  // A clock that is not a number holds the pulse at its start.
  const auto phase = std::isfinite(r) ? static_cast<float>(r / PULSE_PERIOD_MS) : 0.0f;
  // The halo fades as the phase grows: 0.35 * 255 = 89.25 gives alpha 89 at phase 0, and phase 0.5
  // gives 44.
  const double alpha = std::floor(std::clamp((1.0 - static_cast<double>(phase)) * 0.35 * 255.0, 0.0, 255.0));
  // Keeps the three colour bytes and replaces the alpha byte; the clamp above ensures that the
  // alpha fits in it.
  const std::uint32_t halo = (color & 0xFFFFFF00u) | static_cast<std::uint32_t>(alpha);
  const auto sy = static_cast<float>(metrics.sy);
  // The halo's radius grows from 4 towards 14 times the vertical ratio. It is pushed before the
  // dot, so a list painted in order keeps the dot on top.
  out.push(render::Circle{cx, cy, (4.0f + 10.0f * phase) * sy, halo, 0.0f, halo});
  out.push(render::Circle{cx, cy, 4.0f * sy, color, 0.0f, color});
}

}  // namespace

// Makes the same choice of series as the pulse builder but reads the option alone. It can answer
// true when nothing is drawn, for instance while the scale is not usable.
bool last_price_pulse_on(const ChartEngine& engine) {
  for (const SeriesRecord& r : engine.series()) {
    if (live(engine, r) && r.options.visible)
      return r.options.last_price_animation;
  }
  return false;
}

void build_series_extras(const ChartEngine& engine, std::uint64_t p, const FrameMetrics& metrics,
                         const VisibleRange& range, render::CommandList& out) {
  if (range.empty() || p >= engine.panes.size())
    return;
  const Pane& pane = engine.panes[p];
  const Lines lines{metrics, out};

  for (const SeriesRecord& record : engine.series()) {
    // Host lines show whether their series is visible or not.
    if (!live(engine, record) || record.pane != p || record.price_lines.empty())
      continue;
    const auto at = placement(engine, record, pane, range);
    if (!at)
      continue;
    for (const SeriesPriceLine& line : record.price_lines) {
      if (line.line_visible)
        lines.push(*at, line.price, 0, std::max(line.line_width, metrics.H), line.color, line.line_style);
    }
  }

  // A pass of its own, so that last-price lines of every series in the pane come after all host
  // lines.
  for (const SeriesRecord& record : engine.series()) {
    if (!live(engine, record) || record.pane != p || !record.options.visible ||
        !record.options.price_line_visible)
      continue;
    if (const auto at = placement(engine, record, pane, range))
      series_price_line(engine, record, *at, range, lines);
  }

  for (const SeriesRecord& record : engine.series()) {
    const SeriesOptions& o = record.options;
    if (!live(engine, record) || record.pane != p || !o.visible || !o.bid_ask_visible)
      continue;
    const auto at = placement(engine, record, pane, range);
    if (!at)
      continue;
    // Bid and ask share width and dash but are independent: a side without a price is left out and
    // the other still drawn.
    const std::int32_t width = line_width(metrics.sx, o.bid_ask_line_width);
    const std::uint8_t dash = render_line_style(o.bid_ask_line_style);
    if (o.bid)
      lines.push(*at, *o.bid, 0, width, color_or(o.bid_color, kBidColor), dash);
    if (o.ask)
      lines.push(*at, *o.ask, 0, width, color_or(o.ask_color, kAskColor), dash);
  }

  // The pulse is placed with the first pane's scale, so it is built with that pane alone, after
  // its lines.
  if (p == 0)
    last_price_pulse(engine, metrics, range, out);
}

}  // namespace lumetracharts::engine
