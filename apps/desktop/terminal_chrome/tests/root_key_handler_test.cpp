// The window's root key handler in an offscreen terminal with a real pane:
// Escape's order, Tab, typing on the pane and the overlays' keyboard, each
// key pressed through the window or handed to the handler for its outcome.
#include "terminal_chrome/root_key_handler.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "market_engine/chart_timeframe.hpp"
#include "terminal_fixture.hpp"
#include "ui_harness.hpp"
#include "workspace_surface/chrome_overlays.hpp"
#include "workspace_surface/indicator_catalog.hpp"
#include "workspace_surface/timeframe_groups.hpp"

namespace torvelane::terminal_chrome {
namespace {

using testing::Terminal;
using workspace_surface::ChromeOverlayKind;
using workspace_surface::KeyOutcome;
using workspace_surface::NO_CHROME_OVERLAY;
using workspace_surface::NO_TIMEFRAME_GROUP;
using workspace_surface::WorkspaceSurface;
using workspace_tabs::ChartMenuRequest;
using workspace_tabs::TerminalApp;

ui::KeyDownEvent key(std::string_view stroke, std::string text = {}, bool held = false) {
  return {*ui::parse_keystroke(stroke), std::move(text), held};
}

// A terminal with animations off, so that an overlay closes at once.
struct Keys {
  Terminal t;
  Keys() {
    t.ui.set_animations_enabled(false);
    t.frame();
  }
  KeyOutcome press(const ui::KeyDownEvent& event) {
    return t.act(
        [&](TerminalApp& app, TerminalContext& cx) { return handle_root_key(app, event, *t.window, cx); });
  }
  KeyOutcome press(std::string_view stroke) { return press(key(stroke)); }
  // Through the window, as the platform delivers it.
  void type(const ui::KeyDownEvent& event) {
    t.frame();
    t.window->window().dispatch_input(event);
  }
  const WorkspaceSurface& pane() const { return t.surface(0, 0).read(); }
  template <typename F>
  void on_pane(F&& f) {
    t.surface(0, 0).update([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { f(s, cx); });
  }
  void open(ChromeOverlayKind kind) {
    on_pane([&](WorkspaceSurface& s, auto& cx) { s.open_chrome_overlay(kind, *t.window, cx); });
  }
  void open_menus() {
    t.act([](TerminalApp& app, auto&) {
      app.chart_context_menu = ChartMenuRequest{};
      app.chart_settings_menu = ChartMenuRequest{};
    });
  }
};

std::uint8_t overlay_code(ChromeOverlayKind kind) {
  return workspace_surface::chrome_overlay_code(kind);
}

TEST(RootKeyHandler, EscapeClosesOneThingAtATimeInItsOrder) {
  Keys k;
  k.t.window->window().set_fullscreen(true);
  k.open(ChromeOverlayKind::InstrumentSelector);
  k.on_pane([](WorkspaceSurface& s, auto&) { s.exchange_list_open = true; });
  k.open_menus();
  k.t.act([](TerminalApp& app, auto&) {
    app.about_open = true;
    app.account_menu_open = true;
    app.drag_state.phase = workspace_tabs::TabDragPhase::Moving;
  });

  // About, then both chart menus with one press, then the tab drag: each
  // only stops the key.
  EXPECT_EQ(k.press("escape"), KeyOutcome::Stopped);
  EXPECT_FALSE(k.t.state().about_open);
  EXPECT_TRUE(k.t.state().chart_context_menu.has_value());
  EXPECT_EQ(k.press("escape"), KeyOutcome::Stopped);
  EXPECT_FALSE(k.t.state().chart_context_menu || k.t.state().chart_settings_menu);
  EXPECT_TRUE(k.t.state().drag_state.dragging());
  EXPECT_EQ(k.press("escape"), KeyOutcome::Stopped);
  EXPECT_FALSE(k.t.state().drag_state.dragging());

  // Full screen, then the exchange menu, then the overlay: handled.
  EXPECT_EQ(k.press("escape"), KeyOutcome::Handled);
  EXPECT_FALSE(k.t.window->window().is_fullscreen());
  EXPECT_EQ(k.pane().open_overlay, overlay_code(ChromeOverlayKind::InstrumentSelector));
  EXPECT_EQ(k.press("escape"), KeyOutcome::Handled);
  EXPECT_FALSE(k.pane().exchange_list_open);
  EXPECT_EQ(k.pane().open_overlay, overlay_code(ChromeOverlayKind::InstrumentSelector));
  EXPECT_EQ(k.press("Escape"), KeyOutcome::Handled);
  EXPECT_EQ(k.pane().open_overlay, NO_CHROME_OVERLAY);

  // Nothing left for it: the account menu is not Escape's.
  EXPECT_EQ(k.press("escape"), KeyOutcome::NotHandled);
  EXPECT_TRUE(k.t.state().account_menu_open);
}

TEST(RootKeyHandler, EscapeThroughTheWindowClosesThePriceAlertDialogsPaneOverlayOnly) {
  Keys k;
  k.open(ChromeOverlayKind::ChartTypeMenu);
  k.on_pane([](WorkspaceSurface& s, auto&) { s.price_alert_dialog.emplace(); });
  k.type(key("escape"));
  EXPECT_EQ(k.pane().open_overlay, NO_CHROME_OVERLAY);
  EXPECT_TRUE(k.pane().price_alert_dialog.has_value());
}

TEST(RootKeyHandler, TabMovesTheFocusForwardAndShiftTabBack) {
  Keys k;
  EXPECT_EQ(k.press("tab"), KeyOutcome::Stopped);
  const auto first = k.t.window->focused();
  k.type(key("tab"));
  const auto second = k.t.window->focused();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  k.type(key("shift-tab"));
  EXPECT_EQ(k.t.window->focused(), first);
}

TEST(RootKeyHandler, ADigitTypedOnThePaneOpensTheTypedTimeframeOnce) {
  Keys k;
  k.type(key("5", "5"));
  EXPECT_EQ(k.pane().open_overlay, overlay_code(ChromeOverlayKind::TimeframeInput));
  // The key's text went into the field once, not again as typed text.
  EXPECT_EQ(k.pane().timeframe_input.read().text, "5");
  EXPECT_TRUE(k.pane().timeframe_input.read().focus_handle.is_focused(*k.t.window));

  k.on_pane([&](WorkspaceSurface& s, auto& cx) { s.close_chrome_overlay(*k.t.window, cx); });
  EXPECT_EQ(k.press(key("5", "5", true)), KeyOutcome::NotHandled);
  EXPECT_EQ(k.pane().open_overlay, NO_CHROME_OVERLAY);
}

TEST(RootKeyHandler, KeysTypedBeforeTheOverlayIsDrawnFollowTheFirstCharacterIntoItsField) {
  // "15" or "eth" typed faster than a frame: the keys after the first come
  // before the overlay's field was drawn, so before it takes text itself.
  // A key carries its text as the platform joins them, or none while the
  // platform's text input is off (it is turned on only for a drawn field),
  // or the text comes as its own event behind the key.
  struct Case {
    const char* name;
    std::vector<ui::InputEvent> events;
    bool search;       // the symbol search, else the typed timeframe
    const char* text;  // what its field then holds
  };
  const Case cases[] = {
      {"text joined to its key", {key("1", "1"), key("5", "5")}, false, "15"},
      {"keys without text", {key("1"), key("5")}, false, "15"},
      {"text behind its key",
       {key("1"), ui::TextInputEvent{"1"}, key("5"), ui::TextInputEvent{"5"}},
       false,
       "15"},
      {"a symbol", {key("e", "e"), key("t", "t"), key("h", "h")}, true, "eth"},
      {"a shifted symbol without text", {key("shift-e"), key("shift-t"), key("shift-h")}, true, "ETH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Keys k;
    k.t.show_bars(0, 0);
    for (const ui::InputEvent& event : c.events)
      k.t.window->window().dispatch_input(event);
    k.t.frame();
    EXPECT_EQ(k.pane().open_overlay, overlay_code(c.search ? ChromeOverlayKind::InstrumentSelector
                                                           : ChromeOverlayKind::TimeframeInput));
    const native_ui::InputState& field =
        c.search ? k.pane().search_input->read() : k.pane().timeframe_input.read();
    EXPECT_EQ(field.text, c.text);
    EXPECT_EQ(field.caret(), std::string_view(c.text).size());
    EXPECT_TRUE(field.focus_handle.is_focused(*k.t.window));
    EXPECT_TRUE(k.t.window->has_input_handler());
    if (c.search)
      continue;
    k.type(key("enter"));
    EXPECT_EQ(k.pane().open_overlay, NO_CHROME_OVERLAY);
    const auto chosen = market_engine::ChartTimeframe::from_code(k.pane().pending_cadence);
    EXPECT_TRUE(chosen && chosen->matches_query("15m")) << "fifteen minutes, exactly";
  }
}

TEST(RootKeyHandler, ALetterStartsASymbolSearchUnlessSomethingElseOwnsIt) {
  struct Case {
    const char* name;
    void (*setup)(Keys&);
    ui::KeyDownEvent event;
    const char* search;  // the search text it starts, if any
  };
  const Case cases[] = {
      {"plain letter", [](Keys&) {}, key("e", "e"), "e"},
      {"shifted key name", [](Keys&) {}, key("shift-e"), "E"},
      {"control held", [](Keys&) {}, key("ctrl-e"), nullptr},
      {"alt held", [](Keys&) {}, key("alt-e", "e"), nullptr},
      {"two characters", [](Keys&) {}, key("e", "ee"), nullptr},
      {"punctuation", [](Keys&) {}, key("/", "/"), nullptr},
      {"text tool armed", [](Keys& k) { k.t.on_chart(0, 0, [](auto& v) { v.active_tool = 8; }); },
       key("e", "e"), nullptr},
      {"text drawing edited",
       [](Keys& k) {
         k.t.on_chart(0, 0, [](auto& v) {
           const auto [placed, text] = v.engine.restore_drawing(lumetracharts::engine::DrawingKind::text, 0,
                                                                {{1.0, 100.0}}, std::nullopt);
           ASSERT_TRUE(placed);
           v.engine.set_text_edit_target(true, text);
           ASSERT_TRUE(v.engine.text_edit_target());
         });
       },
       key("e", "e"), nullptr},
      {"chart menu open", [](Keys& k) { k.open_menus(); }, key("e", "e"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Keys k;
    k.t.show_bars(0, 0);
    c.setup(k);
    const KeyOutcome outcome = k.press(c.event);
    const bool searches = c.search != nullptr;
    EXPECT_EQ(outcome, searches ? KeyOutcome::Handled : KeyOutcome::NotHandled);
    EXPECT_EQ(k.pane().open_overlay == overlay_code(ChromeOverlayKind::InstrumentSelector), searches);
    if (searches) {
      EXPECT_EQ(k.pane().search_input->read().text, c.search);
    }
  }
}

TEST(RootKeyHandler, ArrowsAndEnterAreNotHandledWhileAChartMenuIsOpen) {
  Keys k;
  k.open(ChromeOverlayKind::ChartTypeMenu);
  k.open_menus();
  for (const char* stroke : {"down", "up", "enter", "left", "right"})
    EXPECT_EQ(k.press(stroke), KeyOutcome::NotHandled) << stroke;
  EXPECT_EQ(k.pane().highlighted_row, k.pane().chart_type);
}

TEST(RootKeyHandler, TheChartTypeMenuStopsAtItsLastRowAndEnterSelects) {
  Keys k;
  k.open(ChromeOverlayKind::ChartTypeMenu);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(k.press("down"), KeyOutcome::Handled);
  EXPECT_EQ(k.pane().highlighted_row, 5U);
  for (int i = 0; i < 3; ++i)
    k.type(key("up"));
  EXPECT_EQ(k.pane().highlighted_row, 2U);
  k.type(key("down"));
  EXPECT_EQ(k.press("left"), KeyOutcome::NotHandled);
  EXPECT_EQ(k.press("enter"), KeyOutcome::Handled);
  EXPECT_EQ(k.pane().chart_type, 3U);
  EXPECT_EQ(k.pane().open_overlay, NO_CHROME_OVERLAY);
}

TEST(RootKeyHandler, TheUpperBoundOfEachListIsItsRowCount) {
  Keys k;
  k.t.show_bars(0, 0);
  k.open(ChromeOverlayKind::IndicatorSelector);
  for (int i = 0; i < 200; ++i)
    (void)k.press("down");
  EXPECT_EQ(k.pane().highlighted_row,
            workspace_surface::filter_indicator_catalog(k.pane().indicator_input.read().text).size() - 1);
  EXPECT_TRUE(k.pane().keyboard_navigation);
  for (int i = 0; i < 300; ++i)
    (void)k.press("up");
  EXPECT_EQ(k.pane().highlighted_row, 0U);

  // A typed timeframe that matches nothing has no rows: the highlight stays 0.
  k.on_pane([&](WorkspaceSurface& s, auto& cx) {
    s.timeframe_input.update([](native_ui::InputState& in, auto& icx) { in.set_text("zz", icx); });
    s.open_chrome_overlay(ChromeOverlayKind::TimeframeInput, *k.t.window, cx);
  });
  EXPECT_EQ(k.press("down"), KeyOutcome::Handled);
  EXPECT_EQ(k.pane().highlighted_row, 0U);
  EXPECT_EQ(k.press("enter"), KeyOutcome::Handled);
  EXPECT_EQ(k.pane().open_overlay, overlay_code(ChromeOverlayKind::TimeframeInput));
}

TEST(RootKeyHandler, TheTimeframeMenuWalksIntoAndOutOfItsFlyout) {
  Keys k;
  k.open(ChromeOverlayKind::TimeframeMenu);
  const auto groups =
      workspace_surface::group_timeframes_by_unit(workspace_surface::offered_cadences(k.pane().provider));
  const std::uint64_t group_row = k.pane().highlighted_row;

  // Right opens the highlighted group's flyout with the keyboard in it, on
  // the current cadence; Right again changes nothing.
  EXPECT_EQ(k.press("right"), KeyOutcome::Handled);
  EXPECT_EQ(k.pane().hovered_timeframe_group, groups[group_row]);
  EXPECT_TRUE(k.pane().flyout_keyboard_focus);
  const std::uint64_t in_flyout = k.pane().highlighted_row;
  EXPECT_EQ(k.press("right"), KeyOutcome::Handled);
  EXPECT_EQ(k.pane().highlighted_row, in_flyout);
  // Left closes it, back on its group row.
  EXPECT_EQ(k.press("left"), KeyOutcome::Handled);
  EXPECT_EQ(k.pane().hovered_timeframe_group, NO_TIMEFRAME_GROUP);
  EXPECT_EQ(k.pane().highlighted_row, group_row);

  // A flyout the pointer opened: the first arrow only takes the keyboard in.
  k.on_pane([&](WorkspaceSurface& s, auto& cx) { s.hover_timeframe_group(groups[group_row], false, cx); });
  const std::uint64_t hovered = k.pane().highlighted_row;
  EXPECT_EQ(k.press("down"), KeyOutcome::Handled);
  EXPECT_TRUE(k.pane().flyout_keyboard_focus);
  EXPECT_EQ(k.pane().highlighted_row, hovered);
  // Escape closes the flyout before the menu.
  EXPECT_EQ(k.press("escape"), KeyOutcome::Handled);
  EXPECT_EQ(k.pane().hovered_timeframe_group, NO_TIMEFRAME_GROUP);
  EXPECT_EQ(k.pane().open_overlay, overlay_code(ChromeOverlayKind::TimeframeMenu));
}

TEST(RootKeyHandler, EnterInTheFlyoutSelectsOrKeepsTheMenuOpenWithoutAMarket) {
  Keys k;
  k.open(ChromeOverlayKind::TimeframeMenu);
  // Enter opens the flyout on the current cadence, and Enter there selects
  // what is already in place: the menu closes and nothing is sent.
  EXPECT_EQ(k.press("enter"), KeyOutcome::Handled);
  EXPECT_TRUE(k.pane().flyout_keyboard_focus);
  EXPECT_EQ(k.press("enter"), KeyOutcome::Handled);
  EXPECT_EQ(k.pane().open_overlay, NO_CHROME_OVERLAY);
  EXPECT_EQ(k.pane().pending_cadence, workspace_surface::NO_CADENCE);

  // Another cadence of a pane with no market: refused, the menu stays.
  k.on_pane([](WorkspaceSurface& s, auto&) { s.market.reset(); });
  k.open(ChromeOverlayKind::TimeframeMenu);
  EXPECT_EQ(k.press("enter"), KeyOutcome::Handled);
  EXPECT_EQ(k.press("down"), KeyOutcome::Handled);
  const std::uint64_t row = k.pane().highlighted_row;
  EXPECT_EQ(k.press("enter"), KeyOutcome::Handled);
  EXPECT_EQ(k.pane().open_overlay, overlay_code(ChromeOverlayKind::TimeframeMenu));
  EXPECT_EQ(k.pane().highlighted_row, row);
  EXPECT_EQ(k.pane().selection_notice, "Rithmic market selection is unavailable");
}

}  // namespace
}  // namespace torvelane::terminal_chrome
