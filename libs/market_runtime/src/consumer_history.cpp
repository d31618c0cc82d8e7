/*
 * Works out which provider history a consumer's view still lacks, requests it, and reports the
 * outcome through the consumers' outboxes. A visible range is compared with the stored bars and
 * the live window, and the resulting plan is submitted as a range or as a reload of the latest
 * history. Consumers of a series without bars share one waiter list, and with it one request and
 * its failure. Other helpers trim and renumber bars, which must be in ascending time order.
 */
#include "market_runtime/consumer_history.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "market_engine/saturating.hpp"
#include "market_runtime/consumer_pushes.hpp"
#include "market_runtime/history_handoff.hpp"
#include "market_runtime/history_submission.hpp"
#include "market_runtime/series_checks.hpp"

namespace torvelane::market_runtime {

namespace {

using market_engine::saturating_add;
using market_engine::saturating_sub;

// The number of bars opened before `time`.
std::size_t count_before(std::span<const market_engine::CanonicalBar> bars, std::int64_t time) {
  // A bar stamped exactly `time` is not counted, so the result is also the index of the first bar
  // at or after it.
  const auto at = std::lower_bound(bars.begin(), bars.end(), time,
                                   [](const market_engine::CanonicalBar& bar, std::int64_t value) {
                                     return bar.exchange_timestamp < value;
                                   });
  return static_cast<std::size_t>(at - bars.begin());
}

// cadence count * 7680 seconds in nanoseconds, for a seconds cadence.
std::optional<std::int64_t> visible_reach(market_engine::BarCadence cadence) {
  if (cadence.kind != market_engine::BarCadenceKind::Seconds)
    return std::nullopt;
  std::int64_t reach = 0;
  // A product that overflows yields no limit instead of a wrapped one. For 60-second bars the
  // reach is 60 * 7680 = 460800 seconds.
  if (__builtin_mul_overflow(static_cast<std::int64_t>(cadence.count), market_engine::NANOS_PER_SECOND,
                             &reach) ||
      __builtin_mul_overflow(reach, VISIBLE_REACH_BARS, &reach))
    return std::nullopt;
  return reach;
}

// Picks the first index so that `keep` bars lie around the window, widened by one window width
// into the past. Needs at least `keep` bars, and at least one, because n - keep and n - 1 are
// unsigned.
std::size_t bound_first(std::span<const market_engine::CanonicalBar> bars, std::int64_t start,
                        std::int64_t end, std::size_t keep) {
  const std::size_t n = bars.size();
  const std::int64_t low = saturating_sub(start, saturating_sub(end, start));
  const std::size_t a = count_before(bars, low);
  const std::size_t b = count_before(bars, end);
  if (b > a && keep > b - a) {
    // Spare room is split around the window, and what one side can't use goes to the other. With n
    // 1000, keep 100, a 500 and b 540, bars 470 to 569 stay; with a 950 and b 990 the end stops at
    // 1000, so first moves back to 900.
    const std::size_t slack = keep - (b - a);
    std::size_t first = a - std::min(a, slack / 2);
    const std::size_t after = slack - (a - first);
    std::size_t last = std::min(b + after, n);
    if (last - first < keep)
      first = last >= keep ? last - keep : 0;
    return first;
  }
  if (b > a)
    return std::min(n - keep, a);
  // No bar lies in the window, so the kept part is centred on `start`: c 500 with keep 100 gives
  // 450.
  const std::size_t c = std::min(count_before(bars, start), n - 1);
  return std::min(n - keep, c >= keep / 2 ? c - keep / 2 : 0);
}

}  // namespace

std::string_view history_failure_text(HistoryFailureKind kind) noexcept {
  switch (kind) {
    case HistoryFailureKind::NoUsableBars:
      return "provider history did not produce usable canonical bars";
    case HistoryFailureKind::ValidationFailed:
      return "market data failed canonical validation";
    case HistoryFailureKind::MemoryBound:
      return "validated market data could not enter bounded memory";
    case HistoryFailureKind::AggregationFailed:
      return "canonical events could not be aggregated";
    case HistoryFailureKind::JoinFailed:
      return "history and realtime state could not be joined safely";
    case HistoryFailureKind::SessionUnavailable:
      break;
  }
  return {};
}

// Only HISTORY_UNSUPPORTED from a provider that is inactive or has session generation 0 counts as
// a missing session. An unknown provider or another text gives NoUsableBars.
HistoryFailureKind submission_failure_kind(const EngineCoordinator& coordinator,
                                           const market_engine::SeriesDefinition& series,
                                           std::string_view text) {
  if (text == HISTORY_UNSUPPORTED) {
    const market_engine::ProviderEntry* entry = coordinator.engine.providers().find(series.provider_id);
    if (entry != nullptr && (!entry->active || entry->session.generation == 0))
      return HistoryFailureKind::SessionUnavailable;
  }
  return HistoryFailureKind::NoUsableBars;
}

VisibleHistoryPlan plan_visible_history(market_engine::BarCadence cadence,
                                        std::span<const market_engine::CanonicalBar> bars, std::int64_t start,
                                        std::int64_t end, bool covering_required,
                                        std::optional<std::int64_t> live_window_oldest) {
  const std::int64_t width = saturating_sub(end, start);
  const auto reach = visible_reach(cadence);
  // A gap on the older side is filled first, even when a covering reload is due. With oldest 1000,
  // start 900 and end 1100 the range is 700 to 1000, or 750 to 1000 under a reach of 250.
  if (!bars.empty() && start < bars.front().exchange_timestamp) {
    const std::int64_t oldest = bars.front().exchange_timestamp;
    std::int64_t from = saturating_sub(start, width);
    if (reach)
      from = std::max(from, saturating_sub(oldest, *reach));
    if (from < oldest)
      return {VisibleHistoryPlanKind::Range, from, oldest};
  }
  if (!covering_required)
    return {};
  // Once the view's end reaches the live window, the latest history is reloaded as a whole instead
  // of being extended by a range.
  if (live_window_oldest && end >= *live_window_oldest)
    return {VisibleHistoryPlanKind::ReloadLatest};
  if (!bars.empty()) {
    const std::int64_t newest = bars.back().exchange_timestamp;
    // With newest 1000, a view from 850 to 950 asks for 1000 to 1050, while one from 750 to 850
    // reaches only 950 and needs nothing.
    std::int64_t to = saturating_add(end, width);
    if (reach)
      to = std::min(to, saturating_add(newest, *reach));
    if (newest < to)
      return {VisibleHistoryPlanKind::Range, newest, to};
  }
  return {};
}

BoundedHistory bound_history_bars(std::vector<market_engine::CanonicalBar> bars, HistorySpan window,
                                  std::size_t reserve) {
  // `reserve` is taken off both limits and must not exceed either, as the subtraction is unsigned.
  // Fewer than `full` bars pass untouched; otherwise exactly `keep` remain.
  const std::size_t full = BOUND_FULL_BARS - reserve;
  const std::size_t keep = BOUND_KEPT_BARS - reserve;
  const std::size_t n = bars.size();
  if (n < full)
    return {std::move(bars), false};
  const std::size_t first = window ? bound_first(bars, window->first, window->second, keep) : n - keep;
  bars.erase(bars.begin(), bars.begin() + static_cast<std::ptrdiff_t>(first));
  bars.resize(keep);
  // True when newer bars were cut off: with n 1000 and keep 100, first 470 gives 570 < 1000, while
  // first 900 keeps the newest bar.
  return {std::move(bars), first + keep < n};
}

// Keeps the numbering from stepping back within one generation when bars are replaced. With 500
// held and bars numbered 1 to 300, each gains 200 and the last becomes 500.
void continue_held_numbering(const market_engine::CanonicalSeries* stored, std::uint64_t generation,
                             std::span<market_engine::CanonicalBar> bars) {
  if (stored == nullptr || stored->generation() != generation || bars.empty())
    return;
  const std::uint64_t held = stored->last_sequence();
  const std::uint64_t last = bars.back().source_sequence;
  if (last >= held)
    return;
  // The shifted numbers end at `held`, so none of them can overflow.
  const std::uint64_t shift = held - last;
  for (market_engine::CanonicalBar& bar : bars)
    bar.source_sequence += shift;
}

void publish_consumer_history(ConsumerOutbox& outbox, market_engine::SnapshotPublication publication,
                              std::uint32_t code, const std::optional<std::string>& status_text) {
  // Copied out first, because the next statement moves the publication away.
  RealtimeState state{publication.snapshot->definition, status_text, publication.consumer,
                      publication.generation, code};
  outbox.replace_series_queue_with_snapshot(std::move(publication));
  outbox.set_slot(OutboxSlot::RealtimeState, OutboxEvent{std::move(state)});
}

void notify_history_failure(ConsumerOutboxes& outboxes, std::vector<HistoryWaiter> waiters,
                            const market_engine::SeriesDefinition& series, HistoryFailureKind kind,
                            const std::string& message, MonotonicInstant now) {
  for (const HistoryWaiter& waiter : waiters) {
    const auto outbox = outboxes.find(waiter.consumer_id);
    if (outbox == outboxes.end())
      continue;
    outbox->second.set_slot(OutboxSlot::RealtimeState,
                            OutboxEvent{RealtimeState{series, message, waiter.consumer_id,
                                                      waiter.consumer_generation, HISTORY_FAILED}});
    // Stays 0 when the request is stamped later than `now`, since a negative span would become a
    // huge unsigned number.
    std::uint64_t elapsed = 0;
    if (waiter.requested_at <= now) {
      // A monotonic span in nanoseconds always fits the milliseconds count.
      elapsed = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(now - waiter.requested_at).count());
    }
    DemandError error;
    error.code = static_cast<std::uint32_t>(kind);
    error.message = message;
    error.detail = std::string(history_failure_text(kind));
    error.series = series;
    error.consumer = waiter.consumer_id;
    error.selection_generation = waiter.consumer_generation;
    error.elapsed_millis = elapsed;
    outbox->second.set_slot(OutboxSlot::DemandError, OutboxEvent{std::move(error)});
  }
}

