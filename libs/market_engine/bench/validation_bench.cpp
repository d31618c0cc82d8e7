// Validation cost of a trade and of a 20-level depth picture, with the number
// of heap allocations per validation counted through the global allocator
// (validation must allocate nothing).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "allocations.hpp"
#include "market_engine/market_event.hpp"

namespace torvelane::market_engine {
namespace {

EventMetadata metadata() {
  EventMetadata m;
  m.provider_id = "hyperliquid";
  m.instrument_id = "BTC";
  m.entitlement_id = "hyperliquid-public";
  m.source_sequence = 42;
  m.revision = 3;
  m.exchange_unix_nanos = 1'700'000'000'000'000'000;
  m.received_unix_nanos = 1'700'000'000'000'100'000;
  return m;
}

template <typename Validate>
void run(benchmark::State& state, Validate validate) {
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    auto result = validate();
    benchmark::DoNotOptimize(result);
    if (!result)
      state.SkipWithError("record is unexpectedly invalid");
  }
  report_allocations(state, before);
}

void BM_ValidateTrade(benchmark::State& state) {
  const CanonicalTrade trade{metadata(), "1234567890", 6'512'300'000'000, 1'500'000, AggressorSide::Sell};
  run(state, [&] { return validate_trade(trade); });
}
BENCHMARK(BM_ValidateTrade);

void BM_ValidateDepthUpdate(benchmark::State& state) {
  DepthUpdate update{metadata(), {}, {}};
  for (std::int64_t i = 0; i < 20; ++i) {
    update.bids.push_back(DepthLevel{std::nullopt, 10'000 - i, 5 + i});
    update.asks.push_back(DepthLevel{std::nullopt, 10'001 + i, 5 + i});
  }
  run(state, [&] { return validate_depth_update(update, 20); });
}
BENCHMARK(BM_ValidateDepthUpdate);

}  // namespace
}  // namespace torvelane::market_engine
