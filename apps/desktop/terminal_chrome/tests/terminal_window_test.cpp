// The terminal window's frame: the upkeep each render does before it builds
// anything, and what it builds, in an offscreen window with real panes.
#include "terminal_chrome/terminal_window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native_ui/palette_colors.hpp"
#include "terminal_fixture.hpp"
#include "test_support/stderr_capture.hpp"

namespace torvelane::terminal_chrome {
namespace {

using testing::find;
using testing::Terminal;
using testing::TerminalLayout;
using testing::use_theme;
using workspace_tabs::TabDragPhase;
using workspace_tabs::TerminalApp;

// `focus` sets whether the window starts active. The activation tests need both starts, because
// the first frame only records a state for later frames to be compared with.
ui::WindowOptions opening(bool active) {
  ui::WindowOptions options = Terminal::sized({1100, 640});
  options.focus = active;
  return options;
}

// An edge is an active frame that follows an inactive one. A refresh needs both the edge and the
// request flag, and the edge uses the flag up, so either one alone leaves the count as it was.
TEST(TerminalWindow, AProfileRefreshIsAskedOnceAtEachActivationEdgeTheMenuAskedFor) {
  // Each step: whether the profile action ran before it, the window's
  // activation for the frame, and the refreshes asked so far.
  struct Step {
    bool profile_action;
    bool active;
    // A running total since the window opened, not the number asked in this step.
    int refreshes;
  };
  struct Case {
    const char* name;
    bool opens_active;
    std::vector<Step> steps;
  };
  // Traced for "one edge per action": the action, then an inactive frame, gives 0; activation is
  // an edge and gives 1; a second action while inactive stays at 1; the next activation gives 2.
  // In the second case the last activation is an edge too, but no action came before it, so the
  // total stays at 1.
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
      // The flag is set before the activation changes and before the frame is drawn, so that this
      // step's frame already sees the request.
      if (step.profile_action)
        t.act([](TerminalApp& app, auto&) { app.profile_refresh_on_activation = true; });
      t.window->window().set_offscreen_active(step.active);
      t.frame();
      EXPECT_EQ(t.account.refreshes, step.refreshes) << "step " << i;
      // This is the value the next frame compares with, so it has to follow the window at each
      // frame, including those where no refresh was asked.
      EXPECT_EQ(t.state().window_was_active, step.active) << "step " << i;
    }
  }
}

TEST(TerminalWindow, ARefusedProfileRefreshIsReportedAndClearsTheRequest) {
  // The window opens inactive and the first frame records that, which makes the later activation
  // an edge.
  Terminal t(TerminalLayout{}, opening(false), [](testing::TestAccount& a) {
    a.refusal = desktop_clients::AccountClientError::RefreshAlreadyQueued;
  });
  t.frame();
  t.act([](TerminalApp& app, auto&) { app.profile_refresh_on_activation = true; });
  t.window->window().set_offscreen_active(true);
  // The capture starts just before the frame under test, so the exact comparison sees what that
  // frame prints and nothing earlier. It also fails if the message is printed twice.
  test_support::StderrCapture captured;
  t.frame();
  EXPECT_EQ(captured.take(),
            "Torvelane profile refresh degraded: account profile refresh is already queued\n");
  EXPECT_EQ(t.account.refreshes, 1);
  // A refused request is dropped, not kept for another try: the next activation edge asks nothing
  // unless the profile action runs again.
  EXPECT_FALSE(t.state().profile_refresh_on_activation);
}

