// The "watermark" group of the chart options: one text drawn over the panes.
// Alignments, style words and the colour stay the texts the JSON gave; an
// unknown word centres or draws upright. Plain value owning its texts.
#pragma once

#include <string>

#include "lumetracharts_core/layout_options.hpp"
#include "lumetracharts_core/options_read_error.hpp"

#include "foundation/json/value.hpp"
#include "foundation/result.hpp"

namespace lumetracharts::core {

struct WatermarkOptions {
  bool visible = false;
  std::string text;
  std::string color = "rgba(0, 0, 0, 0)";
  double font_size = 48.0;
  std::string font_family = std::string(DEFAULT_CHART_FONT_FAMILY);
  // Case-sensitive substrings "bold" (weight 700) and "italic".
  std::string font_style;
  // "left", "right"; any other text centres.
  std::string horz_align = "center";
  // "top", "bottom"; any other text centres.
  std::string vert_align = "center";

  static torvelane::foundation::Result<WatermarkOptions, OptionsReadError> from_json(
      const torvelane::foundation::json::Value& value);
  torvelane::foundation::json::Value to_json() const;
  friend bool operator==(const WatermarkOptions&, const WatermarkOptions&) = default;
};

}  // namespace lumetracharts::core
