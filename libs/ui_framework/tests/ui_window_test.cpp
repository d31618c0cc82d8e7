/*
 * Drives a UiWindow with synthetic input and checks what its elements hear and what it draws. The
 * UiWindow tests hand a Harness a callback that builds the element tree for a frame; they then
 * send events, step drawing with `frame`, or run the real loop with `run_until`, and compare a
 * log, a counter or pixels. State the build callback uses, such as focus and scroll handles, sits
 * in locals declared before the harness, since the callbacks hold references to it and locals are
 * destroyed in reverse order. Where later input depends on a changed layout, a frame is drawn
 * first. Cursor images and keystroke parsing are checked without a window.
 */
#include "ui_framework/ui_window.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "ui_framework/cursor_images.hpp"
#include "ui_framework/png.hpp"
#include "ui_framework/text_editing.hpp"
#include "ui_harness.hpp"

namespace torvelane::ui {
namespace {

using testing::app;
using testing::Harness;
using testing::Scene;

// A callback runs before the render of the frame after it was queued; one
// queued by a render or by another callback waits for the following frame.
TEST(UiWindow, NextFrameCallbacksRunBeforeTheFollowingRenderOnce) {
  std::vector<std::string> log;
  UiWindow* window = nullptr;
  bool queue_from_render = false;
  Harness h([&](UiWindow& w) {
    log.push_back("render");
    if (queue_from_render) {
      // Cleared before queueing, so one render alone queues a callback and the third frame has
      // nothing left to run.
      queue_from_render = false;
      w.on_next_frame([&](UiWindow&) { log.push_back("queued by render"); });
    }
    return into_element(div());
  });
  window = h.window;
  // Drops what building the harness logged, so the expected list starts with the first explicit
  // frame.
  log.clear();
  window->on_next_frame([&](UiWindow& w) {
    log.push_back("first");
    w.on_next_frame([&](UiWindow&) { log.push_back("queued by callback"); });
  });
  // Set only now, after the harness has been built, so that the queueing render is the one inside
  // the first `frame` below.
  queue_from_render = true;
  h.frame();
  h.frame();
  h.frame();
  // Frame one gives "first" and "render", frame two runs both queued callbacks in the order they
  // were queued and then renders, and frame three only renders, which shows that no callback runs
  // twice.
  EXPECT_EQ(log, (std::vector<std::string>{"first", "render", "queued by callback", "queued by render",
                                           "render", "render"}));
}

TEST(UiWindow, MouseEventsCaptureFromTheRootThenBubbleUntilStopped) {
  std::vector<std::string> log;
  bool stop_in_middle = false;
  Harness h([&](UiWindow&) {
    // The returned listener copies `name`, because it is called long after this build has
    // returned; `log` outlives the harness and can be held by reference.
    auto record = [&](std::string name) {
      return [&log, name](const MouseDownEvent&, UiWindow&, EventControl&) { log.push_back(name); };
    };
    return into_element(
        div()
            .id(ElementId::named("outer"))
            .size(px(200), px(200))
            .capture_mouse_down(MouseButton::Left, record("outer capture"))
            .on_mouse_down(MouseButton::Left, record("outer bubble"))
            .child(div()
                       .id(ElementId::named("middle"))
                       .size(px(100), px(100))
                       .capture_mouse_down(MouseButton::Left, record("middle capture"))
                       .on_mouse_down(MouseButton::Left,
                                      [&](const MouseDownEvent&, UiWindow&, EventControl& c) {
                                        log.push_back("middle bubble");
                                        if (stop_in_middle)
                                          c.stop_propagation();
                                      })
                       .child(div()
                                  .id(ElementId::numbered_as("inner", 1))
                                  .size(px(50), px(50))
                                  .on_mouse_down(MouseButton::Left, record("inner bubble"))
                                  .on_mouse_down(MouseButton::Right, record("inner right")))));
  });
  h.send(MouseDownEvent{MouseButton::Left, {10, 10}, {}, 1});
  // The point (10, 10) lies in all three nested boxes. Capture goes from the outside in, bubbling
  // from the inside out, and the inner box's right-button listener stays silent for a left press.
  EXPECT_EQ(log, (std::vector<std::string>{"outer capture", "middle capture", "inner bubble", "middle bubble",
                                           "outer bubble"}));
  log.clear();
  stop_in_middle = true;
  h.frame();
  h.send(MouseDownEvent{MouseButton::Left, {10, 10}, {}, 1});
  // The listener that stops the event still logs first, so "middle bubble" is present and only
  // "outer bubble" is gone.
  EXPECT_EQ(log,
            (std::vector<std::string>{"outer capture", "middle capture", "inner bubble", "middle bubble"}));
  log.clear();
  // Outside the inner box only its ancestors hear the press.
  h.send(MouseDownEvent{MouseButton::Left, {70, 70}, {}, 1});
  // (70, 70) is beyond the 50 px inner box but within the 100 px middle one. The middle box still
  // stops the press, so the outer bubble listener is missing here as well.
  EXPECT_EQ(log, (std::vector<std::string>{"outer capture", "middle capture", "middle bubble"}));
}

TEST(UiWindow, ModifierChangesReachEveryListenerAndTheHoveredCursorIsShown) {
  std::vector<std::string> heard;
  Harness h([&](UiWindow&) {
    // As in the mouse test, the name is copied into the listener while the list is shared by
    // reference.
    auto listen = [&heard](std::string name) {
      return [&heard, name](const ModifiersChangedEvent& e, UiWindow&) {
        heard.push_back(name + (e.modifiers.shift ? " shift" : " none"));
      };
    };
    return into_element(
        div()
            .size(px(200), px(200))
            .cursor(CursorStyle::Arrow)
            .child(
                div().size(px(50), px(50)).cursor(CursorStyle::OpenHand).on_modifiers_changed(listen("near")))
            .child(div()
                       .size(px(50), px(50))
                       .cursor(CursorStyle::ResizeUpRightDownLeft)
                       .on_modifiers_changed(listen("far"))));
  });
  // Neither the pointer nor the focus is on either element.
  Modifiers shift;
  shift.shift = true;
  h.send(ModifiersChangedEvent{shift});
  h.send(ModifiersChangedEvent{{}});
  // Both listeners hear one change before either hears the next, in the order of the elements in
  // the tree.
  EXPECT_EQ(heard, (std::vector<std::string>{"near shift", "far shift", "near none", "far none"}));

  // The two 50 px boxes are stacked, so y 10 falls in the first, y 60 in the second, and (150,
  // 150) only in the parent. A child's cursor wins over its parent's, and the parent's shows where
  // no child lies.
  for (const auto& [at, want] :
       std::vector<std::pair<Point, CursorStyle>>{{{10, 10}, CursorStyle::OpenHand},
                                                  {{10, 60}, CursorStyle::ResizeUpRightDownLeft},
                                                  {{150, 150}, CursorStyle::Arrow}}) {
    h.send(MouseMoveEvent{at, std::nullopt, {}});
    EXPECT_EQ(h.window->cursor(), want) << at.x << "," << at.y;
  }
}

TEST(CursorImages, TheHandsAreDrawnOutlinedAndOnlyWhereSdlHasNoShape) {
  for (const CursorStyle style : {CursorStyle::OpenHand, CursorStyle::ClosedHand}) {
    const auto drawn = custom_cursor_image(style);
    ASSERT_TRUE(drawn.has_value());
    // Four bytes per pixel. This is an ASSERT because the loop below reads pixels by coordinate
    // and must not run over a buffer of the wrong size.
    ASSERT_EQ(drawn->image.pixels.size(), std::size_t{drawn->image.width} * drawn->image.height * 4);
    EXPECT_LT(drawn->hot_x, static_cast<int>(drawn->image.width));
    EXPECT_LT(drawn->hot_y, static_cast<int>(drawn->image.height));
    // Black outline, white inside, clear around; the hot spot on the hand.
    int outline = 0;
    int inside = 0;
    int clear = 0;
    for (std::uint32_t y = 0; y < drawn->image.height; ++y) {
      for (std::uint32_t x = 0; x < drawn->image.width; ++x) {
        const Rgba8 p = drawn->image.pixel(x, y);
        outline += p == Rgba8{0, 0, 0, 255} ? 1 : 0;
        inside += p == Rgba8{255, 255, 255, 255} ? 1 : 0;
        // Counts by alpha alone, whatever colour a fully transparent pixel holds.
        clear += p.a == 0 ? 1 : 0;
      }
    }
    EXPECT_GT(outline, 20);
    EXPECT_GT(inside, 40);
    // The three counts add up to the whole image only if no pixel is of another kind, so a grey or
    // half-transparent edge pixel would fail here.
    EXPECT_EQ(outline + inside + clear, static_cast<int>(drawn->image.width * drawn->image.height));
    EXPECT_EQ(drawn->image.pixel(static_cast<std::uint32_t>(drawn->hot_x),
                                 static_cast<std::uint32_t>(drawn->hot_y)),
              (Rgba8{255, 255, 255, 255}));
  }
  // Guards against both styles returning the same drawing, which would satisfy the checks in the
  // loop.
  EXPECT_NE(custom_cursor_image(CursorStyle::OpenHand)->image.pixels,
            custom_cursor_image(CursorStyle::ClosedHand)->image.pixels);
  // An empty result is the answer for a style that has no drawn image; a caller has to test for it
  // before using the image.
  for (const CursorStyle style :
       {CursorStyle::Arrow, CursorStyle::Crosshair, CursorStyle::ResizeUpLeftDownRight})
    EXPECT_FALSE(custom_cursor_image(style).has_value());
}

TEST(UiWindow, ClicksNeedPressAndReleaseOnTheElementAndReleasesOutsideAreHeard) {
  int a_clicks = 0;
  int b_clicks = 0;
  int a_up_outside = 0;
  Bounds clicked_bounds;
  Harness h([&](UiWindow&) {
    // In the row, a covers x 0 to 50 and b covers x 50 to 100, both 40 px high, so x 10 and x 60
    // pick one each.
    return into_element(
        div()
            .flex_row()
            .child(div()
                       .id(ElementId::named("a"))
                       .size(px(50), px(40))
                       .on_click([&](const ClickEvent& e, UiWindow&) {
                         ++a_clicks;
                         clicked_bounds = e.bounds;
                       })
                       .on_mouse_up_out(MouseButton::Left, [&](const MouseUpEvent&, UiWindow&,
                                                               EventControl&) { ++a_up_outside; }))
            .child(div()
                       .id(ElementId::named("b"))
                       .size(px(50), px(40))
                       .on_click([&](const ClickEvent&, UiWindow&) { ++b_clicks; })));
  });
  h.click({10, 10});
  EXPECT_EQ(a_clicks, 1);
  // A click carries the bounds of the element that was clicked, not the pointer position.
  EXPECT_EQ(clicked_bounds, (Bounds{{0, 0}, {50, 40}}));
  EXPECT_EQ(a_up_outside, 0);
  // Pressed on a, released on b: neither clicks, and a hears the release outside.
  h.send(MouseDownEvent{MouseButton::Left, {10, 10}, {}, 1});
  h.send(MouseUpEvent{MouseButton::Left, {60, 10}, {}, 1});
  EXPECT_EQ(a_clicks, 1);
  EXPECT_EQ(b_clicks, 0);
  EXPECT_EQ(a_up_outside, 1);
  h.click({60, 10});
  EXPECT_EQ(b_clicks, 1);
  // The click on b is also a release outside a. It counts although the press was not on a, so
  // `on_mouse_up_out` does not depend on an earlier press there.
  EXPECT_EQ(a_up_outside, 2);
}

TEST(UiWindow, AClickBubblesThroughClickableAncestorsUntilStopped) {
  std::vector<std::string> heard;
  bool inner_stops = false;
  FocusHandle handle;
  Harness h([&](UiWindow& w) {
    // Created by the first build and reused by later ones. A new handle per build would lose the
    // focus, since the test focuses this one and expects it to be the same element in later
    // frames.
    if (!handle)
      handle = w.focus_handle().tab_stop(true);
    const auto listener = [&](std::string name) {
      return [&heard, &inner_stops, name](const ClickEvent& e, UiWindow& window) {
        // The logged width tells whose bounds the event carries: 40 for the inner element and 100
        // for the outer, so the bounds change as the click bubbles.
        heard.push_back(name + " " + std::to_string(static_cast<int>(e.bounds.size.width)));
        if (name == "inner" && inner_stops)
          window.stop_click_propagation();
      };
    };
    // The 5 px padding puts the inner element at x 5 to 45 and y 5 to 25, so (10, 10) hits it and
    // (80, 40) hits only the outer one.
    return into_element(div()
                            .id(ElementId::named("outer"))
                            .size(px(100), px(60))
                            .on_click(listener("outer"))
                            .child(div().p(px(5)).child(div()
                                                            .id(ElementId::named("inner"))
                                                            .track_focus(handle)
                                                            .size(px(40), px(20))
                                                            .on_click(listener("inner")))));
  });
  h.click({10, 10});
  h.window->focus(handle);
  h.key("enter");
  // The first pair comes from the mouse and the second from Enter, so a keyboard click bubbles
  // just as a mouse click does.
  EXPECT_EQ(heard, (std::vector<std::string>{"inner 40", "outer 100", "inner 40", "outer 100"}));
  heard.clear();
  // The listeners hold this flag by reference, so it takes effect at the next click without a new
  // frame.
  inner_stops = true;
  h.click({10, 10});
  h.key("enter");
  // Pressed on the inner element, released beside it: no click at all.
  h.send(MouseDownEvent{MouseButton::Left, {10, 10}, {}, 1});
  // (80, 40) is still inside the 100 by 60 outer element, which therefore holds both press and
  // release and yet does not click. The expected list below has only the two earlier clicks that
  // the inner listener stopped.
  h.send(MouseUpEvent{MouseButton::Left, {80, 40}, {}, 1});
  EXPECT_EQ(heard, (std::vector<std::string>{"inner 40", "inner 40"}));
}

TEST(UiWindow, EnterOrSpaceClicksTheFocusedControlUnlessPrevented) {
  std::vector<ClickEvent> clicks;
  bool prevent = false;
  FocusHandle handle;
  Harness h([&](UiWindow& w) {
    // Kept across builds so that the element focused by the test is still the one tracked in later
    // frames.
    if (!handle)
      handle = w.focus_handle().tab_stop(true);
    return into_element(
        div().p(px(10)).child(div()
                                  .id(ElementId::named("button"))
                                  .track_focus(handle)
                                  .size(px(80), px(24))
                                  .on_key_down([&](const KeyDownEvent&, UiWindow&, EventControl& c) {
                                    if (prevent)
                                      c.prevent_default();
                                  })
                                  .on_click([&](const ClickEvent& e, UiWindow&) { clicks.push_back(e); })));
  });
  h.key("enter");
  EXPECT_TRUE(clicks.empty()) << "nothing has the focus yet";
  h.window->focus(handle);
  h.key("enter");
  h.key("space");
  // Enter with a modifier does not click, so the count below stays at two, one for Enter and one
  // for space.
  h.key("ctrl-enter");
  ASSERT_EQ(clicks.size(), 2U);
  EXPECT_TRUE(clicks[0].keyboard);
  // A keyboard click has no pointer behind it but still reports the control's bounds, here offset
  // by the 10 px padding.
  EXPECT_EQ(clicks[0].bounds, (Bounds{{10, 10}, {80, 24}}));
  // The key listener runs before the click is made, which is what lets `prevent_default` suppress
  // it; the count stays at two.
  prevent = true;
  h.key("enter");
  EXPECT_EQ(clicks.size(), 2U);
}

TEST(UiWindow, TabTraversalFollowsTabIndexThenOrderAndWraps) {
  std::vector<FocusHandle> handles;
  FocusHandle group;
  Harness h([&](UiWindow& w) {
    // The handles are made in the first build only; their order in the vector is also the order of
    // the boxes in the row.
    if (handles.empty()) {
      handles.push_back(w.focus_handle().tab_stop(true).tab_index(2));
      handles.push_back(w.focus_handle().tab_stop(true).tab_index(1));
      handles.push_back(w.focus_handle());  // focusable, not a tab stop
      handles.push_back(w.focus_handle().tab_stop(true).tab_index(1));
      // Tracks the row itself. It is not a tab stop, so traversal passes it by, but it can tell
      // whether the focus lies somewhere beneath it.
      group = w.focus_handle();
    }
    Div row = div();
    row.flex_row().track_focus(group);
    for (const auto& f : handles)
      row.child(div().track_focus(f).size(px(20), px(20)));
    return into_element(div().child(row));
  });
  std::vector<std::string> events;
  auto focused = h.window->on_focus(handles[0], [&](UiWindow&) { events.push_back("focus 0"); });
  auto blurred = h.window->on_blur(handles[0], [&](UiWindow&) { events.push_back("blur 0"); });

  std::vector<std::uint64_t> order;
  for (int i = 0; i < 4; ++i) {
    h.window->focus_next();
    // `focused` returns an optional that is empty without a focus, so this dereference relies on
    // `focus_next` having found a tab stop.
    order.push_back(*h.window->focused());
  }
  // Index 1 comes before index 2, and the two handles with index 1 keep their tree order: 1, 3, 0,
  // then round to 1 again. handles[2] is no tab stop and is skipped.
  EXPECT_EQ(order,
            (std::vector<std::uint64_t>{handles[1].id(), handles[3].id(), handles[0].id(), handles[1].id()}));
  EXPECT_TRUE(h.window->focus_visible());
  EXPECT_TRUE(group.contains_focused(*h.window));
  // Going back from handles[1], the first stop, wraps to handles[0], the last one.
  h.window->focus_previous();
  EXPECT_TRUE(handles[0].is_focused(*h.window));
  // handles[0] gains the focus on the third `focus_next`, loses it on the fourth, gains it back
  // from `focus_previous` and loses it here, which makes the two pairs expected below.
  h.window->blur();
  // Listeners of one change run in the order they were registered.
  EXPECT_EQ(events, (std::vector<std::string>{"focus 0", "blur 0", "focus 0", "blur 0"}));

  // A press focuses what it lands on and hides the keyboard focus ring.
  h.send(MouseDownEvent{MouseButton::Left, {45, 5}, {}, 1});
  // x 45 falls in the third 20 px box, x 40 to 60. Its handle takes the focus from a press
  // although Tab skips it.
  EXPECT_TRUE(handles[2].is_focused(*h.window));
  EXPECT_FALSE(h.window->focus_visible());
}

TEST(UiWindow, EllipsisKeepsTheLongestHeadOfWholeClustersThatFits) {
  TextSystem& ts = app().text_system();
  TextStyle style;
  style.font_family = "HK Grotesk";
  style.font_size = 16;
  style.white_space = WhiteSpace::NoWrap;
  style.ellipsis = true;
  // Shapes the whole string as one run and returns its width. The run length is in bytes, so it
  // has to be the string's size for the run to cover all of it.
  const auto width_of = [&](std::string_view s) {
    TextRun run;
    run.len = s.size();
    run.font = style.font();
    run.color = style.color;
    return ts.shape_line(s, style.font_size, std::span<const TextRun>(&run, 1))->width();
  };
  const std::string ellipsis = "\xE2\x80\xA6";
  // The longest head that fits with the ellipsis, trying every cluster boundary.
  const auto longest = [&](const std::string& text, float width) {
    // The small allowance keeps float rounding from rejecting a text that exactly fills the width.
    if (width_of(text) <= width + 0.01F)
      return text;
    // The search relies on the boundaries starting at 0 and ending at the text's length. It begins
    // one before the last, since the whole text has just been ruled out, and stops above index 0,
    // where only the ellipsis would remain.
    const std::vector<std::size_t> cuts = grapheme_boundaries(text);
    for (std::size_t k = cuts.size() - 2; k > 0; --k)
      if (width_of(text.substr(0, cuts[k]) + ellipsis) <= width + 0.01F)
        return text.substr(0, cuts[k]) + ellipsis;
    return ellipsis;
  };
  std::string accents;
  for (int i = 0; i < 12; ++i)
    accents += "e\xCC\x81";  // e and a combining acute: one cluster
  struct Case {
    const char* name;
    std::string text;
    float width;
    // A floor independent of `longest`: without it, a result that kept nothing would pass if the
    // reference search were wrong in the same way.
    std::size_t at_least;  // bytes of the head kept before the ellipsis
  };
  // The floors are in bytes: 6 in Cyrillic are three two-byte letters, and 3 among the combining
  // marks are one whole cluster. The third case takes its width from "ab", one accented letter and
  // the ellipsis plus half a pixel, so exactly 2 + 2 = 4 bytes fit.
  const Case kCases[] = {
      {"ASCII", "Connection lost, retrying", 80, 5},
      {"Cyrillic",
       "\xD0\xA1\xD0\xBE\xD0\xB5\xD0\xB4\xD0\xB8\xD0\xBD\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5 "
       "\xD0\xBF\xD0\xBE\xD1\x82\xD0\xB5\xD1\x80\xD1\x8F\xD0\xBD\xD0\xBE",
       80, 6},
      {"two-byte letters after ASCII", "ab\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       width_of("ab\xC3\xA9\xE2\x80\xA6") + 0.5F, 4},
      {"combining marks", accents, 40, 3},
      {"fits whole", "ok", 80, 2},
      {"not even one cluster", "Wide", 3, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ShapedLine line = ellipsize_line(ts, c.text, style, c.width);
    EXPECT_EQ(std::string(line.text()), longest(c.text, c.width));
    // Cuts the ellipsis off again to measure the head. A text that fits whole has none and is used
    // as it is.
    const std::string_view head =
        line.text().ends_with(ellipsis) ? line.text().substr(0, line.len() - ellipsis.size()) : line.text();
    EXPECT_GE(head.size(), c.at_least);
    if (c.text == accents) {
      // Each cluster in this text is one byte of letter and two of accent, so a cut inside a
      // cluster would leave a remainder.
      EXPECT_EQ(head.size() % 3, 0U) << "an accent never leaves its letter";
    }
  }

  // A text element in a narrow box paints that head, not the ellipsis alone.
  Harness h(
      [&](UiWindow&) {
        return into_element(div()
                                .flex_row()
                                .font_family("HK Grotesk")
                                .text_color(white())
                                .text_size(px(16))
                                .child(div()
                                           .w(px(80))
                                           .overflow_hidden()
                                           .style([](Style& s) {
                                             s.text.white_space = WhiteSpace::NoWrap;
                                             s.text.ellipsis = true;
                                           })
                                           .child(text(kCases[1].text))));
      },
      {120, 30});
  // From here on the painted pixels are checked, not just the shaped line. The window is 120 px
  // wide and the text box 80 px, which leaves 40 px to its right that must stay empty.
  const auto shot = h.window->window().capture();
  ASSERT_TRUE(shot.has_value());
  const std::filesystem::path dir = TORVELANE_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(write_png(dir / "ellipsis_cyrillic.png", *shot).has_value());
  const float ellipsis_width = width_of(ellipsis);
  // The width of the kept letters alone: the shortened line less its ellipsis. It bounds the
  // columns searched for letter ink, so that the dots are not counted as letters.
  const float kept =
      width_of(std::string(ellipsize_line(ts, kCases[1].text, style, 80).text())) - ellipsis_width;
  int ink_in_head = 0;
  int ink_past_box = 0;
  for (std::uint32_t y = 0; y < 26; ++y) {
    // Stops a pixel short of the end of the head, to keep a blurred edge of the ellipsis out of
    // the count. The text is white, so a red value above 128 means ink.
    for (std::uint32_t x = 1; x + 1 < static_cast<std::uint32_t>(kept); ++x)
      ink_in_head += shot->pixel(x, y).r > 128 ? 1 : 0;
    // Starts two pixels past the box's edge at 80, which leaves room for a soft edge while still
    // catching text that spills out.
    for (std::uint32_t x = 82; x < 120; ++x)
      ink_past_box += shot->pixel(x, y).r > 128 ? 1 : 0;
  }
  EXPECT_GT(ink_in_head, 40) << "letters before the ellipsis";
  EXPECT_EQ(ink_past_box, 0);
}

TEST(UiWindow, FocusChangesMadeByFocusListenersAreEachHeardOnceInOrder) {
  FocusHandle a, b, d;
  Harness h([&](UiWindow& w) {
    // One check covers all three handles, since they are made together in the first build.
    if (!a) {
      a = w.focus_handle();
      b = w.focus_handle();
      d = w.focus_handle();
    }
    return into_element(div()
                            .flex_row()
                            .child(div().track_focus(a).size(px(20), px(20)))
                            .child(div().track_focus(b).size(px(20), px(20)))
                            .child(div().track_focus(d).size(px(20), px(20))));
  });
  std::vector<std::string> events;
  const auto log = [&](std::string what) { return [&events, what](UiWindow&) { events.push_back(what); }; };
  bool redirect = true;
  // Hears, then moves the focus on while `redirect` holds.
  const auto log_and_focus = [&](std::string what, const FocusHandle& next) {
    // `next` is held by reference, so the handle passed in must outlive the listener; the callers
    // pass a and b, which are locals of the test.
    return [&events, &redirect, &next, what](UiWindow& w) {
      events.push_back(what);
      if (redirect)
        w.focus(next);
    };
  };
  // Declared after the harness, so the subscriptions are dropped before the window is.
  std::vector<Subscription> subs;
  subs.push_back(h.window->on_focus(a, log_and_focus("focus a", b)));  // a lands on b at once
  subs.push_back(h.window->on_focus(b, log("focus b")));
  subs.push_back(h.window->on_blur(a, log("blur a")));
  subs.push_back(h.window->on_blur(b, log("blur b")));
  subs.push_back(h.window->on_focus(d, log_and_focus("focus d", a)));  // d hands it back to a
  subs.push_back(h.window->on_blur(d, log("blur d")));

  // "focus a" moves the focus on to b. The change from a to b then runs its listeners in the order
  // they were registered, so "focus b" comes before "blur a" although a loses the focus first.
  h.window->focus(a);
  // None to a (heard by every listener of it), then a to b.
  EXPECT_EQ(events, (std::vector<std::string>{"focus a", "focus b", "blur a"}));
  EXPECT_TRUE(b.is_focused(*h.window));

  events.clear();
  // Three changes follow from this one call. "focus a" comes before "blur d" because a's focus
  // listener was registered first and d's blur listener last; a focus set inside a listener waits
  // until the current change has been told to all.
  h.window->focus(d);
  // b to d, d to a, a to b: each in full before the next.
  EXPECT_EQ(events,
            (std::vector<std::string>{"blur b", "focus d", "focus a", "blur d", "focus b", "blur a"}));
  // The chain ends at b because b's focus listener only logs and does not move the focus.
  EXPECT_TRUE(b.is_focused(*h.window));

  events.clear();
  redirect = false;
  h.window->blur();
  EXPECT_EQ(events, (std::vector<std::string>{"blur b"}));
  EXPECT_EQ(h.window->focused(), std::nullopt);
}

TEST(UiWindow, AListenerThatRunsTheLoopKeepsTheFrameItWasCalledFrom) {
  // The inner element's first listener draws a new frame by running the
  // loop; the rest of the walk, and that listener itself, still belong to
  // the frame that was pressed. Under AddressSanitizer a freed frame shows.
  std::vector<std::string> log;
  int builds = 0;
  Harness h([&](UiWindow&) {
    // The listeners copy this number, so a log entry tells which build made the listener that ran,
    // even when a newer frame exists by then.
    const int frame = ++builds;
    // Long enough to live on the heap, so it dies with its frame.
    const std::string inner = "the inner element's first listener, frame " + std::to_string(frame);
    const auto record = [&log, frame](std::string what) {
      return [&log, frame, what](const MouseDownEvent&, UiWindow&, EventControl&) {
        log.push_back(what + " " + std::to_string(frame));
      };
    };
    Div root = div();
    root.size(px(200), px(200)).on_mouse_down(MouseButton::Left, record("outer"));
    // Later frames lay out one more element first, so node numbers move.
    for (int i = 1; i < frame; ++i)
      root.child(div().size(px(200), px(5)).on_mouse_down(MouseButton::Left, record("spacer")));
    root.child(div()
                   .size(px(100), px(100))
                   .on_mouse_down(MouseButton::Left,
                                  [&log, &builds, inner](const MouseDownEvent&, UiWindow& w, EventControl&) {
                                    // Remembered before the refresh, so the wait below ends on a
                                    // new build and not on one already counted.
                                    const int before = builds;
                                    // Only asks for a frame; it is the nested `run_until` that
                                    // builds it, while the press is still being delivered.
                                    w.refresh();
                                    EXPECT_TRUE(
                                        app().run_until(foundation::Deadline::after(std::chrono::seconds(5)),
                                                        [&] { return builds > before; }));
                                    // Reads the listener's own captured string after the new frame
                                    // has been built, so the old frame's listeners must still be
                                    // alive at this point.
                                    log.push_back(inner);
                                  })
                   .on_mouse_down(MouseButton::Left, record("inner second")));
    return into_element(std::move(root));
  });
  h.send(MouseDownEvent{MouseButton::Left, {10, 10}, {}, 1});
  // One build from creating the harness and one from inside the listener.
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"the inner element's first listener, frame 1", "inner second 1",
                                           "outer 1"}));
  // The next press walks the new frame.
  log.clear();
  h.send(MouseDownEvent{MouseButton::Left, {150, 150}, {}, 1});
  // In the second frame the spacer takes y 0 to 5 and the inner element y 5 to 105, so (150, 150)
  // reaches only the outer element, now with the listener of frame 2.
  EXPECT_EQ(log, (std::vector<std::string>{"outer 2"}));
}

TEST(UiWindow, AListenerThatClosesItsWindowAndRunsTheLoopEndsTheWalkSafely) {
  // The window and its UiWindow are destroyed inside the loop the listener
  // runs; the press's walk then finishes on what it holds.
  std::vector<std::string> log;
  FocusHandle focus;
  Harness h([&](UiWindow& window) {
    // Makes the root focusable, with one handle for all builds, so the press also has a focus
    // target in the window that is about to go.
    if (!focus)
      focus = window.focus_handle();
    return into_element(
        div()
            .size(px(200), px(200))
            .track_focus(focus)
            .on_mouse_down(MouseButton::Left, [&log](const MouseDownEvent&, UiWindow&,
                                                     EventControl&) { log.push_back("outer"); })
            .child(div()
                       .size(px(100), px(100))
                       .on_mouse_down(
                           MouseButton::Left, [&log](const MouseDownEvent&, UiWindow& w, EventControl&) {
                             // Copied before the close, because `w` must not be used once the loop
                             // below has destroyed the window.
                             const WindowId id = w.id();
                             bool gone = false;
                             Task observer = app().on_window_closed(
                                 [&](Application&, WindowId closed) { gone = gone || closed == id; });
                             // The window does not vanish within this call; running the loop below
                             // is what carries the close through and notifies the observer.
                             w.window().close();
                             EXPECT_TRUE(app().run_until(foundation::Deadline::after(std::chrono::seconds(5)),
                                                         [&] { return gone; }));
                             log.push_back("inner");
                           })));
  });
  h.send(MouseDownEvent{MouseButton::Left, {10, 10}, {}, 1});
  // Looks the window up by id, since the pointer kept in the harness no longer refers to a living
  // window.
  EXPECT_EQ(app().window(h.id), nullptr);
  // The outer listener still runs after the window is gone. It ignores the UiWindow it is passed
  // and touches only the log, which belongs to the test.
  EXPECT_EQ(log, (std::vector<std::string>{"inner", "outer"}));
}

// An action without data. Bindings and `on_action` listeners name it by its type, which it also
// passes to its base.
struct NewWorkspace : ActionBase<NewWorkspace> {
  static constexpr std::string_view NAME = "torvelane::NewWorkspace";
};
struct ClosePane : ActionBase<ClosePane> {
  static constexpr std::string_view NAME = "torvelane::ClosePane";
};

TEST(UiWindow, KeyBindingsRaiseActionsAlongTheFocusPathWithContexts) {
  std::vector<std::string> log;
  FocusHandle field;
  std::vector<std::string> keys;
  Harness h([&](UiWindow& w) {
    // One handle for all builds, so that the editor keeps the focus between the keys sent below.
    if (!field)
      field = w.focus_handle();
    return into_element(
        div()
            .key_context("Workspace")
            .on_action<NewWorkspace>([&](const NewWorkspace&, UiWindow&) { log.push_back("root new"); })
            .on_action<ClosePane>([&](const ClosePane&, UiWindow&) { log.push_back("root close capture"); },
                                  DispatchPhase::Capture)
            .on_key_down(
                [&](const KeyDownEvent& e, UiWindow&, EventControl&) { keys.push_back(e.keystroke.key); })
            .child(div()
                       .key_context("Editor")
                       .track_focus(field)
                       .size(px(50), px(20))
                       .on_action<ClosePane>(
                           [&](const ClosePane&, UiWindow&) { log.push_back("editor close"); })));
  });
  std::vector<KeyBinding> bindings;
  bindings.push_back(*KeyBinding::make<NewWorkspace>("ctrl-t"));
  bindings.push_back(*KeyBinding::make<ClosePane>("ctrl-shift-w"));
  // Competes with the unconditional ctrl-w added after it. With the editor focused this one wins,
  // so a binding for a matching context goes before one without a context, whatever the order they
  // were added in.
  bindings.push_back(*KeyBinding::make<NewWorkspace>("ctrl-w", "Editor"));
  bindings.push_back(*KeyBinding::make<ClosePane>("ctrl-w"));
  // The keymap belongs to the harness's application object, not to an element, so the bindings
  // hold without building another frame.
  h.ui.keymap().add(std::move(bindings));

  // Nothing focused: the root's path alone, where "Editor" does not apply.
  h.key("ctrl-w");
  h.window->focus(field);
  h.key("ctrl-w");
  h.key("ctrl-t");
  h.key("ctrl-shift-w");
  h.key("x");
  // In order: ctrl-w without focus closes, ctrl-w in the editor and ctrl-t both make a new
  // workspace, and ctrl-shift-w closes. "editor close" is absent because the root's capture
  // listener takes the action before it gets down to the editor.
  EXPECT_EQ(log,
            (std::vector<std::string>{"root close capture", "root new", "root new", "root close capture"}));
  // Keys that raised an action do not reach key listeners.
  EXPECT_EQ(keys, (std::vector<std::string>{"x"}));
}

TEST(Keystroke, ParsesModifiersAndKeys) {
  struct Case {
    std::string_view text;
    Modifiers modifiers;
    std::string_view key;
  };
  // The flags stand for ctrl, alt and shift, in that order, followed by the two that cmd and fn
  // set. "Ctrl-Alt-H" shows that case is folded in modifiers and key alike, and "ctrl--" that a
  // dash after the last separator is the key itself.
  const Case kCases[] = {
      {"f11", {}, "f11"},
      {"alt-enter", {false, true, false, false, false}, "enter"},
      {"ctrl-shift-tab", {true, false, true, false, false}, "tab"},
      {"Ctrl-Alt-H", {true, true, false, false, false}, "h"},
      {"cmd-fn-pageup", {false, false, false, true, true}, "pageup"},
      {"ctrl--", {true, false, false, false, false}, "-"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto k = parse_keystroke(c.text);
    // Has to hold before the result is dereferenced; a failure ends the whole test here, and the
    // trace names the text at fault.
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k->modifiers, c.modifiers);
    EXPECT_EQ(k->key, c.key);
  }
  EXPECT_EQ(parse_keystroke("").error(), KeystrokeError::Empty);
  // The key "a" is fine on its own, so the error comes from the unknown word before it.
  EXPECT_EQ(parse_keystroke("hyper-a").error(), KeystrokeError::UnknownModifier);
}

// What SDL reports (a notch is 1) arrives as Windows' step of three lines,
// and a scroll container moves by three of its lines per notch.
TEST(Wheel, ANotchIsThreeLinesAndTouchpadFractionsScaleWithIt) {
  struct Case {
    std::string_view name;
    Point notches;
    Point lines;
  };
  // Positive y is away from the user and both axes are multiplied by three. The fractions are
  // exact in binary, so -0.25 gives exactly -0.75 and plain equality is enough.
  const Case kCases[] = {
      {"a notch away", {0, 1}, {0, 3}},  {"a notch towards", {0, -1}, {0, -3}},
      {"a notch right", {1, 0}, {3, 0}}, {"a touchpad's fractions", {-0.25F, 0.5F}, {-0.75F, 1.5F}},
      {"no movement", {0, 0}, {0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wheel_lines(c.notches), c.lines);
  }

  ScrollHandle handle;
  Harness h([&](UiWindow&) {
    Div list = div();
    // Without a shrink factor of 0, the 1000 px child could be squeezed into the 100 px list and
    // leave nothing to scroll.
    list.flex_col().h(px(100)).overflow_y_scroll(handle).child(
        div().h(px(1000)).style([](Style& s) { s.flex_shrink = 0; }));
    return into_element(std::move(list));
  });
  // The `true` marks the delta as lines rather than pixels. One notch towards the user is -3
  // lines, and a negative delta increases the offset, hence the positive three line heights
  // expected below.
  h.send(ScrollWheelEvent{{5, 15}, wheel_lines({0, -1}), true, {}});
  EXPECT_FLOAT_EQ(handle.offset().y, 3.0F * TextStyle{}.line_height_px(h.window->rem_size()));
}

TEST(UiWindow, ViewsRenderAgainAfterNotifyNestedOnesToo) {
  UiApp* ui_app = nullptr;
  Entity<Scene> inner;
  std::vector<std::optional<EntityId>> rendering;
  Harness h([&](UiWindow& w) {
    // The first build runs while the harness is still being made, when `ui_app` is null. The
    // nested view therefore first appears in a later build, the one caused by the first notify.
    if (!inner && ui_app)
      inner = ui_app->entities().create<Scene>(Scene{[&](UiWindow& iw) {
        rendering.push_back(iw.current_view());
        return into_element(text("Ask"));
      }});
    // Logged before the nested view is rendered, which is why an outer entry comes ahead of an
    // inner one within a frame.
    rendering.push_back(w.current_view());
    Div root = div();
    root.flex_col().text_size(px(20)).child(text("Bid"));
    if (inner)
      root.child(view_element(AnyView(inner)));
    return into_element(std::move(root));
  });
  ui_app = &h.ui;
  // Whichever entity is notified, the wait counts renders of the outer scene, so for the nested
  // view it also proves that its parent renders again.
  const auto notified_draws = [&](auto& entity) {
    const int before = h.scene.read().renders;
    entity.update([](Scene&, EntityContext<Scene>& cx) { cx.notify(); });
    // The notify asked for a frame; the loop draws it.
    return app().run_until(foundation::Deadline::after(std::chrono::seconds(5)),
                           [&] { return h.scene.read().renders > before; });
  };
  EXPECT_TRUE(notified_draws(h.scene));
  const int before = h.scene.read().renders;
  h.ui.refresh_windows();
  EXPECT_TRUE(app().run_until(foundation::Deadline::after(std::chrono::seconds(5)),
                              [&] { return h.scene.read().renders > before; }));
  // Checks that a later build has really made the nested view before it is notified.
  ASSERT_TRUE(inner);
  EXPECT_TRUE(notified_draws(inner));
  ASSERT_GE(rendering.size(), 2U);
  // The last frame came from a notify on the nested view alone, and still rendered the outer view
  // first and the nested one after it.
  EXPECT_EQ(rendering[rendering.size() - 2], h.scene.id());
  EXPECT_EQ(rendering.back(), inner.id());
}

// The loop builds a frame only when something asked for one: an idle window
// builds nothing, a change builds and presents one frame, and a change made
// by a queued callback is drawn by the frame that runs it, not by another
// after it. A frame asked for with nothing changed is built but not drawn.
TEST(UiWindow, AnIdleWindowDrawsNothingAndAChangeDrawsOneFrame) {
  int value = 0;
  Harness h([&](UiWindow&) { return into_element(div().child(text(std::to_string(value)))); });
  Window& window = h.window->window();
  // Runs the loop for the whole span, as there is no condition to end it early, and returns a copy
  // of the counts to compare with later ones.
  const auto settle = [&](std::chrono::milliseconds span) {
    (void)app().run_until(foundation::Deadline::after(span));
    return window.frame_counts();
  };
  // The first wait lets frames left over from opening the window drain, so that the second, longer
  // one measures a window at rest.
  const FrameCounts idle_from = settle(std::chrono::milliseconds(100));
  const FrameCounts idle = settle(std::chrono::milliseconds(400));
  EXPECT_EQ(idle.built, idle_from.built) << "an idle window built a frame";

  // Changes the text shown and tells the view about it; the count of presented frames below rises
  // only because the drawn content differs.
  const auto change = [&](EntityContext<Scene>& cx) {
    ++value;
    cx.notify();
  };
  h.scene.update([&](Scene&, EntityContext<Scene>& cx) { change(cx); });
  const FrameCounts changed = settle(std::chrono::milliseconds(300));
  EXPECT_EQ(changed.built, idle.built + 1);
  // Built and presented are counted apart, because a frame can be built and then not presented
  // when nothing in it has changed.
  EXPECT_EQ(changed.presented, idle.presented + 1);

  h.window->on_next_frame(
      [&](UiWindow&) { h.scene.update([&](Scene&, EntityContext<Scene>& cx) { change(cx); }); });
  const FrameCounts queued = settle(std::chrono::milliseconds(300));
  EXPECT_EQ(queued.built, changed.built + 1) << "a queued callback's change cost a second frame";
  EXPECT_EQ(queued.presented, changed.presented + 1);

  // A callback queued by a callback still gets the frame after.
  bool second_ran = false;
  h.window->on_next_frame([&](UiWindow& w) { w.on_next_frame([&](UiWindow&) { second_ran = true; }); });
  EXPECT_TRUE(
      app().run_until(foundation::Deadline::after(std::chrono::seconds(2)), [&] { return second_ran; }));
  const FrameCounts chained = settle(std::chrono::milliseconds(100));
  // The outer callback takes one frame and the one it queues takes the next, so two are built, but
  // the text is the same and neither is presented.
  EXPECT_EQ(chained.built, queued.built + 2);
  EXPECT_EQ(chained.presented, queued.presented) << "an unchanged scene was drawn again";

  // What the screen shows stays as drawn: a capture after a skipped frame
  // still holds the last change.
  h.scene.update([&](Scene&, EntityContext<Scene>& cx) { change(cx); });
  (void)settle(std::chrono::milliseconds(100));
  auto shown = window.capture();
  h.window->refresh();
  const FrameCounts asked = settle(std::chrono::milliseconds(100));
  // Two builds since `chained`: one for the change before the first capture and one for the
  // refresh. Only the change was presented, hence the 1 below.
  EXPECT_EQ(asked.built, chained.built + 2);
  EXPECT_EQ(asked.presented, chained.presented + 1);
  auto again = window.capture();
  // Both captures must exist before they are dereferenced in the comparison.
  ASSERT_TRUE(shown && again);
  EXPECT_EQ(shown->pixels, again->pixels);
}

TEST(UiWindow, WheelScrollsTheInnermostContainerWithinItsRangeAndHitsFollow) {
  ScrollHandle outer_handle;
  ScrollHandle handle;
  std::vector<int> clicked;
  Harness h([&](UiWindow&) {
    Div list = div();
    list.flex_col().h(px(100)).overflow_y_scroll(handle);
    for (int i = 0; i < 10; ++i)
      list.child(div()
                     .id(ElementId::numbered_as("row", static_cast<std::uint64_t>(i)))
                     .style([](Style& s) {
                       // Ten fixed rows of 30 px make 300 px of content in a 100 px list, so the
                       // offset can go from 0 to 200.
                       s.height = px(30);
                       s.flex_shrink = 0;
                     })
                     .on_click([&clicked, i](const ClickEvent&, UiWindow&) { clicked.push_back(i); }));
    // 200 px tall around a 100 px list, so it has nothing to scroll and the wheel must be taken by
    // the inner list.
    Div outer = div();
    outer.flex_col().h(px(200)).overflow_y_scroll(outer_handle).child(std::move(list));
    return into_element(std::move(outer));
  });
  EXPECT_EQ(handle.content_size().height, 300.0F);
  // The `false` marks the delta as pixels, so 50 of them move the offset by exactly 50.
  h.send(ScrollWheelEvent{{5, 15}, {0, -50}, false, {}});
  EXPECT_EQ(handle.offset().y, 50.0F);
  EXPECT_EQ(outer_handle.offset().y, 0.0F) << "the outer container cannot scroll";
  // Rebuilds the layout at the new offset, so that the click after it is tested against the rows
  // where they now stand.
  h.frame();
  h.click({5, 15});  // content y 65: the third row
  // 100 lines is far more than the 150 px that are left, so the offset stops at 300 - 100 = 200.
  h.send(ScrollWheelEvent{{5, 15}, {0, -100}, true, {}});
  EXPECT_EQ(handle.offset().y, 200.0F) << "clamped to content minus viewport";
  h.frame();
  h.click({5, 95});   // content y 295: the last row
  h.click({5, 150});  // below the list: its rows are clipped away
  EXPECT_EQ(clicked, (std::vector<int>{2, 9}));
}

// A scrolled list of `count` text rows of 20 px that builds only those
// uniform_rows names, with spacers for the rows above and below them.
Div uniform_text_list(ScrollHandle handle, std::size_t count,
                      std::vector<std::pair<std::size_t, std::size_t>>& built) {
  constexpr float ROW = 20;
  // The range is half open, `last` not included. `handle` is a copy, yet the callers read and set
  // the offset through their own, so copies share one scroll state.
  const auto [first, last] = handle.uniform_rows(count, ROW);
  built.emplace_back(first, last);
  // Also serves as the container of a real row, so built rows and the gaps left for unbuilt ones
  // are measured the same way and neither can shrink.
  const auto spacer = [](float height) {
    Div row = div();
    row.style([height](Style& s) {
      s.height = px(height);
      s.flex_shrink = 0;
    });
    return row;
  };
  Div list = div();
  list.flex_col().overflow_y_scroll(handle);
  // Together with the spacer at the end, this keeps the content as tall as if all rows existed.
  // For rows 249 to 257 of 1000 it is 4980 + 160 + 14860 = 20000 px.
  list.child(spacer(ROW * static_cast<float>(first)));
  for (std::size_t i = first; i < last; ++i) {
    Div row = spacer(ROW);
    row.child(text("row " + std::to_string(i)));
    list.child(std::move(row));
  }
  // Relies on `last` not being above `count`; both are unsigned, so the difference would wrap
  // round to a huge height.
  list.child(spacer(ROW * static_cast<float>(count - last)));
  return list;
}

TEST(UiWindow, UniformRowsBuildOnlyTheRowsInView) {
  ScrollHandle handle;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  Harness h([&](UiWindow&) {
    Div list = uniform_text_list(handle, 1000, ranges);
    list.h(px(100));
    return into_element(std::move(list));
  });
  EXPECT_EQ(handle.content_size().height, 20000.0F);
  // 5000 / 20 puts row 250 at the top of the 100 px view.
  handle.set_offset({0, 5000});
  h.frame();
  ASSERT_FALSE(ranges.empty());
  // Rows 250 to 255 may show at an unaligned offset; one more on each side.
  EXPECT_EQ(ranges.back(), (std::pair<std::size_t, std::size_t>{249, 257}));
  // Far past the end. Two frames later the offset has settled at 20000 - 100 = 19900 and the built
  // range ends exactly at the row count.
  handle.set_offset({0, 1e9F});
  h.frame();
  h.frame();
  EXPECT_EQ(handle.offset().y, 19900.0F);
  EXPECT_EQ(ranges.back().second, 1000U);
}

TEST(UiWindow, UniformRowsCentreARowOnTheNextLayout) {
  ScrollHandle handle;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::size_t count = 1000;
  Harness h([&](UiWindow&) {
    Div list = uniform_text_list(handle, count, ranges);
    list.h(px(100));
    return into_element(std::move(list));
  });
  // A fresh handle knows no viewport: the rows around the item are built and
  // the item centred once the list is laid out.
  handle = ScrollHandle();
  // Only notes the request; the offset is worked out in the next layout, once the viewport's
  // height is known.
  handle.scroll_to_item_centred(500);
  h.frame();
  // The row's top less half the spare height: 10000 - 40 = 9960, which shows rows 498 to 502.
  EXPECT_EQ(handle.offset().y, 500 * 20 + (20 - 100) / 2.0F);
  // The first frame had to guess the viewport, so only the least range is required: it must
  // contain the visible rows, but may be larger.
  EXPECT_LE(ranges.back().first, 498U);
  EXPECT_GE(ranges.back().second, 503U);
  h.frame();
  // Now built from the settled offset of 9960: rows 498 to 503 may show, and one more on each side
  // gives 497 up to but not including 505.
  EXPECT_EQ(ranges.back(), (std::pair<std::size_t, std::size_t>{497, 505}));

  // With a known viewport the rows are built where the item lands; the ends
  // of the content bound the offset.
  handle.scroll_to_item_centred(3);
  h.frame();
  // 3 * 20 - 40 = 20, within bounds, so no clamping takes place yet.
  EXPECT_EQ(handle.offset().y, 20.0F);
  EXPECT_EQ(ranges.back().first, 0U);
  // An index beyond the last row is accepted and ends at the greatest offset, 19900.
  handle.scroll_to_item_centred(5000);
  h.frame();
  EXPECT_EQ(handle.offset().y, 1000 * 20 - 100.0F);
  handle.scroll_to_item_centred(0);
  h.frame();
  // Centring row 0 would need an offset of -40, which is held at 0.
  EXPECT_EQ(handle.offset().y, 0.0F);
  // The build reads this by reference, so the next frame lays out an empty list; a row request
  // left open on it must give offset 0 too.
  count = 0;
  handle.scroll_to_item_centred(7);
  h.frame();
  EXPECT_EQ(handle.offset().y, 0.0F);
}

// The smallest view that shows a text, used for a tooltip and for the preview of a drag.
struct Label {
  std::string text;
  AnyElement render(UiWindow&, EntityContext<Label>&) {
    // The qualified name is needed because the member `text` hides the function of that name.
    return into_element(div().p(px(4)).child(ui::text(text)));
  }
};

TEST(UiWindow, TooltipShowsAfterItsDelayAndHidesWhenThePointerLeaves) {
  // Filled in once the harness exists. The tooltip callback can use it because it is not called
  // until the pointer has rested on the element.
  UiApp* ui_app = nullptr;
  int builds = 0;
  Harness h([&](UiWindow&) {
    return into_element(div().flex_row().child(
        div().id(ElementId::named("add_workspace")).size(px(40), px(40)).tooltip([&](UiWindow&) {
          ++builds;
          return AnyView(ui_app->entities().create<Label>(Label{"Create workspace"}));
        })));
  });
  ui_app = &h.ui;
  using namespace std::chrono_literals;
  h.send(MouseMoveEvent{{10, 10}, std::nullopt, {}});
  const auto start = foundation::MonotonicClock::now();
  // No delay is given for this tooltip, so the default applies: nothing may show after 250 ms, and
  // the check below wants at least 400 ms to have passed when it does.
  app().run_until(foundation::Deadline::after(250ms));
  EXPECT_FALSE(h.window->tooltip_visible());
  EXPECT_TRUE(app().run_until(foundation::Deadline::after(3s), [&] { return h.window->tooltip_visible(); }));
  EXPECT_GE(foundation::MonotonicClock::now() - start, 400ms);
  EXPECT_GE(builds, 1);
  h.frame();
  h.send(MouseMoveEvent{{100, 10}, std::nullopt, {}});
  // No frame is needed here: the tooltip goes when the move event is handled.
  EXPECT_FALSE(h.window->tooltip_visible());
  const int shown_builds = builds;

  // Leaving before the delay shows nothing.
  h.send(MouseMoveEvent{{10, 10}, std::nullopt, {}});
  app().run_until(foundation::Deadline::after(200ms));
  h.send(MouseMoveEvent{{100, 10}, std::nullopt, {}});
  app().run_until(foundation::Deadline::after(400ms));
  EXPECT_FALSE(h.window->tooltip_visible());
  // The content was not built either, so leaving early drops the pending tooltip rather than
  // merely hiding it.
  EXPECT_EQ(builds, shown_builds);
}

// A label that reports the text it was last drawn with.
struct ReportedLabel {
  // Not owned. The string must outlive the view, so the test declares it before the harness.
  std::string* drawn;
  std::string text;
  AnyElement render(UiWindow&, EntityContext<ReportedLabel>&) {
    *drawn = text;
    return into_element(div().p(px(4)).child(ui::text(text)));
  }
};

TEST(UiWindow, APressPutsTheTooltipAwayUntilThePointerReturnsAndItSaysWhatTheLatestRenderSays) {
  using namespace std::chrono_literals;
  UiApp* ui_app = nullptr;
  std::string text = "Switch to light theme";
  std::string drawn;
  Harness h([&](UiWindow&) {
    return into_element(div().flex_row().child(
        div()
            .id(ElementId::named("theme_toggle"))
            .size(px(40), px(40))
            .on_click([&](const ClickEvent&, UiWindow&) { text = "Switch to dark theme"; })
            .tooltip(
                [&, said = text](UiWindow&) {
                  // `said` is copied during the build, so the tooltip speaks for the render that
                  // made it and not for the current value of `text`. This is what lets the test
                  // tell a stale tooltip from a fresh one.
                  return AnyView(ui_app->entities().create<ReportedLabel>(ReportedLabel{&drawn, said}));
                },
                50ms)));
  });
  ui_app = &h.ui;
  const auto shows = [&] {
    return app().run_until(foundation::Deadline::after(3s), [&] { return h.window->tooltip_visible(); });
  };
  h.send(MouseMoveEvent{{10, 10}, std::nullopt, {}});
  ASSERT_TRUE(shows());
  // Visibility alone does not prove that the content was rendered; `drawn` is written by the
  // label's render, so a frame is drawn before it is read.
  h.frame();
  EXPECT_EQ(drawn, "Switch to light theme");

  // The press hides the tooltip and the completed click changes `text`, which the next build picks
  // up.
  h.click({10, 10});
  EXPECT_FALSE(h.window->tooltip_visible()) << "put away by the press";
  h.frame();
  // Four times this tooltip's 50 ms delay, so one that was armed again under a resting pointer
  // would have shown by now.
  app().run_until(foundation::Deadline::after(200ms));
  EXPECT_FALSE(h.window->tooltip_visible()) << "away while the pointer rests on the element";

  // Leaving and coming back is what allows the tooltip to show again.
  h.send(MouseMoveEvent{{100, 10}, std::nullopt, {}});
  h.send(MouseMoveEvent{{10, 10}, std::nullopt, {}});
  ASSERT_TRUE(shows());
  h.frame();
  EXPECT_EQ(drawn, "Switch to dark theme");

  // A render that changes the text while the tooltip shows changes the tooltip too.
  text = "Switch to light theme";
  // The pointer has not moved. The new build copies the changed text into a new tooltip callback,
  // and the visible tooltip takes its content from that.
  h.frame();
  EXPECT_TRUE(h.window->tooltip_visible());
  EXPECT_EQ(drawn, "Switch to light theme");
}

// The payload of a drag. Its type is what ties the source to the move listeners and drop targets
// that name it.
struct TabDrag {
  std::uint64_t workspace = 0;
};

TEST(UiWindow, DragCarriesItsPayloadToMoveListenersAndTheDropTarget) {
  UiApp* ui_app = nullptr;
  std::vector<std::string> log;
  int source_clicks = 0;
  Harness h([&](UiWindow&) {
    // The source covers x 0 to 40, a covers 40 to 80 and b 80 to 120, so moves to 50 and 90 lie
    // over a and b.
    return into_element(
        div()
            .flex_row()
            .on_drag_move<TabDrag>([&](const TabDrag& d, Point at, Bounds b, UiWindow&) {
              log.push_back("move " + std::to_string(d.workspace) + " at " + std::to_string(int(at.x)) +
                            " in " + std::to_string(int(b.size.width)));
            })
            .child(div()
                       .id(ElementId::numbered_as("workspace_tab", 7))
                       .size(px(40), px(20))
                       .on_click([&](const ClickEvent&, UiWindow&) { ++source_clicks; })
                       .on_drag<TabDrag>(TabDrag{7},
                                         [&](const TabDrag& d, Point grab, UiWindow&) {
                                           log.push_back("preview " + std::to_string(d.workspace) +
                                                         " grabbed at " + std::to_string(int(grab.x)));
                                           // Runs when the drag starts, not when the tree is
                                           // built, so `ui_app` is already set.
                                           return AnyView(ui_app->entities().create<Label>(Label{"tab"}));
                                         }))
            .child(div()
                       .id(ElementId::named("a"))
                       .size(px(40), px(20))
                       .on_drop<TabDrag>([&](const TabDrag&, UiWindow&) { log.push_back("drop a"); }))
            .child(div()
                       .id(ElementId::named("b"))
                       .size(px(40), px(20))
                       .on_drop<TabDrag>([&](const TabDrag& d, UiWindow&) {
                         log.push_back("drop b " + std::to_string(d.workspace));
                       })));
  });
  ui_app = &h.ui;
  h.send(MouseDownEvent{MouseButton::Left, {5, 5}, {}, 1});
  // Moving with the button held turns the press into a drag: the preview is made first and the
  // same event then reaches the move listener.
  h.send(MouseMoveEvent{{50, 5}, MouseButton::Left, {}});
  EXPECT_TRUE(h.window->has_active_drag());
  h.frame();  // the preview is drawn
  h.send(MouseMoveEvent{{90, 5}, MouseButton::Left, {}});
  h.send(MouseUpEvent{MouseButton::Left, {90, 5}, {}, 1});
  EXPECT_FALSE(h.window->has_active_drag());
  // The grab point is where the press landed, x 5, not where the drag began, and the width of 200
  // belongs to the listening root. Only the target under the release gets the payload, so passing
  // over a leaves no trace.
  EXPECT_EQ(log, (std::vector<std::string>{"preview 7 grabbed at 5", "move 7 at 50 in 200",
                                           "move 7 at 90 in 200", "drop b 7"}));
  EXPECT_EQ(source_clicks, 0);

  // A cancelled drag drops nothing.
  log.clear();
  h.frame();
  h.send(MouseDownEvent{MouseButton::Left, {5, 5}, {}, 1});
  h.send(MouseMoveEvent{{50, 5}, MouseButton::Left, {}});
  h.window->cancel_drag();
  // Released over a, which would have logged "drop a" had the drag still been active.
  h.send(MouseUpEvent{MouseButton::Left, {50, 5}, {}, 1});
  EXPECT_EQ(log, (std::vector<std::string>{"preview 7 grabbed at 5", "move 7 at 50 in 200"}));
}

TEST(UiWindow, ScreenshotOfASmallForm) {
  const Hsla background = hsla_from_packed(0x141414FF);
  const Hsla field = hsla_from_packed(0x202020FF);
  const Hsla border = hsla_from_packed(0x5A5A5AFF);
  const Hsla button = hsla_from_packed(0x3E63DDFF);
  const Hsla button_hover = hsla_from_packed(0x5A7BE8FF);
  Harness h(
      [&](UiWindow&) {
        // Heights add up from the top: 12 of padding, a 20 px line, 8 of gap, a 32 px field, 8 of
        // gap and a 28 px button, which gives the y ranges named further down.
        Div form = div();
        form.flex_col()
            .p(px(12))
            .gap(px(8))
            .bg(background)
            .font_family("HK Grotesk")
            .text_color(white())
            .text_size(px(14))
            .style([](Style& s) { s.text.line_height = px(20); });
        form.child(text("Quantity"));
        form.child(div().h(px(32)).bg(field).border(1, border).rounded(4).p(px(6)).child(text("0.25")));
        form.child(div()
                       .id(ElementId::named("submit"))
                       .size(px(96), px(28))
                       .bg(button)
                       .rounded(4)
                       .flex()
                       .items_center()
                       .justify_center()
                       .cursor(CursorStyle::PointingHand)
                       .hover([&](Style& s) { s.background = Background::solid_color(button_hover); })
                       .child(text("Submit")));
        return into_element(std::move(form));
      },
      {240, 120});
  // Turns a style colour into the bytes expected in the capture. It rounds, because a channel that
  // comes out of the conversion a hair under its value would lose a whole step if cut off.
  const auto color = [](Hsla c) {
    const Rgba r = c.to_rgba();
    return Rgba8{static_cast<std::uint8_t>(std::lround(r.r * 255)),
                 static_cast<std::uint8_t>(std::lround(r.g * 255)),
                 static_cast<std::uint8_t>(std::lround(r.b * 255)), 255};
  };
  auto shot = h.window->window().capture();
  ASSERT_TRUE(shot.has_value());
  const std::filesystem::path dir = TORVELANE_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(write_png(dir / "small_form.png", *shot).has_value());

  // Label at y 12..32, field at 40..72 with its border, button at 80..108.
  EXPECT_LE(testing::channel_distance(shot->pixel(2, 2), color(background)), 1);
  // On the field's left edge at half its height, clear of the rounded corners.
  EXPECT_LE(testing::channel_distance(shot->pixel(12, 56), color(border)), 2);
  // Just above the text, which starts 6 px or more below the field's top at 40, so the pixel shows
  // the plain fill.
  EXPECT_LE(testing::channel_distance(shot->pixel(30, 44), color(field)), 1);
  // Near the button's left edge at half height, away from the centred label and the corners.
  EXPECT_LE(testing::channel_distance(shot->pixel(14, 94), color(button)), 1);
  EXPECT_LE(testing::channel_distance(shot->pixel(200, 94), color(background)), 1);
  int bright_label = 0;
  int bright_beside = 0;
  for (std::uint32_t y = 12; y < 32; ++y) {
    for (std::uint32_t x = 12; x < 80; ++x)
      bright_label += shot->pixel(x, y).r > 160 ? 1 : 0;
    // The label's row again, but to the right of its short text, where nothing may be drawn.
    for (std::uint32_t x = 120; x < 228; ++x)
      bright_beside += shot->pixel(x, y).r > 160 ? 1 : 0;
  }
  EXPECT_GT(bright_label, 20) << "the label's glyphs";
  EXPECT_EQ(bright_beside, 0);

  h.send(MouseMoveEvent{{50, 94}, std::nullopt, {}});
  // The hover style is applied while drawing, so the move shows in a capture only after another
  // frame.
  h.frame();
  shot = h.window->window().capture();
  ASSERT_TRUE(shot.has_value());
  // The same pixel as before the move, so the difference in colour comes from the hover alone.
  EXPECT_LE(testing::channel_distance(shot->pixel(14, 94), color(button_hover)), 1);
  EXPECT_TRUE(h.window->is_hovered({{12, 80}, {96, 28}}));
}

}  // namespace
}  // namespace torvelane::ui