// Returns whether the stored bars are being refreshed. Bars of the current generation go to the
// provider's hand-off and give false. Bars of another generation give true, even when the request
// for the latest history is refused, which is pushed as a notice and not returned as an error.
foundation::Result<bool, std::string> submit_consumer_history(EngineCoordinator& coordinator,
                                                              const market_engine::SeriesDefinition& series,
                                                              std::uint64_t generation,
                                                              const market_engine::SeriesSnapshot& snapshot,
                                                              MonotonicInstant now) {
  if (snapshot.generation == generation) {
    auto handed = series.provider_id == market_engine::HYPERLIQUID_PROVIDER
                      ? hand_off_cached_hyperliquid(coordinator, series, snapshot)
                      : hand_off_cached_rithmic(coordinator, series, snapshot);
    if (!handed)
      return foundation::fail(std::move(handed).error());
    return false;
  }
  HistoryRange latest;
  if (auto submitted = submit_provider_history(coordinator, series, generation, latest, now); !submitted)
    push_series_notice(coordinator, series, std::string(submitted.error()));
  return true;
}

// Only the first waiter of a series triggers a request; later ones join its list. On refusal the
// list is removed before its waiters are told, so the next call finds no entry and asks again.
void wait_for_consumer_history(EngineCoordinator& coordinator, market_engine::ConsumerId consumer,
                               std::uint64_t selection_generation,
                               const market_engine::SeriesDefinition& series, std::uint64_t generation,
                               MonotonicInstant requested_at) {
  if (auto outbox = coordinator.outboxes.find(consumer); outbox != coordinator.outboxes.end())
    outbox->second.set_slot(
        OutboxSlot::RealtimeState,
        OutboxEvent{RealtimeState{series, std::nullopt, consumer, selection_generation, SERIES_NOT_STORED}});
  auto [entry, created] = coordinator.history_waiters.try_emplace(series);
  entry->second.push_back(HistoryWaiter{consumer, selection_generation, requested_at});
  if (!created)
    return;
  auto parked = park_retry(coordinator, series, generation, requested_at);
  if (parked)
    return;
  std::vector<HistoryWaiter> waiters = std::move(entry->second);
  coordinator.history_waiters.erase(entry);
  notify_history_failure(coordinator.outboxes, std::move(waiters), series,
                         submission_failure_kind(coordinator, series, parked.error()),
                         std::string(parked.error()), requested_at);
}

