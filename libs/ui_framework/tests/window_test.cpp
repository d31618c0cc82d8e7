#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

TEST(Window, PrimitivesOfOneKindShareADrawCallUnlessAnotherKindLiesBetween) {
  auto label = [](Window& window, Point at, const ShapedLine& line) {
    Quad box;
    box.bounds = {at, {line.width() + 4, 16}};
    box.background = Background::solid_color(hsla_from_packed(0x3E63DDFF));
    window.paint_quad(box);
    (void)window.paint_line(line, {at.x + 2, at.y}, 16);
  };
  TextRun run;
  run.len = 5;
  run.font = Font{"HK Grotesk", {}, 400, FontStyle::Normal};
  run.color = white();
  const ShapedLine line = *app().text_system().shape_line("12.50", 12, std::span<const TextRun>(&run, 1));

  struct Case {
    std::string_view name;
    std::function<void(Window&)> draw;
    std::uint32_t draw_calls;
  };
  const Case kCases[] = {
      // Forty labels, each a box with its text: every box can go in one batch
      // and every text in another, since no label overlaps another.
      {"separate labels",
       [&](Window& window) {
         for (int i = 0; i < 40; ++i)
           label(window, {static_cast<float>(i % 4) * 64.0F, static_cast<float>(i / 4) * 40.0F}, line);
       },
       2},
      // Stacked in one place, each box must cover the text beneath it.
      {"stacked labels",
       [&](Window& window) {
         for (int i = 0; i < 3; ++i)
           label(window, {4, 4}, line);
       },
       6},
      // Paths between two groups of quads that they do not touch.
      {"paths beside quads",
       [](Window& window) {
         Quad q;
         q.background = Background::solid_color(white());
         for (int i = 0; i < 50; ++i) {
           q.bounds = {{static_cast<float>(i * 2), 0}, {1, 10}};
           window.paint_quad(q);
         }
         Path path({0, 200});
         const Point s{0, 1};
         (void)path.push_triangle({Point{0, 200}, Point{10, 200}, Point{0, 210}}, {s, s, s});
         for (int i = 0; i < 10; ++i)
           window.paint_path(path, Background::solid_color(white()));
         q.bounds = {{0, 390}, {10, 10}};
         window.paint_quad(q);
       },
       3},  // one quad batch, and the paths' coverage and sprite passes
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto w = open({260, 400}, c.draw);
    w.window->draw_now();
    EXPECT_EQ(w.window->last_frame_stats().draw_calls, c.draw_calls);
  }
}

TEST(Window, ALaterPrimitiveCoversAnEarlierOneOfAnotherKind) {
  TextRun run;
  run.len = 2;
  run.font = Font{"HK Grotesk", {}, 700, FontStyle::Normal};
  run.color = white();
  const ShapedLine line = *app().text_system().shape_line("HH", 24, std::span<const TextRun>(&run, 1));
  const auto image = testing::render("quad_over_text", {60, 40}, 1.0F, [&](Window& w) {
    Quad under;
    under.bounds = {{0, 0}, {60, 40}};
    under.background = Background::solid_color(hsla_from_packed(0x0000FFFF));
    w.paint_quad(under);
    (void)w.paint_line(line, {4, 4}, 32);
    Quad over;
    over.bounds = {{0, 0}, {20, 40}};
    over.background = Background::solid_color(hsla_from_packed(0xFF0000FF));
    w.paint_quad(over);
  });
  // Left of x = 20 only red: the first H is hidden; to the right the second
  // H shows white over blue.
  bool white_right = false;
  for (std::uint32_t y = 0; y < 40; ++y) {
    for (std::uint32_t x = 0; x < 60; ++x) {
      const Rgba8 p = image.pixel(x, y);
      if (x < 20) {
        ASSERT_EQ(p, (Rgba8{255, 0, 0, 255})) << x << "," << y;
      }
      white_right = white_right || (p.r > 200 && p.g > 200);
    }
  }
  EXPECT_TRUE(white_right);
}

