// The "grid" group of the chart options: vertical lines at the time-axis
// marks and horizontal lines at the price-axis marks, each set with its own
// colour text, line style code and visibility. Plain values.
#pragma once

#include <string>

#include "lumetracharts_core/line_style.hpp"
#include "lumetracharts_core/options_read_error.hpp"

#include "foundation/json/value.hpp"
#include "foundation/result.hpp"

namespace lumetracharts::core {

struct GridLineOptions {
  std::string color = "#262626";
  LineStyle style = 2;
  bool visible = true;

  static torvelane::foundation::Result<GridLineOptions, OptionsReadError> from_json(
      const torvelane::foundation::json::Value& value);
  torvelane::foundation::json::Value to_json() const;
  friend bool operator==(const GridLineOptions&, const GridLineOptions&) = default;
};

struct GridOptions {
  GridLineOptions vert_lines;
  GridLineOptions horz_lines;

  static torvelane::foundation::Result<GridOptions, OptionsReadError> from_json(
      const torvelane::foundation::json::Value& value);
  torvelane::foundation::json::Value to_json() const;
  friend bool operator==(const GridOptions&, const GridOptions&) = default;
};

}  // namespace lumetracharts::core
