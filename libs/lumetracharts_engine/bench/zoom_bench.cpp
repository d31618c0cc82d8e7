// Wheel zooms of a one-pane chart, as the chart view runs them: the time
// scale's zoom at the pointer with the anchor kept, invalidate_all, then the
// view's frame (prepare_frame, the axes frame with the render pass's label
// spacing, build_frame). One series, a line of closes or candles, of
// one-minute bars on a 1,600 x 900 plot: a random walk over sessions of 23
// hours on weekdays, so that the time axis has its nightly and weekend gaps,
// with a missing minute now and then. The view starts with the last 100 bars
// in view and its first frame built.
//
// "FirstZoom" is the first zoom of a chart that has shown only that view: each
// iteration gets a new engine (built while the timer is paused, from rows
// made once per process), so that nothing a zoom leaves behind helps the
// next. "ZoomStep" is a later step of a run of wheel notches, six in and six
// out again, which crosses several label steps of the time axis. Both run at
// 10,000, 1,000,000 and 3,000,000 rows side by side (20,000 in the CTest
// smoke run), and report the rows and summaries a step read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

#include "bench_rows.hpp"
#include "lumetracharts_engine/axes_frame_build.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/host_layout.hpp"

namespace {

using namespace lumetracharts;

constexpr double kWidth = 1600.0;
constexpr double kHeight = 900.0;
constexpr std::int64_t kVisibleBars = 100;
// A full wheel notch, and the delta that undoes it.
constexpr double kNotchIn = 1.5;
const double kNotchOut = 10.0 * (1.0 / (1.0 + kNotchIn / 10.0) - 1.0);
constexpr int kNotchesPerWay = 6;

class FixedAdvance final : public engine::TextMeasure {
 public:
  std::string_view font_family() const override { return "Bench Sans"; }
  float font_size() const override { return 12.0f; }
  double text_width(std::string_view text, std::uint16_t weight) const override {
    return static_cast<double>(text.size()) * (weight >= engine::BOLD_MEASURE_WEIGHT ? 7.5 : 7.0);
  }
};

struct Rows {
  std::vector<double> t, o, h, l, c;
};

// Minute bars from Sunday 23:00 UTC, 23 hours a day on weekdays; about one
// minute in 200 has no trade and no bar.
Rows make_rows(std::size_t n) {
  Rows rows;
  for (auto* column : {&rows.t, &rows.o, &rows.h, &rows.l, &rows.c})
    column->resize(n);
  std::mt19937 rng(11);
  std::normal_distribution<double> step(0.0, 0.25);
  std::uniform_int_distribution<int> missing(0, 199);
  double price = 4000.0;
  // 2020-01-05 23:00 UTC, a Sunday.
  std::int64_t minute = 1'578'265'200 / 60;
  for (std::size_t i = 0; i < n; ++i) {
    for (;;) {
      ++minute;
      const std::int64_t day = (minute / 1440 + 4) % 7;  // 0 is Sunday
      const std::int64_t hour = minute % 1440 / 60;
      const bool open = hour != 22 && day != 6 && !(day == 5 && hour > 22) && !(day == 0 && hour < 23);
      if (open && missing(rng) != 0)
        break;
    }
    rows.t[i] = 60.0 * static_cast<double>(minute);
    rows.o[i] = price;
    price += step(rng);
    rows.c[i] = price;
    rows.h[i] = std::max(rows.o[i], rows.c[i]) + std::fabs(step(rng));
    rows.l[i] = std::min(rows.o[i], rows.c[i]) - std::fabs(step(rng));
  }
  return rows;
}

// Rows stay for the whole run: making a long history costs seconds.
const Rows& rows_of(std::int64_t n) {
  static std::map<std::int64_t, std::unique_ptr<Rows>> made;
  std::unique_ptr<Rows>& slot = made[n];
  if (!slot)
    slot = std::make_unique<Rows>(make_rows(static_cast<std::size_t>(n)));
  return *slot;
}

struct ZoomChart {
  engine::ChartEngine engine{kWidth, kHeight, 1.0};
  FixedAdvance axis;
  FixedAdvance countdown;
  render::RenderFrame frame;
  std::size_t labels = 0;

