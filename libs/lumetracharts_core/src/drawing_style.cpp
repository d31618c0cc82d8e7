/*
 * Turns a drawing's style into a JSON object and supplies the default style for each drawing kind.
 * drawing_style_object writes the fields in a fixed order, spelling enums through the name
 * overloads and passing optional colours and floating-point numbers through two small helpers. The
 * functions share no state, so they can be called in any order.
 */
#include "lumetracharts_core/drawing_style.hpp"

#include <cmath>
#include <utility>

namespace lumetracharts::core {

namespace json = torvelane::foundation::json;

std::string_view name(DrawingPriceScale scale) {
  switch (scale) {
    case DrawingPriceScale::left:
      return "left";
    case DrawingPriceScale::overlay:
      return "overlay";
    case DrawingPriceScale::right:
      break;
  }
  // Reached by the right scale and by a value outside the enumerators, so the result is never
  // empty. The other overloads fall back the same way, to solid, center and middle.
  return "right";
}

std::string_view name(DrawingLineStyle style) {
  switch (style) {
    case DrawingLineStyle::dotted:
      return "dotted";
    case DrawingLineStyle::dashed:
      return "dashed";
    case DrawingLineStyle::solid:
      break;
  }
  return "solid";
}

std::string_view name(TextHAlign align) {
  switch (align) {
    case TextHAlign::left:
      return "left";
    case TextHAlign::right:
      return "right";
    case TextHAlign::center:
      break;
  }
  return "center";
}

std::string_view name(TextVAlign align) {
  switch (align) {
    case TextVAlign::top:
      return "top";
    case TextVAlign::bottom:
      return "bottom";
    case TextVAlign::middle:
      break;
  }
  return "middle";
}

DrawingStyle default_drawing_style(DrawingKind kind) {
  DrawingStyle style;
  // Only rectangles depart from the member defaults, and only in width.
  if (kind == DrawingKind::rectangle)
    style.width = 1.0;
  return style;
}

namespace {

// JSON has no NaN or infinity, so a non-finite number is written as null.
json::Value number_or_null(double value) {
  if (!std::isfinite(value))
    return json::Value(nullptr);
  return json::Value(value);
}

// An unset colour becomes an empty string, not null, so a reader cannot tell it from a colour set
// to an empty string.
json::Value color_or_empty(const std::optional<std::string>& color) {
  return json::Value(color ? std::string_view(*color) : std::string_view());
}

}  // namespace

json::Value drawing_style_object(const DrawingStyle& style) {
  json::Object out;
  // One slot for each append below; keep the two in step when adding a field.
  out.reserve(23);
  out.append("price_scale_id", name(style.price_scale_id));
  out.append("color", std::string_view(style.color));
  out.append("width", number_or_null(style.width));
  out.append("style", name(style.style));
  out.append("fill_color", color_or_empty(style.fill_color));
  out.append("preview_fill_color", color_or_empty(style.preview_fill_color));
  out.append("border_visible", style.border_visible);
  out.append("show_labels", style.show_labels);
  out.append("axis_bands_visible", style.axis_bands_visible);
  out.append("label_color", color_or_empty(style.label_color));
  out.append("label_text_color", color_or_empty(style.label_text_color));
  out.append("snap_time_to_data", style.snap_time_to_data);
  out.append("text", std::string_view(style.text));
  out.append("text_color", color_or_empty(style.text_color));
  // Null stands for both an unset size and a non-finite one.
  out.append("text_size", style.text_size ? number_or_null(*style.text_size) : json::Value(nullptr));
  out.append("text_weight", style.text_weight ? json::Value(*style.text_weight) : json::Value(nullptr));
  out.append("text_italic", style.text_italic);
  // Derived from the weight rather than stored: 600 gives true, 599 or no weight gives false.
  out.append("text_bold", style.text_weight.has_value() && *style.text_weight >= 600);
  out.append("text_h_align", name(style.text_h_align));
  out.append("text_v_align", name(style.text_v_align));
  out.append("box_color", color_or_empty(style.box_color));
  out.append("box_border_color", color_or_empty(style.box_border_color));
  out.append("box_border_width", number_or_null(style.box_border_width));
  return json::Value(std::move(out));
}

}  // namespace lumetracharts::core
