// Provider runtimes and history providers for the engine's own tests: each
// behaves as the real ones do towards the engine (ends on LiveStop, a closed
// queue or the stop flag) and can be told to end on its own or to fail.
// Test tree only.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "market_runtime/engine_start.hpp"
#include "market_runtime/history.hpp"
#include "market_runtime/provider_runtimes.hpp"
#include "market_runtime/provider_workers.hpp"

namespace torvelane::market_runtime::testing {

enum class Ending : std::uint8_t { WhenStopped, AtOnce, Throws };

// What a test runtime saw, shared with the test.
struct RuntimeProbe {
  std::atomic<int> runs{0};
  std::atomic<int> destroyed{0};
  std::atomic<bool> took_stop{false};
  std::atomic<std::uint64_t> reconnect_nanos{0};
  std::atomic<std::uint64_t> session_generation{0};
  // Set when LiveStop arrived: what a flag the test names read then.
  std::shared_ptr<std::atomic<bool>> watched;
  std::atomic<bool> watched_at_stop{false};
};

using SharedProbe = std::shared_ptr<RuntimeProbe>;

inline void finish(Ending ending) {
  if (ending == Ending::Throws)
    throw std::runtime_error("test runtime failed");
}

class TestRithmicRuntime final : public RithmicRuntime {
 public:
  TestRithmicRuntime(SharedProbe probe, Ending ending) : probe_(std::move(probe)), ending_(ending) {}
  ~TestRithmicRuntime() override { probe_->destroyed.fetch_add(1); }

  void run(RithmicRuntimeQueues& queues, EngineCommandSender&, market_engine::ReconnectDelay delay) override {
    probe_->runs.fetch_add(1);
    probe_->reconnect_nanos.store(delay.seconds * 1'000'000'000ull + delay.nanoseconds);
    if (ending_ != Ending::WhenStopped)
      return finish(ending_);
    // Learns of a stop only through its live request queue.
    for (;;) {
      auto request = queues.live_requests.recv();
      if (!request)
        return;
      if (std::holds_alternative<LiveStop>(*request)) {
        if (probe_->watched)
          probe_->watched_at_stop.store(probe_->watched->load());
        probe_->took_stop.store(true);
        return;
      }
    }
  }

 private:
  SharedProbe probe_;
  Ending ending_;
};

// Waits in slices so that the stop flag is seen, as the Hyperliquid runtimes do.
template <typename Request>
void wait_for_stop(foundation::Receiver<Request>& requests, const StopFlag& stop, RuntimeProbe& probe) {
  while (!stop->load()) {
    auto request = requests.recv_timeout(std::chrono::milliseconds(2));
    if (!request) {
      if (request.error() == foundation::RecvError::Disconnected)
        return;
      continue;
    }
    if constexpr (std::is_same_v<Request, LiveRequest>) {
      if (std::holds_alternative<LiveStop>(*request)) {
        probe.took_stop.store(true);
        return;
      }
    }
  }
}

class TestHyperliquidCatalog final : public HyperliquidCatalogRuntime {
 public:
  TestHyperliquidCatalog(SharedProbe probe, Ending ending) : probe_(std::move(probe)), ending_(ending) {}
  ~TestHyperliquidCatalog() override { probe_->destroyed.fetch_add(1); }

  void run(HyperliquidCatalogContext& context) override {
    probe_->runs.fetch_add(1);
    probe_->session_generation.store(context.session_generation->load());
    if (ending_ != Ending::WhenStopped)
      return finish(ending_);
    wait_for_stop(context.catalogue_requests, context.stop, *probe_);
  }

 private:
  SharedProbe probe_;
  Ending ending_;
};

class TestHyperliquidProvider final : public HyperliquidProviderRuntime {
 public:
  TestHyperliquidProvider(SharedProbe probe, Ending ending,
                          std::chrono::milliseconds delay_before_ending = {})
      : probe_(std::move(probe)), ending_(ending), delay_(delay_before_ending) {}
  ~TestHyperliquidProvider() override { probe_->destroyed.fetch_add(1); }

  void run(HyperliquidProviderContext& context) override {
    probe_->runs.fetch_add(1);
    probe_->reconnect_nanos.store(context.reconnect_delay.seconds * 1'000'000'000ull +
                                  context.reconnect_delay.nanoseconds);
    if (ending_ != Ending::WhenStopped) {
      std::this_thread::sleep_for(delay_);
      return finish(ending_);
    }
    wait_for_stop(context.live_requests, context.stop, *probe_);
  }

 private:
  SharedProbe probe_;
  Ending ending_;
  std::chrono::milliseconds delay_;
};

class TestHistoryProvider final : public HistoryProvider {
 public:
  using Fetch = std::function<HistoryFetchResult(const HistoryRequest&)>;

  TestHistoryProvider(SharedProbe probe, Fetch fetch) : probe_(std::move(probe)), fetch_(std::move(fetch)) {}
  ~TestHistoryProvider() override { probe_->destroyed.fetch_add(1); }

  HistoryFetchResult fetch_history(const HistoryRequest& request) const override {
    probe_->runs.fetch_add(1);
    return fetch_(request);
  }

 private:
  SharedProbe probe_;
  Fetch fetch_;
};

inline std::unique_ptr<HistoryProvider> history_provider(SharedProbe probe,
                                                         TestHistoryProvider::Fetch fetch = {}) {
  if (!fetch)
    fetch = [](const HistoryRequest&) { return HistoryFetchResult(HistoryBatch{}); };
  return std::make_unique<TestHistoryProvider>(std::move(probe), std::move(fetch));
}

// Hyperliquid for an engine whose test uses only Rithmic: its runtimes wait
// for their stop and its history answers with empty batches.
inline EngineProvider idle_hyperliquid() {
  auto probe = std::make_shared<RuntimeProbe>();
  EngineProvider hyperliquid;
  hyperliquid.history = history_provider(probe);
  hyperliquid.runtimes.hyperliquid_catalog =
      std::make_unique<TestHyperliquidCatalog>(probe, Ending::WhenStopped);
  hyperliquid.runtimes.hyperliquid_provider =
      std::make_unique<TestHyperliquidProvider>(probe, Ending::WhenStopped);
  return hyperliquid;
}

// Spawns normally except for the `fail_at`-th thread (1-based), which it
// refuses with the text "thread creation refused"; records the names asked for.
class ScriptedSpawner {
 public:
  explicit ScriptedSpawner(int fail_at = 0) : fail_at_(fail_at) {}

  ThreadSpawner spawner() {
    return
        [this](std::string name, WorkerThread::Body body) -> foundation::Result<WorkerThread, std::string> {
          std::lock_guard lock(mutex_);
          names_.push_back(name);
          if (static_cast<int>(names_.size()) == fail_at_)
            return foundation::fail(std::string("thread creation refused"));
          return spawn_worker_thread(std::move(name), std::move(body));
        };
  }

  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  int fail_at_;
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
};

}  // namespace torvelane::market_runtime::testing
