// The streaming path of the store: a new newest row and an overwrite of the
// newest row (the live tick) on a series of a million OHLC rows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "lumetracharts_core/data_layer.hpp"

namespace lumetracharts::core {
namespace {

constexpr std::int64_t kRows = 1'000'000;

struct StreamingChart {
  DataLayer layer;
  SeriesId id = layer.allocate_series_id();
  std::int64_t newest = kRows - 1;

  StreamingChart() {
    std::vector<std::int64_t> times(kRows);
    ColumnVector<double> open(kRows), high(kRows), low(kRows), close(kRows);
    for (std::int64_t i = 0; i < kRows; ++i) {
      const double base = 100.0 + static_cast<double>(i % 977) * 0.01;
      times[i] = i;
      open[i] = base;
      high[i] = base + 0.5;
      low[i] = base - 0.5;
      close[i] = base + 0.1;
    }
    layer.replace_ohlc_rows(id, std::move(times), std::move(open), std::move(high), std::move(low),
                            std::move(close));
    layer.arm_axis_tracking();
  }
};

RowValues candle(std::int64_t i) {
  const double base = 100.0 + static_cast<double>(i % 613) * 0.01;
  return {base, base + 0.4, base - 0.3, base + 0.2};
}

constexpr std::int64_t kAppendsPerTrim = 1'000'000;

void append_rows(StreamingChart& chart, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    ++chart.newest;
    chart.layer.upsert_row(chart.id, chart.newest, candle(chart.newest), RowStyle{}, MaintainSummaries::yes);
  }
}

// Arg 0: the arrays grow as rows arrive (a chart filling up). Arg 1: they
// already have room, as for a chart at its row limit, whose trims keep the
// capacity.
void BM_UpsertNewNewestRow(benchmark::State& state) {
  StreamingChart chart;
  if (state.range(0) != 0) {
    append_rows(chart, kAppendsPerTrim);
    chart.layer.retain_last_rows(chart.id, kRows);
  }
  std::int64_t appended = 0;
  for (auto _ : state) {
    ++chart.newest;
    benchmark::DoNotOptimize(chart.layer.upsert_row(chart.id, chart.newest, candle(chart.newest), RowStyle{},
                                                    MaintainSummaries::yes));
    if (++appended == kAppendsPerTrim) {
      // Keeps memory bounded; the trim is outside the measurement.
      appended = 0;
      state.PauseTiming();
      chart.layer.retain_last_rows(chart.id, kRows);
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpsertNewNewestRow)->Arg(0)->Arg(1);

void BM_UpsertOverwriteNewestRow(benchmark::State& state) {
  StreamingChart chart;
  std::int64_t tick = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        chart.layer.upsert_row(chart.id, chart.newest, candle(++tick), RowStyle{}, MaintainSummaries::yes));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpsertOverwriteNewestRow);

}  // namespace
}  // namespace lumetracharts::core
