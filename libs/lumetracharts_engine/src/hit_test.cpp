/*
 * Finds the series under a pointer and picks the times at which a highlighted series is marked.
 * hit_test chooses a pane from y and runs hit_test_series on that pane's series from the top down.
 * That method projects visible rows to plot coordinates in scratch buffers kept by the engine and
 * passes them to the bar or the polyline test. Both return a kind and a distance, by which
 * hit_test chooses between overlapping series. highlight_series stores a series with its times and
 * invalidates the overlay only when the highlight changes.
 */
#include "lumetracharts_engine/hit_test.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "fatal_error.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kCurveSamples = 12;

// Measures to the segment and not to the endless line through it: t is the pointer's projection
// along a to b, and clamping it to 0..1 makes a pointer beyond an end measure to that end. Two
// equal points would divide by zero, so they are handled first.
double segment_distance(double x, double y, CurvePoint a, CurvePoint b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  if (length2 == 0.0)
    return std::hypot(x - a.x, y - a.y);
  const double t = std::clamp(((x - a.x) * dx + (y - a.y) * dy) / length2, 0.0, 1.0);
  return std::hypot(x - (a.x + t * dx), y - (a.y + t * dy));
}

// Weighs the four points by the cubic Bernstein terms, which add up to 1. A t of 0 gives p0 and a
// t of 1 gives p1.
CurvePoint bezier(CurvePoint p0, CurvePoint c1, CurvePoint c2, CurvePoint p1, double t) {
  const double u = 1.0 - t;
  const double a = u * u * u, b = 3.0 * u * u * t, c = 3.0 * u * t * t, d = t * t * t;
  return {a * p0.x + b * c1.x + c * c2.x + d * p1.x, a * p0.y + b * c1.y + c * c2.y + d * p1.y};
}

// The upper literal rounds to 2 to the power 64 as a double, so >= stops the values that the cast
// could not hold. NaN fails the first test and gives 0.
std::uint64_t saturating_unsigned_round(double v) {
  const double r = std::round(v);
  if (!(r > 0.0))
    return 0;
  if (r >= 18446744073709551615.0)
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

// The visible logical indexes whose bars can decide a bar test at x: every
// bar within reach of the pointer and its neighbours on either side, which
// decide where its edges lie. Conflation treats each device column (grouped)
// or row (not grouped) on its own, so conflating only these indexes gives
// exactly those bars, and a pointer test costs a few columns instead of the
// whole plot. Falls back to every visible index when the time scale does not
// map indexes to evenly spaced x.
std::pair<std::int64_t, std::int64_t> bar_test_window(const core::TimeScale& time_scale, double x,
                                                      double density, std::int64_t first, std::int64_t last) {
  const double spacing = time_scale.bar_spacing();
  // Neighbouring bars sit one spacing (rows) or one device column (grouped)
  // away; a column at the edge of the window may be cut, so keep two more.
  const double reach = HIT_TOLERANCE + 1.5 * spacing + 3.0 / density;
  const double x_first = time_scale.index_to_x(first);
  if (!(spacing > 0.0) || !std::isfinite(reach) || !std::isfinite(x_first) || first == last ||
      time_scale.index_to_x(last) == x_first)
    return {first, last};
  // Offsets in bars from first, with two spare bars on each side. For bars 10 apart starting at 0,
  // an x of 500 and a reach of 20, lo is 48 - 2 = 46 and hi is 52 + 2 = 54.
  const double lo = std::floor((x - reach - x_first) / spacing) - 2.0;
  const double hi = std::ceil((x + reach - x_first) / spacing) + 2.0;
  const double span = static_cast<double>(last - first);
  // A window that falls past either end of the range, or a bound that is NaN, gives the whole
  // range instead of an empty one.
  if (!(lo < span) || !(hi > 0.0))
    return {first, last};
  // The offsets are compared as doubles first, so only values between 0 and span reach the cast.
  const std::int64_t from = lo <= 0.0 ? first : first + static_cast<std::int64_t>(lo);
  const std::int64_t to = hi >= span ? last : first + static_cast<std::int64_t>(hi);
  // The window must reach past both ends of the pointer's reach; rounding
  // that leaves it short falls back to the whole range.
  if ((from > first && !(time_scale.index_to_x(from) < x - reach)) ||
      (to < last && !(time_scale.index_to_x(to) > x + reach)))
    return {first, last};
  return {from, to};
}

}  // namespace

