// The chart toolbar's clicks in an offscreen terminal window: the theme
// toggle re-themes every pane of every tab, and a toolbar click stays in the
// toolbar.
#include "terminal_chrome/theme_toggle.hpp"

#include <gtest/gtest.h>

#include "native_ui/palette_colors.hpp"
#include "terminal_fixture.hpp"
#include "test_support.hpp"
#include "workspace_surface/chrome_overlays.hpp"

namespace torvelane::terminal_chrome {
namespace {

using terminal_ui::ThemeMode;
using testing::find;
using testing::Terminal;
using testing::TerminalLayout;
using workspace_tabs::TerminalApp;

void click_on(Terminal& t, std::string_view id) {
  const ui::Div* div = find(t.root(), id);
  ASSERT_NE(div, nullptr) << id;
  const ui::Bounds b = div->bounds();
  const ui::Point p{b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
  t.window->window().dispatch_input(ui::MouseDownEvent{ui::MouseButton::Left, p, {}, 1});
  t.window->window().dispatch_input(ui::MouseUpEvent{ui::MouseButton::Left, p, {}, 1});
}

std::vector<ThemeMode> pane_modes(const Terminal& t) {
  std::vector<ThemeMode> modes;
  for (const auto& tab : t.state().tabs)
    for (const auto& pane : tab.panes)
      modes.push_back(pane.surface.read().theme.mode);
  return modes;
}

// The window and each of its panes in the light theme, as a window that
// started light would be.
void start_light(Terminal& t) {
  const terminal_ui::DesktopTheme light = terminal_ui::DesktopTheme::make(ThemeMode::Light);
  t.act([&](TerminalApp& app, auto&) { app.theme = light; });
  for (std::size_t tab = 0; tab < t.state().tabs.size(); ++tab)
    for (std::size_t pane = 0; pane < t.state().tabs[tab].panes.size(); ++pane)
      t.surface(tab, pane).update(
          [&](workspace_surface::WorkspaceSurface& s, workspace_surface::WorkspaceSurface::Context& cx) {
            s.apply_theme(light, cx);
          });
}

TEST(ThemeToggle, TheOtherThemeReachesEveryPaneOfEveryTabShownOrHidden) {
  Terminal t(TerminalLayout{{2, 1}, {"MNQ", "ES"}});
  start_light(t);
  t.frame();
  const ui::RgbaImage before = t.screenshot("theme_toggle_before_light");

  click_on(t, "theme_toggle");
  EXPECT_EQ(t.state().theme.mode, ThemeMode::Dark);
  // The second tab is hidden; its pane follows all the same.
  EXPECT_EQ(pane_modes(t), (std::vector<ThemeMode>{ThemeMode::Dark, ThemeMode::Dark, ThemeMode::Dark}));
  t.frame();
  const ui::RgbaImage after = t.screenshot("theme_toggle_after_dark");
  // The toolbar row's fill follows the window's theme.
  const auto surface_pixel = [&](const terminal_ui::DesktopTheme& theme) {
    return ui::testing::opaque_pixel(native_ui::hsla_from_rgba(theme.surface));
  };
  EXPECT_LE(ui::testing::channel_distance(before.pixel(760, 64),
                                          surface_pixel(terminal_ui::DesktopTheme::make(ThemeMode::Light))),
            2);
  EXPECT_LE(ui::testing::channel_distance(after.pixel(760, 64), surface_pixel(t.state().theme)), 2);

  click_on(t, "theme_toggle");
  EXPECT_EQ(t.state().theme.mode, ThemeMode::Light);
  EXPECT_EQ(pane_modes(t), (std::vector<ThemeMode>{ThemeMode::Light, ThemeMode::Light, ThemeMode::Light}));
}

TEST(ThemeToggle, AToolbarClickStaysInTheToolbar) {
  Terminal t(TerminalLayout{{2}});
  t.frame();
  t.act([](TerminalApp& app, auto& cx) { (void)app.make_pane_active(10, 1, cx); });
  t.frame();
  const std::uint64_t generation = t.state().tabs[0].generation;
  click_on(t, "theme_toggle");
  t.frame();
  click_on(t, "instrument_selector");
  t.frame();
  // The overlay opened on the active pane; no pane saw a press.
  EXPECT_EQ(t.surface(0, 0).read().open_overlay,
            workspace_surface::chrome_overlay_code(workspace_surface::ChromeOverlayKind::InstrumentSelector));
  EXPECT_EQ(t.surface(0, 1).read().open_overlay, workspace_surface::NO_CHROME_OVERLAY);
  EXPECT_EQ(t.state().tabs[0].active_pane, 0U);
  EXPECT_EQ(t.state().tabs[0].generation, generation);
  EXPECT_FALSE(t.surface(0, 0).read().activation_requested);
  EXPECT_FALSE(t.surface(0, 1).read().activation_requested);
}

}  // namespace
}  // namespace torvelane::terminal_chrome
