// The host layout and the render pass of the axes frame, as the chart view's
// rebuild runs them: three panes with two series each, every series with a
// countdown and Bid/Ask markers, 10,000 bars, two rectangles (one selected)
// and the crosshair over the first pane. "steady" lays out an unchanged
// chart; "resize" alternates the chart width by one pixel, so that every
// layout resizes the time scale, refits the price scales and rebuilds what
// the pane frames cache. Texts are measured by a
// fixed-advance measurer, so the figures are the engine's own cost; the
// counter reports the measure calls per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lumetracharts_engine/axes_frame_build.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/host_layout.hpp"

namespace {

using namespace lumetracharts;

constexpr std::size_t kBars = 10'000;
constexpr double kWidth = 1200.0;
constexpr double kHeight = 800.0;

class CountingMeasure final : public engine::TextMeasure {
 public:
  std::string_view font_family() const override { return "Bench Sans"; }
  float font_size() const override { return 12.0f; }
  double text_width(std::string_view text, std::uint16_t weight) const override {
    ++calls;
    return static_cast<double>(text.size()) * (weight >= engine::BOLD_MEASURE_WEIGHT ? 7.5 : 7.0);
  }
  mutable std::uint64_t calls = 0;
};

struct ThreePanes {
  engine::ChartEngine engine{kWidth, kHeight, 1.0};
  CountingMeasure axis;
  CountingMeasure countdown;

  ThreePanes() {
    engine.time_scale.set_width(kWidth);
    std::vector<double> t(kBars), o(kBars), h(kBars), l(kBars), c(kBars);
    for (std::size_t i = 0; i < kBars; ++i) {
      t[i] = 1.6e9 + 60.0 * static_cast<double>(i);
      const double p = 4000.0 + 50.0 * std::sin(static_cast<double>(i) / 300.0);
      o[i] = p;
      c[i] = p + 0.75;
      h[i] = p + 2.0;
      l[i] = p - 2.0;
    }
    (void)engine.add_pane(false);
    (void)engine.add_pane(false);
    for (std::uint64_t p = 0; p < 3; ++p) {
      for (int k = 0; k < 2; ++k) {
        const engine::SeriesId id =
            p == 0 && k == 0
                ? 0
                : engine.add_series(k == 0 ? engine::SeriesType::Candlestick : engine::SeriesType::Line);
        (void)engine.set_series_data(id, t, o, h, l, c);
        (void)engine.apply_series_options(
            id,
            R"({"bid_ask_visible":true,"bid":4001.25,"ask":4002.5,"countdown_visible":true,"title":"ES 1m"})");
        if (p > 0)
          engine.move_series_to_pane(id, p, 1.0);
      }
    }
    engine.set_now(1.6e9 + 60.0 * static_cast<double>(kBars - 1) + 17.0);
    for (std::uint32_t r = 0; r < 2; ++r) {
      engine::Drawing rectangle = engine::make_drawing(engine::DrawingKind::rectangle);
      rectangle.id = 100 + r;
      rectangle.points = {{static_cast<double>(kBars - 60), 3990.0 + r},
                          {static_cast<double>(kBars - 20), 4010.0}};
      rectangle.style.axis_bands_visible = true;
      rectangle.style.show_labels = true;
      engine.drawings.push_back(rectangle);
    }
    engine.select_drawing(101);
    engine.place_pointer(engine::PointerPoint{500.0, 120.0});
    frame();
  }

  std::size_t frame() {
    engine::compute_host_layout(engine, axis, countdown);
    const engine::AxesFrame axes =
        engine::build_axes_frame(engine, engine::render_time_label_spacing(engine), axis, countdown);
    return axes.labels.size();
  }
};

void run(benchmark::State& state, bool resize) {
  ThreePanes chart;
  std::uint64_t frames = 0;
  const std::uint64_t calls_before = chart.axis.calls + chart.countdown.calls;
  for (auto _ : state) {
    if (resize)
      chart.engine.resize((frames % 2 == 0) ? kWidth + 1.0 : kWidth, chart.engine.height(),
                          chart.engine.scale_factor());
    benchmark::DoNotOptimize(chart.frame());
    ++frames;
  }
  state.counters["measures_per_frame"] =
      static_cast<double>(chart.axis.calls + chart.countdown.calls - calls_before) /
      static_cast<double>(frames);
}

void BM_HostLayoutAndAxesFrame_Steady(benchmark::State& state) {
  run(state, false);
}
void BM_HostLayoutAndAxesFrame_Resize(benchmark::State& state) {
  run(state, true);
}

BENCHMARK(BM_HostLayoutAndAxesFrame_Steady)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostLayoutAndAxesFrame_Resize)->Unit(benchmark::kMicrosecond);

}  // namespace
