/*
 * Forwards the calls the coordinator makes on its services to the free functions of this namespace
 * that do the work, deciding nothing on the way. Live events, catalogue replies and commands come
 * in by value and are moved on, so their contents need not be copied. Two calls differ: a finished
 * history request is taken apart and given the current time, and an instrument goes back to a
 * method of the coordinator itself. The factory at the end hands the object out as its interface.
 */
#include "market_runtime/engine_services.hpp"

#include <utility>

#include "foundation/deadline.hpp"
#include "market_runtime/command_dispatch.hpp"
#include "market_runtime/engine_coordinator.hpp"
#include "market_runtime/history_completion.hpp"
#include "market_runtime/live_publication.hpp"
#include "market_runtime/provider_event_handling.hpp"
#include "market_runtime/realtime.hpp"

namespace torvelane::market_runtime {

void EngineServices::handle_rithmic_live_event(EngineCoordinator& coordinator, RithmicLiveEvent event) {
  // The qualified name is needed: inside the member function the bare name would find the member
  // first and call itself again.
  market_runtime::handle_rithmic_live_event(coordinator, std::move(event));
}

void EngineServices::handle_hyperliquid_live_event(EngineCoordinator& coordinator,
                                                   HyperliquidLiveEvent event) {
  market_runtime::handle_hyperliquid_live_event(coordinator, std::move(event));
}

void EngineServices::handle_catalogue_reply(EngineCoordinator& coordinator, std::string_view provider,
                                            CatalogueReply reply) {
  market_runtime::handle_catalogue_reply(coordinator, provider, std::move(reply));
}

void EngineServices::publish_rithmic_live_updates(EngineCoordinator& coordinator) {
  market_runtime::publish_rithmic_live_updates(coordinator);
}

void EngineServices::publish_hyperliquid_live_updates(EngineCoordinator& coordinator) {
  market_runtime::publish_hyperliquid_live_updates(coordinator);
}

void EngineServices::reconcile_live_workers(EngineCoordinator& coordinator) {
  market_runtime::reconcile_live_workers(coordinator);
}

void EngineServices::run_due_work(EngineCoordinator& coordinator, HistoryCompletion completion) {
  // Only the result is moved; the series and the window are read from the parameter, which lives
  // until the call ends. The clock is read once here, so the whole completion works with one
  // instant.
  market_runtime::run_due_work(coordinator, completion.series, completion.session_generation,
                               completion.window, std::move(completion.result),
                               foundation::MonotonicClock::now());
}

foundation::Result<void, std::string> EngineServices::install_provider_instrument(
    EngineCoordinator& coordinator, const market_engine::ProviderInstrument& instrument) {
  return coordinator.install_provider_instrument(instrument);
}

void EngineServices::dispatch_service_command(EngineCoordinator& coordinator, EngineCommand command) {
  market_runtime::dispatch_service_command(coordinator, std::move(command));
}

void EngineServices::dispatch_client_command(EngineCoordinator& coordinator, EngineCommand command) {
  market_runtime::dispatch_client_command(coordinator, std::move(command));
}

std::unique_ptr<CoordinatorServices> make_engine_services() {
  return std::make_unique<EngineServices>();
}

}  // namespace torvelane::market_runtime
