// Validation of a whole host row set of a million rows, in order and shuffled.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "lumetracharts_core/series_row_validation.hpp"

namespace lumetracharts::core {
namespace {

// Builds the five columns once, outside the timed loop, then validates the same const rows in
// every iteration. The fixed seed gives both arguments identical prices, so they differ only in
// the order of the times.
constexpr std::size_t kRows = 1'000'000;

struct HostRows {
  std::vector<double> times, open, high, low, close;
};

HostRows make_rows(bool shuffled) {
  std::mt19937_64 rng(9);
  HostRows rows;
  for (std::size_t i = 0; i < kRows; ++i) {
    const double base = 100.0 + static_cast<double>(rng() % 1000) * 0.01;
    rows.times.push_back(1.7e9 + static_cast<double>(i) * 60.0);
    rows.open.push_back(base);
    rows.high.push_back(base + 0.5);
    rows.low.push_back(base - 0.5);
    // Every 5000th close is NaN, 200 rows in all.
    rows.close.push_back(i % 5000 == 0 ? std::nan("") : base + 0.1);  // a few rows to drop
  }
  if (shuffled) {
    for (std::size_t i = 0; i < kRows; i += 1000) {
      // Only times move, while prices stay in place. Swapping keeps the times distinct: row 1000
      // trades with row 919,000, and row 0 with itself.
      std::swap(rows.times[i], rows.times[(i * 7919) % kRows]);
    }
  }
  return rows;
}

void BM_ValidateRows(benchmark::State& state) {
  const HostRows rows = make_rows(state.range(0) != 0);
  for (auto _ : state) {
    auto result = validate_series_rows(rows.times, rows.open, rows.high, rows.low, rows.close);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRows));
}
BENCHMARK(BM_ValidateRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumetracharts::core
