// The panel's whole frame in a headless window, as the UI thread draws it:
// render, layout and paint of the header and the rows in view, on the deep
// book's 8,193-row grid and on a full 524,288-row grid. Equal figures show
// that a frame costs the rows in view, not the depth of the book or the size
// of the grid.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <span>

#include "terminal_ui/order_book_view.hpp"
#include "ui_framework/application.hpp"
#include "ui_framework/embedded_fonts.hpp"

#include "alloc_counter.hpp"
#include "bench_books.hpp"

namespace torvelane::terminal_ui {
namespace {

ui::Application& app() {
  static std::unique_ptr<ui::Application> instance = [] {
    auto created = ui::Application::create({ui::VideoMode::Headless, 1});
    const std::span<const std::uint8_t> fonts[] = {ui::embedded::hk_grotesk_regular(),
                                                   ui::embedded::hk_grotesk_bold()};
    if (created)
      (void)(*created)->text_system().add_fonts(fonts);
    return created ? std::move(*created) : nullptr;
  }();
  return *instance;
}

void panel_frame(benchmark::State& state, OrderBookLadder ladder) {
  ui::UiApp ui(app());
  auto view =
      ui.entities().create<ReadOnlyOrderBookView>(DesktopTheme::make(ThemeMode::Dark), app().foreground());
  view.update([&](ReadOnlyOrderBookView& v, ReadOnlyOrderBookView::Context& cx) {
    v.spawn_refresh(std::move(ladder), cx);
  });
  ui::WindowOptions options;
  options.size = {420, 800};
  auto opened = ui.open_window(options, [&](ui::UiWindow&) { return ui::AnyView(view); });
  if (!opened) {
    state.SkipWithError("window did not open");
    return;
  }
  const ui::WindowId id = (*opened)->id();
  ui::Window& w = (*opened)->window();
  // The first frame centres the list; the next ones draw the rows in view.
  for (int i = 0; i < 3; ++i)
    w.draw_now();
  app().wait_for_gpu();
  const std::uint64_t before = bench::heap_allocations();
  for (auto _ : state) {
    w.draw_now();
    state.PauseTiming();
    app().wait_for_gpu();
    state.ResumeTiming();
  }
  state.counters["allocs_per_frame"] = benchmark::Counter(
      static_cast<double>(bench::heap_allocations() - before), benchmark::Counter::kAvgIterations);
  w.close();
  app().run_until(foundation::Deadline::after(std::chrono::seconds(2)),
                  [&] { return app().window(id) == nullptr; });
}

void BM_PanelFrame_DeepBook(benchmark::State& state) {
  panel_frame(state, *build_order_book_rows(bench_books::request(), bench_books::deep_book(1000)));
}
BENCHMARK(BM_PanelFrame_DeepBook)->Unit(benchmark::kMicrosecond);

void BM_PanelFrame_Grid524288(benchmark::State& state) {
  panel_frame(state, *build_order_book_rows(bench_books::request(1), bench_books::full_grid_book()));
}
BENCHMARK(BM_PanelFrame_Grid524288)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace torvelane::terminal_ui
