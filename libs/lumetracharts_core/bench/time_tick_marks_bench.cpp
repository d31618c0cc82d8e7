// The time axis: weighing a full history once, and selecting the marks in
// view as a frame asks for them on a 1,600-pixel axis: when the zoom changes
// the step (close in, and with a long history wholly in view, as a first
// frame shows it), and while scrolling, which is answered from what the
// last selection looked at.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "lumetracharts_core/time_tick_marks.hpp"

namespace {

using namespace lumetracharts::core;

std::vector<std::int64_t> minute_bars(std::size_t n) {
  std::vector<std::int64_t> times(n);
  for (std::size_t i = 0; i < n; ++i)
    times[i] = 1700000000 + static_cast<std::int64_t>(i) * 60;
  return times;
}

void BM_FillTickMarkWeights(benchmark::State& state) {
  const auto times = minute_bars(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> weights(times.size());
  for (auto _ : state) {
    fill_tick_mark_weights(times, weights, 0);
    benchmark::DoNotOptimize(weights.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FillTickMarkWeights)->Arg(100000);

void BM_SelectMarksOnZoom(benchmark::State& state) {
  const auto times = minute_bars(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> weights(times.size());
  fill_tick_mark_weights(times, weights, 0);
  TimeTickMarks marks;
  marks.rebuild_from_weights(weights);
  const auto last = static_cast<std::int64_t>(times.size()) - 1;
  double spacing = 6.0;
  for (auto _ : state) {
    // Alternating spacings change the step every call, so nothing is cached.
    spacing = spacing == 6.0 ? 3.0 : 6.0;
    const auto bars = static_cast<std::int64_t>(1600.0 / spacing);
    benchmark::DoNotOptimize(marks.marks_for_spacing_in(spacing, 80.0, last - bars, last).data());
  }
}
BENCHMARK(BM_SelectMarksOnZoom)->Arg(100'000)->Arg(1'000'000);

void BM_SelectMarksWholeHistory(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const auto times = minute_bars(rows);
  std::vector<std::uint8_t> weights(times.size());
  fill_tick_mark_weights(times, weights, 0);
  TimeTickMarks marks;
  marks.rebuild_from_weights(weights);
  // The whole history across 1,600 pixels, the step nudged every call.
  const double spacing = 1600.0 / static_cast<double>(rows);
  bool wider = false;
  const auto last = static_cast<std::int64_t>(rows) - 1;
  for (auto _ : state) {
    wider = !wider;
    benchmark::DoNotOptimize(
        marks.marks_for_spacing_in(wider ? spacing * 1.01 : spacing, 80.0, 0, last).data());
  }
  state.counters["marks"] = static_cast<double>(marks.marks_for_spacing_in(spacing, 80.0, 0, last).size());
}
BENCHMARK(BM_SelectMarksWholeHistory)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

void BM_SelectMarksWhileScrolling(benchmark::State& state) {
  const auto times = minute_bars(100000);
  std::vector<std::uint8_t> weights(times.size());
  fill_tick_mark_weights(times, weights, 0);
  TimeTickMarks marks;
  marks.rebuild_from_weights(weights);
  // One bar back and forth with the last 266 bars in view.
  const std::int64_t last = static_cast<std::int64_t>(times.size()) - 1;
  std::int64_t back = 0;
  for (auto _ : state) {
    back = 1 - back;
    benchmark::DoNotOptimize(marks.marks_for_spacing_in(6.0, 80.0, last - 266 - back, last - back).data());
  }
}
BENCHMARK(BM_SelectMarksWhileScrolling);

}  // namespace
