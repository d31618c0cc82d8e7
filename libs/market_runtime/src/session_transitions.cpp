/*
 * Applies the start and the loss of a provider's streaming session to the coordinator. A
 * transition names the generation it speaks for and does nothing unless that is the provider's
 * current one, so late news of a replaced session is ignored. The two templates hold the steps
 * both providers share and are given the provider's own live series map. An interruption resets
 * price alerts and order books and holds live series back; streaming sorts them into ready and
 * waiting and parks retries for the latter.
 */
#include "market_runtime/session_transitions.hpp"

#include <vector>

#include "foundation/deadline.hpp"
#include "market_runtime/consumer_pushes.hpp"
#include "market_runtime/history_submission.hpp"
#include "market_runtime/live_fan_out.hpp"
#include "market_runtime/live_publication.hpp"

namespace torvelane::market_runtime {

namespace {

template <typename Map>
void interrupt(EngineCoordinator& coordinator, std::string_view provider, std::uint64_t generation,
               const std::string& status_text, Map& live_series) {
  // A refused state change stops here, before anything is pushed and with live series and order
  // books as they were.
  if (!coordinator.engine.providers().set_session_state(provider, generation, SESSION_STATE_INTERRUPTED))
    return;
  push_provider_state(coordinator, provider, status_text);
  // Bars gathered meanwhile wait for the session to stream again.
  for (auto& [series, live] : live_series)
    live.session_live = false;
  // The books named by the reset are pushed one by one, so that the reset reaches their consumers.
  for (const InstrumentKey& key : reset_provider_order_books(coordinator, provider))
    push_order_book(coordinator, key.first, key.second);
}

template <typename Map>
void streaming(EngineCoordinator& coordinator, std::string_view provider, std::uint64_t generation,
               Map& live_series) {
  if (!is_current_session(coordinator, provider, generation) ||
      !coordinator.engine.providers().set_session_state(provider, generation, SESSION_STATE_STREAMING))
    return;
  push_provider_state(coordinator, provider, std::nullopt);
  std::vector<market_engine::SeriesDefinition> ready;
  std::vector<market_engine::SeriesDefinition> waiting;
  mark_session_ready(live_series, generation, ready, waiting);
  for (const auto& series : ready)
    series_status(coordinator, series);
  const MonotonicInstant now = foundation::MonotonicClock::now();
  for (const auto& series : waiting) {
    // A request in flight under this generation needs no retry. One from an older generation does
    // not count, since the key holds both series and generation.
    if (!coordinator.history_in_flight.contains(HistoryKey{series, generation}))
      (void)park_retry(coordinator, series, generation, now);
  }
}

}  // namespace

bool is_current_session(const EngineCoordinator& coordinator, std::string_view provider,
                        std::uint64_t generation) {
  // Zero means no session, so it must not match an entry whose own generation is still 0.
  if (generation == 0)
    return false;
  const market_engine::ProviderEntry* entry = coordinator.engine.providers().find(provider);
  return entry != nullptr && entry->session.generation == generation;
}

void rithmic_session_streaming(EngineCoordinator& coordinator, std::uint64_t generation) {
  streaming(coordinator, market_engine::RITHMIC_PROVIDER, generation, coordinator.rithmic_live_series);
}

void hyperliquid_session_streaming(EngineCoordinator& coordinator, std::uint64_t generation) {
  streaming(coordinator, market_engine::HYPERLIQUID_PROVIDER, generation,
            coordinator.hyperliquid_live_series);
}

void rithmic_session_interrupted(EngineCoordinator& coordinator, std::uint64_t generation,
                                 const std::string& status_text) {
  constexpr std::string_view provider = market_engine::RITHMIC_PROVIDER;
  // Checked here although interrupt can also return early, because the alerts are reset before
  // interrupt runs. If generation 5 is current, a late call for 4 must leave them alone.
  if (!is_current_session(coordinator, provider, generation))
    return;
  PriceAlerts::reset_provider(coordinator.price_alert_index, coordinator.price_alert_last_prices, provider);
  interrupt(coordinator, provider, generation, status_text, coordinator.rithmic_live_series);
}

void hyperliquid_session_interrupted(EngineCoordinator& coordinator, std::uint64_t generation,
                                     const std::string& status_text) {
  constexpr std::string_view provider = market_engine::HYPERLIQUID_PROVIDER;
  if (!is_current_session(coordinator, provider, generation))
    return;
  PriceAlerts::reset_provider(coordinator.price_alert_index, coordinator.price_alert_last_prices, provider);
  // The reconnected runtime must be told again which instruments the alerts watch.
  if (PriceAlerts::has_active_alert(coordinator.price_alert_index, provider))
    coordinator.hyperliquid_subscriptions_dirty = true;
  interrupt(coordinator, provider, generation, status_text, coordinator.hyperliquid_live_series);
}

}  // namespace torvelane::market_runtime
