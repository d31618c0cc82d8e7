#include <string>
#include <tuple>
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

// The installed instrument when it is the same market as `answer` under a
// stamp at least as new; nothing otherwise.
const market_engine::ProviderInstrument* same_market_installed(
    const EngineCoordinator& coordinator, const market_engine::ProviderInstrument& answer) {
  const auto stored =
      coordinator.instrument_catalog.find(InstrumentKey{answer.provider, answer.instrument_id});
  if (stored == coordinator.instrument_catalog.end())
    return nullptr;
  const market_engine::ProviderInstrument& held = stored->second;
  if (std::tie(held.session_generation, held.selection_generation) <
      std::tie(answer.session_generation, answer.selection_generation))
    return nullptr;
  market_engine::ProviderInstrument restamped = answer;
  restamped.session_generation = held.session_generation;
  restamped.selection_generation = held.selection_generation;
  return restamped == held ? &held : nullptr;
}

// Installs a provider's selection answer, which may have been overtaken while
// it was on its way: panes that start together each ask for their market, and
// the provider's session can move on in between. Hyperliquid's catalogue does
// not depend on the live session; its answer only carries the session that
// was current when it was read, so one that began since changes nothing of
// the market. An answer overtaken by a newer stamp of the same market, as
// another consumer's answer installs it, takes that stamp. On success
// `instrument` is what was installed.
bool install_selected(EngineCoordinator& coordinator, CoordinatorServices& services,
                      market_engine::ProviderInstrument& instrument) {
  auto installed = services.install_provider_instrument(coordinator, instrument);
  if (!installed && installed.error() == INSTRUMENT_SESSION_STALE &&
      instrument.provider == market_engine::HYPERLIQUID_PROVIDER) {
    market_engine::ProviderInstrument current = instrument;
    current.session_generation = coordinator.instrument_session_floor(instrument.provider);
    installed = services.install_provider_instrument(coordinator, current);
    if (installed)
      instrument = std::move(current);
  }
  if (installed)
    return true;
  const market_engine::ProviderInstrument* newer = same_market_installed(coordinator, instrument);
  if (newer == nullptr)
    return false;
  instrument = *newer;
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
  const bool installed = services && install_selected(*this, *services, answer.instrument);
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
