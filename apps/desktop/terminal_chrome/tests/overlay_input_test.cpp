// Keys and clicks while menus open and close, through the window as the
// platform delivers them: after every step each overlay that would take the
// keyboard is drawn, and each drawn overlay is one the record holds open. A
// layer that takes keys while nothing of it shows would leave the user
// typing into a menu they cannot see.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal_chrome/window_action_listeners.hpp"
#include "terminal_fixture.hpp"
#include "workspace_surface/chrome_overlays.hpp"

namespace torvelane::terminal_chrome {
namespace {

using testing::find;
using testing::Terminal;
using testing::TerminalLayout;
using workspace_tabs::TabDragPhase;
using workspace_tabs::TerminalApp;

const ui::Div* find_numbered(const ui::Element& root, std::string_view name, std::uint64_t number) {
  const ui::Div* found = nullptr;
  testing::walk(root, [&](const ui::Element& e) {
    const auto* div = dynamic_cast<const ui::Div*>(&e);
    if (found == nullptr && div != nullptr && div->element_id() && div->element_id()->name == name &&
        div->element_id()->numbered && div->element_id()->number == number)
      found = div;
  });
  return found;
}

ui::Point centre(const ui::Div& div) {
  return {div.bounds().origin.x + div.bounds().size.width / 2,
          div.bounds().origin.y + div.bounds().size.height / 2};
}

struct Driven {
  Terminal t{TerminalLayout{{1, 1}, {"MNQ", "ES"}}};

  Driven() {
    t.show_bars(0, 0);
    t.show_bars(1, 0);
    t.frame();
  }
  ui::Window& window() { return t.window->window(); }
  void key(std::string_view stroke) {
    window().dispatch_input(ui::KeyDownEvent{*ui::parse_keystroke(stroke), {}, false});
  }
  void click(std::string_view element) {
    const ui::Div* div = find(t.root(), element);
    ASSERT_NE(div, nullptr) << element;
    t.press(centre(*div));
  }
  void right_press(ui::Point at) { t.press(at, ui::MouseButton::Right); }

  // Drawn and held open agree for every layer that takes input.
  void expect_drawn_as_held(const std::string& when) {
    t.frame();
    const TerminalApp& app = t.state();
    const ui::Element& root = t.root();
    const auto drawn = [&](std::string_view id) { return find(root, id) != nullptr; };
    EXPECT_EQ(app.chart_context_menu.has_value(),
              drawn("chart_context_menu_scrim") || drawn("price_axis_menu_scrim"))
        << when;
    EXPECT_EQ(app.chart_settings_menu.has_value(), drawn("chart_settings_menu_scrim")) << when;
    EXPECT_EQ(app.account_menu_open, drawn("account_menu_scrim")) << when;
    EXPECT_EQ(app.about_open, drawn("about_dialog_scrim")) << when;
    const workspace_tabs::WorkspaceTab& tab = app.tabs[app.active_tab];
    const workspace_surface::WorkspaceSurface& active = tab.panes[tab.active_pane].surface.read();
    EXPECT_EQ(active.open_overlay != workspace_surface::NO_CHROME_OVERLAY, drawn("chrome_overlay_scrim"))
        << when;
    // An overlay of a pane that is not shown takes no key: only the active
    // pane's can be open.
    for (const workspace_tabs::WorkspaceTab& other : app.tabs)
      for (const auto& pane : other.panes)
        if (&pane.surface.read() != &active)
          EXPECT_EQ(pane.surface.read().open_overlay, workspace_surface::NO_CHROME_OVERLAY) << when;
  }
};

TEST(OverlayInput, EscapeDuringAnOpeningLeavesNoHiddenOverlay) {
  Driven d;
  d.click("chart_type_selector");
  d.key("escape");
  d.expect_drawn_as_held("Escape before the opening frame");
  d.click("series_selector");
  d.t.frame();
  d.key("escape");
  d.key("escape");
  d.expect_drawn_as_held("Escape twice during the timeframe menu's opening");
  // What stays drawn still takes its keys: one more Escape closes it.
  d.key("escape");
  d.expect_drawn_as_held("a last Escape");
}

TEST(OverlayInput, AClickOutsideDuringAFlyoutClosesWhatIsDrawn) {
  Driven d;
  d.click("series_selector");
  d.t.frame();
  d.key("right");
  d.expect_drawn_as_held("the timeframe flyout open");
  ASSERT_NE(d.t.surface(0, 0).read().hovered_timeframe_group, workspace_surface::NO_TIMEFRAME_GROUP);
  d.t.press({550, 420});
  d.expect_drawn_as_held("a press on the chart outside the menu");
  // The chart under the scrim did not take the press as a drawing click.
  d.key("down");
  d.key("enter");
  d.expect_drawn_as_held("keys after the click");
}

TEST(OverlayInput, ClosingTheMenusTabOrOpeningAnotherMenuKeepsDrawnAndHeldTogether) {
  Driven d;
  d.right_press({550, 300});
  d.expect_drawn_as_held("the context menu open");
  ASSERT_TRUE(d.t.state().chart_context_menu.has_value());
  // The tab whose pane the menu belongs to goes (its close shortcut).
  d.t.act([&](TerminalApp& app, TerminalContext& cx) {
    close_workspace_in_window(app, app.tabs[app.active_tab].workspace_id, *d.t.window, cx);
  });
  d.expect_drawn_as_held("the menu's tab closed");
  d.key("escape");
  d.expect_drawn_as_held("Escape after the tab closed");
  EXPECT_FALSE(d.t.state().chart_context_menu.has_value());

  // The account menu, then a chart menu over it.
  d.click("workspace_profile_region");
  d.expect_drawn_as_held("the account menu open");
  d.right_press({550, 300});
  d.expect_drawn_as_held("a right press while the account menu is open");
}

TEST(OverlayInput, ATabDragWhileADialogIsOpenStartsNothingUnderIt) {
  Driven d;
  d.t.act([](TerminalApp& app, TerminalContext& cx) {
    app.about_open = true;
    cx.notify();
  });
  d.t.frame();
  const std::uint64_t second = d.t.state().tabs[1].workspace_id;
  const ui::Div* tab = find_numbered(d.t.root(), "workspace_tab", second);
  ASSERT_NE(tab, nullptr);
  const ui::Point from = centre(*tab);
  d.window().dispatch_input(ui::MouseDownEvent{ui::MouseButton::Left, from, {}, 1});
  for (float dx = 10; dx <= 120; dx += 10)
    d.window().dispatch_input(ui::MouseMoveEvent{{from.x - dx, from.y}, ui::MouseButton::Left, {}});
  d.window().dispatch_input(ui::MouseUpEvent{ui::MouseButton::Left, {from.x - 120, from.y}, {}, 1});
  d.expect_drawn_as_held("a tab drag under the About dialog");
  EXPECT_EQ(d.t.state().drag_state.phase, TabDragPhase::None);
  EXPECT_EQ(d.t.state().tabs[1].workspace_id, second);
  d.key("escape");
  d.expect_drawn_as_held("Escape closes About");
  EXPECT_FALSE(d.t.state().about_open);
}

}  // namespace
}  // namespace torvelane::terminal_chrome
