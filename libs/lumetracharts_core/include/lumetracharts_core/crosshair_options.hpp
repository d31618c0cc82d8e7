// The "crosshair" group of the chart options: the two crosshair lines with
// their axis labels, the stored crosshair mode and the snapping rule for
// hidden series. The mode is kept as given (0..255); effective_crosshair_mode
// says what the engine does with it. Plain values.
#pragma once

#include <string>

#include "lumetracharts_core/line_style.hpp"
#include "lumetracharts_core/options_read_error.hpp"

#include "foundation/json/value.hpp"
#include "foundation/result.hpp"

namespace lumetracharts::core {

struct CrosshairLineOptions {
  std::string color = "#262626";
  LineWidth width = 1.0;
  LineStyle style = 2;
  bool visible = true;
  bool label_visible = true;
  std::string label_background_color = "#262626";

  static torvelane::foundation::Result<CrosshairLineOptions, OptionsReadError> from_json(
      const torvelane::foundation::json::Value& value);
  torvelane::foundation::json::Value to_json() const;
  friend bool operator==(const CrosshairLineOptions&, const CrosshairLineOptions&) = default;
};

struct CrosshairOptions {
  CrosshairLineOptions vert_line;
  CrosshairLineOptions horz_line;
  CrosshairMode mode = 0;
  bool do_not_snap_to_hidden_series_indices = false;

  static torvelane::foundation::Result<CrosshairOptions, OptionsReadError> from_json(
      const torvelane::foundation::json::Value& value);
  torvelane::foundation::json::Value to_json() const;
  friend bool operator==(const CrosshairOptions&, const CrosshairOptions&) = default;
};

}  // namespace lumetracharts::core
