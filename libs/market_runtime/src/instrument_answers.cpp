#include <string>
#include <utility>

#include "market_runtime/engine_coordinator.hpp"

namespace torvelane::market_runtime {

namespace {

// The failed install of a selected instrument, told to the consumer as a rejection.
constexpr std::uint64_t INSTALL_FAILED_REASON = 1;
constexpr std::uint32_t INSTALL_FAILED_CODE = 4;

// Removes the pending entry the answer matches: same consumer and key text,
// and the request id of the newest request. Anything else leaves the map as
// it is and the answer is dropped.
bool take_pending(PendingInstrumentRequests& pending, market_engine::ConsumerId consumer,
                  const std::string& key, std::uint64_t request_id) {
  if (consumer == 0)
    return false;
  const auto entry = pending.find(std::pair{consumer, key});
  if (entry == pending.end() || entry->second != request_id)
    return false;
  pending.erase(entry);
  return true;
}

void put_reply(ConsumerOutboxes& outboxes, market_engine::ConsumerId consumer, OutboxSlot slot,
               OutboxPayload payload) {
  if (auto outbox = outboxes.find(consumer); outbox != outboxes.end())
    outbox->second.set_slot(slot, OutboxEvent{std::move(payload)});
}

}  // namespace

void EngineCoordinator::deliver_instrument_search(InstrumentSearchResult answer) {
  if (!take_pending(pending_instrument_searches, answer.consumer, answer.provider, answer.request_id))
    return;
  const market_engine::ConsumerId consumer = answer.consumer;
  put_reply(outboxes, consumer, OutboxSlot::SearchReply, std::move(answer));
}

void EngineCoordinator::reject_instrument_request(InstrumentRequestRejected rejection) {
  auto& pending = rejection.selection ? pending_instrument_selections : pending_instrument_searches;
  if (!take_pending(pending, rejection.consumer, rejection.provider, rejection.request_id))
    return;
  const market_engine::ConsumerId consumer = rejection.consumer;
  const OutboxSlot slot = rejection.selection ? OutboxSlot::SelectionReply : OutboxSlot::SearchReply;
  put_reply(outboxes, consumer, slot, std::move(rejection));
}

void EngineCoordinator::complete_instrument_selection(InstrumentSelectionResult answer) {
  // A selection is pending under the provider of the instrument it selected.
  if (!take_pending(pending_instrument_selections, answer.consumer, answer.instrument.provider,
                    answer.request_id))
    return;
  // Without the services nothing can install the instrument.
  const bool installed =
      services && services->install_provider_instrument(*this, answer.instrument).has_value();
  if (installed) {
    put_reply(outboxes, answer.consumer, OutboxSlot::SelectionReply,
              InstrumentSelectionAccepted{std::move(answer.instrument), answer.consumer, answer.request_id});
    return;
  }
  InstrumentRequestRejected rejection;
  rejection.reason = INSTALL_FAILED_REASON;
  rejection.generation = answer.instrument.session_generation;
  rejection.provider = answer.instrument.provider;
  rejection.consumer = answer.consumer;
  rejection.request_id = answer.request_id;
  rejection.code = INSTALL_FAILED_CODE;
  rejection.selection = true;
  put_reply(outboxes, answer.consumer, OutboxSlot::SelectionReply, std::move(rejection));
}

}  // namespace torvelane::market_runtime
