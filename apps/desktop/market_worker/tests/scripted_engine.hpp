// A MarketEngineClient whose coordinator answers from a script: chosen
// command kinds fail with a chosen text, pulls hand out queued event batches
// and record the credits they were given. Test tree only.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "market_runtime/market_engine_client.hpp"
#include "test_coordinator.hpp"

namespace torvelane::market_worker::testing {

using market_runtime::EngineCommand;
using market_runtime::EngineCommandKind;

// The script and the record of what the engine was asked. The methods take the mutex themselves
// and it is not recursive, so they must not call one another, and a doorbell rung here must not
// call back into the script.
struct EngineScript {
  std::mutex mutex;
  // An entry is not removed when it is used, so that kind keeps failing for the rest of the test.
  std::map<EngineCommandKind, std::string> failures;
  // One element answers one pull, oldest first.
  std::deque<std::vector<market_runtime::PushedMarketEvent>> pulls;
  std::vector<std::vector<market_runtime::ConsumerCredit>> credits;
  std::vector<EngineCommandKind> kinds;
  std::vector<market_engine::SeriesDefinition> selected_series;
  std::vector<market_engine::StreamSet> demanded_streams;
  std::vector<market_runtime::InstrumentSearchRequest> searches;
  std::vector<market_runtime::InstrumentSelectionRequest> selections;
  std::vector<std::uint8_t> flags;
  std::vector<market_engine::ClientId> attached;
  // The attached client's doorbell, rung as the engine's coordinator rings
  // it: when a batch is queued, and after a pull that leaves one behind.
  market_runtime::SharedDoorbell news;

  void fail(EngineCommandKind kind, std::string text) {
    std::lock_guard lock(mutex);
    failures[kind] = std::move(text);
  }
  // Before a client has attached there is no doorbell to ring; the batch simply waits for the next
  // pull.
  void queue_pull(std::vector<market_runtime::PushedMarketEvent> events) {
    std::lock_guard lock(mutex);
    pulls.push_back(std::move(events));
    if (news)
      news->ring();
  }
  std::vector<EngineCommandKind> seen() {
    std::lock_guard lock(mutex);
    return kinds;
  }
  std::size_t count(EngineCommandKind kind) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), kind));
  }
  // Kinds other than pulls, in order.
  std::vector<EngineCommandKind> calls() {
    std::lock_guard lock(mutex);
    std::vector<EngineCommandKind> out;
    for (auto kind : kinds)
      if (kind != EngineCommandKind::PullPushedEvents)
        out.push_back(kind);
    return out;
  }

  // Records the command first, then answers it: a scripted failure wins over a queued batch, and a
  // batch over the default success. Refused commands therefore still appear in the kinds and the
  // recorded payloads.
  void handle(EngineCommand& command) {
    std::lock_guard lock(mutex);
    const EngineCommandKind kind = command.kind();
    kinds.push_back(kind);
    // Payload types without a branch here leave only their kind behind.
    std::visit(
        [&](auto& payload) {
          using Payload = std::decay_t<decltype(payload)>;
          if constexpr (std::is_same_v<Payload, market_runtime::AttachClientCommand>) {
            attached.push_back(payload.client);
            news = payload.news;
          } else if constexpr (std::is_same_v<Payload, market_runtime::SelectSeriesCommand>) {
            selected_series.push_back(payload.definition);
            // Selecting a series and changing the demand append to the same list, so its last
            // element is the demand most recently asked for, by either route.
            demanded_streams.push_back(payload.streams);
          } else if constexpr (std::is_same_v<Payload, market_runtime::SetStreamDemandCommand>) {
            demanded_streams.push_back(payload.streams);
          } else if constexpr (std::is_same_v<Payload, market_runtime::SearchProviderInstrumentsCommand>) {
            searches.push_back(payload.request);
          } else if constexpr (std::is_same_v<Payload, market_runtime::SelectProviderInstrumentCommand>) {
            selections.push_back(payload.request);
          } else if constexpr (std::is_same_v<Payload, market_runtime::SetConsumerFlagCommand>) {
            flags.push_back(payload.suspension);
          } else if constexpr (std::is_same_v<Payload, market_runtime::PullPushedEventsCommand>) {
            credits.push_back(payload.credits);
          }
        },
        command.payload);
    if (auto failure = failures.find(kind); failure != failures.end()) {
      std::visit(
          [&](auto& payload) {
            // Commands without a reply have nobody to tell, so a failure scripted for them only
            // skips the default answer.
            if constexpr (requires { payload.reply; }) {
              (void)payload.reply.send(foundation::fail(failure->second));
            }
          },
          command.payload);
      // A failed pull returns here without taking a batch, so the batch remains for a later pull.
      return;
    }
    if (auto* pull = std::get_if<market_runtime::PullPushedEventsCommand>(&command.payload)) {
      std::vector<market_runtime::PushedMarketEvent> events;
      // With nothing queued the pull still succeeds, with an empty batch.
      if (!pulls.empty()) {
        events = std::move(pulls.front());
        pulls.pop_front();
      }
      // With two batches queued, the first pull takes one and rings for the other; the second pull
      // leaves none and stays silent.
      if (!pulls.empty() && news)
        news->ring();
      (void)pull->reply.send(std::move(events));
      return;
    }
    market_runtime::testing::answer_success(command);
  }
};

// Connects a real client to the script through the engine's command queue, so code under test
// makes its usual client calls.
class ScriptedEngine {
 public:
  ScriptedEngine() : script_(std::make_shared<EngineScript>()) {
    auto [sender, receiver] = market_runtime::engine_command_queue();
    client_.emplace(std::move(sender), std::make_shared<market_runtime::EngineShutdownState>());
    // The handler holds its own share of the script, so the script lives as long as the
    // coordinator can call it.
    coordinator_.emplace(std::move(receiver),
                         [script = script_](EngineCommand& command) { script->handle(command); });
  }
  market_runtime::MarketEngineClient client() const { return *client_; }
  // The live script, so a test can add failures or batches between two calls.
  EngineScript& script() { return *script_; }

 private:
  std::shared_ptr<EngineScript> script_;
  std::optional<market_runtime::MarketEngineClient> client_;
  // Declared last and so destroyed first, while the client and the script still exist.
  std::optional<market_runtime::testing::TestCoordinator> coordinator_;
};

}  // namespace torvelane::market_worker::testing
