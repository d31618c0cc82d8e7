// Questions the frame builder asks of the engine's state while it builds a
// frame: which price scales of a pane carry a series, and one value column of
// a series row. Read only; the scale list is written into the caller's
// storage so that it can be reused from frame to frame.
#pragma once

#include <cstdint>
#include <vector>

#include "lumetracharts_core/plot_list.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {

// Appends the pane's right scale, then its left scale (each when its axis is
// visible and a series lies on it), then its visible overlay scales that carry
// a series, in the pane's order. A series counts whether it is visible or not.
void pane_price_scales(const ChartEngine& engine, std::uint64_t pane, std::vector<ScaleBinding>& out);

// Column 0 open, 1 high, 2 low, 3 close of the row; a single-value series
// answers with its value whatever the selector. A row past the columns stops
// the program.
double plot_column_value(const core::PlotList& view, std::uint64_t row, std::uint8_t selector);

}  // namespace lumetracharts::engine
