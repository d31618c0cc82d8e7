/*
 * Shows tooltips in a real window with real time and measures them in screenshots. A scene draws
 * one control with a tooltip on a blue page, and show_tooltip rests the pointer on it until the
 * window reports the tooltip as visible. The box is then found by colour alone: the extent of the
 * pixels that match the palette's surface gives its width and height.
 */
#include "desktop_chrome/tooltips.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "native_ui/palette_colors.hpp"
#include "test_support.hpp"
#include "ui_harness.hpp"

namespace torvelane::desktop_chrome {
namespace {

using namespace std::chrono_literals;
using native_ui::hsla_from_rgba;
using terminal_ui::DesktopTheme;
using terminal_ui::ThemeMode;

// The bounds of the pixels of exactly one colour.
struct Extent {
  // Starts inside out, so the first match sets all four edges. Without a match left stays above
  // right, which is why callers check count first. Right and bottom are inclusive: columns 10 to
  // 12 make a width of 12 - 10 + 1 = 3.
  std::uint32_t left = UINT32_MAX, right = 0, top = UINT32_MAX, bottom = 0;
  std::size_t count = 0;
};
// Scans the rows from from_y down. Matching pixels need not touch, so a stray pixel of the same
// colour elsewhere would widen the result.
Extent extent_of(const ui::RgbaImage& shot, ui::Rgba8 colour, std::uint32_t from_y) {
  Extent e;
  for (std::uint32_t y = from_y; y < shot.height; ++y)
    for (std::uint32_t x = 0; x < shot.width; ++x)
      if (shot.pixel(x, y) == colour) {
        ++e.count;
        e.left = std::min(e.left, x), e.right = std::max(e.right, x);
        e.top = std::min(e.top, y), e.bottom = std::max(e.bottom, y);
      }
  return e;
}

struct TooltipScene {
  DesktopTheme theme;
  std::string text;
  ui::AnyElement build() const {
    ui::Div page = ui::div();
    // A page of a colour no tooltip uses, so the box stands out.
    page.bg(ui::hsla_from_packed(0x3060A0FF)).size(ui::percent(100), ui::percent(100)).p(ui::px(8));
    page.style([](ui::Style& s) {
      s.text.font_family = "HK Grotesk";
      s.text.font_size = ui::px(16);
    });
    native_ui::Control control = native_ui::stateful_div_with_name_id("instrument_selector");
    control.label = "BTC";
    // The text is copied, not moved, because the scene has to supply it again on the next render.
    page.child(with_tooltip_stateful(std::move(control), "instrument_selector", text, theme));
    return ui::into_element(std::move(page));
  }
};

// Rests the pointer on the control until the tooltip shows; the time it took.
foundation::Duration show_tooltip(ui::testing::Harness& h) {
  // Taken before the pointer moves, so the measured time covers the whole delay.
  const auto start = foundation::MonotonicClock::now();
  h.send(ui::MouseMoveEvent{{20, 18}, std::nullopt, {}});
  // 250 ms is well short of the 400 ms delay, leaving room for a slow machine; the wait after it
  // ends early once the tooltip shows, or fails after 3 s.
  ui::testing::app().run_until(foundation::Deadline::after(250ms));
  EXPECT_FALSE(h.window->tooltip_visible()) << "not before the delay";
  EXPECT_TRUE(ui::testing::app().run_until(foundation::Deadline::after(3s),
                                           [&] { return h.window->tooltip_visible(); }));
  return foundation::MonotonicClock::now() - start;
}

TEST(Tooltips, ShowAfterTheDelayInThePaletteBoxAndHideOnLeaving) {
  for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
    SCOPED_TRACE(mode == ThemeMode::Light ? "light" : "dark");
    TooltipScene scene{DesktopTheme::make(mode), "Search or select a Hyperliquid market"};
    ui::testing::Harness h([&](ui::UiWindow&) { return scene.build(); }, {400, 160});
    h.ui.set_asset_source(ui_assets::EmbeddedAssets::fetch);
    EXPECT_GE(show_tooltip(h), 400ms);
    const ui::RgbaImage shot = ui::testing::screenshot(
        h.window->window(), mode == ThemeMode::Light ? "tooltip_light" : "tooltip_dark");
    // The palette surface is the box's fill, and the page's blue keeps it apart from the
    // background.
    const Extent box = extent_of(shot, ui::testing::opaque_pixel(hsla_from_rgba(scene.theme.surface)), 0);
    ASSERT_GT(box.count, 500U) << "the box in the palette's surface colour";
    const float scale = h.window->window().scale_factor();
    // Extents are in image pixels, so the limit of 320 layout pixels is scaled: at scale 2 it is
    // 640.
    EXPECT_LE(static_cast<float>(box.right - box.left + 1), 320.0F * scale);
    std::size_t ink = 0;
    const ui::Rgba8 text = ui::testing::opaque_pixel(hsla_from_rgba(scene.theme.text_primary));
    for (std::uint32_t y = box.top; y <= box.bottom; ++y)
      for (std::uint32_t x = box.left; x <= box.right; ++x) {
        const ui::Rgba8 p = shot.pixel(x, y);
        // Adds 1 for a pixel whose red and green are both less than 40 levels from the text
        // colour, so that softened glyph edges count as well.
        ink += std::abs(static_cast<int>(p.r) - text.r) < 40 && std::abs(static_cast<int>(p.g) - text.g) < 40;
      }
    EXPECT_GT(ink, 20U) << "the text inside the box";
    // Moves to the far corner of the 400 by 160 window; the tooltip must be gone right after the
    // event, with no further wait.
    h.send(ui::MouseMoveEvent{{390, 150}, std::nullopt, {}});
    EXPECT_FALSE(h.window->tooltip_visible());
  }
}

// Measures a one-word tooltip and a long one in the same way and compares their heights.
TEST(Tooltips, LongTextWrapsWithinTheBoxWidth) {
  const DesktopTheme light = DesktopTheme::make(ThemeMode::Light);
  std::uint32_t heights[2] = {0, 0};
  const std::string texts[2] = {"Indicators",
                                std::string("Choose which order-book columns the side panel shows, in which "
                                            "order, and whether the cumulative size is drawn as a bar")};
  for (int i = 0; i < 2; ++i) {
    TooltipScene scene{light, texts[i]};
    ui::testing::Harness h([&](ui::UiWindow&) { return scene.build(); }, {480, 200});
    h.ui.set_asset_source(ui_assets::EmbeddedAssets::fetch);
    show_tooltip(h);
    const ui::RgbaImage shot =
        ui::testing::screenshot(h.window->window(), i == 0 ? "tooltip_short" : "tooltip_wrapped");
    // The light palette's box is looked up here as plain white.
    const Extent box = extent_of(shot, ui::Rgba8{255, 255, 255, 255}, 0);
    ASSERT_GT(box.count, 100U);
    const float scale = h.window->window().scale_factor();
    EXPECT_LE(static_cast<float>(box.right - box.left + 1), 320.0F * scale);
    heights[i] = box.bottom - box.top + 1;
  }
  // With a short box of 30 rows, the long one would need at least 61.
  EXPECT_GT(heights[1], 2 * heights[0]) << "the long text runs onto further lines";
}

}  // namespace
}  // namespace torvelane::desktop_chrome
