// The budgets of the text field and the coloured mark, on the calls a frame
// makes: a focused field of 200 characters, its element's prepaint and paint
// inside a real headless frame (the field keeps its text's layout from frame
// to frame), with the heap allocations those two phases make; a typed key, a
// backspace and an idle frame of a focused framed field holding 200 bytes
// and 200 kB of mixed words, each a whole window frame after the input went
// through the window's own dispatch (the cost must not follow the text's
// length); and a coloured mark whose image the cache already holds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "native_ui/colored_svg_mark.hpp"
#include "native_ui/input.hpp"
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

// Words of a trader's notes: tickers, prices, English, French and Russian
// (the last drawn by a fallback font), in a seeded order, cut to `bytes` on a
// character boundary.
std::string mixed_words(std::size_t bytes) {
  static const std::vector<std::string_view> WORDS = [] {
    constexpr std::string_view vocabulary =
        "BTC-PERP 43125.5 bid offer ETH spread r\xC3\xA9sistance margin 12,450.75 stop limit HYPE/USDC "
        "\xD1\x81\xD0\xB4\xD0\xB5\xD0\xBB\xD0\xBA\xD0\xB0 funding 0.0125% long short entr\xC3\xA9\x65 "
        "\xD1\x86\xD0\xB5\xD0\xBD\xD0\xB0 volume breakout -3.2% @107 sell buy liquidation";
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < vocabulary.size();) {
      const std::size_t space = std::min(vocabulary.find(' ', at), vocabulary.size());
      words.push_back(vocabulary.substr(at, space - at));
      at = space + 1;
    }
    return words;
  }();
  std::string out;
  out.reserve(bytes + 32);
  std::uint32_t seed = 12345;
  while (out.size() < bytes) {
    seed = seed * 1664525U + 1013904223U;
    out += WORDS[(seed >> 16) % WORDS.size()];
    out += ' ';
  }
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0U) == 0x80U)
    --cut;
  out.resize(cut);
  return out;
}

// A focused framed field in a window as the instrument selector places it,
// holding `bytes` of text with the caret at its end.
struct FieldWindow {
  ui::UiApp ui{app()};
  ui::Entity<InputState> field;
  ui::Entity<Scene> scene;
  ui::UiWindow* window = nullptr;

  explicit FieldWindow(std::size_t bytes) {
    scene = ui.entities().create<Scene>(Scene{[this](ui::UiWindow& w) {
      if (!field)
        field = create_input_entity(w);
      Input input(field);
      input.fill = true;
      input.padded = true;
      input.bordered = true;
      ui::Div root = ui::div();
      root.style([](ui::Style& s) {
        s.display = ui::Display::Flex;
        s.width = ui::px(400);
        s.height = ui::px(32);
        s.text.font_family = "HK Grotesk";
        s.text.font_size = ui::px(14);
      });
      root.child(std::move(input));
      return ui::into_element(std::move(root));
    }});
    ui::WindowOptions options;
    options.size = {420, 40};
    auto opened = ui.open_window(options, [this](ui::UiWindow&) { return ui::AnyView(scene); });
    if (!opened)
      return;
    window = *opened;
    frame();
    const std::string text = mixed_words(bytes);
    field.update([&](InputState& s, InputState::Context& cx) { s.set_text(text, cx); });
    field.read().focus_handle.focus(*window);
    frame();
    frame();
  }
  ~FieldWindow() {
    if (window != nullptr)
      window->window().close();
  }
  void frame() {
    window->window().draw_now();
    app().wait_for_gpu();
  }
  // A key as the window's event source reports it: the key down joined with
  // the text it types.
  void type(std::string_view character) {
    window->window().dispatch_input(
        ui::KeyDownEvent{*ui::parse_keystroke(character), std::string(character), false});
  }
  void backspace() {
    window->window().dispatch_input(ui::KeyDownEvent{*ui::parse_keystroke("backspace"), "", false});
  }
};

enum class FieldStep : std::uint8_t { TypedKey, Backspace, Idle };

// Each iteration times one step and the frame drawn after it; what sets the
// step up and what undoes it (so the text keeps its length), and the GPU's
// work, are not timed. The typed letter goes round the alphabet, so every
// timed step leaves a text the field has not shown for many steps, as typing
// does, and no cache of whole lines can answer it.
void run_field_step(benchmark::State& state, FieldStep step) {
  FieldWindow f(static_cast<std::size_t>(state.range(0)));
  if (f.window == nullptr) {
    state.SkipWithError("no headless window");
    return;
  }
  const std::size_t length = f.field.read().text.size();
  std::uint64_t allocations = 0;
  std::size_t letter = 0;
  for (auto _ : state) {
    const std::string typed(1, static_cast<char>('a' + letter++ % 26));
    if (step == FieldStep::Backspace) {
      f.type(typed);
      f.type("z");
      f.frame();
    }
    const std::uint64_t before = bench::heap_allocations();
    const auto start = std::chrono::steady_clock::now();
    if (step == FieldStep::TypedKey)
      f.type(typed);
    else if (step == FieldStep::Backspace)
      f.backspace();
    f.window->window().draw_now();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    allocations += bench::heap_allocations() - before;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    app().wait_for_gpu();
    if (step != FieldStep::Idle) {
      f.backspace();
      f.frame();
    }
  }
  state.counters["allocations_per_step"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  if (f.field.read().text.size() != length)
    state.SkipWithError("the field's text did not keep its length");
}

void BM_TextFieldTypedKey(benchmark::State& state) {
  run_field_step(state, FieldStep::TypedKey);
}
void BM_TextFieldBackspace(benchmark::State& state) {
  run_field_step(state, FieldStep::Backspace);
}
void BM_TextFieldIdleFrame(benchmark::State& state) {
  run_field_step(state, FieldStep::Idle);
}
BENCHMARK(BM_TextFieldTypedKey)->Arg(200)->Arg(200000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextFieldBackspace)->Arg(200)->Arg(200000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextFieldIdleFrame)->Arg(200)->Arg(200000)->UseManualTime()->Unit(benchmark::kMicrosecond);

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
