// The coordinator's side of sending history requests: submit_provider_history
// decides whether a request for a series is sent, trimmed, merged into a
// queued one or answered without sending, builds it and records it in
// flight; park_retry turns a full history queue into a retry a second later;
// submit_queued sends the request that waited behind an answered one. Coordinator
// thread only; nothing here blocks, a full queue is an answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "foundation/result.hpp"
#include "market_engine/series_definition.hpp"
#include "market_runtime/engine_coordinator.hpp"
#include "market_runtime/history.hpp"

namespace torvelane::market_runtime {

inline constexpr std::string_view HISTORY_UNSUPPORTED = "provider does not support historical bars";
inline constexpr std::string_view HISTORY_RUNTIME_UNAVAILABLE = "provider history runtime is unavailable";
inline constexpr std::string_view HISTORY_CAPACITY_EXHAUSTED =
    "provider history capacity is temporarily exhausted";
inline constexpr std::string_view HISTORY_WORKER_UNAVAILABLE = "provider history worker is unavailable";

inline constexpr std::uint64_t LATEST_BAR_LIMIT = 600;
inline constexpr std::uint64_t RANGE_BAR_LIMIT_MAX = 8128;
inline constexpr std::uint64_t RANGE_BAR_MARGIN = 64;
// A range of a cadence without a fixed length in seconds, or an inverted one.
inline constexpr std::uint64_t RANGE_BAR_LIMIT_DEFAULT = 664;

using HistoryOutcome = foundation::Result<void, std::string_view>;

// (start, end) in Unix nanoseconds; absent is the provider's latest bars.
using HistoryRange = std::optional<std::pair<std::int64_t, std::int64_t>>;

// The number of bars asked of the provider for a window of the cadence.
std::uint64_t history_bar_limit(const HistoryWindow& window, market_engine::BarCadence cadence) noexcept;

// Sends, trims in place, merges into the key's queued request, or answers
// without sending (a cooled-down key within its deadline, a range known to
// be empty, a range covered by the one in flight). On a returned text nothing
// is recorded in flight.
HistoryOutcome submit_provider_history(EngineCoordinator& coordinator,
                                       const market_engine::SeriesDefinition& series,
                                       std::uint64_t generation, HistoryRange& window, MonotonicInstant now);

// Submits the latest bars; a full history queue becomes a retry entry due a
// second later (an existing entry is kept) and is not reported. A key whose
// latest fetch failed is not sent before its retry is due (the coordinator
// loop sends it then), nor during its cool-down; then its waiters are told
// the history is unavailable.
HistoryOutcome park_retry(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series,
                          std::uint64_t generation, MonotonicInstant now);

// Submits the request queued for the key, if any.
HistoryOutcome submit_queued(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series,
                             std::uint64_t generation, MonotonicInstant now);

}  // namespace torvelane::market_runtime