// One resize is in the first tab and one in the second. Only one workspace is shown at a time, so
// the upkeep has to reach the surfaces of a tab that is not on screen too.
TEST(TerminalWindow, DeactivationEndsATabDragAndEverySidePanelResize) {
  Terminal t(TerminalLayout{{2, 1}});
  t.frame();
  t.on_surface(0, 1, [](workspace_surface::WorkspaceSurface& s) { s.begin_side_panel_drag(400.0F); });
  t.on_surface(1, 0, [](workspace_surface::WorkspaceSurface& s) { s.begin_side_panel_drag(300.0F); });
  // A real drag of the first tab, held over the strip.
  const ui::Div* tab = find(t.root(), "workspace_tab");
  ASSERT_NE(tab, nullptr);
  const ui::Point grab{tab->bounds().origin.x + 40.0F, tab->bounds().origin.y + 16.0F};
  t.window->window().dispatch_input(ui::MouseDownEvent{ui::MouseButton::Left, grab, {}, 1});
  // Four moves of 10 px get the drag going, with a frame after each so that the record follows. At
  // 40 px the tab's left edge is still short of the 73 px threshold, so the tabs keep their order.
  for (float dx = 10.0F; dx <= 40.0F; dx += 10.0F) {
    t.window->window().dispatch_input(ui::MouseMoveEvent{{grab.x + dx, grab.y}, ui::MouseButton::Left, {}});
    t.frame();
  }
  // Without a drag under way in both the framework and the record, the checks after deactivation
  // would pass with nothing having ended.
  ASSERT_TRUE(t.window->has_active_drag());
  ASSERT_EQ(t.state().drag_state.phase, TabDragPhase::Moving);

  t.window->window().set_offscreen_active(false);
  t.frame();
  EXPECT_FALSE(t.window->has_active_drag());
  EXPECT_EQ(t.state().drag_state.phase, TabDragPhase::None);
  EXPECT_FALSE(t.surface(0, 1).read().side_panel_drag.has_value());
  EXPECT_FALSE(t.surface(1, 0).read().side_panel_drag.has_value());
}

TEST(TerminalWindow, ATabDragEndsWithTheFrameworksDrag) {
  Terminal t;
  t.frame();
  // Only the record's side of a drag is set up here; 10 is the workspace id the fixture gives its
  // first tab.
  t.act([](TerminalApp& app, auto&) { app.drag_state = {TabDragPhase::Started, 0.0F, 10, 66.0F, 0.0F}; });
  // No drag of the framework's is active: the record follows at the next frame.
  t.frame();
  EXPECT_EQ(t.state().drag_state.phase, TabDragPhase::None);
}

// Requests are settled in one frame, in tab order and then pane order, with the last one winning.
// The losing requests are cleared without being acted on.
TEST(TerminalWindow, TheLastPaneToAskBecomesActiveAndEveryRequestIsTaken) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::size_t>> asking;
    // The tab whose state is checked, which need not be the winner's. In the first case it is tab
    // 0, whose pane 1 asked and lost to tab 1, so its active pane stays 0.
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
    // The generation goes up by one when the active pane really changes, and stays put when the
    // winner was active already or the request lost.
    EXPECT_EQ(t.state().tabs[c.tab].generation, c.generation);
    // All four panes are checked, because a losing request left standing would take the activation
    // at a later frame.
    for (std::size_t tab = 0; tab < 2; ++tab)
      for (std::size_t pane = 0; pane < 2; ++pane)
        EXPECT_FALSE(t.surface(tab, pane).read().activation_requested) << tab << "," << pane;
  }
}

TEST(TerminalWindow, FullScreenDropsTheTitleBarAndRaisesTheChromeOverlay) {
  Terminal t(TerminalLayout{}, Terminal::sized({1100, 640}));
  t.on_surface(0, 0, [](workspace_surface::WorkspaceSurface& s) { s.open_overlay = 0; });
  // Draws a frame first, so that the tree reflects the latest window state. The -1 stands for a
  // missing scrim and can equal neither expected height.
  const auto overlay_top = [&]() {
    t.frame();
    const ui::Div* scrim = find(t.root(), "chrome_overlay_scrim");
    return scrim == nullptr ? -1.0F : scrim->bounds().origin.y;
  };
  // The 42 px title bar and the toolbar row under it end at 86 px. Full screen drops the title
  // bar, and 86 - 42 leaves the 44 px expected below.
  EXPECT_EQ(overlay_top(), 86.0F);
  EXPECT_NE(find(t.root(), "workspace_tab_list"), nullptr);

  t.window->window().set_fullscreen(true);
  EXPECT_EQ(overlay_top(), 44.0F);
  EXPECT_EQ(find(t.root(), "workspace_tab_list"), nullptr);

  // Going back shows that the offset is worked out again for each frame, not kept from the
  // full-screen one.
  t.window->window().set_fullscreen(false);
  EXPECT_EQ(overlay_top(), 86.0F);
}

