/*
 * Builds a running engine from two providers and returns the client that commands it. Both
 * providers are registered with the engine first, then their workers are started, and last the
 * coordinator thread takes over the engine, the workers, the services and the receiving end of the
 * command queue. The stop flag, the active workers and the coordinator's handle live in one shared
 * shutdown state, which the client keeps for the later shutdown. A failure on the way returns an
 * error, and what was started so far is released with the locals.
 */
#include "market_runtime/engine_start.hpp"

#include <utility>
#include <vector>

#include "market_engine/market_engine.hpp"
#include "market_runtime/engine_coordinator.hpp"
#include "market_runtime/engine_services.hpp"
#include "market_runtime/hyperliquid_catalog_runtime.hpp"
#include "market_runtime/hyperliquid_history.hpp"
#include "market_runtime/hyperliquid_live_runtime.hpp"
#include "market_runtime/provider_workers.hpp"
#include "market_runtime/rithmic_history.hpp"
#include "market_runtime/rithmic_live_runtime.hpp"

namespace torvelane::market_runtime {

namespace {

market_engine::ProviderRegistration registration(std::string feed) {
  return market_engine::ProviderRegistration{std::move(feed), market_engine::ReconnectDelay{0, 250'000'000},
                                             market_engine::ProviderCapabilities{true, true, 11}};
}

// What the coordinator thread takes over. Held by reference count only so
// that the thread body can be a copyable function; released with the body,
// which stops and joins every provider when the thread never started.
struct CoordinatorHandover {
  EngineCommandReceiver commands;
  market_engine::MarketEngine engine;
  ProviderWorkerMap workers;
  StopFlag stop;
  std::unique_ptr<CoordinatorServices> services;
};

}  // namespace

foundation::Result<MarketEngineClient, std::string> start_market_engine(
    EngineProvider rithmic, EngineProvider hyperliquid, const ThreadSpawner& spawn,
    std::unique_ptr<CoordinatorServices> services) {
  std::vector<ProviderWorkerPlan> providers;
  // The pairs hold pointers to the two parameters, so their contents can be moved out; elements of
  // the list itself are const and could only be copied.
  for (auto [key, parts] : {std::pair<const char*, EngineProvider*>{"rithmic", &rithmic},
                            std::pair<const char*, EngineProvider*>{"hyperliquid", &hyperliquid}}) {
    ProviderWorkerPlan plan;
    plan.provider = key;
    plan.history = std::move(parts->history);
    plan.live_runtime = true;
    plan.runtimes = std::move(parts->runtimes);
    providers.push_back(std::move(plan));
  }

  market_engine::MarketEngine engine(market_engine::MarketEngineLimits{256, 64, 1'048'576});
  // Both registrations come before the first worker starts, because the workers are started with
  // the engine's provider table, and a refused registration then leaves no thread behind.
  if (auto registered = engine.register_provider("rithmic", registration("rithmic_test_market_data"));
      !registered) {
    return foundation::fail(registered.error().display());
  }
  if (auto registered = engine.register_provider("hyperliquid", registration("hyperliquid-public"));
      !registered) {
    return foundation::fail(registered.error().display());
  }

  auto [commands, receiver] = engine_command_queue();
  auto shutdown = std::make_shared<EngineShutdownState>();

  ProviderWorkerMap workers;
  for (auto& plan : providers) {
    // Copied before the plan is moved away, as the key is needed again for the map.
    std::string key = plan.provider;
    auto started = start_provider_workers(std::move(plan), commands, engine.providers(),
                                          shutdown->active_workers, spawn);
    if (!started) {
      // Releasing the map stops and joins the providers started before.
      return foundation::fail(std::move(started.error()));
    }
    workers.insert(std::move(key), std::move(started).value());
  }

  if (!services)
    services = make_engine_services();
  // The stop flag is copied and not moved: the coordinator and the shutdown state must share the
  // same one. The engine is moved only now, since starting the workers still read its providers.
  auto handover = std::make_shared<CoordinatorHandover>(CoordinatorHandover{
      std::move(receiver), std::move(engine), std::move(workers), shutdown->stop, std::move(services)});
  // The body moves everything out of the handover, so it can do its work only once, even though
  // the function object itself may be copied.
  auto coordinator = spawn(std::string(COORDINATOR_THREAD_NAME), [handover = std::move(handover)] {
    run_coordinator_thread(std::move(handover->commands), std::move(handover->engine),
                           std::move(handover->workers), std::move(handover->stop),
                           std::move(handover->services));
  });
  if (!coordinator) {
    return foundation::fail(std::move(coordinator.error()));
  }
  {
    std::lock_guard lock(shutdown->handles_mutex);
    // The list of handles comes into being only when the coordinator runs. An empty optional is
    // what shutdown takes as a sign that another caller already has the handles.
    shutdown->handles.emplace();
    shutdown->handles->push_back(std::move(coordinator).value());
  }
  return MarketEngineClient(std::move(commands), std::move(shutdown));
}

// Gives each provider only the runtimes it uses; the spawner and the services are left to the
// declared default arguments.
foundation::Result<MarketEngineClient, std::string> start_default_market_engine() {
  EngineProvider rithmic;
  rithmic.history = make_rithmic_history_provider();
  rithmic.runtimes.rithmic = make_rithmic_live_runtime();
  EngineProvider hyperliquid;
  hyperliquid.history = make_hyperliquid_history_provider();
  hyperliquid.runtimes.hyperliquid_catalog = make_hyperliquid_catalog_runtime();
  hyperliquid.runtimes.hyperliquid_provider = make_hyperliquid_provider_runtime();
  return start_market_engine(std::move(rithmic), std::move(hyperliquid));
}

}  // namespace torvelane::market_runtime
