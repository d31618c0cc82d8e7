/*
 * Maps a bar cadence to its numeric Rithmic bar type code, matching exact counts only: a cadence
 * without a code of its own is refused, never rounded or combined from others.
 */
#include "rithmic_protocol/bar_type.hpp"

namespace torvelane::rithmic_protocol {

namespace {

// The position in this table decides the code, so entries must not be reordered or inserted
// between others.
constexpr std::uint32_t TIME_BAR_SECONDS[] = {60, 180, 300, 900, 1'800, 3'600, 7'200, 14'400, 28'800, 43'200};

}  // namespace

foundation::Result<std::uint8_t, std::string_view> rithmic_bar_type_code(
    market_engine::BarCadence cadence) noexcept {
  using market_engine::BarCadenceKind;
  switch (cadence.kind) {
    case BarCadenceKind::Trades:
      if (cadence.count == 100)
        return std::uint8_t{0};
      break;
    case BarCadenceKind::Seconds:
      // Codes for seconds start at 1 because 0 is taken by the trade bar: 300 seconds sits at
      // index 2 and gives 3, and the last entry gives 10, just below the session day codes.
      for (std::uint8_t index = 0; index < std::size(TIME_BAR_SECONDS); ++index) {
        if (TIME_BAR_SECONDS[index] == cadence.count)
          return static_cast<std::uint8_t>(index + 1);
      }
      break;
    case BarCadenceKind::SessionDays:
      if (cadence.count == 1)
        return std::uint8_t{11};
      if (cadence.count == 3)
        return std::uint8_t{12};
      break;
    case BarCadenceKind::CalendarWeeks:
      if (cadence.count == 1)
        return std::uint8_t{13};
      break;
    case BarCadenceKind::CalendarMonths:
      if (cadence.count == 1)
        return std::uint8_t{14};
      break;
  }
  return foundation::fail(UNSUPPORTED_ENGINE_INTERVAL);
}

}  // namespace torvelane::rithmic_protocol
