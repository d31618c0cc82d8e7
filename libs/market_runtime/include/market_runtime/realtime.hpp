// The realtime side of series demand: accepting a demanded series' upstream
// subscription (its live entry in the provider's live map), dropping live
// state and history bookkeeping that lost its demand, the upkeep run after
// every demand change, the complete Rithmic subscription list derived from
// the live series and alerts, and the idle stops of the live workers. All of
// it runs on the coordinator thread; every send to a worker is non-blocking.
#pragma once

#include <string>
#include <string_view>

#include "foundation/result.hpp"
#include "market_engine/series_definition.hpp"
#include "market_runtime/engine_coordinator.hpp"

namespace torvelane::market_runtime {

inline constexpr std::string_view SERIES_NOT_SUBSCRIBED = "series has no accepted upstream subscription";
inline constexpr std::string_view REALTIME_PROVIDER_UNSUPPORTED = "realtime provider is unsupported";
// A weekly or monthly Rithmic series that live trades cannot be grouped for.
inline constexpr std::string_view RITHMIC_CALENDAR_LIVE_UNSUPPORTED =
    "Rithmic weekly and monthly live bars need a count of 1 and a CME, CBOT, NYMEX or COMEX instrument";

using RealtimeOutcome = foundation::Result<void, std::string>;

// Gives a demanded series its live entry (once) and brings the provider's
// subscriptions up to date; the failure is the text the client is shown. A
// Rithmic entry stays when only the subscription send fails.
RealtimeOutcome accept_upstream_subscription(EngineCoordinator& coordinator,
                                             const market_engine::SeriesDefinition& series);

// The refusals of accept_upstream_subscription that do not depend on who
// demands the series, checked without changing anything: a Rithmic series
// whose live bars cannot be grouped. Lets a selection be refused before it
// takes effect.
RealtimeOutcome check_upstream_subscription(const EngineCoordinator& coordinator,
                                            const market_engine::SeriesDefinition& series);

// Drops the live entries of series nobody demands; the in-flight history of a
// dropped Rithmic series is cancelled. A Rithmic map left empty is not sent
// an empty list: the idle stop takes over.
void refresh_series_demand(EngineCoordinator& coordinator);

// Cancels the in-flight history of undemanded keys and removes queued
// requests, empty ranges, covering-history waits and retries that no longer
// serve a demanded key, a selected series or the provider's current session.
void prune_idle_series(EngineCoordinator& coordinator);

// The upkeep after a demand change: pruning, live demand, store compaction
// (protecting the selected series), idle stops.
void reconcile_after_demand_change(EngineCoordinator& coordinator);

// Sends the Rithmic live worker the complete wanted subscription list when
// it differs from the one applied or one is pending; a full queue leaves it
// pending. Fails with "Rithmic instrument is not installed" (nothing sent)
// or "Rithmic live worker is unavailable".
RealtimeOutcome reconcile_provider_subscriptions(EngineCoordinator& coordinator);

// Ends a live worker's session once nothing needs it, once per session
// generation.
void reconcile_live_workers(EngineCoordinator& coordinator);

}  // namespace torvelane::market_runtime
