#include "lumetracharts_render_ui/text_shaping.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <string>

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

namespace {

// The runs of the family lists shaped lately, each list parsed once: a chart
// measures and paints all its labels in one or two lists, and a list parsed
// anew for every label (its entries are strings) was most of what a chart
// frame asked of the heap. Only the length and the colour change from one
// shaping to the next. Per thread, as shaping is; a few lists at a time,
// the least recently used making room.
class FontRuns {
 public:
  struct Entry {
    std::string family_list;
    std::uint16_t weight = 0;
    bool italic = false;
    ui::TextRun run;
    // The same with the UI font as the family, for a machine that lacks the
    // list's first family; made when first needed.
    std::optional<ui::TextRun> system_ui;
    std::uint64_t used = 0;
  };

  Entry& of(std::string_view family_list, std::uint16_t weight, bool italic) {
    ++clock_;
    Entry* oldest = &entries_.front();
    for (Entry& entry : entries_) {
      if (entry.used != 0 && entry.weight == weight && entry.italic == italic &&
          entry.family_list == family_list) {
        entry.used = clock_;
        return entry;
      }
      if (entry.used < oldest->used)
        oldest = &entry;
    }
    oldest->family_list.assign(family_list);
    oldest->weight = weight;
    oldest->italic = italic;
    oldest->run = ui::TextRun{};
    oldest->run.font = build_text_font(family_list, weight, italic);
    oldest->system_ui.reset();
    oldest->used = clock_;
    return *oldest;
  }

 private:
  std::array<Entry, 8> entries_;
  std::uint64_t clock_ = 0;
};

thread_local FontRuns t_font_runs;

}  // namespace

std::optional<ShapedRun> shape_run(ui::TextSystem& text_system, std::string_view text,
                                   std::string_view family_list, float font_size, std::uint16_t weight,
                                   bool italic, ui::Hsla color) {
  FontRuns::Entry& entry = t_font_runs.of(family_list, weight, italic);
  ui::TextRun* run = &entry.run;
  auto id = text_system.font_id(run->font);
  if (!id) {
    // Families the machine lacks: the UI font stands in, keeping the list as
    // fallbacks for the characters it has.
    if (!entry.system_ui) {
      entry.system_ui = entry.run;
      entry.system_ui->font.family = std::string(ui::SYSTEM_UI_FONT);
    }
    run = &*entry.system_ui;
    id = text_system.font_id(run->font);
    if (!id) {
      return std::nullopt;
    }
  }
  run->len = text.size();
  run->color = color;
  auto line = text_system.shape_line(text, font_size, std::span<const ui::TextRun>(run, 1));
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
