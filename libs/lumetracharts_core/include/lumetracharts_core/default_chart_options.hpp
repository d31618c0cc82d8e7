// The theme document a chart view lays over the built-in chart options: the
// background type and 18 colours of the dark or the light palette, in a fixed
// key order, and the font override applied after it. Builds a new value each
// call; no state.
#pragma once

#include <string_view>

#include "foundation/json/value.hpp"

namespace lumetracharts::core {

torvelane::foundation::json::Value default_chart_options_json(bool dark);

// The font override a chart view applies after the theme document.
inline constexpr std::string_view DEFAULT_CHART_FONT_OPTIONS_JSON =
    R"({"layout":{"fontFamily":"HK Grotesk, sans-serif"}})";

}  // namespace lumetracharts::core
