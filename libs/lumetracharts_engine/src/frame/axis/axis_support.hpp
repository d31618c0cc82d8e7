// Helpers the axes frame and the axis-width measurement share: the rows the
// axes read, the value a price shows on a scale, and the series a scale's
// labels are written with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lumetracharts_core/price_scale.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine::detail {

// The engine's visible rows, empty as well when the time scale is narrower
// than one bar spacing: its logical range would run backwards.
VisibleRange axis_visible_rows(const ChartEngine& engine);

// The value a price shows on the scale: percent or indexed-to-100 value of
// the percentage modes, the price itself on normal and logarithmic scales,
// whose tick labels also show prices.
double displayed_value(const core::PriceScale& scale, double price, double base);

// The displayed value as the series' labels write it; without a series, the
// host formatter, then the engine's default format.
std::string displayed_value_text(const ChartEngine& engine, const SeriesRecord* record,
                                 const core::PriceScale& scale, double price, double base);

// The default format's text of a price, "" when it cannot be written.
std::string default_price_text(const ChartEngine& engine, double price);

// Whether the record is the live record of its series.
bool is_live(const ChartEngine& engine, const SeriesRecord& record);

// The last value of a series at or before row `last` of the time index:
// its close, or its single value.
std::optional<double> last_series_value(const ChartEngine& engine, const SeriesRecord& record,
                                        std::int64_t last, std::uint64_t* row = nullptr);

}  // namespace lumetracharts::engine::detail
