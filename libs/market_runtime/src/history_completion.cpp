/*
 * Takes the outcome of a history request and brings the stored bars, the live series and the
 * consumers into line with it. The entry point clears the request's bookkeeping, drops answers of
 * an earlier session or of a cancelled request, and sends the rest down one of three paths:
 * failure, empty answer, or bars to install. Installing merges or replaces the held bars, stores
 * them, publishes them, and only then joins them to the live data. Retries, cool-downs, empty
 * ranges and the need for covering history are kept in the coordinator under series and session
 * generation, so the steps of later requests depend on what is recorded here.
 */
#include "market_runtime/history_completion.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "market_runtime/consumer_history.hpp"
#include "market_runtime/consumer_pushes.hpp"
#include "market_runtime/history_handoff.hpp"
#include "market_runtime/history_submission.hpp"
#include "market_runtime/live_publication.hpp"
#include "market_runtime/realtime.hpp"

namespace torvelane::market_runtime {

namespace {

constexpr std::uint8_t ATTEMPTS_MAX = std::numeric_limits<std::uint8_t>::max();

bool is_hyperliquid(const market_engine::SeriesDefinition& series) {
  return series.provider_id == market_engine::HYPERLIQUID_PROVIDER;
}

// The waiters of the series, taken out of the map.
std::vector<HistoryWaiter> take_waiters(EngineCoordinator& coordinator,
                                        const market_engine::SeriesDefinition& series) {
  const auto entry = coordinator.history_waiters.find(series);
  if (entry == coordinator.history_waiters.end())
    return {};
  std::vector<HistoryWaiter> waiters = std::move(entry->second);
  coordinator.history_waiters.erase(entry);
  return waiters;
}

void notify_waiters(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series,
                    HistoryFailureKind kind, const std::string& message, MonotonicInstant now) {
  // Taken out of the map before they are told, so a waiter hears of one failure only and a later
  // outcome does not find it again.
  std::vector<HistoryWaiter> waiters = take_waiters(coordinator, series);
  if (!waiters.empty())
    notify_history_failure(coordinator.outboxes, std::move(waiters), series, kind, message, now);
}

// Keeps a single range for the key. Ranges that overlap or touch are joined: 100 to 200 and then
// 200 to 300 gives 100 to 300. A range apart from the held one, such as 400 to 500, replaces it,
// because joining them would also call the time between empty, which nobody has asked about.
void record_empty_range(EngineCoordinator& coordinator, const HistoryKey& key, const HistoryWindow& window) {
  const std::int64_t start = window.start_nanos;
  const std::int64_t end = window.end_nanos;
  auto [entry, inserted] = coordinator.empty_history_ranges.try_emplace(key, start, end);
  if (inserted)
    return;
  auto& [low, high] = entry->second;
  if (start <= high && low <= end)
    entry->second = {std::min(start, low), std::max(end, high)};
  else
    entry->second = {start, end};
}

void demand_backfill_error(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series) {
  for (auto& [consumer, outbox] : coordinator.outboxes) {
    // Only consumers that currently have this series selected are told. The error carries their
    // selection generation, so it can be matched to the selection it belongs to.
    const market_engine::ConsumerEntry* entry = coordinator.engine.find_consumer(consumer);
    if (entry == nullptr || entry->selection_generation == 0 || !entry->series || *entry->series != series)
      continue;
    DemandError error;
    error.code = static_cast<std::uint32_t>(HistoryFailureKind::NoUsableBars);
    error.message = std::string(VISIBLE_BACKFILL_UNAVAILABLE);
    error.detail = std::string(history_failure_text(HistoryFailureKind::NoUsableBars));
    error.series = series;
    error.consumer = consumer;
    error.selection_generation = entry->selection_generation;
    outbox.set_slot(OutboxSlot::DemandError, OutboxEvent{std::move(error)});
  }
}

// Counts the failure and plans the next attempt, or gives up. The count lives in the retry entry
// of the key and stops at the top of its type, since wrapping round to 0 would start the quick
// retries over again.
void apply_failure(EngineCoordinator& coordinator, const HistoryKey& key, const HistoryWindow& window,
                   const std::string& error, MonotonicInstant now) {
  const market_engine::SeriesDefinition& series = key.definition;
  const auto retry = coordinator.history_retries.find(key);
  std::uint8_t attempts = 1;
  if (retry != coordinator.history_retries.end())
    attempts = retry->second.attempts == ATTEMPTS_MAX ? ATTEMPTS_MAX
                                                      : static_cast<std::uint8_t>(retry->second.attempts + 1);
  std::fprintf(stderr, "Torvelane engine %s history attempt %u failed for %s: %s\n",
               series.provider_id.c_str(), static_cast<unsigned>(attempts), series.instrument_id.c_str(),
               error.c_str());
  // The attempt whose number equals the limit still gets a retry; the one after it gives up. The
  // cool-down entry below keeps the count, so a further failure gives up again at once, until an
  // answer removes the entry.
  if (attempts <= HISTORY_RETRY_ATTEMPTS_MAX) {
    coordinator.history_retries.insert_or_assign(
        key, HistoryRetry{saturating_add(now, HISTORY_RETRY_DELAY), attempts, window});
    push_series_state(
        coordinator, series,
        std::string(is_hyperliquid(series) ? HYPERLIQUID_HISTORY_RETRYING : RITHMIC_HISTORY_RETRYING));
    return;
  }
  // Given up, the key cools down: a reload that fails the same way, or a
  // reconnect, asks again only after the cool-down, never at once.
  coordinator.history_retries.insert_or_assign(
      key, HistoryRetry{saturating_add(now, HISTORY_COOL_DOWN), attempts, window});
  // Without the latest bars nothing further can be loaded for the key, so its queue is dropped and
  // live data held back for a reload is let through. A failed older range leaves the held bars
  // usable: the viewers get an error and the queue moves on.
  if (window.kind == HistoryWindowKind::Latest) {
    (void)resume_live_after_failed_reload(coordinator, series);
    coordinator.history_queued.erase(key);
    publish_history_unavailable(coordinator, series, now);
    return;
  }
  demand_backfill_error(coordinator, series);
  (void)submit_queued(coordinator, series, key.generation, now);
}

// The held bars (without a forming last bar) with the batch's over them,
// numbered 1..n and checked; nothing when they do not make a canonical series.
std::optional<std::vector<market_engine::CanonicalBar>> merge_history(
    const market_engine::SeriesSnapshot& held, const std::vector<market_engine::CanonicalBar>& batch) {
  std::span<const market_engine::CanonicalBar> kept = held.bar_span();
  if (kept.empty())
    return std::nullopt;
  // A forming bar is unfinished and its final values are not known here, so it is not merged as if
  // it were history.
  if (held.last_bar_forming)
    kept = kept.first(kept.size() - 1);
  std::map<std::int64_t, market_engine::CanonicalBar> by_time;
  for (const auto& bar : kept)
    by_time.insert_or_assign(bar.exchange_timestamp, bar);
  // Inserted second, so the batch wins where both have a bar of the same time. Held bars at 10, 20
  // and 30 (forming) with a batch at 5 and 10 give 5, 10 from the batch, and 20, numbered 1, 2 and
  // 3.
  for (const auto& bar : batch)
    by_time.insert_or_assign(bar.exchange_timestamp, bar);
  std::vector<market_engine::CanonicalBar> merged;
  merged.reserve(by_time.size());
  std::uint64_t sequence = 0;
  for (auto& [time, bar] : by_time) {
    bar.source_sequence = ++sequence;
    // The map orders by open time and the numbering is consecutive, so the
    // bars' own checks are all that is left.
    if (!market_engine::validate_canonical_bar(bar))
      return std::nullopt;
    merged.push_back(bar);
  }
  return merged;
}

HistoryFailureKind install_failure_kind(const market_engine::MarketEngineError& error) {
  using Kind = market_engine::MarketEngineError::Kind;
  // Faults in the bars themselves count as failed validation; whatever else the engine refuses is
  // reported as a memory bound.
  switch (error.kind()) {
    case Kind::EmptySeriesSnapshot:
    case Kind::SequenceGap:
    case Kind::NonIncreasingTimestamps:
    case Kind::ConflictingSeriesSnapshot:
    case Kind::InvalidMarketData:
      return HistoryFailureKind::ValidationFailed;
    default:
      return HistoryFailureKind::MemoryBound;
  }
}

// Gives the forming bar the number after the last kept bar: 8 after 7, and 1 when no bar was kept.
// At the largest number it stays there and does not wrap to 0. Without a forming bar nothing
// happens.
void set_forming_sequence(FormingBar& forming, const std::vector<market_engine::CanonicalBar>& kept) {
  std::uint64_t sequence = 1;
  if (!kept.empty()) {
    const std::uint64_t last = kept.back().source_sequence;
    sequence = last == std::numeric_limits<std::uint64_t>::max() ? last : last + 1;
  }
  if (auto* bar = std::get_if<market_engine::CanonicalBar>(&forming))
    bar->source_sequence = sequence;
  else if (auto* tick_bar = std::get_if<FormingTickBar>(&forming))
    tick_bar->bar.source_sequence = sequence;
}

// The hand-off's failure text, if any.
std::optional<std::string> hand_off(EngineCoordinator& coordinator,
                                    const market_engine::SeriesDefinition& series, const HistoryBatch& batch,
                                    const std::vector<market_engine::CanonicalBar>& kept) {
  const bool hyperliquid = is_hyperliquid(series);
  // A provider other than these two has no live series to join here, which counts as success.
  if (!hyperliquid && series.provider_id != market_engine::RITHMIC_PROVIDER)
    return std::nullopt;
  if (auto accepted = accept_upstream_subscription(coordinator, series); !accepted)
    return std::move(accepted).error();
  // The hand-off refers to the kept bars and does not own them, so they must outlive the call. For
  // Hyperliquid the covered time is left out, as only the Rithmic hand-off reads it.
  HistoryHandoff handoff{hyperliquid ? std::nullopt : batch.covered_until_nanos, batch.forming_bar, kept,
                         batch.price_precision, batch.quantity_precision};
  if (hyperliquid ? hand_off_hyperliquid(coordinator, series, handoff)
                  : hand_off_rithmic(coordinator, series, handoff))
    return std::nullopt;
  return std::string(hyperliquid ? HYPERLIQUID_HANDOFF_FAILED : RITHMIC_HANDOFF_FAILED);
}

// A failed hand-off leaves the live series without covering history: it would
// buffer its live data and publish nothing for good, under bars shown as if
// live. The latest history is asked for again on the history retry schedule
// and replaces the bars held; meanwhile the consumers are told the live edge
// is being joined, and after the last attempt that it failed.
void retry_hand_off(EngineCoordinator& coordinator, const HistoryKey& key, const std::string& failure,
                    MonotonicInstant now) {
  // With nobody asking for the series any more there is no live edge to repair, and no retry is
  // planned.
  if (!coordinator.engine.demand().contains(key.definition))
    return;
  // Counted apart from the fetch retries: a fetch that succeeds erases its retry entry before the
  // bars are installed, so a hand-off that failed after every good fetch would otherwise count as
  // the first failure each time and be retried without end.
  std::uint8_t& attempts = coordinator.handoff_attempts[key];
  attempts = attempts == ATTEMPTS_MAX ? ATTEMPTS_MAX : static_cast<std::uint8_t>(attempts + 1);
  if (attempts <= HISTORY_RETRY_ATTEMPTS_MAX) {
    // The mark makes the next latest page replace the held bars, and not merge with them.
    coordinator.covering_history_required.insert(key);
    coordinator.history_retries.insert_or_assign(
        key, HistoryRetry{saturating_add(now, HISTORY_RETRY_DELAY), attempts, HistoryWindow::latest()});
    push_series_phase(coordinator, key.definition, std::nullopt, SNAPSHOT_DELIVERED);
    return;
  }
  coordinator.handoff_attempts.erase(key);
  push_series_phase(coordinator, key.definition, failure, HISTORY_FAILED);
}

// Decides between three ways of storing a batch: a first snapshot, an extension of the held bars,
// or a repair that replaces them. The batch must hold at least one bar, as its front is read
// without a check; the caller answers empty batches before coming here.
void install_history(EngineCoordinator& coordinator, const HistoryKey& key, const HistoryWindow& window,
                     HistoryBatch batch, MonotonicInstant now) {
  const market_engine::SeriesDefinition& series = key.definition;
  bool marked = coordinator.covering_history_required.contains(key);
  const bool latest = window.kind == HistoryWindowKind::Latest;
  HistorySpan focus;
  // Coverage and stored bars are read before the install changes the store: the span guides which
  // bars survive the bound, and the stored series the numbering.
  if (const auto coverage = coordinator.engine.series_coverage(series))
    focus.emplace(coverage->start, coverage->end);
  const market_engine::CanonicalSeries* stored = coordinator.engine.store().find(series);
  const bool existed = stored != nullptr;

  bool gap = false;
  bool reserve_forming = false;
  // Where the provider's history starts, when an older range brought no bar
  // before the held ones: planned again from the same first bar, the view
  // would ask for the same range after every install, without end.
  std::optional<std::int64_t> history_start;
  std::vector<market_engine::CanonicalBar> bars;
  if (!existed) {
    bars = std::move(batch.bars);
  } else {
    const market_engine::SharedSeriesSnapshot held = stored->shared_bars();
    const auto held_bars = held->bar_span();
    if (window.kind == HistoryWindowKind::Range && !held_bars.empty()) {
      const std::int64_t first = held_bars.front().exchange_timestamp;
      if (window.start_nanos < first && std::ranges::none_of(batch.bars, [first](const auto& bar) {
            return bar.exchange_timestamp < first;
          }))
        history_start = first;
    }
    // A range asked for from the last held bar onward has to meet that bar. With the last held bar
    // at 300, a batch that starts at 300 joins up, while one that starts at 360 leaves a gap, and
    // the batch then replaces the held bars.
    if (window.kind == HistoryWindowKind::Range && !held_bars.empty() &&
        window.start_nanos >= held_bars.back().exchange_timestamp)
      gap = batch.bars.front().exchange_timestamp > held_bars.back().exchange_timestamp;
    // Latest bars that start after every held bar leave the time between
    // unknown: the session was down, or nobody kept the bars current, for
    // longer than the page reaches back. Merged, the held bars would be shown
    // live beside a hole; the page replaces them, as covering history does.
    if (latest && !held_bars.empty() &&
        batch.bars.front().exchange_timestamp > held_bars.back().exchange_timestamp)
      marked = true;
    if ((marked && latest) || gap) {
      bars = std::move(batch.bars);
    } else {
      auto merged = merge_history(*held, batch.bars);
      if (!merged) {
        publish_history_unavailable(coordinator, series, now);
        if (latest) {
          (void)resume_live_after_failed_reload(coordinator, series);
          publish_history_unavailable(coordinator, series, now);
        }
        return;
      }
      bars = std::move(*merged);
      // The merge left out the forming last bar, so a place is reserved for it when the bars are
      // bounded.
      reserve_forming = held->last_bar_forming && !marked;
    }
  }

  BoundedHistory kept = bound_history_bars(std::move(bars), focus, reserve_forming ? 1 : 0);
  // The order matters: the bound decides which bars stay, this step settles their numbers, and the
  // forming bar is then numbered after the last of them.
  continue_held_numbering(stored, key.generation, kept.bars);
  // Says whether the stored bars still lack a sound join to the live edge after this install. A
  // latest page that replaces the bars provides that join itself. A range on a marked key, a gap,
  // or newer bars cut off by the bound do not, so the key stays marked and no hand-off takes
  // place.
  const bool repair_needed = (marked && latest) ? false : (marked || gap || kept.newer_cut);
  set_forming_sequence(batch.forming_bar, kept.bars);

  const bool repair = (marked && latest) || repair_needed;
  const bool snapshot_install = !repair && !existed;
  // The engine takes the copy, because the hand-off below still reads the kept bars.
  std::vector<market_engine::CanonicalBar> copy = kept.bars;
  auto installed =
      repair    ? coordinator.engine.repair_series_history(key.generation, series, batch.price_precision,
                                                           batch.quantity_precision, std::move(copy))
      : existed ? coordinator.engine.extend_series_history(key.generation, series, batch.price_precision,
                                                           batch.quantity_precision, std::move(copy))
                : coordinator.engine.install_series_snapshot(key.generation, series, batch.price_precision,
                                                             batch.quantity_precision, std::move(copy));
  if (!installed) {
    notify_waiters(coordinator, series, install_failure_kind(installed.error()), installed.error().display(),
                   now);
    if (latest)
      (void)resume_live_after_failed_reload(coordinator, series);
    return;
  }
  // The bars go out before the live join, so the consumers have the history that live updates
  // continue. A consumer without an outbox is passed over.
  for (auto& publication : installed.value()) {
    if (auto outbox = coordinator.outboxes.find(publication.consumer); outbox != coordinator.outboxes.end())
      publish_consumer_history(outbox->second, std::move(publication), SNAPSHOT_DELIVERED, std::nullopt);
  }
  installed.value().clear();

  // Joins the live series when this batch reaches the live edge or is the first the store has of
  // the series. An older range added to held bars takes the cached hand-off further down.
  if (snapshot_install || (!repair_needed && latest)) {
    if (auto failed = hand_off(coordinator, series, batch, kept.bars)) {
      notify_waiters(coordinator, series, HistoryFailureKind::JoinFailed, *failed, now);
      // Has an effect only when the subscription was refused before the live series was touched. A
      // failure inside the hand-off itself marks the covering history as absent, and then there is
      // no reload to resume from.
      if (latest)
        (void)resume_live_after_failed_reload(coordinator, series);
      retry_hand_off(coordinator, key, *failed, now);
      return;
    }
    coordinator.handoff_attempts.erase(key);
  }

  if (repair_needed) {
    coordinator.covering_history_required.insert(key);
  } else if (latest) {
    coordinator.covering_history_required.erase(key);
  } else {
    // An older range may have renumbered the stored bars, so the live series is brought into line
    // with what the store holds now, not with the batch alone.
    const market_engine::SharedSeriesSnapshot current = coordinator.engine.series_bars(series);
    if (!current) {
      publish_history_unavailable(coordinator, series, now);
      return;
    }
    auto handed = is_hyperliquid(series) ? hand_off_cached_hyperliquid(coordinator, series, *current)
                                         : hand_off_cached_rithmic(coordinator, series, *current);
    if (!handed) {
      publish_history_unavailable(coordinator, series, now);
      return;
    }
  }

  coordinator.history_waiters.erase(series);
  series_status(coordinator, series);
  // Recorded before the visible ranges are planned again below, which would otherwise ask for it
  // once more. For a request from 100 to 400 with the first held bar at 300 and nothing older in
  // the batch, 100 to 300 is noted as empty. When the range did bring older bars, the old note is
  // dropped.
  if (history_start)
    record_empty_range(coordinator, key, HistoryWindow::range(window.start_nanos, *history_start));
  else
    coordinator.empty_history_ranges.erase(key);
  for (const auto& visible : coordinator.engine.series_history_state(series))
    (void)consumer_history(coordinator, visible.consumer, visible.selection_generation, visible.start,
                           visible.end, now);
  (void)submit_queued(coordinator, series, key.generation, now);
}

}  // namespace

void publish_history_unavailable(EngineCoordinator& coordinator,
                                 const market_engine::SeriesDefinition& series, MonotonicInstant now) {
  // With bars in the store the waiters have something to show, so they are dropped without a
  // failure and the series gets a notice. Only a series without bars reports a failure to them.
  if (coordinator.engine.store().find(series) != nullptr) {
    coordinator.history_waiters.erase(series);
    push_series_notice(coordinator, series, std::string(OLDER_HISTORY_UNAVAILABLE));
    return;
  }
  notify_waiters(
      coordinator, series, HistoryFailureKind::NoUsableBars,
      std::string(is_hyperliquid(series) ? HYPERLIQUID_HISTORY_UNAVAILABLE : RITHMIC_HISTORY_UNAVAILABLE),
      now);
}

void run_due_work(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series,
                  std::uint64_t generation, const HistoryWindow& window, HistoryFetchResult result,
                  MonotonicInstant now) {
  const HistoryKey key{series, generation};
  // Cleared before the early returns, so an answer that is dropped cannot leave its key marked as
  // in flight.
  coordinator.history_in_flight.erase(key);
  bool cancelled = false;
  if (auto flag = coordinator.history_cancel_flags.find(key);
      flag != coordinator.history_cancel_flags.end()) {
    cancelled = flag->second->load(std::memory_order_acquire);
    coordinator.history_cancel_flags.erase(flag);
  }
  const market_engine::ProviderEntry* provider = coordinator.engine.providers().find(series.provider_id);
  // An answer that belongs to an earlier session of the provider, or to a provider no longer
  // active, must not reach the store.
  if (provider == nullptr || !provider->active || provider->session.generation != generation)
    return;
  // A request its demand gave up on (a pane suspended or closed mid-load)
  // ends in an error or in bars nobody asked for any more; neither is a
  // failed attempt, or a few tab switches during a load would use up the
  // retries and leave the pane cooling down as if the service had failed.
  if (cancelled) {
    // The demand may have come back after the request was cancelled. Its answer is still dropped,
    // and the latest bars are asked for anew.
    if (coordinator.engine.demand().contains(series)) {
      HistoryRange latest;
      (void)submit_provider_history(coordinator, series, generation, latest, now);
    }
    return;
  }
  if (!result) {
    apply_failure(coordinator, key, window, result.error(), now);
    return;
  }
  // An empty answer is a success as well and clears the count of failed attempts.
  coordinator.history_retries.erase(key);
  HistoryBatch batch = std::move(result).value();
  if (batch.bars.empty()) {
    // An empty latest page means there are no bars to show or to join. An empty older range is
    // only noted, so that it is not asked for again, and the queue goes on.
    if (window.kind == HistoryWindowKind::Latest) {
      (void)resume_live_after_failed_reload(coordinator, series);
      coordinator.history_queued.erase(key);
      publish_history_unavailable(coordinator, series, now);
    } else {
      record_empty_range(coordinator, key, window);
      // A failed attempt before this answer showed the consumers that the
      // history was being retried; an empty range is an answer too.
      series_status(coordinator, series);
      (void)submit_queued(coordinator, series, generation, now);
    }
    return;
  }
  install_history(coordinator, key, window, std::move(batch), now);
}

}  // namespace torvelane::market_runtime
