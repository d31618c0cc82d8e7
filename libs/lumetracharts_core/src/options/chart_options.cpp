/*
 * Reads and writes the top-level chart options by handing each nested group to its own record and
 * keeping just two flags of its own. The first error in a nested group becomes the error of the
 * whole chart, and the fields after it are not looked at.
 */
#include "lumetracharts_core/chart_options.hpp"

#include <array>
#include <string_view>

#include "options/group_reader.hpp"

namespace lumetracharts::core {

namespace json = torvelane::foundation::json;
using torvelane::foundation::Result;

namespace {
// Nine keys fill GroupReader::kMaxFields exactly, so a tenth fails its static_assert until that
// limit is raised.
constexpr std::array<std::string_view, 9> kKeys{"layout",    "grid",           "crosshair",
                                                "watermark", "leftPriceScale", "rightPriceScale",
                                                "timeScale", "autoSize",       "hoveredSeriesOnTop"};
}  // namespace

Result<ChartOptions, OptionsReadError> ChartOptions::from_json(const json::Value& value) {
  detail::GroupReader reader(value, kKeys);
  ChartOptions out;
  reader.group(0, out.layout);
  reader.group(1, out.grid);
  reader.group(2, out.crosshair);
  reader.group(3, out.watermark);
  reader.group(4, out.left_price_scale);
  reader.group(5, out.right_price_scale);
  reader.group(6, out.time_scale);
  reader.boolean(7, out.auto_size);
  reader.boolean(8, out.hovered_series_on_top);
  // A failed read drops the partly filled record, so a caller gets a complete ChartOptions or an
  // error, never a mixture.
  return reader.finish(std::move(out));
}

json::Value ChartOptions::to_json() const {
  json::Object out;
  out.reserve(kKeys.size());
  out.append(kKeys[0], layout.to_json());
  out.append(kKeys[1], grid.to_json());
  out.append(kKeys[2], crosshair.to_json());
  out.append(kKeys[3], watermark.to_json());
  out.append(kKeys[4], left_price_scale.to_json());
  out.append(kKeys[5], right_price_scale.to_json());
  out.append(kKeys[6], time_scale.to_json());
  out.append(kKeys[7], auto_size);
  out.append(kKeys[8], hovered_series_on_top);
  return json::Value(std::move(out));
}

}  // namespace lumetracharts::core
