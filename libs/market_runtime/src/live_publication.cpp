/*
 * Moves pending bar changes from the per-provider live series into the engine and on to the
 * outboxes of the consumers concerned. A publish pass visits the pending entries and publishes
 * their bars one at a time, compacting the stored series first once it has reached the threshold.
 * If publishing fails, the series goes back to needing covering history: its held events are
 * cleared, the reason is pushed out, and a retry is parked unless a request is already running. A
 * series is announced as live only when its session is ready and its covering history is present.
 */
#include "market_runtime/live_publication.hpp"

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "market_runtime/consumer_history.hpp"
#include "market_runtime/consumer_pushes.hpp"
#include "market_runtime/history_submission.hpp"
#include "market_runtime/live_fan_out.hpp"

namespace torvelane::market_runtime {

namespace {

using Require = foundation::Result<void, std::string_view> (*)(EngineCoordinator&,
                                                               const market_engine::SeriesDefinition&,
                                                               std::uint64_t, std::string_view,
                                                               MonotonicInstant);

// Each entry is drained before its bars are published, and a failure touches
// only that entry's flags and buffers, so publishing while visiting gives
// what publishing a collected list would, without copying the bars.
template <typename Map>
void publish_provider(EngineCoordinator& coordinator, Map& series, std::string_view failed_line,
                      std::string_view reason, Require require) {
  // Holds its own copy of the definition and generation, because the failure is handled after the
  // view it came from is gone.
  struct Failure {
    market_engine::SeriesDefinition series;
    std::uint64_t generation;
  };
  // Stays empty in a pass without failures, so the usual case builds no vector.
  std::optional<std::vector<Failure>> failures;
  visit_pending_publications(series, [&](const PendingPublicationView& view) {
    auto published = publish_live_transitions(coordinator, view.series, view.live_session_generation,
                                              view.price_precision, view.quantity_precision, view.bars);
    if (published)
      return;
    std::fprintf(stderr, "%.*s%s\n", static_cast<int>(failed_line.size()), failed_line.data(),
                 published.error().c_str());
    if (!failures)
      failures.emplace();
    failures->push_back(Failure{view.series, view.live_session_generation});
  });
  if (!failures)
    return;
  // After the visit, which empties the transitions of every visited entry.
  const MonotonicInstant now = foundation::MonotonicClock::now();
  // Handled only now because require clears the entry's transitions and buffers, which must not
  // happen while the visit is still going over the map's entries.
  for (const Failure& failure : *failures)
    (void)require(coordinator, failure.series, failure.generation, reason, now);
}

// Shrinks the stored bars of a series and installs the result as its new history. tail_dropped
// tells the caller whether the newer end was cut; it is set before the install, so it counts only
// when the call succeeds.
foundation::Result<void, std::string> compact_series(EngineCoordinator& coordinator,
                                                     const market_engine::SeriesDefinition& series,
                                                     std::uint64_t generation, bool& tail_dropped) {
  const market_engine::CanonicalSeries* stored = coordinator.engine.store().find(series);
  if (stored == nullptr)
    return foundation::fail(std::string(SERIES_DISAPPEARED_BEFORE_COMPACTION));
  // The shared snapshot keeps the old bars and precisions available while the engine replaces the
  // series below.
  const market_engine::SharedSeriesSnapshot snapshot = stored->shared_bars();
  std::vector<market_engine::CanonicalBar> bars(snapshot->bar_span().begin(), snapshot->bar_span().end());
  HistorySpan focus;
  // The focus is the range the engine reports as covered; without one the bars are bounded with no
  // focus.
  if (const auto coverage = coordinator.engine.series_coverage(series))
    focus.emplace(coverage->start, coverage->end);
  BoundedHistory kept = bound_history_bars(std::move(bars), focus, 0);
  tail_dropped = kept.newer_cut;
  // Has to run before the bars are moved into the engine, and while stored still points at the
  // series as it was before the install.
  continue_held_numbering(stored, generation, kept.bars);
  // With the newer end cut, the kept bars no longer reach as far as the stored ones, so they go in
  // as a repair; otherwise they go in as an extension.
  auto installed =
      tail_dropped
          ? coordinator.engine.repair_series_history(generation, series, snapshot->price_precision,
                                                     snapshot->quantity_precision, std::move(kept.bars))
          : coordinator.engine.extend_series_history(generation, series, snapshot->price_precision,
                                                     snapshot->quantity_precision, std::move(kept.bars));
  if (!installed)
    return foundation::fail(installed.error().display());
  for (auto& publication : installed.value()) {
    // A publication for a consumer without an outbox is skipped, and the others are still
    // delivered.
    if (auto outbox = coordinator.outboxes.find(publication.consumer); outbox != coordinator.outboxes.end())
      publish_consumer_history(outbox->second, std::move(publication), SNAPSHOT_DELIVERED, std::nullopt);
  }
  return {};
}

// Puts a series back to waiting for history. live may be null, in which case there is nothing to
// reset, but the state is still pushed and a retry still arranged.
template <typename Live, typename Clear>
foundation::Result<void, std::string_view> require_covering(EngineCoordinator& coordinator, Live* live,
                                                            const market_engine::SeriesDefinition& series,
                                                            std::uint64_t generation, std::string_view reason,
                                                            MonotonicInstant now, Clear clear_buffers) {
  if (live != nullptr) {
    live->publication_pending = false;
    // From here on take_event buffers new events instead of applying them, and series_is_live
    // returns false for this entry.
    live->covering_history = CoveringHistory::Absent;
    live->transitions.clear();
    clear_buffers(*live);
  }
  // Pushed before the in-flight check, so the reason goes out whether or not a retry is parked.
  push_series_state(coordinator, series, std::string(reason));
  // A request already running for this series and generation will bring an outcome of its own, so
  // no second one is lined up.
  if (coordinator.history_in_flight.contains(HistoryKey{series, generation}))
    return {};
  return park_retry(coordinator, series, generation, now);
}

// A ready session is not enough: an entry that is still buffering events for want of history does
// not count as live.
template <typename Map>
bool live_and_covered(const Map& series, const market_engine::SeriesDefinition& definition) {
  const auto entry = series.find(definition);
  return entry != series.end() && entry->second.session_live &&
         entry->second.covering_history == CoveringHistory::Present;
}

}  // namespace

void publish_rithmic_live_updates(EngineCoordinator& coordinator) {
  publish_provider(coordinator, coordinator.rithmic_live_series, RITHMIC_PUBLICATION_FAILED,
                   RITHMIC_PUBLICATION_REQUIRES_HISTORY, &require_rithmic_covering_history);
}

void publish_hyperliquid_live_updates(EngineCoordinator& coordinator) {
  publish_provider(coordinator, coordinator.hyperliquid_live_series, HYPERLIQUID_PUBLICATION_FAILED,
                   HYPERLIQUID_PUBLICATION_REQUIRES_HISTORY, &require_hyperliquid_covering_history);
}

// Publishes the bars in the order given and stops at the first failure, so earlier bars may
// already have reached consumers when an error is returned.
foundation::Result<void, std::string> publish_live_transitions(
    EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series, std::uint64_t generation,
    std::uint8_t price_precision, std::uint8_t quantity_precision,
    std::span<const market_engine::CanonicalBar> bars) {
  const HistoryKey key{series, generation};
  for (const market_engine::CanonicalBar& bar : bars) {
    // Bars are dropped while covering history is required. This counts as success, so
    // publish_provider does not report a failure or ask for history again.
    if (coordinator.covering_history_required.contains(key))
      return {};
    const market_engine::CanonicalSeries* stored = coordinator.engine.store().find(series);
    // Checked before each bar, so a long batch cannot run far past the threshold between
    // compactions.
    if (stored != nullptr && stored->bar_count() >= COMPACTION_THRESHOLD) {
      bool tail_dropped = false;
      if (auto compacted = compact_series(coordinator, series, generation, tail_dropped); !compacted)
        return compacted;
      if (tail_dropped) {
        // The stored series now ends earlier than the live bars do, and adding this bar would
        // leave a hole. Marking the key makes later calls stop at the check above, and the
        // remaining bars of this batch are left out.
        coordinator.covering_history_required.insert(key);
        return {};
      }
    }
    // Borrowed from the coordinator, so its capacity is reused from bar to bar and from call to
    // call.
    std::vector<market_engine::BarUpdate>& updates = coordinator.bar_updates;
    if (auto published = coordinator.engine.publish_series_bars(generation, series, price_precision,
                                                                quantity_precision, bar, true, updates);
        !published)
      return foundation::fail(published.error().display());
    for (auto& update : updates) {
      if (auto outbox = coordinator.outboxes.find(update.consumer); outbox != coordinator.outboxes.end())
        outbox->second.push_series_update(std::move(update));
    }
    // Only the buffer is kept: the updates' snapshots and definitions are released now.
    updates.clear();
  }
  return {};
}

// Looks up the entry and leaves the rest to require_covering. A series missing from the map is
// allowed and is passed on as null.
foundation::Result<void, std::string_view> require_rithmic_covering_history(
    EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series, std::uint64_t generation,
    std::string_view reason, MonotonicInstant now) {
  const auto entry = coordinator.rithmic_live_series.find(series);
  RithmicLiveSeries* live = entry == coordinator.rithmic_live_series.end() ? nullptr : &entry->second;
  return require_covering(coordinator, live, series, generation, reason, now,
                          [](RithmicLiveSeries& held) { held.buffered_trades.clear(); });
}

foundation::Result<void, std::string_view> require_hyperliquid_covering_history(
    EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series, std::uint64_t generation,
    std::string_view reason, MonotonicInstant now) {
  const auto entry = coordinator.hyperliquid_live_series.find(series);
  HyperliquidLiveSeries* live = entry == coordinator.hyperliquid_live_series.end() ? nullptr : &entry->second;
  return require_covering(coordinator, live, series, generation, reason, now,
                          [](HyperliquidLiveSeries& held) { held.buffered_candles.clear(); });
}

// Looks in both provider maps, so the caller need not know which provider the series belongs to.
bool series_is_live(const EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series) {
  return live_and_covered(coordinator.rithmic_live_series, series) ||
         live_and_covered(coordinator.hyperliquid_live_series, series);
}

// Announces the live state to the consumers that have this series selected, and does nothing if
// the series is not ready for it.
void series_status(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series) {
  // The requirement is looked up under the provider's current session generation, so a mark left
  // by another session does not hold the announcement back.
  if (const market_engine::ProviderEntry* provider = coordinator.engine.providers().find(series.provider_id);
      provider != nullptr && provider->active && provider->session.generation != 0 &&
      coordinator.covering_history_required.contains(HistoryKey{series, provider->session.generation}))
    return;
  if (!series_is_live(coordinator, series))
    return;
  for (auto& [consumer, outbox] : coordinator.outboxes) {
    const market_engine::ConsumerEntry* entry = coordinator.engine.find_consumer(consumer);
    // A selection generation of zero or an empty series means there is no selection to report on.
    if (entry == nullptr || entry->selection_generation == 0 || !entry->series || *entry->series != series)
      continue;
    // The consumer's own selection generation goes along, which ties the state to the selection it
    // was made for.
    outbox.set_slot(
        OutboxSlot::RealtimeState,
        OutboxEvent{RealtimeState{series, std::nullopt, consumer, entry->selection_generation, SERIES_LIVE}});
  }
}

}  // namespace torvelane::market_runtime
