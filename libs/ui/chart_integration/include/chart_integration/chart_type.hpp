// The six chart types a chart pane draws its primary series as, by code and
// by the keyword that settings files and the workspace state store. Pure;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace torvelane::chart_integration {

enum class ChartType : std::uint8_t {
  Candles = 0,
  Bars = 1,
  Line = 2,
  Area = 3,
  Baseline = 4,
  BrushableArea = 5,
};

inline constexpr std::uint8_t CHART_TYPE_COUNT = 6;
// What parse_chart_type returns for a text that names no chart type.
inline constexpr std::uint8_t CHART_TYPE_UNKNOWN = 255;

// "candles", "bars", "line", "area", "baseline", "brushable_area".
std::string_view chart_type_keyword(ChartType type);

// The chart type of a code 0 to 5; nothing for any other code.
std::optional<ChartType> chart_type_from_code(std::uint8_t code);

// The code of the keyword the text holds once Unicode white space is trimmed
// from both ends, compared case-sensitively; CHART_TYPE_UNKNOWN otherwise.
std::uint8_t parse_chart_type(std::string_view text);

}  // namespace torvelane::chart_integration
