// Windows on a real X display, an Xvfb of the test's own: what the X server
// shows of a window is the frame the window keeps, after a frame that paints
// part of the window again and after the window was covered and uncovered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "damage_sequence.hpp"
#include "own_display.hpp"
#include "ui_framework/application.hpp"
#include "ui_framework/embedded_fonts.hpp"

// Last: Xlib's macros (None, Bool, Status) would rename what follows them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace torvelane::ui {
namespace {

using namespace std::chrono_literals;

constexpr Size WINDOW{320, 240};

struct Look {
  std::string price = "4,512.25";
  Point marker{20, 180};
};

void paint(Window& w, TextSystem& text, const Look& look) {
  Quad back;
  back.bounds = {{0, 0}, WINDOW};
  back.background = Background::solid_color(hsla_from_packed(0x16181DFF));
  w.paint_quad(back);
  TextRun run;
  run.len = look.price.size();
  run.font = Font{"HK Grotesk", {}, 400, FontStyle::Normal};
  run.color = white();
  (void)w.paint_line(*text.shape_line(look.price, 14, std::span<const TextRun>(&run, 1)), {200, 20}, 20);
  Path wedge({40, 40});
  const Point s{0, 1};
  (void)wedge.push_triangle({Point{40, 40}, Point{140, 60}, Point{60, 150}}, {s, s, s});
  w.paint_path(wedge, Background::solid_color(hsla_from_packed(0x26A69AFF)));
  Quad marker;
  marker.bounds = {look.marker, {24, 24}};
  marker.corner_radii = Corners::all(6);
  marker.background = Background::solid_color(hsla_from_packed(0xFFD54FFF));
  w.paint_quad(marker);
}

class OnXDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    own_ = std::make_unique<testing::OwnDisplay>();
    if (own_->display().empty())
      return;
    setenv("DISPLAY", own_->display().c_str(), 1);
    auto created = Application::create({VideoMode::Desktop, 1});
    if (!created)
      return;
    app_ = std::move(*created);
    const std::span<const std::uint8_t> fonts[] = {embedded::hk_grotesk_regular(),
                                                   embedded::hk_grotesk_bold()};
    (void)app_->text_system().add_fonts(fonts);
    x_ = XOpenDisplay(own_->display().c_str());
  }
  static void TearDownTestSuite() {
    if (x_ != nullptr)
      XCloseDisplay(x_);
    app_.reset();
    own_.reset();
  }
  void SetUp() override {
    if (app_ == nullptr || x_ == nullptr)
      GTEST_SKIP() << "no X display could be started";
  }

  // Runs the loop until `window` presented a frame after `presented`.
  static bool presented_after(Window& window, std::uint64_t presented) {
    return app_->run_until(foundation::Deadline::after(5s), [&] {
      return window.frame_counts().presented > presented && !window.frame_requested();
    });
  }

  // The X window the server shows for the window titled `title`.
  static ::Window find(const std::string& title) {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count);
    ::Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      char* name = nullptr;
      if (XFetchName(x_, children[i], &name) != 0 && name != nullptr) {
        found = title == name ? children[i] : 0;
        XFree(name);
      }
    }
    if (children != nullptr)
      XFree(children);
    return found;
  }

  // Turns the loop until the X server shows `expected` in the window: the
  // copy to the screen goes over the GL's own connection to the server.
  static bool shows(::Window window, const RgbaImage& expected, Size size = WINDOW) {
    return app_->run_until(foundation::Deadline::after(5s),
                           [&] { return on_screen(window, size).pixels == expected.pixels; });
  }

  // Maps a window over part of `under` and takes it away again: the server
  // has forgotten what it showed there.
  static void cover_and_uncover(int x, int y) {
    const ::Window cover = XCreateSimpleWindow(x_, DefaultRootWindow(x_), x, y, 150, 120, 0, 0, 0xFF00FF);
    XMapRaised(x_, cover);
    XSync(x_, False);
    XDestroyWindow(x_, cover);
    XSync(x_, False);
  }

  // Runs the loop until `window` built a frame after `built` and none is
  // asked for: a frame whose scene the window already shows presents nothing.
  static bool built_after(Window& window, std::uint64_t built) {
    return app_->run_until(foundation::Deadline::after(5s),
                           [&] { return window.frame_counts().built > built && !window.frame_requested(); });
  }

  // What a window that never drew before shows of `draw` at `size`.
  static RgbaImage whole_frame(Size size, const Window::DrawFn& draw) {
    WindowOptions options;
    options.title = "whole frame";
    options.size = size;
    options.placement = {false, {700, 0}};
    auto id = app_->open_window(options, draw);
    if (!id)
      return {};
    Window& window = *app_->window(*id);
    RgbaImage image;
    if (presented_after(window, 0))
      image = *window.capture();
    close(*id);
    return image;
  }

  // Closes the window and runs the loop until it is gone: its draw callback
  // may hold what the test that opened it held.
  static void close(WindowId id) {
    Window* window = app_->window(id);
    if (window == nullptr)
      return;
    bool gone = false;
    Task observer =
        app_->on_window_closed([&](Application&, WindowId closed) { gone = gone || closed == id; });
    window->close();
    app_->run_until(foundation::Deadline::after(5s), [&] { return gone; });
  }

  // What the X server shows of the window, as RGBA rows; none while it is
  // not on the screen.
  static RgbaImage on_screen(::Window window, Size size = WINDOW) {
    XSync(x_, False);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x_, window, &attributes) == 0 || attributes.map_state != IsViewable)
      return {};
    XImage* image = XGetImage(x_, window, 0, 0, static_cast<unsigned>(size.width),
                              static_cast<unsigned>(size.height), AllPlanes, ZPixmap);
    RgbaImage out;
    if (image == nullptr)
      return out;
    out.width = static_cast<std::uint32_t>(image->width);
    out.height = static_cast<std::uint32_t>(image->height);
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        out.pixels.insert(out.pixels.end(), {static_cast<std::uint8_t>((pixel & image->red_mask) >> 16),
                                             static_cast<std::uint8_t>((pixel & image->green_mask) >> 8),
                                             static_cast<std::uint8_t>(pixel & image->blue_mask), 255});
      }
    }
    XDestroyImage(image);
    return out;
  }

  static inline std::unique_ptr<testing::OwnDisplay> own_;
  static inline std::unique_ptr<Application> app_;
  static inline ::Display* x_ = nullptr;
};

