// Frame builds of charts of one-minute candles with their volume histogram
// on a 1,600 x 900 window at scale 1. The first build is the one a pane makes
// when it first shows its history, whole in view: the host layout, the axes
// frame and the frame from an empty cache, as the chart view's first rebuild
// runs them. It runs on a four-pane chart with four drawings in the first
// pane, one of them selected, warm (the history in the processor's caches
// from the last iteration) and cold (caches swept before each build); and on
// a one-pane chart among three others of the same length that are built
// between its builds, as the panes of a workspace are, so that what the
// others read evicts its history. Each reports what it read: rows visited
// (single values on the summary path), summaries read, the bytes of both and
// the size of the whole history. The other arms build the four-pane chart
// after a pointer move (only the overlays stale), unchanged, and after a
// one-bar scroll with the last 100 bars in view. The long histories are
// 1,000,000 and 3,000,000 candles a pane (20,000 in the CTest smoke run);
// short ones run beside them, so that one run shows what the length costs.
// The smoke run also times a 20,000- and a 1,000,000-candle pane in
// alternation among other charts and fails when the long one costs more than
// the budget's multiple of the short one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "alloc_counter.hpp"
#include "bench_rows.hpp"
#include "lumetracharts_engine/axes_frame_build.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/host_layout.hpp"

namespace {

using namespace lumetracharts;

const std::size_t kRows = lumetracharts::bench::bench_rows(1'000'000);
const std::size_t kLongestRows = lumetracharts::bench::bench_rows(3'000'000);
constexpr std::uint64_t kPanes = 4;
constexpr double kWidth = 1600.0;
constexpr double kHeight = 900.0;
constexpr std::int64_t kScrollBars = 100;

// Texts measured by a fixed advance, so that the figures are the engine's own.
class FixedAdvance final : public engine::TextMeasure {
 public:
  explicit FixedAdvance(float size) : size_(size) {}
  std::string_view font_family() const override { return "Bench Sans"; }
  float font_size() const override { return size_; }
  double text_width(std::string_view text, std::uint16_t weight) const override {
    const double advance = weight >= engine::BOLD_MEASURE_WEIGHT ? 0.62 : 0.58;
    return static_cast<double>(text.size()) * advance * size_;
  }

 private:
  float size_;
};

struct Chart {
  engine::ChartEngine engine{kWidth, kHeight, 1};
  render::RenderFrame frame;
  FixedAdvance axis{12.0F};
  FixedAdvance countdown{10.0F};
  std::int64_t rows = 0;
  std::uint64_t panes = 0;

  // Each pane a random walk of its own from `seed`.
  Chart(std::size_t n, std::uint64_t pane_count, std::uint32_t seed)
      : rows(static_cast<std::int64_t>(n)), panes(pane_count) {
    (void)engine.apply_options(R"({"timeScale":{"minBarSpacing":0.000001}})");
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i)
      t[i] = 1.6e9 + 60.0 * static_cast<double>(i);
    std::mt19937 rng(seed);
    std::normal_distribution<double> step(0.0, 0.25);
    std::lognormal_distribution<double> size(6.0, 0.8);
    double last_close = 0.0;
    std::vector<double> o(n), h(n), l(n), c(n), v(n);
    for (std::uint64_t p = 0; p < panes; ++p) {
      const engine::SeriesId candles = p == 0 ? 0 : engine.add_series(engine::SeriesType::Candlestick);
      const engine::SeriesId volume = engine.add_series(engine::SeriesType::Histogram);
      engine.move_series_to_scale(volume, engine::PriceScaleKind::Default, 0);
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
    if (panes == kPanes)
      add_drawings(last_close);
    // The view's initial fit: laid out once, the whole history put in view,
    // laid out again for the labels of that range.
    engine::compute_host_layout(engine, axis, countdown);
    show_all();
    engine.invalidate_all();
    engine::compute_host_layout(engine, axis, countdown);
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

  // What the first build starts from: no frame built yet. Apart from the
  // build, as a new view starts empty instead of freeing an old frame.
  void forget_frame() {
    engine.frame_cache = engine::FrameCache{};
    frame = render::RenderFrame{};
  }

  // The engine's part of the chart view's first rebuild: the host layout,
  // the axes frame of the render pass and the frame.
  void first_frame() {
    engine::compute_host_layout(engine, axis, countdown);
    engine.prepare_frame();
    const engine::AxesFrame axes =
        engine::build_axes_frame(engine, engine::render_time_label_spacing(engine), axis, countdown);
    benchmark::DoNotOptimize(axes.labels.data());
    build();
  }
};

// Charts stay for the whole run: making a long one costs seconds.
Chart& chart(std::int64_t rows) {
  static std::map<std::int64_t, std::unique_ptr<Chart>> charts;
  std::unique_ptr<Chart>& slot = charts[rows];
  if (!slot)
    slot = std::make_unique<Chart>(static_cast<std::size_t>(rows), kPanes, 7);
  return *slot;
}

// A workspace of one-pane charts of one length: the one measured and the
// others built between its builds. Only one length is kept at a time, as
// the long ones hold gigabytes together.
struct Workspace {
  static constexpr std::size_t kOthers = 3;
  std::int64_t rows = 0;
  std::unique_ptr<Chart> measured;
  std::vector<std::unique_ptr<Chart>> others;

