/*
 * Turns the chart's background options into a solid or vertical gradient fill and pairs it with a
 * frame for painting.
 */
#include "lumetracharts_render/background_fill.hpp"

#include "lumetracharts_core/css_color.hpp"

namespace lumetracharts::render {

namespace {

// Gradient ends fall back separately: one unparsable colour leaves the other intact.
Rgba parse_or_default(const std::string& text) {
  return core::parse_css_color(text).value_or(DEFAULT_BACKGROUND_COLOR);
}

}  // namespace

Fill background_fill_of(const core::BackgroundOptions& background) {
  if (background.type == "vertical_gradient" || background.type == "gradient") {
    return Fill{FILL_VERTICAL_GRADIENT, parse_or_default(background.top_color),
                parse_or_default(background.bottom_color)};
  }
  // Unrecognised type strings end up here too.
  return Fill{FILL_SOLID, parse_or_default(background.color), 0};
}

FramePaintInput background_fill(const core::ChartOptions& options, const RenderFrame& frame) {
  FramePaintInput input;
  // Keeps only the address, so the frame must outlive the returned input.
  input.frame = &frame;
  input.background = background_fill_of(options.layout.background);
  return input;
}

}  // namespace lumetracharts::render
