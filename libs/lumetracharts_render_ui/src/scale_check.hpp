// The check that opens both painter calls.
#pragma once

#include "lumetracharts_render_ui/frame_painter.hpp"

namespace lumetracharts::render_ui {

// The window scale must be positive and finite and within SCALE_TOLERANCE of
// the frame's scale factor. A missing frame has only the first check.
foundation::Result<void, PaintError> check_scale(const FramePaintInput& input, float window_scale);

}  // namespace lumetracharts::render_ui
