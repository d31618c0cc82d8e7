// Frame builds of a four-pane chart, each pane with 1,000,000 one-minute
// candles and their volume histogram, the whole history in view on a
// 1,600 x 900 plot at scale 1: a build from an empty cache, a build after a
// pointer move (only the overlays stale) and an unchanged build. The CTest
// smoke run uses 20,000 candles a pane.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "alloc_counter.hpp"
#include "bench_rows.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace {

using namespace lumetracharts;

const std::size_t kRows = lumetracharts::bench::bench_rows(1'000'000);
constexpr std::uint64_t kPanes = 4;
constexpr double kWidth = 1600.0;
constexpr double kHeight = 900.0;

struct FourPanes {
  engine::ChartEngine engine{kWidth, kHeight, 1};
  render::RenderFrame frame;

  FourPanes() {
    engine.time_scale.set_width(kWidth);
    (void)engine.apply_options(R"({"timeScale":{"minBarSpacing":0.000001}})");
    std::vector<double> t(kRows);
    for (std::size_t i = 0; i < kRows; ++i)
      t[i] = 1.6e9 + 60.0 * static_cast<double>(i);
    std::mt19937 rng(7);
    std::normal_distribution<double> step(0.0, 0.25);
    std::lognormal_distribution<double> size(6.0, 0.8);
    for (std::uint64_t p = 0; p < kPanes; ++p) {
      const engine::SeriesId candles = p == 0 ? 0 : engine.add_series(engine::SeriesType::Candlestick);
      const engine::SeriesId volume = engine.add_series(engine::SeriesType::Histogram);
      engine.move_series_to_scale(volume, engine::PriceScaleKind::Default, 0);
      std::vector<double> o(kRows), h(kRows), l(kRows), c(kRows), v(kRows);
      double price = 4000.0 + 100.0 * static_cast<double>(p);
      for (std::size_t i = 0; i < kRows; ++i) {
        o[i] = price;
        price += step(rng);
        c[i] = price;
        h[i] = std::max(o[i], c[i]) + std::fabs(step(rng));
        l[i] = std::min(o[i], c[i]) - std::fabs(step(rng));
        v[i] = std::round(size(rng));
      }
      (void)engine.set_series_data(candles, t, o, h, l, c);
      (void)engine.set_series_data(volume, t, v, v, v, v);
      engine.series[*engine.data.slot_of(volume)].options.histogram_updown = true;
      if (p > 0) {
        engine.move_series_to_pane(candles, p, 1.0);
        engine.move_series_to_pane(volume, p, 1.0);
      }
    }
    engine.time_scale.set_visible_logical_range(0, static_cast<std::int64_t>(kRows) - 1, false);
  }

  void build() {
    engine.frame_build_counters = {};
    engine.build_frame(frame);
  }
};

FourPanes& chart() {
  static const std::unique_ptr<FourPanes> shared = std::make_unique<FourPanes>();
  return *shared;
}

void report_allocations(benchmark::State& state, std::uint64_t before) {
  state.counters["allocs_per_build"] = benchmark::Counter(
      static_cast<double>(torvelane::bench::heap_allocations() - before), benchmark::Counter::kAvgIterations);
}

void BM_FirstBuild(benchmark::State& state) {
  FourPanes& c = chart();
  for (auto _ : state) {
    state.PauseTiming();
    c.engine.frame_cache = engine::FrameCache{};
    c.frame = render::RenderFrame{};
    state.ResumeTiming();
    c.build();
  }
  std::uint64_t commands = 0;
  for (const auto& pane : c.frame.panes)
    commands += pane.layers[1].size();
  state.counters["layer1_commands"] = static_cast<double>(commands);
  state.counters["series_entries"] = static_cast<double>(c.engine.frame_build_counters.series_entry_rebuilds);
  if (c.frame.panes.size() != kPanes || c.engine.frame_build_counters.series_entry_rebuilds != 2 * kPanes)
    state.SkipWithError("the chart was not built into four panes of two series");
}
BENCHMARK(BM_FirstBuild)->Unit(benchmark::kMillisecond);

void BM_BuildAfterPointerMove(benchmark::State& state) {
  FourPanes& c = chart();
  c.build();
  double x = 10.0;
  c.engine.pointer = engine::PointerPoint{x, 300.0};
  c.build();
  const auto before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    x = x > 1500.0 ? 10.0 : x + 1.0;
    c.engine.pointer = engine::PointerPoint{x, 300.0};
    c.build();
  }
  report_allocations(state, before);
  engine::FrameBuildCounters only_overlays;
  only_overlays.overlay_rebuilds = kPanes;
  if (!(c.engine.frame_build_counters == only_overlays))
    state.SkipWithError("a pointer move rebuilt more than the overlays");
}
BENCHMARK(BM_BuildAfterPointerMove)->Unit(benchmark::kMicrosecond);

void BM_UnchangedBuild(benchmark::State& state) {
  FourPanes& c = chart();
  c.build();
  c.build();
  const auto before = torvelane::bench::heap_allocations();
  for (auto _ : state)
    c.build();
  report_allocations(state, before);
  if (!(c.engine.frame_build_counters == engine::FrameBuildCounters{}))
    state.SkipWithError("an unchanged build rebuilt a list");
}
BENCHMARK(BM_UnchangedBuild)->Unit(benchmark::kMicrosecond);

}  // namespace