  ZoomChart(const Rows& rows, engine::SeriesType type) {
    engine.set_series_type(0, type);
    if (type == engine::SeriesType::Line)
      (void)engine.set_series_data(0, rows.t, rows.c, rows.c, rows.c, rows.c);
    else
      (void)engine.set_series_data(0, rows.t, rows.o, rows.h, rows.l, rows.c);
    (void)engine::compute_host_layout(engine, axis, countdown);
    const auto n = static_cast<std::int64_t>(rows.t.size());
    engine.time_scale.set_visible_logical_range(n - kVisibleBars, n - 1, false);
    engine.invalidate_all();
    view_frame();
  }

  // What LumetraChartView::on_scroll_wheel does over the plot.
  void wheel(double delta) {
    engine.time_scale.zoom(kWidth / 2.0, delta, true);
    engine.invalidate_all();
  }

  // What LumetraChartView::rebuild_frame does without a layout pass.
  void view_frame() {
    engine.prepare_frame();
    const engine::AxesFrame axes =
        engine::build_axes_frame(engine, engine::render_time_label_spacing(engine), axis, countdown);
    labels = axes.labels.size();
    engine.reset_frame_build_counters();
    engine.build_frame(frame);
  }
};

void report_reads(benchmark::State& state, const ZoomChart& chart) {
  const engine::FrameBuildCounters& built = chart.engine.frame_build_counters();
  state.counters["rows_read"] = static_cast<double>(built.rows_scanned);
  state.counters["summaries_read"] = static_cast<double>(built.lod_blocks);
  if (chart.labels == 0 || chart.frame.panes.empty() || chart.frame.panes[0].layers[1].empty())
    state.SkipWithError("the zoomed frame drew no series or no labels");
}

void first_zoom(benchmark::State& state, engine::SeriesType type) {
  const Rows& rows = rows_of(state.range(0));
  std::unique_ptr<ZoomChart> chart;
  for (auto _ : state) {
    state.PauseTiming();
    chart.reset();
    chart = std::make_unique<ZoomChart>(rows, type);
    state.ResumeTiming();
    chart->wheel(kNotchIn);
    chart->view_frame();
  }
  report_reads(state, *chart);
}

void zoom_step(benchmark::State& state, engine::SeriesType type) {
  ZoomChart chart(rows_of(state.range(0)), type);
  int notch = 0;
  for (auto _ : state) {
    chart.wheel(notch < kNotchesPerWay ? kNotchIn : kNotchOut);
    chart.view_frame();
    notch = (notch + 1) % (2 * kNotchesPerWay);
  }
  report_reads(state, chart);
}

void BM_FirstZoom_Line(benchmark::State& state) {
  first_zoom(state, engine::SeriesType::Line);
}
void BM_FirstZoom_Candles(benchmark::State& state) {
  first_zoom(state, engine::SeriesType::Candlestick);
}
void BM_ZoomStep_Line(benchmark::State& state) {
  zoom_step(state, engine::SeriesType::Line);
}
void BM_ZoomStep_Candles(benchmark::State& state) {
  zoom_step(state, engine::SeriesType::Candlestick);
}

const auto kShort = static_cast<std::int64_t>(lumetracharts::bench::bench_rows(10'000));
const auto kLong = static_cast<std::int64_t>(lumetracharts::bench::bench_rows(1'000'000));
const auto kLonger = static_cast<std::int64_t>(lumetracharts::bench::bench_rows(3'000'000));

// A new engine over a long history takes a good part of a second to fill, so
// the first zoom runs a fixed number of times.
BENCHMARK(BM_FirstZoom_Line)
    ->Arg(kShort)
    ->Arg(kLong)
    ->Arg(kLonger)
    ->Iterations(12)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstZoom_Candles)
    ->Arg(kShort)
    ->Arg(kLong)
    ->Arg(kLonger)
    ->Iterations(12)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomStep_Line)->Arg(kShort)->Arg(kLong)->Arg(kLonger)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZoomStep_Candles)->Arg(kShort)->Arg(kLong)->Arg(kLonger)->Unit(benchmark::kMicrosecond);

}  // namespace