TEST(TerminalWindow, EveryOverlayLayerIsDrawnAboveTheWorkspaceInItsOrder) {
  Terminal t(TerminalLayout{}, Terminal::sized({1100, 640}));
  t.show_bars(0, 0);
  t.on_surface(0, 0, [](workspace_surface::WorkspaceSurface& s) { s.open_overlay = 2; });
  // All the layers are opened at once through the record, past the commands that would normally
  // open them, so that their order can be read from a single frame. Both menu requests name the
  // first pane by its real ids.
  t.act([](TerminalApp& app, auto&) {
    workspace_tabs::ChartMenuRequest request;
    request.workspace_id = app.tabs[0].workspace_id;
    request.pane_id = app.tabs[0].panes[0].pane_id;
    request.position = {400, 300};
    app.chart_context_menu = request;
    app.chart_settings_menu = request;
    app.account_menu_open = true;
    app.account_menu_anchor = ui::Point{1000, 40};
    app.about_open = true;
  });
  t.frame();
  // Each layer's outermost element, lowest first.
  const char* const layers[] = {"chrome_overlay_scrim", "chart_context_menu_scrim",
                                "chart_settings_menu_scrim", "account_menu_scrim", "about_dialog_scrim"};
  // Only the root's direct children that are Divs with an id are collected, in drawing order. The
  // comparison is exact, so a missing layer, a swapped pair or an extra element with an id at this
  // level all fail it.
  std::vector<std::string> order;
  t.root().for_each_child([&](const ui::Element& child) {
    // The view's element holds the root; the root holds the layers.
    child.for_each_child([&](const ui::Element& e) {
      const auto* div = dynamic_cast<const ui::Div*>(&e);
      if (div != nullptr && div->element_id())
        order.push_back(div->element_id()->name.str());
    });
  });
  const std::vector<std::string> expected(std::begin(layers), std::end(layers));
  EXPECT_EQ(order, expected);

  // A closed layer is not built.
  t.act([](TerminalApp& app, auto&) { app.about_open = false; });
  t.frame();
  EXPECT_EQ(find(t.root(), "about_dialog_scrim"), nullptr);
  // The account menu is still there, so closing one layer leaves the one below it alone.
  EXPECT_NE(find(t.root(), "account_menu_scrim"), nullptr);
}

TEST(TerminalWindow, TheToolbarRowAndThePaneAreaSitUnderTheTitleBar) {
  Terminal t(TerminalLayout{{1}, {"MNQ"}});
  t.frame();
  const ui::Div* toolbar = find(t.root(), "instrument_selector");
  ASSERT_NE(toolbar, nullptr);
  // The instrument selector stands for its row: it must start below the 42 px title bar and end
  // above 86 px, where the chrome overlay begins.
  EXPECT_GE(toolbar->bounds().origin.y, 42.0F);
  EXPECT_LT(toolbar->bounds().origin.y + toolbar->bounds().size.height, 86.0F);
}

// The first render starts the background tasks, and later ones must not start them again. The
// drain goes on being queued while the sign-in screen is shown, and the record behind that screen
// stays as it is.
TEST(TerminalWindow, EveryRenderQueuesTheDrainAndTheSignInScreenLeavesTheWorkspaceAlone) {
  Terminal t(TerminalLayout{{2, 1}});
  t.frame();
  EXPECT_TRUE(t.state().background_tasks_started);
  EXPECT_TRUE(t.state().market_wake_task_started);
  EXPECT_TRUE(t.state().client_poll_started);
  ASSERT_NE(t.state().market_wake, nullptr);
  EXPECT_TRUE(t.state().market_drain_scheduled);
  // Holding a reference keeps the first signal alive, so a second one could not turn up at the
  // same address and pass the comparison below.
  const std::shared_ptr<market_worker::MarketWakeSignal> signal = t.state().market_wake;

  t.account.signed_in = false;
  // A change made while signed out. It is read back after signing in, to show that the sign-in
  // screen neither rebuilt nor reset the tabs.
  t.act([](TerminalApp& app, auto&) { app.tabs[0].active_pane = 1; });
  // Each frame runs the drain queued by the one before and queues the next.
  for (int frame = 0; frame < 3; ++frame) {
    t.frame();
    EXPECT_TRUE(t.state().market_drain_scheduled) << frame;
    EXPECT_EQ(find(t.root(), "workspace_tab_list"), nullptr);
    EXPECT_NE(find(t.root(), "onboarding_sign_in"), nullptr);
  }
  // Started once: the same wake signal all along.
  EXPECT_EQ(t.state().market_wake, signal);

  // The same account object changes back, and a single frame is enough to bring the workspace up
  // again.
  t.account.signed_in = true;
  t.frame();
  ASSERT_NE(find(t.root(), "workspace_tab_list"), nullptr);
  EXPECT_EQ(t.state().tabs.size(), 2U);
  EXPECT_EQ(t.state().tabs[0].active_pane, 1U);
}

