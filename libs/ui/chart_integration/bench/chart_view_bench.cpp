// The chart view's per-frame work on a 4,096-bar candle chart with volume:
// a render that finds nothing changed (the skip test), a rebuild after a data
// change without the host layout, the drain of a full queue of 64 appended
// bars into the engine, a pointer move over the chart with 50 drawings and
// the legend of the chart with ten indicators.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "chart_integration/chart_legend.hpp"
#include "chart_integration/chart_view.hpp"
#include "chart_integration/fixture_replay.hpp"
#include "ui_framework/application.hpp"
#include "ui_framework/embedded_fonts.hpp"
#include "ui_framework/ui_window.hpp"
#include "ui_framework/window.hpp"

namespace torvelane::chart_integration {
namespace {

constexpr std::uint64_t BARS = 4096;

ui::Application& application() {
  static std::unique_ptr<ui::Application> app = [] {
    auto created = ui::Application::create({ui::VideoMode::Headless, 1});
    if (!created) {
      std::fprintf(stderr, "headless application failed\n");
      std::abort();
    }
    const std::span<const std::uint8_t> fonts[] = {ui::embedded::hk_grotesk_regular(),
                                                   ui::embedded::hk_grotesk_bold()};
    if (!(*created)->text_system().add_fonts(fonts))
      std::abort();
    return std::move(*created);
  }();
  return *app;
}

LumetraChartView chart(std::uint64_t bars) {
  auto publication = fixture_replay_snapshot(bars);
  if (!publication)
    std::abort();
  LumetraChartView view = LumetraChartView::make_with_publication(*publication, true);
  if (!view.add_indicator(0))
    std::abort();
  return view;
}

// A window for the view's scale factor and a first, full rebuild.
struct Canvas {
  ui::Window* window = nullptr;
  ui::WindowId id{};

