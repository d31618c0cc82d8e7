/*
 * Resolves numeric line and crosshair settings into values that are valid for drawing, replacing
 * unknown or out-of-range input with a fallback.
 */
#include "lumetracharts_core/line_style.hpp"

#include <cmath>
#include <limits>

namespace lumetracharts::core {

LineDash line_dash_for_style(LineStyle style) noexcept {
  switch (style) {
    case 1:
    case 4:
      return LineDash::Dotted;
    case 2:
    case 3:
      return LineDash::Dashed;
    default:
      return LineDash::Solid;
  }
}

// Rounds down but never below one pixel: 3 at scale 1.5 gives 4, 1 at 0.5 gives 1.
std::int32_t line_thickness_px(LineWidth width, double scale) noexcept {
  const double px = std::floor(width * scale);
  // The negated test also catches NaN.
  if (!(px >= 1.0))
    return 1;
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  // Casting a double beyond the int32 range is undefined, so it saturates first.
  return px >= kMax ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(px);
}

std::uint8_t effective_crosshair_mode(std::uint8_t mode) noexcept {
  return mode < 4 ? mode : 0;
}

}  // namespace lumetracharts::core
