/*
 * Matches the live series and the provider subscriptions to what clients currently demand.
 * accept_upstream_subscription adds a series to its provider's live map;
 * reconcile_after_demand_change removes what is no longer wanted and asks idle live workers to
 * stop. Rithmic gets a full list of selections, compared with the last one applied, while
 * Hyperliquid changes only mark the subscriptions dirty here. All state lives in the
 * EngineCoordinator, and demand has to be updated in the engine before these functions are called,
 * since they read it from there.
 */
#include "market_runtime/realtime.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "hyperliquid_market/candles.hpp"
#include "market_runtime/series_checks.hpp"

namespace torvelane::market_runtime {

namespace {

constexpr std::uint8_t SESSION_STREAMING = 2;
// 11 is 8 + 2 + 1, so it includes DEPTH_BIT but not QUOTES_BIT.
constexpr market_engine::StreamSet BARS_TRADES_DEPTH = 11;
constexpr market_engine::StreamSet QUOTES_BIT = 4;
constexpr market_engine::StreamSet DEPTH_BIT = 8;

// Positions in MarketSelection::streams.
enum Stream : std::size_t { TRADES = 0, QUOTES = 1, DEPTH = 2 };

// The provider's current session generation, or 0 without one.
std::uint64_t current_generation(const EngineCoordinator& coordinator, std::string_view provider) {
  const market_engine::ProviderEntry* entry = coordinator.engine.providers().find(provider);
  if (entry == nullptr || !entry->active)
    return 0;
  return entry->session.generation;
}

bool session_streaming(const EngineCoordinator& coordinator, std::string_view provider) {
  const market_engine::ProviderEntry* entry = coordinator.engine.providers().find(provider);
  return entry != nullptr && entry->active && entry->session.generation != 0 &&
         entry->session.state == SESSION_STREAMING;
}

// Raises the flag for each history key of the series, whatever its generation. The entries stay in
// the map; only the flags change.
void cancel_series_history(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series) {
  for (const auto& [key, flag] : coordinator.history_cancel_flags) {
    if (key.definition == series)
      flag->store(true, std::memory_order_release);
  }
}

bool has_active_alert(EngineCoordinator& coordinator, std::string_view provider) {
  return PriceAlerts::has_active_alert(coordinator.price_alert_index, provider);
}

// The provider's current session matches the key's generation.
bool session_matches(const EngineCoordinator& coordinator, const HistoryKey& key) {
  // Generation 0 stands for no active session, so it must not match, not even a key that carries 0
  // itself.
  const std::uint64_t generation = current_generation(coordinator, key.definition.provider_id);
  return generation != 0 && generation == key.generation;
}

RealtimeOutcome accept_rithmic(EngineCoordinator& coordinator,
                               const market_engine::SeriesDefinition& series) {
  // A series that is already live skips the checks and goes straight to the reconcile, which picks
  // up any change in its demanded streams.
  if (!coordinator.rithmic_live_series.contains(series)) {
    const auto installed =
        coordinator.instrument_catalog.find(InstrumentKey{series.provider_id, series.instrument_id});
    if (installed == coordinator.instrument_catalog.end())
      return foundation::fail(std::string(RITHMIC_INSTRUMENT_NOT_INSTALLED));
    auto generation = check_series_definition(coordinator, series);
    if (!generation)
      return foundation::fail(std::move(generation).error());
    auto live = RithmicLiveSeries::make(series, generation.value(), installed->second.venue_id);
    // Accepted without live bars, the series would never go live; the client is told why instead.
    if (!live)
      return foundation::fail(std::string(RITHMIC_CALENDAR_LIVE_UNSUPPORTED));
    // Taken from the session as it is now, so a series added in mid-session starts out live.
    live->session_live = session_streaming(coordinator, series.provider_id);
    coordinator.rithmic_live_series.insert_or_assign(series, std::move(*live));
  }
  return reconcile_provider_subscriptions(coordinator);
}

// Unlike the Rithmic path, the checks run even for a series that is already live, and nothing is
// sent to the worker here.
RealtimeOutcome accept_hyperliquid(EngineCoordinator& coordinator,
                                   const market_engine::SeriesDefinition& series) {
  auto installed = require_hyperliquid_instrument(coordinator.instrument_catalog, series);
  if (!installed)
    return foundation::fail(std::move(installed).error());
  auto interval = hyperliquid_market::hyperliquid_candle_interval(series.cadence);
  if (!interval)
    return foundation::fail(std::string(HYPERLIQUID_INTERVAL_UNAVAILABLE));
  auto generation = check_series_definition(coordinator, series);
  if (!generation)
    return foundation::fail(std::move(generation).error());
  if (!coordinator.hyperliquid_live_series.contains(series)) {
    HyperliquidLiveSeries live;
    live.definition = series;
    live.provider_symbol = installed.value()->provider_symbol;
    live.interval = std::string(interval.value());
    live.live_session_generation = generation.value();
    live.session_live = session_streaming(coordinator, series.provider_id);
    coordinator.hyperliquid_live_series.insert_or_assign(series, std::move(live));
  }
  // Set for a known series too, because its demanded streams may have changed.
  coordinator.hyperliquid_subscriptions_dirty = true;
  return {};
}

}  // namespace

// Demand for the series must already be recorded, otherwise this fails with SERIES_NOT_SUBSCRIBED.
// The provider is then checked against the streams of all subscribers combined, not just those of
// the latest one.
RealtimeOutcome accept_upstream_subscription(EngineCoordinator& coordinator,
                                             const market_engine::SeriesDefinition& series) {
  const auto demand = coordinator.engine.demand().combined_streams(series);
  if (!demand)
    return foundation::fail(std::string(SERIES_NOT_SUBSCRIBED));
  if (auto supported = coordinator.engine.providers().require_provider(series.provider_id, demand->streams);
      !supported)
    return foundation::fail(supported.error().display());
  if (series.provider_id == market_engine::RITHMIC_PROVIDER)
    return accept_rithmic(coordinator, series);
  if (series.provider_id == market_engine::HYPERLIQUID_PROVIDER)
    return accept_hyperliquid(coordinator, series);
  return foundation::fail(std::string(REALTIME_PROVIDER_UNSUPPORTED));
}

// A trial run of the Rithmic checks that changes nothing, so a series can be refused before it is
// accepted. Other providers and series that are already live pass at once.
RealtimeOutcome check_upstream_subscription(const EngineCoordinator& coordinator,
                                            const market_engine::SeriesDefinition& series) {
  if (series.provider_id != market_engine::RITHMIC_PROVIDER ||
      coordinator.rithmic_live_series.contains(series))
    return {};
  const auto installed =
      coordinator.instrument_catalog.find(InstrumentKey{series.provider_id, series.instrument_id});
  if (installed == coordinator.instrument_catalog.end())
    return foundation::fail(std::string(RITHMIC_INSTRUMENT_NOT_INSTALLED));
  // The series built here is thrown away, so 0 serves as its generation; only whether it can be
  // built counts.
  if (!RithmicLiveSeries::make(series, 0, installed->second.venue_id))
    return foundation::fail(std::string(RITHMIC_CALENDAR_LIVE_UNSUPPORTED));
  return {};
}

void refresh_series_demand(EngineCoordinator& coordinator) {
  const market_engine::SeriesDemand& demand = coordinator.engine.demand();
  auto& rithmic = coordinator.rithmic_live_series;
  const std::size_t rithmic_before = rithmic.size();
  // Must come before the erase, because the dropped series are found by walking this map.
  for (const auto& [series, live] : rithmic) {
    if (!demand.contains(series))
      cancel_series_history(coordinator, series);
  }
  std::erase_if(rithmic, [&](const auto& entry) { return !demand.contains(entry.first); });
  // A new selection list is sent when some series remain, as when three become two. When the last
  // one goes, nothing is sent from here, and reconcile_live_workers decides whether to stop the
  // worker.
  if (rithmic.size() != rithmic_before && !rithmic.empty())
    (void)reconcile_provider_subscriptions(coordinator);

  auto& hyperliquid = coordinator.hyperliquid_live_series;
  const std::size_t hyperliquid_before = hyperliquid.size();
  std::erase_if(hyperliquid, [&](const auto& entry) { return !demand.contains(entry.first); });
  if (hyperliquid.size() != hyperliquid_before)
    coordinator.hyperliquid_subscriptions_dirty = true;
}

// Drops history bookkeeping that no longer serves anyone. Running requests are flagged for
// cancellation and keep their map entries, while queued ones without demand are erased outright.
void prune_idle_series(EngineCoordinator& coordinator) {
  const market_engine::SeriesDemand& demand = coordinator.engine.demand();
  const auto demanded = [&](const HistoryKey& key) { return demand.contains(key.definition); };
  for (const auto& [key, flag] : coordinator.history_cancel_flags) {
    if (!demanded(key))
      flag->store(true, std::memory_order_release);
  }
  std::erase_if(coordinator.history_queued, [&](const auto& entry) { return !demanded(entry.first); });

  std::vector<market_engine::SeriesDefinition> selected = coordinator.engine.clone_series_definition_list();
  // Sorted for the binary search in is_selected.
  std::sort(selected.begin(), selected.end());
  const auto is_selected = [&](const HistoryKey& key) {
    return std::binary_search(selected.begin(), selected.end(), key.definition);
  };
  // Known empty ranges and covering marks outlive the demand: they stay while the engine still
  // lists the series and the session is the same. A key of generation 3 goes once the session is
  // at 4, or when no session is active.
  std::erase_if(coordinator.empty_history_ranges, [&](const auto& entry) {
    return !is_selected(entry.first) || !session_matches(coordinator, entry.first);
  });
  std::erase_if(coordinator.covering_history_required, [&](const HistoryKey& key) {
    return !is_selected(key) || !session_matches(coordinator, key);
  });
  // Retries and handoff attempts are pending work, so they need a current demand as well as the
  // current session.
  std::erase_if(coordinator.history_retries, [&](const auto& entry) {
    return !demanded(entry.first) || !session_matches(coordinator, entry.first);
  });
  std::erase_if(coordinator.handoff_attempts, [&](const auto& entry) {
    return !demanded(entry.first) || !session_matches(coordinator, entry.first);
  });
}

// The order matters: refresh_series_demand must empty the live maps before reconcile_live_workers
// looks for idle providers. The store is compacted in between, with its own existing limits.
void reconcile_after_demand_change(EngineCoordinator& coordinator) {
  prune_idle_series(coordinator);
  refresh_series_demand(coordinator);
  const market_engine::SeriesStore& store = coordinator.engine.store();
  (void)coordinator.engine.compact_and_publish(store.series_limit(), store.bar_limit(),
                                               coordinator.engine.clone_series_definition_list());
  reconcile_live_workers(coordinator);
}

// Builds the complete list of wanted Rithmic instruments and sends it if it differs from what the
// worker has. Without a Rithmic live worker there is nothing to do, and that counts as success.
RealtimeOutcome reconcile_provider_subscriptions(EngineCoordinator& coordinator) {
  const auto handles = coordinator.providers.find(market_engine::RITHMIC_PROVIDER);
  if (handles == coordinator.providers.end() || handles->second.live_kind != ProviderKind::Rithmic)
    return {};
  // Keyed by instrument, so several series on one instrument share a selection and their streams
  // add up. The sorted keys also give the list a stable order, which the comparison below relies
  // on.
  std::map<std::string, MarketSelection, std::less<>> wanted;
  for (const auto& [series, live] : coordinator.rithmic_live_series) {
    const auto demand = coordinator.engine.demand().combined_streams(series);
    if (!demand)
      continue;
    const auto installed =
        coordinator.instrument_catalog.find(InstrumentKey{series.provider_id, series.instrument_id});
    // One instrument missing from the catalogue fails the whole call, so a partial list is never
    // sent.
    if (installed == coordinator.instrument_catalog.end())
      return foundation::fail(std::string(RITHMIC_INSTRUMENT_NOT_INSTALLED));
    auto [at, added] = wanted.try_emplace(series.instrument_id);
    if (added)
      at->second.instrument = installed->second;
    std::uint8_t* streams = at->second.streams;
    // Streams are only ever added. A demand of 8 sets TRADES and DEPTH, since 11 contains 8; a
    // demand of 4 sets QUOTES alone.
    streams[TRADES] |= (demand->streams & BARS_TRADES_DEPTH) != 0 ? 1 : 0;
    streams[QUOTES] |= (demand->streams & QUOTES_BIT) != 0 ? 1 : 0;
    streams[DEPTH] |= (demand->streams & DEPTH_BIT) != 0 ? 1 : 0;
  }
  // An active price alert needs trades even when no series is open on its instrument. If a series
  // already added the instrument, its catalogue entry is kept.
  for (auto& alerted : PriceAlerts::active_alert_instruments(coordinator.price_alert_index,
                                                             market_engine::RITHMIC_PROVIDER)) {
    auto [at, added] = wanted.try_emplace(alerted.instrument_id);
    if (added)
      at->second.instrument = std::move(alerted);
    at->second.streams[TRADES] = 1;
  }
  MarketSelections list;
  list.reserve(wanted.size());
  for (auto& [instrument_id, selection] : wanted) {
    if (selection.streams[TRADES] != 0 || selection.streams[QUOTES] != 0 || selection.streams[DEPTH] != 0)
      list.push_back(std::move(selection));
  }
  // An equal list is skipped only if nothing is pending. If A is applied and B is waiting, a
  // return to A is sent again, which also clears B.
  if (coordinator.rithmic_selections_applied && *coordinator.rithmic_selections_applied == list &&
      !coordinator.rithmic_selections_pending)
    return {};
  auto sent = send_rithmic_live_command(coordinator.providers, list);
  if (!sent)
    return foundation::fail(std::move(sent).error());
  // On false the applied list stays as it was and the new one is held as pending, which makes the
  // next call send again instead of returning early.
  if (sent.value()) {
    coordinator.rithmic_selections_pending.reset();
    coordinator.rithmic_selections_applied = std::move(list);
  } else {
    coordinator.rithmic_selections_pending = std::move(list);
  }
  return {};
}

// Asks a provider's live worker to stop once no live series and no active alert needs it. The
// stored stop generation keeps the request from being repeated: it must be 0 for a stop to be
// sent, and then holds the session's generation, for example 5. If the queue is full it stays 0,
// so a later call tries again.
void reconcile_live_workers(EngineCoordinator& coordinator) {
  const std::uint64_t rithmic = current_generation(coordinator, market_engine::RITHMIC_PROVIDER);
  if (coordinator.rithmic_live_series.empty() && coordinator.rithmic_selections_applied &&
      coordinator.rithmic_idle_stop_generation == 0 && rithmic != 0 &&
      !has_active_alert(coordinator, market_engine::RITHMIC_PROVIDER)) {
    auto stopped = stop_live_workers(coordinator.providers, market_engine::RITHMIC_PROVIDER);
    if (!stopped) {
      // The worker is gone: the next acceptance starts from nothing.
      coordinator.rithmic_selections_applied.reset();
      coordinator.rithmic_selections_pending.reset();
      (void)coordinator.engine.providers().end_session(market_engine::RITHMIC_PROVIDER, rithmic);
    } else if (stopped.value()) {
      coordinator.rithmic_idle_stop_generation = rithmic;
    }
  }
  const std::uint64_t hyperliquid = current_generation(coordinator, market_engine::HYPERLIQUID_PROVIDER);
  // The same steps as for Rithmic, with the active flag in place of the applied list as the sign
  // that the worker has something to stop.
  if (coordinator.hyperliquid_live_series.empty() && coordinator.hyperliquid_subscriptions_active &&
      coordinator.hyperliquid_idle_stop_generation == 0 && hyperliquid != 0 &&
      !has_active_alert(coordinator, market_engine::HYPERLIQUID_PROVIDER)) {
    auto stopped = stop_live_workers(coordinator.providers, market_engine::HYPERLIQUID_PROVIDER);
    if (!stopped) {
      // With the worker unreachable, both flags are cleared and the session is ended, so later
      // calls do not try to stop it again.
      coordinator.hyperliquid_subscriptions_active = false;
      coordinator.hyperliquid_subscriptions_dirty = false;
      (void)coordinator.engine.providers().end_session(market_engine::HYPERLIQUID_PROVIDER, hyperliquid);
    } else if (stopped.value()) {
      coordinator.hyperliquid_idle_stop_generation = hyperliquid;
    }
  }
}

}  // namespace torvelane::market_runtime
