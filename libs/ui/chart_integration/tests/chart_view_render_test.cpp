// The chart view's render in an offscreen window: the surface element, the
// refresh of every wall-clock second and the text caret.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "chart_window.hpp"
#include "lumetracharts_render_ui/text_shaping.hpp"

namespace torvelane::chart_integration {
namespace {

using namespace std::chrono_literals;
using testing::ChartWindow;
using testing::fixture_chart;

// The first Div of the drawn tree whose id has that name.
const ui::Div* find_div(const ui::Element& element, std::string_view name) {
  if (const auto* d = dynamic_cast<const ui::Div*>(&element);
      d != nullptr && d->element_id() && d->element_id()->name == name)
    return d;
  const ui::Div* found = nullptr;
  element.for_each_child([&](const ui::Element& child) {
    if (found == nullptr)
      found = find_div(child, name);
  });
  return found;
}

TEST(ChartRender, TheDelayRunsToTheNextWholeSecond) {
  using Clock = std::chrono::system_clock;
  struct Case {
    Clock::duration since_epoch;
    std::chrono::nanoseconds delay;
  };
  for (const Case c : {Case{10s + 250ms, 750ms}, Case{10s, 1s}, Case{0s, 1s}, Case{-3s - 500ms, 1s},
                       Case{std::chrono::nanoseconds(1), 1s - std::chrono::nanoseconds(1)}})
    EXPECT_EQ(delay_to_next_second(Clock::time_point(c.since_epoch)), c.delay);
}

TEST(ChartRender, TheSurfaceCarriesTheViewsIdentityAndTracksItsFocus) {
  ChartWindow w(fixture_chart());
  const ui::Div* surface = find_div(*w.window->drawn_root(), "lumetra_chart_surface");
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->element_id()->number, w.view.id().value);
  EXPECT_EQ(surface->bounds().size.width, testing::CHART_WIDTH);
  EXPECT_EQ(surface->bounds().size.height, testing::CHART_HEIGHT);
  EXPECT_EQ(surface->style_ref().cursor, ui::CursorStyle::Crosshair);
  // The canvas' rebuild saw the surface's place in the window.
  EXPECT_FLOAT_EQ(w.chart().canvas_origin[0], testing::CHART_LEFT);
  EXPECT_FLOAT_EQ(w.chart().canvas_origin[1], testing::CHART_TOP);
  EXPECT_GT(w.chart().frames_built, 0U);

