// ChartOptions: a chart's appearance record (layout, grid, crosshair,
// watermark, both price axes, the time axis border and two flags) with its
// strict JSON reader and its writer. The reader skips unknown keys, fills
// absent ones from the built-in record and fails whole on the first value of
// the wrong kind. A value-initialised record is the built-in one. Plain value.
#pragma once

#include "lumetracharts_core/axis_options.hpp"
#include "lumetracharts_core/crosshair_options.hpp"
#include "lumetracharts_core/grid_options.hpp"
#include "lumetracharts_core/layout_options.hpp"
#include "lumetracharts_core/options_read_error.hpp"
#include "lumetracharts_core/watermark_options.hpp"

#include "foundation/json/value.hpp"
#include "foundation/result.hpp"

namespace lumetracharts::core {

struct ChartOptions {
  LayoutOptions layout;
  GridOptions grid;
  CrosshairOptions crosshair;
  WatermarkOptions watermark;
  // Hidden in the built-in record, though a group read without "visible" is visible.
  PriceAxisOptions left_price_scale = hidden_price_axis();
  PriceAxisOptions right_price_scale;
  TimeAxisOptions time_scale;
  bool auto_size = false;
  bool hovered_series_on_top = true;

  static torvelane::foundation::Result<ChartOptions, OptionsReadError> from_json(
      const torvelane::foundation::json::Value& value);
  // Every field of every group, in declaration order; absent texts as null.
  torvelane::foundation::json::Value to_json() const;
  friend bool operator==(const ChartOptions&, const ChartOptions&) = default;

 private:
  static PriceAxisOptions hidden_price_axis() {
    PriceAxisOptions axis;
    axis.visible = false;
    return axis;
  }
};

}  // namespace lumetracharts::core
