/*
 * Converts the layout options, with their nested background and pane separator groups, to and from
 * JSON, and tells whether a background is a gradient. The nested records convert themselves, and
 * the layout embeds their results under its own keys. An error at either depth fails the whole
 * layout, while an absent group or key keeps its defaults.
 */
#include "lumetracharts_core/layout_options.hpp"

#include <array>
#include <string_view>

#include "options/group_reader.hpp"

namespace lumetracharts::core {

namespace json = torvelane::foundation::json;
using torvelane::foundation::Result;

namespace {
constexpr std::array<std::string_view, 4> kBackgroundKeys{"type", "color", "topColor", "bottomColor"};
constexpr std::array<std::string_view, 2> kPanesKeys{"separatorColor", "separatorHoverColor"};
// Indices 0 and 6 are nested groups and the rest are plain values, so moving a key means changing
// the reader call as well as its index.
constexpr std::array<std::string_view, 7> kLayoutKeys{
    "background", "textColor", "mutedTextColor", "fontSize", "fontFamily", "attributionLogo", "panes"};
}  // namespace

Result<BackgroundOptions, OptionsReadError> BackgroundOptions::from_json(const json::Value& value) {
  detail::GroupReader reader(value, kBackgroundKeys);
  BackgroundOptions out;
  // Any string is accepted and kept as written, so an unknown type is not a read error.
  reader.text(0, out.type);
  reader.text(1, out.color);
  reader.text(2, out.top_color);
  reader.text(3, out.bottom_color);
  return reader.finish(std::move(out));
}

json::Value BackgroundOptions::to_json() const {
  json::Object out;
  out.append(kBackgroundKeys[0], std::string_view(type));
  out.append(kBackgroundKeys[1], std::string_view(color));
  out.append(kBackgroundKeys[2], std::string_view(top_color));
  out.append(kBackgroundKeys[3], std::string_view(bottom_color));
  return json::Value(std::move(out));
}

// Two spellings count as a gradient, compared exactly and with case. Every other type, "solid" or
// unknown, gives false.
bool BackgroundOptions::is_gradient() const noexcept {
  return type == "vertical_gradient" || type == "gradient";
}

Result<PanesOptions, OptionsReadError> PanesOptions::from_json(const json::Value& value) {
  detail::GroupReader reader(value, kPanesKeys);
  PanesOptions out;
  reader.text(0, out.separator_color);
  reader.text(1, out.separator_hover_color);
  return reader.finish(std::move(out));
}

json::Value PanesOptions::to_json() const {
  json::Object out;
  out.append(kPanesKeys[0], std::string_view(separator_color));
  out.append(kPanesKeys[1], std::string_view(separator_hover_color));
  return json::Value(std::move(out));
}

Result<LayoutOptions, OptionsReadError> LayoutOptions::from_json(const json::Value& value) {
  detail::GroupReader reader(value, kLayoutKeys);
  LayoutOptions out;
  reader.group(0, out.background);
  reader.text(1, out.text_color);
  reader.text(2, out.muted_text_color);
  // The size is not range checked: zero and negative numbers pass through to the record.
  reader.number(3, out.font_size);
  reader.text(4, out.font_family);
  reader.boolean(5, out.attribution_logo);
  reader.group(6, out.panes);
  return reader.finish(std::move(out));
}

json::Value LayoutOptions::to_json() const {
  json::Object out;
  out.append(kLayoutKeys[0], background.to_json());
  out.append(kLayoutKeys[1], std::string_view(text_color));
  out.append(kLayoutKeys[2], std::string_view(muted_text_color));
  // A size that is not finite becomes null, since JSON cannot express it.
  out.append(kLayoutKeys[3], detail::number_value(font_size));
  out.append(kLayoutKeys[4], std::string_view(font_family));
  out.append(kLayoutKeys[5], attribution_logo);
  out.append(kLayoutKeys[6], panes.to_json());
  return json::Value(std::move(out));
}

}  // namespace lumetracharts::core
