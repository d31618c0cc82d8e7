/*
 * Converts the price axis and time axis records to and from JSON. Reading starts from a default
 * record, lets GroupReader overwrite the fields whose keys are present, and yields either the
 * finished record or the first error met. Writing emits every key of the table, so a written axis
 * reads back without relying on defaults.
 */
#include "lumetracharts_core/axis_options.hpp"

#include <array>
#include <string_view>

#include "options/group_reader.hpp"

namespace lumetracharts::core {

namespace json = torvelane::foundation::json;
using torvelane::foundation::Result;

namespace {
// Position is the contract: the index passed to the reader and to append is the place in this
// table. Swapping two keys here without changing both methods would bind a value to the wrong
// field.
constexpr std::array<std::string_view, 8> kPriceKeys{"visible",      "borderVisible", "borderColor",
                                                     "alignLabels",  "ticksVisible",  "entireTextOnly",
                                                     "minimumWidth", "textColor"};
constexpr std::array<std::string_view, 2> kTimeKeys{"borderVisible", "borderColor"};
}  // namespace

Result<PriceAxisOptions, OptionsReadError> PriceAxisOptions::from_json(const json::Value& value) {
  detail::GroupReader reader(value, kPriceKeys);
  PriceAxisOptions out;
  reader.boolean(0, out.visible);
  reader.boolean(1, out.border_visible);
  reader.text(2, out.border_color);
  reader.boolean(3, out.align_labels);
  reader.boolean(4, out.ticks_visible);
  reader.boolean(5, out.entire_text_only);
  reader.number(6, out.minimum_width);
  // Null is valid here and clears the colour, whereas null for "borderColor" fails the whole group
  // with WrongKind.
  reader.optional_text(7, out.text_color);
  return reader.finish(std::move(out));
}

json::Value PriceAxisOptions::to_json() const {
  json::Object out;
  out.append(kPriceKeys[0], visible);
  out.append(kPriceKeys[1], border_visible);
  out.append(kPriceKeys[2], std::string_view(border_color));
  out.append(kPriceKeys[3], align_labels);
  out.append(kPriceKeys[4], ticks_visible);
  out.append(kPriceKeys[5], entire_text_only);
  // JSON has no NaN or infinity, so a width that is not finite is written as null.
  out.append(kPriceKeys[6], detail::number_value(minimum_width));
  out.append(kPriceKeys[7], detail::optional_text_value(text_color));
  return json::Value(std::move(out));
}

Result<TimeAxisOptions, OptionsReadError> TimeAxisOptions::from_json(const json::Value& value) {
  detail::GroupReader reader(value, kTimeKeys);
  TimeAxisOptions out;
  reader.boolean(0, out.border_visible);
  reader.text(1, out.border_color);
  return reader.finish(std::move(out));
}

json::Value TimeAxisOptions::to_json() const {
  json::Object out;
  out.append(kTimeKeys[0], border_visible);
  out.append(kTimeKeys[1], std::string_view(border_color));
  return json::Value(std::move(out));
}

}  // namespace lumetracharts::core
