// DrawingPatch: a partial drawing style read from JSON text, 23 optional
// fields under 47 accepted keys (snake_case names and camelCase aliases), and
// the rule that applies it to a DrawingStyle field by field. Reading is
// strict (a wrong type or a field met twice rejects the whole patch; other
// keys, repeated or not, are skipped); applying never fails and skips values
// it cannot use. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lumetracharts_core/drawing_style.hpp"

#include "foundation/json/parse.hpp"
#include "foundation/json/value.hpp"
#include "foundation/result.hpp"

namespace lumetracharts::core {

struct DrawingPatch {
  std::optional<std::string> price_scale_id;
  std::optional<std::string> color;
  std::optional<double> width;
  // Any JSON value; its meaning is decided when the patch is applied.
  std::optional<torvelane::foundation::json::Value> style;
  std::optional<std::string> fill_color;
  std::optional<std::string> preview_fill_color;
  std::optional<bool> border_visible;
  std::optional<bool> show_labels;
  std::optional<bool> axis_bands_visible;
  std::optional<std::string> label_color;
  std::optional<std::string> label_text_color;
  std::optional<bool> snap_time_to_data;
  std::optional<std::string> text;
  std::optional<std::string> text_color;
  std::optional<double> text_size;
  std::optional<std::uint16_t> text_weight;
  std::optional<bool> text_italic;
  std::optional<bool> text_bold;
  std::optional<std::string> text_h_align;
  std::optional<std::string> text_v_align;
  std::optional<std::string> box_color;
  std::optional<std::string> box_border_color;
  std::optional<double> box_border_width;
};

enum class DrawingPatchErrorCode : std::uint8_t {
  // The text is not one well-formed JSON value (see the parse error).
  InvalidJson,
  NotAnObject,
  WrongType,
  // One field given twice, under the same key or two of its keys.
  FieldRepeated,
};

std::string_view message(DrawingPatchErrorCode code);

struct DrawingPatchError {
  DrawingPatchErrorCode code = DrawingPatchErrorCode::InvalidJson;
  // For InvalidJson.
  torvelane::foundation::json::ParseError json;
  // The field's first name, for WrongType and FieldRepeated.
  std::string_view field;

  std::string display() const;
};

torvelane::foundation::Result<DrawingPatch, DrawingPatchError> parse_drawing_patch(std::string_view text);

void apply_drawing_patch(DrawingStyle& style, DrawingPatch&& patch);

// The empty text unsets the colour, a text parse_css_color accepts replaces
// it unchanged, any other text leaves it.
void set_optional_color(std::optional<std::string>& target, std::string&& value);

}  // namespace lumetracharts::core
