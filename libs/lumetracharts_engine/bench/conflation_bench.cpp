// Conflation and hit testing on long histories: 1,000,000 one-minute OHLC
// bars, all visible on a 1,600-pixel plot, with their level-of-detail
// summaries (20,000 bars in the CTest smoke run).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "alloc_counter.hpp"
#include "bench_rows.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/conflation.hpp"

namespace {

using namespace lumetracharts;

// Read from the environment at startup, hence const and not constexpr.
const std::size_t kRows = lumetracharts::bench::bench_rows(1'000'000);
constexpr double kPlotWidth = 1600.0;

struct Chart {
  engine::ChartEngine engine{kPlotWidth, 900, 1};
  std::vector<engine::SeriesId> ids;
  std::int64_t from = 0;
  std::int64_t to = 0;

  // Series 0 is used without being added; only the further ones go through add_series. All share
  // the same times, and the fixed seed gives the same walks on every run.
  explicit Chart(std::size_t series) {
    engine.plot_width = kPlotWidth;
    engine.time_scale.set_width(kPlotWidth);
    (void)engine.apply_options(R"({"timeScale":{"minBarSpacing":0.000001}})");
    std::mt19937 rng(11);
    std::normal_distribution<double> step(0.0, 0.25);
    for (std::size_t s = 0; s < series; ++s) {
      const engine::SeriesId id = s == 0 ? 0 : engine.add_series(engine::SeriesType::Candlestick);
      std::vector<double> t(kRows), o(kRows), h(kRows), l(kRows), c(kRows);
      // The walks start 50 apart, at 4,000, 4,050 and 4,100 for three series, so they lie close
      // together inside the fixed price range set below.
      double p = 4000.0 + 50.0 * static_cast<double>(s);
      for (std::size_t i = 0; i < kRows; ++i) {
        t[i] = 1.6e9 + 60.0 * static_cast<double>(i);
        o[i] = p;
        p += step(rng);
        c[i] = p;
        // The noise is added outside the larger and smaller of open and close, so high and low
        // enclose the body whatever the sign of the draw.
        h[i] = std::max(o[i], c[i]) + std::fabs(step(rng));
        l[i] = std::min(o[i], c[i]) - std::fabs(step(rng));
      }
      (void)engine.set_series_data(id, t, o, h, l, c);
      ids.push_back(id);
    }
    // Fits the whole history to the plot: 1,600 pixels over 1,000,000 rows is 0.0016 pixels a bar,
    // or 625 bars a pixel. The minimum spacing is lowered to 0.000001 above to leave room for
    // this; the smoke run's 20,000 rows give 0.08.
    engine.time_scale.set_bar_spacing(kPlotWidth / static_cast<double>(kRows));
    const auto range = engine.time_scale.visible_index_range();
    // The visible range may reach past either end of the data, so both ends are held to row
    // indexes from 0 to kRows - 1.
    from = std::max<std::int64_t>(range->left(), 0);
    to = std::min<std::int64_t>(range->right(), static_cast<std::int64_t>(kRows) - 1);
    engine::Pane& pane = engine.panes[0];
    pane.top = 0;
    pane.height = 900;
    // Follows the new top and height, as the scale's geometry is derived from the pane's.
    pane.update_scale_geometry();
    pane.right_scale.set_range({3000.0, 5000.0});
  }
};

void BM_ConflateMillionRowsIntoColumns(benchmark::State& state) {
  Chart chart(1);
  const core::PlotList view = chart.engine.data.series_view_or_empty(0);
  engine::ConflationScratch scratch;
  std::vector<engine::ConflatedOhlcRow> out;
  engine::ConflationStats stats;
  const double spacing = chart.engine.time_scale.bar_spacing();
  // An untimed call with the same arguments lets scratch and out reach their size, so the loop's
  // allocation count shows what a repeated conflation costs.
  engine::conflate_rows_ohlc(view, chart.from, chart.to, spacing, 1.0, chart.engine.time_scale, stats,
                             scratch, out);
  const auto before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    engine::conflate_rows_ohlc(view, chart.from, chart.to, spacing, 1.0, chart.engine.time_scale, stats,
                               scratch, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["allocs_per_iter"] = benchmark::Counter(
      static_cast<double>(torvelane::bench::heap_allocations() - before), benchmark::Counter::kAvgIterations);
  state.counters["columns"] = static_cast<double>(out.size());
  // Set against the columns produced, so the figure can be compared between the full and the smoke
  // run.
  state.counters["candidates_per_column"] =
      static_cast<double>(stats.candidate_rows) / static_cast<double>(out.size());
  state.counters["lod_level"] = static_cast<double>(stats.lod_level);
  state.counters["blocks"] = static_cast<double>(stats.lod_blocks);
  state.counters["rows_read"] = static_cast<double>(stats.rows_scanned);
}
BENCHMARK(BM_ConflateMillionRowsIntoColumns)->Unit(benchmark::kMicrosecond);

void BM_HitTestThreeMillionRowSeries(benchmark::State& state) {
  Chart chart(3);
  engine::ChartEngine& e = chart.engine;
  // A pointer in the middle of the plot, near the first series' prices.
  const double x = kPlotWidth / 2.0;
  // The first series starts at 4,000, and the y is taken through the pane's own scale, so it
  // follows the range and geometry set in the constructor.
  const double y = e.panes[0].right_scale.price_to_coordinate(4000.0, 4000.0);
  (void)e.hit_test(x, y);
  // Counted from after one untimed hit test, which leaves first-use work out of the figure.
  const auto before = torvelane::bench::heap_allocations();
  for (auto _ : state)
    benchmark::DoNotOptimize(e.hit_test(x, y));
  state.counters["allocs_per_iter"] = benchmark::Counter(
      static_cast<double>(torvelane::bench::heap_allocations() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HitTestThreeMillionRowSeries)->Unit(benchmark::kMicrosecond);

}  // namespace
