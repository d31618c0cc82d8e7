// The window's own toolbar and overlay dismissals, pressed in a real
// terminal window.
#include "terminal_chrome/overlay_commands.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "terminal_fixture.hpp"

namespace torvelane::terminal_chrome {
namespace {

using testing::find;
using testing::Terminal;
using testing::TerminalLayout;
using workspace_tabs::TerminalApp;

// Draws a frame first, so that a control which appeared through the previous press can be found
// and has current bounds. The assertion returns from this helper only; the calling test goes on
// after a missing element.
void press_centre(Terminal& t, std::string_view name) {
  t.frame();
  const ui::Div* div = find(t.root(), name);
  ASSERT_NE(div, nullptr) << name;
  const ui::Bounds b = div->bounds();
  t.press({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2});
}

TEST(OverlayCommands, TheDrawingToolbarCollapsesAndExpands) {
  Terminal t(TerminalLayout{{1}});
  press_centre(t, "drawing_toolbar_collapse");
  EXPECT_TRUE(t.state().drawing_toolbar_collapsed);
  press_centre(t, "drawing_toolbar_expand");
  EXPECT_FALSE(t.state().drawing_toolbar_collapsed);
}

TEST(OverlayCommands, TheSettingsScrimEmptiesItsSlotOnlyFromOutsideThePanel) {
  // The listeners must be handed to the Terminal's constructor, before there is an app to point
  // at. The closure therefore shares this weak handle, which is filled in once the terminal exists
  // and before anything is pressed.
  auto app = std::make_shared<ui::WeakEntity<TerminalApp>>();
  TerminalOverlayListeners listeners;
  listeners.chart_settings_menu.dismiss = [app](ui::UiWindow& w) {
    terminal_overlay_commands(*app).chart_settings_menu.dismiss(w);
  };
  Terminal t(TerminalLayout{{1}}, Terminal::sized({1100, 640}), {}, std::move(listeners));
  *app = t.app.downgrade();
  t.act([&](TerminalApp& a, auto&) {
    workspace_tabs::ChartMenuRequest request;
    request.workspace_id = a.tabs[0].workspace_id;
    request.pane_id = a.tabs[0].panes[0].pane_id;
    request.position = {200, 200};
    a.chart_settings_menu = request;
  });
  t.frame();
  const ui::Div* panel = find(t.root(), "chart_settings_menu");
  ASSERT_NE(panel, nullptr);
  // Two pixels inside the panel's corner must leave the request in place, while (1000, 600), still
  // inside the 1100 by 640 window, must clear it.
  t.press({panel->bounds().origin.x + 2, panel->bounds().origin.y + 2});
  EXPECT_TRUE(t.state().chart_settings_menu);
  t.press({1000, 600});
  EXPECT_FALSE(t.state().chart_settings_menu);
}

}  // namespace
}  // namespace torvelane::terminal_chrome
