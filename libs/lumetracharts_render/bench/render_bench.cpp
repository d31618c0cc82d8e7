// Frame-builder hot paths at realistic sizes: a 4,000-bar candlestick series
// (wicks and borders, 12,000 commands) and a dashed 6,400-point line. The
// lists are reserved once; a pass that has to grow them is reported as an
// error, since steady frames must not allocate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "lumetracharts_render/bar_geometry.hpp"
#include "lumetracharts_render/path_building.hpp"

namespace lumetracharts::render {
namespace {

// On a shared machine the mean carries other processes' load; with
// --benchmark_repetitions the minimum is the figure to compare.
double minimum(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

std::vector<CandleItem> candles(std::size_t count, double spacing) {
  std::vector<CandleItem> out;
  out.reserve(count);
  double price = 400.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double open = price;
    const double close = price + 6.0 * std::sin(static_cast<double>(i) * 0.37);
    const double high = std::min(open, close) - 3.0 - static_cast<double>(i % 5);
    const double low = std::max(open, close) + 2.0 + static_cast<double>(i % 7);
    out.push_back(CandleItem{static_cast<double>(i) * spacing + 0.5, open, high, low, close, 0x089981FFu,
                             0x089981FFu, 0x089981FFu});
    price = close;
  }
  return out;
}

void BM_PushCandlesticks(benchmark::State& state) {
  const auto items = candles(4000, 1.6);
  CommandLayer commands;
  commands.reserve(items.size() * 4);
  const std::size_t capacity = commands.capacity();
  const CandleParams params{1.6, 2.0, 2.0, 1, 1};
  for (auto _ : state) {
    commands.clear();
    push_candlesticks(items, params, commands);
    benchmark::DoNotOptimize(std::as_const(commands).data());
  }
  if (commands.capacity() != capacity) {
    state.SkipWithError("command list grew");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * items.size()));
}
BENCHMARK(BM_PushCandlesticks)->ComputeStatistics("min", minimum);

void BM_PushDashedPolyline(benchmark::State& state) {
  std::vector<PathPoint> run;
  run.reserve(6400);
  for (int i = 0; i < 6400; ++i) {
    run.push_back(
        PathPoint{static_cast<float>(i) * 0.6f, 300.0f + 80.0f * std::sin(static_cast<float>(i) * 0.01f)});
  }
  CommandList list;
  list.commands.reserve(8192);
  list.points.reserve(65536);
  const std::size_t commands_capacity = list.commands.capacity();
  const std::size_t points_capacity = list.points.capacity();
  for (auto _ : state) {
    list.clear();
    frame_push_polyline(list, run, 2.0f, static_cast<std::uint8_t>(LineStyle::Dashed), 0, 0x2196F3FFu);
    benchmark::DoNotOptimize(std::as_const(list.points).data());
  }
  if (list.commands.capacity() != commands_capacity || list.points.capacity() != points_capacity) {
    state.SkipWithError("lists grew");
  }
  state.counters["dashes"] = static_cast<double>(list.commands.size());
}
BENCHMARK(BM_PushDashedPolyline)->ComputeStatistics("min", minimum);

}  // namespace
}  // namespace lumetracharts::render
