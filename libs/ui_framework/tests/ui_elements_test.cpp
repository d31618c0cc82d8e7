/*
 * Each test hands a Harness a callback that builds an element tree, and the Harness opens a window
 * on it and draws a first frame before its constructor returns. The callback runs again for every
 * later frame, so a test changes the tree by flipping a captured local and calling frame().
 * Results come back as captured pixels, as values the callbacks store in locals, or as the render
 * count. A clock or asset source can be installed only once the Harness exists, so the first frame
 * runs without it. Captured locals are declared before the Harness and so outlive it.
 */
#include "ui_framework/elements.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "ui_framework/png.hpp"
#include "ui_harness.hpp"

namespace torvelane::ui {
namespace {

using namespace std::chrono_literals;
using testing::app;
using testing::Harness;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Ink only in the top-left quarter.
constexpr std::string_view kCornerIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)"
                                         R"(<rect x="0" y="0" width="8" height="8" fill="#000"/></svg>)";

// Asks for keyed state while it is laid out, as components do while rendering.
struct Probe final : Element {
  // Both probes in the test use the same id, so what keeps their states apart is the id of the
  // parent above them.
  ElementId id;
  // Not owned: it points at a local of the test, which each layout overwrites with the state the
  // window currently holds.
  std::shared_ptr<int>* out;
  Probe(ElementId i, std::shared_ptr<int>* o) : id(std::move(i)), out(o) {}
  // The lambda gives the starting value and matters only when the window holds no state under this
  // id; otherwise the kept object comes back. The layout node is an empty leaf, as only the state
  // lookup is of interest.
  LayoutId request_layout(UiWindow& w) override {
    *out = w.element_state<int>(id, [] { return 0; });
    return w.layout().add(Style{}, {});
  }
  void prepaint(UiWindow&, Point) override {}
  void paint(UiWindow&) override {}
};

// The shared pointers let the test write into the window's state directly and then see whether a
// later frame hands back the same object or a new one.
TEST(UiElements, KeyedStateLivesWhileItsIdIsDrawnAndIsKeptPerParent) {
  bool show_left = true;
  std::shared_ptr<int> left;
  std::shared_ptr<int> right;
  Harness h([&](UiWindow&) {
    Div root = div();
    if (show_left)
      root.child(div().id(ElementId::named("left")).child(Probe(ElementId::named("state"), &left)));
    // This div has a numbered id and the other a named one, so the path to each "state" differs by
    // its parent.
    root.child(div().id(ElementId::numbered_as("right", 7)).child(Probe(ElementId::named("state"), &right)));
    return into_element(std::move(root));
  });
  // The Harness has already drawn a frame, so both probes have been laid out and have filled their
  // pointers.
  ASSERT_TRUE(left && right);
  // Compares the pointers, not the numbers: both values are still 0 here, so comparing those would
  // prove nothing.
  EXPECT_NE(left, right) << "one id under two parents";
  *left = 5;
  *right = 9;
  // Both probes are laid out again and store whatever state they get, so finding 5 and 9
  // afterwards means the objects were kept and not rebuilt.
  h.frame();
  EXPECT_EQ(*left, 5);
  EXPECT_EQ(*right, 9);

  // A frame without the id drops its state; the other one is kept.
  show_left = false;
  // The left probe is not built in this frame, so the local pointer still refers to the old 5;
  // only the next frame replaces it.
  h.frame();
  show_left = true;
  // The left id is back but its state was dropped, so the lambda makes a fresh 0. The right id was
  // drawn in each frame and keeps its 9.
  h.frame();
  EXPECT_EQ(*left, 0);
  EXPECT_EQ(*right, 9);
}

// Time stands still unless the test moves it, so the progress in each frame is exact and can be
// checked by pixel or by value.
TEST(UiElements, AnimationsFollowTheFrameClockAndSpinAnSvgInItsTextColour) {
  auto now = foundation::MonotonicClock::now();
  std::map<std::string, std::vector<std::uint8_t>> assets{{"icons/corner.svg", bytes_of(kCornerIcon)}};
  bool spinning = true;
  bool once = false;
  std::vector<float> once_progress;
  // Packed as red, green, blue, alpha, one byte each: full green and opaque, which capture() later
  // reports as {0, 255, 0, 255}.
  const Hsla green = hsla_from_packed(0x00FF00FF);
  Harness h(
      [&](UiWindow&) {
        Div root = div();
        root.size(px(32), px(32)).text_color(green);
        if (spinning) {
          // One turn every 700 ms, as a loader does.
          root.child(with_animation<Svg>(svg().path("icons/corner.svg").size(px(32), px(32)),
                                         ElementId::named("spinner"), Animation::once(700ms).repeating(),
                                         [](Svg icon, float p) { return std::move(icon.with_rotation(p)); }));
        }
        if (once) {
          root.child(AnimationElement(ElementId::named("fade"),
                                      Animation::once(100ms).with_easing(ease_out_quint), [&](float p) {
                                        // One entry for each build that includes the fade, holding
                                        // the progress after easing.
                                        once_progress.push_back(p);
                                        return into_element(div());
                                      }));
        }
        return into_element(std::move(root));
      },
      {32, 32});
  // The frame drawn by the constructor already showed the spinner, but on another clock; that
  // start must be discarded before angles can be checked.
  h.ui.set_clock([&] { return now; });
  h.ui.set_asset_source([&](std::string_view path) -> std::optional<std::vector<std::uint8_t>> {
    const auto found = assets.find(std::string(path));
    if (found == assets.end())
      return std::nullopt;
    return found->second;
  });
  // The spinner's start is the first frame that draws it.
  spinning = false;
  // Drawing once without the spinner makes it forget its first start, so the next frame starts it
  // at the test's own time.
  h.frame();
  spinning = true;
  h.frame();
  // The svg itself is filled black, so finding green here also shows that the text colour replaced
  // its fill.
  const auto ink_at = [&](std::uint32_t x, std::uint32_t y) {
    auto shot = h.window->window().capture();
    EXPECT_TRUE(shot.has_value());
    // A failed capture has been reported just above; the fallback keeps the missing image from
    // being read.
    return shot ? shot->pixel(x, y) == (Rgba8{0, 255, 0, 255}) : false;
  };
  // The 16-unit icon is drawn at 32 px, so its 8-unit square covers 0 to 16 px both ways: (4, 4)
  // lies in the ink and (28, 4) does not.
  EXPECT_TRUE(ink_at(4, 4));
  EXPECT_FALSE(ink_at(28, 4));
  now += 175ms;  // a quarter turn: the ink moves to the top right
  h.frame();
  EXPECT_FALSE(ink_at(4, 4));
  EXPECT_TRUE(ink_at(28, 4));
  // 175 + 525 = 700 ms since the start, one full period, so progress wraps round to 0.
  now += 525ms;  // a whole turn: back where it started, still turning
  h.frame();
  EXPECT_TRUE(ink_at(4, 4));
  // The clock is frozen and no frame() follows, so a rising count can come only from frames the
  // window draws by itself in the loop.
  int renders = h.scene.read().renders;
  EXPECT_TRUE(app().run_until(foundation::Deadline::after(2s), [&] {
    return h.scene.read().renders > renders;
  })) << "a repeating animation asks for the next frame";

  spinning = false;
  once = true;
  h.frame();
  // Halfway through the 100 ms, the easing gives 1 - 0.5^5 = 0.96875.
  now += 50ms;
  h.frame();
  // 110 ms since the start is past the end, so progress is held at 1 and does not run over. The
  // loop is not run between these frames, which is why exactly three values are expected.
  now += 60ms;
  h.frame();
  EXPECT_EQ(once_progress, (std::vector<float>{0.0F, 0.96875F, 1.0F}));  // 1 - 0.5^5
  renders = h.scene.read().renders;
  EXPECT_FALSE(app().run_until(foundation::Deadline::after(150ms), [&] {
    return h.scene.read().renders > renders;
  })) << "a finished animation asks for no more frames";
}

// Through the application's own loop: an animation asks for its frames, and
// nothing else does, so every gap between two frames is the animation's.
TEST(UiElements, AnAnimationDrawsNoFasterThanTheDisplayRefreshes) {
  struct Case {
    std::string_view name;
    Animation animation;
    // The smallest time allowed between two frames; longer gaps are fine, since a busy machine may
    // draw late.
    foundation::Duration least_gap;
  };
  // at_most(20) asks for at most 20 frames a second, and 1000 / 20 gives the 50 ms. The other two
  // cases are held back only by the display.
  const Case kCases[] = {
      {"at the display's rate", Animation::once(700ms).repeating(), MIN_FRAME_INTERVAL},
      {"slower by request", Animation::once(700ms).repeating().at_most(20), 50ms},
      {"a single run", Animation::once(300ms), MIN_FRAME_INTERVAL},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<foundation::MonotonicClock::time_point> frames;
    Harness h(
        [&](UiWindow& w) {
          // The time the window gives the frame is recorded, not the moment this callback happens
          // to run, so delays inside a build don't distort the gaps.
          frames.push_back(w.frame_time());
          Div root = div();
          root.child(AnimationElement(ElementId::named("animated"), c.animation,
                                      [](float) { return into_element(div()); }));
          return into_element(std::move(root));
        },
        {32, 32});
    EXPECT_EQ(h.window->window().refresh_interval(), MIN_FRAME_INTERVAL) << "offscreen: 60 Hz";
    // The constructor drew its frame directly and not through the loop, so it says nothing about
    // pacing and is left out.
    frames.clear();
    app().run_until(foundation::Deadline::after(400ms));
    // Without this the loop below could pass by having no gaps to compare. Even at 50 ms a frame,
    // 400 ms has room for about eight.
    ASSERT_GE(frames.size(), 3u) << "the animation goes on drawing";
    for (std::size_t i = 1; i < frames.size(); ++i)
      EXPECT_GE(frames[i] - frames[i - 1], c.least_gap) << "frame " << i;
  }
}

TEST(UiElements, AnimationsSwitchedOffShowTheirLastFrameAndAskForNoMore) {
  auto now = foundation::MonotonicClock::now();
  std::vector<float> once_progress;
  std::vector<float> repeat_progress;
  Harness h(
      [&](UiWindow&) {
        Div root = div();
        root.child(AnimationElement(ElementId::named("fade"), Animation::once(100ms), [&](float p) {
          once_progress.push_back(p);
          return into_element(div());
        }));
        root.child(
            AnimationElement(ElementId::named("spin"), Animation::once(700ms).repeating(), [&](float p) {
              repeat_progress.push_back(p);
              return into_element(div());
            }));
        return into_element(std::move(root));
      },
      {32, 32});
  h.ui.set_clock([&] { return now; });
  // Switched off only after the constructor's frame, whose progress values are cleared next
  // because they were made with animations still on.
  h.ui.set_animations_enabled(false);
  once_progress.clear();
  repeat_progress.clear();
  h.frame();
  // Enough to end the 100 ms run and to bring the 700 ms one to half a turn, so a value still
  // following the clock would show up.
  now += 350ms;
  h.frame();
  // The single run sits at its end from the very first frame, while the repeating one rests at 0,
  // the start of its cycle.
  EXPECT_EQ(once_progress, (std::vector<float>{1.0F, 1.0F}));
  EXPECT_EQ(repeat_progress, (std::vector<float>{0.0F, 0.0F}));
  // The harness's first frame ran with animations on and asked for one more.
  app().run_until(foundation::Deadline::after(50ms));
  // Read only after the leftover frame has had 50 ms to be drawn; otherwise that one would be
  // counted as a new request.
  const int renders = h.scene.read().renders;
  EXPECT_FALSE(app().run_until(foundation::Deadline::after(150ms), [&] {
    return h.scene.read().renders > renders;
  })) << "not even the repeating one asks for another frame";
}

// The svg sets no colour of its own and takes it from the div, so a hover style on the div must
// reach the child's ink.
TEST(UiElements, SvgGlyphsTakeTheTextColourOfAHoverStyleAbove) {
  const Hsla grey = hsla_from_packed(0x808080FF);
  const Hsla white_ink = hsla_from_packed(0xFFFFFFFF);
  Harness h(
      [&](UiWindow&) {
        return into_element(
            div()
                .id(ElementId::named("window_close"))
                .size(px(32), px(32))
                .text_color(grey)
                .hover([&](Style& s) { s.text.color = white_ink; })
                .child(svg().document(SvgDocument(bytes_of(kCornerIcon))).size(px(32), px(32))));
      },
      {32, 32});
  const auto ink = [&] {
    auto shot = h.window->window().capture();
    EXPECT_TRUE(shot.has_value());
    return shot ? shot->pixel(4, 4) : Rgba8{};
  };
  EXPECT_EQ(ink(), (Rgba8{128, 128, 128, 255}));
  // (20, 20) is inside the div but outside the icon's ink, which ends at 16 px: hovering goes by
  // the element's box, not by what is painted.
  h.send(MouseMoveEvent{{20, 20}, std::nullopt, {}});
  // The hover colour shows only once the tree has been painted again.
  h.frame();
  EXPECT_EQ(ink(), (Rgba8{255, 255, 255, 255}));
}

TEST(UiElements, ImagesComeFromAssetsAtTheirSizeOrScaledByAspectAndCanvasesPaintTheirBounds) {
  RgbaImage red{4, 2, {}};
  // Eight opaque red pixels of four bytes each fill the 4 x 2 image.
  for (int i = 0; i < 8; ++i)
    red.pixels.insert(red.pixels.end(), {255, 0, 0, 255});
  std::map<std::string, std::vector<std::uint8_t>> assets{{"logo.png", *encode_png(red)}};
  int asks = 0;
  std::vector<Bounds> canvas_bounds;
  std::vector<Bounds> image_bounds;
  Harness h(
      [&](UiWindow&) {
        Div root = div();
        // Start alignment keeps the column from stretching its children to its 100 px width, so
        // the first logo stays 4 px wide.
        root.flex_col().size(px(100), px(100)).style([](Style& s) { s.align_items = Align::Start; });
        root.child(img("logo.png"));
        // Only the width is given; the height follows from the 4:2 shape, so 40 px wide becomes 20
        // px high.
        root.child(div().flex_row().child(img("logo.png").w(px(40))));
        root.child(img("missing.png").size(px(10), px(10)));
        // The value returned by the first callback is passed by reference to the second, which
        // paints; here it carries the width across.
        root.child(canvas<float>([](Bounds b, UiWindow&) { return b.size.width; },
                                 [&](Bounds b, float& width, UiWindow& w) {
                                   canvas_bounds.push_back(b);
                                   EXPECT_EQ(width, b.size.width);
                                   Quad q;
                                   q.bounds = b;
                                   q.background = Background::solid_color(hsla_from_packed(0x0000FFFF));
                                   w.window().paint_quad(q);
                                 })
                       .size(px(20), px(6)));
        return into_element(std::move(root));
      },
      {100, 100});
  h.ui.set_asset_source([&](std::string_view path) -> std::optional<std::vector<std::uint8_t>> {
    ++asks;
    const auto found = assets.find(std::string(path));
    if (found == assets.end())
      return std::nullopt;
    return found->second;
  });
  // The constructor's frame ran before the asset source was set, so this is the first one that can
  // find the logo.
  h.frame();
  auto shot = h.window->window().capture();
  ASSERT_TRUE(shot.has_value());
  // 4 x 2 at (0, 0); 40 x 20 at (0, 2); the missing image's 10 px gap; the canvas at (0, 32).
  EXPECT_EQ(shot->pixel(3, 1), (Rgba8{255, 0, 0, 255}));
  // Just right of the 4 px image, so this shows it was not stretched.
  EXPECT_EQ(shot->pixel(5, 1), (Rgba8{0, 0, 0, 255}));
  // The scaled image covers x 0 to 40 and y 2 to 22; x = 38 is inside it and x = 42 outside.
  EXPECT_EQ(shot->pixel(38, 20), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(shot->pixel(42, 20), (Rgba8{0, 0, 0, 255}));
  EXPECT_EQ(shot->pixel(5, 25), (Rgba8{0, 0, 0, 255}));
  EXPECT_EQ(shot->pixel(19, 35), (Rgba8{0, 0, 255, 255}));
  ASSERT_FALSE(canvas_bounds.empty());
  // The column stacks heights of 2, 20 and 10 px above the canvas, hence y = 32; the missing image
  // still takes up its 10 px.
  EXPECT_EQ(canvas_bounds.back(), (Bounds{{0, 32}, {20, 6}}));

  // A decoded image is kept; an unknown one is asked for again next frame.
  const int before = asks;
  h.frame();
  // The logo appears twice in the tree and adds nothing, so the single request is for the missing
  // image.
  EXPECT_EQ(asks - before, 1);
  // Because the failed lookup was not remembered, adding the file is enough for the next frame to
  // show it.
  assets["missing.png"] = *encode_png(red);
  h.frame();
  shot = h.window->window().capture();
  ASSERT_TRUE(shot.has_value());
  EXPECT_EQ(shot->pixel(5, 25), (Rgba8{255, 0, 0, 255}));
}

// The moved square is added first, so in plain child order the second would be painted over it.
TEST(UiElements, AChildPaintedAboveItsSiblingsCoversAndTakesThePointerWhereItOverlapsThem) {
  // The first of two 20 px squares is moved 30 px right, over the left half
  // of the second, which keeps its place in the row at 20 px.
  std::vector<std::string> pressed;
  Harness h(
      [&](UiWindow&) {
        Div row = div();
        row.flex_row().size(px(60), px(20));
        Div moved = div();
        moved.size(px(20), px(20))
            .bg(hsla_from_packed(0xFF0000FF))
            .style([](Style& s) { s.inset.left = px(30); })
            .paint_above_siblings()
            .on_mouse_down(MouseButton::Left, [&](const MouseDownEvent&, UiWindow&, EventControl&) {
              pressed.emplace_back("moved");
            });
        Div next = div();
        next.size(px(20), px(20))
            .bg(hsla_from_packed(0x0000FFFF))
            .on_mouse_down(MouseButton::Left, [&](const MouseDownEvent&, UiWindow&, EventControl&) {
              pressed.emplace_back("next");
            });
        row.child(std::move(moved));
        row.child(std::move(next));
        return into_element(std::move(row));
      },
      {60, 20});
  auto shot = h.window->window().capture();
  ASSERT_TRUE(shot.has_value());
  // The squares now cover x 30 to 50 and x 20 to 40. The three samples fall on the second alone,
  // on the overlap, and on the moved one alone.
  EXPECT_EQ(shot->pixel(25, 10), (Rgba8{0, 0, 255, 255}));
  EXPECT_EQ(shot->pixel(35, 10), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(shot->pixel(45, 10), (Rgba8{255, 0, 0, 255}));
  h.click({35, 10});
  h.click({25, 10});
  // One entry for each click: in the overlap the press goes to the moved square alone, although
  // its listener does not stop propagation.
  EXPECT_EQ(pressed, (std::vector<std::string>{"moved", "next"}));
}

}  // namespace
}  // namespace torvelane::ui