TEST_F(OnXDisplay, TheScreenShowsTheKeptFrameAfterPartOfItWasPaintedAgainAndAfterItWasUncovered) {
  Look look;
  WindowOptions options;
  options.title = "kept frame";
  options.size = WINDOW;
  options.placement = {false, {0, 0}};
  auto id = app_->open_window(options, [&](Window& w) { paint(w, app_->text_system(), look); });
  ASSERT_TRUE(id.has_value());
  Window& window = *app_->window(*id);
  ASSERT_TRUE(presented_after(window, 0));
  const ::Window shown = find(options.title);
  ASSERT_NE(shown, 0U);
  EXPECT_TRUE(shows(shown, *window.capture()));

  // A new price and a moved marker: only their tiles are painted again.
  look.price = "4,512.50";
  look.marker = {260, 180};
  std::uint64_t presented = window.frame_counts().presented;
  window.request_frame();
  ASSERT_TRUE(presented_after(window, presented));
  EXPECT_LT(window.last_frame_stats().redrawn_pixels,
            static_cast<std::uint32_t>(WINDOW.width * WINDOW.height / 2));
  // The window keeps its frame in the back buffer and copies the painted
  // rectangles alone to the screen.
  EXPECT_EQ(window.last_frame_stats().shown_pixels, window.last_frame_stats().redrawn_pixels);
  const RgbaImage kept = *window.capture();
  EXPECT_TRUE(shows(shown, kept));

  // Another window over it and gone again: the server asks for the covered
  // part, which the kept frame gives back without painting it again.
  const ::Window cover = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 200, 200, 0, 0, 0xFF00FF);
  XMapRaised(x_, cover);
  XSync(x_, False);
  XDestroyWindow(x_, cover);
  XSync(x_, False);
  presented = window.frame_counts().presented;
  ASSERT_TRUE(presented_after(window, presented));
  EXPECT_EQ(window.last_frame_damage().size(), 0U);
  EXPECT_TRUE(shows(shown, kept));

  // And the kept frame is what a window drawing the same look whole shows.
  WindowOptions again = options;
  again.title = "whole frame";
  auto fresh = app_->open_window(again, [&](Window& w) { paint(w, app_->text_system(), look); });
  ASSERT_TRUE(fresh.has_value());
  ASSERT_TRUE(presented_after(*app_->window(*fresh), 0));
  EXPECT_EQ(app_->window(*fresh)->capture()->pixels, kept.pixels);
  close(*fresh);
  close(*id);
}

