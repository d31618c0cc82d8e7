// The legend lines of a chart: for every live series in drawing order its
// values at one logical index (the bar under the crosshair) or at its last
// bar holding data, the value of the row before, their texts as price labels
// give them, the scale the series is drawn against and its pane. Reads the
// engine only; allocates the rows and their texts.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

#include "lumetracharts_engine/series_record.hpp"

namespace lumetracharts::engine {

class ChartEngine;

struct LegendValue {
  bool finite = false;
  double value = 0.0;
  friend bool operator==(const LegendValue&, const LegendValue&) = default;
};

inline constexpr std::uint8_t NO_FEATURE_KIND = 255;

struct LegendRow {
  bool has_logical = false;
  std::int64_t logical = 0;
  bool has_time = false;
  std::int64_t time = 0;
  // Candlestick and bar series.
  LegendValue open, high, low, close;
  // Every other type.
  LegendValue value;
  // The row before that holds data: its value, or its close.
  LegendValue previous;
  // "right", "left", the overlay's name, or empty for the default scale and
  // a pane that does not exist.
  std::string scale_side;
  // Present exactly when the value is finite.
  std::optional<std::string> open_text, high_text, low_text, close_text, value_text, previous_text;
  std::uint64_t pane = 0;
  SeriesId series = 0;
  SeriesType series_type = SeriesType::Candlestick;
  std::uint8_t feature_kind = NO_FEATURE_KIND;
};

// One row per live id of series_order. A given logical index names the row
// exactly at it: a series without a row there, or with a whitespace row,
// gives only the header (logical index and merged time).
// The list's storage comes from `memory` (a UI frame's arena, say).
std::pmr::vector<LegendRow> series_legend(
    const ChartEngine& engine, std::optional<std::int64_t> logical,
    std::pmr::memory_resource* memory = std::pmr::get_default_resource());

}  // namespace lumetracharts::engine
