// Keys and clicks while menus open and close, through the window as the
// platform delivers them: after every step each overlay that would take the
// keyboard is drawn, and each drawn overlay is one the record holds open. A
// layer that takes keys while nothing of it shows would leave the user
// typing into a menu they cannot see.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native_ui/input_state.hpp"
#include "terminal_chrome/tab_drag.hpp"
#include "terminal_chrome/window_action_listeners.hpp"
#include "terminal_fixture.hpp"
#include "ui_framework/text_editing.hpp"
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
    for (const workspace_tabs::WorkspaceTab& other : app.tabs) {
      for (const auto& pane : other.panes) {
        if (&pane.surface.read() != &active) {
          EXPECT_EQ(pane.surface.read().open_overlay, workspace_surface::NO_CHROME_OVERLAY) << when;
        }
      }
    }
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

// A right press gives the chart the keyboard, and the chart may hold
// something of its own (an armed tool, a placement, a text edit): Escape
// closes the window's layers first, one each press, then ends the chart's.
TEST(OverlayInput, EscapeClosesTheLayersARightPressOpenedBeforeTheChartsOwnGesture) {
  enum class Menu { Context, Settings, PriceAxis };
  enum class Held { Nothing, Tool, Placement, TextEdit };
  const auto holds = [](const workspace_surface::ChartView& v) {
    return v.active_tool != 0 || v.engine.placement.has_value() || v.engine.text_edit_target().has_value();
  };
  for (const Menu menu : {Menu::Context, Menu::Settings, Menu::PriceAxis}) {
    for (const Held held : {Held::Nothing, Held::Tool, Held::Placement, Held::TextEdit}) {
      for (const bool about : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "menu " << static_cast<int>(menu) << ", chart holds "
                                          << static_cast<int>(held) << (about ? ", About over it" : ""));
        Driven d;
        const ui::Div* chart = find(d.t.root(), "lumetra_chart_surface");
        ASSERT_NE(chart, nullptr);
        const ui::Bounds b = chart->bounds();
        const float x =
            menu == Menu::PriceAxis ? b.origin.x + b.size.width - 12 : b.origin.x + b.size.width / 2;
        d.right_press({x, b.origin.y + 150});
        d.t.frame();
        ASSERT_TRUE(d.t.state().chart_context_menu.has_value());
        EXPECT_EQ(d.t.state().chart_context_menu->target != workspace_tabs::CHART_MENU_BODY,
                  menu == Menu::PriceAxis);
        if (menu == Menu::Settings) {
          d.click("chart_context_settings");
          d.t.frame();
          ASSERT_TRUE(d.t.state().chart_settings_menu.has_value());
        }
        d.t.on_chart(0, 0, [&](workspace_surface::ChartView& v) {
          if (held == Held::Tool || held == Held::Placement)
            v.select_drawing_tool(1);
          if (held == Held::Placement) {
            ASSERT_TRUE(
                v.engine.begin_placement(lumetracharts::engine::DrawingKind::trend_line, std::nullopt));
          }
          if (held == Held::TextEdit) {
            const auto [ok, id] = v.engine.restore_drawing(lumetracharts::engine::DrawingKind::text, 0,
                                                           {{1.0, 10.0}}, R"({"text":"Hi"})");
            ASSERT_TRUE(ok);
            v.engine.set_text_edit_target(true, id);
          }
        });
        if (about)
          d.t.act([](TerminalApp& app, TerminalContext& cx) {
            app.about_open = true;
            cx.notify();
          });
        d.t.frame();
        if (about) {
          d.key("escape");
          d.expect_drawn_as_held("Escape under About");
          EXPECT_FALSE(d.t.state().about_open);
          EXPECT_TRUE(d.t.state().chart_context_menu || d.t.state().chart_settings_menu);
        }
        d.key("escape");
        d.expect_drawn_as_held("Escape with the menu open");
        EXPECT_FALSE(d.t.state().chart_context_menu || d.t.state().chart_settings_menu);
        const auto& view = d.t.surface(0, 0).read().chart_view->read();
        EXPECT_EQ(holds(view), held != Held::Nothing);
        d.key("escape");
        d.expect_drawn_as_held("a second Escape");
        EXPECT_FALSE(holds(d.t.surface(0, 0).read().chart_view->read()));
        if (held == Held::TextEdit) {
          EXPECT_EQ(d.t.surface(0, 0).read().chart_view->read().engine.drawings.size(), 1U);
        }
      }
    }
  }
}

