// DrawingStyle: the style values one drawing carries, their codes with the
// names written for them, the default style of each drawing kind and the
// style object, the JSON form that reproduces a style exactly when it is read
// back as a patch over the default of the drawing's kind. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/value.hpp"

namespace lumetracharts::core {

enum class DrawingKind : std::uint8_t {
  trend_line = 0,
  horizontal_line = 1,
  horizontal_ray = 2,
  vertical_line = 3,
  rectangle = 4,
  text = 5,
  brush = 6,
  path = 7,
};

// The pane price scale that places a drawing's prices; overlay is the pane's
// third built-in scale, neither right nor left.
enum class DrawingPriceScale : std::uint8_t { right = 0, left = 1, overlay = 2 };
// The same codes as LineDash; render commands take them unchanged.
enum class DrawingLineStyle : std::uint8_t { solid = 0, dotted = 1, dashed = 2 };
enum class TextHAlign : std::uint8_t { left = 0, center = 1, right = 2 };
enum class TextVAlign : std::uint8_t { top = 0, middle = 1, bottom = 2 };

std::string_view name(DrawingPriceScale scale);
std::string_view name(DrawingLineStyle style);
std::string_view name(TextHAlign align);
std::string_view name(TextVAlign align);

struct DrawingStyle {
  DrawingPriceScale price_scale_id = DrawingPriceScale::right;
  // Always a text parse_css_color accepts; the optional colours too when set.
  std::string color = "#3e63dd";
  // Always positive and finite.
  double width = 2.0;
  DrawingLineStyle style = DrawingLineStyle::solid;
  std::optional<std::string> fill_color;
  std::optional<std::string> preview_fill_color;
  bool border_visible = true;
  bool show_labels = false;
  bool axis_bands_visible = false;
  std::optional<std::string> label_color;
  std::optional<std::string> label_text_color;
  bool snap_time_to_data = false;
  std::string text;
  std::optional<std::string> text_color;
  // Positive and finite when set.
  std::optional<double> text_size;
  // 100 to 900 when set; none is the normal weight. Bold is a weight of 600 or more.
  std::optional<std::uint16_t> text_weight;
  bool text_italic = false;
  TextHAlign text_h_align = TextHAlign::center;
  TextVAlign text_v_align = TextVAlign::middle;
  std::optional<std::string> box_color;
  std::optional<std::string> box_border_color;
  // Always positive and finite.
  double box_border_width = 1.0;

  friend bool operator==(const DrawingStyle&, const DrawingStyle&) = default;
};

DrawingStyle default_drawing_style(DrawingKind kind);

// All 23 keys under their first names, in declaration order; unset colours
// as the empty text (which unsets them on reading back), unset size and
// weight as null.
torvelane::foundation::json::Value drawing_style_object(const DrawingStyle& style);

}  // namespace lumetracharts::core
