/*
 * Checks the floating panel and the divider line drawn in it, once by layout and presses and once
 * by style. The first test puts both inside a scrim that fills the window, then sends mouse events
 * and counts the presses that reach the scrim. The second builds them without a window and
 * compares their colours, border and corner radius with the expected values in the dark and the
 * light theme.
 */
#include "terminal_chrome/menu_panel.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "native_ui/palette_colors.hpp"
#include "ui_harness.hpp"

namespace torvelane::terminal_chrome {
namespace {

using native_ui::hsla_from_rgba;
using terminal_ui::DesktopTheme;
using terminal_ui::ThemeMode;

TEST(MenuPanel, SitsWhereAskedAndKeepsPressesFromTheScrim) {
  const DesktopTheme theme = DesktopTheme::make(ThemeMode::Dark);
  int scrim_presses = 0;
  // Both pointers are taken before ownership moves into the tree, so they are good only while the
  // harness keeps that tree. The bounds are read before any event is sent.
  const ui::Div* panel = nullptr;
  const ui::Div* divider = nullptr;
  ui::testing::Harness h(
      [&](ui::UiWindow&) {
        ui::Div scrim = ui::div();
        scrim.size(ui::percent(100), ui::percent(100));
        for (ui::MouseButton b : {ui::MouseButton::Left, ui::MouseButton::Right, ui::MouseButton::Middle})
          scrim.on_mouse_down(
              b, [&](const ui::MouseDownEvent&, ui::UiWindow&, ui::EventControl&) { ++scrim_presses; });
        auto menu = std::make_unique<ui::Div>(render_floating_panel("account_menu", 10, 20, 228, theme));
        menu->child(ui::div().h(ui::px(30)));
        auto line = std::make_unique<ui::Div>(render_divider_line(theme));
        divider = line.get();
        menu->child(ui::AnyElement(std::move(line)));
        menu->child(ui::div().h(ui::px(30)));
        panel = menu.get();
        scrim.child(ui::AnyElement(std::move(menu)));
        return ui::into_element(std::move(scrim));
      },
      {300, 200});
  const ui::Bounds b = panel->bounds();
  EXPECT_FLOAT_EQ(b.left(), 10.0F);
  // The asked width includes the borders: 10 + 228 = 238 for the right edge, and 228 - 2 = 226 is
  // left for the divider. The height adds up as 30 + 1 + 30 + 2 = 63.
  EXPECT_FLOAT_EQ(b.right(), 238.0F);
  EXPECT_FLOAT_EQ(b.top(), 20.0F);
  EXPECT_FLOAT_EQ(b.size.height, 63.0F) << "its rows and the 1 px borders";
  EXPECT_FLOAT_EQ(divider->bounds().size.height, 1.0F);
  EXPECT_FLOAT_EQ(divider->bounds().size.width, 226.0F);

  for (ui::MouseButton button : {ui::MouseButton::Left, ui::MouseButton::Right, ui::MouseButton::Middle}) {
    h.send(ui::MouseDownEvent{button, {100, 40}, {}, 1});
    h.send(ui::MouseUpEvent{button, {100, 40}, {}, 1});
  }
  EXPECT_EQ(scrim_presses, 0);
  h.send(ui::MouseDownEvent{ui::MouseButton::Left, {280, 150}, {}, 1});
  EXPECT_EQ(scrim_presses, 1) << "outside the panel the scrim hears the press";
}

TEST(MenuPanel, BorderAndDividerAreTheInkAtItsDividerAlpha) {
  struct Case {
    ThemeMode mode;
    float ink;
    float alpha;
  };
  for (const Case& c :
       {Case{ThemeMode::Dark, 240.0F / 255.0F, 0.08F}, Case{ThemeMode::Light, 20.0F / 255.0F, 0.06F}}) {
    const DesktopTheme theme = DesktopTheme::make(c.mode);
    ui::Div panel = render_floating_panel("chart_context_menu", 0, 0, 100, theme);
    const ui::Style& s = panel.style_ref();
    EXPECT_NEAR(s.border_color.l, c.ink, 1e-5);
    EXPECT_FLOAT_EQ(s.border_color.a, c.alpha);
    EXPECT_EQ(s.border_widths.top, 1.0F);
    EXPECT_EQ(s.corner_radii.top_left, MENU_PANEL_RADIUS);
    ASSERT_TRUE(s.background);
    EXPECT_EQ(s.background->solid, hsla_from_rgba(theme.surface_secondary));
    ui::Div line = render_divider_line(theme);
    // The loop keeps the last child, and a last child that is not a Div leaves null for the
    // assertion below. The colour is read from this child, not from the outer element.
    const ui::Div* inner = nullptr;
    line.for_each_child([&](const ui::Element& e) { inner = dynamic_cast<const ui::Div*>(&e); });
    ASSERT_NE(inner, nullptr);
    ASSERT_TRUE(inner->style_ref().background);
    EXPECT_EQ(inner->style_ref().background->solid, s.border_color);
  }
}

}  // namespace
}  // namespace torvelane::terminal_chrome
