// The chart context menu and the chart settings panel it opens: their
// rules, their placement, their scrims, drawn in a real terminal window.
#include "terminal_chrome/chart_context_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal_chrome/chart_settings_menu.hpp"
#include "terminal_fixture.hpp"

namespace torvelane::terminal_chrome {
namespace {

using testing::find;
using testing::Terminal;
using testing::TerminalLayout;
using workspace_tabs::ChartMenuRequest;
using workspace_tabs::TerminalApp;

// Follows the chart context menu from pure rules to drawn rows, then the settings panel. Facts
// about the request's pane and the active workspace decide which entries are enabled, and a clamp
// decides where the menu goes. The drawn tests write a ChartMenuRequest into the app state, draw a
// frame, and press on rows or outside the panel. Their listeners record the calls and never clear
// the request, so a menu stays up across several presses until the test itself replaces or resets
// it.
ui::Point centre_of(const ui::Div& div) {
  const ui::Bounds b = div.bounds();
  return {b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
}

// Bit i: entry i (table order) is enabled.
unsigned enabled_mask(const ChartContextFacts& facts) {
  // Packs the enabled flags into one number so that a case can state all the entries at once: with
  // only the last of eight enabled, the result is 0b1000'0000.
  unsigned mask = 0;
  const auto entries = chart_context_entries(facts);
  for (std::size_t i = 0; i < entries.size(); ++i)
    mask |= entries[i].enabled ? 1U << i : 0U;
  return mask;
}

TEST(ChartContextMenu, EachEntryFollowsItsOwnRule) {
  struct Case {
    const char* name;
    ChartContextFacts facts;
    unsigned mask;
  };
  // The facts are given in order: market data, price text, drawings, indicators, session channel,
  // pane count. Bits count from the right: reset view, copy price, remove drawings, remove
  // indicators, the two splits, close chart, settings. Without a session channel bits 4 and 5 drop
  // out, leaving 0b1100'1111. Settings, bit 7, stays on in all the cases.
  const Case cases[] = {
      {"nothing known: only settings", {}, 0b1000'0000},
      {"everything", {true, true, true, true, true, 2}, 0b1111'1111},
      {"one pane keeps close chart off", {true, true, true, true, true, 1}, 0b1011'1111},
      {"no session channel turns both splits off", {true, true, true, true, false, 3}, 0b1100'1111},
      {"no price turns copy off", {true, false, true, true, true, 2}, 0b1111'1101},
      {"no market data turns reset off", {false, true, false, false, false, 1}, 0b1000'0010},
      {"drawings and indicators apart", {false, false, true, false, false, 1}, 0b1000'0100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(enabled_mask(c.facts), c.mask);
  }
  // Empty facts still yield the entries, merely disabled, so their fixed properties can be read by
  // position. Reordering the table breaks these indices and the masks above.
  const auto entries = chart_context_entries({});
  EXPECT_EQ(entries[4].split_axis, 0);
  EXPECT_EQ(entries[5].split_axis, 1);
  EXPECT_TRUE(entries[2].destructive());
  EXPECT_TRUE(entries[3].destructive());
  EXPECT_FALSE(entries[6].destructive());
}

TEST(ChartContextMenu, PlacementKeepsEightPixelsFromEveryEdge) {
  struct Case {
    const char* name;
    ui::Point click;
    ui::Size window;
    ui::Point origin;
  };
  // Each coordinate is first held to the window size less the menu and 8 px, 236 across and 271
  // down, and then raised to at least 8. So 1100 gives 864 and 640 gives 369. At 244 wide both
  // limits meet at 8, and at 245 the result is 9. In a smaller window the second limit wins, so
  // the menu runs over the right or bottom edge instead of starting outside.
  const Case cases[] = {
      {"room everywhere", {100, 120}, {1100, 640}, {100, 120}},
      {"right edge", {1090, 120}, {1100, 640}, {864, 120}},
      {"bottom edge", {100, 630}, {1100, 640}, {100, 369}},
      {"corner", {1099, 639}, {1100, 640}, {864, 369}},
      {"left and top edges", {2, -40}, {1100, 640}, {8, 8}},
      {"narrower than 244 px", {150, 120}, {200, 640}, {8, 120}},
      {"exactly 244 px", {150, 120}, {244, 640}, {8, 120}},
      {"245 px", {150, 120}, {245, 640}, {9, 120}},
      {"shorter than the menu", {100, 50}, {1100, 200}, {100, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chart_context_menu_origin(c.click, c.window), c.origin);
  }
}

TEST(ChartContextMenu, TheRulesReadTheRequestsPaneAndTheActiveWorkspace) {
  Terminal t(TerminalLayout{{2}});
  t.show_bars(0, 1);
  // Makes the pane with the bars the active one, since the market data rule looks at the active
  // pane while the drawing and indicator rules look at the pane the request names.
  t.act([](TerminalApp& app, auto&) { app.tabs[0].active_pane = 1; });
  ChartMenuRequest request;
  request.workspace_id = t.state().tabs[0].workspace_id;
  request.pane_id = t.state().tabs[0].panes[1].pane_id;

  ChartContextFacts facts = chart_context_facts(t.state(), request);
  EXPECT_TRUE(facts.market_data);
  // Bars alone are not enough: the chart has no drawings or indicators yet, and the request
  // carries no price.
  EXPECT_FALSE(facts.drawings);
  EXPECT_FALSE(facts.indicators);
  EXPECT_FALSE(facts.price_text);
  EXPECT_TRUE(facts.session_channel);
  EXPECT_EQ(facts.pane_count, 2U);

  t.on_chart(0, 1, [](workspace_surface::ChartView& v) {
    // An assertion inside the lambda leaves only the lambda, so a failure here shows up again in
    // the checks of the facts that follow.
    ASSERT_TRUE(v.restore_drawings(
        R"([{"id":1,"kind":"trend_line","pane_index":0,"points":[[1.5,100.0],[4.0,101.0]]}])", {}));
    ASSERT_TRUE(v.add_indicator(2));
  });
  // The rule asks whether the request carries a price text, so setting the pointer is what turns
  // it on.
  request.price_text = std::make_shared<const std::string>("101.25");
  facts = chart_context_facts(t.state(), request);
  EXPECT_TRUE(facts.drawings);
  EXPECT_TRUE(facts.indicators);
  EXPECT_TRUE(facts.price_text);

  // The request's pane gone: its chart's two rules are off; the active
  // pane's market data still counts.
  request.pane_id = 999;
  facts = chart_context_facts(t.state(), request);
  EXPECT_FALSE(facts.drawings);
  EXPECT_FALSE(facts.indicators);
  EXPECT_TRUE(facts.market_data);

  // A second window, built without a session channel and never given bars, so both of those facts
  // must be off while its single pane is still counted.
  Terminal alone(TerminalLayout{{1}, {"MNQ"}, false});
  facts = chart_context_facts(alone.state(), request);
  EXPECT_FALSE(facts.session_channel);
  EXPECT_FALSE(facts.market_data);
  EXPECT_EQ(facts.pane_count, 1U);
}

// The panel's children by id; "|" for a divider line. A row is drawn by
// the element its render-once wrapper holds.
std::vector<std::string> child_names(const ui::Element& panel) {
  std::vector<std::string> names;
  panel.for_each_child([&](const ui::Element& e) {
    const ui::Div* div = dynamic_cast<const ui::Div*>(&e);
    // A child that is not a Div is taken as a wrapper, and its own child is tried instead, one
    // level down and no deeper.
    if (div == nullptr)
      e.for_each_child([&](const ui::Element& inner) { div = dynamic_cast<const ui::Div*>(&inner); });
    // A child without an id also comes out as a divider, so a row that loses its id makes the
    // comparison with the expected list fail.
    names.push_back(div != nullptr && div->element_id() ? div->element_id()->name.str() : std::string("|"));
  });
  return names;
}

// The two lists grow together: the action and the pane at the same index come from one call of the
// run listener.
struct Heard {
  int dismissed = 0;
  std::vector<ChartContextAction> actions;
  std::vector<std::uint64_t> panes;
};

TerminalOverlayListeners hearing(Heard& heard) {
  TerminalOverlayListeners listeners;
  listeners.chart_context_menu.dismiss = [&heard](ui::UiWindow&) { ++heard.dismissed; };
  listeners.chart_context_menu.run = [&heard](const ChartMenuRequest& r, const ChartContextEntry& e,
                                              ui::UiWindow&) {
    heard.actions.push_back(e.action);
    heard.panes.push_back(r.pane_id);
  };
  // Adds to the same counter as the context menu, so a test that reads it should have just one of
  // the two menus open.
  listeners.chart_settings_menu.dismiss = [&heard](ui::UiWindow&) { ++heard.dismissed; };
  return listeners;
}

// Opens the menu for the first pane of the first tab, as if clicked at the given point. A null
// price leaves the text unset, which turns the copy row off. Calling it again replaces the
// request, so the menu moves without being closed first.
void open_menu(Terminal& t, ui::Point at, const char* price) {
  t.act([&](TerminalApp& app, auto&) {
    ChartMenuRequest request;
    request.workspace_id = app.tabs[0].workspace_id;
    request.pane_id = app.tabs[0].panes[0].pane_id;
    request.position = at;
    if (price != nullptr)
      request.price_text = std::make_shared<const std::string>(price);
    app.chart_context_menu = request;
  });
  t.frame();
}

TEST(ChartContextMenu, EightRowsInTheirGroupsWithABadgeOnlyForAPrice) {
  Heard heard;
  Terminal t(TerminalLayout{{2}}, Terminal::sized({1100, 640}), {}, hearing(heard));
  // Too close to the corner on purpose: 1000 is held back to 864 and 500 to 369, so the drawn
  // panel shows the clamp at work on both axes.
  open_menu(t, {1000, 500}, "21,004.25");
  const ui::Div* panel = find(t.root(), "chart_context_menu");
  ASSERT_NE(panel, nullptr);
  const std::vector<std::string> expected = {"chart_context_reset_view",
                                             "|",
                                             "chart_context_copy_price",
                                             "|",
                                             "chart_context_remove_drawings",
                                             "chart_context_remove_indicators",
                                             "|",
                                             "chart_context_split_horizontal",
                                             "chart_context_split_vertical",
                                             "|",
                                             "chart_context_close_pane",
                                             "|",
                                             "chart_context_settings"};
  EXPECT_EQ(child_names(*panel), expected);
  // Near the corner the menu keeps 8 px inside; its drawn height fits the
  // height the placement assumes.
  EXPECT_FLOAT_EQ(panel->bounds().origin.x, 1100 - 236);
  EXPECT_FLOAT_EQ(panel->bounds().origin.y, 640 - 271);
  EXPECT_FLOAT_EQ(panel->bounds().size.width, CHART_CONTEXT_MENU_WIDTH);
  EXPECT_LE(panel->bounds().size.height, CHART_CONTEXT_MENU_HEIGHT);
  const ui::Div* copy = find(*panel, "chart_context_copy_price");
  ASSERT_NE(copy, nullptr);
  std::size_t parts = 0;
  // Counting the row's children is how the badge is detected: three with a price, two without.
  copy->for_each_child([&](const ui::Element&) { ++parts; });
  EXPECT_EQ(parts, 3U);  // icon, label, badge

  open_menu(t, {300, 200}, nullptr);
  copy = find(t.root(), "chart_context_copy_price");
  ASSERT_NE(copy, nullptr);
  parts = 0;
  copy->for_each_child([&](const ui::Element&) { ++parts; });
  EXPECT_EQ(parts, 2U);
  // A disabled row has to look disabled as well; the cursor is the sign checked here.
  EXPECT_EQ(copy->style_ref().cursor, ui::CursorStyle::OperationNotAllowed);
}

TEST(ChartContextMenu, PressesOutsideReachTheScrimAndRowsHandTheirEntryOn) {
  Heard heard;
  Terminal t(TerminalLayout{{2}}, Terminal::sized({1100, 640}), {}, hearing(heard));
  open_menu(t, {300, 200}, "101.25");
  const ui::Div* panel = find(t.root(), "chart_context_menu");
  ASSERT_NE(panel, nullptr);
  // Inside: the panel's own edge (padding and border) and a divider line.
  t.press({panel->bounds().origin.x + 1, panel->bounds().origin.y + 1});
  t.frame();
  EXPECT_EQ(heard.dismissed, 0);
  // Any of the three buttons outside must dismiss. The listener only counts, so the menu is still
  // open for the next press and the total reaches 3.
  for (const ui::MouseButton button :
       {ui::MouseButton::Left, ui::MouseButton::Right, ui::MouseButton::Middle}) {
    t.press({800, 500}, button);
    t.frame();
  }
  EXPECT_EQ(heard.dismissed, 3);

  const ui::Div* copy = find(t.root(), "chart_context_copy_price");
  ASSERT_NE(copy, nullptr);
  t.press(centre_of(*copy));
  t.frame();
  // The pane has no chart yet: reset view is off and hands nothing on.
  const ui::Div* reset = find(t.root(), "chart_context_reset_view");
  ASSERT_NE(reset, nullptr);
  t.press(centre_of(*reset));
  t.frame();
  const ui::Div* split = find(t.root(), "chart_context_split_vertical");
  ASSERT_NE(split, nullptr);
  // The first two presses were on copy and on the disabled reset row. The exact list below
  // therefore shows both that reset was not handed on and that the order was kept.
  t.press(centre_of(*split));
  t.frame();
  EXPECT_EQ(heard.actions,
            (std::vector<ChartContextAction>{ChartContextAction::CopyPrice, ChartContextAction::Split}));
  // The pane comes from the request the menu was opened with, not from anything under the pointer.
  EXPECT_EQ(heard.panes.front(), t.state().tabs[0].panes[0].pane_id);
  // Still the three presses made outside: neither enabled nor disabled rows may let a press
  // through to the scrim.
  EXPECT_EQ(heard.dismissed, 3);
}

TEST(ChartSettingsMenu, OpensAtTheClickKeptInsideAndHearsOnlyPressesOutside) {
  struct Case {
    ui::Point click;
    ui::Size window;
    ui::Point origin;
  };
  // The same clamp with this panel's own size: 1000 is held to 832, and 630 to the window height
  // less 8 and the panel height. A window of 200 by 40 is smaller than the panel, so both
  // coordinates end at 8.
  const Case cases[] = {{{100, 100}, {1100, 640}, {100, 100}},
                        {{1000, 630}, {1100, 640}, {832, 640 - 8 - CHART_SETTINGS_MENU_HEIGHT}},
                        {{50, 50}, {200, 40}, {8, 8}}};
  for (const Case& c : cases)
    EXPECT_EQ(chart_settings_menu_origin(c.click, c.window), c.origin);

  Heard heard;
  Terminal t(TerminalLayout{{1}}, Terminal::sized({1100, 640}), {}, hearing(heard));
  t.act([](TerminalApp& app, auto&) {
    ChartMenuRequest request;
    // Only the position is set, because the placement needs neither a pane nor a workspace.
    request.position = {1000, 630};
    app.chart_settings_menu = request;
  });
  t.frame();
  const ui::Div* panel = find(t.root(), "chart_settings_menu");
  ASSERT_NE(panel, nullptr);
  // The drawn panel must land exactly where the placement function put the same click in the table
  // above.
  EXPECT_EQ(panel->bounds().origin, (ui::Point{832, 640 - 8 - CHART_SETTINGS_MENU_HEIGHT}));
  // The sentence takes two lines at this width; the panel still keeps its
  // margin from the bottom edge.
  EXPECT_LE(panel->bounds().origin.y + panel->bounds().size.height, 640.0F - 8.0F);
  t.press(centre_of(*panel));
  t.frame();
  EXPECT_EQ(heard.dismissed, 0);
  t.press({400, 300}, ui::MouseButton::Right);
  t.frame();
  EXPECT_EQ(heard.dismissed, 1);
}

TEST(ChartContextMenu, ScreenshotsWithAPriceBadgeAndOfTheSettingsPanel) {
  for (const auto mode : {terminal_ui::ThemeMode::Light, terminal_ui::ThemeMode::Dark}) {
    const bool light = mode == terminal_ui::ThemeMode::Light;
    Heard heard;
    Terminal t(TerminalLayout{{2}}, Terminal::sized({900, 560}), {}, hearing(heard));
    testing::use_theme(t, mode);
    t.show_bars(0, 0);
    open_menu(t, {360, 160}, "21,004.25");
    // Keeps a failed opening from being saved as a picture of the bare chart.
    ASSERT_NE(find(t.root(), "chart_context_menu"), nullptr);
    t.screenshot(light ? "chart_context_menu_light" : "chart_context_menu_dark");

    t.act([](TerminalApp& app, auto&) {
      // Hands the same request to the settings panel, so it opens at the point where the menu was.
      // The copy must come before the reset, which would otherwise leave nothing to hand over, and
      // the reset keeps the menu out of the second picture.
      app.chart_settings_menu = app.chart_context_menu;
      app.chart_context_menu.reset();
    });
    t.frame();
    ASSERT_NE(find(t.root(), "chart_settings_menu"), nullptr);
    t.screenshot(light ? "chart_settings_menu_light" : "chart_settings_menu_dark");
  }
}

}  // namespace
}  // namespace torvelane::terminal_chrome
