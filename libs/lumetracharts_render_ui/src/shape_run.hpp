// Shaping one text run as a single line, shared by the replay and by
// shape_and_measure_text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ui_framework/color.hpp"
#include "ui_framework/text_system.hpp"

namespace lumetracharts::render_ui {

struct ShapedRun {
  torvelane::ui::ShapedLine line;
  float ascent = 0.0F;
  float descent = 0.0F;
};

// Nothing when the framework refuses the size or finds no font at all.
std::optional<ShapedRun> shape_run(torvelane::ui::TextSystem& text_system, std::string_view text,
                                   std::string_view family_list, float font_size, std::uint16_t weight,
                                   bool italic, torvelane::ui::Hsla color);

}  // namespace lumetracharts::render_ui
