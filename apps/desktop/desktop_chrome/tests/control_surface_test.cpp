/*
 * Checks the button styling at two levels: the style values set on a control, and the pixels a
 * real window draws. The style test walks a table of states and needs no window. The others build
 * elements inside a harness, keep raw pointers to them, run a frame so that they get bounds, and
 * then use those bounds to aim the pointer or to pick a pixel. Expected greys are written as
 * lightness values and turned into 8-bit levels before they are compared.
 */
#include "desktop_chrome/control_surface.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "native_ui/palette_colors.hpp"
#include "test_support.hpp"
#include "ui_harness.hpp"

namespace torvelane::desktop_chrome {
namespace {

using native_ui::hsla_from_rgba;
using terminal_ui::DesktopTheme;
using terminal_ui::ThemeMode;

// Makes a named control with an icon, a label and a click handler that does nothing, then passes
// it through style_control_surface, so the tests see the result of the real styling.
native_ui::Control surface(std::string_view name, const DesktopTheme& theme, bool selected, bool enabled) {
  native_ui::Control c = native_ui::stateful_div_with_name_id(name);
  c.set_icon(ui_assets::Icon(ui_assets::UiIcon::Settings));
  c.label = std::string(name);
  c.on_click = [](const ui::ClickEvent&, ui::UiWindow&) {};
  return style_control_surface(std::move(c), theme, selected, enabled);
}

// Reads the style straight from the control's base element, before any render, so a failure here
// points at style_control_surface and not at layout or drawing.
TEST(ControlSurface, ForegroundAndFillByState) {
  struct Case {
    ThemeMode mode;
    bool selected;
    bool enabled;
    // A pointer to member, so a row can name a theme colour before the theme for its mode has been
    // made.
    ui::Rgba DesktopTheme::*foreground;
    // Lightness of the expected fill; nullopt means that the style must have no background at all.
    std::optional<float> fill_lightness;
  };
  const Case cases[] = {
      {ThemeMode::Light, false, true, &DesktopTheme::icon, std::nullopt},
      {ThemeMode::Light, true, true, &DesktopTheme::icon_active, 0.9539F},
      {ThemeMode::Light, true, false, &DesktopTheme::text_muted, 0.9539F},
      {ThemeMode::Light, false, false, &DesktopTheme::text_muted, std::nullopt},
      {ThemeMode::Dark, false, true, &DesktopTheme::icon, std::nullopt},
      {ThemeMode::Dark, true, true, &DesktopTheme::icon_active, 0.1992F},
      {ThemeMode::Dark, true, false, &DesktopTheme::text_muted, 0.1992F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "dark " << (c.mode == ThemeMode::Dark) << " selected " << c.selected
                                      << " enabled " << c.enabled);
    const DesktopTheme theme = DesktopTheme::make(c.mode);
    native_ui::Control control = surface("c", theme, c.selected, c.enabled);
    EXPECT_EQ(control.theme, std::optional<DesktopTheme>(theme));
    EXPECT_EQ(control.backdrop, std::optional<ui::Rgba>(theme.surface));
    EXPECT_EQ(control.has(native_ui::CONTROL_SELECTED), c.selected);
    const ui::Style& style = control.base.style_ref();
    EXPECT_EQ(style.height.kind, ui::Length::Kind::Px);
    EXPECT_FLOAT_EQ(style.height.value, CONTROL_SURFACE_HEIGHT);
    ASSERT_TRUE(style.text.color);
    EXPECT_EQ(*style.text.color, hsla_from_rgba(theme.*c.foreground));
    // Rows without a fill stop here, since the checks below read the background's value.
    if (!c.fill_lightness) {
      EXPECT_FALSE(style.background);
      continue;
    }
    ASSERT_TRUE(style.background);
    const ui::Hsla fill = style.background->solid;
    // The table gives four decimals, so the comparison allows a difference of 0.0001.
    EXPECT_NEAR(fill.l, *c.fill_lightness, 1e-4);
    // Zero saturation means a pure grey, and alpha 1 shows that the translucent palette colour was
    // flattened.
    EXPECT_EQ(fill.s, 0.0F);
    EXPECT_EQ(fill.a, 1.0F);
  }
}

// Builds a bar with the three caption buttons at its right end and remembers where each one is.
// The harness calls build again for new renders, so the object and its theme must outlive the
// harness.
struct TitleBar {
  // Minimize, maximize and close, in that order. The element tree owns the divs, so the pointers
  // hold only while the tree of the latest build lives.
  std::vector<ui::Div*> shown;
  const DesktopTheme* theme = nullptr;
  // Switches the middle button to the restore icon and label; its id and area stay the same.
  bool maximized = false;
  ui::AnyElement build() {
    // Drops the pointers of the previous build before new ones are added, which keeps the indexes
    // 0 to 2 right.
    shown.clear();
    const WindowButton buttons[] = {
        {"workspace_window_minimize", "Minimize window", WindowButtonKind::Minimize,
         ui_assets::UiIcon::WindowMinimize, ui::WindowControlArea::Minimize, false},
        {"workspace_window_maximize", maximized ? "Restore window" : "Maximize window",
         WindowButtonKind::Maximize,
         maximized ? ui_assets::UiIcon::WindowRestore : ui_assets::UiIcon::WindowMaximize,
         ui::WindowControlArea::Maximize, false},
        {"workspace_window_close", "Close window", WindowButtonKind::Close, ui_assets::UiIcon::WindowClose,
         ui::WindowControlArea::Close, true},
    };
    ui::Div bar = ui::div();
    bar.flex_row().size(ui::percent(100), ui::px(36)).bg(hsla_from_rgba(theme->surface_secondary));
    bar.style([](ui::Style& s) { s.justify = ui::Justify::End; });
    for (const WindowButton& b : buttons) {
      auto d = std::make_unique<ui::Div>(title_bar_button(b, *theme));
      // The address is taken before ownership moves into the bar; moving the unique_ptr does not
      // move the div itself.
      shown.push_back(d.get());
      bar.child(ui::AnyElement(std::move(d)));
    }
    return ui::into_element(std::move(bar));
  }
};

// Hovers the maximize and close buttons in turn and compares one background pixel of each with the
// expected fill.
TEST(TitleBarButton, HoverFillsAndScreenshotsInBothModes) {
  for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
    SCOPED_TRACE(mode == ThemeMode::Light ? "light" : "dark");
    const DesktopTheme theme = DesktopTheme::make(mode);
    // The dark pass also shows the window as maximized, so the two modes together cover both icons
    // of the middle button.
    TitleBar bar{{}, &theme, mode == ThemeMode::Dark};
    ui::testing::Harness h([&](ui::UiWindow&) { return bar.build(); }, {200, 36});
    h.ui.set_asset_source(ui_assets::EmbeddedAssets::fetch);
    h.frame();
    ASSERT_EQ(bar.shown.size(), 3U);
    EXPECT_FLOAT_EQ(bar.shown[0]->bounds().size.width, TITLE_BAR_BUTTON_WIDTH);
    EXPECT_FLOAT_EQ(bar.shown[0]->bounds().size.height, 36.0F);
    // Moves the pointer onto button i, runs a frame so the hover style is applied, and returns a
    // pixel from the saved picture. The bounds are read again after the shot because drawing may
    // have rebuilt the bar.
    const auto pixel_at = [&](std::size_t i, const char* name) {
      h.send(ui::MouseMoveEvent{bar.shown[i]->bounds().center(), std::nullopt, {}});
      h.frame();
      const ui::RgbaImage shot = ui::testing::screenshot(h.window->window(), name);
      const float scale = h.window->window().scale_factor();
      const ui::Bounds b = bar.shown[i]->bounds();
      // Takes a point 3 px in from the corner, clear of the centred 14 px icon, and scales it to
      // image pixels. In the 200 px window the maximize button starts at 200 - 2 * 46 = 108, so at
      // scale 2 the pixel is (222, 6).
      return shot.pixel(static_cast<std::uint32_t>((b.left() + 3) * scale),
                        static_cast<std::uint32_t>((b.top() + 3) * scale));
    };
    const ui::Rgba8 hover = pixel_at(
        1, mode == ThemeMode::Light ? "title_bar_light_hover_maximize" : "title_bar_dark_hover_restore");
    const float grey = mode == ThemeMode::Light ? 0.9488F : 0.1619F;
    // Light gives 0.9488 * 255 = 241.9, so level 242; dark gives 41.3, so level 41.
    const auto level = static_cast<std::uint8_t>(std::lround(grey * 255.0F));
    EXPECT_EQ(hover, (ui::Rgba8{level, level, level, 255}));
    const ui::Rgba8 close =
        pixel_at(2, mode == ThemeMode::Light ? "title_bar_light_hover_close" : "title_bar_dark_hover_close");
    EXPECT_EQ(close, ui::testing::opaque_pixel(hsla_from_rgba(theme.danger)));
  }
}

// The buttons have no click handlers, so a close request can come only from the window control
// area under the pointer.
TEST(TitleBarButton, PressingTheCloseButtonAsksTheWindowToClose) {
  const DesktopTheme theme = DesktopTheme::make(ThemeMode::Light);
  TitleBar bar{{}, &theme, false};
  ui::testing::Harness h([&](ui::UiWindow&) { return bar.build(); }, {200, 36});
  h.ui.set_asset_source(ui_assets::EmbeddedAssets::fetch);
  h.frame();
  int asked = 0;
  // Counts the requests and answers false, so that the window is not closed during the test.
  auto keep_open = h.window->on_should_close([&](ui::UiWindow&) {
    ++asked;
    return false;
  });
  // The two other buttons are clicked first, while the count must still be 0; the close button
  // then has to raise it to exactly 1.
  h.click(bar.shown[0]->bounds().center());
  h.click(bar.shown[1]->bounds().center());
  EXPECT_EQ(asked, 0) << "the other buttons are not the close area";
  h.click(bar.shown[2]->bounds().center());
  EXPECT_EQ(asked, 1);
}

// Renders the four combinations of selected and enabled side by side, and checks the height and
// fill of the one that is both.
TEST(ControlSurface, ScreenshotOfStatesInBothModes) {
  for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
    const DesktopTheme theme = DesktopTheme::make(mode);
    std::vector<ui::Div*> shown;
    ui::testing::Harness h(
        [&](ui::UiWindow& w) {
          shown.clear();
          ui::Div panel = ui::div();
          panel.bg(hsla_from_rgba(theme.surface)).size(ui::percent(100), ui::percent(100));
          panel.flex_row().gap(ui::px(8)).p(ui::px(8)).style([](ui::Style& s) {
            s.align_items = ui::Align::Start;
            s.text.font_family = "HK Grotesk";
            s.text.font_size = ui::px(13);
          });
          // Each pair is selected, then enabled, in the same order as the names below; index 1 is
          // the control checked after the shot.
          const std::pair<bool, bool> states[] = {{false, true}, {true, true}, {true, false}, {false, false}};
          const char* names[] = {"Resting", "Selected", "Selected off", "Off"};
          for (std::size_t i = 0; i < 4; ++i) {
            // Rendering turns the control into a div. It is kept on the heap so that its address
            // stays valid for reading the bounds after layout.
            auto d = std::make_unique<ui::Div>(
                surface(names[i], theme, states[i].first, states[i].second).render(w));
            shown.push_back(d.get());
            panel.child(ui::AnyElement(std::move(d)));
          }
          return ui::into_element(std::move(panel));
        },
        {440, 48});
    h.ui.set_asset_source(ui_assets::EmbeddedAssets::fetch);
    h.frame();
    const ui::RgbaImage shot = ui::testing::screenshot(
        h.window->window(), mode == ThemeMode::Light ? "control_surface_light" : "control_surface_dark");
    const float scale = h.window->window().scale_factor();
    const ui::Bounds selected = shown[1]->bounds();
    EXPECT_FLOAT_EQ(selected.size.height, CONTROL_SURFACE_HEIGHT);
    const float grey = mode == ThemeMode::Light ? 0.9539F : 0.1992F;
    // Light gives 0.9539 * 255 = 243.2, so level 243; dark gives 50.8, so level 51.
    const auto level = static_cast<std::uint8_t>(std::lround(grey * 255.0F));
    EXPECT_EQ(shot.pixel(static_cast<std::uint32_t>((selected.left() + 2) * scale),
                         static_cast<std::uint32_t>((selected.top() + 2) * scale)),
              (ui::Rgba8{level, level, level, 255}));
  }
}

}  // namespace
}  // namespace torvelane::desktop_chrome
