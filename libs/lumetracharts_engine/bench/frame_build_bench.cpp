// Frame builds of a four-pane chart, each pane with one-minute candles and
// their volume histogram on a 1,600 x 900 plot at scale 1, and four drawings
// in the first pane, one of them selected: a build from an empty cache with
// the whole history in view, a build after a pointer move (only the overlays
// stale), an unchanged build, and a build after a one-bar scroll with the
// last 100 bars in view. The history is 1,000,000 candles a pane (20,000 in
// the CTest smoke run); the first build and the scroll also run on a short
// history beside it, so that one run shows what the length costs. The first
// build runs warm (the history in the processor's caches from the last
// iteration) and cold (caches swept before each build, as for a user's first
// frame), and reports what it read: rows visited (single values on the
// summary path), summaries read, the bytes of both and the size of the whole
// history.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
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
constexpr std::int64_t kScrollBars = 100;

struct FourPanes {
  engine::ChartEngine engine{kWidth, kHeight, 1};
  render::RenderFrame frame;
  std::int64_t rows = 0;

  explicit FourPanes(std::size_t n) : rows(static_cast<std::int64_t>(n)) {
    engine.time_scale.set_width(kWidth);
    (void)engine.apply_options(R"({"timeScale":{"minBarSpacing":0.000001}})");
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i)
      t[i] = 1.6e9 + 60.0 * static_cast<double>(i);
    std::mt19937 rng(7);
    std::normal_distribution<double> step(0.0, 0.25);
    std::lognormal_distribution<double> size(6.0, 0.8);
    double last_close = 0.0;
    for (std::uint64_t p = 0; p < kPanes; ++p) {
      const engine::SeriesId candles = p == 0 ? 0 : engine.add_series(engine::SeriesType::Candlestick);
      const engine::SeriesId volume = engine.add_series(engine::SeriesType::Histogram);
      engine.move_series_to_scale(volume, engine::PriceScaleKind::Default, 0);
      std::vector<double> o(n), h(n), l(n), c(n), v(n);
      double price = 4000.0 + 100.0 * static_cast<double>(p);
      for (std::size_t i = 0; i < n; ++i) {
        o[i] = price;
        price += step(rng);
        c[i] = price;
        h[i] = std::max(o[i], c[i]) + std::fabs(step(rng));
        l[i] = std::min(o[i], c[i]) - std::fabs(step(rng));
        v[i] = std::round(size(rng));
      }
      if (p == 0)
        last_close = c[n - 1];
      (void)engine.set_series_data(candles, t, o, h, l, c);
      (void)engine.set_series_data(volume, t, v, v, v, v);
      engine::SeriesOptions volume_options = engine.find_series(volume)->options;
      volume_options.histogram_updown = true;
      (void)engine.set_series_options(volume, std::move(volume_options));
      if (p > 0) {
        engine.move_series_to_pane(candles, p, 1.0);
        engine.move_series_to_pane(volume, p, 1.0);
      }
    }
    add_drawings(last_close);
    show_all();
  }

  // Drawings among the last bars, where the scroll looks.
  void add_drawings(double price) {
    const auto at = [&](std::int64_t back) { return static_cast<double>(rows - back); };
    using engine::DrawingKind;
    const auto trend = engine.restore_drawing(
        DrawingKind::trend_line, 0, {{at(80), price - 2.0}, {at(10), price + 2.0}}, R"({"style":"dashed"})");
    (void)engine.restore_drawing(DrawingKind::horizontal_line, 0, {{at(50), price}}, std::nullopt);
    (void)engine.restore_drawing(DrawingKind::rectangle, 0, {{at(70), price - 1.0}, {at(30), price + 1.0}},
                                 std::nullopt);
    (void)engine.restore_drawing(
        DrawingKind::path, 0,
        {{at(90), price}, {at(60), price + 1.5}, {at(40), price - 1.5}, {at(20), price + 0.5}}, std::nullopt);
    engine.select_drawing(trend.second);
    engine.invalidate_overlay();
  }

  void show_all() { engine.time_scale.set_visible_logical_range(0, rows - 1, false); }
  void show_last(std::int64_t bars) {
    engine.time_scale.set_visible_logical_range(rows - bars, rows - 1, false);
  }

  void build() {
    engine.reset_frame_build_counters();
    engine.build_frame(frame);
  }
};

// Charts stay for the whole run: making a long one costs seconds.
FourPanes& chart(std::int64_t rows) {
  static std::map<std::int64_t, std::unique_ptr<FourPanes>> charts;
  std::unique_ptr<FourPanes>& slot = charts[rows];
  if (!slot)
    slot = std::make_unique<FourPanes>(static_cast<std::size_t>(rows));
  return *slot;
}

