// EngineCoordinator, the state the coordinator thread "torvelane-market-engine"
// owns, with its loop, and run_coordinator_thread, the thread's body. Nothing
// here is locked: only the coordinator thread touches the state, clients reach
// it through engine commands and provider threads through their queues.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string_view>

#include "market_engine/market_engine.hpp"
#include "market_runtime/consumer_outbox.hpp"
#include "market_runtime/engine_command.hpp"
#include "market_runtime/history.hpp"
#include "market_runtime/provider_handles.hpp"
#include "market_runtime/provider_workers.hpp"

namespace torvelane::market_runtime {

inline constexpr std::string_view COORDINATOR_THREAD_NAME = "torvelane-market-engine";
inline constexpr std::chrono::milliseconds COMMAND_WAIT{16};
inline constexpr std::string_view PROVIDER_WORKERS_PANICKED =
    "provider runtime workers panicked during shutdown: ";
inline constexpr std::string_view OVERFLOW_RECOVERY_FAILED =
    "Torvelane engine series-queue overflow recovery failed: ";

// A history request's series and the provider session generation it was made for.
struct HistoryRequestKey {
  market_engine::SeriesDefinition definition;
  std::uint64_t generation = 0;

  friend auto operator<=>(const HistoryRequestKey&, const HistoryRequestKey&) = default;
  friend bool operator==(const HistoryRequestKey&, const HistoryRequestKey&) = default;
};

class EngineCoordinator {
 public:
  EngineCoordinator(market_engine::MarketEngine registry, ProviderHandleTable handles)
      : engine(std::move(registry)), providers(std::move(handles)) {}

  // Runs until the stop flag is seen (then stops the providers) or every
  // command producer is gone (then returns at once).
  void run(EngineCommandReceiver& commands, const StopFlag& stop);

  // Empties, or replaces by a fresh snapshot, every series queue marked
  // overflowed, in ascending consumer id.
  void recover_overflowed_series_queues();

  // Cancels every in-flight history request, then sends both live runtimes
  // their stop message.
  void stop_providers();

  market_engine::MarketEngine engine;
  ProviderHandleTable providers;
  std::map<HistoryRequestKey, CancelFlag> history_cancel_flags;
  ConsumerOutboxes outboxes;

 private:
  void dispatch(EngineCommand command);
};

// The body of the coordinator thread. After the loop it stops and joins the
// provider workers and only then releases the command queue's consumer end.
// A provider worker that ended abnormally makes this body end abnormally, with
// PROVIDER_WORKERS_PANICKED and the workers' names.
void run_coordinator_thread(EngineCommandReceiver commands, market_engine::MarketEngine engine,
                            ProviderWorkerMap workers, StopFlag stop);

}  // namespace torvelane::market_runtime
