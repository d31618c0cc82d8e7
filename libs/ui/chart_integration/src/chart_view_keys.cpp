// Keys on the focused chart: typing into the edited text drawing first, then
// ending drawing gestures and moving along the time axis.
#include <algorithm>
#include <cmath>
#include <string>

#include "chart_integration/chart_view.hpp"
#include "market_engine/text_rules.hpp"

namespace torvelane::chart_integration {

using lumetracharts::core::TimeScaleFlag;

namespace {

// Enter finishes a path and Backspace takes back its last point while active_tool holds this code.
// chart_view_pointer.cpp declares the same value and maps it to DrawingKind::path, so the two must
// change together.
constexpr std::uint8_t PATH_TOOL = 6;

// The text without its last UTF-8 character.
std::string without_last_character(std::string text) {
  // The size() - 1 below would wrap round on an empty text.
  if (text.empty())
    return text;
  std::size_t cut = text.size() - 1;
  // Continuation bytes look like 10xxxxxx, so the walk back stops on the lead byte. For "aé" (61
  // C3 A9) cut goes from 2 to 1 and "a" is left.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U)
    --cut;
  text.resize(cut);
  return text;
}

// One scalar value, or none when the text holds anything else.
std::optional<char32_t> single_character(std::string_view text) {
  if (text.empty())
    return std::nullopt;
  const market_engine::Utf8Scalar scalar = market_engine::decode_utf8(text);
  // The scalar must span the whole text. This keeps key names such as "left" from being typed as
  // letters: one byte is decoded out of four.
  if (!scalar.valid || scalar.length != text.size())
    return std::nullopt;
  return scalar.value;
}

bool printable(char32_t c) {
  // Refuses the control codes below 32, DEL and the C1 range 128 to 159.
  return c >= 32 && !(c >= 127 && c <= 159);
}

}  // namespace

KeyHandling LumetraChartView::on_key_down(const ui::KeyDownEvent& event) {
  const ui::Modifiers& mods = event.keystroke.modifiers;
  const std::string& key = event.keystroke.key;
  // Shift is not tested because it takes part in typing. A key that typed_text_key declines goes
  // on to navigation_key, so the arrows still scroll while a text is being edited.
  if (engine.text_edit_target() && !mods.control && !mods.alt && !mods.platform && !mods.function) {
    if (const auto typed = typed_text_key(event))
      return *typed;
  }
  return navigation_key(key, mods.shift);
}

std::optional<KeyHandling> LumetraChartView::typed_text_key(const ui::KeyDownEvent& event) {
  const std::string& key = event.keystroke.key;
  if (key == "enter" || key == "escape") {
    (void)finish_text_edit();
    return KeyHandling{true, true};
  }
  // The edit target is dereferenced unchecked here; on_key_down has already tested that there is
  // one.
  const lumetracharts::engine::Drawing* drawing = engine.find_drawing(*engine.text_edit_target());
  const std::string current = drawing != nullptr ? drawing->style.text : std::string{};
  if (key == "backspace" || key == "delete") {
    // Both keys cut from the end of the text. With nothing left to cut the key is declined and
    // reaches navigation_key, where it can delete the selected drawing.
    if (!current.empty() && set_edited_text(without_last_character(current)))
      return KeyHandling{true, true};
    return std::nullopt;
  }
  std::string_view typed;
  char upper = 0;
  // The event's own text comes first and the key name is the fallback. Whichever branch is taken,
  // typed ends up as exactly one valid character, which the unchecked dereference below relies on.
  if (single_character(event.text)) {
    typed = event.text;
  } else if (key == "space") {
    typed = " ";
  } else if (single_character(key)) {
    typed = key;
    // A key name carries no case, so Shift is applied by hand to ASCII letters. typed then views
    // upper, which is declared outside the branch so that it outlives the append.
    if (event.keystroke.modifiers.shift && key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') {
      upper = static_cast<char>(key[0] - 'a' + 'A');
      typed = std::string_view(&upper, 1);
    }
  } else {
    return std::nullopt;
  }
  if (!printable(*single_character(typed)))
    return std::nullopt;
  std::string next;
  next.reserve(current.size() + typed.size());
  next.append(current);
  next.append(typed);
  if (!set_edited_text(next))
    return std::nullopt;
  return KeyHandling{true, true};
}

bool LumetraChartView::store_right_offset(double offset) {
  // An infinite or NaN offset is dropped and the scale stays where it was, but the key still
  // counts as handled.
  if (std::isfinite(offset)) {
    engine.time_scale.set_right_offset(offset);
    engine.invalidate_all();
  }
  invalidate_frame();
  return true;
}

KeyHandling LumetraChartView::navigation_key(std::string_view key, bool shift) {
  const double step = shift ? 10.0 : 1.0;
  const auto& scale = engine.time_scale;
  const auto zoom = [this](double delta) {
    const bool stays = engine.time_scale.flag(TimeScaleFlag::RightBarStaysOnScroll);
    engine.time_scale.zoom(engine.time_scale.width() / 2.0, delta, !stays);
    engine.invalidate_all();
    invalidate_frame();
    return KeyHandling{true, false};
  };
  if (key == "+" || key == "=")
    return zoom(0.5);
  if (key == "-" || key == "_")
    return zoom(-0.5);
  // A page is 80 percent of the visible bars, and at least one bar: a width of 800 at a spacing of
  // 8 shows 100 bars and moves 80.
  const double page = std::max(scale.width() / scale.bar_spacing() * 0.8, 1.0);
  if (key == "left")
    return {store_right_offset(scale.right_offset() - step), false};
  if (key == "right")
    return {store_right_offset(scale.right_offset() + step), false};
  if (key == "pageup")
    return {store_right_offset(scale.right_offset() - page), false};
  if (key == "pagedown")
    return {store_right_offset(scale.right_offset() + page), false};
  if (key == "end") {
    (void)store_right_offset(0.0);
    layout_dirty = true;
    return {true, false};
  }
  if (key == "home") {
    scroll_to_realtime();
    return {true, false};
  }
  if (key == "enter") {
    // A result of 0 means no path was finished, so Enter is passed on as unhandled.
    if (active_tool != PATH_TOOL || engine.finish_path() == 0)
      return {};
    active_tool = 0;
    cursor_style = CURSOR_CROSSHAIR;
    engine.set_drawing_mode(0);
    invalidate_frame();
    saturating_increment(view_revision);
    return {true, false};
  }
  if (key == "escape") {
    // Escape is the chart's only when it ends something the chart started;
    // otherwise it goes on to close what the window has open.
    const bool own = !gesture.none() || engine.edit_gesture().has_value() || engine.placement.has_value() ||
                     engine.brush_stroke().has_value() || pending_brush_sample.has_value() ||
                     active_tool != 0;
    set_pointer(-1.0, -1.0);
    (void)finish_text_edit();
    drop_drawing_gestures();
    active_tool = 0;
    cursor_style = CURSOR_CROSSHAIR;
    invalidate_frame();
    return {own, false};
  }
  // Has to come before the general delete branch, or Backspace while a path is being drawn would
  // go to delete_selection.
  if (key == "backspace" && active_tool == PATH_TOOL && engine.placement) {
    if (!engine.remove_last_path_point())
      return {};
    invalidate_frame();
    return {true, false};
  }
  if (key == "delete" || key == "backspace") {
    if (!delete_selection())
      return {};
    invalidate_frame();
    return {true, false};
  }
  return {};
}

}  // namespace torvelane::chart_integration
