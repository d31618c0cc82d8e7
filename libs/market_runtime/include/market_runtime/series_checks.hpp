// The check that a series can be served by its provider in the provider's
// current session, before the engine accepts it for a consumer, subscribes it
// upstream or asks for its history. Reads the coordinator state, changes
// nothing; the failure is the text the caller shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/result.hpp"
#include "market_engine/series_definition.hpp"
#include "market_runtime/engine_coordinator.hpp"

namespace torvelane::market_runtime {

inline constexpr std::string_view RITHMIC_DEFINITION_UNSUPPORTED =
    "unsupported Rithmic engine series definition";
inline constexpr std::string_view RITHMIC_INSTRUMENT_NOT_INSTALLED = "Rithmic instrument is not installed";
inline constexpr std::string_view RITHMIC_ENTITLEMENT_INCONSISTENT =
    "Rithmic series entitlement is inconsistent";
inline constexpr std::string_view RITHMIC_SESSION_UNAVAILABLE = "Rithmic engine session is unavailable";
inline constexpr std::string_view HYPERLIQUID_INTERVAL_UNAVAILABLE =
    "Hyperliquid history is unavailable for this interval";
inline constexpr std::string_view HYPERLIQUID_DEFINITION_UNSUPPORTED =
    "unsupported Hyperliquid engine series definition";
inline constexpr std::string_view HYPERLIQUID_ENTITLEMENT_INCONSISTENT =
    "Hyperliquid series entitlement is inconsistent";
inline constexpr std::string_view HYPERLIQUID_SESSION_UNAVAILABLE =
    "Hyperliquid engine session is unavailable";
inline constexpr std::string_view MARKET_PROVIDER_UNSUPPORTED = "market provider is unsupported";

// The provider's current session generation (never 0) when the cadence is one
// the provider's history serves, the definition revision is 1, the instrument
// is installed under the series' entitlement and the provider has had a
// session (an ended one counts); else the first failing check's text.
foundation::Result<std::uint64_t, std::string> check_series_definition(
    const EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series);

}  // namespace torvelane::market_runtime