  explicit Workspace(std::int64_t length) : rows(length) {
    const auto n = static_cast<std::size_t>(length);
    measured = std::make_unique<Chart>(n, 1, 11);
    for (std::size_t i = 0; i < kOthers; ++i)
      others.push_back(std::make_unique<Chart>(n, 1, static_cast<std::uint32_t>(12 + i)));
  }

  // The other panes show first, each its own history.
  void build_others() {
    for (const auto& other : others) {
      other->forget_frame();
      other->first_frame();
    }
  }
};

Workspace& workspace(std::int64_t rows) {
  static std::unique_ptr<Workspace> kept;
  if (!kept || kept->rows != rows) {
    kept.reset();
    kept = std::make_unique<Workspace>(rows);
  }
  return *kept;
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

// What the last first build read, against the whole history's size.
void report_reads(benchmark::State& state, const Chart& c) {
  std::uint64_t commands = 0;
  for (const auto& pane : c.frame.panes)
    commands += pane.layers[1].size();
  const engine::FrameBuildCounters& built = c.engine.frame_build_counters();
  state.counters["layer1_commands"] = static_cast<double>(commands);
  state.counters["rows_read"] = static_cast<double>(built.rows_scanned);
  state.counters["summaries_read"] = static_cast<double>(built.lod_blocks);
  state.counters["read_KiB"] = static_cast<double>(built.bytes_read) / 1024.0;
  // Per pane a time, four prices and a volume per row.
  state.counters["history_MiB"] =
      static_cast<double>(c.panes * static_cast<std::uint64_t>(c.rows) * 6 * sizeof(double)) / (1 << 20);
  if (c.frame.panes.size() != c.panes || built.series_entry_rebuilds != 2 * c.panes)
    state.SkipWithError("the chart was not built into its panes of two series each");
}

// Two short histories and two long ones; the smoke run's lengths are all
// short ones, so it runs the short two only.
void history_lengths(benchmark::internal::Benchmark* b) {
  b->Arg(10'000)->Arg(20'000);
  if (kRows > 20'000)
    b->Arg(static_cast<std::int64_t>(kRows))->Arg(static_cast<std::int64_t>(kLongestRows));
}

enum class Caches : std::uint8_t { Warm, Swept };

void first_build(benchmark::State& state, Caches caches) {
  Chart& c = chart(state.range(0));
  c.show_all();
  c.engine.clear_pointer();
  for (auto _ : state) {
    state.PauseTiming();
    c.forget_frame();
    if (caches == Caches::Swept)
      sweep_caches();
    state.ResumeTiming();
    c.first_frame();
  }
  report_reads(state, c);
}

void BM_FirstBuild(benchmark::State& state) {
  first_build(state, Caches::Warm);
}
BENCHMARK(BM_FirstBuild)->Apply(history_lengths)->Unit(benchmark::kMillisecond);

void BM_FirstBuildCold(benchmark::State& state) {
  first_build(state, Caches::Swept);
}
BENCHMARK(BM_FirstBuildCold)->Apply(history_lengths)->Unit(benchmark::kMillisecond);

void BM_FirstBuildAmongCharts(benchmark::State& state) {
  Workspace& w = workspace(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    w.measured->forget_frame();
    w.build_others();
    state.ResumeTiming();
    w.measured->first_frame();
  }
  report_reads(state, *w.measured);
}
BENCHMARK(BM_FirstBuildAmongCharts)->Apply(history_lengths)->Unit(benchmark::kMillisecond);

// Thread CPU time: a build the scheduler preempts on a loaded machine keeps
// its own cost only.
std::chrono::nanoseconds thread_cpu_now() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The most a first build over a million rows may cost, in hundredths of one
// over 20,000.
constexpr std::int64_t kMillionRowsBudget = 200;

double median_ms(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const std::size_t half = ms.size() / 2;
  return ms.size() % 2 == 1 ? ms[half] : (ms[half - 1] + ms[half]) / 2.0;
}

// The first builds of a short and a long one-pane chart, each among the
// other charts of its workspace, timed in alternation within one run, so
// that the ratio of their medians does not depend on what else the machine
// did meanwhile. The third argument, where not 0, is the most the long one
// may cost in hundredths of the short one; more fails the run, the smoke
// run too, which times a million rows as well. The budget leaves room for
// a loaded machine: the ratio measured in one run moves by a few tenths.
void BM_FirstBuildLengthRatio(benchmark::State& state) {
  constexpr int kPairs = 8;
  Workspace short_history(state.range(0));
  Workspace& long_history = workspace(state.range(1));
  const double budget = static_cast<double>(state.range(2)) / 100.0;
  std::vector<double> short_ms, long_ms;
  const auto timed = [](Workspace& w) {
    w.measured->forget_frame();
    w.build_others();
    const auto started = thread_cpu_now();
    w.measured->first_frame();
    return std::chrono::duration<double, std::milli>(thread_cpu_now() - started).count();
  };
  // Once each untimed, so that both have met every path before.
  timed(short_history);
  timed(long_history);
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      short_ms.push_back(timed(short_history));
      long_ms.push_back(timed(long_history));
    }
  }
  const double short_median = median_ms(short_ms);
  const double long_median = median_ms(long_ms);
  const double ratio = long_median / short_median;
  state.counters["short_ms"] = short_median;
  state.counters["long_ms"] = long_median;
  state.counters["ratio"] = ratio;
  if (budget > 0.0 && ratio > budget) {
    char message[160];
    std::snprintf(message, sizeof message,
                  "a long history's first build cost %.2f times a short one's, more than its budget of %.2f",
                  ratio, budget);
    state.SkipWithError(message);
  }
}
BENCHMARK(BM_FirstBuildLengthRatio)
    ->Apply([](benchmark::internal::Benchmark* b) {
      b->Args({20'000, 1'000'000, kMillionRowsBudget});
      if (kRows > 20'000)
        b->Args({10'000, 3'000'000, 0});
    })
    ->Unit(benchmark::kMillisecond);

bool drew_selection(const Chart& c) {
  // The selected trend line puts its two handles into the first pane's overlay.
  return c.engine.frame_cache.pane_caches.at(0).overlay.list.commands.size() >= 2;
}

void BM_BuildAfterPointerMove(benchmark::State& state) {
  Chart& c = chart(static_cast<std::int64_t>(kRows));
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
  Chart& c = chart(static_cast<std::int64_t>(kRows));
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
  Chart& c = chart(state.range(0));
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
