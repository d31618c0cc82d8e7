#include "lumetracharts_render_ui/text_shaping.hpp"

#include <cmath>

#include "shape_run.hpp"
#include "ui_framework/application.hpp"

namespace lumetracharts::render_ui {
namespace {

namespace ui = torvelane::ui;

bool is_white_space_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
    length = 1;
    return true;
  }
  // The UTF-8 forms of U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
  // U+2029, U+202F, U+205F and U+3000.
  const std::string_view rest = text.substr(i);
  for (const std::string_view space : {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                       "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"}) {
    if (rest.starts_with(space)) {
      length = space.size();
      return true;
    }
  }
  if (rest.size() >= 3 && rest.starts_with("\xE2\x80") && static_cast<unsigned char>(rest[2]) >= 0x80 &&
      static_cast<unsigned char>(rest[2]) <= 0x8A) {
    length = 3;
    return true;
  }
  return false;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t length = 0;
  while (!text.empty() && is_white_space_at(text, 0, length)) {
    text.remove_prefix(length);
  }
  // Scanning forward keeps multi-byte forms whole; `end` follows the last
  // byte that is not white space.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (is_white_space_at(text, i, length)) {
      i += length;
    } else {
      end = ++i;
    }
  }
  return text.substr(0, end);
}

std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && (text.front() == '\'' || text.front() == '"')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == '\'' || text.back() == '"')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

ui::Font build_text_font(std::string_view family_list, std::uint16_t weight, bool italic) {
  ui::Font font;
  font.weight = weight;
  font.style = italic ? ui::FontStyle::Italic : ui::FontStyle::Normal;
  while (true) {
    const std::size_t comma = family_list.find(',');
    const std::string_view entry = trim_quotes(trim_white_space(family_list.substr(0, comma)));
    if (!entry.empty()) {
      font.fallbacks.emplace_back(entry);
    }
    if (comma == std::string_view::npos) {
      break;
    }
    family_list.remove_prefix(comma + 1);
  }
  font.family = font.fallbacks.empty() ? std::string(ui::SYSTEM_UI_FONT) : font.fallbacks.front();
  return font;
}

std::optional<ShapedRun> shape_run(ui::TextSystem& text_system, std::string_view text,
                                   std::string_view family_list, float font_size, std::uint16_t weight,
                                   bool italic, ui::Hsla color) {
  ui::Font font = build_text_font(family_list, weight, italic);
  auto id = text_system.font_id(font);
  if (!id) {
    // Families the machine lacks: the UI font stands in, keeping the list as
    // fallbacks for the characters it has.
    font.family = std::string(ui::SYSTEM_UI_FONT);
    id = text_system.font_id(font);
    if (!id) {
      return std::nullopt;
    }
  }
  ui::TextRun run;
  run.len = text.size();
  run.font = std::move(font);
  run.color = color;
  auto line = text_system.shape_line(text, font_size, std::span<const ui::TextRun>(&run, 1));
  if (!line) {
    return std::nullopt;
  }
  return ShapedRun{std::move(*line), text_system.ascent(*id, font_size), text_system.descent(*id, font_size)};
}

TextMetrics shape_and_measure_text(ui::TextSystem& text_system, std::string_view text,
                                   std::string_view family_list, float font_size, std::uint16_t weight,
                                   bool italic) {
  const auto shaped = shape_run(text_system, text, family_list, font_size, weight, italic, ui::black());
  if (!shaped) {
    return {};
  }
  return {shaped->line.width(), shaped->ascent, shaped->descent};
}

TextMetrics shape_and_measure_text(ui::Application& app, std::string_view text, std::string_view family_list,
                                   float font_size, std::uint16_t weight, bool italic) {
  return shape_and_measure_text(app.text_system(), text, family_list, font_size, weight, italic);
}

}  // namespace lumetracharts::render_ui