// A steady build reuses every buffer: any allocation fails the run.
bool report_allocations(benchmark::State& state, std::uint64_t before) {
  const std::uint64_t allocations = torvelane::bench::heap_allocations() - before;
  state.counters["allocs_per_build"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  if (allocations == 0)
    return true;
  state.SkipWithError("a steady build allocated");
  return false;
}

// Larger than the last-level cache the machine reports, so that nothing of
// the history survives a sweep.
void sweep_caches() {
  static std::vector<std::uint64_t> sweep((std::size_t{512} << 20) / sizeof(std::uint64_t));
  for (std::uint64_t& word : sweep)
    word += 1;
  benchmark::DoNotOptimize(sweep.data());
  benchmark::ClobberMemory();
}

void first_build(benchmark::State& state, bool cold) {
  FourPanes& c = chart(state.range(0));
  c.show_all();
  c.engine.clear_pointer();
  for (auto _ : state) {
    state.PauseTiming();
    c.engine.frame_cache = engine::FrameCache{};
    c.frame = render::RenderFrame{};
    if (cold)
      sweep_caches();
    state.ResumeTiming();
    c.build();
  }
  std::uint64_t commands = 0;
  for (const auto& pane : c.frame.panes)
    commands += pane.layers[1].size();
  const engine::FrameBuildCounters& built = c.engine.frame_build_counters();
  state.counters["layer1_commands"] = static_cast<double>(commands);
  state.counters["rows_read"] = static_cast<double>(built.rows_scanned);
  state.counters["summaries_read"] = static_cast<double>(built.lod_blocks);
  // What conflation read of the summaries and the columns, against the
  // whole history's size.
  state.counters["read_KiB"] = static_cast<double>(built.bytes_read) / 1024.0;
  // Per pane a time, four prices and a volume per row.
  state.counters["history_MiB"] =
      static_cast<double>(kPanes * static_cast<std::uint64_t>(c.rows) * 6 * sizeof(double)) / (1 << 20);
  if (c.frame.panes.size() != kPanes || built.series_entry_rebuilds != 2 * kPanes)
    state.SkipWithError("the chart was not built into four panes of two series");
}

bool drew_selection(const FourPanes& c) {
  // The selected trend line puts its two handles into the first pane's overlay.
  return c.engine.frame_cache.pane_caches.at(0).overlay.list.commands.size() >= 2;
}

void BM_FirstBuild(benchmark::State& state) {
  first_build(state, false);
}
BENCHMARK(BM_FirstBuild)->Arg(20'000)->Arg(static_cast<std::int64_t>(kRows))->Unit(benchmark::kMillisecond);

void BM_FirstBuildCold(benchmark::State& state) {
  first_build(state, true);
}
BENCHMARK(BM_FirstBuildCold)
    ->Arg(20'000)
    ->Arg(static_cast<std::int64_t>(kRows))
    ->Unit(benchmark::kMillisecond);

void BM_BuildAfterPointerMove(benchmark::State& state) {
  FourPanes& c = chart(static_cast<std::int64_t>(kRows));
  c.show_all();
  c.build();
  double x = 10.0;
  c.engine.place_pointer(engine::PointerPoint{x, 300.0});
  c.build();
  const auto before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    x = x > 1500.0 ? 10.0 : x + 1.0;
    c.engine.place_pointer(engine::PointerPoint{x, 300.0});
    c.build();
  }
  if (!report_allocations(state, before))
    return;
  engine::FrameBuildCounters only_overlays;
  only_overlays.overlay_rebuilds = kPanes;
  if (!(c.engine.frame_build_counters() == only_overlays))
    state.SkipWithError("a pointer move rebuilt more than the overlays");
  else if (!drew_selection(c))
    state.SkipWithError("the selected drawing has no handles");
}
BENCHMARK(BM_BuildAfterPointerMove)->Unit(benchmark::kMicrosecond);

void BM_UnchangedBuild(benchmark::State& state) {
  FourPanes& c = chart(static_cast<std::int64_t>(kRows));
  c.show_all();
  c.build();
  c.build();
  const auto before = torvelane::bench::heap_allocations();
  for (auto _ : state)
    c.build();
  if (!report_allocations(state, before))
    return;
  if (!(c.engine.frame_build_counters() == engine::FrameBuildCounters{}))
    state.SkipWithError("an unchanged build rebuilt a list");
}
BENCHMARK(BM_UnchangedBuild)->Unit(benchmark::kMicrosecond);

void BM_BuildAfterScroll(benchmark::State& state) {
  FourPanes& c = chart(state.range(0));
  c.show_last(kScrollBars);
  c.engine.place_pointer(engine::PointerPoint{800.0, 300.0});
  const double offset = c.engine.time_scale.right_offset();
  bool back = false;
  const auto scroll = [&] {
    back = !back;
    c.engine.time_scale.set_right_offset(back ? offset - 1.0 : offset);
    c.build();
  };
  // Both positions once, so that every buffer has met its largest list.
  scroll();
  scroll();
  const auto before = torvelane::bench::heap_allocations();
  for (auto _ : state)
    scroll();
  if (!report_allocations(state, before))
    return;
  const engine::FrameBuildCounters& built = c.engine.frame_build_counters();
  if (built.grid_rebuilds != kPanes || built.series_entry_rebuilds != 2 * kPanes ||
      built.drawings_rebuilds != kPanes)
    state.SkipWithError("a scroll did not rebuild the grid, the series and the drawings");
  else if (!drew_selection(c))
    state.SkipWithError("the selected drawing has no handles");
}
BENCHMARK(BM_BuildAfterScroll)
    ->Arg(10'000)
    ->Arg(static_cast<std::int64_t>(kRows))
    ->Unit(benchmark::kMicrosecond);

}  // namespace
