// Keeps a PNG of a window's last frame in the test output folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ui_framework/png.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::native_ui::testing {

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

}  // namespace torvelane::native_ui::testing
