#include "native_ui/text_input_element.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <vector>

#include "native_ui/input_platform_handler.hpp"
#include "ui_framework/editable_line_layout.hpp"

namespace torvelane::native_ui {
namespace {

constexpr float PLACEHOLDER_ALPHA = 0.48F;
constexpr float SELECTION_ALPHA = 0.22F;
// The caret keeps this far inside the right edge when the text scrolls.
constexpr float CARET_MARGIN = 2.0F;

ui::TextRun run_of(std::size_t len, const ui::TextStyle& style, ui::Hsla color, bool underlined) {
  ui::TextRun run;
  run.len = len;
  run.font = style.font();
  run.color = color;
  if (underlined)
    run.underline = ui::UnderlineStyle{1.0F, color, false};
  return run;
}

}  // namespace

ui::LayoutId TextInputElement::request_layout(ui::UiWindow& window) {
  style_ = window.text_style();
  ui::Style s;
  s.width = ui::percent(100);
  s.height = ui::px(style_.line_height_px(window.rem_size()));
  layout_ = window.layout().add(s, {});
  return layout_;
}

void TextInputElement::prepaint(ui::UiWindow& window, ui::Point origin) {
  const ui::Bounds local = window.layout().bounds(layout_);
  bounds_ = {{origin.x + local.origin.x, origin.y + local.origin.y}, local.size};
  const InputState& s = state_.read();

  const bool showing_text = !s.text.empty();
  const std::string_view shown = showing_text ? std::string_view(s.text) : std::string_view(s.placeholder);
  const ui::Hsla color =
      showing_text ? style_.color : style_.color.with_alpha(style_.color.a * PLACEHOLDER_ALPHA);

  // At most three runs, so the line is shaped without a heap list.
  std::array<ui::TextRun, 3> runs;
  std::size_t count = 0;
  if (s.marked_range && !s.marked_range->empty() && s.marked_range->end <= shown.size()) {
    const ByteRange m = *s.marked_range;
    if (m.start > 0)
      runs[count++] = run_of(m.start, style_, color, false);
    runs[count++] = run_of(m.size(), style_, color, true);
    if (m.end < shown.size())
      runs[count++] = run_of(shown.size() - m.end, style_, color, false);
  } else {
    runs[count++] = run_of(shown.size(), style_, color, false);
  }
  const std::span<const ui::TextRun> line_runs(runs.data(), count);

  // The text's layout follows the edits the field reported since the last
  // frame, so only the chunks around them are shaped again; the placeholder
  // is short and shaped (and kept by the text system) whole. A text the
  // fonts cannot lay out leaves an empty layout and draws nothing.
  ui::ShapedLine placeholder_line;
  if (showing_text) {
    state_.update([&](InputState& state, InputState::Context&) {
      (void)state.text_layout.update(window.text_system(), state.text, style_.font_size, line_runs);
    });
  } else {
    auto shaped = window.text_system().shape_line(shown, style_.font_size, line_runs);
    placeholder_line = shaped ? std::move(*shaped) : ui::ShapedLine();
  }
  const auto x_of = [&](std::size_t offset) {
    return showing_text ? s.text_layout.x_for_index(offset) : placeholder_line.x_for_index(offset);
  };
  const float line_width = showing_text ? s.text_layout.width() : placeholder_line.width();

  const float width = bounds_.size.width;
  const float caret_x = x_of(s.caret());
  float centring = 0.0F;
  float scroll = 0.0F;
  if (s.centered && line_width < width) {
    centring = (width - line_width) * 0.5F;
  } else {
    const float old = s.scroll_x;
    if (caret_x < old)
      scroll = caret_x;
    else if (caret_x > old + width - CARET_MARGIN)
      scroll = caret_x - width + CARET_MARGIN;
    else
      scroll = old;
    scroll = std::max(scroll, 0.0F);
  }
  const float text_x = bounds_.left() + centring - scroll;

  TextInputPrepaint out;
  out.scroll_x = scroll;
  if (!s.selection.empty()) {
    ui::Quad q;
    const float from = text_x + x_of(s.selection.start);
    const float to = text_x + x_of(s.selection.end);
    q.bounds = {{from, bounds_.top()}, {to - from, bounds_.size.height}};
    q.background = ui::Background::solid_color(color.with_alpha(color.a * SELECTION_ALPHA));
    out.selection = q;
  } else {
    ui::Quad q;
    q.bounds = {{text_x + caret_x, bounds_.top()}, {1.0F, bounds_.size.height}};
    q.background = ui::Background::solid_color(color);
    out.caret = q;
  }
  if (showing_text) {
    // Only the chunks in view are drawn; a glyph's ink may stray up to about
    // an em beyond its advance, so the view is widened by that much.
    const float left = scroll - centring - style_.font_size;
    const float right = scroll - centring + width + style_.font_size;
    ui::EditableLineLayout::Visible visible;
    state_.update(
        [&](InputState& state, InputState::Context&) { visible = state.text_layout.visible(left, right); });
    out.line_origin = {text_x + visible.x, bounds_.top()};
    out.line = std::move(visible.line);
  } else {
    out.line_origin = {text_x, bounds_.top()};
    out.line = std::move(placeholder_line);
  }
  prepainted_ = std::move(out);
}

void TextInputElement::paint(ui::UiWindow& window) {
  if (!prepainted_)
    return;
  TextInputPrepaint& p = *prepainted_;
  const InputState& s = state_.read();
  const bool focused = s.focus_handle.is_focused(window);
  if (focused)
    window.handle_input(s.focus_handle, std::make_shared<InputPlatformHandler>(bounds_, state_));
  ui::Window& w = window.window();
  if (p.selection)
    w.paint_quad(*p.selection);
  (void)w.paint_line(p.line, p.line_origin, style_.line_height_px(window.rem_size()));
  if (focused && p.caret)
    w.paint_quad(*p.caret);
  state_.update([&](InputState& state, InputState::Context&) {
    state.cached_line = p.line;
    state.cached_bounds = bounds_;
    state.scroll_x = p.scroll_x;
  });
}

}  // namespace torvelane::native_ui
