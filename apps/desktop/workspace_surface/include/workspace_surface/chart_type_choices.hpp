// The chart types a pane offers, by the chart view's chart type code: the
// toolbar's chart-type control and the chart-type menu name and draw them
// from this one table.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui_assets/embedded_assets.hpp"

namespace torvelane::workspace_surface {

inline constexpr std::uint8_t CHART_TYPE_COUNT = 6;

// "Candles", "Bars", "Line", "Area", "Baseline", "Brushable area"; empty
// past the table.
std::string_view chart_type_label(std::uint8_t code) noexcept;
// The glyph of a chart type; baseline borrows the line glyph and codes past
// the table show candles.
ui_assets::SeriesIcon chart_type_icon(std::uint8_t code) noexcept;

}  // namespace torvelane::workspace_surface
