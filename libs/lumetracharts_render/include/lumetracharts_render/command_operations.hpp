// Operations on finished command lists used while layers are assembled:
// shifting commands sideways, appending one list to another with its points
// rebased, and the selection markers drawn on drawings' anchor points and on
// rectangles. Everything appends to or edits the lists it is given.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lumetracharts_render/command_layer.hpp"
#include "lumetracharts_render/command_list.hpp"
#include "lumetracharts_render/path_building.hpp"
#include "lumetracharts_render/render_command.hpp"

namespace lumetracharts::render {

// Moves every command by dx device pixels. The point kinds (their points live
// in the buffer) and GradientRect stay where they are.
void offset_commands_x(std::span<RenderCommand> commands, std::int32_t dx);

// Appends the source's points to the destination buffer and a clone of each
// source command to the destination list, rebasing the point indexes of the
// point kinds by the buffer's previous length.
void frame_extend_layer(const CommandList& source, CommandLayer& commands, std::vector<PathPoint>& points);
inline void frame_extend_layer(const CommandList& source, CommandList& destination) {
  frame_extend_layer(source, destination.commands, destination.points);
}

// Two circles per point: radius 5.5 s in the handle colour, then 4 s in the
// inner colour.
void frame_push_point_markers(std::span<const Point> points, double pixel_ratio, Rgba inner_color,
                              CommandLayer& commands);

// The eight handles of the rectangle spanned by the first two points,
// clockwise from the top-left corner: corners get point markers, edge
// midpoints squares of side 11 s and 8 s. Fewer than two points push nothing.
void frame_push_rectangle_handles(std::span<const Point> corners, double pixel_ratio, Rgba inner_color,
                                  CommandLayer& commands);

}  // namespace lumetracharts::render
