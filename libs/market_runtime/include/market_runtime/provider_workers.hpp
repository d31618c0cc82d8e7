// Provider worker start: the named threads of one market-data provider (its
// history worker and, with the live runtime enabled, the runtime threads),
// the bounded queues that connect them with the coordinator, and the
// ProviderWorkers record the engine keeps for the provider's whole life. A
// start that fails at any step stops and joins what it began before it
// returns. Stopping and joining every provider is stop_and_join_provider_workers;
// a worker map that is released does it first.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/channel.hpp"
#include "foundation/result.hpp"
#include "market_engine/provider_registry.hpp"
#include "market_runtime/active_workers.hpp"
#include "market_runtime/engine_command.hpp"
#include "market_runtime/history.hpp"
#include "market_runtime/provider_messages.hpp"
#include "market_runtime/provider_runtimes.hpp"
#include "market_runtime/provider_session_status.hpp"
#include "market_runtime/queue_doorbell.hpp"
#include "market_runtime/runtime_failure_slot.hpp"
#include "market_runtime/worker_thread.hpp"

namespace torvelane::market_runtime {

// Which provider a queue pair belongs to; None marks a pair without a live runtime.
enum class ProviderKind : std::uint64_t { Rithmic = 0, Hyperliquid = 1, None = 2 };

struct ProviderWorkerPlan {
  // "rithmic" or "hyperliquid"; any other key is refused.
  std::string provider;
  std::unique_ptr<HistoryProvider> history;
  bool live_runtime = false;
  // Needed only with the live runtime enabled: the ones of the provider's key.
  ProviderRuntimes runtimes;
};

// The doorbell of the Hyperliquid live requests, with the read wake it
// signals: the provider thread reads its socket until the next ping or idle
// deadline, and a request or the queue's release ends that read at once.
struct HyperliquidLiveWake {
  SharedDoorbell doorbell;
  net::SharedReadWake read_wake;
};
inline constexpr std::string_view HYPERLIQUID_READ_WAKE_UNAVAILABLE =
    "Hyperliquid live runtime cannot create its read wake-up: ";
foundation::Result<HyperliquidLiveWake, std::string> hyperliquid_live_wake();

// The coordinator's ends of a queue pair. An end is released (empty) only
// while the provider is being stopped. The requests ring the Rithmic
// runtime's doorbell; Hyperliquid's live requests ring its read wake, its
// catalogue requests nothing.
template <typename Request>
struct QueuePair {
  ProviderKind kind = ProviderKind::None;
  std::optional<DoorbellSender<Request>> requests;
  std::optional<foundation::Receiver<ProviderEvent>> events;
  bool live_runtime = false;
};

class ProviderWorkers {
 public:
  ProviderWorkers() = default;
  ProviderWorkers(ProviderWorkers&&) noexcept = default;
  ProviderWorkers& operator=(ProviderWorkers&& other) noexcept;
  ProviderWorkers(const ProviderWorkers&) = delete;
  ProviderWorkers& operator=(const ProviderWorkers&) = delete;
  // Stops and joins what is still running.
  ~ProviderWorkers();

  QueuePair<LiveRequest> live;
  QueuePair<CatalogueRequest> catalogue;
  std::optional<foundation::Sender<HistoryRequest>> history_requests;
  // In start order.
  std::vector<WorkerThread> threads;
  StopFlag stop;
  SharedRuntimeStatus status;
  // What the coordinator's intake learnt of the live session.
  SharedSessionStatus session_status = std::make_shared<ProviderSessionStatus>();

  void set_stop() const;
  // Releases the queue ends (history requests, live requests, live events,
  // catalogue requests, catalogue events), so every peer finds its queue
  // closed.
  void release_queues();
  // Joins the threads in start order without a time limit. Returns the names
  // of the threads that ended abnormally.
  std::vector<std::string> join_threads();
  // release_queues, then join_threads.
  std::vector<std::string> release_and_join();
};

using ProviderStartResult = foundation::Result<ProviderWorkers, std::string>;

// Starts the provider's threads in the order history worker, then
// "torvelane-rithmic-provider", or "torvelane-hyperliquid-catalog" and
// "torvelane-hyperliquid-provider". `commands` is moved into the live runtime
// thread (released when the live runtime is disabled, or on failure); the
// registry is read only for the provider's reconnect delay. A failure is the
// thread library's text for a thread that could not start, or the
// provider's configuration error, and leaves no thread of the call running.
ProviderStartResult start_provider_workers(ProviderWorkerPlan plan, EngineCommandSender commands,
                                           const market_engine::ProviderRegistry& registry,
                                           SharedActiveWorkers active_workers,
                                           const ThreadSpawner& spawn = spawn_worker_thread);

// The teardown of a partly started provider: sets the stop flag, releases the
// history request sender and joins every thread in order without a deadline,
// ignoring abnormal ends.
void join_engine_worker(std::optional<foundation::Sender<HistoryRequest>>& history_requests,
                        std::vector<WorkerThread>& threads, const StopFlag& stop);

// The engine's provider workers by key, ordered by bytes ("hyperliquid"
// before "rithmic"). Releasing the map stops and joins every provider first.
class ProviderWorkerMap {
 public:
  using Entries = std::map<std::string, ProviderWorkers, std::less<>>;

  ProviderWorkerMap() = default;
  ProviderWorkerMap(ProviderWorkerMap&&) noexcept = default;
  ProviderWorkerMap& operator=(ProviderWorkerMap&& other) noexcept;
  ProviderWorkerMap(const ProviderWorkerMap&) = delete;
  ProviderWorkerMap& operator=(const ProviderWorkerMap&) = delete;
  ~ProviderWorkerMap();

  void insert(std::string provider, ProviderWorkers workers);
  Entries& entries() { return entries_; }
  const Entries& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  friend std::vector<std::string> stop_and_join_provider_workers(ProviderWorkerMap& workers);
  Entries entries_;
};

// Sets every provider's stop flag before waiting for any, then per provider in
// key order releases its queue ends and joins its threads. Leaves the map
// empty; returns the names of threads that ended abnormally, in join order.
std::vector<std::string> stop_and_join_provider_workers(ProviderWorkerMap& workers);

}  // namespace torvelane::market_runtime
