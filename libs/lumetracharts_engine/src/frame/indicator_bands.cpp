/*
 * Adds shaded areas to indicator lines by pushing fill commands into the series entry held by the
 * context. A series is matched to its indicator by being that indicator's first output, so it adds
 * nothing when it is only a later one. One function maps two fixed levels to a rectangle across
 * the plot. The other conflates the lower line for the same visible range and pairs its points
 * with the upper points it is given.
 */
#include "indicator_bands.hpp"

#include <algorithm>
#include <cmath>

#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_render/whole_pixels.hpp"

namespace lumetracharts::engine {

namespace {

constexpr std::uint32_t kBandColor = 0x787B8633u;

}  // namespace

void push_reference_band(const SeriesGeometryContext& c) {
  const SeriesId id = c.style.series;
  for (const Indicator& indicator : c.engine.indicators) {
    if (indicator.outputs.empty() || indicator.outputs.front() != id)
      continue;
    double low = 0.0;
    double high = 0.0;
    if (indicator.params.kind == IndicatorKind::Rsi) {
      low = 30.0;
      high = 70.0;
    } else if (indicator.params.kind == IndicatorKind::Stochastic) {
      low = 20.0;
      high = 80.0;
    } else {
      continue;
    }
    const auto ya = static_cast<float>(c.sy * c.price_scale.price_to_coordinate(high, c.style.base_value));
    const auto yb = static_cast<float>(c.sy * c.price_scale.price_to_coordinate(low, c.style.base_value));
    const float extent = std::fabs(yb - ya);
    // The negated test also leaves on a NaN extent, along with bands thinner than one device
    // pixel.
    if (!(extent >= 1.0f))
      return;
    const double device_width = std::fmax(std::round(c.engine.plot_width * c.sx), 1.0);
    // fmin finds the upper edge whichever level maps higher, so the rectangle always grows
    // downwards from it.
    c.entry.push(render::FillRect{0, render::round_i32(std::fmin(ya, yb)), render::saturate_i32(device_width),
                                  render::round_i32(extent), kBandColor});
    return;
  }
}

void push_bollinger_fill(const SeriesGeometryContext& c, std::span<const render::PathPoint> points,
                         std::uint32_t line_color) {
  const ChartEngine& engine = c.engine;
  const SeriesId id = c.style.series;
  const Indicator* bollinger = nullptr;
  for (const Indicator& indicator : engine.indicators) {
    if (indicator.params.kind == IndicatorKind::Bollinger && indicator.outputs.size() >= 3 &&
        indicator.outputs.front() == id) {
      bollinger = &indicator;
      break;
    }
  }
  if (bollinger == nullptr || points.size() < 2)
    return;
  const core::PlotList view = engine.data.series_view_or_empty(bollinger->outputs[2]);
  ConflationStats stats;
  auto& rows = c.scratch.band_rows;
  conflate_rows_value(view, c.range.first, c.range.last, c.bar_spacing, c.sx, engine.time_scale, stats,
                      c.scratch.conflation, rows);
  fold_conflation_stats(c.counters, stats);
  if (rows.size() != points.size())
    return;
  const core::TimeIndex& index = view.time_index();
  const auto values = view.columns().close();
  render::CommandList& entry = c.entry;
  const auto upper = static_cast<std::uint32_t>(entry.points.size());
  // The span must not view entry.points, because growing that vector would invalidate it. With 10
  // points stored and 4 passed in, upper is 10 and lower is 14.
  entry.points.insert(entry.points.end(), points.begin(), points.end());
  const auto lower = static_cast<std::uint32_t>(entry.points.size());
  for (const std::uint64_t row : rows) {
    const std::int64_t l = index.logical_of(row);
    entry.points.push_back(render::PathPoint{
        static_cast<float>(c.sx * engine.time_scale.index_to_x(l)),
        static_cast<float>(c.sy * c.price_scale.price_to_coordinate(values[row], c.style.base_value))});
  }
  // The fill takes a fifth of the line's alpha, which is the low byte: 0xFF becomes 51, 0x80
  // becomes 26.
  const double alpha = std::clamp(std::round(static_cast<double>(line_color & 0xFFu) * 0.2), 0.0, 255.0);
  entry.push(render::BandFill{upper, lower, static_cast<std::uint32_t>(points.size()),
                              (line_color & 0xFFFFFF00u) | static_cast<std::uint32_t>(alpha)});
}

}  // namespace lumetracharts::engine
