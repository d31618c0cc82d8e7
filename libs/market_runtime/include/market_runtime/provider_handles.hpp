// The provider handle table: the coordinator's per-key view of the queue ends
// and runtime status inside the provider worker map, through which it reaches
// each provider; the provider state report built from it; and the stop
// messages that end the providers' live runtimes. Coordinator thread only.
// The table points into the worker map's records and must not outlive them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/channel.hpp"
#include "foundation/result.hpp"
#include "market_engine/provider_registry.hpp"
#include "market_runtime/provider_messages.hpp"
#include "market_runtime/provider_state_report.hpp"
#include "market_runtime/provider_workers.hpp"
#include "market_runtime/queue_doorbell.hpp"
#include "market_runtime/runtime_failure_slot.hpp"

namespace torvelane::market_runtime {

inline constexpr std::string_view RITHMIC_LIVE_WORKER_UNAVAILABLE = "Rithmic live worker is unavailable";
inline constexpr std::string_view HYPERLIQUID_LIVE_WORKER_UNAVAILABLE =
    "Hyperliquid live worker is unavailable";

struct ProviderHandles {
  // None when the provider's live runtime is disabled; the two ends are then absent.
  ProviderKind live_kind = ProviderKind::None;
  DoorbellSender<LiveRequest>* live_requests = nullptr;
  foundation::Receiver<ProviderEvent>* live_events = nullptr;
  ProviderKind catalogue_kind = ProviderKind::None;
  DoorbellSender<CatalogueRequest>* catalogue_requests = nullptr;
  foundation::Receiver<ProviderEvent>* catalogue_events = nullptr;
  foundation::Sender<HistoryRequest>* history_requests = nullptr;
  const RuntimeFailureSlot* status = nullptr;
  ProviderSessionStatus* session_status = nullptr;
};

using ProviderHandleTable = std::map<std::string, ProviderHandles, std::less<>>;

ProviderHandleTable build_provider_handle_table(ProviderWorkerMap& workers);

// The provider's state, or nothing when the registry does not know the key.
// The status text and runtime counter come from the handle table's runtime
// status when the table has the key.
std::optional<ProviderStateReport> provider_state(const market_engine::ProviderRegistry& registry,
                                                  const ProviderHandleTable& table,
                                                  std::string_view provider);

// Puts the stop message on the provider's live request queue without
// blocking: true when delivered, and when there is nothing to stop (no entry,
// no live runtime); false when the queue is full; a closed queue is "Rithmic
// live worker is unavailable" or "Hyperliquid live worker is unavailable".
foundation::Result<bool, std::string> stop_live_workers(const ProviderHandleTable& table,
                                                        std::string_view provider);

inline constexpr std::string_view CATALOG_WORKER_UNAVAILABLE = " catalog worker is unavailable";
inline constexpr std::string_view CATALOG_CAPACITY_EXHAUSTED = " catalog command capacity is exhausted";

// Puts a consumer's search or selection on the provider's catalogue request
// queue without blocking. Failures name the provider key as given: key +
// CATALOG_WORKER_UNAVAILABLE without a catalogue worker or when it is gone,
// key + CATALOG_CAPACITY_EXHAUSTED when its queue is full.
foundation::Result<void, std::string> forward_catalogue_request(const ProviderHandleTable& table,
                                                                std::string_view provider,
                                                                CatalogueRequest request);

// The providers' share of the coordinator's stop: every in-flight history
// request's cancel flag is set, in key order, before the live runtimes of
// "rithmic" and then "hyperliquid" are sent their stop messages; the
// outcomes are discarded.
template <typename CancelFlags>
void stop_provider_runtimes(const CancelFlags& history_cancel_flags, const ProviderHandleTable& table) {
  for (const auto& [key, flag] : history_cancel_flags)
    flag->store(true, std::memory_order_release);
  (void)stop_live_workers(table, market_engine::RITHMIC_PROVIDER);
  (void)stop_live_workers(table, market_engine::HYPERLIQUID_PROVIDER);
}

}  // namespace torvelane::market_runtime
