// Live publication: once per loop iteration the bar changes that wait in the
// live series of a provider are published through the series store and
// queued, coalesced, for the series' consumers; a canonical series that grew
// to COMPACTION_THRESHOLD bars is first cut back around what its consumers
// look at. A series whose publication fails waits for covering history
// again. Also the announcement that a series is live. Coordinator thread
// only; nothing here stops the coordinator.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "foundation/result.hpp"
#include "market_engine/canonical_bar.hpp"
#include "market_engine/series_definition.hpp"
#include "market_runtime/engine_coordinator.hpp"

namespace torvelane::market_runtime {

inline constexpr std::uint64_t COMPACTION_THRESHOLD = 16384;
inline constexpr std::string_view SERIES_DISAPPEARED_BEFORE_COMPACTION =
    "canonical series disappeared before compaction";
inline constexpr std::string_view RITHMIC_PUBLICATION_FAILED =
    "Torvelane engine Rithmic live publication failed: ";
inline constexpr std::string_view HYPERLIQUID_PUBLICATION_FAILED =
    "Torvelane engine Hyperliquid live publication failed: ";
inline constexpr std::string_view RITHMIC_PUBLICATION_REQUIRES_HISTORY =
    "Rithmic live publication requires covering history";
inline constexpr std::string_view HYPERLIQUID_PUBLICATION_REQUIRES_HISTORY =
    "Hyperliquid live publication requires covering history";

// Publishes the pending bars of every live, covered series of the provider;
// a failure is written to standard error and sends the series back to
// waiting for covering history.
void publish_rithmic_live_updates(EngineCoordinator& coordinator);
void publish_hyperliquid_live_updates(EngineCoordinator& coordinator);

// Publishes the bars, oldest first, compacting the canonical series first
// when it holds COMPACTION_THRESHOLD bars or more. Bars of a series that
// waits for covering history, or that lost its newest bars to a compaction,
// are dropped. The failure is the series store's text; later bars are not
// published.
foundation::Result<void, std::string> publish_live_transitions(
    EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series, std::uint64_t generation,
    std::uint8_t price_precision, std::uint8_t quantity_precision,
    std::span<const market_engine::CanonicalBar> bars);

// Sends the series' live entry back to waiting for history (its buffered and
// pending changes dropped), shows `reason` to its consumers and asks for the
// latest history unless a request of the key is in flight.
foundation::Result<void, std::string_view> require_rithmic_covering_history(
    EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series, std::uint64_t generation,
    std::string_view reason, MonotonicInstant now);
foundation::Result<void, std::string_view> require_hyperliquid_covering_history(
    EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series, std::uint64_t generation,
    std::string_view reason, MonotonicInstant now);

// Whether the series' live entry (Rithmic first, then Hyperliquid) has a live
// session and covering history.
bool series_is_live(const EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series);

// Tells the series' consumers that it is live, when its live entry has a
// session and covering history and its publication is not held back.
void series_status(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series);

}  // namespace torvelane::market_runtime
