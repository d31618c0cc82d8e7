/*
 * Converts the crosshair options and the options of one crosshair line to and from JSON. The
 * crosshair record holds two line records, vertical and horizontal, which share one key table and
 * one pair of conversions. A line that fails to read makes the crosshair fail with the same error.
 */
#include "lumetracharts_core/crosshair_options.hpp"

#include <array>
#include <string_view>

#include "options/group_reader.hpp"

namespace lumetracharts::core {

namespace json = torvelane::foundation::json;
using torvelane::foundation::Result;

namespace {
// Both lines are read and written through these positions, so a change here affects the vertical
// and the horizontal line alike.
constexpr std::array<std::string_view, 6> kLineKeys{"color",   "width",        "style",
                                                    "visible", "labelVisible", "labelBackgroundColor"};
constexpr std::array<std::string_view, 4> kCrosshairKeys{"vertLine", "horzLine", "mode",
                                                         "doNotSnapToHiddenSeriesIndices"};
}  // namespace

Result<CrosshairLineOptions, OptionsReadError> CrosshairLineOptions::from_json(const json::Value& value) {
  detail::GroupReader reader(value, kLineKeys);
  CrosshairLineOptions out;
  reader.text(0, out.color);
  reader.number(1, out.width);
  // The style must be an integer literal from 0 to 255: 2 is stored, while 256 or 2.5 gives
  // CodeOutOfRange and a string gives WrongKind. Whether the code names a known style is not
  // checked here.
  reader.code(2, out.style);
  reader.boolean(3, out.visible);
  reader.boolean(4, out.label_visible);
  reader.text(5, out.label_background_color);
  return reader.finish(std::move(out));
}

json::Value CrosshairLineOptions::to_json() const {
  json::Object out;
  out.append(kLineKeys[0], std::string_view(color));
  out.append(kLineKeys[1], detail::number_value(width));
  out.append(kLineKeys[2], detail::code_value(style));
  out.append(kLineKeys[3], visible);
  out.append(kLineKeys[4], label_visible);
  out.append(kLineKeys[5], std::string_view(label_background_color));
  return json::Value(std::move(out));
}

Result<CrosshairOptions, OptionsReadError> CrosshairOptions::from_json(const json::Value& value) {
  detail::GroupReader reader(value, kCrosshairKeys);
  CrosshairOptions out;
  // An absent line keeps its defaults, and a line given in part, such as {"width": 2}, keeps the
  // defaults of its other fields.
  reader.group(0, out.vert_line);
  reader.group(1, out.horz_line);
  reader.code(2, out.mode);
  reader.boolean(3, out.do_not_snap_to_hidden_series_indices);
  return reader.finish(std::move(out));
}

json::Value CrosshairOptions::to_json() const {
  json::Object out;
  out.append(kCrosshairKeys[0], vert_line.to_json());
  out.append(kCrosshairKeys[1], horz_line.to_json());
  out.append(kCrosshairKeys[2], detail::code_value(mode));
  out.append(kCrosshairKeys[3], do_not_snap_to_hidden_series_indices);
  return json::Value(std::move(out));
}

}  // namespace lumetracharts::core
