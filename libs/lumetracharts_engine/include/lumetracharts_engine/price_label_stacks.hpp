// Overlap resolution of the last-value stacks on one price axis: one anchor
// stays, the stacks above it are pushed upward and those below it downward
// until neighbours no longer overlap, and a run that would leave the axis is
// pulled back inside as far as the free space allows. Only the entries' y
// changes. Pure; the index lists are the only allocation.
#pragma once

#include <cstddef>
#include <span>

#include "lumetracharts_engine/axes_frame.hpp"

namespace lumetracharts::engine {

// axis_height is the bottom of the pane area in axis coordinates (the top is
// 0). Entries whose align_labels is not 1 are neither moved nor counted.
void resolve_axis_label_overlaps(std::span<PriceLabelStackEntry> entries, double axis_height);

// Pushes the entries named by `order` apart: direction +1 upward (each next
// entry above the previous one), -1 downward.
void push_label_stack_apart(std::span<PriceLabelStackEntry> entries, std::span<const std::size_t> order,
                            double direction, double axis_height);

}  // namespace lumetracharts::engine
