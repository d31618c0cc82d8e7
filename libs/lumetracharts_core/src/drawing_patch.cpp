/*
 * Reads a JSON object of drawing style changes into a patch of optional fields and applies that
 * patch to a style. The work is split in two: parsing judges the form, meaning valid JSON, value
 * types and repeated fields, and refuses the whole patch on the first failure, while applying
 * judges the values and passes over those that do not fit. A key table maps several spellings to
 * one Field, whose number also indexes the seen flags and the names used in errors. A new field
 * therefore has to be added to the enum, the count, both tables and the reader switch as well as
 * to the applying step.
 */
#include "lumetracharts_core/drawing_patch.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "detail/json_integers.hpp"
#include "lumetracharts_core/css_color.hpp"

namespace lumetracharts::core {

namespace json = torvelane::foundation::json;
using torvelane::foundation::fail;
using torvelane::foundation::Result;

namespace {

// The enumerators double as array indexes from 0 to 22, so their order must match kFieldNames.
enum class Field : std::uint8_t {
  price_scale_id,
  color,
  width,
  style,
  fill_color,
  preview_fill_color,
  border_visible,
  show_labels,
  axis_bands_visible,
  label_color,
  label_text_color,
  snap_time_to_data,
  text,
  text_color,
  text_size,
  text_weight,
  text_italic,
  text_bold,
  text_h_align,
  text_v_align,
  box_color,
  box_border_color,
  box_border_width,
};
// Has to equal the number of enumerators, because it sizes the seen flags that are indexed by
// them.
constexpr std::size_t kFieldCount = 23;

// Errors use these names whichever spelling the input had: a repeated textHAlign is reported as
// text_h_align. An entry out of place would name the wrong field.
constexpr std::array<std::string_view, kFieldCount> kFieldNames{"price_scale_id",
                                                                "color",
                                                                "width",
                                                                "style",
                                                                "fill_color",
                                                                "preview_fill_color",
                                                                "border_visible",
                                                                "show_labels",
                                                                "axis_bands_visible",
                                                                "label_color",
                                                                "label_text_color",
                                                                "snap_time_to_data",
                                                                "text",
                                                                "text_color",
                                                                "text_size",
                                                                "text_weight",
                                                                "text_italic",
                                                                "text_bold",
                                                                "text_h_align",
                                                                "text_v_align",
                                                                "box_color",
                                                                "box_border_color",
                                                                "box_border_width"};

struct Key {
  std::string_view key;
  Field field;
};

// The size must match the list exactly. A larger one would leave blank entries at the end, and
// their empty key would make an empty JSON key count as price_scale_id, the field numbered 0.
constexpr std::array<Key, 47> kKeys{{
    {"price_scale_id", Field::price_scale_id},
    {"priceScaleId", Field::price_scale_id},
    {"color", Field::color},
    {"width", Field::width},
    {"style", Field::style},
    {"lineStyle", Field::style},
    {"fill_color", Field::fill_color},
    {"fillColor", Field::fill_color},
    {"preview_fill_color", Field::preview_fill_color},
    {"previewFillColor", Field::preview_fill_color},
    {"border_visible", Field::border_visible},
    {"borderVisible", Field::border_visible},
    {"show_labels", Field::show_labels},
    {"showLabels", Field::show_labels},
    {"axis_bands_visible", Field::axis_bands_visible},
    {"axisBandsVisible", Field::axis_bands_visible},
    {"label_color", Field::label_color},
    {"labelColor", Field::label_color},
    {"label_text_color", Field::label_text_color},
    {"labelTextColor", Field::label_text_color},
    {"snap_time_to_data", Field::snap_time_to_data},
    {"snapTimeToData", Field::snap_time_to_data},
    {"text", Field::text},
    {"text_color", Field::text_color},
    {"textColor", Field::text_color},
    {"text_size", Field::text_size},
    {"textSize", Field::text_size},
    {"text_weight", Field::text_weight},
    {"textWeight", Field::text_weight},
    {"text_italic", Field::text_italic},
    {"textItalic", Field::text_italic},
    {"text_bold", Field::text_bold},
    {"textBold", Field::text_bold},
    {"text_h_align", Field::text_h_align},
    {"textHAlign", Field::text_h_align},
    {"textHorzAlign", Field::text_h_align},
    {"text_horz_align", Field::text_h_align},
    {"text_v_align", Field::text_v_align},
    {"textVAlign", Field::text_v_align},
    {"textVertAlign", Field::text_v_align},
    {"text_vert_align", Field::text_v_align},
    {"box_color", Field::box_color},
    {"boxColor", Field::box_color},
    {"box_border_color", Field::box_border_color},
    {"boxBorderColor", Field::box_border_color},
    {"box_border_width", Field::box_border_width},
    {"boxBorderWidth", Field::box_border_width},
}};

// Matches the exact spelling, including case, and gives null for a key the table does not hold.
// The pointer refers to the constant table, so it stays valid.
const Key* find_key(std::string_view key) {
  for (const auto& entry : kKeys) {
    if (entry.key == key)
      return &entry;
  }
  return nullptr;
}

// Each reader takes a non-null value and reports whether its type fits.
bool read(const json::Value& value, std::optional<std::string>& out) {
  // The overload is picked by the type of the patch member, so changing a member's type in
  // DrawingPatch also changes which JSON values it accepts. On a mismatch the member stays unset.
  const auto text = value.get_string();
  if (text)
    out.emplace(*text);
  return text.has_value();
}

bool read(const json::Value& value, std::optional<bool>& out) {
  const auto b = value.get_bool();
  if (b)
    out = *b;
  return b.has_value();
}

// Judges the type alone; zero and negative sizes pass here and are sorted out in
// apply_drawing_patch.
bool read(const json::Value& value, std::optional<double>& out) {
  const auto d = value.get_double();
  if (d)
    out = *d;
  return d.has_value();
}

// An integer 0..65535 written without fraction, exponent or minus sign.
bool read(const json::Value& value, std::optional<std::uint16_t>& out) {
  // Text such as 700.0 or 7e2 is refused even though its value is whole, which then fails the
  // patch as a wrong type.
  const auto u = detail::json_unsigned(value);
  if (!u || *u > 65535)
    return false;
  out = static_cast<std::uint16_t>(*u);
  return true;
}

// Accepts any kind, because a line style may be a string or a number. The value is copied, as the
// parsed document is gone by the time line_style_of interprets it, and an unsuitable kind thus
// does not fail the patch.
bool read(const json::Value& value, std::optional<json::Value>& out) {
  out.emplace(value);
  return true;
}

bool read_field(DrawingPatch& patch, Field field, const json::Value& value) {
  // There is no default label, so a compiler that checks switches can point out a field that was
  // added to the enum but not here.
  switch (field) {
    case Field::price_scale_id:
      return read(value, patch.price_scale_id);
    case Field::color:
      return read(value, patch.color);
    case Field::width:
      return read(value, patch.width);
    case Field::style:
      return read(value, patch.style);
    case Field::fill_color:
      return read(value, patch.fill_color);
    case Field::preview_fill_color:
      return read(value, patch.preview_fill_color);
    case Field::border_visible:
      return read(value, patch.border_visible);
    case Field::show_labels:
      return read(value, patch.show_labels);
    case Field::axis_bands_visible:
      return read(value, patch.axis_bands_visible);
    case Field::label_color:
      return read(value, patch.label_color);
    case Field::label_text_color:
      return read(value, patch.label_text_color);
    case Field::snap_time_to_data:
      return read(value, patch.snap_time_to_data);
    case Field::text:
      return read(value, patch.text);
    case Field::text_color:
      return read(value, patch.text_color);
    case Field::text_size:
      return read(value, patch.text_size);
    case Field::text_weight:
      return read(value, patch.text_weight);
    case Field::text_italic:
      return read(value, patch.text_italic);
    case Field::text_bold:
      return read(value, patch.text_bold);
    case Field::text_h_align:
      return read(value, patch.text_h_align);
    case Field::text_v_align:
      return read(value, patch.text_v_align);
    case Field::box_color:
      return read(value, patch.box_color);
    case Field::box_border_color:
      return read(value, patch.box_border_color);
    case Field::box_border_width:
      return read(value, patch.box_border_width);
  }
  return false;
}

// The finite test is needed for infinity, which would pass the comparison alone.
bool positive(double value) {
  return std::isfinite(value) && value > 0.0;
}

// Strings by name; integers written without a minus sign by their lowest
// byte, whatever their size, folded like a chart line style; anything else
// leaves the style.
std::optional<DrawingLineStyle> line_style_of(const json::Value& value) {
  if (const auto text = value.get_string()) {
    if (*text == "dotted" || *text == "sparse_dotted")
      return DrawingLineStyle::dotted;
    if (*text == "dashed" || *text == "large_dashed")
      return DrawingLineStyle::dashed;
    // Any other string, known or not, means solid, so a misspelt name resets the style and does
    // not leave it.
    return DrawingLineStyle::solid;
  }
  // The lowest byte decides: 258 folds to 2 and gives dashed, 260 folds to 4 and gives dotted, 256
  // folds to 0 and gives solid.
  const auto code = detail::json_unsigned_lowest_byte(value);
  // Negative numbers, fractions, booleans, arrays and objects end here, and the caller keeps the
  // current style.
  if (!code)
    return std::nullopt;
  switch (*code) {
    // The codes pair up like the names above, with the two dotted forms sharing one result and the
    // two dashed forms the other.
    case 1:
    case 4:
      return DrawingLineStyle::dotted;
    case 2:
    case 3:
      return DrawingLineStyle::dashed;
    default:
      return DrawingLineStyle::solid;
  }
}

}  // namespace

// The returned views refer to string literals and stay valid. The line after the switch serves a
// code outside the enumerators.
std::string_view message(DrawingPatchErrorCode code) {
  switch (code) {
    case DrawingPatchErrorCode::InvalidJson:
      return "drawing style patch is not valid JSON";
    case DrawingPatchErrorCode::NotAnObject:
      return "drawing style patch is not a JSON object";
    case DrawingPatchErrorCode::WrongType:
      return "drawing style value has the wrong type";
    case DrawingPatchErrorCode::FieldRepeated:
      return "drawing style field given twice";
  }
  return "drawing style patch is not valid JSON";
}

// Adds the parser's own explanation for broken JSON and the field name where one is known, as in
// "drawing style field given twice: text_h_align". A patch that is not an object has neither and
// gives the bare message.
std::string DrawingPatchError::display() const {
  std::string out(message(code));
  if (code == DrawingPatchErrorCode::InvalidJson) {
    out += ": ";
    out += json.display();
  } else if (!field.empty()) {
    out += ": ";
    out += field;
  }
  return out;
}

// Members are read in the order the object yields them and the first unfit one ends the reading,
// so an error names one field even if several are wrong. The caller gets a complete patch or an
// error, not a part.
Result<DrawingPatch, DrawingPatchError> parse_drawing_patch(std::string_view text) {
  // Only the accepted keys may not repeat, and this reader judges that over
  // the top-level members: an unrecognised key, repeated or holding repeats,
  // is skipped like any other, and a repeat inside the kept line-style value
  // is not a field met twice.
  // Numbers beyond the double range are kept as text, so an unrecognised key
  // holding one is skipped like any other well-formed value, and a recognised
  // one reads it by its field's rule.
  auto parsed =
      json::parse(text, json::ParseOptions{.repeated_key = json::RepeatedKey::KeepAll,
                                           .out_of_range_numbers = json::OutOfRangeNumbers::KeepText});
  if (!parsed)
    return fail(DrawingPatchError{DrawingPatchErrorCode::InvalidJson, std::move(parsed.error()), {}});
  const json::Object* object = parsed->if_object();
  if (object == nullptr)
    return fail(DrawingPatchError{DrawingPatchErrorCode::NotAnObject, {}, {}});

  DrawingPatch patch;
  // Counts fields, not spellings, so fill_color and fillColor in one object are a repeat. Since
  // null members are marked as well, text given as null and then as a string also fails.
  std::array<bool, kFieldCount> seen{};
  for (const auto& member : *object) {
    const Key* key = find_key(member.key());
    // Unknown keys are passed over without an error and without looking at their value.
    if (key == nullptr)
      continue;
    const auto index = static_cast<std::size_t>(key->field);
    if (seen[index])
      return fail(DrawingPatchError{DrawingPatchErrorCode::FieldRepeated, {}, kFieldNames[index]});
    seen[index] = true;
    // Null is an absent field, though it still counts as met.
    if (member.value().is_null())
      continue;
    if (!read_field(patch, key->field, member.value()))
      return fail(DrawingPatchError{DrawingPatchErrorCode::WrongType, {}, kFieldNames[index]});
  }
  return patch;
}

// An empty string clears the colour, a readable CSS colour replaces it with the text as written,
// and anything else leaves the old one. The value is moved from only when it is stored.
void set_optional_color(std::optional<std::string>& target, std::string&& value) {
  if (value.empty())
    target.reset();
  else if (parse_css_color(value))
    target = std::move(value);
}

// Handles the fields one by one, so an unfit value does not stop the others from being applied.
// Absent fields leave the style alone. Strings are moved out, so the patch must not be used again.
void apply_drawing_patch(DrawingStyle& style, DrawingPatch&& patch) {
  if (patch.price_scale_id) {
    const std::string_view id = *patch.price_scale_id;
    if (id == "right")
      style.price_scale_id = DrawingPriceScale::right;
    else if (id == "left")
      style.price_scale_id = DrawingPriceScale::left;
    else if (id == "overlay" || id.empty())
      style.price_scale_id = DrawingPriceScale::overlay;
  }
  // The main colour is assigned directly and not through set_optional_color, so it can be replaced
  // but not cleared.
  if (patch.color && parse_css_color(*patch.color))
    style.color = std::move(*patch.color);
  if (patch.width && positive(*patch.width))
    style.width = *patch.width;
  // The kept JSON value is interpreted only now; a kind without a line style gives nothing and the
  // style stays.
  if (patch.style) {
    if (const auto line = line_style_of(*patch.style))
      style.style = *line;
  }
  // Lets the optional colours share the rule that an empty string clears, while an absent field
  // does nothing.
  const auto color = [](std::optional<std::string>& target, std::optional<std::string>& value) {
    if (value)
      set_optional_color(target, std::move(*value));
  };
  color(style.fill_color, patch.fill_color);
  color(style.preview_fill_color, patch.preview_fill_color);
  color(style.label_color, patch.label_color);
  color(style.label_text_color, patch.label_text_color);
  color(style.text_color, patch.text_color);
  color(style.box_color, patch.box_color);
  color(style.box_border_color, patch.box_border_color);
  // Falling back to the current value makes an absent flag a plain reassignment.
  style.border_visible = patch.border_visible.value_or(style.border_visible);
  style.show_labels = patch.show_labels.value_or(style.show_labels);
  style.axis_bands_visible = patch.axis_bands_visible.value_or(style.axis_bands_visible);
  style.snap_time_to_data = patch.snap_time_to_data.value_or(style.snap_time_to_data);
  style.text_italic = patch.text_italic.value_or(style.text_italic);
  // Stored without a check, so an empty string does replace the text.
  if (patch.text)
    style.text = std::move(*patch.text);
  // A size of 0 is passed over, not stored.
  if (patch.text_size && positive(*patch.text_size))
    style.text_size = *patch.text_size;
  // A given weight takes precedence over the bold flag even when it is out of range: weight 50
  // together with bold true changes nothing. Both limits, 100 and 900, are accepted.
  if (patch.text_weight) {
    if (*patch.text_weight >= 100 && *patch.text_weight <= 900)
      style.text_weight = *patch.text_weight;
  } else if (patch.text_bold) {
    // Bold is kept as a weight of 700, and turning it off removes the weight altogether, including
    // one set by number earlier.
    style.text_weight = *patch.text_bold ? std::optional<std::uint16_t>(700) : std::nullopt;
  }
  // Words are compared exactly, and one outside the three leaves the alignment as it was; the
  // vertical alignment below follows the same rule.
  if (patch.text_h_align) {
    const std::string_view align = *patch.text_h_align;
    if (align == "left")
      style.text_h_align = TextHAlign::left;
    else if (align == "center")
      style.text_h_align = TextHAlign::center;
    else if (align == "right")
      style.text_h_align = TextHAlign::right;
  }
  if (patch.text_v_align) {
    const std::string_view align = *patch.text_v_align;
    if (align == "top")
      style.text_v_align = TextVAlign::top;
    else if (align == "middle")
      style.text_v_align = TextVAlign::middle;
    else if (align == "bottom")
      style.text_v_align = TextVAlign::bottom;
  }
  // The border width follows the rule for line width, so 0 cannot be used to remove the border.
  if (patch.box_border_width && positive(*patch.box_border_width))
    style.box_border_width = *patch.box_border_width;
}

}  // namespace lumetracharts::core
