/*
 * Turns the visible rows of a series into render commands, with one builder per series type. Each
 * builder first thins the rows to the current bar spacing into scratch buffers, then projects
 * prices to coordinates, settles the colours and appends to the entry's command list. Per-row
 * colour overrides go before direction colours or the series colour, except where highlight ranges
 * style an area, and baseline series do not read them. The scratch buffers are shared between
 * calls and refilled each time, so their contents hold only until the next build with the same
 * scratch.
 */
#include "lumetracharts_engine/series_geometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "frame/indicator_bands.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_render/path_building.hpp"

namespace lumetracharts::engine {

namespace {

// The core's channel enum is the one contract hosts write against, so the
// builder reads by its names, never by bare numbers.
constexpr auto kBodyChannel = static_cast<std::size_t>(core::StyleChannel::Color);
constexpr auto kWickChannel = static_cast<std::size_t>(core::StyleChannel::WickColor);
constexpr auto kBorderChannel = static_cast<std::size_t>(core::StyleChannel::BorderColor);

// A series' per-row colour overrides; 0 and a row past the channel mean none.
struct RowChannels {
  // Views into the slot's own storage: they hold only while the slot and its channels stay
  // unchanged.
  std::span<const std::uint32_t> channels[core::STYLE_CHANNELS];

