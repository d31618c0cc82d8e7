// One chart pane as the painter sees it: 4,000 bar rectangles, three
// 6,400-point polylines of width 2 and 200 price labels. Lowering is timed
// alone (with heap allocations per warm frame), then lowering and replay into
// a 1600 x 900 headless window, CPU time, with the labels' cache hits per
// frame. Last, the frame the engine builds for 1,000,000 candles zoomed to the
// last 100 with a trend line from the first bar to the last, solid, dotted and
// dashed: lowering it costs the same whatever the style, though the line's
// start lies millions of pixels left of the plot (10,000 candles under
// TORVELANE_BENCH_SMOKE).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_render/render_frame.hpp"
#include "lumetracharts_render_ui/frame_painter.hpp"
#include "ui_framework/application.hpp"
#include "ui_framework/embedded_fonts.hpp"

namespace lumetracharts::render_ui {
namespace {

namespace ui = torvelane::ui;
using namespace render;

constexpr float WIDTH = 1600.0F;
constexpr float HEIGHT = 900.0F;

RenderFrame build_frame() {
  RenderFrame frame;
  frame.panes.resize(1);
  PaneFrame& pane = frame.panes[0];
  pane.clip = {0, 0, static_cast<std::uint32_t>(WIDTH), static_cast<std::uint32_t>(HEIGHT)};
  // Candle bodies and wicks in rising and falling colours, as the bar
  // geometry writes them: runs of a colour as long as the market's.
  for (int i = 0; i < 4000; ++i) {
    const int bar = i / 2;
    const bool rising = std::sin(bar * 0.37) + std::sin(bar * 0.05) > 0.0;
    const int mid = 450 + static_cast<int>(std::sin(bar * 0.01) * 300.0);
    const Rgba color = rising ? 0x26A69AFFu : 0xEF5350FFu;
    if (i % 2 == 0) {
      pane.layers[1].push_back(FillRect{bar * 4 % 1600, mid - 20, 3, 40, color});
    } else {
      pane.layers[1].push_back(FillRect{bar * 4 % 1600 + 1, mid - 35, 1, 70, color});
    }
  }
  for (int line = 0; line < 3; ++line) {
    const auto first = static_cast<std::uint32_t>(pane.points.size());
    for (int i = 0; i < 6400; ++i) {
      const float x = static_cast<float>(i) * WIDTH / 6400.0F;
      pane.points.push_back({x, 300.0F + line * 150.0F + std::sin(i * 0.02F + line) * 80.0F});
    }
    pane.layers[1].push_back(
        Polyline{first, 6400, 2.0F, 0x2962FFFFu + static_cast<Rgba>(line) * 0x100, 0, 0});
  }
  for (int i = 0; i < 200; ++i) {
    char label[32];
    std::snprintf(label, sizeof label, "%.2f", 4100.0 + i * 1.25);
    pane.layers[2].push_back(
        Text{label, "HK Grotesk", 1560.0F, 10.0F + i * 4.4F, 0xD1D4DCFFu, 11.0F, 400, 0, 2});
  }
  return frame;
}

// Warm lowering of one frame, with its heap allocations per frame.
void time_lowering(benchmark::State& state, const RenderFrame& frame) {
  FramePaintInput input;
  input.frame = &frame;
  FramePainter painter;
  (void)painter.paint(input, 1.0F);
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = torvelane::bench::heap_allocations();
    auto result = painter.paint(input, 1.0F);
    allocations += torvelane::bench::heap_allocations() - before;
    benchmark::DoNotOptimize(result);
  }
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  state.counters["ops"] = static_cast<double>(painter.ops().size());
  state.counters["vertices"] = static_cast<double>(painter.vertices().size());
}

void BM_LowerPane(benchmark::State& state) {
  time_lowering(state, build_frame());
}
BENCHMARK(BM_LowerPane)->Unit(benchmark::kMicrosecond);

// The candles rise and fall in a fixed pattern; only where the trend line
// starts and how far it reaches matter here.
void load_history(engine::ChartEngine& chart, std::size_t rows) {
  std::vector<double> times, open, high, low, close;
  for (std::size_t i = 0; i < rows; ++i) {
    const double mid = 1000.0 + 50.0 * std::sin(static_cast<double>(i) * 0.001) + 5.0 * std::sin(i * 0.3);
    times.push_back(1'600'000'000.0 + 60.0 * static_cast<double>(i));
    open.push_back(mid - 1.0);
    close.push_back(mid + (i % 3 == 0 ? -2.0 : 2.0));
    high.push_back(mid + 4.0);
    low.push_back(mid - 4.0);
  }
  if (!chart.set_series_data(0, times, open, high, low, close)) {
    std::abort();
  }
}

void BM_LowerTrendLineFromTheFirstBar(benchmark::State& state) {
  const std::size_t rows = std::getenv("TORVELANE_BENCH_SMOKE") != nullptr ? 10'000 : 1'000'000;
  static const char* const styles[] = {R"({"style":"solid"})", R"({"style":"dotted"})",
                                       R"({"style":"dashed"})"};
  engine::ChartEngine chart(WIDTH, HEIGHT, 1.0);
  chart.time_scale.set_width(WIDTH);
  load_history(chart, rows);
  const auto last = static_cast<double>(rows - 1);
  const auto [placed, id] =
      chart.restore_drawing(engine::DrawingKind::trend_line, 0, {{0.0, 990.0}, {last, 1040.0}},
                            std::string_view(styles[state.range(0)]));
  if (!placed) {
    std::abort();
  }
  chart.time_scale.set_visible_logical_range(last - 99.0, last, false);
  chart.commit();
  chart.prepare_frame();
  RenderFrame frame;
  chart.build_frame(frame);
  time_lowering(state, frame);
}
BENCHMARK(BM_LowerTrendLineFromTheFirstBar)
    ->ArgName("style")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond);

ui::Application& application() {
  static std::unique_ptr<ui::Application> app = [] {
    auto created = ui::Application::create({ui::VideoMode::Headless, 1});
    if (!created) {
      std::fprintf(stderr, "headless application failed\n");
      std::abort();
    }
    const std::span<const std::uint8_t> fonts[] = {ui::embedded::hk_grotesk_regular(),
                                                   ui::embedded::hk_grotesk_bold()};
    if (!(*created)->text_system().add_fonts(fonts)) {
      std::abort();
    }
    return std::move(*created);
  }();
  return *app;
}

void BM_PaintToWindow(benchmark::State& state) {
  const RenderFrame frame = build_frame();
  FramePaintInput input;
  input.frame = &frame;
  input.background = {FILL_SOLID, 0x131722FFu, 0};
  FramePainter painter;
  ui::Application& app = application();
  ui::WindowOptions options;
  options.title = "painter bench";
  options.size = {WIDTH, HEIGHT};
  auto id = app.open_window(options, [&](ui::Window& window) {
    (void)painter.paint(input, window.scale_factor());
    (void)painter.paint_to_window(input, window.content_bounds(), window.scale_factor(), window, app);
  });
  ui::Window* window = app.window(*id);
  window->draw_now();
  app.wait_for_gpu();
  const PainterCounters warm = painter.counters();
  for (auto _ : state) {
    window->draw_now();
  }
  app.wait_for_gpu();
  const PainterCounters& now = painter.counters();
  state.counters["label_hits_per_frame"] = benchmark::Counter(
      static_cast<double>(now.shaped_line_hits - warm.shaped_line_hits), benchmark::Counter::kAvgIterations);
  state.counters["label_misses_per_frame"] =
      benchmark::Counter(static_cast<double>(now.shaped_line_misses - warm.shaped_line_misses),
                         benchmark::Counter::kAvgIterations);
  state.counters["draw_calls"] = window->last_frame_stats().draw_calls;
  window->close();
  app.run_until(torvelane::foundation::Deadline::after(std::chrono::seconds(2)),
                [&] { return app.window(*id) == nullptr; });
}
BENCHMARK(BM_PaintToWindow)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumetracharts::render_ui
