// What a pane's overlay list shows after the crosshair: every range brush of
// the pane's visible series, drawn as lines through its bars, markers on their
// values and a label box with value, date and, for two bars, the change; then
// the markers of the highlighted series' sample rows. Append to the list.
#pragma once

#include <cstdint>

#include "lumetracharts_engine/frame_cache.hpp"
#include "lumetracharts_engine/frame_metrics.hpp"
#include "lumetracharts_render/command_list.hpp"

namespace lumetracharts::engine {

class ChartEngine;

void build_range_brush_overlay(const ChartEngine& engine, std::uint64_t pane, const FrameMetrics& metrics,
                               render::CommandList& out);
void build_highlight_markers(const ChartEngine& engine, std::uint64_t pane, const FrameMetrics& metrics,
                             const VisibleRange& range, render::CommandList& out);

}  // namespace lumetracharts::engine