TEST(TerminalWindow, TheLastChartMenuRequestOpensCompletedWithItsPanesIds) {
  Terminal t(TerminalLayout{{2, 1}});
  t.frame();
  // A settings menu is open beforehand, so that the test can see it close when the context menu
  // opens.
  t.act([](TerminalApp& app, auto&) { app.chart_settings_menu = workspace_tabs::ChartMenuRequest{}; });
  t.on_surface(0, 1, [](workspace_surface::WorkspaceSurface& s) {
    s.pending_chart_menu = chart_integration::ChartMenuRequest{std::string("101.25"), {300, 200}};
  });
  // This request comes from the later tab, so it wins over the body request of tab 0 in the same
  // frame.
  t.on_surface(1, 0, [](workspace_surface::WorkspaceSurface& s) {
    s.pending_chart_menu = chart_integration::PriceAxisMenuRequest{true, 2, {640, 310}};
  });
  t.frame();
  ASSERT_TRUE(t.state().chart_context_menu.has_value());
  const workspace_tabs::ChartMenuRequest& menu = *t.state().chart_context_menu;
  EXPECT_EQ(menu.target, workspace_tabs::CHART_MENU_PRICE_AXIS);
  // The request's `true` turns into side 1, and its 2 into the chart pane index.
  EXPECT_EQ(menu.axis_side, 1);
  EXPECT_EQ(menu.chart_pane_index, 2U);
  // The chart's request carries neither id; both are filled in from the place of the surface that
  // asked. With panes {2, 1} they are workspace 11 and pane 3.
  EXPECT_EQ(menu.workspace_id, t.state().tabs[1].workspace_id);
  EXPECT_EQ(menu.pane_id, t.state().tabs[1].panes[0].pane_id);
  EXPECT_EQ(menu.position.x, 640.0F);
  EXPECT_EQ(menu.open_flyout, 0);
  // An axis request has no price text, and the "101.25" of the losing request must not end up in
  // the menu.
  EXPECT_EQ(menu.price_text, nullptr);
  EXPECT_FALSE(t.state().chart_settings_menu.has_value());
  // The losing request is taken too; left pending, it would open a menu of its own at the next
  // frame.
  EXPECT_FALSE(t.surface(0, 1).read().pending_chart_menu.has_value());
  EXPECT_FALSE(t.surface(1, 0).read().pending_chart_menu.has_value());

  // A body request keeps its price text and makes its pane the active one.
  t.on_surface(0, 1, [](workspace_surface::WorkspaceSurface& s) {
    s.pending_chart_menu = chart_integration::ChartMenuRequest{std::string("101.25"), {300, 200}};
  });
  t.frame();
  ASSERT_TRUE(t.state().chart_context_menu.has_value());
  EXPECT_EQ(t.state().chart_context_menu->target, workspace_tabs::CHART_MENU_BODY);
  ASSERT_NE(t.state().chart_context_menu->price_text, nullptr);
  EXPECT_EQ(*t.state().chart_context_menu->price_text, "101.25");
  EXPECT_EQ(t.state().tabs[0].active_pane, 1U);
}

