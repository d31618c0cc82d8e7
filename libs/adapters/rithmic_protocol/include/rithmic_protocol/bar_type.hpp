// The Rithmic bar type codes: which engine bar cadences the Rithmic history
// can serve, and the code that decides how a series of the cadence is
// replayed. Pure; an exact match on the cadence's kind and count.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/result.hpp"
#include "market_engine/series_definition.hpp"

namespace torvelane::rithmic_protocol {

inline constexpr std::string_view UNSUPPORTED_ENGINE_INTERVAL = "unsupported Rithmic engine interval";

// 0 for 100-trade bars, 1 to 10 for the minute and hour time bars (1m, 3m,
// 5m, 15m, 30m, 1h, 2h, 4h, 8h, 12h), 11 and 12 for one and three session
// days, 13 for one calendar week, 14 for one calendar month; any other
// cadence fails with UNSUPPORTED_ENGINE_INTERVAL.
foundation::Result<std::uint8_t, std::string_view> rithmic_bar_type_code(
    market_engine::BarCadence cadence) noexcept;

}  // namespace torvelane::rithmic_protocol