// A caption double click while a tab is dragged: the window system's
// gesture maximises the window and the drag ends where its release lands,
// whether the button came up before the double click or the platform
// counted a press as the second of one while the tab was still held.
TEST(OverlayInput, ACaptionDoubleClickDuringATabDragMaximisesAndLeavesNoDragBehind) {
  for (const bool released_first : {true, false}) {
    SCOPED_TRACE(released_first ? "released on the caption, then a double click"
                                : "a double click while held");
    Driven d;
    const std::uint64_t first = d.t.state().tabs[0].workspace_id;
    const std::uint64_t second = d.t.state().tabs[1].workspace_id;
    const ui::Div* tab = find_numbered(d.t.root(), "workspace_tab", first);
    const ui::Div* caption = find(d.t.root(), "workspace_window_drag_region");
    ASSERT_TRUE(tab && caption);
    const ui::Point from = centre(*tab);
    const ui::Point at = centre(*caption);
    d.window().dispatch_input(ui::MouseDownEvent{ui::MouseButton::Left, from, {}, 1});
    for (float dx = 10; dx <= 60; dx += 10) {
      d.window().dispatch_input(ui::MouseMoveEvent{{from.x + dx, from.y}, ui::MouseButton::Left, {}});
      d.t.frame();
    }
    ASSERT_TRUE(d.t.window->has_active_drag());
    ASSERT_EQ(d.t.state().drag_state.phase, TabDragPhase::Moving);
    d.window().dispatch_input(ui::MouseMoveEvent{at, ui::MouseButton::Left, {}});
    d.t.frame();
    if (released_first) {
      d.window().dispatch_input(ui::MouseUpEvent{ui::MouseButton::Left, at, {}, 1});
      d.window().dispatch_input(ui::MouseDownEvent{ui::MouseButton::Left, at, {}, 1});
      d.window().dispatch_input(ui::MouseUpEvent{ui::MouseButton::Left, at, {}, 1});
    }
    d.window().dispatch_input(ui::MouseDownEvent{ui::MouseButton::Left, at, {}, 2});
    d.t.frame();
    d.window().dispatch_input(ui::MouseUpEvent{ui::MouseButton::Left, at, {}, 2});
    d.expect_drawn_as_held("after the double click");
    EXPECT_TRUE(d.window().is_maximized());
    EXPECT_FALSE(d.t.window->has_active_drag());
    EXPECT_EQ(d.t.state().drag_state.phase, TabDragPhase::None);

    // Both tabs are still there, each in its own slot, none drawn displaced.
    const TerminalApp& app = d.t.state();
    ASSERT_EQ(app.tabs.size(), 2U);
    EXPECT_NE(app.tabs[0].workspace_id, app.tabs[1].workspace_id);
    for (const std::uint64_t id : {first, second})
      EXPECT_TRUE(app.tabs[0].workspace_id == id || app.tabs[1].workspace_id == id) << id;
    const ui::Div* left = find_numbered(d.t.root(), "workspace_tab", app.tabs[0].workspace_id);
    const ui::Div* right = find_numbered(d.t.root(), "workspace_tab", app.tabs[1].workspace_id);
    ASSERT_TRUE(left && right);
    EXPECT_NEAR(right->bounds().left() - left->bounds().left(), WORKSPACE_TAB_PITCH, 0.01F);

    // The window takes input as before: a click selects the other tab, a
    // second double click restores the window.
    const std::size_t other = 1 - app.active_tab;
    const std::uint64_t other_id = app.tabs[other].workspace_id;
    d.t.press(centre(*find_numbered(d.t.root(), "workspace_tab", other_id)));
    d.expect_drawn_as_held("a click on the other tab");
    EXPECT_EQ(d.t.state().tabs[d.t.state().active_tab].workspace_id, other_id);
    d.window().dispatch_input(ui::MouseDownEvent{ui::MouseButton::Left, at, {}, 2});
    d.window().dispatch_input(ui::MouseUpEvent{ui::MouseButton::Left, at, {}, 2});
    d.t.frame();
    EXPECT_FALSE(d.window().is_maximized());
  }
}

