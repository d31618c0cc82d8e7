// Indicators following a streamed bar on the chart view's setup: a 4,096-row
// main series with EMA 20 on it, SMA 10 on the EMA and RSI 14 on the SMA,
// each recomputed from the changed row and handed to the data layer.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "alloc_counter.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace {

using namespace lumetracharts;
using indicators::IndicatorParams;

constexpr std::int64_t kStart = 1700000000;
constexpr std::int64_t kStep = 60;
constexpr std::size_t kRows = 4096;

struct Chart {
  engine::ChartEngine engine{1024, 640, 1};
  std::int64_t last_time = 0;

  explicit Chart(int chained) {
    engine.time_scale.set_width(960);
    std::vector<double> t, o, h, l, c;
    for (std::size_t i = 0; i < kRows; ++i) {
      const double p =
          100.0 + 8.0 * std::sin(static_cast<double>(i) * 0.05) + static_cast<double>(i % 7) * 0.1;
      t.push_back(static_cast<double>(kStart + static_cast<std::int64_t>(i) * kStep));
      o.push_back(p);
      h.push_back(p + 1.0);
      l.push_back(p - 1.0);
      c.push_back(p + 0.5);
    }
    (void)engine.set_series_data(0, t, o, h, l, c);
    engine::SeriesId source = 0;
    const IndicatorParams chain[] = {IndicatorParams::ema(20), IndicatorParams::sma(10),
                                     IndicatorParams::rsi(14)};
    for (int i = 0; i < chained; ++i)
      source = engine.add_indicator(chain[i], source, false, 0).at(0);
    last_time = kStart + static_cast<std::int64_t>(kRows - 1) * kStep;
  }

  void tick(double price) {
    const std::uint64_t base = *engine.data.series_revision(0);
    engine.data.upsert_row(0, last_time, {price, price + 1.0, price - 1.0, price + 0.5}, {},
                           core::MaintainSummaries::yes);
    engine.update_indicators_for_series(0, {kRows - 1, base, false});
  }
};

void run(benchmark::State& state, int chained) {
  Chart chart(chained);
  double price = 100.0;
  chart.tick(price);
  const auto before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    price = price > 120.0 ? 100.0 : price + 0.01;
    chart.tick(price);
  }
  state.counters["allocs_per_iter"] = benchmark::Counter(
      static_cast<double>(torvelane::bench::heap_allocations() - before), benchmark::Counter::kAvgIterations);
}

// The streamed bar alone, then through one and through three indicators.
void BM_StreamedBarNoIndicator(benchmark::State& state) {
  run(state, 0);
}
BENCHMARK(BM_StreamedBarNoIndicator);

void BM_StreamedBarOneIndicator(benchmark::State& state) {
  run(state, 1);
}
BENCHMARK(BM_StreamedBarOneIndicator);

void BM_StreamedBarThreeChainedIndicators(benchmark::State& state) {
  run(state, 3);
}
BENCHMARK(BM_StreamedBarThreeChainedIndicators);

}  // namespace
