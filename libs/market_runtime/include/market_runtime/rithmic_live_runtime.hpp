// RithmicLiveRuntime: the engine's Rithmic provider runtime, the body of
// "torvelane-rithmic-provider". It owns at most one live provider session,
// creates it for the engine's wanted subscriptions or for a catalogue
// request, polls it every 2 ms, forwards its events as Rithmic live events
// (each followed by a wake of the coordinator), reconnects it on the
// session's backoff, parks it while the network is down or the machine
// sleeps, and answers instrument searches and selections through its worker.
// Without a session it sleeps on its queues' doorbell until the engine asks
// for something. Without its environment monitors it runs degraded: no
// session is ever created and every request is refused.
#pragma once

#include <memory>
#include <string>

#include "market_runtime/provider_runtimes.hpp"
#include "market_runtime/rithmic_live_session.hpp"

namespace torvelane::market_runtime {

// The reason code of every catalogue rejection the runtime makes itself.
inline constexpr std::uint32_t CATALOGUE_REJECTED_BY_RUNTIME = 5;
inline constexpr std::uint32_t RITHMIC_SEARCH_LIMIT_MAX = 128;
// The pause between two passes over a session.
inline constexpr std::chrono::milliseconds RITHMIC_RUNTIME_PACE{2};

struct RithmicLiveSettings {
  // The D-Bus address the environment monitors watch; empty: the system bus.
  std::string bus_address;
  RithmicLiveSessionSource sessions;
};

class RithmicLiveRuntime final : public RithmicRuntime {
 public:
  explicit RithmicLiveRuntime(RithmicLiveSettings settings) : settings_(std::move(settings)) {}
  void run(RithmicRuntimeQueues& queues, EngineCommandSender& commands,
           market_engine::ReconnectDelay reconnect_delay) override;

 private:
  RithmicLiveSettings settings_;
};

// The runtime the program hosts.
std::unique_ptr<RithmicRuntime> make_rithmic_live_runtime();

}  // namespace torvelane::market_runtime
