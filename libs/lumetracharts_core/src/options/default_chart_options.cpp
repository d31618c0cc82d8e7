/*
 * Builds the colour part of the chart options as a JSON document for a dark or a light theme. One
 * palette is chosen, and small helpers spread its few colours over the nested groups, so each
 * theme colour is defined once. Settings that do not depend on the theme are left out, apart from
 * the background type.
 */
#include "lumetracharts_core/default_chart_options.hpp"

#include <string_view>
#include <utility>

namespace lumetracharts::core {

namespace json = torvelane::foundation::json;

namespace {

// The views refer to string literals, which live as long as the program, so a palette can be
// constexpr and owns nothing.
struct Palette {
  std::string_view surface;
  std::string_view text;
  std::string_view muted_text;
  std::string_view lines;
  std::string_view separator_hover;
  std::string_view crosshair;
};

constexpr Palette kDark{"#141414", "#f0f0f0", "#b7b7b7", "#262626", "#262626", "#262626"};
constexpr Palette kLight{"#ffffff", "#141414", "#515151", "#f1f1f1", "#f7f7f7", "#141414"};

json::Value object(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Object out;
  out.reserve(members.size());
  // Elements of an initializer_list are const, so each value is passed to append as an lvalue and
  // cannot be moved out.
  for (const auto& [key, value] : members)
    out.append(key, value);
  return json::Value(std::move(out));
}

}  // namespace

json::Value default_chart_options_json(bool dark) {
  const Palette& p = dark ? kDark : kLight;
  const auto color_only = [&](std::string_view color) { return object({{"color", color}}); };
  const auto crosshair_line = [&] {
    return object({{"color", p.crosshair}, {"labelBackgroundColor", p.crosshair}});
  };
  const auto price_axis = [&] { return object({{"borderColor", p.lines}, {"textColor", p.text}}); };
  // Keys missing here, such as "fontSize", keep the record's defaults when ChartOptions::from_json
  // reads the result. The key names must match that reader's tables exactly, since an unknown key
  // is skipped without an error.
  return object({
      {"layout",
       object({
           {"background", object({{"type", "solid"},
                                  {"color", p.surface},
                                  {"topColor", p.surface},
                                  {"bottomColor", p.surface}})},
           {"textColor", p.text},
           {"mutedTextColor", p.muted_text},
           {"panes", object({{"separatorColor", p.lines}, {"separatorHoverColor", p.separator_hover}})},
       })},
      {"grid", object({{"vertLines", color_only(p.lines)}, {"horzLines", color_only(p.lines)}})},
      {"crosshair", object({{"vertLine", crosshair_line()}, {"horzLine", crosshair_line()}})},
      {"leftPriceScale", price_axis()},
      {"rightPriceScale", price_axis()},
      {"timeScale", object({{"borderColor", p.lines}})},
  });
}

}  // namespace lumetracharts::core
