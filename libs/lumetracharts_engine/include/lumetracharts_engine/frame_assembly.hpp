// Assembly of a pane frame from the pane's cached lists: layer 0 the grid;
// layer 1 indicator series, drawings, plain series, the raised series, the
// gesture previews and the extras, alert lines and overlay, in that order;
// layer 2 empty; everything then shifted to the plot's device x. Copies
// append their points first and rebase the point indexes of the path kinds.
// No allocation once the pane frame's vectors have grown.
#pragma once

#include <optional>

#include <cstdint>
#include <span>
#include <vector>

#include "lumetracharts_engine/frame_cache.hpp"
#include "lumetracharts_engine/frame_metrics.hpp"
#include "lumetracharts_engine/series_frame_style.hpp"
#include "lumetracharts_render/command_list.hpp"
#include "lumetracharts_render/render_frame.hpp"

namespace lumetracharts::engine {

// Appends the commands [commands_begin, commands_end) and the points
// [points_begin, points_end) of `source`, both clamped to its lengths, and
// moves every point index of the copied commands by the distance between
// the copied points' new and old positions. An empty command range copies
// nothing.
void extend_layer_part(const render::CommandList& source, std::uint64_t commands_begin,
                       std::uint64_t commands_end, std::uint64_t points_begin, std::uint64_t points_end,
                       render::CommandLayer& commands, std::vector<render::PathPoint>& points);

// `styles` in draw order; `reserve` on a first build, when capacity for every
// list is taken in one step.
// The drawings drawn above the plain ones: the selected drawing (state 1),
// and the one being edited and the text-edit target (state 3).
struct RaisedDrawings {
  std::optional<std::uint32_t> selected;
  std::optional<std::uint32_t> edited;
  std::optional<std::uint32_t> text_target;
  std::uint8_t state_of(std::uint32_t id) const {
    if (edited == id || text_target == id)
      return 3;
    return selected == id ? 1 : 0;
  }
};

void assemble_pane_frame(const PaneLayerCache& cache, std::span<const SeriesFrameStyle> styles,
                         std::uint64_t pane, bool reserve, const FrameMetrics& metrics,
                         render::PaneFrame& out, const RaisedDrawings& raised = {});

}  // namespace lumetracharts::engine
