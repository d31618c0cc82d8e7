/*
 * Builds the icon, the turning loader and the thin scrollbar as elements. The loader hands its
 * size and colour to an `Icon` and, at each animation step, wraps a rotated copy in `render_once`,
 * so the icon's fallbacks are read where it is laid out. The scrollbar takes its numbers from the
 * scroll handle and leaves the geometry to `thin_scrollbar_thumb`, which needs no window and can
 * be tested alone.
 */
#include "ui_assets/icon.hpp"

#include <algorithm>
#include <cmath>

namespace torvelane::ui_assets {

ui::Div Icon::render(ui::UiWindow& window) && {
  const float side = size.value_or(window.text_style().font_size);
  const ui::Hsla ink = color.value_or(window.text_style().color);
  ui::Svg glyph = ui::svg();
  glyph.path(*path);
  if (style)
    glyph.style(style);
  glyph.size(ui::px(side), ui::px(side)).text_color(ink);
  if (rotation)
    glyph.with_rotation(*rotation);
  ui::Div box = ui::div();
  box.style([&](ui::Style& s) {
    s.width = s.height = ui::px(side);
    // With growing and shrinking off, a crowded or roomy row cannot pull the box out of its
    // square.
    s.flex_grow = 0.0F;
    s.flex_shrink = 0.0F;
    s.flex_basis = ui::auto_length();
    s.display = ui::Display::Flex;
    s.align_items = ui::Align::Center;
    s.justify = ui::Justify::Center;
    s.overflow_x = s.overflow_y = ui::Overflow::Hidden;
  });
  box.child(std::move(glyph));
  return box;
}

ui::ElementId child_element_id(const ui::ElementId& parent, std::string_view name) {
  ui::ElementId id = parent;
  id.name.append("/").append(name);
  return id;
}

// `progress` is a fraction of a turn: 0.5 shows the icon upside down.
Icon loader_rotation_step(Icon element, std::size_t /*animation_index*/, float progress) {
  element.rotation = progress;
  return element;
}

ui::Animation loader_rotation_animation(foundation::Duration period) {
  return ui::Animation::once(period).repeating().at_most(LOADER_FRAMES_PER_SECOND);
}

ui::AnimationElement Loader::render(ui::UiWindow&) && {
  // The loader's size replaces the icon's own every time, its colour only when one is set.
  icon.size = size;
  if (color)
    icon.color = color;
  // The closure keeps the icon and each step works on a copy, because it is called again for later
  // steps.
  return ui::AnimationElement(child_element_id(id, LOADER_ROTATION_ID), loader_rotation_animation(period),
                              [turning = std::move(icon)](float progress) {
                                return render_once(loader_rotation_step(turning, 0, progress));
                              });
}

// With a viewport of 200 and 600 to scroll, the content is 800 and the thumb 200 * 200 / 800 = 50
// long. Scrolled by 300, it sits at 300 / 600 * (200 - 50) = 75.
std::optional<ThumbGeometry> thin_scrollbar_thumb(float viewport, float max_scroll, float scrolled) {
  const float v = viewport;
  const float c = v + max_scroll;
  const float s = std::max(scrolled, 0.0F);
  // Requiring `v < c` also keeps `r` above zero for the division below.
  if (!std::isfinite(v) || !std::isfinite(c) || !(v > 0.0F) || !(v < c) || std::isinf(s))
    return std::nullopt;
  const float r = c - v;
  // The cap to the viewport comes last, so a track shorter than the minimum thumb is filled and
  // not overrun.
  const float length = std::min(std::max(v * v / c, THIN_SCROLLBAR_MIN_THUMB), v);
  return ThumbGeometry{std::min(s, r) / r * (v - length), length};
}

ui::Div ThinScrollbar::render(ui::UiWindow&) && {
  // The framework's offset grows as the content scrolls down.
  const auto thumb = thin_scrollbar_thumb(scroll_handle.viewport().size.height, scroll_handle.max_offset_y(),
                                          scroll_handle.offset().y);
  ui::Div track = ui::div();
  track.style([](ui::Style& s) {
    s.position = ui::Position::Absolute;
    s.inset.top = s.inset.right = s.inset.bottom = ui::px(0);
    s.width = ui::px(6);
  });
  if (thumb) {
    ui::Div bar = ui::div();
    bar.style([&](ui::Style& s) {
      s.position = ui::Position::Absolute;
      s.inset.top = ui::px(thumb->top);
      s.inset.right = ui::px(1);
      s.width = ui::px(3);
      s.height = ui::px(thumb->length);
      s.corner_radii = ui::Corners::all(9999.0F);
      s.background = ui::Background::solid_color(thumb_color);
    });
    track.child(std::move(bar));
  }
  return track;
}

}  // namespace torvelane::ui_assets