  // Without a slot the spans stay empty, so lookups answer 0 and callers use their fallbacks.
  explicit RowChannels(const core::SeriesSlot* slot) {
    if (slot == nullptr)
      return;
    for (std::size_t c = 0; c < core::STYLE_CHANNELS; ++c)
      channels[c] = slot->style_channels[c];
  }
  // Since 0 means no override, a row cannot ask for fully transparent black; a transparent colour
  // needs some other bit set.
  std::uint32_t at(std::size_t channel, std::uint64_t row) const {
    const auto values = channels[channel];
    return row < values.size() ? values[row] : 0;
  }
  std::uint32_t pick(std::size_t channel, std::uint64_t row, std::uint32_t fallback) const {
    const std::uint32_t value = at(channel, row);
    return value != 0 ? value : fallback;
  }
};

// NaN in either price makes the bar a down bar.
bool is_up(double open, double close) {
  return close >= open;
}

bool live_and_visible(const ChartEngine& engine, const SeriesRecord& record) {
  return !record.removed && record.options.visible && engine.find_series(record.id) == &record;
}

// Volume columns sit under the bars of their own pane: with several panes
// of candles and volume, each pane's columns follow that pane's candles,
// not the first pane's. A histogram that comes first in its pane (alone
// there, or ahead of what it would follow) keeps the chart's main series.
const SeriesRecord* histogram_direction_series(const ChartEngine& engine, const SeriesRecord& histogram) {
  const SeriesRecord* main = nullptr;
  for (const SeriesRecord& record : engine.series()) {
    if (!live_and_visible(engine, record))
      continue;
    // The first live, visible record is the chart's main series, remembered in case the
    // histogram's pane offers no series to follow.
    if (main == nullptr)
      main = &record;
    // The first visible record of the pane decides. With candles A and volume V in pane 0, then
    // candles B and volume W in pane 1, W follows B; were W listed before B, it would follow A. A
    // histogram that comes first in the whole chart gets itself.
    if (record.pane == histogram.pane)
      return &record != &histogram ? &record : main;
  }
  return main;
}

// Leaves its result in the scratch OHLC rows, which the candle and bar builders read straight
// afterwards, and adds the statistics to the frame's counters.
void conflate_ohlc(const SeriesGeometryContext& c, const core::PlotList& view) {
  ConflationStats stats;
  conflate_rows_ohlc(view, c.range.first, c.range.last, c.bar_spacing, c.sx, c.engine.time_scale, stats,
                     c.scratch.conflation, c.scratch.ohlc_rows);
  fold_conflation_stats(c.counters, stats);
}

}  // namespace

// The style carries the type as a plain number; one that matches no case draws nothing.
void build_series_geometry(const SeriesGeometryContext& context) {
  switch (static_cast<SeriesType>(context.style.series_type)) {
    case SeriesType::Candlestick:
      build_candlestick_geometry(context);
      break;
    case SeriesType::Bar:
      build_bar_geometry(context);
      break;
    case SeriesType::Histogram:
      build_histogram_geometry(context);
      break;
    case SeriesType::Line:
    case SeriesType::Area:
      build_line_area_geometry(context);
      break;
    case SeriesType::Baseline:
      build_baseline_geometry(context);
      break;
    default:
      break;
  }
}

void build_candlestick_geometry(const SeriesGeometryContext& c) {
  const SeriesId id = c.style.series;
  conflate_ohlc(c, c.engine.data.series_view_or_empty(id));
  const RowChannels channels(c.engine.data.find_slot(id));
  const core::PriceProjection to_y(c.price_scale);
  const double base = c.style.base_value;
  auto& items = c.scratch.candles;
  // Clearing keeps the vector's capacity, so later frames can refill it without allocating again.
  items.clear();
  for (const ConflatedOhlcRow& row : c.scratch.ohlc_rows) {
    // Direction comes from the conflated open and close, so a candle that merges several rows is
    // coloured by the merged prices. Overrides are looked up at the single row the conflated entry
    // names.
    const bool up = is_up(row.open, row.close);
    render::CandleItem item;
    // Conflated x already includes the horizontal ratio. It is divided out here because the ratio
    // is handed to the renderer separately in the parameters.
    item.x = row.x / c.sx;
    item.open = to_y(row.open, base);
    item.high = to_y(row.high, base);
    item.low = to_y(row.low, base);
    item.close = to_y(row.close, base);
    item.body_color = channels.pick(kBodyChannel, row.row, up ? c.style.up_color : c.style.down_color);
    item.wick_color =
        channels.pick(kWickChannel, row.row, up ? c.style.wick_up_color : c.style.wick_down_color);
    item.border_color =
        channels.pick(kBorderChannel, row.row, up ? c.style.border_up_color : c.style.border_down_color);
    items.push_back(item);
  }
  // Conflation can leave no rows, for instance for a series without data in the range; then no
  // command is added.
  if (items.empty())
    return;
  render::CandleParams params;
  params.bar_spacing = c.bar_spacing;
  params.horizontal_pixel_ratio = c.sx;
  params.vertical_pixel_ratio = c.sy;
  params.wick_visible = c.style.wick_visible ? 1 : 0;
  params.border_visible = c.style.border_visible ? 1 : 0;
  render::push_candlesticks(items, params, c.entry.commands);
}

void build_bar_geometry(const SeriesGeometryContext& c) {
  const SeriesId id = c.style.series;
  conflate_ohlc(c, c.engine.data.series_view_or_empty(id));
  const RowChannels channels(c.engine.data.find_slot(id));
  const core::PriceProjection to_y(c.price_scale);
  const double base = c.style.base_value;
  auto& items = c.scratch.bars;
  items.clear();
  for (const ConflatedOhlcRow& row : c.scratch.ohlc_rows) {
    render::BarItem item;
    item.x = row.x / c.sx;
    item.open = to_y(row.open, base);
    item.high = to_y(row.high, base);
    item.low = to_y(row.low, base);
    item.close = to_y(row.close, base);
    // Bars have a single colour, so only the body channel is read; wick and border overrides have
    // no effect here.
    item.color = channels.pick(kBodyChannel, row.row,
                               is_up(row.open, row.close) ? c.style.up_color : c.style.down_color);
    items.push_back(item);
  }
  if (items.empty())
    return;
  render::BarParams params;
  params.bar_spacing = c.bar_spacing;
  params.horizontal_pixel_ratio = c.sx;
  params.vertical_pixel_ratio = c.sy;
  params.open_visible = c.style.open_visible ? 1 : 0;
  params.thin_bars = c.style.thin_bars ? 1 : 0;
  render::push_ohlc_bars(items, params, c.entry.commands);
}

void build_histogram_geometry(const SeriesGeometryContext& c) {
  const ChartEngine& engine = c.engine;
  const SeriesId id = c.style.series;
  const core::PriceProjection to_y(c.price_scale);
  const double base = c.style.base_value;
  // The columns' foot is a price like any other, so it goes through the same projection and base
  // as their values.
  const double base_y = to_y(c.style.base, base);
  // The line default would draw volume in the main series' blue.
  const std::uint32_t base_color = c.style.color == 0x2196F3FFu ? HISTOGRAM_UP_COLOR : c.style.color;

  const SeriesRecord* own = engine.find_series(id);
  const SeriesRecord* main = own != nullptr ? histogram_direction_series(engine, *own) : nullptr;
  // The test on main also guards the use of own: main can be set only when own was found.
  const bool direction = main != nullptr && own->options.histogram_updown;
  // Falls back to the histogram's own view so that the columns below can be bound; without
  // direction they are not read.
  const core::PlotList main_view = engine.data.series_view_or_empty(main != nullptr ? main->id : id);

  const core::PlotList view = engine.data.series_view_or_empty(id);
  ConflationStats stats;
  conflate_rows_histogram(view, c.range.first, c.range.last, c.bar_spacing, c.sx, engine.time_scale, stats,
                          c.scratch.conflation, c.scratch.histogram_rows);
  fold_conflation_stats(c.counters, stats);

  const RowChannels channels(engine.data.find_slot(id));
  const core::ColumnRefs main_columns = main_view.columns().refs();
  // The main series' directions where its summaries keep them, else its open
  // and close at each row, asked for a few bars ahead so that their loads
  // overlap: a bar's row lies anywhere in its column, far from the last
  // bar's in a long history (the bar's own value came with it).
  const core::RowDirections* directions =
      main_view.summaries() != nullptr ? main_view.summaries()->directions(main_columns) : nullptr;
  const core::TimeIndex& index = view.time_index();
  auto& items = c.scratch.columns;
  items.clear();
  const auto& rows = c.scratch.histogram_rows;
  constexpr std::size_t kAhead = 16;
  // A ring of search results, one slot for each of the next 16 rows. Row k uses slot k % 16, so
  // row 19 reuses slot 3 once row 3 has been read.
  std::array<core::SearchResult, kAhead> main_rows{};
  const auto request = [&](std::size_t k) {
    const std::uint64_t row = rows[k].row;
    if (!direction)
      return;
    // The two series may have different rows, so the match goes by logical index and must be
    // exact. A bar the main series lacks stays unmatched and later gets the base colour.
    const core::SearchResult found = main_view.search_time(index.logical_of(row), core::SearchMode::Exact);
    if (found.found && directions != nullptr) {
      directions->prefetch(found.row);
    } else if (found.found) {
      __builtin_prefetch(main_columns.open + found.row);
      __builtin_prefetch(main_columns.close + found.row);
    }
    // Stored even when nothing was found, so that the slot does not keep the result of the row 16
    // places before.
    main_rows[k % kAhead] = found;
  };
  const auto direction_at = [&](std::uint64_t row) {
    return directions != nullptr ? directions->at(row)
                                 : core::row_direction(main_columns.open[row], main_columns.close[row]);
  };
  // Fills the ring before the main loop, which only requests rows 16 places ahead and would
  // otherwise read empty slots for the first ones.
  for (std::size_t k = 0; k < std::min(kAhead, rows.size()); ++k)
    request(k);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const ConflatedHistogramRow& row = rows[k];
    // Must be copied before the request below, which writes to this same slot: for k = 3 it stores
    // row 19, and 19 % 16 is 3.
    const core::SearchResult found = main_rows[k % kAhead];
    if (k + kAhead < rows.size())
      request(k + kAhead);
    std::uint32_t color = channels.at(kBodyChannel, row.row);
    // Order of choice: the row's own colour, then the direction colour, then the base colour. With
    // direction on, a missing match or a direction of None also ends in the base colour.
    if (color == 0 && direction) {
      color = base_color;
      // A value series answers its value as both open and close.
      if (found.found) {
        const core::RowDirection way = direction_at(found.row);
        if (way != core::RowDirection::None)
          color = way == core::RowDirection::Up ? HISTOGRAM_UP_COLOR : HISTOGRAM_DOWN_COLOR;
      }
    } else if (color == 0) {
      color = base_color;
    }
    render::ColumnItem item;
    item.x = row.x / c.sx;
    item.y = to_y(row.value, base);
    item.logical_index = row.key;
    item.color = color;
    items.push_back(item);
  }
  if (items.empty())
    return;
  render::ColumnParams params;
  params.bar_spacing = c.bar_spacing;
  params.horizontal_pixel_ratio = c.sx;
  params.vertical_pixel_ratio = c.sy;
  params.base_y = base_y;
  render::push_histogram_columns(items, params, c.entry.commands);
}

