// Keeps a PNG of a window's last frame in the test output folder.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "ui_framework/png.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::desktop_chrome::testing {

// Draws the window at once so the capture holds its current state, then writes it as name.png,
// creating the folder if needed. A failed capture fails the test and gives an empty image; a
// failed write fails it too but still returns the pixels.
inline ui::RgbaImage screenshot(ui::UiWindow& window, std::string_view name) {
  window.window().draw_now();
  auto image = window.window().capture();
  EXPECT_TRUE(image.has_value());
  if (!image)
    return {};
  const std::filesystem::path dir = TORVELANE_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(ui::write_png(dir / (std::string(name) + ".png"), *image).has_value());
  return std::move(*image);
}

// Alpha is dropped and set to 255. A channel of 0.5 gives 127.5, which rounds to 128.
inline ui::Rgba8 to8(ui::Hsla c) {
  const ui::Rgba r = c.to_rgba();
  const auto b = [](float v) { return static_cast<std::uint8_t>(std::lround(v * 255.0F)); };
  return ui::Rgba8{b(r.r), b(r.g), b(r.b), 255};
}

}  // namespace torvelane::desktop_chrome::testing
