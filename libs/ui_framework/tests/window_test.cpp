#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_support.hpp"

namespace torvelane::ui {
namespace {

using namespace std::chrono_literals;
using testing::app;

struct OpenWindow {
  WindowId id;
  Window* window;
  ~OpenWindow() { testing::close_and_wait(id); }
};

OpenWindow open(Size size, Window::DrawFn draw, WindowOptions options = {}) {
  options.size = size;
  auto id = app().open_window(options, std::move(draw));
  EXPECT_TRUE(id.has_value());
  return {*id, app().window(*id)};
}

TEST(Window, BatchesConsecutivePrimitivesOfOneKindIntoOneDrawCall) {
  auto w = open({100, 100}, [](Window& window) {
    Quad q;
    q.background = Background::solid_color(white());
    for (int i = 0; i < 50; ++i) {
      q.bounds = {{static_cast<float>(i * 2), 0}, {1, 10}};
      window.paint_quad(q);
    }
    Path path({0, 20});
    const Point s{0, 1};
    (void)path.push_triangle({Point{0, 20}, Point{10, 20}, Point{0, 30}}, {s, s, s});
    for (int i = 0; i < 10; ++i)
      window.paint_path(path, Background::solid_color(white()));
    q.bounds = {{0, 90}, {10, 10}};
    window.paint_quad(q);
  });
  w.window->draw_now();
  const FrameStats& stats = w.window->last_frame_stats();
  EXPECT_EQ(stats.quads, 51U);
  EXPECT_EQ(stats.paths, 10U);
  // One quad batch, the paths' coverage and sprite passes, one more quad batch.
  EXPECT_EQ(stats.draw_calls, 4U);
}

TEST(Window, ScaleChangeNotifiesAndRendersAtTheNewDeviceSize) {
  float notified = 0.0F;
  auto w = open({50, 30}, [](Window& window) {
    Quad q;
    q.bounds = {{0, 0}, {25, 30}};
    q.background = Background::solid_color(white());
    window.paint_quad(q);
  });
  w.window->on_scale_factor_changed([&](Window&, float scale) { notified = scale; });
  w.window->set_offscreen_scale_factor(2.0F);
  EXPECT_EQ(notified, 2.0F);
  EXPECT_EQ(w.window->scale_factor(), 2.0F);
  EXPECT_EQ(w.window->content_size(), (Size{50, 30}));
  w.window->draw_now();
  auto image = w.window->capture();
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 100U);
  EXPECT_EQ(image->height, 60U);
  // Half the logical width is white: 50 device pixels.
  EXPECT_EQ(image->pixel(49, 30).r, 255);
  EXPECT_EQ(image->pixel(50, 30).r, 0);
}

TEST(Window, CaptureBeforeAnyFrameIsAnError) {
  auto id = app().open_window({}, {});
  ASSERT_TRUE(id.has_value());
  Window* window = app().window(*id);
  EXPECT_EQ(window->capture().error(), WindowError::NoFrame);
  testing::close_and_wait(*id);
}

TEST(Window, ClosingDestroysTheWindowAndTellsObservers) {
  std::vector<std::uint32_t> closed;
  Task observer = app().on_window_closed([&](Application&, WindowId id) { closed.push_back(id.value); });
  WindowOptions options;
  options.title = "Torvelane";
  options.placement = {true, {48, 48}};
  auto id = app().open_window(options, {});
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(app().window(*id)->title(), "Torvelane");
  app().window(*id)->close();
  EXPECT_TRUE(app().run_until(foundation::Deadline::after(500ms), [&] { return !closed.empty(); }));
  EXPECT_EQ(closed, std::vector<std::uint32_t>{id->value});
  EXPECT_EQ(app().window(*id), nullptr);
  EXPECT_TRUE(app().windows().empty());
  // Once its task is dropped the observer hears of no more closes.
  observer = Task();
  auto second = app().open_window(options, {});
  ASSERT_TRUE(second.has_value());
  testing::close_and_wait(*second);
  EXPECT_EQ(closed.size(), 1U);
}

TEST(Window, AnotherThreadCanAskForAFrame) {
  std::atomic<int> frames{0};
  auto w = open({10, 10}, [&](Window&) { ++frames; });
  ASSERT_TRUE(app().run_until(foundation::Deadline::after(1s), [&] { return frames.load() >= 1; }));
  // The window's own start-up events may ask for another frame; after them,
  // with nothing asking, the loop sleeps without drawing.
  app().run_until(foundation::Deadline::after(30ms));
  const int settled = frames.load();
  app().run_until(foundation::Deadline::after(30ms));
  EXPECT_EQ(frames.load(), settled);
  Dispatcher dispatcher = app().dispatcher();
  const std::uint32_t window_id = w.id.value;
  std::thread other([dispatcher, window_id] { dispatcher.request_frame(window_id); });
  other.join();
  EXPECT_TRUE(app().run_until(foundation::Deadline::after(1s), [&] { return frames.load() == settled + 1; }));
}

TEST(Window, PaintingOutsideTheDrawCallbackIsRefused) {
  auto w = open({10, 10}, {});
  EXPECT_EQ(w.window->paint_line(ShapedLine(), {0, 0}, 10).error(), PaintError::NotInFrame);
}

}  // namespace
}  // namespace torvelane::ui
