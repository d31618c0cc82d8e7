// The sizes and colours every axis label shares, derived from the layout
// options: the axis font F, the price label height H, the countdown box
// height C, the time-axis label height T, and the default text and
// background colours. Pure; a font size that is not a positive finite number
// takes the fallbacks of a 12-pixel font.
#pragma once

#include <cstdint>

#include "lumetracharts_core/chart_options.hpp"

namespace lumetracharts::engine {

// Horizontal room around a label text, and the text's inset from the axis
// edge that touches the panes.
inline constexpr double LABEL_PADDING = 12.0;
inline constexpr double LABEL_TEXT_INSET = 8.0;

struct AxisMetrics {
  // fontSize x 11/12, else 11.
  double font = 11.0;
  // F + 4, else 15.
  double price_label_height = 15.0;
  // fontSize x 10/12 + 4, else 14.
  double countdown_height = 14.0;
  // ceil(F + 10) raised to even.
  double time_label_height = 22.0;
  // layout.textColor, else 0xF0F0F0FF.
  std::uint32_t text_color = 0xF0F0F0FFu;
  // layout.background.color with alpha 0xFF, else 0x141414FF.
  std::uint32_t label_background = 0x141414FFu;
};

double axis_font_size(double layout_font_size) noexcept;
// ceil(size + 10) raised to the next even number.
double even_label_height(double font) noexcept;
AxisMetrics axis_metrics(const core::ChartOptions& options);
// Alpha replaced by 0xFF.
constexpr std::uint32_t opaque(std::uint32_t color) noexcept {
  return color | 0xFFu;
}

}  // namespace lumetracharts::engine
