// Kernel runs on chart-like bars: full runs over a whole history, a streamed
// last-bar update on the chart view's 4,096-row window, and one streamed bar
// through three chained kernels. Set TORVELANE_BENCH_LARGE=1 for full runs
// over 1,000,000 rows; the smoke run keeps to 4,096.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "lumetracharts_indicators/compute_indicator.hpp"
#include "window_sums.hpp"

namespace {

using namespace lumetracharts::indicators;

struct Bars {
  std::vector<std::int64_t> times;
  std::vector<double> high, low, close, volume;

  IndicatorInputs inputs() const { return {times, high, low, close, volume}; }
};

// One-minute bars of a random walk around 4,500 with a quarter-point tick.
const Bars& bars(std::size_t rows) {
  static std::map<std::size_t, Bars> cache;
  auto [it, inserted] = cache.try_emplace(rows);
  if (inserted) {
    std::mt19937_64 rng(42);
    std::normal_distribution<double> step(0.0, 1.5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Bars& b = it->second;
    double price = 4500.0;
    for (std::size_t i = 0; i < rows; ++i) {
      price = std::round((price + step(rng)) * 4.0) / 4.0;
      b.times.push_back(1'700'000'000 + static_cast<std::int64_t>(i) * 60);
      b.high.push_back(price + std::round(unit(rng) * 8.0) / 4.0);
      b.low.push_back(price - std::round(unit(rng) * 8.0) / 4.0);
      b.close.push_back(price);
      b.volume.push_back(std::round(unit(rng) * 2000.0));
    }
  }
  return it->second;
}

IndicatorParams params_of(int which) {
  switch (which) {
    case 0:
      return IndicatorParams::sma(20);
    case 1:
      return IndicatorParams::ema(20);
    case 2:
      return IndicatorParams::rsi(14);
    case 3:
      return IndicatorParams::macd(12, 26, 9);
    case 4:
      return IndicatorParams::wma(20);
    case 5:
      return IndicatorParams::bollinger(20, 2.0);
    case 6:
      return IndicatorParams::ema_ribbon({8, 13, 21, 34, 55});
    case 7:
      return IndicatorParams::stochastic(14, 3);
    case 8:
      return IndicatorParams::atr(14);
    case 10:
      // A long window: the stochastic's cost per row must not grow with it.
      return IndicatorParams::stochastic(200, 3);
    default:
      return IndicatorParams::vwap();
  }
}

// The windowed kernels also say how many rows one vector sums.
void label(benchmark::State& state, const IndicatorParams& p) {
  std::string text(indicator_key(p.kind));
  const detail::WindowLanes best = detail::best_window_lanes();
  if (p.kind == IndicatorKind::Sma || p.kind == IndicatorKind::Wma)
    text += " lanes=" + std::to_string(detail::window_lane_width(best));
  if (p.kind == IndicatorKind::Stochastic)
    text += " " + std::to_string(p.k_period());
  if (p.kind == IndicatorKind::Bollinger)
    text += " lanes=" + std::to_string(detail::window_lane_width(detail::bands_window_lanes(best)));
  state.SetLabel(text);
}

void rows_args(benchmark::internal::Benchmark* b) {
  const bool large = std::getenv("TORVELANE_BENCH_LARGE") != nullptr;
  for (int kind = 0; kind <= 10; ++kind) {
    b->Args({kind, 4096});
    if (large) {
      b->Args({kind, 1'000'000});
    }
  }
}

void BM_FullRun(benchmark::State& state) {
  const IndicatorParams p = params_of(static_cast<int>(state.range(0)));
  const Bars& b = bars(static_cast<std::size_t>(state.range(1)));
  const IndicatorInputs in = b.inputs();
  KernelState kernel(p);
  compute_indicator(kernel, in, 0);
  for (auto _ : state) {
    compute_indicator(kernel, in, 0);
    benchmark::DoNotOptimize(kernel.output(0).data());
  }
  label(state, p);
  state.SetItemsProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_FullRun)->Apply(rows_args)->Unit(benchmark::kMillisecond);

// The yardstick for the windowed kernels: a running sum, the classic O(1)
// way of a moving average, into a ready output array. It drifts (each value
// carries the rounding of every add and subtract before it), which is why
// the kernels sum each window on its own; they are timed against it.
void running_sma(const std::vector<double>& x, std::uint64_t p, std::vector<double>& out) {
  const double divisor = static_cast<double>(p);
  double total = 0.0;
  for (std::uint64_t i = 0; i + 1 < p; ++i)
    total += x[i];
  for (std::uint64_t i = p - 1, at = 0; i < x.size(); ++i, ++at) {
    total += x[i];
    out[at] = total / divisor;
    total -= x[i + 1 - p];
  }
}

void running_wma(const std::vector<double>& x, std::uint64_t p, std::vector<double>& out) {
  const double dp = static_cast<double>(p);
  const double divisor = dp * (dp + 1.0) * 0.5;
  double weighted = 0.0;
  double plain = 0.0;
  for (std::uint64_t i = 0; i + 1 < p; ++i) {
    weighted += x[i] * static_cast<double>(i + 1);
    plain += x[i];
  }
  for (std::uint64_t i = p - 1, at = 0; i < x.size(); ++i, ++at) {
    plain += x[i];
    weighted += x[i] * dp;
    out[at] = weighted / divisor;
    weighted -= plain;
    plain -= x[i + 1 - p];
  }
}

void BM_RunningSumYardstick(benchmark::State& state) {
  const bool weighted = state.range(0) == 4;
  const std::uint64_t p = 20;
  const Bars& b = bars(static_cast<std::size_t>(state.range(1)));
  std::vector<double> out(b.close.size() - p + 1);
  for (auto _ : state) {
    if (weighted) {
      running_wma(b.close, p, out);
    } else {
      running_sma(b.close, p, out);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(weighted ? "running wma" : "running sma");
  state.SetItemsProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_RunningSumYardstick)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (const int kind : {0, 4}) {
        b->Args({kind, 4096});
        if (std::getenv("TORVELANE_BENCH_LARGE") != nullptr)
          b->Args({kind, 1'000'000});
      }
    })
    ->Unit(benchmark::kMillisecond);

// The chart view's streaming step per indicator: the last close moves, the
// kernel reruns from the last row and its buffers are emptied for reuse.
void BM_LastBarUpdate(benchmark::State& state) {
  const IndicatorParams p = params_of(static_cast<int>(state.range(0)));
  Bars b = bars(4096);
  KernelState kernel(p);
  compute_indicator(kernel, b.inputs(), 0);
  kernel.clear_outputs();
  const std::uint64_t last = b.close.size() - 1;
  const double base = b.close[last];
  std::uint64_t tick = 0;
  const std::uint64_t allocations = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    b.close[last] = base + 0.25 * static_cast<double>(tick++ & 7);
    compute_indicator(kernel, b.inputs(), last);
    benchmark::DoNotOptimize(kernel.output(0).data());
    kernel.clear_outputs();
  }
  state.counters["allocs_per_update"] =
      benchmark::Counter(static_cast<double>(torvelane::bench::heap_allocations() - allocations) /
                         static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)));
  label(state, p);
}
BENCHMARK(BM_LastBarUpdate)->DenseRange(0, 10);

