// Drawings on a busy pane: 10,000 trend lines over 10,000 bars, about 50 of
// them in view on a 1,600 x 900 plot. The drawings list rebuilt through the
// culling query, a hit test with the cache warm, and a commit that carries
// every anchor over history put in front of the first bar.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "alloc_counter.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace {

using namespace lumetracharts;

constexpr std::int64_t kStart = 1700000000;
constexpr std::int64_t kStep = 60;
constexpr std::size_t kBars = 10000;
constexpr std::size_t kDrawings = 10000;

// Keeps the frame beside the engine so that repeated builds write into the same one. first_time is
// the time of the earliest bar and moves back as bars are put in front.
struct Chart {
  engine::ChartEngine engine{1600, 900, 1};
  render::RenderFrame frame;
  std::int64_t first_time = kStart;

  Chart() {
    engine.time_scale.set_width(1600);
    std::vector<double> t, o, h, l, c;
    for (std::size_t i = 0; i < kBars; ++i) {
      const double p = 100.0 + static_cast<double>(i % 50);
      t.push_back(static_cast<double>(kStart + static_cast<std::int64_t>(i) * kStep));
      o.push_back(p);
      h.push_back(p + 2.0);
      l.push_back(p - 2.0);
      c.push_back(p + 1.0);
    }
    (void)engine.set_series_data(0, t, o, h, l, c);
    // Shows bars 9,950 to 9,999. With one short line starting at each bar, this is what leaves
    // only about 50 of the 10,000 in view.
    engine.time_scale.set_visible_logical_range(kBars - 50, kBars - 1, false);
    for (std::size_t i = 0; i < kDrawings; ++i) {
      const auto x = static_cast<double>(i);
      const double p = 100.0 + static_cast<double>(i % 50);
      (void)engine.restore_drawing(engine::DrawingKind::trend_line, 0, {{x, p}, {x + 1.0, p + 1.0}},
                                   std::nullopt);
    }
    // The first build happens here, outside the timed loops.
    engine.build_frame(frame);
  }
};

void BM_DrawingsListOfTenThousandLines(benchmark::State& state) {
  Chart chart;
  std::uint64_t drawn = 0;
  for (auto _ : state) {
    // Reset on each pass, so that the check for exactly one rebuild speaks of this build alone and
    // not of a running total.
    chart.engine.reset_frame_build_counters();
    // Marks the list stale; a build that kept the old list would end the run at the check below.
    chart.engine.invalidate_drawings();
    chart.engine.build_frame(chart.frame);
    if (chart.engine.frame_build_counters().drawings_rebuilds != 1) {
      state.SkipWithError("the drawings list was not rebuilt");
      break;
    }
    drawn = chart.engine.frame_cache.pane_caches[0].drawing_regions.size();
  }
  state.counters["drawn"] = static_cast<double>(drawn);
}
BENCHMARK(BM_DrawingsListOfTenThousandLines)->Unit(benchmark::kMicrosecond);

void BM_DrawingHitTestOfTenThousandLines(benchmark::State& state) {
  Chart chart;
  const std::size_t target = kDrawings - 25;
  const auto a = chart.engine.anchor_to_screen(0, core::DrawingPriceScale::right, static_cast<double>(target),
                                               100.0 + static_cast<double>(target % 50));
  const auto b =
      chart.engine.anchor_to_screen(0, core::DrawingPriceScale::right, static_cast<double>(target) + 1.0,
                                    101.0 + static_cast<double>(target % 50));
  // The midpoint of the two anchors on screen lies on the line itself, so a hit is expected
  // whatever the scale.
  const double x = (a->x + b->x) / 2.0;
  const double y = (a->y + b->y) / 2.0;
  (void)chart.engine.hit_test_drawings(x, y, true, 6.5, 3.0);
  const auto before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    const auto hit = chart.engine.hit_test_drawings(x, y, true, 6.5, 3.0);
    // A miss stops the run, so that the time of finding nothing is not reported as a hit test.
    if (!hit) {
      state.SkipWithError("no drawing under the pointer");
      break;
    }
    benchmark::DoNotOptimize(hit);
  }
  state.counters["allocs_per_iter"] = benchmark::Counter(
      static_cast<double>(torvelane::bench::heap_allocations() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DrawingHitTestOfTenThousandLines)->Unit(benchmark::kMicrosecond);

void BM_CommitRemappingTenThousandLines(benchmark::State& state) {
  Chart chart;
  const core::RowStyle none{};
  for (auto _ : state) {
    // Earlier than every bar so far, so the new row goes in at the front and shifts all others by
    // one index. The series grows by a bar per iteration.
    chart.first_time -= kStep;
    chart.engine.data.upsert_row(0, chart.first_time, {100.0, 102.0, 98.0, 101.0}, none,
                                 core::MaintainSummaries::yes);
    chart.engine.mark_series_changed(0);
    chart.engine.commit();
  }
  // The first line was restored with its first anchor at logical 0. Each bar put in front should
  // carry it one further, to 3 after three iterations, so a 0 here means the commits left the
  // anchors behind.
  if (chart.engine.drawings.front().points.front().logical == 0.0)
    state.SkipWithError("the anchors did not move");
}
BENCHMARK(BM_CommitRemappingTenThousandLines)->Unit(benchmark::kMicrosecond);

}  // namespace
