/*
 * Holds the shared state and the read-back helpers behind the rendering tests. A single headless
 * Application is created on first use, with the embedded fonts added, and lives until the process
 * ends. A render opens a window on it, sets the scale, draws and captures a frame, saves the PNG
 * and waits for the window to close. The pixel helpers then work on the returned image, turning
 * logical coordinates into device pixels by the same scale.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ui_framework/embedded_fonts.hpp"
#include "ui_framework/png.hpp"

namespace torvelane::ui::testing {

Application& app() {
  static std::unique_ptr<Application> instance = [] {
    auto created = Application::create({VideoMode::Headless, 2});
    if (!created) {
      std::fprintf(stderr, "headless application: %s\n", std::string(message(created.error())).c_str());
      // Without an application or its fonts no rendering test could mean anything, so setup
      // failures end the whole process.
      std::abort();
    }
    const std::span<const std::uint8_t> fonts[] = {embedded::hk_grotesk_regular(),
                                                   embedded::hk_grotesk_bold()};
    if (!(*created)->text_system().add_fonts(fonts))
      std::abort();
    return std::move(*created);
  }();
  return *instance;
}

void close_and_wait(WindowId id) {
  if (app().window(id) == nullptr)
    return;
  bool gone = false;
  // Subscribes before closing so that the notice cannot be missed. The flag is declared before the
  // observer and therefore outlives it, and it stays set if other windows close afterwards.
  Task observer = app().on_window_closed([&](Application&, WindowId closed) { gone = gone || closed == id; });
  if (Window* window = app().window(id))
    window->close();
  app().run_until(foundation::Deadline::after(std::chrono::seconds(2)), [&] { return gone; });
}

RgbaImage render(std::string_view name, Size size, float scale, const std::function<void(Window&)>& draw) {
  WindowOptions options;
  options.title = std::string(name);
  options.size = size;
  auto id = app().open_window(options, draw);
  EXPECT_TRUE(id.has_value());
  Window* window = app().window(*id);
  // The scale must be set before the screenshot, which draws the frame that gets captured.
  window->set_offscreen_scale_factor(scale);
  RgbaImage image = screenshot(*window, name);
  close_and_wait(*id);
  return image;
}

RgbaImage screenshot(Window& window, std::string_view name) {
  window.draw_now();
  auto image = window.capture();
  EXPECT_TRUE(image.has_value());
  // ASSERT macros need a void function, so a failed capture is recorded above and an empty image
  // returned by hand.
  if (!image)
    return {};
  const std::filesystem::path dir = TORVELANE_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(write_png(dir / (std::string(name) + ".png"), *image).has_value());
  return std::move(*image);
}

Rgba8 opaque_pixel(Hsla color) {
  const Rgba c = color.to_rgba();
  // Rounds to the nearest step: 0.5 gives 127.5 and so 128. The colour's own alpha is ignored, not
  // blended.
  const auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(v * 255.0F)); };
  return Rgba8{byte(c.r), byte(c.g), byte(c.b), 255};
}

float level(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  return static_cast<float>(image.pixel(x, y).r) / 255.0F;
}

int channel_distance(Rgba8 a, Rgba8 b) {
  // The bytes are promoted to int before subtracting, so 10 - 250 is -240 and counts as 240
  // instead of wrapping.
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
}

Rgba8 pixel_at(const RgbaImage& image, float scale, Point logical) {
  const auto clamp = [](float v, std::uint32_t extent) {
    // Rounds down to the pixel that contains the point: 3.4 at scale 2 is 6.8, so pixel 6. Points
    // outside land on the nearest border pixel.
    return static_cast<std::uint32_t>(std::clamp(std::floor(v), 0.0F, static_cast<float>(extent - 1)));
  };
  return image.pixel(clamp(logical.x * scale, image.width), clamp(logical.y * scale, image.height));
}

std::size_t pixels_near(const RgbaImage& image, float scale, Bounds logical, Rgba8 color, int tolerance) {
  const auto edge = [scale](float v, std::uint32_t extent) {
    // Edges round to whole pixels and the right and bottom ones are exclusive, so rectangles
    // sharing an edge count no pixel twice. From x 1.3, a width of 2 at scale 2 covers columns 3
    // to 6. Parts outside the image are cut off.
    return static_cast<std::uint32_t>(std::clamp(std::round(v * scale), 0.0F, static_cast<float>(extent)));
  };
  const std::uint32_t left = edge(logical.origin.x, image.width);
  const std::uint32_t right = edge(logical.origin.x + logical.size.width, image.width);
  const std::uint32_t top = edge(logical.origin.y, image.height);
  const std::uint32_t bottom = edge(logical.origin.y + logical.size.height, image.height);
  std::size_t count = 0;
  for (std::uint32_t y = top; y < bottom; ++y)
    for (std::uint32_t x = left; x < right; ++x)
      count += channel_distance(image.pixel(x, y), color) <= tolerance ? 1 : 0;
  return count;
}

std::size_t pixels_apart(const RgbaImage& image, float scale, Bounds logical, Rgba8 backdrop, int distance) {
  // No two channels differ by more than 255, so the first count is the whole rectangle. With 100
  // pixels of which 90 are near the backdrop, 10 stand apart.
  constexpr int ANY = 255;
  return pixels_near(image, scale, logical, backdrop, ANY) -
         pixels_near(image, scale, logical, backdrop, distance);
}

ShapedLine white_line(std::string_view text, float size) {
  TextRun run;
  // The length is in bytes and has to match the text, or shaping is refused and there is no line
  // to dereference.
  run.len = text.size();
  run.font = Font{"HK Grotesk", {}, 400, FontStyle::Normal};
  run.color = white();
  return *app().text_system().shape_line(text, size, std::span<const TextRun>(&run, 1));
}

Quad solid_quad(Bounds bounds, std::uint32_t rgba) {
  Quad q;
  q.bounds = bounds;
  q.background = Background::solid_color(hsla_from_packed(rgba));
  return q;
}

}  // namespace torvelane::ui::testing
