/*
 * Derives axis font, label heights and colors from the layout options, with fixed fallbacks for a
 * font size that is not finite and positive.
 */
#include "lumetracharts_engine/axis_metrics.hpp"

#include <cmath>

#include "lumetracharts_core/css_color.hpp"

namespace lumetracharts::engine {

double axis_font_size(double layout_font_size) noexcept {
  return std::isfinite(layout_font_size) && layout_font_size > 0.0 ? layout_font_size * 11.0 / 12.0 : 11.0;
}

// Rounds up to a whole, even height: a font of 11 gives 21, which becomes 22.
double even_label_height(double font) noexcept {
  const double h = std::ceil(font + 1.0 + 3.0 + 3.0 + 3.0);
  return std::fmod(h, 2.0) != 0.0 ? h + 1.0 : h;
}

AxisMetrics axis_metrics(const core::ChartOptions& options) {
  const double f = options.layout.font_size;
  const bool sized = std::isfinite(f) && f > 0.0;
  AxisMetrics m;
  m.font = axis_font_size(f);
  m.price_label_height = sized ? m.font + 4.0 : 15.0;
  m.countdown_height = sized ? f * 10.0 / 12.0 + 4.0 : 14.0;
  m.time_label_height = even_label_height(m.font);
  m.text_color = core::parse_css_color(options.layout.text_color).value_or(0xF0F0F0FFu);
  // An unparsable background leaves the default the struct already holds.
  if (const auto background = core::parse_css_color(options.layout.background.color))
    m.label_background = opaque(*background);
  return m;
}

}  // namespace lumetracharts::engine