// Takes the points in drawing order and tests markers first, then the segments. A marker within
// reach wins even when the line is nearer, because its distance is returned before the line's.
ShapeHit hit_test_polyline(std::span<const CurvePoint> points, double x, double y, std::uint8_t mode,
                           double line_width, bool markers, double marker_radius, double bar_spacing,
                           double tolerance) {
  if (points.empty())
    return {};
  // A radius of 0 without markers keeps marker_radius from widening the limit below.
  const double r = markers ? marker_radius : 0.0;
  double m = kInf;
  if (markers) {
    const double reach = r + tolerance;
    for (const CurvePoint& p : points) {
      if (std::fabs(x - p.x) > reach)
        continue;
      const double d = std::hypot(x - p.x, y - p.y);
      if (d <= reach)
        m = std::min(m, d);
    }
  }
  // A line of width 4 without markers can be hit up to tolerance + 2 away. Markers of radius 5
  // raise that to tolerance + 5 along the whole line.
  const double limit = tolerance + std::max(line_width / 2.0, r);
  if (points.size() == 1) {
    const CurvePoint p = points[0];
    // A single point has no segment to test, so a level one centred on it takes its place. It is
    // one bar wide, or wider if the limit is larger, and counts as a point hit even without
    // markers.
    const double reach = std::max(bar_spacing / 2.0, limit);
    const double d = segment_distance(x, y, {p.x - reach, p.y}, {p.x + reach, p.y});
    if (d <= limit && d <= m)
      return {HIT_POINT, d};
    if (std::isfinite(m))
      return {HIT_POINT, m};
    return {};
  }
  double best = kInf;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const CurvePoint p0 = points[i];
    const CurvePoint p1 = points[i + 1];
    double lo = std::min(p0.x, p1.x);
    double hi = std::max(p0.x, p1.x);
    std::pair<CurvePoint, CurvePoint> controls;
    if (mode == LINE_SMOOTHED) {
      controls = catmull_rom_control_points(points, i, i + 1);
      // A smoothed segment can bulge beyond its end points, but a Bezier curve stays within the
      // hull of its control points. Including them keeps the quick x test below from skipping a
      // segment that is within reach.
      lo = std::min({lo, controls.first.x, controls.second.x});
      hi = std::max({hi, controls.first.x, controls.second.x});
    }
    if (!(x >= lo - limit && x <= hi + limit))
      continue;
    double d = kInf;
    if (mode == LINE_STEPPED) {
      // A step runs level at the first point's y up to the second point's x, then vertically, so
      // its distance is the smaller of the two legs.
      const CurvePoint corner{p1.x, p0.y};
      d = std::min(segment_distance(x, y, p0, corner), segment_distance(x, y, corner, p1));
    } else if (mode == LINE_SMOOTHED) {
      CurvePoint previous = p0;
      // The curve is measured as 12 straight pieces. Counting starts at 1 because the sample at 0
      // is p0, which previous already holds.
      for (int k = 1; k <= kCurveSamples; ++k) {
        const CurvePoint sample =
            bezier(p0, controls.first, controls.second, p1, static_cast<double>(k) / kCurveSamples);
        d = std::min(d, segment_distance(x, y, previous, sample));
        previous = sample;
      }
    } else {
      d = segment_distance(x, y, p0, p1);
    }
    if (d <= limit)
      best = std::min(best, d);
  }
  if (std::isfinite(m))
    return {HIT_POINT, m};
  if (std::isfinite(best))
    return {HIT_LINE, best};
  return {};
}

