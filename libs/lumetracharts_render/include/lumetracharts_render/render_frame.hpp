// RenderFrame and PaneFrame: one built frame as the painter sees it, per pane
// three command layers over a shared point buffer and a clip rectangle, plus
// the frame-level list that is painted after all panes without a clip. The
// records are plain values owned by the chart view and updated in place by
// the frame builder.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "lumetracharts_render/command_layer.hpp"
#include "lumetracharts_render/command_list.hpp"
#include "lumetracharts_render/render_command.hpp"

namespace lumetracharts::render {

// Device pixels; a clip whose width or height is 0 is not applied.
struct ClipRect {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  bool applies() const noexcept { return w != 0 && h != 0; }
  friend bool operator==(const ClipRect&, const ClipRect&) = default;
};

inline constexpr std::size_t PANE_LAYER_COUNT = 3;

struct PaneFrame {
  // Painted in the order 0, 1, 2; within a layer in list order.
  std::array<CommandLayer, PANE_LAYER_COUNT> layers;
  // Shared by all three layers: the point kinds index it.
  std::vector<PathPoint> points;
  ClipRect clip;
};

struct RenderFrame {
  // One per engine pane, in pane order.
  std::vector<PaneFrame> panes;
  // Device pixels per logical pixel the frame was built at; a painter refuses
  // a frame built for another window scale.
  double scale_factor = 1.0;
  // Filled by the chart view (axes, labels, crosshair labels), never by the
  // frame builder.
  CommandList frame_commands;
};

}  // namespace lumetracharts::render
