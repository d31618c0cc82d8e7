// The test binary's one headless application (an Application is one per
// process) and helpers that render a scene into a fresh offscreen window,
// read it back and keep a PNG of it in the test output folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "ui_framework/application.hpp"
#include "ui_framework/color.hpp"
#include "ui_framework/geometry.hpp"
#include "ui_framework/image.hpp"
#include "ui_framework/text_system.hpp"
#include "ui_framework/window.hpp"

namespace torvelane::ui::testing {

Application& app();

// Closes the window and runs the loop until it is destroyed.
void close_and_wait(WindowId id);

// Opens a headless window of `size` logical pixels at `scale`, draws one frame
// with `draw`, reads it back, writes "<name>.png" and closes the window.
RgbaImage render(std::string_view name, Size size, float scale, const std::function<void(Window&)>& draw);

// Draws a frame of an open window now, reads it back and writes "<name>.png".
RgbaImage screenshot(Window& window, std::string_view name);

// A colour as the opaque window shows it, for comparing with read-back pixels.
Rgba8 opaque_pixel(Hsla color);

// The red channel in 0..1: with white paint on the opaque black window it
// is the painted coverage. And the largest channel difference of two colours.
float level(const RgbaImage& image, std::uint32_t x, std::uint32_t y);
int channel_distance(Rgba8 a, Rgba8 b);

// The pixel under a point given in logical pixels of an image read back at
// `scale`.
Rgba8 pixel_at(const RgbaImage& image, float scale, Point logical);

// How many pixels of a rectangle in logical pixels lie within `tolerance` of
// `color`: more than a handful shows that text or an icon in that ink was
// drawn there.
std::size_t pixels_near(const RgbaImage& image, float scale, Bounds logical, Rgba8 color, int tolerance);

// How many pixels of a rectangle in logical pixels lie further than
// `distance` from `backdrop`: thin strokes drawn at a scale of one rarely
// reach their full ink, but they do stand off what is behind them.
std::size_t pixels_apart(const RgbaImage& image, float scale, Bounds logical, Rgba8 backdrop, int distance);

// `text` shaped in white HK Grotesk of weight 400 at `size`.
ShapedLine white_line(std::string_view text, float size);

// A quad filled with the packed 0xRRGGBBAA colour.
Quad solid_quad(Bounds bounds, std::uint32_t rgba);

}  // namespace torvelane::ui::testing
