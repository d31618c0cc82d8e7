// The rows of the chart context menu and the price-axis menu run against a
// real terminal window: the menus are drawn, their rows pressed, and the
// panes, charts, clipboard and chart chrome file looked at afterwards.
#include "terminal_chrome/chart_menu_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "terminal_fixture.hpp"
#include "test_support/temporary_data_home.hpp"
#include "ui_framework/text_editing.hpp"
#include "workspace_persistence/chart_chrome_settings.hpp"

namespace torvelane::terminal_chrome {
namespace {

using testing::find;
using testing::Terminal;
using testing::TerminalLayout;
using workspace_tabs::ChartMenuRequest;
using workspace_tabs::TerminalApp;
namespace fs = std::filesystem;

using DataHome = test_support::TemporaryDataHome;

// The menus' listeners bound to the window's record once it exists.
struct Wired {
  // The weak entity sits behind a shared pointer because the listeners are made before the
  // window's record exists. Each listener copies the pointer, so filling in the entity later
  // reaches all of them. An entity captured by value would stay empty.
  std::shared_ptr<ui::WeakEntity<TerminalApp>> app = std::make_shared<ui::WeakEntity<TerminalApp>>();

  // Each lambda builds the real listener set when it is called, from whatever the holder contains
  // at that moment, and passes its arguments on unchanged. Building the sets here once would bind
  // them to the entity while it is still empty.
  TerminalOverlayListeners listeners() const {
    TerminalOverlayListeners out;
    out.price_axis_menu.dismiss = [holder = app](ui::UiWindow& w) {
      price_axis_menu_listeners(*holder).dismiss(w);
    };
    out.price_axis_menu.apply = [holder = app](const ChartMenuRequest& r, const PriceAxisMenuItem& i,
                                               ui::UiWindow& w) {
      price_axis_menu_listeners(*holder).apply(r, i, w);
    };
    out.chart_context_menu.dismiss = [holder = app](ui::UiWindow& w) {
      chart_context_menu_listeners(*holder).dismiss(w);
    };
    out.chart_context_menu.run = [holder = app](const ChartMenuRequest& r, const ChartContextEntry& e,
                                                ui::UiWindow& w) {
      chart_context_menu_listeners(*holder).run(r, e, w);
    };
    return out;
  }
};

// The member order matters: wired is constructed before t, so t's constructor can be given its
// listeners. The constructor body then fills in the weak entity, which needs the finished window.
struct WiredTerminal {
  Wired wired;
  Terminal t;
  explicit WiredTerminal(TerminalLayout layout)
      : t(std::move(layout), Terminal::sized({1100, 640}), {}, wired.listeners()) {
    *wired.app = t.app.downgrade();
  }
};

// Makes the request by hand, so a test chooses target and position without a right click. The ids
// are read from the state at the time of the call, so the tab and pane must already exist.
ChartMenuRequest menu_on(const Terminal& t, std::size_t tab, std::size_t pane, std::uint8_t target,
                         ui::Point at = {600, 300}) {
  ChartMenuRequest request;
  request.target = target;
  request.workspace_id = t.state().tabs[tab].workspace_id;
  request.pane_id = t.state().tabs[tab].panes[pane].pane_id;
  request.position = at;
  return request;
}

// Puts the request straight into the menu slot, replacing any menu there, and draws a frame so the
// rows have bounds before press_row looks for them.
void open(Terminal& t, const ChartMenuRequest& request) {
  t.act([&](TerminalApp& app, auto&) { app.chart_context_menu = request; });
  t.frame();
}

// Presses the middle of the row as last drawn, then draws again so the next lookup sees the
// result. A missing row ends this helper, not the calling test, which goes on to its own checks.
void press_row(Terminal& t, std::string_view name) {
  const ui::Div* row = find(t.root(), name);
  ASSERT_NE(row, nullptr) << name;
  const ui::Bounds b = row->bounds();
  t.press({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2});
  t.frame();
}

TEST(PriceAxisMenuCommands, FlyoutOpenersSwitchAndCloseTheFlyout) {
  WiredTerminal w(TerminalLayout{{1}});
  Terminal& t = w.t;
  t.show_bars(0, 0);
  open(t, menu_on(t, 0, 0, workspace_tabs::CHART_MENU_PRICE_AXIS, {1060, 200}));
  press_row(t, "Labels");
  // One number holds the open flyout, so a different opener replaces it and the same opener clears
  // it: the three presses take it from 0 to 1, to 3 and back to 0.
  EXPECT_EQ(t.state().chart_context_menu->open_flyout, 1);
  press_row(t, "Scale mode");
  EXPECT_EQ(t.state().chart_context_menu->open_flyout, 3);
  press_row(t, "Scale mode");
  EXPECT_EQ(t.state().chart_context_menu->open_flyout, 0);

  // Without an open menu an opener does nothing.
  PriceAxisMenuItem opener;
  opener.kind = PriceAxisItemKind::OpensFlyout;
  opener.checked_or_flyout = 2;
  t.act([&](TerminalApp& app, TerminalContext& cx) {
    // The slot is emptied in the same step that runs the row, so the handler meets no menu at all.
    // It must not create one to hold the flyout.
    app.chart_context_menu.reset();
    run_price_axis_menu_row(app, menu_on(t, 0, 0, 1), opener, nullptr, cx);
  });
  EXPECT_FALSE(t.state().chart_context_menu);
}

TEST(PriceAxisMenuCommands, ACommandActivatesItsPaneAndTheMenuFollowsTheScaleToItsSide) {
  WiredTerminal w(TerminalLayout{{2}});
  Terminal& t = w.t;
  // The chart is on pane 1 while pane 0 is active, so the later switch of the active pane can come
  // only from the menu row.
  t.show_bars(0, 1);
  ASSERT_EQ(t.state().tabs[0].active_pane, 0U);
  const std::uint64_t generation = t.state().tabs[0].generation;
  open(t, menu_on(t, 0, 1, workspace_tabs::CHART_MENU_PRICE_AXIS, {1060, 200}));
  // The state is compared as a whole, before against after, so the test does not depend on which
  // bit stands for the inversion.
  const std::uint64_t before = t.surface(0, 1).read().chart_view->read().price_axis_state(0, false);
  press_row(t, "Invert scale");
  EXPECT_EQ(t.state().tabs[0].active_pane, 1U);
  EXPECT_EQ(t.state().tabs[0].generation, generation + 1);
  EXPECT_NE(t.surface(0, 1).read().chart_view->read().price_axis_state(0, false), before);
  ASSERT_TRUE(t.state().chart_context_menu) << "the menu stays open";

  press_row(t, "Y-axis");
  press_row(t, "Left");
  ASSERT_TRUE(t.state().chart_context_menu);
  // The open menu's own request moves to side 1 along with the scale. From here on the scale is
  // read with true as the second argument, where it was false before the move.
  EXPECT_EQ(t.state().chart_context_menu->axis_side, 1);
  EXPECT_TRUE(t.surface(0, 1).read().chart_view->read().price_axis_target(0, true).has_value());

  // A command kept from a context menu applies nothing.
  PriceAxisMenuItem invert;
  invert.code_or_open = 12;
  const std::uint64_t now = t.surface(0, 1).read().chart_view->read().price_axis_state(0, true);
  t.act([&](TerminalApp& app, TerminalContext& cx) {
    // The price-axis menu is still open in the slot at this point. It is the body target of the
    // request passed here that keeps the scale as it was.
    run_price_axis_menu_row(app, menu_on(t, 0, 1, workspace_tabs::CHART_MENU_BODY), invert, nullptr, cx);
  });
  EXPECT_EQ(t.surface(0, 1).read().chart_view->read().price_axis_state(0, true), now);
}

TEST(PriceAxisMenuCommands, IndicatorValueLabelsSpreadToEveryPaneAndAreSaved) {
  // Declared before the terminal, so it is set up first and outlives the window that saves its
  // settings.
  DataHome home;
  WiredTerminal w(TerminalLayout{{2, 1}});
  // Tab 0 has two panes and tab 1 has one. Pane 0/1 is left without bars, so the spreading is also
  // checked on a surface that may have no chart view.
  Terminal& t = w.t;
  t.show_bars(0, 0);
  t.show_bars(1, 0);
  const std::uint64_t revision = t.surface(1, 0).read().chart_view->read().view_revision;
  open(t, menu_on(t, 0, 0, workspace_tabs::CHART_MENU_PRICE_AXIS, {1060, 200}));
  press_row(t, "Labels");
  press_row(t, "Indicators and financials value labels");

  EXPECT_FALSE(t.state().indicator_value_labels);
  EXPECT_TRUE(t.state().indicator_name_labels);
  for (const auto& [tab, pane] : {std::pair{0U, 0U}, std::pair{0U, 1U}, std::pair{1U, 0U}}) {
    SCOPED_TRACE(::testing::Message() << tab << "/" << pane);
    const workspace_surface::WorkspaceSurface& s = t.surface(tab, pane).read();
    // The middle entry is the one the row switched off. The surface holds these flags itself, so
    // they are checked even where there is no chart to pass them to.
    EXPECT_EQ(s.label_visibility, (std::array<std::uint8_t, 3>{1, 0, 1}));
    if (s.chart_view) {
      EXPECT_TRUE(s.chart_view->read().last_value_labels_hidden);
      EXPECT_FALSE(s.chart_view->read().title_labels_hidden);
    }
  }
  // The other tab's chart changed and reaches the saved workspace.
  EXPECT_EQ(t.surface(1, 0).read().chart_view->read().view_revision, revision + 1);
  EXPECT_EQ(t.surface(1, 0).read().chart_revision, revision + 1);
  // The save is waited for, up to five seconds, rather than expected at once. The mask drops the
  // top byte and leaves one byte for each flag: 1, 0, 1, as in the array checked above.
  ASSERT_TRUE(ui::testing::app().run_until(foundation::Deadline::after(std::chrono::seconds(5)), [] {
    return (workspace_persistence::read_chart_chrome_settings() & 0x00FFFFFFU) == 0x00010001U;
  }));
}

TEST(ChartContextCommands, EachRowClosesTheMenuAndActsOnItsPane) {
  WiredTerminal w(TerminalLayout{{2}});
  Terminal& t = w.t;
  t.show_bars(0, 1);

  // Copy price: the text on the clipboard; without one the clipboard stays.
  ui::write_clipboard_text("before");
  // One request serves most steps below, and it starts without a price text. Since a row that runs
  // closes the menu, each step opens it again.
  ChartMenuRequest menu = menu_on(t, 0, 1, workspace_tabs::CHART_MENU_BODY);
  open(t, menu);
  press_row(t, "chart_context_copy_price");
  EXPECT_EQ(ui::read_clipboard_text(), "before") << "a disabled row";
  EXPECT_TRUE(t.state().chart_context_menu);
  menu.price_text = std::make_shared<const std::string>("21,004.25");
  open(t, menu);
  press_row(t, "chart_context_copy_price");
  EXPECT_EQ(ui::read_clipboard_text(), "21,004.25");
  EXPECT_FALSE(t.state().chart_context_menu);
  EXPECT_EQ(t.state().tabs[0].active_pane, 1U) << "the menu's pane became the active one";

  // Settings: the settings panel opens where the menu was.
  menu.position = {420, 260};
  // The position differs from the helper's default of 600, 300, so the settings panel can have it
  // only from this request.
  open(t, menu);
  press_row(t, "chart_context_settings");
  ASSERT_TRUE(t.state().chart_settings_menu);
  EXPECT_EQ(t.state().chart_settings_menu->position, (ui::Point{420, 260}));
  EXPECT_EQ(t.state().chart_settings_menu->pane_id, menu.pane_id);
  EXPECT_FALSE(t.state().chart_context_menu);
  // The panel is cleared by hand so that the next menus are drawn and pressed without it.
  t.act([](TerminalApp& app, auto&) { app.chart_settings_menu.reset(); });

  // Remove indicators and reset view on the pane's chart.
  t.on_chart(0, 1, [](workspace_surface::ChartView& v) { ASSERT_TRUE(v.add_indicator(2)); });
  // Any offset will do that a reset view does not end at, since the check below is only that -40
  // is gone.
  t.on_chart(0, 1, [](workspace_surface::ChartView& v) { v.engine.time_scale.set_right_offset(-40.0); });
  open(t, menu);
  press_row(t, "chart_context_remove_indicators");
  EXPECT_TRUE(t.surface(0, 1).read().chart_view->read().active_indicators().empty());
  open(t, menu);
  press_row(t, "chart_context_reset_view");
  EXPECT_NE(t.surface(0, 1).read().chart_view->read().engine.time_scale.right_offset(), -40.0);

  // Split and close change the pane count of the tab.
  open(t, menu);
  press_row(t, "chart_context_split_vertical");
  EXPECT_EQ(t.state().tabs[0].panes.size(), 3U);
  // Index 2 exists only after the split, so this request is built anew from the current state.
  // Closing that pane takes the count from 3 back to 2.
  open(t, menu_on(t, 0, 2, workspace_tabs::CHART_MENU_BODY));
  press_row(t, "chart_context_close_pane");
  EXPECT_EQ(t.state().tabs[0].panes.size(), 2U);

  // A press beside the menu empties the slot.
  open(t, menu);
  // The point is far to the left of and below the menu at 420, 260, and lies on none of its rows.
  t.press({20, 620});
  t.frame();
  EXPECT_FALSE(t.state().chart_context_menu);
}

}  // namespace
}  // namespace torvelane::terminal_chrome
