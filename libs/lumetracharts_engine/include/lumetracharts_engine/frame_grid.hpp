// What lies under everything else in a pane: the background gradient, when
// the chart's background is one, and the grid lines at the time marks and at
// the price ticks of the pane's grid scale. Reads the engine only; appends
// to the caller's list and reuses the scratch buffers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lumetracharts_core/time_tick_marks.hpp"
#include "lumetracharts_engine/frame_cache.hpp"
#include "lumetracharts_engine/frame_metrics.hpp"
#include "lumetracharts_render/command_list.hpp"
#include "lumetracharts_render/render_frame.hpp"

namespace lumetracharts::engine {

class ChartEngine;

// The first by (order key, side) of the pane's visible right, left and
// overlay scales that carry a live series; the default scale never counts.
std::optional<ScaleBinding> grid_price_scale(const ChartEngine& engine, std::uint64_t pane,
                                             std::vector<ScaleBinding>& scratch);

void build_pane_grid(const ChartEngine& engine, std::uint64_t pane, const FrameMetrics& metrics,
                     const render::ClipRect& clip, const VisibleRange& range,
                     std::span<const core::TimeTickMark> tick_marks, FrameScratch& scratch,
                     render::CommandList& out);

}  // namespace lumetracharts::engine
