// Engine start: registers the two market-data providers, starts each
// provider's worker threads and finally the coordinator thread, and hands back
// the client. A failure at any step leaves no engine thread running.
#pragma once

#include <memory>
#include <string>

#include "foundation/result.hpp"
#include "market_runtime/coordinator_services.hpp"
#include "market_runtime/history.hpp"
#include "market_runtime/market_engine_client.hpp"
#include "market_runtime/provider_runtimes.hpp"
#include "market_runtime/worker_thread.hpp"

namespace torvelane::market_runtime {

// One provider's history adapter and live runtime objects.
struct EngineProvider {
  std::unique_ptr<HistoryProvider> history;
  ProviderRuntimes runtimes;
};

// Starts "rithmic" then "hyperliquid", both with their live runtime, then
// "torvelane-market-engine" running `services`, the engine's own services
// when none are given. The failure is the text of the step that failed,
// unchanged.
foundation::Result<MarketEngineClient, std::string> start_market_engine(
    EngineProvider rithmic, EngineProvider hyperliquid, const ThreadSpawner& spawn = spawn_worker_thread,
    std::unique_ptr<CoordinatorServices> services = nullptr);

// The program's own engine: Rithmic's history and live runtime on the
// build's gateway, Hyperliquid's history, catalogue and live runtime on the
// build's site. Neither provider connects before a consumer asks for data.
foundation::Result<MarketEngineClient, std::string> start_default_market_engine();

}  // namespace torvelane::market_runtime