// The varied run of frames on a real window whose back buffer is kept and
// copied to the screen rectangle by rectangle: after every frame the server
// shows what a window drawing the look whole shows. Some frames come with
// the window uncovered as they change it, and twice the window is resized.
// The whole frames are drawn first, each in a window of its own: a window
// drawing between two frames of the kept one would take its back buffer.
TEST_F(OnXDisplay, EveryFrameOfAVariedRunShowsWhatAWholeRedrawShows) {
  const std::vector<testing::SequenceLook> looks = testing::sequence_looks(7, 64, false);
  const auto size_at = [](std::size_t frame) {
    return frame >= 20 && frame < 40 ? Size{500, 380} : testing::SEQUENCE_WINDOW;
  };
  std::size_t at = 0;
  const Window::DrawFn draw = [&](Window& w) { testing::paint_sequence(w, app_->text_system(), looks[at]); };
  std::vector<RgbaImage> wholes;
  for (at = 0; at < looks.size(); ++at) {
    wholes.push_back(whole_frame(size_at(at), draw));
    ASSERT_FALSE(wholes.back().pixels.empty());
  }

  at = 0;
  WindowOptions options;
  options.title = "kept sequence";
  options.size = testing::SEQUENCE_WINDOW;
  options.placement = {false, {0, 0}};
  auto id = app_->open_window(options, draw);
  ASSERT_TRUE(id.has_value());
  Window& window = *app_->window(*id);
  ASSERT_TRUE(presented_after(window, 0));
  const ::Window shown = find(options.title);
  ASSERT_NE(shown, 0U);
  std::size_t partial = 0;
  for (at = 0; at < looks.size(); ++at) {
    SCOPED_TRACE("frame " + std::to_string(at));
    const Size size = size_at(at);
    if (size != window.content_size()) {
      // The window manager's part: the server resizes the window.
      XResizeWindow(x_, shown, static_cast<unsigned>(size.width), static_cast<unsigned>(size.height));
      XSync(x_, False);
      ASSERT_TRUE(app_->run_until(foundation::Deadline::after(5s), [&] {
        return window.content_size() == size && !window.frame_requested();
      }));
    }
    if (at % 5 == 3)
      cover_and_uncover(static_cast<int>(at) * 9, 40);
    const std::uint64_t built = window.frame_counts().built;
    const std::uint64_t presented = window.frame_counts().presented;
    window.request_frame();
    ASSERT_TRUE(built_after(window, built));
    // Painted in part and shown in part: the back buffer's path.
    const auto whole = static_cast<std::uint32_t>(size.width * size.height);
    if (window.frame_counts().presented > presented && window.last_frame_stats().redrawn_pixels < whole &&
        window.last_frame_stats().shown_pixels < whole)
      ++partial;
    EXPECT_TRUE(shows(shown, wholes[at], size)) << "what the server shows";
    EXPECT_EQ(window.capture()->pixels, wholes[at].pixels) << "the kept back buffer";
  }
  EXPECT_GT(partial, looks.size() / 2);
  close(*id);
}

}  // namespace
}  // namespace torvelane::ui
