// Text shaping shared by the painter's replay and the chart's layout: the
// font descriptor of a comma-separated family list, and one-line shaping
// that reports width, ascent and descent. A family the machine lacks falls
// back to other fonts; text that is not valid UTF-8 shapes with replacement
// characters. Neither fails.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui_framework/text_system.hpp"

namespace torvelane::ui {
class Application;
}  // namespace torvelane::ui

namespace lumetracharts::render_ui {

// Entries are trimmed of white space, then of quotation marks; empty entries
// are skipped. The family is the first entry (".SystemUIFont" when none is
// left) and the fallbacks are all entries.
torvelane::ui::Font build_text_font(std::string_view family_list, std::uint16_t weight, bool italic);

// In units of the font size given.
struct TextMetrics {
  float width = 0.0F;
  float ascent = 0.0F;
  float descent = 0.0F;
  friend bool operator==(const TextMetrics&, const TextMetrics&) = default;
};

// A font size that is not a positive finite number measures as all zeros.
TextMetrics shape_and_measure_text(torvelane::ui::Application& app, std::string_view text,
                                   std::string_view family_list, float font_size, std::uint16_t weight,
                                   bool italic);
TextMetrics shape_and_measure_text(torvelane::ui::TextSystem& text_system, std::string_view text,
                                   std::string_view family_list, float font_size, std::uint16_t weight,
                                   bool italic);

}  // namespace lumetracharts::render_ui
