// Series store costs at the size of the global bar limit: a live bar on a
// 1,000,000-bar series (replacing the forming tail, or appending a new bar),
// materialising its snapshot with and without a live tail, and one live bar
// fanned out to the terminal's 256 consumers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "market_engine/market_engine.hpp"

namespace torvelane::market_engine {
namespace {

constexpr std::uint64_t kBars = 1'000'000;

SeriesDefinition definition() {
  return SeriesDefinition{"rithmic", "ESZ6", "rithmic-cme", BarCadence{BarCadenceKind::Seconds, 60}, 1};
}

CanonicalBar bar(std::uint64_t sequence) {
  const std::int64_t open_time = 60 * static_cast<std::int64_t>(sequence);
  return CanonicalBar{sequence, open_time, open_time * NANOS_PER_SECOND, 100, 110, 90, 105, 7};
}

std::vector<CanonicalBar> history(std::uint64_t count) {
  std::vector<CanonicalBar> out;
  out.reserve(count);
  for (std::uint64_t sequence = 1; sequence <= count; ++sequence)
    out.push_back(bar(sequence));
  return out;
}

void require(bool ok) {
  if (!ok)
    std::abort();
}

// "rithmic" in session 1 with one installed series of `bars` bars.
MarketEngine engine_with_series(std::uint64_t bars = kBars) {
  MarketEngine engine;
  require(engine
              .register_provider(
                  "rithmic", ProviderRegistration{"rithmic_test_market_data", ReconnectDelay{0, 250'000'000},
                                                  ProviderCapabilities{true, true, 11}})
              .has_value());
  require(engine.providers().begin_session("rithmic", 1).has_value());
  require(engine.install_series_snapshot(1, definition(), 2, 0, history(bars)).has_value());
  return engine;
}

// The forming bar changes with every trade: the common live bar.
void BM_LiveBarReplacesTail(benchmark::State& state) {
  MarketEngine engine = engine_with_series();
  CanonicalBar forming = bar(kBars + 1);
  require(engine.publish_series_bars(1, definition(), 2, 0, forming, true).has_value());
  for (auto _ : state) {
    forming.close = forming.close == 105 ? 106 : 105;
    auto updates = engine.publish_series_bars(1, definition(), 2, 0, forming, true);
    benchmark::DoNotOptimize(updates);
  }
}
BENCHMARK(BM_LiveBarReplacesTail);

// A new bar each iteration; the previous tail moves to the pending list. The
// series is re-installed (untimed) before the global bar limit is reached.
void BM_LiveBarAppends(benchmark::State& state) {
  MarketEngine engine = engine_with_series();
  std::uint64_t next = kBars + 1;
  for (auto _ : state) {
    if (next > BAR_LIMIT) {
      state.PauseTiming();
      require(engine.repair_series_history(1, definition(), 2, 0, history(kBars)).has_value());
      next = kBars + 1;
      state.ResumeTiming();
    }
    auto updates = engine.publish_series_bars(1, definition(), 2, 0, bar(next++), true);
    benchmark::DoNotOptimize(updates);
  }
}
BENCHMARK(BM_LiveBarAppends);

// Nothing live since the install: the stored snapshot is shared.
void BM_MaterialiseInstalled(benchmark::State& state) {
  const MarketEngine engine = engine_with_series();
  for (auto _ : state)
    benchmark::DoNotOptimize(engine.series_bars(definition()));
}
BENCHMARK(BM_MaterialiseInstalled);

// With a live tail every snapshot copies the 1,000,001 bars.
void BM_MaterialiseWithLiveTail(benchmark::State& state) {
  MarketEngine engine = engine_with_series();
  require(engine.publish_series_bars(1, definition(), 2, 0, bar(kBars + 1), true).has_value());
  for (auto _ : state)
    benchmark::DoNotOptimize(engine.series_bars(definition()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>((kBars + 1) * sizeof(CanonicalBar)));
}
BENCHMARK(BM_MaterialiseWithLiveTail)->Unit(benchmark::kMillisecond);

// One live bar (a tail replacement) delivered to 256 active consumers.
void BM_PublishBarTo256Consumers(benchmark::State& state) {
  MarketEngine engine = engine_with_series(16'384);
  for (ConsumerId consumer = 1; consumer <= CONSUMER_LIMIT; ++consumer) {
    require(engine.register_consumer(1, 0, consumer, 0).has_value());
    require(engine.select_series(consumer, 1, definition(), 11).has_value());
  }
  CanonicalBar forming = bar(16'385);
  for (auto _ : state) {
    forming.close = forming.close == 105 ? 106 : 105;
    auto updates = engine.publish_series_bars(1, definition(), 2, 0, forming, true);
    require(updates.has_value() && updates->size() == CONSUMER_LIMIT);
    benchmark::DoNotOptimize(updates);
  }
}
BENCHMARK(BM_PublishBarTo256Consumers);

}  // namespace
}  // namespace torvelane::market_engine
