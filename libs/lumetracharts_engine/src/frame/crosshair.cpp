/*
 * Works out where the crosshair stands and what it shows. A pointer x is first turned into a bar
 * index, and price snapping, the drawn overlay and the value readout all go through that same
 * step, so line, markers and numbers agree on the bar. The height becomes a price on one scale
 * chosen per pane, after moving to a series value if the mode asks for it. The overlay then scales
 * positions to device pixels and pushes lines and marker circles to the command list.
 */
#include "lumetracharts_engine/crosshair.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lumetracharts_core/css_color.hpp"
#include "lumetracharts_core/line_style.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/frame_queries.hpp"
#include "lumetracharts_engine/series_frame_style.hpp"
#include "lumetracharts_render/whole_pixels.hpp"
#include "saturating_cast.hpp"

namespace lumetracharts::engine {

namespace {

using detail::saturate_i64;

constexpr std::uint32_t kLineColor = 0x262626FFu;
constexpr std::uint32_t kMarkerBorderColor = 0xFFFFFFFFu;

// Without a width, bars and a base index, positions on the time scale mean nothing, so callers
// skip the steps that need them.
bool has_geometry(const core::TimeScale& ts) {
  return ts.width() != 0.0 && ts.bar_count() != 0 && ts.base_index().has_value();
}

// Goes by the enum's numeric values: codes 2 to 7 are treated as having a single value, the rest
// as having open, high, low and close. Reordering the enum would change the answer.
bool bar_like(SeriesType type) {
  const auto code = static_cast<std::uint8_t>(type);
  return code <= 1 || code >= 8;
}

// A pane's scale for a binding, null for an overlay the pane lacks.
const core::PriceScale* scale_of(const Pane& pane, ScaleBinding binding) {
  // Asked first because price_scale returns a reference and has no way to report a missing
  // overlay.
  if (binding.kind == PriceScaleKind::Overlay && pane.find_overlay(binding.overlay_id) == nullptr)
    return nullptr;
  return &pane.price_scale(binding.kind, binding.overlay_id);
}

// The pointer comparison requires that the id still resolves to this very record, not merely to
// some record.
bool visible_live(const ChartEngine& engine, const SeriesRecord& record) {
  return !record.removed && record.options.visible && engine.find_series(record.id) == &record;
}

// The series' row at exactly logical index i, unless it is whitespace.
std::optional<std::uint64_t> row_with_value_at(const core::PlotList& view, std::int64_t i) {
  const core::SearchResult at = view.search_time(i, core::SearchMode::Exact);
  if (!at.found || view.is_whitespace_row(at.row))
    return std::nullopt;
  return at.row;
}

std::uint32_t color_or(const std::string& text, std::uint32_t fallback) {
  return core::parse_css_color(text).value_or(fallback);
}

std::uint32_t color_or(const std::optional<std::string>& text, std::uint32_t fallback) {
  return text ? color_or(*text, fallback) : fallback;
}

}  // namespace

// Counts bars back from the right edge and rounds up. With base index 99, no right offset, width
// 600 and spacing 6, x 599 gives 99, while x 590 gives 99 - 9 / 6 = 97.5 and so bar 98. The result
// may lie where no bar exists, so callers must check it before indexing.
std::int64_t ChartEngine::crosshair_row_at(double x) const {
  const core::TimeScale& ts = time_scale;
  const double base = ts.base_index() ? static_cast<double>(*ts.base_index()) : 0.0;
  const double right = base + ts.right_offset();
  const double v = right - (ts.width() - 1.0 - x) / ts.bar_spacing();
  // Rounding to six decimals first removes floating-point noise; without it 98.0000000001 would be
  // taken up to 99.
  std::int64_t i = saturate_i64(std::ceil(std::round(v * 1e6) / 1e6));
  const double left = right - ts.width() / ts.bar_spacing() + 1.0;
  // Keeps the index within the visible span, 0 to 99 in the example above. std::clamp needs its
  // bounds in order, hence the left <= right test.
  if (has_geometry(ts) && left <= right)
    i = std::clamp(i, saturate_i64(std::floor(left)), saturate_i64(std::ceil(right)));
  if (!options.options().crosshair.do_not_snap_to_hidden_series_indices)
    return i;

  // Looks for the nearest bars that hold a value on either side of i, across all visible series. A
  // series with a value at i itself ends the search at once.
  std::optional<std::int64_t> before;
  std::optional<std::int64_t> after;
  for (const SeriesRecord& record : series_) {
    if (!visible_live(*this, record))
      continue;
    const core::PlotList view = data.series_view_or_empty(record.id);
    const core::TimeIndex& index = view.time_index();
    if (const auto row = view.last_valid_row_at_time(i)) {
      const std::int64_t l = index.logical_of(*row);
      if (l == i)
        return i;
      // The largest earlier index and the smallest later one are the closest: bars 90 and 94
      // before i keep 94.
      before = before ? std::max(*before, l) : l;
    }
    if (const auto row = view.next_valid_row(i)) {
      const std::int64_t l = index.logical_of(*row);
      if (l == i)
        return i;
      after = after ? std::min(*after, l) : l;
    }
  }
  // Without geometry there are no distances to compare, so an earlier bar wins over a later one,
  // and i stands if there is neither.
  if (!has_geometry(ts))
    return before ? *before : after.value_or(i);
  const double xi = ts.index_to_x(i);
  std::optional<std::int64_t> kept;
  double distance = 0.0;
  if (before) {
    const double d = std::fabs(xi - ts.index_to_x(*before));
    // An earlier bar with no finite distance is not kept, which leaves the later one, if any, to
    // be taken.
    if (std::isfinite(d)) {
      kept = before;
      distance = d;
    }
  }
  // Equal distances keep the earlier bar.
  if (after && (!kept || std::fabs(xi - ts.index_to_x(*after)) < distance))
    kept = after;
  return kept.value_or(i);
}

// Picks the scale of the pane's first visible series whose binding is not Default; if there is
// none, the result's initial binding stands. The scale stays null for a pane out of range or a
// missing overlay, so callers must test it.
CrosshairScale ChartEngine::crosshair_scale_for_pane(std::uint64_t pane, std::int64_t first) const {
  CrosshairScale out;
  if (pane >= panes.size())
    return out;
  for (const SeriesRecord& record : series_) {
    if (visible_live(*this, record) && record.pane == pane &&
        record.price_scale.kind != PriceScaleKind::Default) {
      out.binding = record.price_scale;
      if (out.binding.kind != PriceScaleKind::Overlay)
        out.binding.overlay_id = 0;
      break;
    }
  }
  for (const SeriesRecord& record : series_) {
    if (!visible_live(*this, record) || record.pane != pane || record.price_scale.kind != out.binding.kind ||
        (out.binding.kind == PriceScaleKind::Overlay &&
         record.price_scale.overlay_id != out.binding.overlay_id))
      continue;
    const SeriesRow row = series_row_at(record.id, first);
    // The first series on the scale settles the base even if it has no finite value at the first
    // visible row; the base is then 0 and later series are not tried.
    out.base = row.has_finite_value ? row.value : 0.0;
    break;
  }
  out.scale = scale_of(panes[pane], out.binding);
  return out;
}

// Finds the series value nearest to y, in pixels, at the bar under x. Returns nothing when x is
// outside the plot, no rows are visible or no series has a value at that bar.
std::optional<SnappedPrice> ChartEngine::snap_price_to_series(std::uint64_t pane, double x, double y,
                                                              bool all_values) const {
  const VisibleRange range = frame_visible_range();
  // The x test is negated so that NaN fails it too.
  if (!std::isfinite(y) || !(x >= 0.0 && x <= plot_width) || range.empty() || pane >= panes.size())
    return std::nullopt;
  // Column numbers in the order open, high, low, close.
  static constexpr std::uint8_t kEveryValue[] = {0, 1, 2, 3};
  static constexpr std::uint8_t kClose[] = {3};
  const std::int64_t i = crosshair_row_at(x);
  std::optional<double> best;
  for (const SeriesRecord& record : series_) {
    if (!visible_live(*this, record) || record.pane != pane ||
        record.price_scale.kind == PriceScaleKind::Default)
      continue;
    const core::PriceScale* scale = scale_of(panes[pane], record.price_scale);
    if (scale == nullptr || !scale->usable())
      continue;
    const core::PlotList view = data.series_view_or_empty(record.id);
    const auto row = row_with_value_at(view, i);
    if (!row)
      continue;
    // The candidates are placed against this series' own base, which can differ between series in
    // the same pane.
    const SeriesRow base = series_row_at(record.id, range.first);
    if (!base.has_finite_value)
      continue;
    core::MagnetCandidates candidates;
    // Types with a single value offer their close even when all values are asked for.
    if (all_values && bar_like(record.series_type)) {
      const double ohlc[4] = {plot_column_value(view, *row, 0), plot_column_value(view, *row, 1),
                              plot_column_value(view, *row, 2), plot_column_value(view, *row, 3)};
      candidates = scale->magnet_candidates(ohlc, kEveryValue, base.value);
    } else {
      const double close = view.columns().close()[*row];
      candidates = scale->magnet_candidates(std::span(&close, 1), kClose, base.value);
    }
    // The strict comparison keeps the earlier candidate when two are equally near.
    for (const double cy : candidates.positions())
      if (!best || std::fabs(cy - y) < std::fabs(*best - y))
        best = cy;
  }
  if (!best)
    return std::nullopt;
  return SnappedPrice{i, *best};
}

// Without a scale the price is NaN and y comes back unchanged, so a line can still be drawn there.
CrosshairPrice ChartEngine::crosshair_price_at(std::uint64_t pane, double x, double y,
                                               std::int64_t first) const {
  const CrosshairScale cs = crosshair_scale_for_pane(pane, first);
  if (cs.scale == nullptr)
    return {std::numeric_limits<double>::quiet_NaN(), y};
  const double price = cs.scale->coordinate_to_price(y, cs.base);
  bool snap = false;
  bool all_values = false;
  // Magnet mode snaps to closes, the OHLC mode to all four values of bar-like series.
  switch (crosshair_mode_) {
    case CROSSHAIR_HIDDEN:
      break;
    case CROSSHAIR_MAGNET:
      snap = true;
      break;
    case CROSSHAIR_MAGNET_OHLC:
      snap = all_values = true;
      break;
    default:
      // While a drawing is made the normal crosshair snaps to every value.
      snap = all_values = drawing_mode_ != 0;
      break;
  }
  if (snap) {
    // Snapping gives a height, which is turned back into a price on the crosshair's scale, since
    // the series it came from may use another one. If nothing is found, the free price below is
    // returned.
    if (const auto snapped = snap_price_to_series(pane, x, y, all_values))
      return {cs.scale->coordinate_to_price(snapped->y, cs.base), snapped->y};
  }
  return {price, y};
}

// Draws pane p's share of the crosshair. The vertical line does not depend on which pane the
// pointer is in; the horizontal line and the markers belong to the pane that contains it.
void build_crosshair_overlay(const ChartEngine& engine, std::uint64_t p, const FrameMetrics& metrics,
                             const VisibleRange& range, render::CommandList& out) {
  const auto point = engine.crosshair_point();
  if (!point || range.empty() || engine.crosshair_mode() == CROSSHAIR_HIDDEN || p >= engine.panes.size())
    return;
  // A drawing being edited, placed or brushed shows its own feedback.
  if (engine.edit_gesture() || engine.placement || engine.brush_stroke())
    return;
  const Pane& pane = engine.panes[p];
  const core::CrosshairOptions& options = engine.options.options().crosshair;
  const std::int64_t i = engine.crosshair_row_at(point->x);
  const double xr = engine.time_scale.index_to_x(i);

  // Placed at the bar's x, not the pointer's, so the line jumps from bar to bar. The factors sx
  // and sy turn layout units into device pixels: x 100.5 at a factor of 2 becomes 201.
  if (options.vert_line.visible) {
    out.push(render::VerticalLine{
        render::round_i32(metrics.sx * xr), render::round_i32(metrics.sy * pane.top),
        render::round_i32(metrics.sy * (pane.top + pane.height)),
        core::line_thickness_px(options.vert_line.width, metrics.sx),
        color_or(options.vert_line.color, kLineColor), render_line_style(options.vert_line.style)});
  }

  const double y = point->y;
  if (!std::isfinite(y) || engine.pane_containing_y(y) != p)
    return;
  const CrosshairPrice price = engine.crosshair_price_at(p, point->x, y, range.first);
  if (options.horz_line.visible) {
    // Uses the snapped height when there is one, so the line moves with the price.
    out.push(render::HorizontalLine{render::round_i32(metrics.sy * price.y), 0,
                                    render::saturate_i32(static_cast<std::int64_t>(metrics.device_width)),
                                    core::line_thickness_px(options.horz_line.width, metrics.sy),
                                    color_or(options.horz_line.color, kLineColor),
                                    render_line_style(options.horz_line.style)});
  }

  // Marker borders take the chart's background colour unless the series sets its own, and white if
  // the background does not parse.
  const std::uint32_t default_border =
      color_or(engine.options.options().layout.background.color, kMarkerBorderColor);
  for (const SeriesRecord& record : engine.series()) {
    const SeriesOptions& o = record.options;
    const bool line_like = record.series_type == SeriesType::Line || record.series_type == SeriesType::Area ||
                           record.series_type == SeriesType::Baseline;
    // Markers are for line, area and baseline series; other types get none.
    if (!line_like || !o.crosshair_marker_visible || record.pane != p || !visible_live(engine, record))
      continue;
    const core::PlotList view = engine.data.series_view_or_empty(record.id);
    const auto row = row_with_value_at(view, i);
    if (!row)
      continue;
    const double value = view.columns().close()[*row];
    const core::PriceScale* scale = scale_of(pane, record.price_scale);
    if (!std::isfinite(value) || scale == nullptr || !scale->usable())
      continue;
    const SeriesRow base = engine.series_row_at(record.id, range.first);
    if (!base.has_finite_value)
      continue;
    std::uint32_t color = 0;
    if (const auto own = o.crosshair_marker_background_color
                             ? core::parse_css_color(*o.crosshair_marker_background_color)
                             : std::nullopt) {
      color = *own;
    } else {
      // A baseline series needs its level to choose the colour at this row; other types pass an
      // empty level.
      const auto level = record.series_type == SeriesType::Baseline
                             ? engine.baseline_level(record.id, range.first, range.last)
                             : ChartEngine::BaselineLevel{};
      color = engine.series_color_at_row(record, *row, level.found, level.level);
    }
    const std::uint32_t border = color_or(o.crosshair_marker_border_color, default_border);
    const auto cx = static_cast<float>(metrics.sx * xr);
    const auto cy = static_cast<float>(metrics.sy * scale->price_to_coordinate(value, base.value));
    // The border is a larger filled circle pushed before the marker, which then covers its middle.
    // Radius 4 and border 2 at a factor of 2 give circles of 12 and 8. In the opposite order the
    // border would hide the marker.
    if (o.crosshair_marker_border_width > 0.0) {
      out.push(render::Circle{
          cx, cy,
          static_cast<float>(metrics.sy * (o.crosshair_marker_radius + o.crosshair_marker_border_width)),
          border, 0.0f, border});
    }
    out.push(render::Circle{cx, cy, static_cast<float>(metrics.sy * o.crosshair_marker_radius), color, 0.0f,
                            color});
  }
}

// Reads the bar values for the series that owns the given readout primitive. It starts from the
// pointer itself and does not consult the crosshair mode.
std::optional<CrosshairReadout> series_crosshair_readout(const ChartEngine& engine, std::uint32_t primitive) {
  const SeriesRecord* owner = nullptr;
  for (const SeriesRecord& record : engine.series()) {
    const bool holds = std::any_of(
        record.primitives.begin(), record.primitives.end(),
        [&](const NativePrimitive& p) { return p.kind == PRIMITIVE_CROSSHAIR_READOUT && p.id == primitive; });
    if (holds) {
      owner = &record;
      break;
    }
  }
  if (owner == nullptr || !engine.pointer() || engine.find_series(owner->id) != owner || owner->removed)
    return std::nullopt;
  // Must come before the clamp below, because fmax ignores a NaN and would turn it into a
  // valid-looking 0.
  if (!std::isfinite(engine.pointer()->x) || !std::isfinite(engine.pointer()->y))
    return std::nullopt;
  // Pulls the pointer into 0 to size - 1: 812 on a width of 800 becomes 799. A size of 0 gives 0.
  const auto clamp = [](double v, double size) {
    return std::fmin(std::fmax(v, 0.0), std::fmax(size - 1.0, 0.0));
  };
  const double x = clamp(engine.pointer()->x, engine.width());
  const double y = clamp(engine.pointer()->y, engine.height());
  if (engine.pane_containing_y(y) != owner->pane)
    return std::nullopt;
  const std::int64_t i = engine.crosshair_row_at(x);
  const core::PlotList view = engine.data.series_view_or_empty(owner->id);
  const auto row = row_with_value_at(view, i);
  const auto axis = engine.data.axis();
  // The crosshair's index can be negative or past the last bar, so it is checked before it indexes
  // the axis.
  if (!row || i < 0 || static_cast<std::uint64_t>(i) >= axis.size())
    return std::nullopt;
  CrosshairReadout out;
  out.x = engine.time_scale.index_to_x(i);
  out.logical = i;
  out.open = plot_column_value(view, *row, 0);
  out.high = plot_column_value(view, *row, 1);
  out.low = plot_column_value(view, *row, 2);
  out.close = plot_column_value(view, *row, 3);
  // Repeats the close as a single value that can be read the same way for all series types.
  out.value = out.close;
  out.time = static_cast<double>(axis[static_cast<std::size_t>(i)]);
  return out;
}

}  // namespace lumetracharts::engine