TEST(Window, AScaleChangeRendersAtTheNewDeviceSize) {
  auto w = open({50, 30}, [](Window& window) {
    Quad q;
    q.bounds = {{0, 0}, {25, 30}};
    q.background = Background::solid_color(white());
    window.paint_quad(q);
  });
  w.window->set_offscreen_scale_factor(2.0F);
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

TEST(Window, AHeadlessWindowKeepsTheActivationAndMaximisedStateItIsGiven) {
  WindowOptions unfocused;
  unfocused.focus = false;
  auto opened_unfocused = open({40, 30}, {}, unfocused);
  EXPECT_FALSE(opened_unfocused.window->is_active());

  auto w = open({40, 30}, {});
  EXPECT_TRUE(w.window->is_active());
  w.window->draw_now();
  w.window->set_offscreen_active(false);
  EXPECT_FALSE(w.window->is_active());
  // The change asks for a frame, so that a view sees it in its next render.
  int frames = 0;
  w.window->set_draw([&](Window&) { ++frames; });
  w.window->draw_now();
  w.window->set_offscreen_active(true);
  app().run_until(foundation::Deadline::after(2s), [&] { return frames == 2; });
  EXPECT_EQ(frames, 2);

  EXPECT_FALSE(w.window->is_maximized());
  w.window->maximize();
  EXPECT_TRUE(w.window->is_maximized());
  w.window->restore();
  EXPECT_FALSE(w.window->is_maximized());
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

TEST(Window, ClosingTheLastWindowLeavesTheLoopRunningAndTheWindowTellsWhereItSits) {
  int quits = 0;
  Task hook = app().on_app_quit([&quits](Application&) {
    ++quits;
    return Task();
  });
  ASSERT_TRUE(app().windows().empty());
  WindowOptions options;
  options.size = {300, 200};
  options.placement = {false, {70, 40}};
  auto id = app().open_window(options, {});
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(app().window(*id)->position().x, 70.0F);
  EXPECT_EQ(app().window(*id)->position().y, 40.0F);
  app().window(*id)->close();
  // Only a quit ends the loop: the deadline does here.
  const auto began = foundation::MonotonicClock::now();
  EXPECT_FALSE(app().run_until(foundation::Deadline::after(300ms), [&] { return quits > 0; }));
  EXPECT_GE(foundation::MonotonicClock::now() - began, 300ms);
  EXPECT_EQ(app().window(*id), nullptr);
  EXPECT_EQ(quits, 0);
}

TEST(Application, TheIdentityIsKeptAsGiven) {
  app().set_identity({"com.torvelane.desktop", "Torvelane"});
  ASSERT_TRUE(app().identity());
  EXPECT_EQ(*app().identity(), (ApplicationIdentity{"com.torvelane.desktop", "Torvelane"}));
  // Windows opened afterwards open as before (the offscreen driver has no class to set).
  auto id = app().open_window(WindowOptions{}, {});
  ASSERT_TRUE(id.has_value());
  testing::close_and_wait(*id);
}

TEST(Window, CloseObserversMayRegisterObserversAndOpenWindowsWhileTheyRun) {
  struct Seen {
    std::vector<Task> added;
    std::vector<std::string> heard;
    std::optional<WindowId> opened;
  } seen;
  // One pointer of captures: small enough to sit inside the std::function,
  // so it would go with the observer list's storage if that were moved.
  Task first = app().on_window_closed([s = &seen](Application& a, WindowId) {
    s->heard.emplace_back("first");
    if (s->added.empty()) {
      // Enough registrations to make the observer list grow under this call.
      for (int i = 0; i < 16; ++i)
        s->added.push_back(a.on_window_closed(
            [heard = &s->heard](Application&, WindowId) { heard->emplace_back("added"); }));
      s->opened = a.open_window({}, {}).value();
    }
    s->heard.emplace_back("first done");
  });
  auto id = app().open_window({}, {});
  ASSERT_TRUE(id.has_value());
  app().window(*id)->close();
  EXPECT_TRUE(app().run_until(foundation::Deadline::after(1s), [&] { return seen.opened.has_value(); }));
  // Observers registered during a notification hear of the next close only.
  EXPECT_EQ(seen.heard, (std::vector<std::string>{"first", "first done"}));
  ASSERT_NE(app().window(*seen.opened), nullptr);
  seen.heard.clear();
  testing::close_and_wait(*seen.opened);
  ASSERT_EQ(seen.heard.size(), 18U);
  EXPECT_EQ(seen.heard.front(), "first");
  EXPECT_EQ(std::count(seen.heard.begin(), seen.heard.end(), "added"), 16);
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

namespace torvelane::ui {
namespace {

// After a frame of many large glyphs overflows the mask atlas, the atlas
// starts over; text painted afterwards must look as it did before, even when
// other glyphs now sit where its glyphs were first stored.
TEST(Window, TextLooksTheSameAfterTheGlyphAtlasStartsOver) {
  auto shape = [](std::string_view text, float size) {
    TextRun run;
    run.len = text.size();
    run.font = Font{"HK Grotesk", {}, 400, FontStyle::Normal};
    run.color = white();
    return *app().text_system().shape_line(text, size, std::span<const TextRun>(&run, 1));
  };
  const ShapedLine probe = shape("Hxg", 14);
  const ShapedLine other = shape("WqM", 14);
  auto w = open({300, 300}, [&](Window& window) { (void)window.paint_line(probe, {5, 5}, 20); });
  w.window->draw_now();
  const RgbaImage before = *w.window->capture();

  std::vector<ShapedLine> large;
  for (int size = 100; size <= 400; size += 3)
    large.push_back(shape("Hxg", static_cast<float>(size)));
  w.window->set_draw([&](Window& window) {
    for (const auto& line : large)
      (void)window.paint_line(line, {0, 0}, 300);
  });
  w.window->draw_now();

  w.window->set_draw([&](Window& window) {
    (void)window.paint_line(other, {5, 200}, 20);
    (void)window.paint_line(probe, {5, 5}, 20);
  });
  w.window->draw_now();
  const RgbaImage after = *w.window->capture();
  const std::size_t top_rows = 100 * static_cast<std::size_t>(after.width) * 4;
  EXPECT_TRUE(std::equal(before.pixels.begin(), before.pixels.begin() + static_cast<std::ptrdiff_t>(top_rows),
                         after.pixels.begin()));
}

}  // namespace
}  // namespace torvelane::ui

namespace torvelane::ui {
namespace {

TEST(Application, ASecondApplicationInOneProcessIsRefused) {
  (void)app();
  auto second = Application::create({VideoMode::Headless, 1});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), PlatformError::AlreadyRunning);
  // The first one is untouched by the refusal.
  auto id = app().open_window({}, {});
  ASSERT_TRUE(id.has_value());
  testing::close_and_wait(*id);
}

}  // namespace
}  // namespace torvelane::ui
