// The budgets of the text field and the coloured mark, on the calls a frame
// makes: a focused field of 200 characters, its element's prepaint and paint
// inside a real headless frame (the line is shaped once per frame and the
// text system keeps it), with the heap allocations those two phases make; and
// a coloured mark whose image the cache already holds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "native_ui/colored_svg_mark.hpp"
#include "native_ui/input_state.hpp"
#include "native_ui/text_input_element.hpp"
#include "ui_framework/application.hpp"
#include "ui_framework/embedded_fonts.hpp"
#include "ui_framework/ui_window.hpp"

#include "alloc_counter.hpp"

namespace torvelane::native_ui {
namespace {

ui::Application& app() {
  static std::unique_ptr<ui::Application> instance = [] {
    auto created = ui::Application::create({ui::VideoMode::Headless, 2});
    if (!created) {
      std::fprintf(stderr, "headless application: %s\n", std::string(message(created.error())).c_str());
      std::abort();
    }
    const std::span<const std::uint8_t> fonts[] = {ui::embedded::hk_grotesk_regular(),
                                                   ui::embedded::hk_grotesk_bold()};
    if (!(*created)->text_system().add_fonts(fonts))
      std::abort();
    return std::move(*created);
  }();
  return *instance;
}

// What the timed phases cost in the last frame.
struct Sample {
  std::chrono::nanoseconds elapsed{};
  std::uint64_t allocations = 0;
};

// The field's element, with its prepaint and paint timed.
class TimedField final : public ui::Element {
 public:
  TimedField(ui::Entity<InputState> state, Sample& sample) : inner_(std::move(state)), sample_(sample) {}
  ui::LayoutId request_layout(ui::UiWindow& window) override { return inner_.request_layout(window); }
  void prepaint(ui::UiWindow& window, ui::Point origin) override {
    time([&] { inner_.prepaint(window, origin); });
  }
  void paint(ui::UiWindow& window) override {
    time([&] { inner_.paint(window); });
  }

 private:
  template <typename F>
  void time(F&& f) {
    const std::uint64_t allocations = bench::heap_allocations();
    const auto start = std::chrono::steady_clock::now();
    f();
    sample_.elapsed += std::chrono::steady_clock::now() - start;
    sample_.allocations += bench::heap_allocations() - allocations;
  }
  TextInputElement inner_;
  Sample& sample_;
};

struct Scene {
  std::function<ui::AnyElement(ui::UiWindow&)> build;
  ui::AnyElement render(ui::UiWindow& w, ui::EntityContext<Scene>&) { return build(w); }
};

void BM_FocusedFieldPrepaintAndPaint(benchmark::State& state) {
  ui::UiApp ui(app());
  Sample sample;
  ui::Entity<InputState> field;
  auto scene = ui.entities().create<Scene>(Scene{[&](ui::UiWindow& w) {
    if (!field)
      field = create_input_entity(w);
    ui::Div root = ui::div();
    root.w(ui::px(400)).style([](ui::Style& s) {
      s.text.font_family = "HK Grotesk";
      s.text.font_size = ui::px(14);
    });
    root.child(ui::AnyElement(std::make_unique<TimedField>(field, sample)));
    return ui::into_element(std::move(root));
  }});
  ui::WindowOptions options;
  options.size = {420, 40};
  auto window = ui.open_window(options, [&](ui::UiWindow&) { return ui::AnyView(scene); });
  if (!window) {
    state.SkipWithError("no headless window");
    return;
  }
  ui::UiWindow& w = **window;
  w.window().draw_now();
  std::string text;
  for (int i = 0; text.size() < 200; ++i)
    text += "BTC-PERP 43125.5 "[i % 17];
  field.update([&](InputState& s, InputState::Context& cx) {
    s.set_text(text, cx);
    s.selection = {40, 120};
  });
  field.read().focus_handle.focus(w);
  w.window().draw_now();
  w.window().draw_now();
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    sample = {};
    w.window().draw_now();
    state.SetIterationTime(std::chrono::duration<double>(sample.elapsed).count());
    allocations += sample.allocations;
  }
  state.counters["allocations_per_frame"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  w.window().close();
}
BENCHMARK(BM_FocusedFieldPrepaintAndPaint)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ColoredMarkCacheHit(benchmark::State& state) {
  ui::UiApp ui(app());
  auto scene = ui.entities().create<Scene>(Scene{[](ui::UiWindow&) { return ui::into_element(ui::div()); }});
  ui::WindowOptions options;
  options.size = {40, 40};
  auto window = ui.open_window(options, [&](ui::UiWindow&) { return ui::AnyView(scene); });
  if (!window) {
    state.SkipWithError("no headless window");
    return;
  }
  ui::UiWindow& w = **window;
  const ui_assets::SharedString path = exchange_logo_asset_path(ui_assets::ExchangeLogo::Hyperliquid);
  benchmark::DoNotOptimize(ColoredSvgMark{path, 20.0F}.render(w));
  if (!cached_svg_mark(svg_mark_key(path, 20.0F, w.window().scale_factor()))) {
    state.SkipWithError("the mark did not render");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(ColoredSvgMark{path, 20.0F}.render(w));
  w.window().close();
}
BENCHMARK(BM_ColoredMarkCacheHit)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace torvelane::native_ui
