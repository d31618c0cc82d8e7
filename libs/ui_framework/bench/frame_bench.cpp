// A headless frame of 10,000 quads, 50,000 path vertices and 500 text runs:
// CPU time to paint and submit it, the same with the GPU (llvmpipe) finished,
// draw calls per frame, and heap allocations of our code per warm frame; and
// the allocations of one repeating-timer tick; and a 2,000-character error
// text cut with an ellipsis into 200 px: the cut alone once the text system
// keeps the lines (a label drawn frame after frame), the cut of a text never
// shaped before, and a whole frame of a window showing the label as a
// no-wrap text element (layout measures it, paint draws it).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui_framework/application.hpp"
#include "ui_framework/embedded_fonts.hpp"
#include "ui_framework/ui_window.hpp"

#include "alloc_counter.hpp"

namespace torvelane::ui {
namespace {

constexpr int QUADS = 10000;
constexpr int PATH_VERTICES = 50000;
constexpr int TEXT_RUNS = 500;

struct Frame {
  std::vector<Quad> quads;
  std::vector<Path> paths;
  std::vector<ShapedLine> lines;
};

Frame build_frame(TextSystem& text) {
  Frame frame;
  for (int i = 0; i < QUADS; ++i) {
    Quad q;
    q.bounds = {{static_cast<float>(i % 100) * 12.8F, static_cast<float>(i / 100) * 8.0F}, {11, 7}};
    q.background = Background::solid_color(
        hsla_from_packed(0x20408000U | static_cast<std::uint32_t>(i % 200) << 24 | 0xFF));
    if (i % 10 == 0) {
      q.corner_radii = Corners::all(3);
      q.border_widths = Edges::all(1);
      q.border_color = white();
    }
    frame.quads.push_back(q);
  }
  // Strokes of 200-vertex band meshes: core quads plus anti-aliased fringes.
  const Point solid{0, 1};
  const Point inner{0, 0.5F};
  const Point rim{0, -0.5F};
  int vertices = 0;
  for (int p = 0; vertices < PATH_VERTICES; ++p) {
    const float y0 = 20.0F + static_cast<float>(p % 80) * 10.0F;
    Path path({0, y0});
    for (int seg = 0; seg < 33 && vertices < PATH_VERTICES; ++seg) {
      const float x = static_cast<float>(p % 10) * 120.0F + static_cast<float>(seg) * 3.5F;
      const float y = y0 + std::sin(static_cast<float>(seg) * 0.4F) * 4.0F;
      (void)path.push_triangle({Point{x, y}, Point{x + 3.5F, y}, Point{x + 3.5F, y + 1}},
                               {solid, solid, solid});
      (void)path.push_triangle({Point{x, y - 0.5F}, Point{x + 3.5F, y - 0.5F}, Point{x + 3.5F, y}},
                               {rim, rim, inner});
      vertices += 6;
    }
    frame.paths.push_back(std::move(path));
  }
  const Font font{"HK Grotesk", {}, 400, FontStyle::Normal};
  for (int i = 0; i < TEXT_RUNS; ++i) {
    const std::string label = std::to_string(41000 + i * 7) + "." + std::to_string(i % 100);
    TextRun run;
    run.len = label.size();
    run.font = font;
    run.color = white();
    frame.lines.push_back(*text.shape_line(label, 12, std::span<const TextRun>(&run, 1)));
  }
  return frame;
}

struct Fixture {
  std::unique_ptr<Application> app;
  Frame frame;
  WindowId window;

  Fixture() {
    app = std::move(*Application::create({VideoMode::Headless, 1}));
    const std::span<const std::uint8_t> fonts[] = {embedded::hk_grotesk_regular(),
                                                   embedded::hk_grotesk_bold()};
    (void)app->text_system().add_fonts(fonts);
    frame = build_frame(app->text_system());
    WindowOptions options;
    options.size = {1280, 820};
    window = *app->open_window(options, [this](Window& w) { paint(w); });
  }

