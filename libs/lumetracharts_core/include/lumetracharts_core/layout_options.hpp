// The "layout" group of the chart options: surface fill, text colours and
// font, and the pane separator colours. Colours and the fill type stay the
// texts the JSON gave; they are interpreted only where something is drawn.
// Plain values: each record owns its texts, copies are deep.
#pragma once

#include <string>
#include <string_view>

#include "lumetracharts_core/options_read_error.hpp"

#include "foundation/json/value.hpp"
#include "foundation/result.hpp"

namespace lumetracharts::core {

inline constexpr std::string_view DEFAULT_CHART_FONT_FAMILY =
    "-apple-system, BlinkMacSystemFont, 'Trebuchet MS', Roboto, Ubuntu, sans-serif";

struct BackgroundOptions {
  // "vertical_gradient" or "gradient" fill from top to bottom colour; any
  // other text fills with "color".
  std::string type = "solid";
  std::string color = "#141414";
  std::string top_color = "#141414";
  std::string bottom_color = "#141414";

  static torvelane::foundation::Result<BackgroundOptions, OptionsReadError> from_json(
      const torvelane::foundation::json::Value& value);
  torvelane::foundation::json::Value to_json() const;
  // Exactly "vertical_gradient" or "gradient".
  bool is_gradient() const noexcept;
  friend bool operator==(const BackgroundOptions&, const BackgroundOptions&) = default;
};

struct PanesOptions {
  std::string separator_color;
  std::string separator_hover_color = "#262626";

  static torvelane::foundation::Result<PanesOptions, OptionsReadError> from_json(
      const torvelane::foundation::json::Value& value);
  torvelane::foundation::json::Value to_json() const;
  friend bool operator==(const PanesOptions&, const PanesOptions&) = default;
};

struct LayoutOptions {
  BackgroundOptions background;
  std::string text_color = "#f0f0f0";
  std::string muted_text_color = "#b7b7b7";
  double font_size = 12.0;
  std::string font_family = std::string(DEFAULT_CHART_FONT_FAMILY);
  bool attribution_logo = true;
  PanesOptions panes;

  static torvelane::foundation::Result<LayoutOptions, OptionsReadError> from_json(
      const torvelane::foundation::json::Value& value);
  torvelane::foundation::json::Value to_json() const;
  friend bool operator==(const LayoutOptions&, const LayoutOptions&) = default;
};

}  // namespace lumetracharts::core