  Canvas() {
    ui::WindowOptions options;
    options.title = "chart view bench";
    options.size = {1024, 640};
    auto opened = application().open_window(options, [](ui::Window&) {});
    if (!opened)
      std::abort();
    id = *opened;
    window = application().window(id);
  }
  ~Canvas() {
    window->close();
    application().run_until(foundation::Deadline::after(std::chrono::seconds(2)),
                            [&] { return application().window(id) == nullptr; });
  }
  void rebuild(LumetraChartView& view, MarketUpdateKind kind = MarketUpdateKind::None) {
    view.rebuild_frame(window->content_bounds(), *window, application().text_system(), kind);
  }
};

void BM_UnchangedFrame(benchmark::State& state) {
  LumetraChartView view = chart(BARS);
  Canvas canvas;
  canvas.rebuild(view);
  canvas.rebuild(view);
  const std::uint64_t built = view.frames_built;
  const std::uint64_t allocations = bench::heap_allocations();
  for (auto _ : state) {
    canvas.rebuild(view);
    benchmark::ClobberMemory();
  }
  const std::uint64_t made = bench::heap_allocations() - allocations;
  state.counters["allocations"] = static_cast<double>(made);
  // A countdown that ticks over a whole second rebuilds once; anything more
  // means the skip test failed.
  state.counters["rebuilds"] = static_cast<double>(view.frames_built - built);
}
BENCHMARK(BM_UnchangedFrame)->Unit(benchmark::kNanosecond);

void BM_RebuildWithoutLayout(benchmark::State& state) {
  LumetraChartView view = chart(BARS);
  Canvas canvas;
  canvas.rebuild(view);
  const bool layout_ran_before = view.layout_dirty;
  for (auto _ : state) {
    // What a change of the shown data does to the frame inputs.
    view.engine.invalidate_all();
    view.invalidate_frame();
    canvas.rebuild(view, MarketUpdateKind::Append);
  }
  if (layout_ran_before || view.layout_dirty)
    state.SkipWithError("the rebuild ran the host layout");
}
BENCHMARK(BM_RebuildWithoutLayout)->Unit(benchmark::kMicrosecond);

void BM_DrainOf64Appends(benchmark::State& state) {
  const std::uint64_t total = MAX_STREAM_ITEMS - 1;
  std::vector<ReplayDelta> deltas;
  deltas.reserve(total);
  for (const CanonicalBar& raw : fixture_raw_bars(total))
    deltas.push_back(ReplayDelta{fixture_provenance(raw), raw.source_sequence - 1, raw.source_sequence});
  std::unique_ptr<LumetraChartView> view;
  std::uint64_t next = total;
  for (auto _ : state) {
    state.PauseTiming();
    if (next + MARKET_QUEUE_BOUND > total) {
      view = std::make_unique<LumetraChartView>(chart(BARS));
      next = BARS;
    }
    for (std::uint64_t i = 0; i < MARKET_QUEUE_BOUND; ++i)
      (void)view->enqueue_market_update(deltas[next + i]);
    next += MARKET_QUEUE_BOUND;
    state.ResumeTiming();
    if (view->apply_queued_market_updates() != MarketUpdateKind::Append)
      state.SkipWithError("the queued bars were not appended");
  }
}
BENCHMARK(BM_DrainOf64Appends)->Unit(benchmark::kMicrosecond);

// Fifty drawings of four kinds spread over the visible bars and prices.
std::string fifty_drawings(const LumetraChartView& view) {
  const auto& rows = view.primary_rows;
  double low = rows.low.front();
  double high = rows.high.front();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    low = std::min(low, rows.low[i]);
    high = std::max(high, rows.high[i]);
  }
  const auto price = [&](int i, int of) {
    return low + (high - low) * (static_cast<double>(i % of) + 0.5) / of;
  };
  const auto logical = [&](int i) {
    return static_cast<double>(BARS) - 200.0 + static_cast<double>((i * 37) % 190);
  };
  std::string out = "[";
  for (int i = 0; i < 50; ++i) {
    if (i > 0)
      out += ",";
    const std::string id = std::to_string(i + 1);
    const std::string a = "[" + std::to_string(logical(i)) + "," + std::to_string(price(i, 13)) + "]";
    const std::string b =
        "[" + std::to_string(logical(i) + 12.0) + "," + std::to_string(price(i + 5, 11)) + "]";
    switch (i % 4) {
      case 0:
        out += R"({"id":)" + id + R"(,"kind":"trend_line","pane_index":0,"points":[)" + a + "," + b + "]}";
        break;
      case 1:
        out += R"({"id":)" + id + R"(,"kind":"horizontal_line","pane_index":0,"points":[)" + a + "]}";
        break;
      case 2:
        out += R"({"id":)" + id + R"(,"kind":"rectangle","pane_index":0,"points":[)" + a + "," + b + "]}";
        break;
      default:
        out += R"({"id":)" + id + R"(,"kind":"vertical_line","pane_index":0,"points":[)" + a + "]}";
        break;
    }
  }
  return out + "]";
}

// The handler the chart surface routes every pointer move to, over a
// 4,096-bar chart with 50 drawings: the hover tests (drawings first, the
// series only where no drawing is hit) and the crosshair. The frame is built
// again, untimed, before every move, as the render does between moves.
void BM_PointerMoveOverFiftyDrawings(benchmark::State& state) {
  LumetraChartView view = chart(BARS);
  if (!view.restore_drawings(fifty_drawings(view), {}) || view.engine.drawings.size() != 50) {
    state.SkipWithError("the drawings were not restored");
    return;
  }
  Canvas canvas;
  canvas.rebuild(view);
  // The visible window: the newest bars, as a trader looks at them.
  view.engine.time_scale.set_visible_logical_range(BARS - 200, BARS - 1, true);
  view.engine.invalidate_all();
  view.invalidate_frame();
  canvas.rebuild(view);
  // A walk over the plot on a grid that is not aligned with the bars.
  std::vector<ui::Point> walk;
  for (int row = 0; row < 9; ++row) {
    for (int column = 0; column < 23; ++column) {
      walk.push_back(
          {static_cast<float>(view.engine.plot_left + view.engine.plot_width * (column + 0.37) / 23.0),
           static_cast<float>(view.engine.plot_height * (row + 0.41) / 9.0)});
    }
  }
  std::size_t step = 0;
  std::uint64_t drawing_hover = 0;
  std::uint64_t series_hover = 0;
  std::uint64_t moves = 0;
  const auto tally = [&] {
    series_hover += view.engine.hovered_series() ? 1 : 0;
    drawing_hover += view.cursor_style != CURSOR_CROSSHAIR && !view.engine.hovered_series() ? 1 : 0;
  };
  for (auto _ : state) {
    state.PauseTiming();
    if (moves++ > 0)
      tally();
    canvas.rebuild(view);
    const ui::MouseMoveEvent move{walk[step], std::nullopt, {}};
    step = (step + 1) % walk.size();
    state.ResumeTiming();
    view.on_mouse_move(move);
    benchmark::ClobberMemory();
  }
  if (moves > 0)
    tally();
  if (!view.engine.pointer() && moves > 0)
    state.SkipWithError("the crosshair was not placed");
  state.counters["drawing_hover_share"] =
      moves == 0 ? 0.0 : static_cast<double>(drawing_hover) / static_cast<double>(moves);
  state.counters["series_hover_share"] =
      moves == 0 ? 0.0 : static_cast<double>(series_hover) / static_cast<double>(moves);
}
BENCHMARK(BM_PointerMoveOverFiftyDrawings)->Unit(benchmark::kMicrosecond);

// What a render builds of the legend: the rows read at the crosshair's bar,
// then one element per pane. Volume and the ten indicator kinds of the menu
// (12 rows over five panes), laid out once, the crosshair in mid-chart.
void BM_LegendOfTenIndicators(benchmark::State& state) {
  ui::UiApp ui(application());
  ui::WindowOptions options;
  options.title = "chart legend bench";
  options.size = {1024, 640};
  auto opened = ui.open_window(options, [](ui::UiWindow&) { return ui::AnyView(); });
  if (!opened) {
    state.SkipWithError("no window");
    return;
  }
  ui::UiWindow& window = **opened;
  const ui::WindowId id = window.id();
  ui::Entity<LumetraChartView> entity = ui.entities().create<LumetraChartView>(chart(BARS));
  std::size_t rows_built = 0;
  entity.update([&](LumetraChartView& view, ui::EntityContext<LumetraChartView>&) {
    for (std::uint8_t code = 1; code < INDICATOR_KIND_COUNT; ++code) {
      if (!view.add_indicator(code))
        state.SkipWithError("an indicator was refused");
    }
    view.rebuild_frame(window.window().content_bounds(), window.window(), application().text_system(),
                       MarketUpdateKind::None);
    view.engine.place_pointer(lumetracharts::engine::PointerPoint{view.engine.plot_width * 0.5, 120.0});
  });
  const LumetraChartView& view = entity.read();
  const LegendPalette palette = legend_palette(view.dark);
  const ui::WeakEntity<LumetraChartView> weak = entity.downgrade();
  const std::uint64_t allocations = bench::heap_allocations();
  for (auto _ : state) {
    const ui::ElementList<ChartLegendRow> rows = build_legend_rows(view);
    ui::ElementList<ui::AnyElement> panes =
        legend_pane_elements(weak, rows, palette, true, view.pane_bands, window);
    rows_built = rows.size();
    benchmark::DoNotOptimize(panes.data());
  }
  state.counters["rows"] = static_cast<double>(rows_built);
  state.counters["panes"] = static_cast<double>(view.pane_bands.size());
  state.counters["allocations"] = benchmark::Counter(
      static_cast<double>(bench::heap_allocations() - allocations), benchmark::Counter::kAvgIterations);
  if (rows_built != 12 || view.pane_bands.size() != 5)
    state.SkipWithError("the chart does not hold the legend this measures");
  entity = {};
  window.window().close();
  application().run_until(foundation::Deadline::after(std::chrono::seconds(2)),
                          [&] { return application().window(id) == nullptr; });
}
BENCHMARK(BM_LegendOfTenIndicators)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace torvelane::chart_integration
