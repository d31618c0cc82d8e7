// The account client's tick as the UI timers and every drained frame call it
// when nothing has changed: budget under 1 us and no allocation.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "alloc_counter.hpp"
#include "desktop_clients/account_client.hpp"

namespace {

using namespace std::chrono_literals;
using torvelane::desktop_clients::AccountClient;
using torvelane::desktop_clients::AccountClientEnvironment;

void BM_AccountTickUnchanged(benchmark::State& state) {
  // A service whose issuer nobody serves: polls are answered from its state
  // alone.
  torvelane::account_runtime::AccountServiceConfig config{"https://127.0.0.1:9/api/auth", "torvelane-desktop",
                                                          std::nullopt,
                                                          "com.torvelane.\x01"
                                                          "bench"};
  auto client = AccountClient::start_detached(
      AccountClientEnvironment{[] { return std::chrono::steady_clock::now(); },
                               [config] { return torvelane::account_runtime::AccountService(config); }, 1});
  if (!client) {
    state.SkipWithError("account client could not start");
    return;
  }
  // Let the start's poll land and be reported, so the ticks below see no change.
  for (int i = 0; i < 1000 && !client->tick(); ++i)
    std::this_thread::sleep_for(1ms);
  (void)client->tick();
  const std::uint64_t allocations_before = torvelane::bench::heap_allocations();
  bool changed = false;
  for (auto _ : state) {
    changed = client->tick() || changed;
    benchmark::DoNotOptimize(changed);
  }
  const std::uint64_t allocations = torvelane::bench::heap_allocations() - allocations_before;
  state.counters["allocations"] = static_cast<double>(allocations);
  if (changed || allocations != 0)
    state.SkipWithError("an unchanged tick reported a change or allocated");
}
BENCHMARK(BM_AccountTickUnchanged);

}  // namespace
