/*
 * Converts the grid options to and from JSON, with the vertical and the horizontal lines sharing
 * one line record. Each line group is read on its own, so one may be absent and keep its defaults
 * while the other is set.
 */
#include "lumetracharts_core/grid_options.hpp"

#include <array>
#include <string_view>

#include "options/group_reader.hpp"

namespace lumetracharts::core {

namespace json = torvelane::foundation::json;
using torvelane::foundation::Result;

namespace {
constexpr std::array<std::string_view, 3> kLineKeys{"color", "style", "visible"};
constexpr std::array<std::string_view, 2> kGridKeys{"vertLines", "horzLines"};
}  // namespace

Result<GridLineOptions, OptionsReadError> GridLineOptions::from_json(const json::Value& value) {
  detail::GroupReader reader(value, kLineKeys);
  GridLineOptions out;
  reader.text(0, out.color);
  // Out of 0 to 255 fails the read instead of being clamped, so the cast to one byte inside the
  // reader loses nothing.
  reader.code(1, out.style);
  reader.boolean(2, out.visible);
  return reader.finish(std::move(out));
}

json::Value GridLineOptions::to_json() const {
  json::Object out;
  out.append(kLineKeys[0], std::string_view(color));
  out.append(kLineKeys[1], detail::code_value(style));
  out.append(kLineKeys[2], visible);
  return json::Value(std::move(out));
}

Result<GridOptions, OptionsReadError> GridOptions::from_json(const json::Value& value) {
  detail::GroupReader reader(value, kGridKeys);
  GridOptions out;
  reader.group(0, out.vert_lines);
  reader.group(1, out.horz_lines);
  // An error in either line group fails the whole grid, even when the other was read.
  return reader.finish(std::move(out));
}

json::Value GridOptions::to_json() const {
  json::Object out;
  out.append(kGridKeys[0], vert_lines.to_json());
  out.append(kGridKeys[1], horz_lines.to_json());
  return json::Value(std::move(out));
}

}  // namespace lumetracharts::core
