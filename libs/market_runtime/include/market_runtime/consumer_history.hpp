// Consumer history: what a selection or a moved visible range asks of the
// provider (a cached hand-off, the latest bars, an older or newer range, a
// reload), the bound that keeps a long bar list to a window around what is
// looked at, and the two replies written into consumer outboxes (a snapshot
// with its realtime state, and the failure notice to the consumers waiting
// for a series' history). Coordinator thread only; a request that does not
// apply is answered Ok and changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/result.hpp"
#include "market_engine/canonical_bar.hpp"
#include "market_engine/publication.hpp"
#include "market_engine/series_definition.hpp"
#include "market_engine/series_snapshot.hpp"
#include "market_engine/series_store.hpp"
#include "market_runtime/engine_coordinator.hpp"

namespace torvelane::market_runtime {

inline constexpr std::string_view CONSUMER_UNAVAILABLE = "market consumer is unavailable";
inline constexpr std::string_view REFRESHING_PROVIDER_COVERAGE = "Refreshing provider coverage";

// RealtimeState codes of the history replies.
inline constexpr std::uint32_t SNAPSHOT_DELIVERED = 3;
inline constexpr std::uint32_t SERIES_LIVE = 4;
inline constexpr std::uint32_t HISTORY_FAILED = 5;

// A bar list reaching BOUND_FULL_BARS (less the reserve) is cut to
// BOUND_KEPT_BARS (less the reserve).
inline constexpr std::size_t BOUND_FULL_BARS = 16384;
inline constexpr std::size_t BOUND_KEPT_BARS = 12288;
// A seconds cadence asks for at most this many bars beyond a view's edge.
inline constexpr std::int64_t VISIBLE_REACH_BARS = 7680;

// The category of a history failure shown to waiting consumers. 5 to 8 have
// no text; SessionUnavailable tells "no active session" apart from a
// provider without history, which share the submission's text.
enum class HistoryFailureKind : std::uint32_t {
  NoUsableBars = 1,
  ValidationFailed = 2,
  MemoryBound = 3,
  AggregationFailed = 4,
  SessionUnavailable = 5,
  JoinFailed = 9,
};

// The category's text; empty for the kinds without one.
std::string_view history_failure_text(HistoryFailureKind kind) noexcept;

// The category of a submission failure for the series' waiters: a provider
// that is registered but has no active session (for example after an idle
// stop) is SessionUnavailable, everything else NoUsableBars.
HistoryFailureKind submission_failure_kind(const EngineCoordinator& coordinator,
                                           const market_engine::SeriesDefinition& series,
                                           std::string_view text);

enum class VisibleHistoryPlanKind : std::uint8_t { Nothing, ReloadLatest, Range };

struct VisibleHistoryPlan {
  VisibleHistoryPlanKind kind = VisibleHistoryPlanKind::Nothing;
  // Unix nanoseconds, for Range.
  std::int64_t start = 0;
  std::int64_t end = 0;

  friend bool operator==(const VisibleHistoryPlan&, const VisibleHistoryPlan&) = default;
};

// What a view of [start, end) needs beyond the loaded bars: one more view
// width before the oldest bar (at most VISIBLE_REACH_BARS of a seconds
// cadence); while covering history is required, a reload when the view
// reaches the live window, else the range past the newest bar.
VisibleHistoryPlan plan_visible_history(market_engine::BarCadence cadence,
                                        std::span<const market_engine::CanonicalBar> bars, std::int64_t start,
                                        std::int64_t end, bool covering_required,
                                        std::optional<std::int64_t> live_window_oldest);

struct BoundedHistory {
  std::vector<market_engine::CanonicalBar> bars;
  // Bars newer than the kept ones were cut off.
  bool newer_cut = false;
};

using HistorySpan = std::optional<std::pair<std::int64_t, std::int64_t>>;

// Keeps a list below BOUND_FULL_BARS - reserve whole; otherwise exactly
// BOUND_KEPT_BARS - reserve consecutive bars, the newest without a window,
// else placed around the window extended by its width into the past.
// `reserve` is 0 or 1; the list is sorted by open time.
BoundedHistory bound_history_bars(std::vector<market_engine::CanonicalBar> bars, HistorySpan window,
                                  std::size_t reserve);

// Numbers consecutive `bars` that are to replace or extend `stored` so that,
// in the stored bars' session, they end no lower than the stored bars did. A
// pane takes a snapshot of the session it shows only when it ends at or past
// the bars it holds, and drops every update below them: history numbered
// afresh under a covering reload, or cut at its front, would leave it on
// the bars it had, refusing every bar that follows. Bars of another session,
// or of a series not stored, keep their numbers.
void continue_held_numbering(const market_engine::CanonicalSeries* stored, std::uint64_t generation,
                             std::span<market_engine::CanonicalBar> bars);

// Replaces whatever waits in the consumer's series queue by the snapshot and
// its realtime state in the realtime-state slot.
void publish_consumer_history(ConsumerOutbox& outbox, market_engine::SnapshotPublication publication,
                              std::uint32_t code, const std::optional<std::string>& status_text);

// Tells each waiter that still has an outbox that the series' history
// failed: state HISTORY_FAILED with `message`, and a demand error of `kind`
// with the milliseconds since the waiter asked.
void notify_history_failure(ConsumerOutboxes& outboxes, std::vector<HistoryWaiter> waiters,
                            const market_engine::SeriesDefinition& series, HistoryFailureKind kind,
                            const std::string& message, MonotonicInstant now);

// A selection of a series the store holds and its live entry kept current:
// a snapshot of this session is handed over to the live series (Ok(false));
// an older one starts a reload of the latest bars (Ok(true), also when the
// submission failed, which the series' consumers are shown).
foundation::Result<bool, std::string> submit_consumer_history(EngineCoordinator& coordinator,
                                                              const market_engine::SeriesDefinition& series,
                                                              std::uint64_t generation,
                                                              const market_engine::SeriesSnapshot& snapshot,
                                                              MonotonicInstant now);

// A selection of a series the store does not hold: the consumer waits (state
// 1) in the series' waiter list; the first waiter submits the latest bars,
// and a submission that fails at once is delivered to every waiter.
void wait_for_consumer_history(EngineCoordinator& coordinator, market_engine::ConsumerId consumer,
                               std::uint64_t selection_generation,
                               const market_engine::SeriesDefinition& series, std::uint64_t generation,
                               MonotonicInstant requested_at);

// The visible-history request of a consumer: only the consumer that drives
// the series' coverage extends its history.
foundation::Result<void, std::string> consumer_history(EngineCoordinator& coordinator,
                                                       market_engine::ConsumerId consumer,
                                                       std::uint64_t selection_generation, std::int64_t start,
                                                       std::int64_t end, MonotonicInstant now);

}  // namespace torvelane::market_runtime
