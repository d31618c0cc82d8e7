/*
 * Converts the watermark options to and from JSON as one flat group without nested records. The
 * key table ties each position to a field, and both methods must use the same positions. Absent
 * keys keep the defaults, and one value of the wrong kind rejects the group.
 */
#include "lumetracharts_core/watermark_options.hpp"

#include <array>
#include <string_view>

#include "options/group_reader.hpp"

namespace lumetracharts::core {

namespace json = torvelane::foundation::json;
using torvelane::foundation::Result;

namespace {
constexpr std::array<std::string_view, 8> kKeys{"visible",    "text",      "color",     "fontSize",
                                                "fontFamily", "fontStyle", "horzAlign", "vertAlign"};
}  // namespace

Result<WatermarkOptions, OptionsReadError> WatermarkOptions::from_json(const json::Value& value) {
  detail::GroupReader reader(value, kKeys);
  WatermarkOptions out;
  reader.boolean(0, out.visible);
  reader.text(1, out.text);
  reader.text(2, out.color);
  reader.number(3, out.font_size);
  reader.text(4, out.font_family);
  reader.text(5, out.font_style);
  // Alignments and font style are stored as free text, so a misspelt word passes here and is left
  // to whoever uses the record.
  reader.text(6, out.horz_align);
  reader.text(7, out.vert_align);
  return reader.finish(std::move(out));
}

json::Value WatermarkOptions::to_json() const {
  json::Object out;
  out.append(kKeys[0], visible);
  out.append(kKeys[1], std::string_view(text));
  out.append(kKeys[2], std::string_view(color));
  // Written as null when not finite, because JSON has no such number.
  out.append(kKeys[3], detail::number_value(font_size));
  out.append(kKeys[4], std::string_view(font_family));
  out.append(kKeys[5], std::string_view(font_style));
  out.append(kKeys[6], std::string_view(horz_align));
  out.append(kKeys[7], std::string_view(vert_align));
  return json::Value(std::move(out));
}

}  // namespace lumetracharts::core
