// EngineServices, the realtime and history services a running engine's
// coordinator calls: provider events go to their family handlers, client and
// service commands to their dispatchers, history answers, publication and
// idle stops to the realtime and history operations. It holds no state of
// its own; everything lives in the coordinator. Coordinator thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "market_runtime/coordinator_services.hpp"

namespace torvelane::market_runtime {

class EngineServices : public CoordinatorServices {
 public:
  void handle_rithmic_live_event(EngineCoordinator& coordinator, RithmicLiveEvent event) override;
  void handle_hyperliquid_live_event(EngineCoordinator& coordinator, HyperliquidLiveEvent event) override;
  void handle_catalogue_reply(EngineCoordinator& coordinator, std::string_view provider,
                              CatalogueReply reply) override;
  void publish_rithmic_live_updates(EngineCoordinator& coordinator) override;
  void publish_hyperliquid_live_updates(EngineCoordinator& coordinator) override;
  void reconcile_live_workers(EngineCoordinator& coordinator) override;
  void run_due_work(EngineCoordinator& coordinator, HistoryCompletion completion) override;
  foundation::Result<void, std::string> install_provider_instrument(
      EngineCoordinator& coordinator, const market_engine::ProviderInstrument& instrument) override;
  void dispatch_service_command(EngineCoordinator& coordinator, EngineCommand command) override;
  void dispatch_client_command(EngineCoordinator& coordinator, EngineCommand command) override;
};

std::unique_ptr<CoordinatorServices> make_engine_services();

}  // namespace torvelane::market_runtime
