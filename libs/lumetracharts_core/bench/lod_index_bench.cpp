// Conflation of any row range of a million-row series into its few drawn rows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "lumetracharts_core/lod_index.hpp"

namespace lumetracharts::core {
namespace {

// Both benchmarks fill their columns and build the LodIndex before the timed loop, so only
// aggregate_range is measured. The index is queried with refs to the same columns it was rebuilt
// from, and those stay const and alive throughout.
constexpr std::uint64_t kRows = 1'000'000;

void BM_AggregateRange(benchmark::State& state) {
  std::mt19937_64 rng(1);
  ColumnVector<double> open(kRows), high(kRows), low(kRows), close(kRows);
  for (std::uint64_t i = 0; i < kRows; ++i) {
    const double base = 100.0 + static_cast<double>(rng() % 10'000) * 0.01;
    open[i] = base;
    high[i] = base + 0.5;
    low[i] = base - 0.5;
    close[i] = base + 0.1;
  }
  const ValueColumns columns =
      ValueColumns::ohlc(std::move(open), std::move(high), std::move(low), std::move(close));
  LodIndex lod;
  lod.rebuild(columns.refs());
  // Unaligned ranges, most of them long: the worst case walks up and down the pyramid.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges(4096);
  for (auto& [from, to] : ranges) {
    from = rng() % 1000;
    to = kRows - rng() % 1000;
    // About a quarter of the ranges get a random start and length instead. The + 1 lets the end
    // reach kRows and also allows an empty range: from 999,999 leaves a modulus of 2, so to is
    // 999,999 or 1,000,000.
    if (rng() % 4 == 0) {
      from = rng() % kRows;
      to = from + rng() % (kRows - from + 1);
    }
  }
  std::size_t i = 0;
  std::uint64_t merges = 0;
  for (auto _ : state) {
    const auto& [from, to] = ranges[i++ % ranges.size()];
    const LodAggregate a = lod.aggregate_range(columns.refs(), from, to, 8);
    // Blocks and single rows both count as merges, so the counter below is the average work per
    // query.
    merges += a.blocks_used + a.rows_visited;
    benchmark::DoNotOptimize(a);
  }
  state.counters["merges_per_range"] =
      benchmark::Counter(static_cast<double>(merges) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_AggregateRange);

void BM_AggregateWholeSeries(benchmark::State& state) {
  ColumnVector<double> values(kRows);
  for (std::uint64_t i = 0; i < kRows; ++i) {
    // Scatters the values over 0 to 10,006: rows 0, 1 and 2 hold 0, 7919 and 5831.
    values[i] = static_cast<double>((i * 7919) % 10'007);
  }
  const ValueColumns columns = ValueColumns::single(std::move(values));
  LodIndex lod;
  lod.rebuild(columns.refs());
  for (auto _ : state) {
    benchmark::DoNotOptimize(lod.aggregate_range(columns.refs(), 0, kRows, 8));
  }
}
BENCHMARK(BM_AggregateWholeSeries);

}  // namespace
}  // namespace lumetracharts::core
