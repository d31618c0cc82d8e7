/*
 * Turns the owned worker records into a table of raw pointers keyed by provider, and answers
 * requests through it. build_provider_handle_table borrows from the records in the map; the other
 * functions look a provider up, then read its failure slot or try to queue a request. The pointers
 * own nothing, so the records must stay in place and keep their queue ends for as long as the
 * table is used.
 */
#include "market_runtime/provider_handles.hpp"

#include "market_engine/instrument.hpp"

namespace torvelane::market_runtime {

ProviderHandleTable build_provider_handle_table(ProviderWorkerMap& workers) {
  ProviderHandleTable table;
  for (auto& [provider, record] : workers.entries()) {
    ProviderHandles handles;
    // The queue ends exist even for a provider started without a live runtime, so the flag is
    // tested as well. Without it the live fields keep their defaults.
    if (record.live.live_runtime && record.live.requests && record.live.events) {
      handles.live_kind = record.live.kind;
      handles.live_requests = &*record.live.requests;
      handles.live_events = &*record.live.events;
    }
    if (record.catalogue.live_runtime && record.catalogue.requests && record.catalogue.events) {
      handles.catalogue_kind = record.catalogue.kind;
      handles.catalogue_requests = &*record.catalogue.requests;
      handles.catalogue_events = &*record.catalogue.events;
    }
    // Does not depend on a live runtime: start_provider_workers starts the history worker either
    // way.
    handles.history_requests = record.history_requests ? &*record.history_requests : nullptr;
    handles.status = record.status.get();
    handles.session_status = record.session_status.get();
    table.emplace(provider, handles);
  }
  return table;
}

std::optional<ProviderStateReport> provider_state(const market_engine::ProviderRegistry& registry,
                                                  const ProviderHandleTable& table,
                                                  std::string_view provider) {
  const market_engine::ProviderEntry* entry = registry.find(provider);
  if (entry == nullptr)
    return std::nullopt;
  ProviderStateReport report;
  report.provider = std::string(provider);
  report.session_generation = entry->session.generation;
  report.session_state = entry->session.state;
  // A provider with no handles or no status slot still gets a report, just without the failure
  // text and counter. nullopt is kept for ids the registry does not know.
  if (auto handles = table.find(provider); handles != table.end() && handles->second.status != nullptr) {
    const RuntimeFailureSlot& status = *handles->second.status;
    report.status_text = status.status_text();
    // A counter of 0 counts as nothing to report and leaves runtime_counter untouched.
    if (const std::uint64_t counter = status.counter(); counter != 0)
      report.runtime_counter = counter;
  }
  return report;
}

// True means the stop was queued or there is no live worker to send it to, false that the queue is
// full and the caller may try later, and an error that the send failed in another way.
// reconcile_live_workers handles the three differently.
foundation::Result<bool, std::string> stop_live_workers(const ProviderHandleTable& table,
                                                        std::string_view provider) {
  const auto entry = table.find(provider);
  if (entry == table.end() || entry->second.live_kind == ProviderKind::None ||
      entry->second.live_requests == nullptr)
    return true;
  auto sent = entry->second.live_requests->try_send(LiveRequest{LiveStop{}});
  if (sent)
    return true;
  if (sent.error() == foundation::TrySendError::Full)
    return false;
  return foundation::fail(std::string(entry->second.live_kind == ProviderKind::Rithmic
                                          ? RITHMIC_LIVE_WORKER_UNAVAILABLE
                                          : HYPERLIQUID_LIVE_WORKER_UNAVAILABLE));
}

// A full queue is an error here, unlike in stop_live_workers, and no copy is kept for a retry. The
// error text is the provider id with the reason appended directly to it.
foundation::Result<void, std::string> forward_catalogue_request(const ProviderHandleTable& table,
                                                                std::string_view provider,
                                                                CatalogueRequest request) {
  const auto entry = table.find(provider);
  if (entry == table.end() || entry->second.catalogue_kind == ProviderKind::None ||
      entry->second.catalogue_requests == nullptr)
    return foundation::fail(std::string(provider) + std::string(CATALOG_WORKER_UNAVAILABLE));
  auto sent = entry->second.catalogue_requests->try_send(std::move(request));
  if (sent)
    return {};
  return foundation::fail(std::string(provider) + std::string(sent.error() == foundation::TrySendError::Full
                                                                  ? CATALOG_CAPACITY_EXHAUSTED
                                                                  : CATALOG_WORKER_UNAVAILABLE));
}

}  // namespace torvelane::market_runtime
