// Line geometry of a long history: a line series of 1,000,000 one-minute
// closes, all of it in view on a 1,600-pixel plot at scale 1, built into its
// command list the way a frame build does (conflation to at most four points
// per device column, projection, one polyline). The CTest smoke run sets
// TORVELANE_BENCH_SMOKE and gets 20,000 rows, so that it stays cheap.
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
#include "lumetracharts_engine/series_frame_style.hpp"
#include "lumetracharts_engine/series_geometry.hpp"

namespace {

using namespace lumetracharts;

// Times a full geometry build of one line series and, apart from it, the row conflation alone.
// Constructing a LineChart loads the rows, fits the time scale to them and resolves the style;
// each build() then refills the same command list from that state. Both benchmarks run one untimed
// pass before their loop, and the first one checks the shape of its last result, so that a timing
// of wrong output ends as an error.
constexpr double kWidth = 1600.0;

std::size_t row_count() {
  return lumetracharts::bench::bench_rows(1'000'000);
}

struct LineChart {
  engine::ChartEngine engine{kWidth, 900, 1};
  engine::SeriesId id = 0;
  engine::VisibleRange range;
  // Lives as long as the chart and goes into every pass, so that buffers one pass has grown can
  // serve the next.
  engine::FrameScratch scratch;
  engine::FrameBuildCounters counters;
  render::CommandList entry;
  engine::SeriesFrameStyle style;

  explicit LineChart(std::size_t rows) {
    engine.plot_width = kWidth;
    engine.time_scale.set_width(kWidth);
    (void)engine.apply_options(R"({"timeScale":{"minBarSpacing":0.000001}})");
    engine.set_series_type(0, engine::SeriesType::Line);
    std::vector<double> t(rows), v(rows);
    // A fixed seed, so that runs built with the same standard library time the same walk.
    std::mt19937 rng(5);
    std::normal_distribution<double> step(0.0, 0.25);
    double price = 4000.0;
    for (std::size_t i = 0; i < rows; ++i) {
      t[i] = 1.6e9 + 60.0 * static_cast<double>(i);
      price += step(rng);
      v[i] = price;
    }
    (void)engine.set_series_data(id, t, v, v, v, v);
    // Needs the width and the lowered minimum bar spacing from above: 1,600 pixels over 1,000,000
    // bars leave 0.0016 pixels a bar, which a minimum of 0.000001 still admits.
    engine.time_scale.set_visible_logical_range(0, static_cast<std::int64_t>(rows) - 1, false);
    const auto visible = engine.time_scale.visible_index_range();
    // Clamped to real row indices, 0 to 999,999 for a million rows, whatever the time scale
    // reports beyond the data.
    range.first = std::max<std::int64_t>(visible->left(), 0);
    range.last = std::min<std::int64_t>(visible->right(), static_cast<std::int64_t>(rows) - 1);
    engine::Pane& pane = engine.panes[0];
    pane.top = 0;
    pane.height = 900;
    pane.update_scale_geometry();
    // A fixed range centred on the starting price. After a million steps of deviation 0.25 the
    // walk's own deviation is 0.25 x 1,000 = 250, so the 1,000 on either side is four deviations.
    pane.right_scale.set_range({3000.0, 5000.0});
    // Resolved last, from the finished engine and range. build() reuses the stored result, so a
    // later change to the options or the range needs a new resolve.
    style = engine::resolve_series_frame_style(engine, *engine.find_series(id), range);
  }

  void build() {
    entry.clear();
    engine::build_line_area_geometry(engine::SeriesGeometryContext{
        engine, style, engine.panes[0].right_scale, range, engine.time_scale.bar_spacing(), 1.0, 1.0, entry,
        scratch, counters, 0.0, 900.0});
  }

  // The most points any device column holds.
  std::uint64_t max_points_per_column() const {
    // Keyed by the floor of x, which at scale 1 is the device column: 12.0 and 12.9 both count for
    // column 12, and -0.3 counts for -1 rather than joining column 0.
    std::map<std::int64_t, std::uint64_t> columns;
    for (const render::PathPoint& p : entry.points)
      ++columns[static_cast<std::int64_t>(std::floor(p.x))];
    std::uint64_t most = 0;
    for (const auto& [column, count] : columns)
      most = std::max(most, count);
    return most;
  }
};

void BM_LineGeometryOfAMillionRows(benchmark::State& state) {
  const std::size_t rows = row_count();
  const auto chart = std::make_unique<LineChart>(rows);
  // Fills the scratch and the command list once before the allocation count is taken, so that
  // first-time growth is not charged to the timed builds.
  chart->build();
  const auto before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    chart->build();
    benchmark::DoNotOptimize(chart->entry.points.data());
  }
  // The difference is divided by the iteration count: 300 allocations over 100 builds show as 3.
  // It is read before the column check below, whose map allocates too.
  state.counters["allocs_per_build"] = benchmark::Counter(
      static_cast<double>(torvelane::bench::heap_allocations() - before), benchmark::Counter::kAvgIterations);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["points"] = static_cast<double>(chart->entry.points.size());
  const std::uint64_t most = chart->max_points_per_column();
  state.counters["max_points_per_column"] = static_cast<double>(most);
  if (most > 4 || chart->entry.commands.size() != 1)
    state.SkipWithError("the line was not one polyline of at most four points a column");
}
BENCHMARK(BM_LineGeometryOfAMillionRows)->Unit(benchmark::kMicrosecond);

// The conflation step alone, to tell its share of the build from the rest.
void BM_ValueConflationOfAMillionRows(benchmark::State& state) {
  const auto chart = std::make_unique<LineChart>(row_count());
  const core::PlotList view = chart->engine.data.series_view_or_empty(chart->id);
  engine::ConflationStats stats;
  // Shared by the warm-up and the timed loop, so that both write to the same scratch buffers with
  // the same arguments.
  const auto conflate = [&] {
    engine::conflate_rows_value(view, chart->range.first, chart->range.last,
                                chart->engine.time_scale.bar_spacing(), 1.0, chart->engine.time_scale, stats,
                                chart->scratch.conflation, chart->scratch.value_rows);
  };
  conflate();
  for (auto _ : state) {
    conflate();
    benchmark::DoNotOptimize(chart->scratch.value_rows.data());
  }
  state.counters["rows_kept"] = static_cast<double>(chart->scratch.value_rows.size());
  state.counters["lod_level"] = static_cast<double>(stats.lod_level);
  state.counters["blocks"] = static_cast<double>(stats.lod_blocks);
  state.counters["rows_read"] = static_cast<double>(stats.rows_scanned);
}
BENCHMARK(BM_ValueConflationOfAMillionRows)->Unit(benchmark::kMicrosecond);

}  // namespace
