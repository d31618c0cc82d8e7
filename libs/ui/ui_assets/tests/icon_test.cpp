/*
 * Tests the scrollbar thumb, the icon's inherited size and the loader's rotation. The thumb's
 * arithmetic is checked alone first; the other tests build a small tree in the harness, draw
 * frames, and read back pixels or bounds. The harness callbacks capture local variables by
 * reference, so a test changes the handle or the clock and then draws again to see the effect.
 */
#include "ui_assets/icon.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>

#include "ui_harness.hpp"

namespace torvelane::ui_assets {
namespace {

using namespace std::chrono_literals;

// Ink only in the top-left quarter, so a turn shows where the ink went.
constexpr std::string_view kCorner = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)"
                                     R"(<rect x="0" y="0" width="8" height="8" fill="#000"/></svg>)";

TEST(ThinScrollbar, PlacesAndSizesTheThumb) {
  struct Case {
    float viewport, max_scroll, scrolled;
    std::optional<ThumbGeometry> thumb;
  };
  // The content is the viewport plus the scroll range. 100 with 9900 gives 100 * 100 / 10000 = 1,
  // raised to the minimum of 18. 10 with 100 gives less than 1, is raised to 18 as well, and then
  // cut to the track's 10.
  const Case cases[] = {
      {200, 0, 0, std::nullopt},  // the content fits
      {200, 600, 0, ThumbGeometry{0, 50}},
      {200, 600, 300, ThumbGeometry{75, 50}},
      {200, 600, 600, ThumbGeometry{150, 50}},
      {200, 600, 900, ThumbGeometry{150, 50}},  // beyond the end
      {200, 600, -20, ThumbGeometry{0, 50}},
      {100, 9900, 0, ThumbGeometry{0, 18}},  // the least length
      {10, 100, 0, ThumbGeometry{0, 10}},    // never longer than the track
      {0, 100, 0, std::nullopt},
      {200, INFINITY, 0, std::nullopt},
      {200, 600, INFINITY, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.viewport << " " << c.max_scroll << " " << c.scrolled);
    EXPECT_EQ(thin_scrollbar_thumb(c.viewport, c.max_scroll, c.scrolled), c.thumb);
  }
}

TEST(ThinScrollbar, FollowsTheScrollHandleAlongTheRightEdge) {
  ui::ScrollHandle handle;
  const ui::Hsla red = ui::hsla_from_packed(0xFF0000FF);
  ui::testing::Harness h(
      [&](ui::UiWindow&) {
        ui::Div list = ui::div();
        // 800 px of content in a 200 px list leaves 600 px to scroll, the same numbers as in the
        // table above.
        list.size(ui::px(60), ui::px(200)).overflow_y_scroll(handle);
        list.child(ui::div().size(ui::px(60), ui::px(800)));
        ui::Div frame = ui::div();
        frame.size(ui::px(60), ui::px(200));
        frame.child(std::move(list));
        // The scrollbar is a sibling of the list, not its child, so it stays put while the content
        // scrolls; coming second, it is drawn on top.
        frame.child(ThinScrollbar{handle, red});
        return ui::into_element(std::move(frame));
      },
      {60, 200});
  // The scrollbar reads the handle while it is being built, so a first frame lets the list's
  // layout fill the handle before anything is measured.
  h.frame();
  const auto thumb_rows = [&] {
    h.frame();
    const auto shot = h.window->window().capture();
    const float scale = h.window->window().scale_factor();
    std::vector<float> rows;
    // The thumb is 3 px wide and 1 px off the right edge of 60, so it spans 56 to 59 and 57.5 is
    // its middle. Capture pixels are scaled, hence the factor here and the division that turns
    // rows back into layout units.
    for (std::uint32_t y = 0; y < shot->height; ++y)
      if (shot->pixel(static_cast<std::uint32_t>(57.5F * scale), y) == ui::Rgba8{255, 0, 0, 255})
        rows.push_back(static_cast<float>(y) / scale);
    // With no red row, both ends are -1, which the check on the bottom edge rejects.
    return rows.empty() ? std::pair(-1.0F, -1.0F) : std::pair(rows.front(), rows.back());
  };
  // V = 200, M = 600: a 50 px thumb, 75 px down after 300 px of scroll.
  auto [top, bottom] = thumb_rows();
  EXPECT_NEAR(top, 0, 1.5);
  // The last red row of a 50 px thumb begins at about 49, and the rounded ends may blend a row
  // away; the tolerance covers both.
  EXPECT_NEAR(bottom, 50, 1.5);
  handle.set_offset({0, 300});
  std::tie(top, bottom) = thumb_rows();
  EXPECT_NEAR(top, 75, 1.5);
  EXPECT_NEAR(bottom, 125, 1.5);
}

TEST(Icon, TakesTheCurrentTextSizeAndColour) {
  struct Case {
    ui::Length font_size;
    std::optional<float> size;
    float expect;
  };
  // 0.875 rem at 16 px per rem is 14 px, so the first two cases agree. In the third, the icon's
  // own size wins over the text's.
  const Case cases[] = {{ui::px(14), {}, 14}, {ui::rems(0.875F), {}, 14}, {ui::px(14), 20.0F, 20}};
  for (const Case& c : cases) {
    ui::Div* box = nullptr;
    ui::testing::Harness h(
        [&](ui::UiWindow&) {
          // Allocated on the heap so that `box` still points at the same element after the wrapper
          // has been moved into the root.
          auto wrapper = std::make_unique<ui::Div>();
          box = wrapper.get();
          Icon icon(UiIcon::Search);
          icon.size = c.size;
          wrapper->flex().child(std::move(icon));
          ui::Div root = ui::div();
          root.flex_row().style([&](ui::Style& s) {
            // A row that stretched its children could make the wrapper taller than the icon, and
            // its bounds would no longer show the icon's size.
            s.align_items = ui::Align::Start;
            s.text.font_size = c.font_size;
          });
          root.child(ui::AnyElement(std::move(wrapper)));
          return ui::into_element(std::move(root));
        },
        {60, 60});
    // The rem size has to be set before the frame that resolves the font size.
    h.window->set_rem_size(16);
    h.frame();
    EXPECT_EQ(box->bounds().size, (ui::Size{c.expect, c.expect}));
  }
}

TEST(Loader, TurnsOncePerPeriodInTheTextColour) {
  auto now = foundation::MonotonicClock::now();
  const ui::Hsla green = ui::hsla_from_packed(0x00FF00FF);
  ui::testing::Harness h(
      [&](ui::UiWindow&) {
        ui::Div root = ui::div();
        root.size(ui::px(32), ui::px(32)).text_color(green);
        // No colour is given, so the ink must come from the root's green text, and 32 is the side
        // that fills the window.
        Loader loader{Icon(std::make_shared<const std::string>("test/corner.svg")), LOADER_PERIOD,
                      ui::ElementId::named("busy"), std::nullopt, 32.0F};
        root.child(std::move(loader));
        return ui::into_element(std::move(root));
      },
      {32, 32});
  // The clock and the asset source are put in place before `ink_at` draws the first frame, so the
  // animation starts from the test's own time.
  h.ui.set_clock([&] { return now; });
  h.ui.set_asset_source([](std::string_view path) -> std::optional<std::vector<std::uint8_t>> {
    if (path != "test/corner.svg")
      return std::nullopt;
    return std::vector<std::uint8_t>(kCorner.begin(), kCorner.end());
  });
  // Draws a frame at the current `now` before looking. The 16-unit drawing is shown at 32 px, so
  // the ink fills a 16 px quarter: (4, 4) lies inside it and (28, 28) in the opposite one.
  const auto ink_at = [&](std::uint32_t x, std::uint32_t y) {
    h.frame();
    auto shot = h.window->window().capture();
    return shot && shot->pixel(x, y) == (ui::Rgba8{0, 255, 0, 255});
  };
  EXPECT_TRUE(ink_at(4, 4));
  EXPECT_FALSE(ink_at(28, 28));
  now += 350ms;  // half a turn: the ink is in the opposite corner
  EXPECT_FALSE(ink_at(4, 4));
  EXPECT_TRUE(ink_at(28, 28));
  now += 350ms;  // a whole turn: back, and still turning
  EXPECT_TRUE(ink_at(4, 4));
  // A quarter turn further, clockwise, which brings the ink from the top left to the top right.
  now += 175ms;
  EXPECT_TRUE(ink_at(28, 4));
}

}  // namespace
}  // namespace torvelane::ui_assets
