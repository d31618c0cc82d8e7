/*
 * Decides what becomes of a request for historical bars: sent to the provider's worker, dropped as
 * already covered, queued behind one in flight, or refused. The decisions rest on maps in the
 * coordinator keyed by series and generation, so requests for one key affect each other. The
 * checks run from retry cool-down through known empty ranges to the in-flight entry, and the send
 * comes last. Retries and queued windows go back through the same submission path.
 */
#include "market_runtime/history_submission.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "market_engine/saturating.hpp"
#include "market_runtime/history_completion.hpp"

namespace torvelane::market_runtime {

namespace {

constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;

HistoryWindow window_of(const HistoryRange& range) {
  return range ? HistoryWindow::range(range->first, range->second) : HistoryWindow::latest();
}

// C++ division truncates toward zero, so a nonzero remainder with differing signs needs one less:
// -7 / 2 truncates to -3, and this returns -4. The denominator must not be zero.
std::int64_t floor_div(std::int64_t numerator, std::int64_t denominator) {
  const std::int64_t quotient = numerator / denominator;
  return (numerator % denominator != 0 && (numerator < 0) != (denominator < 0)) ? quotient - 1 : quotient;
}

}  // namespace

// A range in a seconds cadence asks for its span divided by the interval, rounded up: 150 s of 60
// s bars gives 3, plus the margin. The margin is added after the cap, so the result may exceed
// RANGE_BAR_LIMIT_MAX by that much.
std::uint64_t history_bar_limit(const HistoryWindow& window, market_engine::BarCadence cadence) noexcept {
  if (window.kind == HistoryWindowKind::Latest)
    return LATEST_BAR_LIMIT;
  if (cadence.kind != market_engine::BarCadenceKind::Seconds)
    return RANGE_BAR_LIMIT_DEFAULT;
  std::int64_t interval = static_cast<std::int64_t>(cadence.count) * NANOS_PER_SECOND;
  // A cadence count of zero would otherwise divide by zero below.
  if (interval == 0)
    interval = 1;
  // Adding interval - 1 turns the floor division into rounding up, and the saturating steps keep
  // extreme bounds from overflowing.
  const std::int64_t span = market_engine::saturating_add(
      market_engine::saturating_sub(window.end_nanos, window.start_nanos), interval - 1);
  const std::int64_t bars = floor_div(span, interval);
  // Reached when the end lies a full interval or more before the start. A negative count cast to
  // unsigned would become huge and hit the cap.
  if (bars < 0)
    return RANGE_BAR_LIMIT_DEFAULT;
  return std::min(static_cast<std::uint64_t>(bars), RANGE_BAR_LIMIT_MAX) + RANGE_BAR_MARGIN;
}

// Success does not mean that a request was sent: covered, cooled-down and queued windows return it
// too. The window is also an output, since its bounds may be trimmed in place.
HistoryOutcome submit_provider_history(EngineCoordinator& coordinator,
                                       const market_engine::SeriesDefinition& series,
                                       std::uint64_t generation, HistoryRange& window, MonotonicInstant now) {
  if (!coordinator.engine.providers().check_stream_support(
          series.provider_id, market_engine::MarketDataStreamKind::HistoricalBars))
    return foundation::fail(HISTORY_UNSUPPORTED);
  const HistoryKey key{series, generation};

  // A cooled-down key refuses the same window until its deadline; any other
  // submission lifts the cool-down.
  if (auto retry = coordinator.history_retries.find(key);
      retry != coordinator.history_retries.end() && retry->second.attempts > HISTORY_RETRY_ATTEMPTS_MAX) {
    if (retry->second.window == window_of(window) && now < retry->second.deadline)
      return {};
    coordinator.history_retries.erase(retry);
  }

  if (window) {
    if (auto empty = coordinator.empty_history_ranges.find(key);
        empty != coordinator.empty_history_ranges.end()) {
      const auto [low, high] = empty->second;
      auto& [start, end] = *window;
      if (low <= start && end <= high)
        return {};
      // Trims only an overlap at one edge. With 100..200 known empty, 50..150 becomes 50..100 and
      // 150..250 becomes 200..250, while 50..250 stays whole because cutting out the middle would
      // leave two ranges.
      if (start < low && low < end && end <= high) {
        end = low;
      } else if (low <= start && start < high && high < end) {
        start = high;
      }
    }
  }

  if (auto in_flight = coordinator.history_in_flight.find(key);
      in_flight != coordinator.history_in_flight.end()) {
    const HistoryWindow& sent = in_flight->second;
    if (window && sent.kind == HistoryWindowKind::Range) {
      auto& [start, end] = *window;
      if (sent.start_nanos <= start && end <= sent.end_nanos)
        return {};
      // With 100..200 in flight, 50..150 is queued as 50..100. A window running past the end of
      // the sent one is queued untrimmed.
      if (start < sent.start_nanos && sent.start_nanos < end && end <= sent.end_nanos)
        end = sent.start_nanos;
    }
    const HistoryWindow request = window_of(window);
    // Each key has one queued slot. A latest request replaces a queued range and is not replaced
    // by one; two ranges merge into one that spans both, so 10..20 and 40..50 become 10..50, gap
    // included.
    auto [queued, inserted] = coordinator.history_queued.try_emplace(key, request);
    if (!inserted && queued->second.kind == HistoryWindowKind::Range) {
      if (request.kind == HistoryWindowKind::Latest) {
        queued->second = request;
      } else {
        queued->second.start_nanos = std::min(queued->second.start_nanos, request.start_nanos);
        queued->second.end_nanos = std::max(queued->second.end_nanos, request.end_nanos);
      }
    }
    return {};
  }

  HistoryRequest request;
  request.window = window_of(window);
  request.series = series;
  request.session_generation = generation;
  request.bar_limit = history_bar_limit(request.window, series.cadence);
  if (series.provider_id == market_engine::RITHMIC_PROVIDER ||
      series.provider_id == market_engine::HYPERLIQUID_PROVIDER) {
    if (auto installed =
            coordinator.instrument_catalog.find(InstrumentKey{series.provider_id, series.instrument_id});
        installed != coordinator.instrument_catalog.end())
      request.instrument = installed->second;
  }
  const auto handles = coordinator.providers.find(series.provider_id);
  if (handles == coordinator.providers.end() || handles->second.history_requests == nullptr)
    return foundation::fail(HISTORY_RUNTIME_UNAVAILABLE);
  // Taken before the move below, because the request no longer belongs to this function
  // afterwards.
  CancelFlag cancel = request.cancel_flag;
  auto sent = handles->second.history_requests->try_send(std::move(request));
  if (!sent) {
    return foundation::fail(sent.error() == foundation::TrySendError::Full ? HISTORY_CAPACITY_EXHAUSTED
                                                                           : HISTORY_WORKER_UNAVAILABLE);
  }
  // Recorded only after a successful send, so a full or closed channel leaves no in-flight entry
  // that would make later requests queue.
  coordinator.history_in_flight.insert_or_assign(key, window_of(window));
  // A replaced flag is only released: the request it belonged to was answered.
  coordinator.history_cancel_flags.insert_or_assign(key, std::move(cancel));
  return {};
}

HistoryOutcome park_retry(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series,
                          std::uint64_t generation, MonotonicInstant now) {
  // A failed fetch is asked for again on its own schedule, never sooner: a
  // retry that is not due yet is left to the coordinator loop, and those who
  // wait for history given up a moment ago hear so at once, instead of from
  // a request that is not sent.
  if (auto retry = coordinator.history_retries.find(HistoryKey{series, generation});
      retry != coordinator.history_retries.end() && retry->second.attempts != 0 &&
      retry->second.window.kind == HistoryWindowKind::Latest && now < retry->second.deadline) {
    if (retry->second.attempts > HISTORY_RETRY_ATTEMPTS_MAX && coordinator.history_waiters.contains(series))
      publish_history_unavailable(coordinator, series, now);
    return {};
  }
  HistoryRange latest;
  auto outcome = submit_provider_history(coordinator, series, generation, latest, now);
  // Only a full channel is turned into a parked retry; other errors go back to the caller. An
  // entry already present keeps its attempts and deadline, and a new one starts at zero attempts,
  // which the check above does not hold back.
  if (outcome || outcome.error() != HISTORY_CAPACITY_EXHAUSTED)
    return outcome;
  coordinator.history_retries.try_emplace(
      HistoryKey{series, generation},
      HistoryRetry{saturating_add(now, HISTORY_RETRY_DELAY), 0, HistoryWindow::latest()});
  return {};
}

HistoryOutcome submit_queued(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series,
                             std::uint64_t generation, MonotonicInstant now) {
  const auto queued = coordinator.history_queued.find(HistoryKey{series, generation});
  if (queued == coordinator.history_queued.end())
    return {};
  // Copied and erased before submitting, since submission may fill the same slot again. While the
  // key still has an in-flight entry, the window just returns to the queue or is dropped as
  // covered.
  const HistoryWindow window = queued->second;
  coordinator.history_queued.erase(queued);
  HistoryRange range;
  if (window.kind == HistoryWindowKind::Range)
    range.emplace(window.start_nanos, window.end_nanos);
  return submit_provider_history(coordinator, series, generation, range, now);
}

}  // namespace torvelane::market_runtime
