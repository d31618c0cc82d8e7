// The frame of the active pane's chrome overlay: placement by kind, the
// scrim under the toolbar row, the closing blocker and the transition key.
#include "terminal_chrome/chrome_overlay_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "terminal_fixture.hpp"
#include "workspace_surface/chrome_overlays.hpp"

namespace torvelane::terminal_chrome {
namespace {

using testing::find;
using testing::Terminal;
using testing::TerminalLayout;
using workspace_surface::WorkspaceSurface;

// The offset is the anchor, held to at most window - panel - 8 and at least 0. A missing or
// non-finite anchor gives 0, so infinity does not end up at the right edge.
TEST(ChromeOverlayFrame, AnchoredPanelsKeepTheirRightEdgeEightPixelsInside) {
  struct Case {
    const char* name;
    std::optional<float> anchor;
    float window;
    float panel;
    float offset;
  };
  // Anchor 1000 in a window of 1100 gives 1100 - 168 - 8 = 924, and with the 309 px frame 783. In
  // the 170 px window the limit would be 170 - 168 - 8 = -6, so the offset stops at 0.
  const Case cases[] = {
      {"no anchor", std::nullopt, 1100, 168, 0},
      {"under its button", 300, 1100, 168, 300},
      {"near the right edge", 1000, 1100, 168, 924},
      {"a hovered group widens the frame and shifts it again", 1000, 1100, 309, 783},
      {"negative", -5, 1100, 168, 0},
      {"not a number", std::numeric_limits<float>::quiet_NaN(), 1100, 168, 0},
      {"infinite", std::numeric_limits<float>::infinity(), 1100, 168, 0},
      {"a window narrower than the panel and 8 px", 300, 170, 168, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chrome_overlay_anchor_offset(c.anchor, c.window, c.panel), c.offset);
  }
}

TEST(ChromeOverlayFrame, PanelWidthsByKind) {
  Terminal t;
  // The width of kind 2 depends on the hovered group, so it is set to none before the plain widths
  // are read.
  t.on_surface(
      0, 0, [](WorkspaceSurface& s) { s.hovered_timeframe_group = workspace_surface::NO_TIMEFRAME_GROUP; });
  const WorkspaceSurface& s = t.surface(0, 0).read();
  // Kinds 0 and 1 report no width, which a caller must tell apart from a width of zero.
  EXPECT_EQ(chrome_overlay_panel_width(s, 0), std::nullopt);
  EXPECT_EQ(chrome_overlay_panel_width(s, 1), std::nullopt);
  EXPECT_EQ(chrome_overlay_panel_width(s, 2), 168.0F);
  EXPECT_EQ(chrome_overlay_panel_width(s, 3), 300.0F);
  EXPECT_EQ(chrome_overlay_panel_width(s, 4), 168.0F);
  t.on_surface(0, 0, [](WorkspaceSurface& w) { w.hovered_timeframe_group = 1; });
  EXPECT_EQ(chrome_overlay_panel_width(t.surface(0, 0).read(), 2), 309.0F);
}

// Keeps the ids in the order heard, so a test can check how often a close was asked for as well as
// for which surface.
struct Closes {
  std::vector<ui::EntityId> surfaces;
};

// The listener holds a reference, so the Closes object must outlive the terminal; the test
// declares it first. The listener records and closes nothing, so the overlay stays open after a
// press until the test changes it.
TerminalOverlayListeners hearing(Closes& closes) {
  TerminalOverlayListeners listeners;
  listeners.chrome_overlay.close = [&closes](const ui::Entity<WorkspaceSurface>& s, ui::UiWindow&) {
    closes.surfaces.push_back(s.id());
  };
  return listeners;
}

TEST(ChromeOverlayFrame, ALeftPressOutsideClosesAndARightPressOrAPressInsideDoesNot) {
  Closes closes;
  Terminal t(TerminalLayout{{2}}, Terminal::sized({1100, 640}), {}, hearing(closes));
  // The transition's last frame at once: the panel where it comes to rest.
  t.ui.set_animations_enabled(false);
  t.on_surface(0, 0, [](WorkspaceSurface& s) {
    s.open_overlay =
        workspace_surface::chrome_overlay_code(workspace_surface::ChromeOverlayKind::ChartTypeMenu);
    s.chart_type_menu_anchor = workspace_surface::MenuAnchor{1000, 50, 120, 32};
  });
  t.frame();
  const ui::Div* scrim = find(t.root(), "chrome_overlay_scrim");
  const ui::Div* panel = find(t.root(), "chrome_overlay_panel");
  ASSERT_NE(scrim, nullptr);
  ASSERT_NE(panel, nullptr);
  EXPECT_FLOAT_EQ(scrim->bounds().origin.y, 86.0F);
  // The anchor at 1000 would push the 168 px panel past the window, so it is moved left to 924.
  EXPECT_FLOAT_EQ(panel->bounds().origin.x, 1100 - 168 - 8);
  EXPECT_EQ(find(t.root(), "chrome_overlay_closing_blocker"), nullptr);

  // A dialog's header padding: inside the panel, on no row.
  t.on_surface(0, 0, [](WorkspaceSurface& s) { s.open_overlay = 1; });
  t.frame();
  // Looked up again because the dialog has another place than the menu drawn before it.
  panel = find(t.root(), "chrome_overlay_panel");
  ASSERT_NE(panel, nullptr);
  t.press({panel->bounds().origin.x + 3, panel->bounds().origin.y + 3});
  // This press is outside the panel, at the very point used for the left press below, so the
  // button alone makes the difference.
  t.press({1060, 600}, ui::MouseButton::Right);
  t.frame();
  EXPECT_TRUE(closes.surfaces.empty());
  t.press({1060, 600});
  t.frame();
  ASSERT_EQ(closes.surfaces.size(), 1U);
  EXPECT_EQ(closes.surfaces[0], t.surface(0, 0).id());

  // While closing, the blocker covers the panel: its rows hear nothing.
  t.on_surface(0, 0, [](WorkspaceSurface& s) {
    // Set by hand, since the recording listener leaves the surface untouched.
    s.overlay_closing = true;
    s.overlay_generation += 1;
  });
  t.frame();
  const ui::Div* blocker = find(t.root(), "chrome_overlay_closing_blocker");
  ASSERT_NE(blocker, nullptr);
  panel = find(t.root(), "chrome_overlay_panel");
  ASSERT_NE(panel, nullptr);
  // Everything inside the panel's 1 px border.
  const ui::Bounds inner = blocker->bounds();
  const ui::Bounds outer = panel->bounds();
  // The border takes 1 px on each side, so the origin moves in by 1 and the size shrinks by 2.
  EXPECT_FLOAT_EQ(inner.origin.x, outer.origin.x + 1);
  EXPECT_FLOAT_EQ(inner.origin.y, outer.origin.y + 1);
  EXPECT_FLOAT_EQ(inner.size.width, outer.size.width - 2);
  EXPECT_FLOAT_EQ(inner.size.height, outer.size.height - 2);

  // Only the active pane's overlay is framed.
  t.on_surface(0, 0, [](WorkspaceSurface& s) { s.open_overlay = workspace_surface::NO_CHROME_OVERLAY; });
  // Pane 1 has an open overlay while pane 0 is still active, so nothing is framed. Changing the
  // active pane alone then brings up the scrim.
  t.on_surface(0, 1, [](WorkspaceSurface& s) { s.open_overlay = 0; });
  t.frame();
  EXPECT_EQ(find(t.root(), "chrome_overlay_scrim"), nullptr);
  t.act([](workspace_tabs::TerminalApp& app, auto&) { app.tabs[0].active_pane = 1; });
  t.frame();
  EXPECT_NE(find(t.root(), "chrome_overlay_scrim"), nullptr);
}

TEST(ChromeOverlayFrame, DialogsAreCentredAndTheTypedTimeframeSitsSixtyFourPixelsDown) {
  Terminal t(TerminalLayout{{1}}, Terminal::sized({1100, 640}));
  // Without animation the first frame already shows the panel at rest, so its bounds can be
  // compared at once.
  t.ui.set_animations_enabled(false);
  t.on_surface(0, 0, [](WorkspaceSurface& s) { s.open_overlay = 3; });
  t.frame();
  const ui::Div* panel = find(t.root(), "chrome_overlay_panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_FLOAT_EQ(panel->bounds().origin.y, 86.0F + 64.0F);
  // Half a pixel is allowed, as a centred panel may have its edges rounded to whole pixels.
  EXPECT_NEAR(panel->bounds().origin.x + panel->bounds().size.width / 2, 550.0F, 0.5F);

  t.on_surface(0, 0, [](WorkspaceSurface& s) { s.open_overlay = 1; });
  t.frame();
  panel = find(t.root(), "chrome_overlay_panel");
  ASSERT_NE(panel, nullptr);
  const ui::Bounds b = panel->bounds();
  EXPECT_NEAR(b.origin.x + b.size.width / 2, 550.0F, 0.5F);
  // The dialog is centred in the space under the toolbar row, not in the window: 86 + 554 / 2 =
  // 363 rather than 320.
  EXPECT_NEAR(b.origin.y + b.size.height / 2, 86.0F + (640.0F - 86.0F) / 2, 0.5F);
}

}  // namespace
}  // namespace torvelane::terminal_chrome