  // A press gives the chart the focus, and keys then reach it.
  ASSERT_TRUE(w.chart().focus_handle);
  w.press(w.at(300.0, 40.0));
  w.release(w.at(300.0, 40.0));
  EXPECT_TRUE(w.chart().focus_handle.is_focused(*w.window));
  const double offset = w.chart().engine.time_scale.right_offset();
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.windowID = w.id.value;
  key.key.keysym.sym = SDLK_LEFT;
  key.key.state = SDL_PRESSED;
  w.push(key);
  EXPECT_LT(w.chart().engine.time_scale.right_offset(), offset);
}

TEST(ChartRender, RendersWithinOneSecondStartOneRefreshThatRendersAgain) {
  auto w = std::make_unique<ChartWindow>(fixture_chart());
  LumetraChartView& chart = w->chart();
  // Drawn right after a second began, so the frames below share it.
  while (delay_to_next_second(std::chrono::system_clock::now()) < 900ms)
    std::this_thread::sleep_for(5ms);
  w->frame();
  const std::uint64_t started = chart.refresh_tasks_started;
  w->frame();
  w->frame();
  EXPECT_EQ(chart.refresh_tasks_started, started);
  EXPECT_TRUE(chart.refresh_task.valid());

  // When the second ends the task empties the slot and the render it asks
  // for starts the next one.
  EXPECT_TRUE(ui::testing::app().run_until(foundation::Deadline::after(3s),
                                           [&] { return chart.refresh_tasks_started > started; }));
  EXPECT_EQ(chart.refresh_tasks_started, started + 1);
  EXPECT_TRUE(chart.refresh_task.valid());

  // A view gone before its task fires leaves the task nothing to do.
  ui::WeakEntity<LumetraChartView> weak = w->view.downgrade();
  w.reset();
  EXPECT_FALSE(weak.upgrade());
  (void)ui::testing::app().run_until(foundation::Deadline::after(1100ms));
}

// A chart editing one text drawing with that style, drawn at `logical`.
LumetraChartView editing(const std::string& extra, double logical) {
  LumetraChartView chart = fixture_chart();
  const double price = chart.primary_rows.close[60];
  const std::string text = R"([{"id":1,"kind":"text","pane_index":0,"points":[[)" + std::to_string(logical) +
                           "," + std::to_string(price) + "]]" + extra + "}]";
  EXPECT_TRUE(chart.restore_drawings(text, {}));
  EXPECT_EQ(chart.engine.drawings.size(), 1U);
  chart.engine.set_text_edit_target(true, chart.engine.drawings.front().id);
  return chart;
}

TEST(ChartRender, TheCaretStandsWhereTheTextEndsAndBlinks) {
  struct Case {
    const char* name;
    std::string style;
    // From the anchor's x within the surface, given the text's width.
    std::function<double(double width)> left;
  };
  const std::vector<Case> cases{
      {"empty, centred", "", [](double) { return -9.0; }},
      {"empty, right", R"(,"text_h_align":"right")", [](double) { return -4.0 - 18.0; }},
      {"empty, left", R"(,"text_h_align":"left")", [](double) { return 4.0; }},
      {"text, right", R"(,"text":"Breakout","text_h_align":"right")", [](double) { return -4.0; }},
      {"text, centred", R"(,"text":"Breakout")", [](double width) { return width / 2.0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChartWindow w(editing(c.style, 60.0));
    LumetraChartView& chart = w.chart();
    const auto& drawing = chart.engine.drawings.front();
    const auto screen = chart.engine.anchor_to_screen(0, drawing.style.price_scale_id,
                                                      drawing.points[0].logical, drawing.points[0].price);
    ASSERT_TRUE(screen.has_value());
    const auto& layout = chart.engine.options.options().layout;
    const double width =
        lumetracharts::render_ui::shape_and_measure_text(ui::testing::app().text_system(), drawing.style.text,
                                                         layout.font_family, 18.0F, 400, false)
            .width;
    const auto caret = chart.caret_placement(ui::testing::app().text_system());
    ASSERT_TRUE(caret.has_value());
    EXPECT_NEAR(caret->left, screen->x + chart.engine.plot_left + c.left(width), 1e-3);
    EXPECT_NEAR(caret->top, screen->y - 0.6 * 18.0, 1e-3);
    EXPECT_NEAR(caret->height, 1.2 * 18.0, 1e-3);

    // The surface shows it at that place, inside the chart.
    w.frame();
    const ui::Div* shown = find_div(*w.window->drawn_root(), "chart_text_caret");
    ASSERT_NE(shown, nullptr);
    EXPECT_NEAR(shown->bounds().origin.x, testing::CHART_LEFT + caret->left, 1e-3);
    EXPECT_NEAR(shown->bounds().size.width, 1.5, 1e-6);
  }

  // An anchor the time scale cannot place shows no caret.
  ChartWindow off(editing("", 1e12));
  EXPECT_FALSE(off.chart().caret_placement(ui::testing::app().text_system()).has_value());
  off.frame();
  EXPECT_EQ(find_div(*off.window->drawn_root(), "chart_text_caret"), nullptr);
}

TEST(ChartRender, TheCaretIsOpaqueForHalfOfEachSecond) {
  ChartWindow w(editing(R"(,"text":"A")", 60.0));
  // The blink is keyed by the drawing, so its start survives renders.
  const auto opacity = [&] {
    const ui::Div* shown = find_div(*w.window->drawn_root(), "chart_text_caret");
    return shown == nullptr ? -1.0F : shown->style_ref().opacity;
  };
  const auto start = std::chrono::steady_clock::now();
  bool seen_on = false;
  bool seen_off = false;
  while (std::chrono::steady_clock::now() - start < 1200ms && !(seen_on && seen_off)) {
    w.frame();
    const float o = opacity();
    ASSERT_TRUE(o == 0.0F || o == 1.0F) << o;
    seen_on = seen_on || o == 1.0F;
    seen_off = seen_off || o == 0.0F;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(seen_on);
  EXPECT_TRUE(seen_off);
}

// Every Div of the drawn tree whose id has that name.
std::size_t count_divs(const ui::Element& element, std::string_view name) {
  std::size_t n = 0;
  if (const auto* d = dynamic_cast<const ui::Div*>(&element);
      d != nullptr && d->element_id() && d->element_id()->name == name)
    ++n;
  element.for_each_child([&](const ui::Element& child) { n += count_divs(child, name); });
  return n;
}

TEST(ChartRender, ScreenshotOfAChartWithItsLegendEditingAText) {
  LumetraChartView chart = editing(R"(,"text":"Breakout","text_color":"#f5c542")", 70.0);
  // Volume, a mean over the price and an oscillator in a pane of its own.
  for (const char* kind : {"volume", "sma", "rsi"})
    ASSERT_TRUE(chart.add_indicator(LumetraChartView::parse_indicator_kind(kind))) << kind;
  ChartWindow w(std::move(chart));
  EXPECT_EQ(count_divs(*w.window->drawn_root(), "chart_legend_pane"), 2U);
  EXPECT_EQ(count_divs(*w.window->drawn_root(), "chart_legend_row"), 4U);
  // A clock that stands still keeps the blink in its visible half.
  const auto now = ui::testing::app().foreground().now();
  w.ui.set_clock([now] { return now; });
  w.move(w.at(w.chart().engine.plot_width * 0.6, w.chart().engine.plot_height * 0.35));
  const auto caret = w.chart().caret_placement(ui::testing::app().text_system());
  ASSERT_TRUE(caret.has_value());
  const ui::RgbaImage image = ui::testing::screenshot(w.window->window(), "chart_surface_legend_caret");
  ASSERT_GT(image.width, 0U);
  // The caret's light grey at its middle, far brighter than the dark
  // ground: the brightest pixel of the row where its 1.5 pixels fall.
  const auto left = static_cast<std::uint32_t>(std::floor(testing::CHART_LEFT + caret->left));
  const auto y =
      static_cast<std::uint32_t>(std::lround(testing::CHART_TOP + caret->top + caret->height / 2.0F));
  std::uint8_t brightest = 0;
  for (std::uint32_t x = left; x <= left + 2; ++x) {
    const ui::Rgba8 p = image.pixel(x, y);
    if (p.r == p.g && p.g == p.b)
      brightest = std::max(brightest, p.r);
  }
  EXPECT_GE(brightest, 180);
}

}  // namespace
}  // namespace torvelane::chart_integration
