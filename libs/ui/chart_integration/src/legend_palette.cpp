/*
 * Supplies the legend's fixed colours for dark and light themes, written as 0 to 255 channels and
 * converted to fractions.
 */
#include "chart_integration/legend_palette.hpp"

namespace torvelane::chart_integration {

namespace {

// Alpha uses the same 0 to 255 scale, so 13 is about 5% opacity; leaving it out means fully
// opaque.
constexpr ui::Rgba channels(float r, float g, float b, float a = 255.0F) {
  return {r / 255.0F, g / 255.0F, b / 255.0F, a / 255.0F};
}

}  // namespace

LegendPalette legend_palette(bool dark) {
  if (dark) {
    return {channels(240, 240, 240), channels(153, 153, 153),     channels(8, 153, 129),
            channels(242, 54, 69),   channels(255, 255, 255, 13), channels(239, 83, 80)};
  }
  return {channels(20, 20, 20),  channels(102, 102, 102), channels(8, 153, 129),
          channels(242, 54, 69), channels(0, 0, 0, 10),   channels(196, 60, 53)};
}

}  // namespace torvelane::chart_integration