// Mixes each of the four bytes by itself, alpha included: t = 0 gives top and t = 1 gives bottom.
// Blending 0x000000FF and 0xFFFFFFFF at 0.5 rounds 127.5 up to 128 and gives 0x808080FF.
std::uint32_t blend_rgba(std::uint32_t top, std::uint32_t bottom, double t) noexcept {
  std::uint32_t out = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const double a = static_cast<double>((top >> shift) & 0xFFu);
    const double b = static_cast<double>((bottom >> shift) & 0xFFu);
    const double v = std::clamp(std::round(a + t * (b - a)), 0.0, 255.0);
    // A NaN t passes through the clamp, and converting NaN to an integer is undefined, so the top
    // byte is used instead.
    out |= static_cast<std::uint32_t>(std::isnan(v) ? a : v) << shift;
  }
  return out;
}

namespace {

// The style of the first range covering logical index l, else the style used
// outside every range.
AreaBrushStyle brush_style_at(const HighlightRanges& h, std::int64_t l) {
  const double x = static_cast<double>(l);
  for (const AreaBrushRange& r : h.ranges) {
    // The ends may come in either order, and the upper one is excluded: from 10 to 5 covers
    // indices 5 to 9. Where ranges overlap, the earlier one in the list wins.
    if (std::fmin(r.from, r.to) <= x && x < std::fmax(r.from, r.to))
      return AreaBrushStyle{r.line_width, r.line_color, r.top_color, r.bottom_color};
  }
  return h.style;
}

bool same_brush(const AreaBrushStyle& a, const AreaBrushStyle& b) {
  return a.line_width == b.line_width && a.line_color == b.line_color && a.top_color == b.top_color &&
         a.bottom_color == b.bottom_color;
}

}  // namespace

