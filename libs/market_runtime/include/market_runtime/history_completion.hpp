// History completion: a history worker's answer applied on the coordinator
// thread. The request's bookkeeping ends; an answer of an older session is
// dropped; a failed fetch is counted, written to standard error and retried
// a second later (three times) before the latest bars are given up or a
// range cools down for 30 s; bars are merged with those held where needed,
// bounded, installed, announced to the consumers and handed over to the live
// series, and the consumers' visible ranges and the queued follow-up are
// served again. Nothing is reported to the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "market_engine/series_definition.hpp"
#include "market_runtime/engine_coordinator.hpp"
#include "market_runtime/history.hpp"

namespace torvelane::market_runtime {

inline constexpr std::chrono::seconds HISTORY_COOL_DOWN{30};
inline constexpr std::string_view RITHMIC_HISTORY_RETRYING = "Rithmic current history is retrying";
inline constexpr std::string_view HYPERLIQUID_HISTORY_RETRYING = "Hyperliquid current history is retrying";
inline constexpr std::string_view VISIBLE_BACKFILL_UNAVAILABLE =
    "Visible history backfill is temporarily unavailable";
inline constexpr std::string_view OLDER_HISTORY_UNAVAILABLE =
    "Older provider history is temporarily unavailable";
inline constexpr std::string_view RITHMIC_HISTORY_UNAVAILABLE = "Rithmic historical bars are unavailable";
inline constexpr std::string_view HYPERLIQUID_HISTORY_UNAVAILABLE =
    "Hyperliquid historical bars are unavailable";

// Applies one completion of the series' request for `window` in session
// `generation`; `now` dates the retry deadlines and the waiters' replies.
void run_due_work(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series,
                  std::uint64_t generation, const HistoryWindow& window, HistoryFetchResult result,
                  MonotonicInstant now);

// The history is not available: with stored bars every consumer of the
// series is told older history is unavailable and the waiters are dropped;
// without, the waiters are told the provider's bars are unavailable.
void publish_history_unavailable(EngineCoordinator& coordinator,
                                 const market_engine::SeriesDefinition& series, MonotonicInstant now);

}  // namespace torvelane::market_runtime
