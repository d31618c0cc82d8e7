#include "lumetracharts_engine/series_geometry.hpp"

#include <cmath>
#include <span>

#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {

namespace {

// The core's channel enum is the one contract hosts write against, so the
// builder reads by its names, never by bare numbers.
constexpr auto kBodyChannel = static_cast<std::size_t>(core::StyleChannel::Color);
constexpr auto kWickChannel = static_cast<std::size_t>(core::StyleChannel::WickColor);
constexpr auto kBorderChannel = static_cast<std::size_t>(core::StyleChannel::BorderColor);

// A series' per-row colour overrides; 0 and a row past the channel mean none.
struct RowChannels {
  std::span<const std::uint32_t> channels[core::STYLE_CHANNELS];

  explicit RowChannels(const core::SeriesSlot* slot) {
    if (slot == nullptr)
      return;
    for (std::size_t c = 0; c < core::STYLE_CHANNELS; ++c)
      channels[c] = slot->style_channels[c];
  }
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

void conflate_ohlc(const SeriesGeometryContext& c, const core::PlotList& view) {
  ConflationStats stats;
  conflate_rows_ohlc(view, c.range.first, c.range.last, c.bar_spacing, c.sx, c.engine.time_scale, stats,
                     c.scratch.conflation, c.scratch.ohlc_rows);
  fold_conflation_stats(c.counters, stats);
}

}  // namespace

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
    default:
      break;
  }
}

void build_candlestick_geometry(const SeriesGeometryContext& c) {
  const SeriesId id = c.style.series;
  conflate_ohlc(c, c.engine.data.series_view_or_empty(id));
  const RowChannels channels(c.engine.data.find_slot(id));
  const core::PriceScale& scale = c.price_scale;
  const double base = c.style.base_value;
  auto& items = c.scratch.candles;
  items.clear();
  for (const ConflatedOhlcRow& row : c.scratch.ohlc_rows) {
    const bool up = is_up(row.open, row.close);
    render::CandleItem item;
    item.x = row.x / c.sx;
    item.open = scale.price_to_coordinate(row.open, base);
    item.high = scale.price_to_coordinate(row.high, base);
    item.low = scale.price_to_coordinate(row.low, base);
    item.close = scale.price_to_coordinate(row.close, base);
    item.body_color = channels.pick(kBodyChannel, row.row, up ? c.style.up_color : c.style.down_color);
    item.wick_color =
        channels.pick(kWickChannel, row.row, up ? c.style.wick_up_color : c.style.wick_down_color);
    item.border_color =
        channels.pick(kBorderChannel, row.row, up ? c.style.border_up_color : c.style.border_down_color);
    items.push_back(item);
  }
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
  const core::PriceScale& scale = c.price_scale;
  const double base = c.style.base_value;
  auto& items = c.scratch.bars;
  items.clear();
  for (const ConflatedOhlcRow& row : c.scratch.ohlc_rows) {
    render::BarItem item;
    item.x = row.x / c.sx;
    item.open = scale.price_to_coordinate(row.open, base);
    item.high = scale.price_to_coordinate(row.high, base);
    item.low = scale.price_to_coordinate(row.low, base);
    item.close = scale.price_to_coordinate(row.close, base);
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
  const core::PriceScale& scale = c.price_scale;
  const double base = c.style.base_value;
  const double base_y = scale.price_to_coordinate(c.style.base, base);
  // The line default would draw volume in the main series' blue.
  const std::uint32_t base_color = c.style.color == 0x2196F3FFu ? HISTOGRAM_UP_COLOR : c.style.color;

  const SeriesRecord* main = nullptr;
  for (const SeriesRecord& record : engine.series) {
    if (!record.removed && record.options.visible && engine.find_series(record.id) == &record) {
      main = &record;
      break;
    }
  }
  const SeriesRecord* own = engine.find_series(id);
  const bool direction = main != nullptr && own != nullptr && own->options.histogram_updown;
  const core::PlotList main_view = engine.data.series_view_or_empty(main != nullptr ? main->id : id);

  const core::PlotList view = engine.data.series_view_or_empty(id);
  ConflationStats stats;
  conflate_rows_histogram(view, c.range.first, c.range.last, c.bar_spacing, c.sx, engine.time_scale, stats,
                          c.scratch.conflation, c.scratch.histogram_rows);
  fold_conflation_stats(c.counters, stats);

  const RowChannels channels(engine.data.find_slot(id));
  const auto values = view.columns().close();
  const auto main_open = main_view.columns().open();
  const auto main_close = main_view.columns().close();
  const core::TimeIndex& index = view.time_index();
  auto& items = c.scratch.columns;
  items.clear();
  for (const ConflatedHistogramRow& row : c.scratch.histogram_rows) {
    std::uint32_t color = channels.at(kBodyChannel, row.row);
    if (color == 0 && direction) {
      color = base_color;
      const core::SearchResult found =
          main_view.search_time(index.logical_of(row.row), core::SearchMode::Exact);
      if (found.found) {
        // A value series answers its value as both open and close.
        const double o = main_open[found.row];
        const double cl = main_close[found.row];
        if (std::isfinite(o) && std::isfinite(cl))
          color = cl >= o ? HISTOGRAM_UP_COLOR : HISTOGRAM_DOWN_COLOR;
      }
    } else if (color == 0) {
      color = base_color;
    }
    render::ColumnItem item;
    item.x = row.x / c.sx;
    item.y = scale.price_to_coordinate(values[row.row], base);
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

}  // namespace lumetracharts::engine
