// Streaming commits on the chart view's own setup: a 4,096-row main series
// and its volume histogram, both bounded to 4,096 rows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "alloc_counter.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace {

using namespace lumetracharts;

constexpr std::int64_t kStart = 1700000000;
constexpr std::int64_t kStep = 60;
constexpr std::size_t kRows = 4096;

// Both series are loaded with 4,096 rows and bounded to the same number, so a chart starts exactly
// at its limit and the first appended bar already goes one over it.
struct Chart {
  engine::ChartEngine engine{1024, 640, 1};
  engine::SeriesId volume = 0;
  std::int64_t next_time = 0;

  Chart() {
    engine.time_scale.set_width(960);
    volume = engine.add_series(engine::SeriesType::Histogram);
    engine.move_series_to_scale(volume, engine::PriceScaleKind::Default, 0);
    std::vector<double> t, o, h, l, c, v;
    for (std::size_t i = 0; i < kRows; ++i) {
      // Opens climb in steps of 0.25 from 100 to 124, then restart: row 96 opens at 124, row 97 at
      // 100 again.
      const double p = 100.0 + static_cast<double>(i % 97) * 0.25;
      t.push_back(static_cast<double>(kStart + static_cast<std::int64_t>(i) * kStep));
      o.push_back(p);
      h.push_back(p + 1.0);
      l.push_back(p - 1.0);
      c.push_back(p + 0.5);
      v.push_back(1000.0 + static_cast<double>(i));
    }
    (void)engine.set_series_data(0, t, o, h, l, c);
    (void)engine.set_series_data(volume, t, v, v, v, v);
    engine.set_series_row_limit(0, engine::ROW_LIMIT_BOUNDED, 4096);
    engine.set_series_row_limit(volume, engine::ROW_LIMIT_BOUNDED, 4096);
    // One step past the last loaded row, so streaming at this time appends, while one step less is
    // the time of the newest row.
    next_time = kStart + static_cast<std::int64_t>(kRows) * kStep;
  }

  // What the chart view does per streamed bar: upsert both rows, enforce the
  // limits, commit.
  void stream(std::int64_t t, double price) {
    const core::RowStyle none{};
    engine.data.upsert_row(0, t, {price, price + 1.0, price - 1.0, price + 0.5}, none,
                           core::MaintainSummaries::yes);
    engine.mark_series_changed(0);
    engine.data.upsert_row(volume, t, core::RowValues::flat(price * 10.0), none,
                           core::MaintainSummaries::yes);
    engine.mark_series_changed(volume);
    // Limits come after both upserts and before the commit, so an append that takes a series to
    // 4,097 rows is dealt with inside the same measured step.
    engine.enforce_series_row_limit(0);
    engine.enforce_series_row_limit(volume);
    engine.commit();
  }
};

void BM_ReplaceNewestRowAndCommit(benchmark::State& state) {
  Chart chart;
  const std::int64_t last = chart.next_time - kStep;
  double price = 100.0;
  // One untimed pass first, so that buffers grown on first use stay out of the allocation count
  // taken next.
  chart.stream(last, price);
  const auto before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    // The price differs from the previous one on each pass, so no iteration writes back the values
    // the row already holds.
    price = price > 200.0 ? 100.0 : price + 0.01;
    chart.stream(last, price);
  }
  state.counters["allocs_per_iter"] = benchmark::Counter(
      static_cast<double>(torvelane::bench::heap_allocations() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReplaceNewestRowAndCommit);

void BM_AppendBarAndCommit(benchmark::State& state) {
  Chart chart;
  double price = 100.0;
  for (auto _ : state) {
    price = price > 200.0 ? 100.0 : price + 0.01;
    chart.stream(chart.next_time, price);
    // Without this advance the next pass would replace the bar just appended instead of adding
    // another.
    chart.next_time += kStep;
  }
}
BENCHMARK(BM_AppendBarAndCommit);

}  // namespace
