// The text system's rasterising side, used by the window renderer when a
// glyph is not yet in its atlas. Kept apart from the public header so that
// only text_system.cpp sees FreeType.
#pragma once

#include <cstdint>
#include <vector>

#include "ui_framework/text_system.hpp"

namespace torvelane::ui::detail {

struct GlyphBitmap {
  int left = 0;  // from the pen position to the bitmap's left column
  int top = 0;   // from the baseline up to the bitmap's top row
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> coverage;  // width * height bytes, rows top to bottom
};

// Rasterises `glyph` of `font` at `size_px` device pixels with the pen moved
// right by `subpixel_x` (0..1). Returns false when the glyph has no outline
// (a space, say); `out` is then empty.
bool rasterize_glyph(TextSystem& text, FontId font, std::uint32_t glyph, float size_px, float subpixel_x,
                     GlyphBitmap& out);

// Underline position (from the baseline, positive below) and thickness at a size.
struct DecorationMetrics {
  float underline_offset = 0.0F;
  float underline_thickness = 0.0F;
  float strikethrough_offset = 0.0F;
  float strikethrough_thickness = 0.0F;
};
DecorationMetrics decoration_metrics(const TextSystem& text, FontId font, float font_size);

}  // namespace torvelane::ui::detail
