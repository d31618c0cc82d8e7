// The crosshair icon of the price-alert button: a white anti-aliased ring with
// a small centre cross, pre-rendered for every size from 1 to 96 device pixels
// and expanded on request into an RGBA image for an Image command. The image id
// depends on the size only, so painters cache one entry per size.
#pragma once

#include <cstdint>

#include "lumetracharts_render/render_command.hpp"

namespace lumetracharts::render {

inline constexpr std::uint32_t MAX_CROSSHAIR_ICON_SIZE = 96;
inline constexpr std::uint64_t CROSSHAIR_ICON_ID_BIT = std::uint64_t{1} << 63;

struct IconImage {
  // size x size x 4 bytes: 255, 255, 255, alpha per pixel.
  PixelBuffer pixels;
  std::uint64_t image_id = 0;
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
};

// The size used is min(requested, 96), and 1 for a request of 0.
IconImage crosshair_icon(std::uint32_t requested_size);

}  // namespace lumetracharts::render
