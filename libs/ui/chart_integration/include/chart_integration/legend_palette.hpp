// The six colours of a chart legend, by the view's theme: the title of a
// shown row, the muted title of a hidden one (also neutral values and the
// loader), the up and down values, the row ground (also the hover ground of
// the row controls) and the accent of the remove control. Stored as
// fractions of 255 and turned into the framework's HSLA where painted.
#pragma once

#include <array>
#include <cstddef>

#include "ui_framework/color.hpp"

namespace torvelane::chart_integration {

enum LegendColor : std::size_t {
  LEGEND_TEXT = 0,
  LEGEND_MUTED = 1,
  LEGEND_UP = 2,
  LEGEND_DOWN = 3,
  LEGEND_ROW_GROUND = 4,
  LEGEND_ACCENT = 5,
};

using LegendPalette = std::array<ui::Rgba, 6>;

LegendPalette legend_palette(bool dark);

// The standard RGB-to-HSL conversion the chart's painter uses too.
inline ui::Hsla legend_hsla(const LegendPalette& palette, LegendColor color) {
  return ui::Hsla::from_rgba(palette[color]);
}

}  // namespace torvelane::chart_integration