// The bars must be sorted by rising x for the binary search to work, and the loop stops at the
// first bar beyond reach. A pointer inside a bar has distance 0; one just above or below has its
// distance to the nearer end.
ShapeHit hit_test_bars(std::span<const HitTestBar> bars, double x, double y, double bar_spacing) {
  const double half = bar_spacing / 2.0;
  const double reach = HIT_TOLERANCE + half;
  auto it = std::lower_bound(bars.begin(), bars.end(), x - reach,
                             [](const HitTestBar& bar, double v) { return bar.x < v; });
  double best = kInf;
  for (; it != bars.end() && it->x <= x + reach; ++it) {
    const auto i = static_cast<std::size_t>(it - bars.begin());
    const HitTestBar& bar = *it;
    double left = bar.x - half;
    // Bars with consecutive keys share an edge midway between them, so no gap or overlap lies
    // between them: centres at 10 and 21 meet at 15.5. Where the next key is missing, the bar
    // reaches only half the spacing.
    if (i > 0 && bars[i - 1].key == bar.key - 1)
      left = (bars[i - 1].x + bar.x) / 2.0;
    double right = bar.x + half;
    if (i + 1 < bars.size() && bars[i + 1].key == bar.key + 1)
      right = (bar.x + bars[i + 1].x) / 2.0;
    if (!(x >= left - HIT_TOLERANCE && x <= right + HIT_TOLERANCE))
      continue;
    // Either end can be the upper one. A histogram passes its value and its base here, and these
    // swap places when the value is below the base.
    const double lo = std::min(bar.y_high, bar.y_low);
    const double hi = std::max(bar.y_high, bar.y_low);
    if (y >= lo && y <= hi)
      best = 0.0;
    else if (y >= lo - HIT_TOLERANCE && y <= hi + HIT_TOLERANCE)
      best = std::min(best, std::min(std::fabs(y - lo), std::fabs(hi - y)));
  }
  if (std::isfinite(best))
    return {HIT_BODY, best};
  return {};
}

// Picks at most 12 rows spread over the valid part of the series, with the first and last valid
// rows at the ends, and returns their times in row order. An unknown or empty series gives no
// times, and a single valid row gives one.
std::vector<std::int64_t> series_highlight_times(const ChartEngine& engine, SeriesId id) {
  if (engine.find_series(id) == nullptr)
    return {};
  const core::PlotList view = engine.data.series_view_or_empty(id);
  const core::TimeIndex& index = view.time_index();
  const auto first_time = index.first_time();
  const auto last_time = index.last_time();
  if (!first_time || !last_time)
    return {};
  const auto first = view.next_valid_row(*first_time);
  const auto last = view.last_valid_row_at_time(*last_time);
  if (!first || !last || *last < *first)
    return {};
  const auto columns = engine.data.series_columns(id);
  if (!columns)
    return {};
  const auto time_of = [&](std::uint64_t row) { return columns->times[row]; };
  if (*first == *last)
    return {time_of(*first)};

  const double span = std::fabs(engine.time_scale.index_to_x(index.logical_of(*last)) -
                                engine.time_scale.index_to_x(index.logical_of(*first)));
  // Aims at one mark for each 96 units between the end points: a span of 500 gives round(5.2) = 5.
  std::uint64_t n = saturating_unsigned_round(span / 96.0);
  if (n < 3)
    n = 2;
  // The row count is at least 2 here because the single-row case has returned, so n stays at 2 or
  // more and the division by n - 1 below is never by zero.
  n = std::min<std::uint64_t>({n, *last - *first + 1, 12});

  std::vector<std::uint64_t> rows;
  rows.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i == 0) {
      rows.push_back(*first);
      continue;
    }
    if (i == n - 1) {
      rows.push_back(*last);
      continue;
    }
    // With rows 10 to 110 and an n of 5, the target for an i of 2 is 10 + 2 * 100 / 4 = 60.
    const std::uint64_t target = *first + i * (*last - *first) / (n - 1);
    const std::int64_t t = index.logical_of(target);
    // The target row may hold no valid value, so the closest valid rows before and after it are
    // looked up. Candidates outside the first to last span are dropped.
    auto before = view.last_valid_row_at_time(t);
    auto after = view.next_valid_row(t);
    if (before && *before < *first)
      before.reset();
    if (after && *after > *last)
      after.reset();
    // The nearer row wins, and a tie goes to the earlier one.
    if (before && after)
      rows.push_back(target - *before > *after - target ? *after : *before);
    else if (before || after)
      rows.push_back(before ? *before : *after);
  }
  // Two targets can settle on the same row across a gap. std::unique removes only adjacent
  // duplicates, so the rows are sorted first.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::vector<std::int64_t> times;
  times.reserve(rows.size());
  for (const std::uint64_t row : rows) {
    if (row < columns->times.size())
      times.push_back(time_of(row));
  }
  return times;
}

