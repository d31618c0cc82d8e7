// The geometry of one series in its pane: the visible rows are conflated to
// what the device columns can show, mapped to logical pixels on the series'
// price scale, coloured by the up/down rule, the series' options and the
// per-row colour channels, and handed to the bar, candle, column or polyline
// command builders, and the full-width lines and the pulse that series add to
// their pane. Appends to the given command list; allocates only while the
// scratch buffers grow.
#pragma once

#include <cstdint>

#include "lumetracharts_core/price_scale.hpp"
#include "lumetracharts_engine/frame_cache.hpp"
#include "lumetracharts_engine/frame_metrics.hpp"
#include "lumetracharts_engine/series_frame_style.hpp"
#include "lumetracharts_render/command_list.hpp"

namespace lumetracharts::engine {

class ChartEngine;

// The two colours of a histogram column under the main series' direction.
inline constexpr std::uint32_t HISTOGRAM_UP_COLOR = 0x08998180u;
inline constexpr std::uint32_t HISTOGRAM_DOWN_COLOR = 0xF7525F80u;

struct SeriesGeometryContext {
  const ChartEngine& engine;
  const SeriesFrameStyle& style;
  const core::PriceScale& price_scale;
  VisibleRange range;
  double bar_spacing = 0.0;
  double sx = 1.0;
  double sy = 1.0;
  render::CommandList& entry;
  FrameScratch& scratch;
  // Where the conflation work is counted.
  FrameBuildCounters& counters;
  // The pane in logical pixels: where an area's fill reaches.
  double pane_top = 0.0;
  double pane_height = 0.0;
};

// The colour an area series draws its line in when its colour is left at the
// line default.
inline constexpr std::uint32_t LINE_DEFAULT_COLOR = 0x2196F3FFu;
inline constexpr std::uint32_t AREA_DEFAULT_LINE_COLOR = 0x089981FFu;

// Blends `top` toward `bottom` by t per channel, rounded and clamped.
std::uint32_t blend_rgba(std::uint32_t top, std::uint32_t bottom, double t) noexcept;

// By series type; a type without a builder draws nothing.
void build_series_geometry(const SeriesGeometryContext& context);
void build_candlestick_geometry(const SeriesGeometryContext& context);
void build_bar_geometry(const SeriesGeometryContext& context);
void build_histogram_geometry(const SeriesGeometryContext& context);
// Line and area series: fill, line and point markers, in that order.
void build_line_area_geometry(const SeriesGeometryContext& context);
// Baseline series: the line split at the level, fills to the level, then lines.
void build_baseline_geometry(const SeriesGeometryContext& context);

// A pane's additions after the series geometry: the host price lines of
// every series in it, the series' own price lines, the bid and ask lines and,
// in the first pane, the pulse on the last price. Only with a visible range.
void build_series_extras(const ChartEngine& engine, std::uint64_t pane, const FrameMetrics& metrics,
                         const VisibleRange& range, render::CommandList& out);
// Whether the first visible series pulses its last price, so that the first
// pane's additions follow the animation clock.
bool last_price_pulse_on(const ChartEngine& engine);

// The pulse's colours and the period of one pulse.
inline constexpr std::uint32_t PULSE_LINE_COLOR = 0x2196F3FFu;
inline constexpr std::uint32_t PULSE_UP_COLOR = 0x089981FFu;
inline constexpr std::uint32_t PULSE_DOWN_COLOR = 0xF7525FFFu;
inline constexpr double PULSE_PERIOD_MS = 2600.0;

}  // namespace lumetracharts::engine