// Returns a plain point, which stays usable after later frames have replaced the tree the element
// came from.
ui::Point centre_of(const ui::Div& div) {
  const ui::Bounds b = div.bounds();
  return {b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
}

TEST(TerminalWindow, ScreenshotsOfTheWholeWindowInBothThemes) {
  for (const auto mode : {terminal_ui::ThemeMode::Light, terminal_ui::ThemeMode::Dark}) {
    Terminal t(TerminalLayout{{1, 2, 1}, {"MNQ", "ES", "CL"}});
    use_theme(t, mode);
    // Index 1 is the tab with two panes, so the screenshots show a split workspace, with ES and CL
    // side by side.
    t.act([](TerminalApp& app, auto& cx) { app.select_workspace(1, cx); });
    t.frame();
    ASSERT_NE(find(t.root(), "workspace_tab_list"), nullptr);
    const ui::RgbaImage image = t.screenshot(mode == terminal_ui::ThemeMode::Light ? "terminal_window_light"
                                                                                   : "terminal_window_dark");
    // The title bar's fill is the secondary surface of the theme.
    const ui::Rgba8 bar = image.pixel(600, 20);
    const ui::Rgba8 expected =
        ui::testing::opaque_pixel(native_ui::hsla_from_rgba(t.state().theme.surface_secondary));
    // The tolerance of 2 leaves room for rounding between the theme's colour and the drawn pixel.
    EXPECT_LE(ui::testing::channel_distance(bar, expected), 2);
  }
}

TEST(TerminalWindow, DraggingATabMovesItAlongTheStripAndTheDropEndsTheDrag) {
  Terminal t(TerminalLayout{{1, 1, 1}, {"MNQ", "ES", "CL"}});
  t.frame();
  const std::uint64_t dragged = t.state().tabs[0].workspace_id;
  const ui::Div* first = find(t.root(), "workspace_tab");
  ASSERT_NE(first, nullptr);
  const ui::Point grab = centre_of(*first);
  t.window->window().dispatch_input(ui::MouseDownEvent{ui::MouseButton::Left, grab, {}, 1});
  // Past the first slot's threshold: the tab takes the second slot.
  for (float x = grab.x; x <= grab.x + 150.0F; x += 10.0F) {
    // The tab's left edge moves as far as the pointer does. The move at 80 px is the first past
    // the 73 px threshold and puts the tab in the second slot; 150 px is still short of the next
    // threshold at 219, so it stays there.
    t.window->window().dispatch_input(ui::MouseMoveEvent{{x, grab.y}, ui::MouseButton::Left, {}});
    t.frame();
  }
  ASSERT_TRUE(t.window->has_active_drag());
  EXPECT_EQ(t.state().drag_state.phase, TabDragPhase::Moving);
  EXPECT_EQ(t.state().tabs[1].workspace_id, dragged);
  t.screenshot("terminal_window_tab_mid_drag");

  const ui::Div* list = find(t.root(), "workspace_tab_list");
  ASSERT_NE(list, nullptr);
  t.window->window().dispatch_input(
      ui::MouseUpEvent{ui::MouseButton::Left, {grab.x + 150.0F, grab.y}, {}, 1});
  t.frame();
  EXPECT_EQ(t.state().drag_state.phase, TabDragPhase::None);
  // The moves have already reordered the tabs, so the drop must leave the order as it was
  // mid-drag.
  EXPECT_EQ(t.state().tabs[1].workspace_id, dragged);
}

TEST(TerminalWindow, ScreenshotsOfTheTitleBarMaximisedAndRestored) {
  Terminal t(TerminalLayout{{1, 1, 1}, {"MNQ", "ES", "CL"}}, Terminal::sized({1100, 160}));
  use_theme(t, terminal_ui::ThemeMode::Light);
  // A reference into the record, taken after use_theme(), so `take` compares with the theme the
  // window is drawn in.
  const terminal_ui::DesktopTheme& theme = t.state().theme;
  const auto flat = [](ui::Rgba c) { return ui::testing::opaque_pixel(native_ui::hsla_from_rgba(c)); };
  const float scale = t.window->window().scale_factor();
  struct Shot {
    ui::RgbaImage image;
    ui::Bounds button;
  };
  // The title bar as it looks, with the bounds of its maximise button.
  const auto take = [&](std::string_view name) {
    t.frame();
    // The elements of the frame the screenshot draws.
    ui::RgbaImage image = t.screenshot(name);
    const ui::Div* button = find(t.root(), "workspace_window_maximize");
    const ui::Div* drag = find(t.root(), "workspace_window_drag_region");
    EXPECT_NE(button, nullptr);
    EXPECT_NE(drag, nullptr);
    // An ASSERT_ macro returns nothing, which a lambda returning a Shot cannot do. The missing
    // element is therefore reported by the EXPECT_ lines, and an empty Shot ends the work before
    // the null pointers are used.
    if (button == nullptr || drag == nullptr)
      return Shot{};
    Shot shot{std::move(image), button->bounds()};
    // The middle of the drag region is bare title bar, so its pixel shows the fill alone.
    EXPECT_EQ(ui::testing::pixel_at(shot.image, scale, drag->bounds().center()),
              flat(theme.surface_secondary))
        << name << ": the bar's fill";
    // The icons' strokes stand off the bar's fill.
    EXPECT_GT(ui::testing::pixels_apart(shot.image, scale, shot.button, flat(theme.surface_secondary), 40),
              6U)
        << name << ": the button's icon";
    const ui::Div* close = find(t.root(), "workspace_window_close");
    EXPECT_TRUE(close != nullptr && ui::testing::pixels_apart(shot.image, scale, close->bounds(),
                                                              flat(theme.surface_secondary), 40) > 6U)
        << name << ": the close button's icon";
    return shot;
  };
  t.window->window().maximize();
  const Shot maximised = take("terminal_title_bar_maximised");
  t.window->window().restore();
  const Shot restored = take("terminal_title_bar_restored");
  // The comparison below goes point by point, so the button must be in the same place in both
  // images; a shifted button would count as differing whatever its icon.
  ASSERT_EQ(maximised.button, restored.button);
  // The button draws the restore icon while maximised and the maximise icon
  // after: their pixels differ.
  std::size_t differing = 0;
  const ui::Bounds b = restored.button;
  // Half-pixel steps visit each image pixel once at a scale of 2, and four times at a scale of 1,
  // where more than 12 differing samples means more than three differing pixels.
  for (float y = b.top(); y < b.top() + b.size.height; y += 0.5F)
    for (float x = b.left(); x < b.left() + b.size.width; x += 0.5F)
      differing += ui::testing::channel_distance(ui::testing::pixel_at(maximised.image, scale, {x, y}),
                                                 ui::testing::pixel_at(restored.image, scale, {x, y})) > 40
                       ? 1
                       : 0;
  EXPECT_GT(differing, 12U);
}

// At the smallest size the window may take, every control of the title bar
// and of the chart toolbar is whole, inside the window and clear of its
// neighbours.
TEST(TerminalWindow, AtItsMinimumSizeEveryControlOfTheChromeStandsApart) {
  Terminal t(TerminalLayout{{1, 1}}, Terminal::sized(TERMINAL_WINDOW_MIN_SIZE));
  t.show_bars(0, 0);
  t.frame();
  t.frame();
  // Each row is listed from left to right, and the loop depends on it: each control is compared
  // with the right edge of the one named before it. A new control has to be added at its place in
  // the row.
  const std::vector<std::vector<std::string_view>> rows{
      {"workspace_profile_region", "workspace_tab_viewport", "add_workspace", "workspace_window_drag_region",
       "workspace_window_minimize", "workspace_window_maximize", "workspace_window_close"},
      {"connection_status_dot", "instrument_selector", "series_selector", "chart_type_selector",
       "indicator_selector", "drawing_undo", "drawing_redo", "order_book_toggle", "theme_toggle"},
  };
  const ui::Size size = t.size();
  for (const auto& row : rows) {
    // Starts again at 0 for each row, so the first control is held to the window's left edge.
    float right = 0.0F;
    for (const std::string_view id : row) {
      SCOPED_TRACE(id);
      const ui::Div* element = find(t.root(), id);
      ASSERT_NE(element, nullptr);
      const ui::Bounds b = element->bounds();
      EXPECT_GT(b.size.width, 0.0F);
      // Half a pixel of overlap is allowed for rounding: after a control that ends at 100, the
      // next may start at 99.5.
      EXPECT_GE(b.origin.x, right - 0.5F) << "overlaps the control before it";
      EXPECT_LE(b.origin.x + b.size.width, size.width + 0.5F) << "runs out of the window";
      right = b.origin.x + b.size.width;
    }
  }
  // The drawing toolbar's collapse button stays reachable under them.
  const ui::Div* collapse = find(t.root(), "drawing_toolbar_collapse");
  ASSERT_NE(collapse, nullptr);
  // Only the bottom edge is checked, since a short window would push the button out there first.
  EXPECT_LE(collapse->bounds().origin.y + collapse->bounds().size.height, size.height + 0.5F);
  t.screenshot("terminal_minimum_size");
}

}  // namespace
}  // namespace torvelane::terminal_chrome
