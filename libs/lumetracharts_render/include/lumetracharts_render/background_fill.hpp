// The fill of the whole chart surface and the painter's input record. The
// background comes from the layout's background options: a vertical gradient
// for the types "vertical_gradient" and "gradient", a solid colour otherwise;
// colours that do not parse become 0x141414FF.
#pragma once

#include <cstdint>
#include <vector>

#include "lumetracharts_core/chart_options.hpp"
#include "lumetracharts_render/command_layer.hpp"
#include "lumetracharts_render/render_command.hpp"
#include "lumetracharts_render/render_frame.hpp"

namespace lumetracharts::render {

inline constexpr Rgba DEFAULT_BACKGROUND_COLOR = 0x141414FFu;

// kind 0 solid (color), 1 vertical gradient from color at the top to color2 at
// the bottom of the shape's bounds.
struct Fill {
  std::uint32_t kind = 0;
  Rgba color = 0;
  Rgba color2 = 0;
  friend bool operator==(const Fill&, const Fill&) = default;
};

inline constexpr std::uint32_t FILL_SOLID = 0;
inline constexpr std::uint32_t FILL_VERTICAL_GRADIENT = 1;

// What both painter calls read. `frame` is borrowed: the input lives no longer
// than the frame it paints.
struct FramePaintInput {
  const RenderFrame* frame = nullptr;
  CommandLayer commands;
  std::vector<PathPoint> points;
  Fill background;
};

Fill background_fill_of(const core::BackgroundOptions& background);

// commands and points are left empty for the chart view to fill.
FramePaintInput background_fill(const core::ChartOptions& options, const RenderFrame& frame);

}  // namespace lumetracharts::render