// Three kernels each reading the previous one's output, as chained
// indicators do: EMA 20 of close, SMA 10 of the EMA, RSI 14 of the SMA. Each
// stage copies its new tail into the next stage's column, as the data layer's
// output store would.
void BM_ChainedStream(benchmark::State& state) {
  Bars b = bars(4096);
  const std::size_t n = b.close.size();
  KernelState ema(IndicatorParams::ema(20));
  KernelState sma(IndicatorParams::sma(10));
  KernelState rsi(IndicatorParams::rsi(14));
  std::vector<double> ema_column(n, std::nan("")), sma_column(n, std::nan(""));
  const auto stage = [&](KernelState& k, const std::vector<double>& source, std::vector<double>* into,
                         std::uint64_t from) {
    compute_indicator(k, {b.times, source, source, source, {}}, from);
    if (into != nullptr) {
      const auto values = k.output(0);
      std::copy(values.begin(), values.end(), into->begin() + static_cast<std::ptrdiff_t>(k.output_start(0)));
    }
    k.clear_outputs();
  };
  stage(ema, b.close, &ema_column, 0);
  stage(sma, ema_column, &sma_column, 0);
  stage(rsi, sma_column, nullptr, 0);
  const double base = b.close[n - 1];
  std::uint64_t tick = 0;
  for (auto _ : state) {
    b.close[n - 1] = base + 0.25 * static_cast<double>(tick++ & 7);
    stage(ema, b.close, &ema_column, n - 1);
    stage(sma, ema_column, &sma_column, n - 1);
    stage(rsi, sma_column, nullptr, n - 1);
    benchmark::DoNotOptimize(sma_column.data());
  }
}
BENCHMARK(BM_ChainedStream);

}  // namespace
