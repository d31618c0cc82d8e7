// The join of a series' history with its live state: the hand-off seeds the
// live window with the history's tail (at most 513 bars), takes over its
// forming bar, marks the series covered and replays the live events that
// were buffered meanwhile; the reload transitions buffer live events again
// while the latest history is reloaded. Coordinator thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "market_engine/canonical_bar.hpp"
#include "market_engine/series_definition.hpp"
#include "market_engine/series_snapshot.hpp"
#include "market_runtime/history.hpp"
#include "market_runtime/live_series.hpp"

namespace torvelane::market_runtime {

class EngineCoordinator;

inline constexpr std::string_view RITHMIC_HANDOFF_REQUIRES_HISTORY = "Rithmic live handoff requires history";
inline constexpr std::string_view HYPERLIQUID_HANDOFF_REQUIRES_HISTORY =
    "Hyperliquid live handoff requires history";
inline constexpr std::string_view RITHMIC_HANDOFF_FAILED = "Rithmic history/live handoff failed";
inline constexpr std::string_view HYPERLIQUID_HANDOFF_FAILED = "Hyperliquid history/live handoff failed";
inline constexpr std::string_view RITHMIC_CACHED_HANDOFF_FAILED =
    "Rithmic cached history/live handoff failed";
inline constexpr std::string_view HYPERLIQUID_CACHED_HANDOFF_FAILED =
    "Hyperliquid cached history/live handoff failed";

struct HistoryHandoff {
  // Rithmic only: the exchange time up to which the history is complete.
  std::optional<std::int64_t> covered_until_nanos;
  FormingBar forming_bar;
  // Ascending sequence.
  std::span<const market_engine::CanonicalBar> bars;
  std::uint8_t price_precision = 0;
  std::uint8_t quantity_precision = 0;
};

// True when handed over or when the series has no live state of the
// provider; false after a failure, which the series' consumers have been
// told with the provider's generic hand-off text.
bool hand_off_rithmic(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series,
                      const HistoryHandoff& handoff);
bool hand_off_hyperliquid(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series,
                          const HistoryHandoff& handoff);

// Accepts the series' upstream subscription and hands over a snapshot the
// series store already holds; a forming last bar becomes the forming bar. A
// series already joined keeps its live state, renumbered as the snapshot
// numbers its bars, and is handed the snapshot only when its bars are not
// the snapshot's.
LiveOutcome hand_off_cached_rithmic(EngineCoordinator& coordinator,
                                    const market_engine::SeriesDefinition& series,
                                    const market_engine::SeriesSnapshot& snapshot);
LiveOutcome hand_off_cached_hyperliquid(EngineCoordinator& coordinator,
                                        const market_engine::SeriesDefinition& series,
                                        const market_engine::SeriesSnapshot& snapshot);

// A covered series buffers its live events again and drops what waits for
// publication; anything else is left alone.
void begin_covering_reload(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series);
// Replays the events buffered during a reload that failed; the first error
// is returned and the events after it are dropped.
LiveOutcome resume_live_after_failed_reload(EngineCoordinator& coordinator,
                                            const market_engine::SeriesDefinition& series);

// The open times in nanoseconds of the oldest and newest bar of the live window.
std::optional<std::pair<std::int64_t, std::int64_t>> live_window_span(
    const EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series);

}  // namespace torvelane::market_runtime
