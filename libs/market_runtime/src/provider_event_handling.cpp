#include "market_runtime/provider_event_handling.hpp"

#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/deadline.hpp"
#include "market_runtime/consumer_pushes.hpp"
#include "market_runtime/history_submission.hpp"
#include "market_runtime/live_fan_out.hpp"
#include "market_runtime/live_publication.hpp"
#include "market_runtime/order_book_updates.hpp"
#include "market_runtime/price_alert_evaluation.hpp"
#include "market_runtime/realtime.hpp"
#include "market_runtime/session_transitions.hpp"

namespace torvelane::market_runtime {

namespace {

constexpr std::string_view RITHMIC = market_engine::RITHMIC_PROVIDER;
constexpr std::string_view HYPERLIQUID = market_engine::HYPERLIQUID_PROVIDER;

constexpr std::string_view RITHMIC_FAILURE_TEXTS[] = {
    "Rithmic transport connection failed",
    "Rithmic authentication was rejected",
    "Rithmic account requires an agreement before market data can stream",
    "Rithmic Test system is unavailable for this account",
    "Rithmic protocol schema does not match the installed provider kit",
    "Rithmic heartbeat response timed out",
    "Rithmic market-data stream stopped producing messages",
    "Rithmic market-data sequence continuity was lost",
    "Rithmic callback queue overflowed before market data could be consumed",
    "Rithmic sent market data that failed protocol validation",
};
constexpr std::uint8_t RITHMIC_FAILURE_CLASSES = std::size(RITHMIC_FAILURE_TEXTS);

bool is_failure_class(std::uint8_t failure_class) noexcept {
  return failure_class < RITHMIC_FAILURE_CLASSES;
}

// The series again awaits covering history of `generation`, as a fresh one would.
void reset_for_session(RithmicLiveSeries& live, std::uint64_t generation) {
  live.live_session_generation = generation;
  live.forming_sequence.reset();
  live.last_trade_generation.reset();
  live.last_trade_sequence.reset();
  live.window.clear();
  live.buffered_trades.clear();
  live.transitions.clear();
  live.handoff_watermark_nanos = std::numeric_limits<std::int64_t>::min();
  live.session_live = false;
  live.publication_pending = false;
  live.covering_history = CoveringHistory::Absent;
  // The next trade opens a new bar.
  if (live.bar_rule.kind == LiveBarRuleKind::TickCount)
    live.bar_rule.ticks_in_bar = live.bar_rule.ticks_per_bar;
}

void reset_for_session(HyperliquidLiveSeries& live, std::uint64_t generation) {
  live.live_session_generation = generation;
  live.forming_bar.reset();
  live.window.clear();
  live.buffered_candles.clear();
  live.transitions.clear();
  live.session_live = false;
  live.publication_pending = false;
  live.covering_history = CoveringHistory::Absent;
}

void drop_pending_live_data(RithmicLiveSeries& live) {
  live.buffered_trades.clear();
}

void drop_pending_live_data(HyperliquidLiveSeries& live) {
  live.buffered_candles.clear();
}

// The provider's history retries and cool-downs move from the sessions that
// ended to the one that begins: attempts are counted per series, not per
// connection, or every reconnect would start the count again.
void carry_history_retries(EngineCoordinator& coordinator, std::string_view provider, std::uint64_t to) {
  std::vector<std::pair<market_engine::SeriesDefinition, HistoryRetry>> carried;
  for (auto entry = coordinator.history_retries.begin(); entry != coordinator.history_retries.end();) {
    if (entry->first.generation < to && entry->first.definition.provider_id == provider) {
      carried.emplace_back(entry->first.definition, entry->second);
      entry = coordinator.history_retries.erase(entry);
    } else {
      ++entry;
    }
  }
  for (auto& [series, retry] : carried)
    coordinator.history_retries.insert_or_assign(HistoryKey{std::move(series), to}, retry);
}

// A new session generation: the registry follows. When a session came before
// it, the provider's history of older generations is abandoned and every live
// series of an older generation reloads its covering history for the new one.
// The registry may hold the generation already: an installed instrument of a
// later session (a saved workspace's) begins it before the runtime connects
// in it, and the series and history of the runtime's older session are then
// left behind just the same.
template <typename Map>
void session_started(EngineCoordinator& coordinator, std::string_view provider, std::uint64_t generation,
                     Map& live_series, std::string_view reloading_text) {
  if (generation == 0)
    return;
  market_engine::ProviderRegistry& registry = coordinator.engine.providers();
  const market_engine::ProviderEntry* entry = registry.find(provider);
  const std::uint64_t current = entry == nullptr ? 0 : entry->session.generation;
  if (generation < current)
    return;
  if (generation > current && !registry.begin_session(provider, generation))
    return;
  if (current != 0) {
    for (const auto& [key, flag] : coordinator.history_cancel_flags) {
      if (key.definition.provider_id == provider && key.generation < generation)
        flag->store(true, std::memory_order_release);
    }
    std::vector<market_engine::SeriesDefinition> keys;
    keys.reserve(live_series.size());
    for (const auto& [series, live] : live_series) {
      if (live.live_session_generation < generation)
        keys.push_back(series);
    }
    const std::string text(reloading_text);
    for (const auto& series : keys) {
      if (auto live = live_series.find(series); live != live_series.end())
        reset_for_session(live->second, generation);
      push_series_state(coordinator, series, text);
    }
    carry_history_retries(coordinator, provider, generation);
    const MonotonicInstant now = foundation::MonotonicClock::now();
    for (const auto& series : keys)
      (void)park_retry(coordinator, series, generation, now);
  }
  if (registry.set_session_state(provider, generation, SESSION_STATE_CONNECTING))
    push_provider_state(coordinator, provider, std::nullopt);
}

// A trade whose identity does not match its session: the session recovers
// and no live series keeps what it gathered for publication.
template <typename Map>
void recover_identity(EngineCoordinator& coordinator, std::uint64_t generation, Map& live_series,
                      void (*interrupted)(EngineCoordinator&, std::uint64_t, const std::string&),
                      std::string_view text) {
  interrupted(coordinator, generation, std::string(text));
  for (auto& [series, live] : live_series) {
    live.publication_pending = false;
    live.covering_history = CoveringHistory::Absent;
    drop_pending_live_data(live);
    live.transitions.clear();
  }
}

bool is_trade_of_session(const market_engine::CanonicalTrade& trade, std::string_view provider,
                         std::uint64_t generation) {
  return trade.metadata.provider_id == provider && trade.metadata.revision == generation;
}

// Records the trade in its instrument's recent trades, when it has a runtime
// book, and sends the book again when that changed.
void record_book_trade(EngineCoordinator& coordinator, std::string_view provider,
                       const market_engine::CanonicalTrade& trade) {
  if (coordinator.order_books.empty())
    return;
  const auto book =
      coordinator.order_books.find(InstrumentKey{std::string(provider), trade.metadata.instrument_id});
  if (book == coordinator.order_books.end())
    return;
  const market_engine::ProviderInstrument& instrument = book->second.instrument;
  const market_engine::WindowInstrument identity{instrument.provider, instrument.instrument_id,
                                                 instrument.entitlement_id};
  if (book->second.recent_events.record_market_event(identity, trade))
    push_order_book(coordinator, provider, trade.metadata.instrument_id);
}

void reset_and_push_books(EngineCoordinator& coordinator, std::string_view provider) {
  for (const InstrumentKey& key : reset_provider_order_books(coordinator, provider))
    push_order_book(coordinator, key.first, key.second);
}

// A trade of the current session whose identity matches it; a mismatch
// recovers the session.
bool accepted_rithmic_trade(EngineCoordinator& coordinator, std::uint64_t generation,
                            const market_engine::CanonicalTrade& trade) {
  if (!is_current_session(coordinator, RITHMIC, generation))
    return false;
  if (!is_trade_of_session(trade, RITHMIC, generation)) {
    recover_identity(coordinator, generation, coordinator.rithmic_live_series, &rithmic_session_interrupted,
                     RITHMIC_IDENTITY_RECOVERY);
    return false;
  }
  return true;
}

// The gateway repeats the last trade on every subscription start, so after a
// reconnect it is one the bars, volumes and recent trades already hold, under
// a new trade id: it moves the last price only.
void rithmic_snapshot_trade(EngineCoordinator& coordinator, std::uint64_t generation,
                            const market_engine::CanonicalTrade& trade) {
  if (accepted_rithmic_trade(coordinator, generation, trade))
    check_price_alerts(coordinator, trade);
}

void rithmic_trade(EngineCoordinator& coordinator, std::uint64_t generation,
                   const market_engine::CanonicalTrade& trade) {
  if (!accepted_rithmic_trade(coordinator, generation, trade))
    return;
  check_price_alerts(coordinator, trade);
  record_book_trade(coordinator, RITHMIC, trade);
  // Stays empty, and so unallocated, while every series folds the trade.
  std::vector<LiveSeriesFailure> failures;
  fan_out_rithmic_trade(coordinator.rithmic_live_series, generation, trade, failures);
  if (failures.empty())
    return;
  const MonotonicInstant now = foundation::MonotonicClock::now();
  for (const LiveSeriesFailure& failure : failures)
    (void)require_rithmic_covering_history(coordinator, failure.series, generation,
                                           RITHMIC_AGGREGATION_REQUIRES_HISTORY, now);
}

void forget_rithmic_selections(EngineCoordinator& coordinator) {
  coordinator.rithmic_selections_applied.reset();
  coordinator.rithmic_selections_pending.reset();
}

bool rithmic_needed(const EngineCoordinator& coordinator) {
  return !coordinator.rithmic_live_series.empty() ||
         PriceAlerts::has_active_alert(coordinator.price_alert_index, RITHMIC);
}

void rithmic_session_ended(EngineCoordinator& coordinator, std::uint64_t generation,
                           std::uint8_t failure_class) {
  if (coordinator.rithmic_idle_stop_generation != 0 &&
      coordinator.rithmic_idle_stop_generation == generation) {
    coordinator.rithmic_idle_stop_generation = 0;
    forget_rithmic_selections(coordinator);
    if (!rithmic_needed(coordinator)) {
      (void)coordinator.engine.providers().end_session(RITHMIC, generation);
      push_provider_state(coordinator, RITHMIC, std::nullopt);
      return;
    }
    // Demand came back while the session was stopping.
    (void)reconcile_provider_subscriptions(coordinator);
    rithmic_session_interrupted(coordinator, generation, std::string(RITHMIC_IDLE_STOP_OVERLAP));
    return;
  }
  // The next reconciliation sends the worker the complete list again.
  forget_rithmic_selections(coordinator);
  if (!is_failure_class(failure_class)) {
    rithmic_session_interrupted(coordinator, generation, std::string(RITHMIC_SESSION_RECOVERING));
  } else if (is_current_session(coordinator, RITHMIC, generation)) {
    PriceAlerts::reset_provider(coordinator.price_alert_index, coordinator.price_alert_last_prices, RITHMIC);
    if (coordinator.engine.providers().set_session_state(RITHMIC, generation, SESSION_STATE_FAILED)) {
      push_provider_state(coordinator, RITHMIC, std::string(rithmic_failure_text(failure_class)));
      for (auto& [series, live] : coordinator.rithmic_live_series)
        live.session_live = false;
      reset_and_push_books(coordinator, RITHMIC);
    }
  }
  if (rithmic_failure_recoverable(failure_class) && rithmic_needed(coordinator))
    (void)reconcile_provider_subscriptions(coordinator);
}

void hyperliquid_candle(EngineCoordinator& coordinator, std::uint64_t generation,
                        const HyperliquidCandle& candle) {
  if (!is_current_session(coordinator, HYPERLIQUID, generation))
    return;
  std::vector<LiveSeriesFailure> failures;
  fan_out_hyperliquid_candle(coordinator.hyperliquid_live_series, generation, candle, failures);
  if (failures.empty())
    return;
  const MonotonicInstant now = foundation::MonotonicClock::now();
  for (const LiveSeriesFailure& failure : failures)
    (void)require_hyperliquid_covering_history(coordinator, failure.series, generation,
                                               HYPERLIQUID_CANDLE_REQUIRES_HISTORY, now);
}

void hyperliquid_trades(EngineCoordinator& coordinator, std::uint64_t generation,
                        const std::vector<market_engine::CanonicalTrade>& trades) {
  // Checked per trade: a recovery within the batch keeps the session's
  // generation, so the later trades of the batch are still taken.
  for (const market_engine::CanonicalTrade& trade : trades) {
    if (!is_current_session(coordinator, HYPERLIQUID, generation))
      continue;
    if (!is_trade_of_session(trade, HYPERLIQUID, generation)) {
      recover_identity(coordinator, generation, coordinator.hyperliquid_live_series,
                       &hyperliquid_session_interrupted, HYPERLIQUID_IDENTITY_RECOVERY);
      continue;
    }
    // Hyperliquid bars come from candles; trades feed alerts and books only.
    check_price_alerts(coordinator, trade);
    record_book_trade(coordinator, HYPERLIQUID, trade);
  }
}

bool has_provider_books(const EngineCoordinator& coordinator, std::string_view provider) {
  for (const auto& [key, book] : coordinator.order_books) {
    if (key.first == provider)
      return true;
  }
  return false;
}

void hyperliquid_session_ended(EngineCoordinator& coordinator, std::uint64_t generation) {
  // The end of a session the engine has moved past says nothing of what the
  // live thread streams now, in the newer one.
  if (is_current_session(coordinator, HYPERLIQUID, generation))
    coordinator.hyperliquid_subscriptions_active = false;
  if (coordinator.hyperliquid_idle_stop_generation != 0 &&
      coordinator.hyperliquid_idle_stop_generation == generation) {
    coordinator.hyperliquid_idle_stop_generation = 0;
    // Only Hyperliquid's own books keep its session wanted; a Rithmic book
    // must not turn the end of an idle stop into a restart.
    if (coordinator.hyperliquid_live_series.empty() && !has_provider_books(coordinator, HYPERLIQUID) &&
        !PriceAlerts::has_active_alert(coordinator.price_alert_index, HYPERLIQUID)) {
      coordinator.hyperliquid_subscriptions_dirty = false;
      (void)coordinator.engine.providers().end_session(HYPERLIQUID, generation);
      push_provider_state(coordinator, HYPERLIQUID, std::nullopt);
      return;
    }
    // Demand came back while the session was stopping: the wanted
    // subscriptions go to the runtime again.
    coordinator.hyperliquid_subscriptions_dirty = true;
    hyperliquid_session_interrupted(coordinator, generation, std::string(HYPERLIQUID_IDLE_STOP_OVERLAP));
    return;
  }
  hyperliquid_session_interrupted(coordinator, generation, std::string(HYPERLIQUID_SESSION_RECOVERING));
}

void catalogue_refresh_degraded(EngineCoordinator& coordinator, const std::string& error) {
  const market_engine::ProviderEntry* entry = coordinator.engine.providers().find(HYPERLIQUID);
  // One line per episode, and only while the session streams.
  if (entry == nullptr || entry->session.generation == 0 || entry->session.state != SESSION_STATE_STREAMING ||
      coordinator.hyperliquid_catalog_degraded_generation != 0)
    return;
  coordinator.hyperliquid_catalog_degraded_generation = entry->session.generation;
  std::string line = std::string(HYPERLIQUID_CATALOG_REFRESH_DEGRADED) + error;
  std::fprintf(stderr, "%s\n", line.c_str());
  // Every pane's instrument search leans on the catalogue, so every pane is told.
  push_engine_error(coordinator, 0, std::move(line));
}

}  // namespace

std::string_view rithmic_failure_text(std::uint8_t failure_class) noexcept {
  return is_failure_class(failure_class) ? RITHMIC_FAILURE_TEXTS[failure_class] : RITHMIC_SESSION_RECOVERING;
}

bool rithmic_failure_recoverable(std::uint8_t failure_class) noexcept {
  switch (failure_class) {
    case 0:
    case 5:
    case 6:
    case 7:
    case 8:
      return true;
    default:
      return !is_failure_class(failure_class);
  }
}

void handle_rithmic_live_event(EngineCoordinator& coordinator, RithmicLiveEvent event) {
  const std::uint64_t generation = event.session_generation;
  switch (event.kind) {
    case RithmicLiveEventKind::SessionStarted:
      session_started(coordinator, RITHMIC, generation, coordinator.rithmic_live_series,
                      RITHMIC_SESSION_CHANGED);
      return;
    case RithmicLiveEventKind::SessionStreaming:
    case RithmicLiveEventKind::Heartbeat:
      rithmic_session_streaming(coordinator, generation);
      return;
    case RithmicLiveEventKind::Trade:
      if (const auto* trade = std::get_if<market_engine::CanonicalTrade>(&event.payload))
        rithmic_trade(coordinator, generation, *trade);
      return;
    case RithmicLiveEventKind::SnapshotTrade:
      if (const auto* trade = std::get_if<market_engine::CanonicalTrade>(&event.payload))
        rithmic_snapshot_trade(coordinator, generation, *trade);
      return;
    case RithmicLiveEventKind::Quote:
      if (const auto* quote = std::get_if<market_engine::TopOfBookQuote>(&event.payload))
        apply_top_of_book_quote(coordinator, RITHMIC, generation, *quote);
      return;
    case RithmicLiveEventKind::Depth:
      if (const auto* depth = std::get_if<market_engine::DepthUpdate>(&event.payload))
        apply_depth_snapshot(coordinator, RITHMIC, generation, *depth);
      return;
    case RithmicLiveEventKind::SessionRecovering:
      rithmic_session_interrupted(coordinator, generation,
                                  std::string(rithmic_failure_text(event.failure_class)));
      return;
    case RithmicLiveEventKind::SessionEnded:
      rithmic_session_ended(coordinator, generation, event.failure_class);
      return;
  }
}

namespace {

// The record a payload carries, by value or shared.
template <typename Record>
const Record* live_record(const LivePayload& payload) {
  if (const auto* record = std::get_if<Record>(&payload))
    return record;
  const auto* shared = std::get_if<std::shared_ptr<const Record>>(&payload);
  return shared != nullptr ? shared->get() : nullptr;
}

}  // namespace

void handle_hyperliquid_live_event(EngineCoordinator& coordinator, HyperliquidLiveEvent event) {
  const std::uint64_t generation = event.session_generation;
  switch (event.kind) {
    case HyperliquidLiveEventKind::SessionStarted:
      session_started(coordinator, HYPERLIQUID, generation, coordinator.hyperliquid_live_series,
                      HYPERLIQUID_SESSION_CHANGED);
      return;
    case HyperliquidLiveEventKind::SessionStreaming:
    case HyperliquidLiveEventKind::Heartbeat:
      if (is_current_session(coordinator, HYPERLIQUID, generation))
        coordinator.hyperliquid_connect_failure.reset();
      hyperliquid_session_streaming(coordinator, generation);
      return;
    case HyperliquidLiveEventKind::Candle:
      if (const auto* candle = std::get_if<HyperliquidCandle>(&event.payload))
        hyperliquid_candle(coordinator, generation, *candle);
      return;
    case HyperliquidLiveEventKind::Trades:
      if (const auto* trades = std::get_if<std::vector<market_engine::CanonicalTrade>>(&event.payload))
        hyperliquid_trades(coordinator, generation, *trades);
      return;
    case HyperliquidLiveEventKind::Quote:
      if (const auto* quote = live_record<market_engine::TopOfBookQuote>(event.payload))
        apply_top_of_book_quote(coordinator, HYPERLIQUID, generation, *quote);
      return;
    case HyperliquidLiveEventKind::Depth:
      if (const auto* depth = live_record<market_engine::DepthUpdate>(event.payload))
        apply_depth_snapshot(coordinator, HYPERLIQUID, generation, *depth);
      return;
    case HyperliquidLiveEventKind::SessionRecovering:
      // A failed connection attempt carries its reason.
      if (const auto* reason = std::get_if<std::string>(&event.payload);
          reason != nullptr && is_current_session(coordinator, HYPERLIQUID, generation))
        coordinator.hyperliquid_connect_failure = *reason;
      hyperliquid_session_interrupted(coordinator, generation, std::string(HYPERLIQUID_SESSION_RECOVERING));
      return;
    case HyperliquidLiveEventKind::SessionEnded:
      hyperliquid_session_ended(coordinator, generation);
      return;
  }
}

void handle_catalogue_reply(EngineCoordinator& coordinator, std::string_view provider, CatalogueReply reply) {
  const bool hyperliquid = provider == HYPERLIQUID;
  // A Hyperliquid answer shows the catalogue works again.
  const auto answered = [&](const std::string& key) {
    if (hyperliquid && key == HYPERLIQUID)
      coordinator.hyperliquid_catalog_degraded_generation = 0;
  };
  if (auto* search = std::get_if<InstrumentSearchResult>(&reply)) {
    answered(search->provider);
    coordinator.deliver_instrument_search(std::move(*search));
  } else if (auto* selection = std::get_if<InstrumentSelectionResult>(&reply)) {
    answered(selection->provider);
    coordinator.complete_instrument_selection(std::move(*selection));
  } else if (auto* rejection = std::get_if<InstrumentRequestRejected>(&reply)) {
    coordinator.reject_instrument_request(std::move(*rejection));
  } else if (auto* degraded = std::get_if<CatalogueRefreshDegraded>(&reply);
             degraded != nullptr && hyperliquid) {
    catalogue_refresh_degraded(coordinator, degraded->error);
  }
}

}  // namespace torvelane::market_runtime