void build_line_area_geometry(const SeriesGeometryContext& c) {
  const ChartEngine& engine = c.engine;
  const SeriesId id = c.style.series;
  // Pushed before the series' own fill and line, and even when the series turns out to have no
  // points.
  push_reference_band(c);
  const core::PlotList view = engine.data.series_view_or_empty(id);
  ConflationStats stats;
  conflate_rows_value(view, c.range.first, c.range.last, c.bar_spacing, c.sx, engine.time_scale, stats,
                      c.scratch.conflation, c.scratch.value_rows);
  fold_conflation_stats(c.counters, stats);

  const core::PriceProjection to_y(c.price_scale);
  const core::TimeIndex& index = view.time_index();
  const auto values = view.columns().close();
  auto& points = c.scratch.line_points;
  auto& logical = c.scratch.line_logical;
  points.clear();
  logical.clear();
  const auto& rows = c.scratch.value_rows;
  // Rows of a long history lie far apart: ask for the values a few points
  // ahead so that their loads overlap.
  constexpr std::size_t kAhead = 16;
  for (std::size_t k = 0; k < std::min(kAhead, rows.size()); ++k)
    __builtin_prefetch(values.data() + rows[k]);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (k + kAhead < rows.size())
      __builtin_prefetch(values.data() + rows[k + kAhead]);
    const std::uint64_t row = rows[k];
    const std::int64_t l = index.logical_of(row);
    // One logical index per point, in step with the points, so that highlight ranges can be looked
    // up by point number.
    logical.push_back(l);
    points.push_back(render::PathPoint{static_cast<float>(c.sx * engine.time_scale.index_to_x(l)),
                                       static_cast<float>(c.sy * to_y(values[row], c.style.base_value))});
  }
  if (points.empty())
    return;
  render::CommandList& entry = c.entry;
  // Commands refer to points by position in the entry's list, so the start must be read before the
  // points are appended.
  const auto line_start = static_cast<std::uint32_t>(entry.points.size());
  const auto count = static_cast<std::uint32_t>(points.size());
  entry.points.insert(entry.points.end(), points.begin(), points.end());

  const bool area = c.style.series_type == static_cast<std::uint8_t>(SeriesType::Area);
  // An area left at the line default takes the area's default line colour; any other colour is
  // used as given.
  const std::uint32_t line_color =
      area && c.style.color == LINE_DEFAULT_COLOR ? AREA_DEFAULT_LINE_COLOR : c.style.color;

  // Per-point colours only when channel 0 overrides at least one row.
  const RowChannels channels(engine.data.find_slot(id));
  auto& colors = c.scratch.line_colors;
  colors.clear();
  // Stays false when the channel exists but holds only zeros for these rows, which keeps the
  // cheaper path with one line for the whole series. The colours are filled in any case, because
  // markers read them.
  bool per_point = false;
  if (channels.channels[kBodyChannel].empty()) {
    colors.assign(c.scratch.value_rows.size(), line_color);
  } else {
    for (const std::uint64_t row : c.scratch.value_rows) {
      const std::uint32_t own = channels.at(kBodyChannel, row);
      per_point = per_point || own != 0;
      colors.push_back(own != 0 ? own : line_color);
    }
  }

  push_bollinger_fill(c, points, line_color);

  const SeriesRecord* record = engine.find_series(id);
  // Highlight ranges apply to area series only; a line series that has them is drawn as if it had
  // none.
  const HighlightRanges* ranges =
      area && record != nullptr && record->highlight_ranges ? &*record->highlight_ranges : nullptr;

  if (area) {
    // The fill reaches to the pane's bottom edge, or to its top edge when inverted.
    const double base_y = c.style.invert_filled_area ? c.pane_top : c.pane_top + c.pane_height;
    const auto baseline = static_cast<float>(c.sy * base_y);
    if (ranges == nullptr) {
      entry.push(render::AreaFill{line_start, count, baseline, c.style.area_top_color,
                                  c.style.area_bottom_color, c.style.line_type});
    } else {
      // With ranges, every segment becomes a fill of its own. To keep the pieces looking like one
      // gradient, the extent of the whole curve and its base is measured first.
      double y_min = base_y;
      double y_max = base_y;
      for (const render::PathPoint& p : points) {
        y_min = std::fmin(y_min, p.y / c.sy);
        y_max = std::fmax(y_max, p.y / c.sy);
      }
      // A span of at least 1 keeps the divisions below from blowing up when the curve lies on the
      // base.
      const double span = y_max - y_min > 1.0 ? y_max - y_min : 1.0;
      for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        const AreaBrushStyle b = brush_style_at(*ranges, logical[k + 1]);
        const double y0 = points[k].y / c.sy;
        const double y1 = points[k + 1].y / c.sy;
        const double top = std::fmin(base_y, std::fmin(y0, y1));
        const double bottom = std::fmax(base_y, std::fmax(y0, y1));
        // Picks this segment's slice of the common gradient. With the base at 100, y_min at 0 and
        // a segment from 50 to 40, top is 40 and bottom 100, so the colours are blended at 0.4 and
        // 1.0.
        const double t_top = std::clamp((top - y_min) / span, 0.0, 1.0);
        const double t_bottom = std::clamp((bottom - y_min) / span, 0.0, 1.0);
        // The fill wants its two points side by side at a known start, so copies are appended
        // instead of using the shared run.
        const auto first = static_cast<std::uint32_t>(entry.points.size());
        entry.points.push_back(points[k]);
        entry.points.push_back(points[k + 1]);
        entry.push(render::AreaFill{first, 2, baseline, blend_rgba(b.top_color, b.bottom_color, t_top),
                                    blend_rgba(b.top_color, b.bottom_color, t_bottom), c.style.line_type});
      }
    }
  }

  const std::uint8_t line_style = c.style.line_style;
  const std::uint8_t line_type = c.style.line_type;
  const std::span<const render::PathPoint> all(points);
  if (c.style.line_visible) {
    const auto width = static_cast<float>(c.style.line_width * c.sy);
    if (ranges != nullptr) {
      // A segment takes the style of its end point; neighbouring runs share a point.
      if (points.size() == 1) {
        // A lone point has no segment and the loop below does not run for it, so it is pushed here
        // with its own style.
        const AreaBrushStyle b = brush_style_at(*ranges, logical[0]);
        render::frame_push_polyline(entry, all, static_cast<float>(b.line_width * c.sy), line_style,
                                    line_type, b.line_color);
      }
      std::size_t run_start = 0;
      for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        const AreaBrushStyle b = brush_style_at(*ranges, logical[k + 1]);
        const bool last = k + 2 == points.size();
        // The check for the last segment must come first, since it keeps logical[k + 2] within
        // bounds. For point styles A A A B B, points 0 to 2 are pushed as A and points 2 to 4 as
        // B.
        if (last || !same_brush(b, brush_style_at(*ranges, logical[k + 2]))) {
          render::frame_push_polyline(entry, all.subspan(run_start, k + 2 - run_start),
                                      static_cast<float>(b.line_width * c.sy), line_style, line_type,
                                      b.line_color);
          run_start = k + 1;
        }
      }
    } else if (!per_point) {
      // A solid line of one colour can refer to the points already in the entry. Other dash styles
      // go through the helper, which gets the points themselves.
      if (line_style == static_cast<std::uint8_t>(render::LineStyle::Solid))
        entry.push(render::Polyline{line_start, count, width, line_color, 0, line_type});
      else
        render::frame_push_polyline(entry, all, width, line_style, line_type, line_color);
    } else {
      // A segment takes the colour of its start point; a lone point is a run of its own.
      if (points.size() == 1)
        render::frame_push_polyline(entry, all, width, line_style, line_type, colors[0]);
      std::size_t run_start = 0;
      for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        // A run ends where the next segment's start colour differs, or at the last segment.
        // Colours R R G G give points 0 to 2 in R and points 2 to 3 in G. The last point's colour
        // starts no segment, so only a marker can show it.
        if (k + 2 == points.size() || colors[k + 1] != colors[run_start]) {
          render::frame_push_polyline(entry, all.subspan(run_start, k + 2 - run_start), width, line_style,
                                      line_type, colors[run_start]);
          run_start = k + 1;
        }
      }
    }
  }

  if (c.style.point_markers) {
    // Without a set radius, markers are half the line width plus 2: a width of 3 gives 3.5 before
    // scaling.
    const double radius = c.style.point_markers_radius.value_or(c.style.line_width * 0.5 + 2.0);
    const auto r = static_cast<float>(radius * c.sy);
    for (std::size_t k = 0; k < points.size(); ++k) {
      // A marker takes the style at its own point, unlike the line, where a highlighted segment is
      // styled by its end. Highlight ranges also set aside the row's own colour.
      const std::uint32_t color =
          ranges != nullptr ? brush_style_at(*ranges, logical[k]).line_color : colors[k];
      entry.push(render::Circle{points[k].x, points[k].y, r, color, 0.0f, color});
    }
  }
}

