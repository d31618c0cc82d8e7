// The overlays' budgets: the frame's build and layout of a pane's instrument
// selector open on 256 search results under 1 ms of CPU, and of the
// timeframe menu with its Hours flyout open under 0.2 ms. The overlay is
// rebuilt inside a real window frame, as the terminal's host rebuilds it on
// every frame; its build, its layout request and the layout of its subtree
// are timed in thread CPU time, the GPU paint after them is not.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_app.hpp"
#include "bench_surface.hpp"
#include "closure_scene.hpp"
#include "thread_cpu_time.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_surface/chrome_overlays.hpp"
#include "workspace_surface/overlay_render.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {
namespace {

using bench_support::app;
using bench_support::BenchSurface;
using bench_support::make_bench_surface;
using bench_support::Scene;
using bench_support::thread_cpu_now;

// The overlay built, asked for its layout and laid out within the window,
// all timed; prepaint and paint go on untimed.
class TimedOverlay final : public ui::Element {
 public:
  TimedOverlay(const ui::Entity<WorkspaceSurface>& surface, std::uint8_t kind, OverlayArea area,
               const ChromeListeners& listeners, std::chrono::nanoseconds& spent)
      : surface_(surface), kind_(kind), area_(area), listeners_(listeners), spent_(spent) {}
  ui::LayoutId request_layout(ui::UiWindow& window) override {
    const auto start = thread_cpu_now();
    const terminal_ui::DesktopTheme& theme = surface_.read().theme;
    inner_ = render_instrument_selector(surface_.read(), kind_, area_, theme, window, listeners_);
    const ui::LayoutId id = inner_->request_layout(window);
    window.layout().compute(id, {area_.width, area_.height}, window.rem_size());
    spent_ += thread_cpu_now() - start;
    return id;
  }
  void prepaint(ui::UiWindow& window, ui::Point origin) override { inner_->prepaint(window, origin); }
  void paint(ui::UiWindow& window) override { inner_->paint(window); }

 private:
  ui::Entity<WorkspaceSurface> surface_;
  std::uint8_t kind_;
  OverlayArea area_;
  const ChromeListeners& listeners_;
  std::chrono::nanoseconds& spent_;
  ui::AnyElement inner_;
};

void run_overlay_frames(benchmark::State& state, std::uint8_t kind,
                        const std::function<void(WorkspaceSurface&)>& prepare) {
  ui::UiApp ui(app());
  ui.set_asset_source(ui_assets::EmbeddedAssets::fetch);
  std::chrono::nanoseconds spent{0};
  const OverlayArea area{86.0F, 1280.0F, 800.0F};
  ChromeListeners listeners;
  std::optional<ui::Entity<WorkspaceSurface>> surface;
  auto scene = ui.entities().create<Scene>(Scene{[&] {
    return surface ? ui::AnyElement(std::make_unique<TimedOverlay>(*surface, kind, area, listeners, spent))
                   : ui::into_element(ui::div());
  }});
  ui::WindowOptions options;
  options.size = {area.width, area.height};
  auto opened = ui.open_window(options, [&](ui::UiWindow&) { return ui::AnyView(scene); });
  if (!opened) {
    state.SkipWithError("window did not open");
    return;
  }
  {
    BenchSurface made = make_bench_surface(**opened);
    surface = std::move(made.surface);
    listeners = surface_chrome_listeners(*surface);
    surface->update([&](WorkspaceSurface& s, WorkspaceSurface::Context&) { prepare(s); });
    // Warm: glyphs, marks and icons are cached as they are in a running pane.
    for (int i = 0; i < 3; ++i)
      (*opened)->window().draw_now();
    for (auto _ : state) {
      spent = std::chrono::nanoseconds{0};
      (*opened)->window().draw_now();
      state.SetIterationTime(std::chrono::duration<double>(spent).count());
    }
    surface->update([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.retire_market_session(); });
    surface.reset();
  }
  const ui::WindowId id = (*opened)->id();
  (*opened)->window().close();
  app().run_until(foundation::Deadline::after(std::chrono::seconds(2)),
                  [&] { return app().window(id) == nullptr; });
}

void BM_InstrumentSelectorOn256Results(benchmark::State& state) {
  run_overlay_frames(
      state, chrome_overlay_code(ChromeOverlayKind::InstrumentSelector), [](WorkspaceSurface& s) {
        s.search.results.clear();
        for (int i = 0; i < 256; ++i)
          s.search.results.push_back({"MNQ" + std::to_string(i) + "Z6", "CME", {}, {}, {}, {}});
        s.search.accepted = native_ui::SymbolSearchSelection{s.search.results[17], 1, 1};
        s.selected_exchange = 1;
      });
}
BENCHMARK(BM_InstrumentSelectorOn256Results)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_TimeframeMenuWithHoursFlyout(benchmark::State& state) {
  run_overlay_frames(state, chrome_overlay_code(ChromeOverlayKind::TimeframeMenu), [](WorkspaceSurface& s) {
    s.cadence = 8;
    s.hovered_timeframe_group = 2;
  });
}
BENCHMARK(BM_TimeframeMenuWithHoursFlyout)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace torvelane::workspace_surface
