// One frame of a pane's chrome as the terminal builds it: the element trees
// of the frame's parts, made from the pane's surface alone, then their
// layout at the window's size. The pane is live on a Rithmic market with a
// chart, so every control is enabled and labelled. A frame's parts are a
// list; the overlays that draw over the toolbar join it as further parts.
// Paint is left out: its cost is the framework's, measured on its own.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

#include "bench_app.hpp"
#include "bench_surface.hpp"
#include "test_bars.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_surface/chart_toolbar.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {
namespace {

namespace ci = chart_integration;
namespace mw = market_worker;
using bench_support::app;
using bench_support::BenchSurface;
using bench_support::make_bench_surface;
using terminal_ui::DesktopTheme;

constexpr ui::Size WINDOW{1280, 800};

struct Blank {
  ui::AnyElement render(ui::UiWindow&, ui::EntityContext<Blank>&) { return ui::into_element(ui::div()); }
};

// One part of a frame: its element, built from the surface for this frame.
using FramePart = std::function<ui::AnyElement(const ui::Entity<WorkspaceSurface>&, const DesktopTheme&)>;

ui::AnyElement toolbar_part(const ui::Entity<WorkspaceSurface>& surface, const DesktopTheme& theme) {
  ui::Div chrome = ui::div();
  chrome.w(ui::percent(100)).h(ui::px(theme.metric_pixels)).flex_row();
  chrome.child(render_chart_toolbar({}, surface, chart_toolbar_args(surface.read(), theme)));
  return ui::into_element(std::move(chrome));
}

// A live pane of MNQ with 300 bars, in an open window.
struct LivePane {
  ui::UiApp ui{app()};
  ui::Entity<Blank> blank = ui.entities().create<Blank>();
  ui::UiWindow* window = nullptr;
  std::optional<mw::MarketSession> worker;
  ui::Entity<WorkspaceSurface> surface;

  LivePane() {
    ui::WindowOptions options;
    options.size = WINDOW;
    auto opened = ui.open_window(options, [&](ui::UiWindow&) { return ui::AnyView(blank); });
    if (!opened)
      return;
    window = *opened;
    BenchSurface made = make_bench_surface(*window);
    worker.emplace(std::move(made.session));
    surface = std::move(made.surface);
    auto built = ci::build_publication(ci::testing::test_instrument(), true,
                                       ci::testing::test_bar_definition(), 1, ci::testing::test_bars(1, 300));
    surface.update([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
      s.apply_market_event({mw::ChartFeedMessage{std::move(*built), mw::RITHMIC_CONSUMER_LABEL,
                                                 mw::RITHMIC_DISPLAY_NAME, 1, 300, 1, 300, std::nullopt}},
                           cx);
      s.apply_connection_status(3, "Live", cx);
      s.round_trip_time = 12'345'678;
    });
  }
  ~LivePane() {
    worker.reset();
    surface = {};
    if (window == nullptr)
      return;
    const ui::WindowId id = window->id();
    window->window().close();
    app().run_until(foundation::Deadline::after(std::chrono::seconds(2)),
                    [&] { return app().window(id) == nullptr; });
  }
};

// Builds and lays out the frame's parts once per iteration.
void run_frame(benchmark::State& state, const std::vector<FramePart>& parts,
               const std::function<void(LivePane&)>& prepare = {}) {
  LivePane pane;
  if (pane.window == nullptr) {
    state.SkipWithError("window did not open");
    return;
  }
  if (prepare)
    prepare(pane);
  if (toolbar_enabled_bits(pane.surface.read()) != 0x1F) {
    state.SkipWithError("the pane's controls are not all enabled");
    return;
  }
  const DesktopTheme theme = DesktopTheme::make(terminal_ui::ThemeMode::Dark);
  ui::UiWindow& window = *pane.window;
  for (auto _ : state) {
    ui::Div root = ui::div();
    root.size(ui::percent(100), ui::percent(100)).flex_col();
    for (const FramePart& part : parts)
      root.child(part(pane.surface, theme));
    const ui::LayoutId id = window.lay_out(root, WINDOW);
    benchmark::DoNotOptimize(window.layout().bounds(id));
  }
}

void BM_ToolbarFrame(benchmark::State& state) {
  run_frame(state, {toolbar_part});
}
BENCHMARK(BM_ToolbarFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace torvelane::workspace_surface
