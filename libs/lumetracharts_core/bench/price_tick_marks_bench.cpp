// Price-axis marks and labels are rebuilt every frame for every visible scale;
// these measure one axis worth of marks and label texts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "lumetracharts_core/price_formatter.hpp"
#include "lumetracharts_core/price_scale.hpp"

namespace {

using namespace lumetracharts::core;

PriceScale axis(PriceScaleMode mode) {
  PriceScale scale;
  scale.set_height(900.0);
  scale.set_mode(mode);
  if (mode == PriceScaleMode::Logarithmic)
    scale.update_range(
        PriceRange{to_log(10.0, DEFAULT_LOG_PARAMETERS), to_log(50000.0, DEFAULT_LOG_PARAMETERS)}, 0.01);
  else
    scale.update_range(PriceRange{64012.5, 67890.25}, 0.5);
  return scale;
}

// Arguments: the scale mode, then the price base (100 for cents; 64 for a
// contract quoted in 64ths, whose divisor lists are the longest to build).
void BM_PriceTickMarksIntoBuffer(benchmark::State& state) {
  const PriceScale scale = axis(static_cast<PriceScaleMode>(state.range(0)));
  const auto base = static_cast<std::uint64_t>(state.range(1));
  std::vector<PriceTickMark> marks;
  for (auto _ : state) {
    scale.tick_marks(base, 0.0, marks);
    benchmark::DoNotOptimize(marks.data());
  }
  state.counters["marks"] = static_cast<double>(marks.size());
}
BENCHMARK(BM_PriceTickMarksIntoBuffer)->Args({0, 100})->Args({1, 100})->Args({0, 64})->Args({1, 64});

void BM_FormatPriceLabel(benchmark::State& state) {
  double value = 64012.5;
  for (auto _ : state) {
    auto text = format_price(value, {100, 50.0, 2});
    benchmark::DoNotOptimize(text);
    value += 0.5;
  }
}
BENCHMARK(BM_FormatPriceLabel);

}  // namespace