SeriesHit ChartEngine::hit_test_series(SeriesId id, double x, double y) {
  // Reset before the early returns, so counts from an earlier test do not remain when this one
  // stops short.
  frame_build_counters_.reset_conflation();
  SeriesHit none;
  none.series = id;
  const SeriesRecord* record = live_record(id);
  if (!std::isfinite(x) || !std::isfinite(y) || record == nullptr || !record->options.visible ||
      record->pane >= panes.size())
    return none;
  const auto range = time_scale.visible_index_range();
  const auto axis = data.axis();
  if (!range || axis.empty())
    return none;
  const std::int64_t first = std::max<std::int64_t>(range->left(), 0);
  const std::int64_t last = std::min(static_cast<std::int64_t>(axis.size() - 1), range->right());
  if (first > last)
    return none;
  // The first visible row supplies the base for the price projections below, so a series without a
  // finite value there cannot be hit.
  const SeriesRow base_row = series_row_at(id, first);
  if (!base_row.has_finite_value)
    return none;
  const double base = base_row.value;
  const Pane& pane = panes[record->pane];
  if (record->price_scale.kind == PriceScaleKind::Overlay &&
      pane.find_overlay(record->price_scale.overlay_id) == nullptr)
    return none;
  const core::PriceScale& scale = pane.price_scale(record->price_scale.kind, record->price_scale.overlay_id);
  if (!scale.usable())
    return none;

  // Same ratio as sx in compute_frame_metrics: whole device pixels over plot width, with the same
  // floors for a tiny scale factor or an empty plot.
  const double devices = std::round(plot_width * std::fmax(scale_factor_, 0.01));
  const double density = std::fmax(devices, 1.0) / std::fmax(plot_width, 1.0);
  const double spacing = time_scale.bar_spacing();
  const core::PlotList view = data.series_view_or_empty(id);
  const auto close = view.columns().close();
  HitTestScratch& s = hit_test_scratch_;
  ConflationStats stats;
  ShapeHit hit;
  switch (record->series_type) {
    case SeriesType::Candlestick:
    case SeriesType::Bar: {
      const auto [from, to] = bar_test_window(time_scale, x, density, first, last);
      conflate_rows_ohlc(view, from, to, spacing, density, time_scale, stats, s.conflation, s.ohlc);
      fold_conflation_stats(frame_build_counters_, stats);
      project_rows_for_hit_test(s.ohlc, density, scale, base, std::nullopt, s.bars);
      hit = hit_test_bars(s.bars, x, y, spacing);
      break;
    }
    case SeriesType::Histogram: {
      const double base_y = scale.price_to_coordinate(record->options.base, base);
      const auto [from, to] = bar_test_window(time_scale, x, density, first, last);
      conflate_rows_histogram(view, from, to, spacing, density, time_scale, stats, s.conflation, s.histogram);
      fold_conflation_stats(frame_build_counters_, stats);
      s.bars.clear();
      s.bars.reserve(s.histogram.size());
      // Column positions are in device pixels, so they are divided by density to match the
      // pointer's units. The key goes along because hit_test_bars uses it to recognise neighbours.
      for (const auto& column : s.histogram)
        s.bars.push_back(
            {column.x / density, column.key, scale.price_to_coordinate(close[column.row], base), base_y});
      hit = hit_test_bars(s.bars, x, y, spacing);
      break;
    }
    default: {
      // Uses the whole visible range and not bar_test_window, because a segment can pass under the
      // pointer while both its points lie far away.
      conflate_rows_value(view, first, last, spacing, density, time_scale, stats, s.conflation, s.rows);
      fold_conflation_stats(frame_build_counters_, stats);
      const core::TimeIndex& index = view.time_index();
      s.points.clear();
      s.points.reserve(s.rows.size());
      for (const std::uint64_t row : s.rows) {
        const auto logical = index.time_at(row);
        if (!logical)
          detail::fatal_error("hit-test row index");
        s.points.push_back({time_scale.index_to_x(*logical), scale.price_to_coordinate(close[row], base)});
      }
      const SeriesOptions& o = record->options;
      // With the line hidden, the path is still tested as if it were 1 wide. The default marker
      // radius follows from this width: 3.5 for the default width of 3, and 2.5 for a hidden line.
      const double w = o.line_visible ? o.line_width.value_or(3.0) : 1.0;
      const double r = o.point_markers_radius.value_or(w / 2.0 + 2.0);
      hit = hit_test_polyline(s.points, x, y, o.line_type, w, o.point_markers, r, spacing, HIT_TOLERANCE);
      break;
    }
  }
  if (hit.kind == HIT_NONE)
    return none;
  return {hit.distance, id, hit.kind};
}