foundation::Result<void, std::string> consumer_history(EngineCoordinator& coordinator,
                                                       market_engine::ConsumerId consumer,
                                                       std::uint64_t selection_generation, std::int64_t start,
                                                       std::int64_t end, MonotonicInstant now) {
  const market_engine::ConsumerEntry* entry = coordinator.engine.find_consumer(consumer);
  if (entry == nullptr)
    return foundation::fail(std::string(CONSUMER_UNAVAILABLE));
  // A request from a superseded selection, a suspended consumer or one without a series is dropped
  // as a success.
  if (entry->selection_generation != selection_generation || entry->suspension != 0 || !entry->series)
    return {};
  const market_engine::SeriesDefinition series = *entry->series;
  // When coverage names another consumer or selection, that one steers the shared series and this
  // view requests nothing.
  if (const auto driver = coordinator.engine.series_coverage(series);
      driver && (driver->consumer != consumer || driver->selection_generation != selection_generation))
    return {};
  const market_engine::SharedSeriesSnapshot snapshot = coordinator.engine.series_bars(series);
  if (!snapshot)
    return {};
  auto generation = check_series_definition(coordinator, series);
  if (!generation)
    return foundation::fail(std::move(generation).error());
  const HistoryKey key{series, generation.value()};
  const bool required = coordinator.covering_history_required.contains(key);
  const auto span = live_window_span(coordinator, series);
  const VisibleHistoryPlan plan =
      plan_visible_history(series.cadence, snapshot->bar_span(), start, end, required,
                           span ? std::optional(span->first) : std::nullopt);
  switch (plan.kind) {
    case VisibleHistoryPlanKind::Nothing:
      return {};
    case VisibleHistoryPlanKind::Range: {
      HistoryRange range{std::pair{plan.start, plan.end}};
      if (auto submitted = submit_provider_history(coordinator, series, key.generation, range, now);
          !submitted)
        return foundation::fail(std::string(submitted.error()));
      return {};
    }
    case VisibleHistoryPlanKind::ReloadLatest: {
      // The reload begins before the submission, so a refusal must be followed by resuming live.
      // The Range case has changed nothing by then and just returns the error.
      begin_covering_reload(coordinator, series);
      HistoryRange latest;
      if (auto submitted = submit_provider_history(coordinator, series, key.generation, latest, now);
          !submitted) {
        (void)resume_live_after_failed_reload(coordinator, series);
        return foundation::fail(std::string(submitted.error()));
      }
      return {};
    }
  }
  return {};
}

}  // namespace torvelane::market_runtime
