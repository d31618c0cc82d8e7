// The steps of one axes-frame build, each appending to the frame under
// construction. Their order is build_axes_frame's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lumetracharts_engine/axes_frame.hpp"
#include "lumetracharts_engine/axis_metrics.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/text_measure.hpp"

namespace lumetracharts::engine::detail {

struct AxesBuild {
  ChartEngine& engine;
  const TextMeasure& axis_font;
  const TextMeasure& countdown_font;
  AxisMetrics metrics;
  // Empty when no bar is in view.
  VisibleRange rows;
  AxesFrame& frame;
};

// Corners of a box against the outer edge of a price axis.
std::array<std::uint8_t, 4> outer_corners(std::uint8_t side);
inline constexpr std::array<std::uint8_t, 4> HANGING_CORNERS{0, 0, 1, 1};

// The x of a row in time-scale coordinates.
double row_x(const ChartEngine& engine, std::int64_t row);

void push_price_tick_labels(AxesBuild& build);
void push_time_tick_labels(AxesBuild& build, double time_label_spacing);
void push_primitive_time_labels(AxesBuild& build);
void push_rectangle_marks(AxesBuild& build);
void push_price_line_labels(AxesBuild& build);
void push_horizontal_drawing_labels(AxesBuild& build);
std::vector<OccupiedPriceRange> push_last_value_stacks(AxesBuild& build);
// Built in their own list and inserted at `at`, before the stacks.
void insert_trading_line_labels(AxesBuild& build, std::size_t at,
                                const std::vector<OccupiedPriceRange>& occupied);
void push_crosshair_labels(AxesBuild& build);

}  // namespace lumetracharts::engine::detail