// Only y is checked here, since it selects the pane. A non-finite x is turned away by
// hit_test_series.
std::optional<SeriesId> ChartEngine::hit_test(double x, double y) {
  if (!std::isfinite(y))
    return std::nullopt;
  std::optional<std::uint64_t> pane;
  for (std::uint64_t p = 0; p < panes.size(); ++p) {
    // Both ends are inclusive, so a y on an edge shared by two panes goes to the one listed first.
    if (panes[p].top <= y && y <= panes[p].top + panes[p].height) {
      pane = p;
      break;
    }
  }
  if (!pane)
    return std::nullopt;
  std::optional<SeriesHit> kept;
  // Topmost series first: equal distances keep the series drawn on top.
  for (auto it = series_order_.rbegin(); it != series_order_.rend(); ++it) {
    const SeriesRecord* record = live_record(*it);
    if (record == nullptr || record->pane != *pane)
      continue;
    const SeriesHit hit = hit_test_series(*it, x, y);
    if (hit.kind == HIT_NONE)
      continue;
    // A point hit displaces a line or body hit at any distance, so a marker 4 away beats a body at
    // 0. Among point hits, or among the others, only a strictly smaller distance replaces the kept
    // one.
    const bool replaces =
        !kept || (hit.kind == HIT_POINT ? kept->kind != HIT_POINT || hit.distance < kept->distance
                                        : kept->kind != HIT_POINT && hit.distance < kept->distance);
    if (replaces)
      kept = hit;
  }
  if (!kept)
    return std::nullopt;
  return kept->series;
}

// An id without a live record is treated like no id and clears the highlight.
void ChartEngine::highlight_series(std::optional<SeriesId> id) {
  if (id && live_record(*id) != nullptr) {
    // Repeating the current series returns before the times are computed again, so it keeps those
    // stored when the highlight was set and leaves the overlay valid.
    if (series_highlight_ && series_highlight_->series == *id)
      return;
    series_highlight_ = SeriesHighlight{series_highlight_times(*this, *id), *id};
  } else {
    if (!series_highlight_)
      return;
    series_highlight_.reset();
  }
  invalidate_overlay();
}

}  // namespace lumetracharts::engine
