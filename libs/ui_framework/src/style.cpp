/*
 * Applies optional overrides to a text style and turns its line height into pixels.
 */
#include "ui_framework/style.hpp"

namespace torvelane::ui {

TextStyle TextStyle::refined(const TextStyleRefinement& r, float rem_size) const {
  TextStyle out = *this;
  if (r.color)
    out.color = *r.color;
  // A relative size resolves against the inherited font size, which also stands in when resolving
  // yields nothing.
  if (r.font_size)
    out.font_size = r.font_size->resolve(font_size, rem_size).value_or(font_size);
  if (r.font_weight)
    out.font_weight = *r.font_weight;
  if (r.font_family)
    out.font_family = *r.font_family;
  if (r.font_style)
    out.font_style = *r.font_style;
  if (r.align)
    out.align = *r.align;
  if (r.white_space)
    out.white_space = *r.white_space;
  if (r.ellipsis)
    out.ellipsis = *r.ellipsis;
  // Stored unresolved, so that line_height_px measures it against the refined font size.
  if (r.line_height)
    out.line_height = *r.line_height;
  return out;
}

float TextStyle::line_height_px(float rem_size) const {
  return line_height.resolve(font_size, rem_size).value_or(font_size);
}

}  // namespace torvelane::ui
