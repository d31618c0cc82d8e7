// The cursors the framework draws itself because SDL has no system shape
// for them: the open hand (grab) and the closed hand (grabbing). Black
// outlines on white, straight-alpha RGBA, with the point that the pointer's
// position names.
#pragma once

#include <optional>

#include "ui_framework/image.hpp"
#include "ui_framework/style.hpp"

namespace torvelane::ui {

struct CursorImage {
  RgbaImage image;
  int hot_x = 0;
  int hot_y = 0;
};

// None for the styles SDL draws.
std::optional<CursorImage> custom_cursor_image(CursorStyle style);

}  // namespace torvelane::ui
