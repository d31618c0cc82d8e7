// CoordinatorServices, the realtime and history operations that the
// coordinator loop calls at fixed points of each iteration: the handlers of
// the three provider event families, live publication, the idle stop of the
// live runtimes, history results, instrument install and the
// service and client command handlers. The loop owns the order of the steps,
// their limits and the stop sequence; an implementation owns what a step does
// to the coordinator state. Every operation runs on the coordinator thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"
#include "market_engine/instrument.hpp"
#include "market_runtime/history.hpp"
#include "market_runtime/provider_messages.hpp"

namespace torvelane::market_runtime {

class EngineCoordinator;
struct EngineCommand;

class CoordinatorServices {
 public:
  virtual ~CoordinatorServices() = default;

  // One event of a provider event source, moved in; failures are absorbed.
  // A catalogue reply comes with the key of the provider whose source it
  // came from.
  virtual void handle_rithmic_live_event(EngineCoordinator& coordinator, RithmicLiveEvent event) = 0;
  virtual void handle_hyperliquid_live_event(EngineCoordinator& coordinator, HyperliquidLiveEvent event) = 0;
  virtual void handle_catalogue_reply(EngineCoordinator& coordinator, std::string_view provider,
                                      CatalogueReply reply) = 0;

  // Publish the provider's pending live bars; failures are reported by the
  // implementation itself.
  virtual void publish_rithmic_live_updates(EngineCoordinator& coordinator) = 0;
  virtual void publish_hyperliquid_live_updates(EngineCoordinator& coordinator) = 0;

  // Sends an idle stop to a live runtime that nothing demands any more.
  virtual void reconcile_live_workers(EngineCoordinator& coordinator) = 0;

  // Applies a history worker's answer (commands 0 and 1).
  virtual void run_due_work(EngineCoordinator& coordinator, HistoryCompletion completion) = 0;

  // Installs an instrument into the catalogue under the session and
  // selection generation rules; the failure is the text a client is shown.
  virtual foundation::Result<void, std::string> install_provider_instrument(
      EngineCoordinator& coordinator, const market_engine::ProviderInstrument& instrument) = 0;

  // Commands 3, 4, 5 and 17, and commands 6 to 16; each is answered by its handler.
  virtual void dispatch_service_command(EngineCoordinator& coordinator, EngineCommand command) = 0;
  virtual void dispatch_client_command(EngineCoordinator& coordinator, EngineCommand command) = 0;
};

}  // namespace torvelane::market_runtime
