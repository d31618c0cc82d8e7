// The interfaces of the two providers' live runtimes, which the provider
// worker start runs on their own named threads, and the thread bodies that
// host them. A host enters its thread name in the active-worker set for the
// body's whole run and, when the runtime returns while the provider's stop
// flag is still clear, records in the runtime status that it stopped on its
// own. The runtimes' implementations belong to the provider adapters.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/channel.hpp"
#include "market_engine/provider_registry.hpp"
#include "market_runtime/active_workers.hpp"
#include "market_runtime/engine_command.hpp"
#include "market_runtime/history.hpp"
#include "market_runtime/provider_messages.hpp"
#include "market_runtime/queue_doorbell.hpp"
#include "market_runtime/runtime_failure_slot.hpp"

namespace torvelane::market_runtime {

inline constexpr std::string_view RITHMIC_HISTORY_THREAD = "torvelane-rithmic-history";
inline constexpr std::string_view RITHMIC_PROVIDER_THREAD = "torvelane-rithmic-provider";
inline constexpr std::string_view HYPERLIQUID_HISTORY_THREAD = "torvelane-hyperliquid-history";
inline constexpr std::string_view HYPERLIQUID_CATALOG_THREAD = "torvelane-hyperliquid-catalog";
inline constexpr std::string_view HYPERLIQUID_PROVIDER_THREAD = "torvelane-hyperliquid-provider";

using SharedSessionGeneration = std::shared_ptr<std::atomic<std::uint64_t>>;

// The runtime's ends of the Rithmic queues. Every sender of the two request
// queues rings `doorbell` (DoorbellSender), so that a runtime without a
// session can sleep until either queue has news or closes.
struct RithmicRuntimeQueues {
  foundation::Receiver<CatalogueRequest> catalogue_requests;
  foundation::Sender<ProviderEvent> catalogue_events;
  foundation::Receiver<LiveRequest> live_requests;
  foundation::Sender<ProviderEvent> live_events;
  SharedDoorbell doorbell;
};

// The Rithmic provider runtime. It is not given the stop flag: it learns of
// a stop through its live request queue (LiveStop, or the queue closed) and
// returns then, or when it gives up. After each event it queues it wakes the
// coordinator with wake_coordinator.
class RithmicRuntime {
 public:
  virtual ~RithmicRuntime() = default;
  virtual void run(RithmicRuntimeQueues& queues, EngineCommandSender& commands,
                   market_engine::ReconnectDelay reconnect_delay) = 0;
};

struct HyperliquidCatalogContext {
  foundation::Receiver<CatalogueRequest> catalogue_requests;
  foundation::Sender<ProviderEvent> catalogue_events;
  EngineCommandSender commands;
  // The live runtime's current session generation; a stored 0 reads as 1.
  SharedSessionGeneration session_generation;
  StopFlag stop;
  SharedRuntimeStatus status;
};

// Answers catalogue requests and refreshes the catalogue until the stop flag
// is set or its request queue is closed.
class HyperliquidCatalogRuntime {
 public:
  virtual ~HyperliquidCatalogRuntime() = default;
  virtual void run(HyperliquidCatalogContext& context) = 0;
};

struct HyperliquidProviderContext {
  foundation::Receiver<LiveRequest> live_requests;
  foundation::Sender<ProviderEvent> live_events;
  EngineCommandSender commands;
  market_engine::ReconnectDelay reconnect_delay;
  StopFlag stop;
  // Written by the live runtime with its current session generation.
  SharedSessionGeneration session_generation;
  SharedRuntimeStatus status;
  // Signalled by every sender of `live_requests`: the session's reads wait
  // for the socket until the next ping or idle deadline and end early for a
  // request or the stop.
  net::SharedReadWake read_wake;
};

// Keeps the Hyperliquid connection for the latest subscription state until
// the stop flag is set or it takes LiveStop.
class HyperliquidProviderRuntime {
 public:
  virtual ~HyperliquidProviderRuntime() = default;
  virtual void run(HyperliquidProviderContext& context) = 0;
};

// The live runtimes of one provider; only those of the provider's key are used.
struct ProviderRuntimes {
  std::unique_ptr<RithmicRuntime> rithmic;
  std::unique_ptr<HyperliquidCatalogRuntime> hyperliquid_catalog;
  std::unique_ptr<HyperliquidProviderRuntime> hyperliquid_provider;
};

struct RithmicProviderThread {
  std::unique_ptr<RithmicRuntime> runtime;
  RithmicRuntimeQueues queues;
  EngineCommandSender commands;
  market_engine::ReconnectDelay reconnect_delay;
  SharedActiveWorkers active_workers;
  StopFlag stop;
  SharedRuntimeStatus status;
};

struct HyperliquidCatalogThread {
  std::unique_ptr<HyperliquidCatalogRuntime> runtime;
  HyperliquidCatalogContext context;
  SharedActiveWorkers active_workers;
};

struct HyperliquidProviderThread {
  std::unique_ptr<HyperliquidProviderRuntime> runtime;
  HyperliquidProviderContext context;
  SharedActiveWorkers active_workers;
};

// Thread bodies of "torvelane-rithmic-provider", "torvelane-hyperliquid-catalog"
// and "torvelane-hyperliquid-provider".
void rithmic_provider_thread(RithmicProviderThread thread);
void hyperliquid_catalog_thread(HyperliquidCatalogThread thread);
void hyperliquid_provider_thread(HyperliquidProviderThread thread);

}  // namespace torvelane::market_runtime
