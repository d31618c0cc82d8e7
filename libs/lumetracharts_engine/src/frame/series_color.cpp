/*
 * Finds the one colour that stands for a series at a row, and the price level that splits a
 * baseline series. The colour is chosen by series type from per-row overrides, option strings and
 * built-in defaults, with the row's open and close giving the direction. The level is the
 * configured value or the midpoint of the closes in a range, returned with a found flag that a
 * caller passes on to the colour lookup.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "lumetracharts_core/css_color.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {

namespace {

// Colours are packed with red in the top byte and alpha in the lowest, so a final FF is opaque and
// 80 about half.
constexpr std::uint32_t kUp = 0x089981FFu;
constexpr std::uint32_t kDown = 0xF7525FFFu;
constexpr std::uint32_t kLineDefault = 0x2196F3FFu;
constexpr std::uint32_t kHistogramDefault = 0x08998180u;

std::optional<std::uint32_t> parsed(const std::optional<std::string>& text) {
  if (!text)
    return std::nullopt;
  return core::parse_css_color(*text);
}

// Missing text and text the parser rejects both end in the fallback.
std::uint32_t color_or(const std::optional<std::string>& text, std::uint32_t fallback) {
  return parsed(text).value_or(fallback);
}

bool transparent(std::uint32_t color) {
  return (color & 0xFFu) == 0;
}

}  // namespace

std::uint32_t ChartEngine::series_color_at_row(const SeriesRecord& record, std::uint64_t row,
                                               bool level_known, double level) const {
  const SeriesOptions& o = record.options;
  const core::PlotList view = data.series_view_or_empty(record.id);
  const auto open = view.columns().open();
  const auto close = view.columns().close();
  // A row past a column's end reads as NaN instead of indexing out of bounds.
  const double c = row < close.size() ? close[row] : std::numeric_limits<double>::quiet_NaN();
  const double op = row < open.size() ? open[row] : std::numeric_limits<double>::quiet_NaN();
  // NaN in either price is a down row.
  const bool up = c >= op;
  const auto channel = [&](core::StyleChannel ch) { return data.row_style(record.id, ch, row); };

  switch (record.series_type) {
    case SeriesType::Baseline:
      // A NaN value or level compares false and takes the top colour.
      if (level_known && level > c)
        return color_or(o.bottom_line_color, kDown);
      return color_or(o.top_line_color, kUp);
    case SeriesType::Candlestick: {
      // The first part that can be seen wins: body, then border, then wick. An unset border or
      // wick colour falls back to the transparent body, so it fails the alpha test too and the
      // search goes on.
      const std::uint32_t body =
          channel(core::StyleChannel::Color)
              .value_or(up ? color_or(o.up_color, kUp) : color_or(o.down_color, kDown));
      if (!transparent(body))
        return body;
      if (o.border_shown()) {
        const std::uint32_t border =
            channel(core::StyleChannel::BorderColor)
                .value_or(color_or(up ? o.border_up_color : o.border_down_color, body));
        if (!transparent(border))
          return border;
      }
      if (o.wick_shown()) {
        const std::uint32_t wick = channel(core::StyleChannel::WickColor)
                                       .value_or(color_or(up ? o.wick_up_color : o.wick_down_color, body));
        if (!transparent(wick))
          return wick;
      }
      return body;
    }
    default:
      break;
  }
  // Baseline and candlestick have returned by now; for the other types a row's own colour beats
  // the options.
  if (const auto own = channel(core::StyleChannel::Color))
    return *own;
  switch (record.series_type) {
    case SeriesType::Bar:
      return up ? color_or(o.up_color, kUp) : color_or(o.down_color, kDown);
    case SeriesType::Line:
      return color_or(o.color, kLineDefault);
    case SeriesType::Area:
    case SeriesType::Histogram: {
      const std::uint32_t fallback = record.series_type == SeriesType::Area ? kUp : kHistogramDefault;
      const auto own = parsed(o.color);
      // The line default counts as unset here, so a histogram left at 0x2196F3FF gets 0x08998180.
      return own && *own != kLineDefault ? *own : fallback;
    }
    default:
      return color_or(o.color, kLineDefault);
  }
}

ChartEngine::BaselineLevel ChartEngine::baseline_level(SeriesId id, std::int64_t first,
                                                       std::int64_t last) const {
  const SeriesRecord* record = find_series(id);
  if (record == nullptr)
    return {};
  if (record->options.baseline_value)
    return {true, *record->options.baseline_value};
  const core::PlotList view = data.series_view_or_empty(id);
  const auto values = view.columns().close();
  const auto [begin, upper] = view.time_index().index_range(first, last);
  // Index rows can outnumber stored values, so the end is cut to the column.
  const std::uint64_t end = std::min<std::uint64_t>(upper, values.size());
  bool any = false;
  double lo = 0.0;
  double hi = 0.0;
  for (std::uint64_t row = begin; row < end; ++row) {
    const double v = values[row];
    if (!std::isfinite(v))
      continue;
    lo = any ? std::fmin(lo, v) : v;
    hi = any ? std::fmax(hi, v) : v;
    any = true;
  }
  if (!any)
    return {false, std::numeric_limits<double>::quiet_NaN()};
  // Closes of 10, 14 and 12 give (14 + 10) * 0.5 = 12.
  return {true, (hi + lo) * 0.5};
}

}  // namespace lumetracharts::engine
