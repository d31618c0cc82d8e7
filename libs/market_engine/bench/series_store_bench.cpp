// Series store costs at the size of the global bar limit: a live bar on a
// 1,000,000-bar series (replacing the forming tail, or appending a new bar),
// materialising its snapshot with and without a live tail, and one live bar
// fanned out to up to the terminal's 256 consumers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "allocations.hpp"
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
  std::vector<BarUpdate> updates;
  require(engine.publish_series_bars(1, definition(), 2, 0, forming, true, updates).has_value());
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    forming.close = forming.close == 105 ? 106 : 105;
    benchmark::DoNotOptimize(engine.publish_series_bars(1, definition(), 2, 0, forming, true, updates));
  }
  report_allocations(state, before);
}
BENCHMARK(BM_LiveBarReplacesTail);

// A new bar each iteration; the previous tail moves to the pending list. The
// series is re-installed (untimed) before the global bar limit is reached.
void BM_LiveBarAppends(benchmark::State& state) {
  MarketEngine engine = engine_with_series();
  std::uint64_t next = kBars + 1;
  std::vector<BarUpdate> updates;
  // The re-installs count too: their allocations are part of the appends' upkeep.
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    if (next > BAR_LIMIT) {
      state.PauseTiming();
      require(engine.repair_series_history(1, definition(), 2, 0, history(kBars)).has_value());
      next = kBars + 1;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(engine.publish_series_bars(1, definition(), 2, 0, bar(next++), true, updates));
  }
  report_allocations(state, before);
}
BENCHMARK(BM_LiveBarAppends);

// Nothing live since the install: the stored snapshot is shared.
void BM_MaterialiseInstalled(benchmark::State& state) {
  const MarketEngine engine = engine_with_series();
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state)
    benchmark::DoNotOptimize(engine.series_bars(definition()));
  report_allocations(state, before);
}
BENCHMARK(BM_MaterialiseInstalled);

// With a live tail every snapshot copies the 1,000,001 bars.
void BM_MaterialiseWithLiveTail(benchmark::State& state) {
  MarketEngine engine = engine_with_series();
  std::vector<BarUpdate> updates;
  require(engine.publish_series_bars(1, definition(), 2, 0, bar(kBars + 1), true, updates).has_value());
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state)
    benchmark::DoNotOptimize(engine.series_bars(definition()));
  report_allocations(state, before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>((kBars + 1) * sizeof(CanonicalBar)));
}
BENCHMARK(BM_MaterialiseWithLiveTail)->Unit(benchmark::kMillisecond);

// One live bar (a tail replacement) delivered to 1, 16 and 256 active
// consumers of a Hyperliquid series, whose entitlement text
// ("hyperliquid-public", 18 bytes) is past the small-string buffer, with the
// heap allocations per publication, the updates' vector kept between
// publications as the live publication keeps it.
void BM_PublishBarToConsumers(benchmark::State& state) {
  const auto consumers = static_cast<ConsumerId>(state.range(0));
  const SeriesDefinition hyperliquid{"hyperliquid", "BTC", "hyperliquid-public",
                                     BarCadence{BarCadenceKind::Seconds, 60}, 1};
  MarketEngine engine;
  require(engine
              .register_provider("hyperliquid",
                                 ProviderRegistration{"hyperliquid-public", ReconnectDelay{0, 250'000'000},
                                                      ProviderCapabilities{true, true, 11}})
              .has_value());
  require(engine.providers().begin_session("hyperliquid", 1).has_value());
  require(engine.install_series_snapshot(1, hyperliquid, 2, 0, history(16'384)).has_value());
  for (ConsumerId consumer = 1; consumer <= consumers; ++consumer) {
    require(engine.register_consumer(1, 0, consumer, 0).has_value());
    require(engine.select_series(consumer, 1, hyperliquid, 11).has_value());
  }
  CanonicalBar forming = bar(16'385);
  // The first delivery creates each consumer's cursor; the steady state is measured.
  std::vector<BarUpdate> updates;
  require(engine.publish_series_bars(1, hyperliquid, 2, 0, forming, true, updates).has_value());
  const std::uint64_t before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    forming.close = forming.close == 105 ? 106 : 105;
    require(engine.publish_series_bars(1, hyperliquid, 2, 0, forming, true, updates).has_value() &&
            updates.size() == consumers);
    benchmark::DoNotOptimize(updates);
  }
  report_allocations(state, before);
}
BENCHMARK(BM_PublishBarToConsumers)->Arg(1)->Arg(16)->Arg(CONSUMER_LIMIT);

}  // namespace
}  // namespace torvelane::market_engine
