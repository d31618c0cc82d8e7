/*
 * Applies a JSON patch of options to a time scale by passing each usable member to the matching
 * setter. Members that are absent or of the wrong type are skipped, so the scale keeps its current
 * setting for them. The setters clamp as they go, which makes the order of the calls part of the
 * result.
 */
#include "lumetracharts_core/time_scale_options.hpp"

#include <array>
#include <optional>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "detail/json_number.hpp"

namespace lumetracharts::core {

namespace {

std::optional<bool> bool_member(const boost::json::object& options, std::string_view key) {
  const auto* value = options.if_contains(key);
  // A null or a number such as 1 counts as absent, not as false or true.
  if (value == nullptr || !value->is_bool())
    return std::nullopt;
  return value->get_bool();
}

std::optional<double> number_member(const boost::json::object& options, std::string_view key) {
  const auto* value = options.if_contains(key);
  if (value == nullptr)
    return std::nullopt;
  return detail::json_number(*value);
}

struct FlagKey {
  std::string_view key;
  TimeScaleFlag flag;
};

constexpr std::array kFlagKeys{
    FlagKey{"lockVisibleTimeRangeOnResize", TimeScaleFlag::LockVisibleTimeRangeOnResize},
    FlagKey{"rightBarStaysOnScroll", TimeScaleFlag::RightBarStaysOnScroll},
    FlagKey{"shiftVisibleRangeOnNewBar", TimeScaleFlag::ShiftVisibleRangeOnNewBar},
    FlagKey{"allowShiftVisibleRangeOnWhitespaceReplacement",
            TimeScaleFlag::AllowShiftVisibleRangeOnWhitespaceReplacement},
    FlagKey{"allowBoldLabels", TimeScaleFlag::AllowBoldLabels},
};

}  // namespace

void apply_time_scale_options(TimeScale& scale, const boost::json::object& options) {
  // A fixed order, independent of the patch's key order, so that the bounds
  // set below see the spacing and offset the same patch asked for.
  if (const auto fix = bool_member(options, "fixLeftEdge"))
    scale.set_fix_left_edge(*fix);
  // With both edges fixed the minimum spacing becomes width over bar count, so at 800 wide with
  // 100 bars a barSpacing of 5 is raised to 8.
  if (const auto fix = bool_member(options, "fixRightEdge"))
    scale.set_fix_right_edge(*fix);
  for (const auto& entry : kFlagKeys) {
    if (const auto value = bool_member(options, entry.key))
      scale.set_flag(entry.flag, *value);
  }
  if (const auto spacing = number_member(options, "barSpacing"))
    scale.set_bar_spacing_option(*spacing);
  if (const auto offset = number_member(options, "rightOffset"))
    scale.set_right_offset_option(*offset);
  // Comes after rightOffset so that pixels win when both are given: 20 pixels at spacing 10 make
  // an offset of 2.
  if (const auto pixels = number_member(options, "rightOffsetPixels"))
    scale.set_right_offset_pixels(*pixels);
  // Each bound clamps the current spacing again, so a spacing of 2 with a new minimum of 4 ends at
  // 4 if the maximum allows.
  if (const auto spacing = number_member(options, "minBarSpacing"))
    scale.set_min_bar_spacing(*spacing);
  if (const auto spacing = number_member(options, "maxBarSpacing"))
    scale.set_max_bar_spacing(*spacing);
}

}  // namespace lumetracharts::core