  void paint(Window& w) const {
    for (const Quad& q : frame.quads)
      w.paint_quad(q);
    w.push_content_mask({{0, 0}, {1280, 800}});
    for (const Path& p : frame.paths)
      w.paint_path(p, Background::solid_color(hsla_from_packed(0x3E63DDFF)));
    w.pop_content_mask();
    for (std::size_t i = 0; i < frame.lines.size(); ++i) {
      const Point origin{static_cast<float>(i % 10) * 128.0F, static_cast<float>(i / 10) * 16.0F};
      (void)w.paint_line(frame.lines[i], origin, 16);
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void report(benchmark::State& state, Window& w, std::uint64_t allocations) {
  state.counters["draw_calls"] = w.last_frame_stats().draw_calls;
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void BM_FramePaintAndSubmit(benchmark::State& state) {
  Fixture& f = fixture();
  Window& w = *f.app->window(f.window);
  for (int i = 0; i < 3; ++i)
    w.draw_now();
  f.app->wait_for_gpu();
  const auto before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    w.draw_now();
    state.PauseTiming();
    f.app->wait_for_gpu();
    state.ResumeTiming();
  }
  report(state, w, torvelane::bench::heap_allocations() - before);
}
BENCHMARK(BM_FramePaintAndSubmit)->Unit(benchmark::kMillisecond);

void BM_FrameWithGpuFinished(benchmark::State& state) {
  Fixture& f = fixture();
  Window& w = *f.app->window(f.window);
  w.draw_now();
  f.app->wait_for_gpu();
  const auto before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    w.draw_now();
    f.app->wait_for_gpu();
  }
  report(state, w, torvelane::bench::heap_allocations() - before);
}
BENCHMARK(BM_FrameWithGpuFinished)->Unit(benchmark::kMillisecond)->UseRealTime();

// One tick of a repeating timer whose closure is too large for
// std::function's inline storage (as a view's redraw closure is), with a
// one-shot timer beside it in the heap: a tick must not allocate.
void BM_RepeatingTimerTick(benchmark::State& state) {
  ForegroundExecutor executor;
  struct Captures {
    std::uint64_t* ticks;
    std::array<std::uint64_t, 4> view_state;
  };
  std::uint64_t ticks = 0;
  const auto period = std::chrono::milliseconds(16);
  Task repeating =
      executor.repeating(period, [c = Captures{&ticks, {1, 2, 3, 4}}] { *c.ticks += c.view_state[0]; });
  Task later = executor.timer(std::chrono::hours(1), [] {});
  auto now = foundation::MonotonicClock::now();
  for (int warm = 0; warm < 3; ++warm) {
    now += period;
    executor.run_due(now);
  }
  const auto before = torvelane::bench::heap_allocations();
  for (auto _ : state) {
    now += period;
    executor.run_due(now);
  }
  state.counters["allocs_per_tick"] = benchmark::Counter(
      static_cast<double>(torvelane::bench::heap_allocations() - before), benchmark::Counter::kAvgIterations);
  if (ticks != 3 + static_cast<std::uint64_t>(state.iterations()))
    state.SkipWithError("the timer did not fire once per period");
}
BENCHMARK(BM_RepeatingTimerTick);

bool smoke() {
  return std::getenv("TORVELANE_BENCH_SMOKE") != nullptr;
}

// Mixed scripts, digits and punctuation, as a rejected order's message
// with the server's own text in it; cut to `characters` code points.
std::string long_label(std::size_t characters) {
  const std::string sentence =
      "Order rejected: margin requirement 12,450.75 USDC exceeds available 9,812.10 \xE2\x80\x94 "
      "\xD1\x81\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80 \xD0\xBE\xD1\x82\xD0\xB2\xD0\xB5\xD1\x82\xD0\xB8"
      "\xD0\xBB \xD0\xBE\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xBE\xD0\xB9; r\xC3\xA9\x65ssayez plus tard. ";
  std::string out;
  std::size_t count = 0;
  for (std::size_t i = 0;; i = (i + 1) % sentence.size()) {
    const bool starts_character = (static_cast<unsigned char>(sentence[i]) & 0xC0) != 0x80;
    if (starts_character && count == characters)
      return out;
    count += starts_character ? 1 : 0;
    out += sentence[i];
  }
}

std::size_t label_characters() {
  return smoke() ? 200 : 2000;
}

TextStyle label_style() {
  TextStyle style;
  style.font_family = "HK Grotesk";
  style.font_size = 14;
  style.white_space = WhiteSpace::NoWrap;
  style.ellipsis = true;
  return style;
}

void BM_EllipsizeLongLabelWarm(benchmark::State& state) {
  TextSystem& text = fixture().app->text_system();
  const std::string label = long_label(label_characters());
  const TextStyle style = label_style();
  std::size_t kept = ellipsize_line(text, label, style, 200).len();
  for (auto _ : state) {
    const ShapedLine line = ellipsize_line(text, label, style, 200);
    benchmark::DoNotOptimize(line.width());
    kept = line.len();
  }
  state.counters["bytes_kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_EllipsizeLongLabelWarm)->Unit(benchmark::kMicrosecond);

// Every iteration a text the text system has not seen: each shaping is a
// miss, so this is the search's own cost.
void BM_EllipsizeLongLabelCold(benchmark::State& state) {
  TextSystem& text = fixture().app->text_system();
  const std::string label = long_label(label_characters());
  const TextStyle style = label_style();
  std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string fresh = label;
    // A different tail and head each time, so no candidate was shaped before.
    const std::string tag = std::to_string(n++);
    fresh.replace(0, tag.size(), tag);
    fresh.replace(fresh.size() - tag.size(), tag.size(), tag);
    state.ResumeTiming();
    benchmark::DoNotOptimize(ellipsize_line(text, fresh, style, 200).width());
  }
}
BENCHMARK(BM_EllipsizeLongLabelCold)->Unit(benchmark::kMicrosecond);

struct LabelView {
  std::string label;
  AnyElement render(UiWindow&, EntityContext<LabelView>&) {
    return into_element(div()
                            .font_family("HK Grotesk")
                            .text_size(px(14))
                            .text_color(white())
                            .child(div()
                                       .w(px(200))
                                       .overflow_hidden()
                                       .style([](Style& s) {
                                         s.text.white_space = WhiteSpace::NoWrap;
                                         s.text.ellipsis = true;
                                       })
                                       .child(text(label))));
  }
};

// The whole frame of a window showing the label: the production path.
void BM_FrameWithLongEllipsizedLabel(benchmark::State& state) {
  Fixture& f = fixture();
  UiApp ui(*f.app);
  auto view = ui.entities().create<LabelView>(LabelView{long_label(label_characters())});
  WindowOptions options;
  options.size = {400, 40};
  auto opened = ui.open_window(options, [&](UiWindow&) { return AnyView(view); });
  if (!opened) {
    state.SkipWithError("window did not open");
    return;
  }
  const WindowId id = (*opened)->id();
  Window& w = (*opened)->window();
  w.draw_now();
  f.app->wait_for_gpu();
  for (auto _ : state) {
    w.draw_now();
    state.PauseTiming();
    f.app->wait_for_gpu();
    state.ResumeTiming();
  }
  w.close();
  f.app->run_until(foundation::Deadline::after(std::chrono::seconds(2)),
                   [&] { return f.app->window(id) == nullptr; });
}
BENCHMARK(BM_FrameWithLongEllipsizedLabel)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace torvelane::ui
