// The built-in crosshair icon masks in their offset-and-run layout, generated
// by tools/generate_crosshair_icon_masks.py.
#pragma once

#include <span>

namespace lumetracharts::render::detail {

std::span<const unsigned char> crosshair_icon_masks() noexcept;

}  // namespace lumetracharts::render::detail
