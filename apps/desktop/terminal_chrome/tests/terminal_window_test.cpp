// The terminal window's frame: the upkeep each render does before it builds
// anything, and what it builds, in an offscreen window with real panes.
#include "terminal_chrome/terminal_window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal_fixture.hpp"
#include "test_support/stderr_capture.hpp"

namespace torvelane::terminal_chrome {
namespace {

using testing::find;
using testing::Terminal;
using testing::TerminalLayout;
using workspace_tabs::TabDragPhase;
using workspace_tabs::TerminalApp;

ui::WindowOptions opening(bool active) {
  ui::WindowOptions options = Terminal::sized({1100, 640});
  options.focus = active;
  return options;
}

TEST(TerminalWindow, AProfileRefreshIsAskedOnceAtEachActivationEdgeTheMenuAskedFor) {
  // Each step: whether the profile action ran before it, the window's
  // activation for the frame, and the refreshes asked so far.
  struct Step {
    bool profile_action;
    bool active;
    int refreshes;
  };
  struct Case {
    const char* name;
    bool opens_active;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"the first frame of an active window is no edge",
       true,
       {{true, true, 0}, {false, true, 0}, {false, false, 0}, {false, true, 1}, {false, true, 1}}},
      {"a window that opens inactive has its first edge when activated",
       false,
       {{true, false, 0}, {false, true, 1}, {false, false, 1}, {false, true, 1}}},
      {"one edge per action", true, {{true, false, 0}, {false, true, 1}, {true, false, 1}, {false, true, 2}}},
      {"no action, no refresh", true, {{false, false, 0}, {false, true, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t(TerminalLayout{}, opening(c.opens_active));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (step.profile_action)
        t.act([](TerminalApp& app, auto&) { app.profile_refresh_on_activation = true; });
      t.window->window().set_offscreen_active(step.active);
      t.frame();
      EXPECT_EQ(t.account.refreshes, step.refreshes) << "step " << i;
      EXPECT_EQ(t.state().window_was_active, step.active) << "step " << i;
    }
  }
}

TEST(TerminalWindow, ARefusedProfileRefreshIsReportedAndClearsTheRequest) {
  Terminal t(TerminalLayout{}, opening(false), {}, [](testing::TestAccount& a) {
    a.refusal = desktop_clients::AccountClientError::RefreshAlreadyQueued;
  });
  t.frame();
  t.act([](TerminalApp& app, auto&) { app.profile_refresh_on_activation = true; });
  t.window->window().set_offscreen_active(true);
  test_support::StderrCapture captured;
  t.frame();
  EXPECT_EQ(captured.take(),
            "Torvelane profile refresh degraded: account profile refresh is already queued\n");
  EXPECT_EQ(t.account.refreshes, 1);
  EXPECT_FALSE(t.state().profile_refresh_on_activation);
}

TEST(TerminalWindow, DeactivationEndsATabDragAndEverySidePanelResize) {
  Terminal t(TerminalLayout{{2, 1}});
  t.frame();
  t.on_surface(0, 1, [](workspace_surface::WorkspaceSurface& s) { s.begin_side_panel_drag(400.0F); });
  t.on_surface(1, 0, [](workspace_surface::WorkspaceSurface& s) { s.begin_side_panel_drag(300.0F); });
  t.act([](TerminalApp& app, auto&) { app.drag_state = {TabDragPhase::Moving, 250.0F, 11, 40.0F, 56.0F}; });
  t.window->window().set_offscreen_active(false);
  t.frame();
  EXPECT_EQ(t.state().drag_state.phase, TabDragPhase::None);
  EXPECT_FALSE(t.surface(0, 1).read().side_panel_drag.has_value());
  EXPECT_FALSE(t.surface(1, 0).read().side_panel_drag.has_value());
}

TEST(TerminalWindow, ATabDragEndsWithTheFrameworksDrag) {
  Terminal t;
  t.frame();
  t.act([](TerminalApp& app, auto&) { app.drag_state = {TabDragPhase::Started, 0.0F, 10, 66.0F, 0.0F}; });
  // No drag of the framework's is active: the record follows at the next frame.
  t.frame();
  EXPECT_EQ(t.state().drag_state.phase, TabDragPhase::None);
}

TEST(TerminalWindow, TheLastPaneToAskBecomesActiveAndEveryRequestIsTaken) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::size_t>> asking;
    std::size_t tab;
    std::size_t active_pane;
    std::uint64_t generation;
  };
  const std::vector<Case> cases = {
      // The later tab wins over the earlier one; its pane is already active,
      // so nothing changes.
      {"the winner is already active", {{0, 1}, {1, 0}}, 0, 0, workspace_tabs::FIRST_TAB_GENERATION},
      {"the later pane of a tab wins", {{1, 0}, {1, 1}}, 1, 1, workspace_tabs::FIRST_TAB_GENERATION + 1},
      {"an earlier tab's pane", {{0, 1}}, 0, 1, workspace_tabs::FIRST_TAB_GENERATION + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t(TerminalLayout{{2, 2}});
    t.frame();
    for (const auto& [tab, pane] : c.asking)
      t.on_surface(tab, pane, [](workspace_surface::WorkspaceSurface& s) { s.activation_requested = true; });
    t.frame();
    EXPECT_EQ(t.state().tabs[c.tab].active_pane, c.active_pane);
    EXPECT_EQ(t.state().tabs[c.tab].generation, c.generation);
    for (std::size_t tab = 0; tab < 2; ++tab)
      for (std::size_t pane = 0; pane < 2; ++pane)
        EXPECT_FALSE(t.surface(tab, pane).read().activation_requested) << tab << "," << pane;
  }
}

TEST(TerminalWindow, FullScreenDropsTheTitleBarAndRaisesTheChromeOverlay) {
  float seen_top = -1.0F;
  OverlayBuilders overlays;
  overlays[static_cast<std::size_t>(OverlayLayer::ChromeOverlay)] =
      [&](TerminalApp&, const OverlayFrame& frame, ui::UiWindow&, TerminalContext&) {
        seen_top = frame.top;
        return ui::into_element(ui::div());
      };
  Terminal t(TerminalLayout{}, Terminal::sized({1100, 640}), overlays);
  t.on_surface(0, 0, [](workspace_surface::WorkspaceSurface& s) { s.open_overlay = 0; });
  t.frame();
  EXPECT_EQ(seen_top, 86.0F);
  EXPECT_NE(find(t.root(), "workspace_tab_list"), nullptr);

  t.window->window().set_fullscreen(true);
  t.frame();
  EXPECT_EQ(seen_top, 44.0F);
  EXPECT_EQ(find(t.root(), "workspace_tab_list"), nullptr);

  t.window->window().set_fullscreen(false);
  t.frame();
  EXPECT_EQ(seen_top, 86.0F);
}

TEST(TerminalWindow, OverlayLayersStackAboveTheWorkspaceInTheirOrder) {
  OverlayBuilders overlays;
  const char* const names[] = {"layer_chrome", "layer_chart_menu", "layer_settings", "layer_account",
                               "layer_about"};
  for (std::size_t i = 0; i < OVERLAY_LAYER_COUNT; ++i)
    overlays[i] = [name = names[i]](TerminalApp&, const OverlayFrame&, ui::UiWindow&, TerminalContext&) {
      ui::Div layer = ui::div();
      layer.id(ui::ElementId::named(name));
      return ui::into_element(std::move(layer));
    };
  Terminal t(TerminalLayout{}, Terminal::sized({1100, 640}), overlays);
  t.on_surface(0, 0, [](workspace_surface::WorkspaceSurface& s) { s.open_overlay = 2; });
  t.act([](TerminalApp& app, auto&) {
    app.chart_context_menu = workspace_tabs::ChartMenuRequest{};
    app.chart_settings_menu = workspace_tabs::ChartMenuRequest{};
    app.account_menu_open = true;
    app.about_open = true;
  });
  t.frame();
  std::vector<std::string> order;
  t.root().for_each_child([&](const ui::Element& child) {
    // The view's element holds the root; the root holds the layers.
    child.for_each_child([&](const ui::Element& e) {
      const auto* div = dynamic_cast<const ui::Div*>(&e);
      if (div != nullptr && div->element_id())
        order.push_back(div->element_id()->name);
    });
  });
  const std::vector<std::string> expected(std::begin(names), std::end(names));
  ASSERT_GE(order.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(order.end() - 5, order.end()), expected);

  // A closed layer is not built.
  t.act([](TerminalApp& app, auto&) { app.about_open = false; });
  t.frame();
  EXPECT_EQ(find(t.root(), "layer_about"), nullptr);
  EXPECT_NE(find(t.root(), "layer_account"), nullptr);
}

TEST(TerminalWindow, TheToolbarRowAndThePaneAreaSitUnderTheTitleBar) {
  Terminal t(TerminalLayout{{1}, {"MNQ"}});
  t.frame();
  const ui::Div* toolbar = find(t.root(), "instrument_selector");
  ASSERT_NE(toolbar, nullptr);
  EXPECT_GE(toolbar->bounds().origin.y, 42.0F);
  EXPECT_LT(toolbar->bounds().origin.y + toolbar->bounds().size.height, 86.0F);
}

}  // namespace
}  // namespace torvelane::terminal_chrome
