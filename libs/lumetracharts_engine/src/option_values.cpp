/*
 * Small helpers for curve geometry and for reading option values out of JSON.
 */
#include "lumetracharts_engine/option_values.hpp"

#include <cmath>

#include "fatal_error.hpp"
#include "lumetracharts_engine/curve_control_points.hpp"

namespace lumetracharts::engine {

std::pair<CurvePoint, CurvePoint> catmull_rom_control_points(std::span<const CurvePoint> p, std::size_t i,
                                                             std::size_t j) {
  const std::size_t n = p.size();
  if (i >= n || j >= n)
    detail::fatal_error("curve control point outside the polyline");
  // At either end the missing neighbour is replaced by the end point itself. For x values 0, 6 and
  // 12, the segment from 0 to 6 gets control points at 0 + 6/6 = 1 and 6 - 12/6 = 4.
  const CurvePoint prev = i == 0 ? p[i] : p[i - 1];
  const CurvePoint next = p[j + 1 < n ? j + 1 : n - 1];
  const CurvePoint c1{p[i].x + (p[j].x - prev.x) / 6.0, p[i].y + (p[j].y - prev.y) / 6.0};
  const CurvePoint c2{p[j].x - (next.x - p[i].x) / 6.0, p[j].y - (next.y - p[i].y) / 6.0};
  return {c1, c2};
}

bool json_is_positive_finite_number(const torvelane::foundation::json::Value& value) {
  const auto number = value.get_double();
  return number && std::isfinite(*number) && *number > 0.0;
}

// A value that is not a string leaves the field as it was.
void json_take_string(const torvelane::foundation::json::Value& value, std::optional<std::string>& field) {
  if (const auto text = value.get_string())
    field = std::string(*text);
}

}  // namespace lumetracharts::engine