// A megabyte pasted into the market search: the field keeps every byte and
// keeps answering keys at the pace of a short text; the search refuses the
// text as the search state's limit says and sends nothing.
TEST(OverlayInput, AMegabytePastedIntoTheMarketSearchIsKeptWholeAndSearchesNothing) {
  Driven d;
  d.click("instrument_selector");
  d.t.frame();
  d.expect_drawn_as_held("the instrument selector open");
  const ui::Entity<native_ui::InputState>& field = *d.t.surface(0, 0).read().search_input;
  std::string pasted;
  pasted.reserve((1U << 20U) + 32U);
  for (int i = 0; pasted.size() < (1U << 20U); ++i)
    pasted += i % 9 == 4 ? "r\xC3\xA9sistance \xF0\x9F\x98\x80 " : "BTC-PERP ETH 43125.5 ";
  ui::write_clipboard_text(pasted);
  // The selector's own search of the empty query may still be in flight.
  const std::uint64_t searches = d.t.surface(0, 0).read().search.search_generation;
  d.key("ctrl-v");
  const auto started = std::chrono::steady_clock::now();
  d.t.frame();
  const auto first_frame = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(field.read().text, pasted) << "no byte lost";
  const workspace_surface::WorkspaceSurface& surface = d.t.surface(0, 0).read();
  EXPECT_EQ(surface.search.search_generation, searches) << "nothing searched";
  EXPECT_FALSE(surface.search.typed_query.has_value()) << "nothing queued";
  EXPECT_EQ(surface.market_status, "symbol search must be at most 64 printable bytes");
  d.expect_drawn_as_held("after the paste");

  // Typing at its end, moving and deleting cost a frame each as for a short text.
  std::chrono::steady_clock::duration slowest{};
  for (const std::string_view step : {"type", "home", "type", "end", "backspace", "shift-left", "delete"}) {
    SCOPED_TRACE(step);
    if (step == "type")
      d.window().dispatch_input(ui::TextInputEvent{"Q"});
    else
      d.key(step);
    const auto before = std::chrono::steady_clock::now();
    d.t.frame();
    slowest = std::max(slowest, std::chrono::steady_clock::now() - before);
  }
  EXPECT_EQ(field.read().text.size(), pasted.size());
  EXPECT_EQ(field.read().text.substr(0, 1), "Q");
  EXPECT_LT(slowest, std::chrono::milliseconds(500))
      << "the first frame after the paste took "
      << std::chrono::duration_cast<std::chrono::milliseconds>(first_frame).count() << " ms";
  std::printf(
      "a 1 MB paste: first frame %lld ms, slowest edit frame after it %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(first_frame).count()),
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));

  // Cleared, the field searches again.
  d.key("ctrl-a");
  d.key("backspace");
  d.window().dispatch_input(ui::TextInputEvent{"ES"});
  d.t.frame();
  EXPECT_EQ(field.read().text, "ES");
  const native_ui::SymbolSearchState& search = d.t.surface(0, 0).read().search;
  EXPECT_TRUE(search.query == "ES" || search.typed_query == "ES") << "a search of ES started or waits";
  d.key("escape");
  d.expect_drawn_as_held("Escape closes the selector");
}

}  // namespace
}  // namespace torvelane::terminal_chrome