void build_baseline_geometry(const SeriesGeometryContext& c) {
  const ChartEngine& engine = c.engine;
  const SeriesId id = c.style.series;
  const core::PlotList view = engine.data.series_view_or_empty(id);
  ConflationStats stats;
  conflate_rows_value(view, c.range.first, c.range.last, c.bar_spacing, c.sx, engine.time_scale, stats,
                      c.scratch.conflation, c.scratch.value_rows);
  fold_conflation_stats(c.counters, stats);
  const auto& rows = c.scratch.value_rows;
  // The level is taken from the stored rows of the range, not the conflated ones, so thinning does
  // not shift it.
  const ChartEngine::BaselineLevel level = engine.baseline_level(id, c.range.first, c.range.last);
  // One point makes no segment, and without a level there is nothing to split against, so neither
  // fill nor line is drawn.
  if (rows.size() < 2 || !level.found)
    return;

  const core::PriceScale& scale = c.price_scale;
  const double base = c.style.base_value;
  const double level_y = scale.price_to_coordinate(level.level, base);
  const core::TimeIndex& index = view.time_index();
  const auto values = view.columns().close();
  // Each side keeps its pieces in one flat point list, plus the position at which each connected
  // run starts.
  auto& top = c.scratch.top_runs;
  auto& bottom = c.scratch.bottom_runs;
  top.clear();
  bottom.clear();
  const auto device = [&](double x, double y) {
    return render::PathPoint{static_cast<float>(c.sx * x), static_cast<float>(c.sy * y)};
  };
  // Files a segment under the side its midpoint lies on. Callers split at the level first, so a
  // piece lies on one side apart from a near-flat one; a piece exactly on the level goes to the
  // bottom.
  const auto add_piece = [&](double x0, double y0, double x1, double y1) {
    // Above the level on screen means a smaller y.
    FrameScratch::Runs& runs = level_y > (y0 + y1) / 2 ? top : bottom;
    const render::PathPoint start = device(x0, y0);
    // If the piece begins where this side's last run ended, the run is extended; otherwise a new
    // one starts. The exact comparison works because both points are computed from the same
    // coordinates.
    if (!runs.starts.empty() && runs.points.back() == start) {
      runs.points.push_back(device(x1, y1));
      return;
    }
    // The start must be recorded before the points are appended, as it is the list's current size.
    runs.starts.push_back(runs.points.size());
    runs.points.push_back(start);
    runs.points.push_back(device(x1, y1));
  };
  double xa = engine.time_scale.index_to_x(index.logical_of(rows[0]));
  double ya = scale.price_to_coordinate(values[rows[0]], base);
  for (std::size_t k = 1; k < rows.size(); ++k) {
    const double xb = engine.time_scale.index_to_x(index.logical_of(rows[k]));
    const double yb = scale.price_to_coordinate(values[rows[k]], base);
    // The ends lie on different sides of the level. The second test keeps the division below away
    // from a height difference near zero.
    if ((level_y > ya) != (level_y > yb) && std::fabs(yb - ya) > 1e-9) {
      // Linear interpolation to the crossing: from (0, 10) to (8, 30) with the level at 15, xc = 0
      // + 8 * (5 / 20) = 2. The first piece has its midpoint at 12.5 and goes to the top, the
      // second at 22.5 to the bottom.
      const double xc = xa + (xb - xa) * ((level_y - ya) / (yb - ya));
      add_piece(xa, ya, xc, level_y);
      add_piece(xc, level_y, xb, yb);
    } else {
      add_piece(xa, ya, xb, yb);
    }
    xa = xb;
    ya = yb;
  }

  render::CommandList& entry = c.entry;
  const auto baseline = static_cast<float>(level_y * c.sy);
  const auto run_of = [](const FrameScratch::Runs& runs, std::size_t i) {
    // A run ends where the next one starts, and the last one at the end of the point list.
    const std::size_t end = i + 1 < runs.starts.size() ? runs.starts[i + 1] : runs.points.size();
    return std::span<const render::PathPoint>(runs.points).subspan(runs.starts[i], end - runs.starts[i]);
  };
  const auto fill = [&](const FrameScratch::Runs& runs, std::uint32_t color1, std::uint32_t color2) {
    for (std::size_t i = 0; i < runs.starts.size(); ++i) {
      const auto run = run_of(runs, i);
      // As in the area builder, the position is read before the run is appended. Each run closes
      // to the level's own height, so both sides meet there.
      const auto first = static_cast<std::uint32_t>(entry.points.size());
      entry.points.insert(entry.points.end(), run.begin(), run.end());
      entry.push(
          render::AreaFill{first, static_cast<std::uint32_t>(run.size()), baseline, color1, color2, 0});
    }
  };
  fill(top, c.style.top_fill_color1, c.style.top_fill_color2);
  fill(bottom, c.style.bottom_fill_color1, c.style.bottom_fill_color2);
  // The fills are already in the list, so hiding the line leaves them in place.
  if (!c.style.line_visible)
    return;
  const auto lines = [&](const FrameScratch::Runs& runs, double width, std::uint8_t style,
                         std::uint32_t color) {
    for (std::size_t i = 0; i < runs.starts.size(); ++i)
      render::frame_push_polyline(entry, run_of(runs, i), static_cast<float>(width * c.sy), style, 0, color);
  };
  // Lines follow both fills, so in a list painted in order neither fill covers a line. Each side
  // has its own width, dash and colour, and the two join at the crossing points they share.
  lines(top, c.style.top_line_width, c.style.top_line_style, c.style.top_line_color);
  lines(bottom, c.style.bottom_line_width, c.style.bottom_line_style, c.style.bottom_line_color);
}

}  // namespace lumetracharts::engine
