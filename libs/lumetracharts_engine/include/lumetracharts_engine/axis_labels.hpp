// The texts and colours of the labels on the price and time axes: price
// labels of a scale and of a series with their fallback orders, the
// crosshair time, the bar-close countdown, the precision base of a scale,
// the round tick values that get bold labels and a readable text colour on a
// label background. All read the engine and change nothing; only the
// returned texts allocate.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumetracharts_core/price_scale.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {

// The first series in drawing order that lies on that scale, visible or not.
const SeriesRecord* series_on_scale(const ChartEngine& engine, std::uint64_t pane, PriceScaleKind kind,
                                    std::uint32_t overlay_id);
// 1 / min move of the scale's series, within 1..10^15; 100 for percentage
// scales, missing scales and scales without a series.
std::int64_t price_scale_base(const ChartEngine& engine, std::uint64_t pane, PriceScaleKind kind,
                              std::uint32_t overlay_id);
// Percentage scale, then the scale's series' format, the host formatter and
// the engine's default format.
std::string format_scale_price_label(const ChartEngine& engine, std::uint64_t pane, PriceScaleKind kind,
                                     std::uint32_t overlay_id, const core::PriceScale& scale, double price);
// Percentage scale, then format_series_price.
std::string format_series_price_label(const ChartEngine& engine, const SeriesRecord& record,
                                      const core::PriceScale& scale, double price);
// A price as the series writes it, whatever its scale's mode: the host
// formatter, the series' format, then the engine's default format.
std::string format_series_price(const ChartEngine& engine, const SeriesRecord& record, double price);
std::string format_crosshair_time_label(const ChartEngine& engine, std::int64_t time);
// Every tenth step of a regular grid (zero included), else exact powers of ten.
std::vector<bool> bold_round_label_flags(std::span<const double> values, bool enabled);
// Opaque black on a light label, opaque white on a dark one; a translucent
// label is first laid over the layout background.
std::uint32_t contrast_text_color(const ChartEngine& engine, std::uint32_t label_color);
// "mm:ss", "hh:mm:ss", "Nd Nh" or "9999d+" until the series' bar closes.
std::optional<std::string> format_countdown(const ChartEngine& engine, SeriesId id);
std::string format_countdown_seconds(double seconds);

}  // namespace lumetracharts::engine
