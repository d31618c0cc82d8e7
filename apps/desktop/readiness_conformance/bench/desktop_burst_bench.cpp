// The conformance burst as the run makes it: 10,000 fixture publications
// through a 32-slot mailbox, each full answer followed by one drain of the
// whole queue, the working set sampled every 128th publication. Budget: the
// burst with its drains under 50 ms, and not one allocation inside
// drain_desktop_burst (counted around every drain the burst makes).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "alloc_counter.hpp"
#include "readiness_conformance/desktop_conformance.hpp"
#include "readiness_conformance/fixture_market.hpp"

namespace {

using namespace torvelane::readiness_conformance;

class AllocationsInDrains final : public BurstDrainObserver {
 public:
  void before_drain() override { at_start_ = torvelane::bench::heap_allocations(); }
  void after_drain() override {
    allocations += torvelane::bench::heap_allocations() - at_start_;
    ++drains;
  }
  std::uint64_t allocations = 0;
  std::uint64_t drains = 0;

 private:
  std::uint64_t at_start_ = 0;
};

void BM_ConformanceBurst(benchmark::State& state) {
  ChartReplayClient client(FIXTURE_MARKET_CLIENT_BARS);
  auto fixture = run_fixture_market(client, FIXTURE_SNAPSHOT_BARS);
  auto sampler = WorkingSetSampler::start();
  if (!fixture || !sampler) {
    state.SkipWithError("the fixture market or the sampler did not start");
    return;
  }
  AllocationsInDrains watch;
  std::uint64_t bursts = 0;
  const std::uint64_t allocations_before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    auto burst = run_desktop_burst(fixture->publication, CONFORMANCE_BURST_UPDATES, *sampler, &watch);
    if (!burst || burst->counters.delivered_updates != CONFORMANCE_BURST_UPDATES) {
      state.SkipWithError("the burst did not deliver every publication");
      return;
    }
    benchmark::DoNotOptimize(burst->mailbox_high_water_items);
    ++bursts;
  }
  // Building the publications allocates (each is a deep copy), which shows
  // that the counter sees this thread's allocations at all.
  const std::uint64_t burst_allocations = torvelane::bench::heap_allocations() - allocations_before;
  if (watch.allocations != 0)
    state.SkipWithError("drain_desktop_burst allocated");
  state.counters["drains_per_burst"] = static_cast<double>(watch.drains) / static_cast<double>(bursts);
  state.counters["allocations_in_drains"] = static_cast<double>(watch.allocations);
  state.counters["allocations_per_burst"] =
      static_cast<double>(burst_allocations) / static_cast<double>(bursts);
  state.SetItemsProcessed(static_cast<std::int64_t>(bursts * CONFORMANCE_BURST_UPDATES));
}
BENCHMARK(BM_ConformanceBurst)->Unit(benchmark::kMillisecond);

}  // namespace
