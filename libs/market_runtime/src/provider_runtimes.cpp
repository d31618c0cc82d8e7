/*
 * Bodies of the provider threads: each registers itself under its thread name, runs its runtime to
 * the end, and then decides whether that end was expected. If the stop flag is not set when run
 * returns, a failure text goes into the shared status slot, where provider_state can read it.
 */
#include "market_runtime/provider_runtimes.hpp"

#include <optional>
#include <utility>

namespace torvelane::market_runtime {

namespace {

// Acquire pairs with the release store in ProviderWorkers::set_stop.
bool stop_requested(const StopFlag& stop) {
  return stop->load(std::memory_order_acquire);
}

}  // namespace

void rithmic_provider_thread(RithmicProviderThread thread) {
  std::optional<RuntimeStopGuard> registration(std::in_place, std::string(RITHMIC_PROVIDER_THREAD),
                                               thread.active_workers);
  thread.runtime->run(thread.queues, thread.commands, thread.reconnect_delay);
  // Read only after the runtime has returned: it is not given the flag.
  if (!stop_requested(thread.stop))
    thread.status->set(RITHMIC_PROVIDER_STOPPED_UNEXPECTEDLY);
  // Released after the status is written, so an unexpected end is on record before the
  // registration goes.
  registration.reset();
}

void hyperliquid_catalog_thread(HyperliquidCatalogThread thread) {
  std::optional<RuntimeStopGuard> registration(std::in_place, std::string(HYPERLIQUID_CATALOG_THREAD),
                                               thread.active_workers);
  thread.runtime->run(thread.context);
  if (!stop_requested(thread.context.stop))
    thread.context.status->set(HYPERLIQUID_CATALOG_STOPPED_UNEXPECTEDLY);
  registration.reset();
}

void hyperliquid_provider_thread(HyperliquidProviderThread thread) {
  std::optional<RuntimeStopGuard> registration(std::in_place, std::string(HYPERLIQUID_PROVIDER_THREAD),
                                               thread.active_workers);
  thread.runtime->run(thread.context);
  if (!stop_requested(thread.context.stop))
    thread.context.status->set(HYPERLIQUID_PROVIDER_STOPPED_UNEXPECTEDLY);
  registration.reset();
}

}  // namespace torvelane::market_runtime
