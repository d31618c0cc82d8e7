/*
 * Tests the toolbar above a chart and the connection status display. The toolbar is checked in two
 * steps: first the enabled bits worked out from the pane's state, then the controls drawn from a
 * set of render arguments, which the tests can alter without touching the pane. Drawn trees are
 * searched by element id or style, and their cursors, click handlers, icons, texts and laid-out
 * sizes are read. Drawing also writes the menu anchors back into the surface's state, so one test
 * follows that feedback. Screenshots in both themes close the file.
 */
#include <gtest/gtest.h>

#include "native_ui/palette_colors.hpp"
#include "view_support.hpp"
#include "workspace_surface/chart_toolbar.hpp"
#include "workspace_surface/connection_status_indicator.hpp"

namespace torvelane::workspace_surface {
namespace {

using namespace testing;
using terminal_ui::DesktopTheme;
using terminal_ui::ThemeMode;

ui::CursorStyle cursor_of(const ui::Div* control) {
  // A control that sets no cursor counts as having the plain arrow.
  return control->style_ref().cursor.value_or(ui::CursorStyle::Arrow);
}

// The control inside a tooltip container, or the control itself.
const ui::Div* control(const ui::Element& root, std::string_view id) {
  const ui::Div* found = nullptr;
  walk(root, [&](const ui::Element& e) {
    const auto* div = dynamic_cast<const ui::Div*>(&e);
    // The walk cannot be stopped early, so the first match is kept and later ones are passed over.
    // Numbered ids are left out, as several elements may share their name. The result is null when
    // nothing matches, which callers have to check before using it.
    if (div != nullptr && div->element_id() && div->element_id()->name == id && !div->element_id()->numbered)
      found = found != nullptr ? found : div;
  });
  return found;
}

TEST(ChartToolbar, EnabledBitsFollowTheSearchTheMarketAndTheChart) {
  struct Case {
    const char* name;
    bool search_input;
    bool results;
    bool market;
    bool accepted;
    bool chart_data;
    std::uint8_t bits;
  };
  // The instrument bit needs a search input or at least one result. The timeframe and order book
  // bits need a market, either the pane's own or the one last accepted in the search. The two bits
  // left in 0x1F appear only once the chart has data.
  const std::vector<Case> cases{
      {"nothing", false, false, false, false, false, 0},
      {"search input", true, false, false, false, false, TOOLBAR_INSTRUMENT},
      {"results only", false, true, false, false, false, TOOLBAR_INSTRUMENT},
      {"pane market", true, false, true, false, false,
       TOOLBAR_INSTRUMENT | TOOLBAR_TIMEFRAME | TOOLBAR_ORDER_BOOK},
      {"search's current market", false, false, false, true, false, TOOLBAR_TIMEFRAME | TOOLBAR_ORDER_BOOK},
      {"chart with market data", true, false, true, false, true, 0x1F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pane pane(rithmic_market());
    // The pane starts out with a search input and a market. Data is delivered while both are still
    // there, and only then is whatever the case does not want taken away.
    if (c.chart_data)
      pane.deliver(snapshot(10));
    pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context&) {
      if (!c.search_input)
        s.search_input.reset();
      s.search.results.clear();
      if (c.results)
        s.search.results.push_back({"MNQ", "CME", {}, {}, {}, {}});
      if (!c.market)
        s.market.reset();
      if (c.accepted)
        s.search.accepted = native_ui::SymbolSearchSelection{{"MNQ", "CME", {}, {}, {}, {}}, 1, 1};
    });
    EXPECT_EQ(toolbar_enabled_bits(pane.state()), c.bits);
  }
}

TEST(ChartToolbar, ControlsTakeTheirLookAndHandlersFromTheArguments) {
  ViewPane pane(std::nullopt);
  const DesktopTheme light = DesktopTheme::make(ThemeMode::Light);
  // These arguments are the starting point for the whole test. The busy state further down is a
  // changed copy of them, so what it does not set keeps the value of an empty pane.
  ChartToolbarRenderArgs base = chart_toolbar_args(pane.state(), light);
  const auto draw = [&](ChartToolbarRenderArgs args) {
    // The arguments go straight to the render function, so the pane's own state has no say in what
    // the controls look like.
    pane.show([&](ui::UiWindow&) { return render_chart_toolbar({}, pane.surface, args); });
  };

  // The local shell: a chart without market data and no market.
  EXPECT_EQ(base.instrument_label, "Select market");
  EXPECT_EQ(base.enabled, TOOLBAR_INSTRUMENT);
  draw(base);
  for (const std::string_view id : {"series_selector", "order_book_toggle", "indicator_selector",
                                    "chart_type_selector", "drawing_undo", "drawing_redo"}) {
    SCOPED_TRACE(id);
    const ui::Div* c = control(pane.root(), id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(cursor_of(c), ui::CursorStyle::OperationNotAllowed);
    EXPECT_FALSE(c->has_click_listener()) << "a disabled control has no handler";
  }
  EXPECT_EQ(cursor_of(control(pane.root(), "instrument_selector")), ui::CursorStyle::PointingHand);
  const ui::Div* toggle = control(pane.root(), "theme_toggle");
  ASSERT_TRUE(toggle && toggle->accessibility_info());
  // The toggle names and pictures the theme it would switch to, not the current one: the light
  // theme shows the moon, the dark theme the sun.
  EXPECT_EQ(toggle->accessibility_info()->name, "Switch to dark theme");
  EXPECT_TRUE(contains(svg_paths(*toggle), "torvelane/icons/ui/moon-02.svg"));

  // Busy selectors: the instrument selector stays clickable; the timeframe
  // selector keeps its pointing hand but takes no click.
  ChartToolbarRenderArgs busy = base;
  // Turns on all five bits, so any control that still takes no click is held back by something
  // else: the series selector by its busy flag, the undo button by having nothing to undo.
  busy.enabled = 0x1F;
  busy.selection_busy = true;
  busy.cadence_busy = true;
  busy.chart_type = 4;
  busy.chart_type_label = "Baseline";
  busy.theme = DesktopTheme::make(ThemeMode::Dark);
  busy.can_redo = true;
  draw(busy);
  const ui::Div* instrument = control(pane.root(), "instrument_selector");
  const ui::Div* series = control(pane.root(), "series_selector");
  ASSERT_TRUE(instrument && series);
  EXPECT_TRUE(instrument->has_click_listener());
  EXPECT_TRUE(contains(svg_paths(*instrument), "torvelane/icons/ui/loader.svg"));
  EXPECT_TRUE(contains(svg_paths(*series), "torvelane/icons/ui/loader.svg"));
  EXPECT_FALSE(series->has_click_listener());
  EXPECT_EQ(cursor_of(series), ui::CursorStyle::PointingHand);
  const ui::Div* chart_type = control(pane.root(), "chart_type_selector");
  // Type 4 is drawn with the line chart's icon, while the text comes from the label argument, so
  // the two are set independently.
  EXPECT_TRUE(contains(svg_paths(*chart_type), "torvelane/icons/series/line-chart-type.svg"));
  EXPECT_TRUE(contains(texts(*chart_type), "Baseline"));
  EXPECT_FALSE(control(pane.root(), "drawing_undo")->has_click_listener());
  EXPECT_TRUE(control(pane.root(), "drawing_redo")->has_click_listener());
  EXPECT_TRUE(contains(svg_paths(*control(pane.root(), "theme_toggle")), "torvelane/icons/ui/sun-03.svg"));
  EXPECT_EQ(control(pane.root(), "theme_toggle")->accessibility_info()->name, "Switch to light theme");

  // Every control of the left group is 32 px high.
  for (const std::string_view id :
       {"instrument_selector", "series_selector", "chart_type_selector", "indicator_selector", "drawing_undo",
        "drawing_redo", "order_book_toggle"}) {
    // Sizes are known only after a draw has laid the tree out; these belong to the busy toolbar
    // drawn last.
    EXPECT_FLOAT_EQ(control(pane.root(), id)->bounds().size.height, 32.0F) << id;
  }
  for (const std::string_view id : {"indicator_selector", "drawing_undo", "theme_toggle"})
    EXPECT_FLOAT_EQ(control(pane.root(), id)->bounds().size.width, 32.0F) << id;
  EXPECT_FLOAT_EQ(control(pane.root(), "theme_toggle")->bounds().size.height, 32.0F);
}

TEST(ChartToolbar, AnchorCanvasesNotifyOnlyWhileTheirOverlayIsOpen) {
  ViewPane pane(std::nullopt);
  const DesktopTheme theme = DesktopTheme::make(ThemeMode::Dark);
  const auto draw = [&] {
    pane.show([&](ui::UiWindow&) {
      return render_chart_toolbar({}, pane.surface, chart_toolbar_args(pane.state(), theme));
    });
  };
  draw();
  // The first draw has already stored both anchors, although no menu is open. The value kept here
  // is the true position that later draws have to bring back.
  ASSERT_TRUE(pane.state().timeframe_menu_anchor && pane.state().chart_type_menu_anchor);
  const MenuAnchor anchor = *pane.state().timeframe_menu_anchor;
  EXPECT_GT(anchor.width, 0.0F);

  const auto moved = [&](std::uint8_t overlay) {
    pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context&) {
      s.open_overlay = overlay;
      // Both anchors are made wrong, one by a false position and one by removal, so the next draw
      // has to correct both. A result of 1 rather than 2 therefore shows that the anchor of the
      // closed overlay was updated silently.
      s.timeframe_menu_anchor = MenuAnchor{-1, -1, 1, 1};
      s.chart_type_menu_anchor.reset();
    });
    // Read after the state change, so only notifications caused by the draw are counted.
    const int before = pane.notifies;
    draw();
    EXPECT_EQ(pane.state().timeframe_menu_anchor->x, anchor.x);
    return pane.notifies - before;
  };
  // With nothing open the anchor is still corrected, but no notification follows, which keeps an
  // ordinary redraw from causing another one.
  EXPECT_EQ(moved(NO_CHROME_OVERLAY), 0);
  EXPECT_EQ(moved(chrome_overlay_code(ChromeOverlayKind::TimeframeMenu)), 1);
  // The timeframe input shares the anchor of the timeframe menu, so either of them being open
  // makes a change to it notify.
  EXPECT_EQ(moved(chrome_overlay_code(ChromeOverlayKind::TimeframeInput)), 1);
  EXPECT_EQ(moved(chrome_overlay_code(ChromeOverlayKind::ChartTypeMenu)), 1) << "its own anchor";
}

TEST(ConnectionStatus, LatencyTextsAndDotColours) {
  const DesktopTheme theme = DesktopTheme::make(ThemeMode::Light);
  struct Case {
    std::uint8_t state;
    std::optional<std::uint64_t> rtt;
    const char* text;
    const char* label;
    ui::Rgba dot;
  };
  // The time is in nanoseconds and is cut, not rounded, to a tenth of a millisecond: 12'345'678
  // gives 12.3, and 999'999 gives 0.9 rather than 1.0. A measured zero is shown as a number,
  // unlike a missing value. Only state 3 shows a time at all, so state 4 says it is measuring
  // although it has one. The unknown state 9 is treated as offline.
  const std::vector<Case> cases{
      {3, 12'345'678, "12.3 ms RTT", "Live", theme.bullish},
      {3, 999'999, "0.9 ms RTT", "Live", theme.bullish},
      {3, 0, "0.0 ms RTT", "Live", theme.bullish},
      {3, 1'000'000'000'000, "1000000.0 ms RTT", "Live", theme.bullish},
      {3, std::nullopt, "Measuring\u2026", "Live", theme.bullish},
      {4, 5'000'000, "Measuring\u2026", "Reconnecting", theme.bearish},
      {0, std::nullopt, "Measuring\u2026", "Offline", theme.danger},
      {1, std::nullopt, "Measuring\u2026", "Connecting", theme.primary},
      {2, std::nullopt, "Measuring\u2026", "Authenticating", theme.primary},
      {5, std::nullopt, "Measuring\u2026", "Stopped", theme.danger},
      {9, std::nullopt, "Measuring\u2026", "Offline", theme.danger},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(latency_text(c.state, c.rtt), c.text);
    EXPECT_EQ(connection_state_label(c.state), c.label);
    EXPECT_EQ(connection_dot_color(c.state, theme), c.dot);
  }
  // Nine letters plus three bytes, as the ellipsis is one character that takes three bytes in
  // UTF-8.
  EXPECT_EQ(std::string("Measuring\u2026").size(), 12U);
}

TEST(ConnectionStatus, TooltipCardRowsAndWidth) {
  ViewPane pane(std::nullopt, {320, 160});
  const DesktopTheme theme = DesktopTheme::make(ThemeMode::Dark);
  ui::Size short_card;
  // The order matters: the first pass, with an empty latency, records the card size that the
  // second pass is compared with.
  for (const auto& [latency, wide] : std::vector<std::pair<std::string, bool>>{
           {"", false}, {"a very long latency text that needs far more room than the card", true}}) {
    ConnectionStatusTooltip card{"Rithmic", "Live", latency, theme};
    pane.show([&](ui::UiWindow& w) {
      auto view = build_connection_status_tooltip(card, w);
      return view.render(w);
    });
    const std::vector<std::string> shown = texts(pane.root());
    std::vector<std::string> expected{"Provider", "Rithmic", "Status", "Live", "Latency"};
    if (!latency.empty())
      expected.push_back(latency);
    else
      expected.push_back("");
    // An empty latency keeps its row and yields an empty text, so six texts are expected in both
    // passes.
    EXPECT_EQ(shown, expected);
    // The card keeps its least width; a value longer than the room the pane
    // gives it wraps inside that room instead of running out of the card.
    const ui::Div* box = nullptr;
    walk(pane.root(), [&](const ui::Element& e) {
      const auto* div = dynamic_cast<const ui::Div*>(&e);
      // The card has no id to search for. It is recognised as the first div whose least width is
      // given in pixels.
      if (box == nullptr && div != nullptr && div->style_ref().min_width.kind == ui::Length::Kind::Px)
        box = div;
    });
    ASSERT_NE(box, nullptr);
    const ui::Size size = box->bounds().size;
    EXPECT_GE(size.width, CONNECTION_TOOLTIP_MIN_WIDTH);
    if (wide) {
      // The long text must not widen the card at all, so the extra room it needs can only show up
      // as height.
      EXPECT_FLOAT_EQ(size.width, short_card.width);
      EXPECT_GT(size.height, short_card.height);
    } else {
      short_card = size;
    }
  }
}

TEST(ChartToolbar, Screenshots) {
  for (const ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
    const DesktopTheme theme = DesktopTheme::make(mode);
    const std::string suffix = mode == ThemeMode::Light ? "_light" : "_dark";
    {
      // The pane is only as large as the strip to be pictured, 900 by 48, and a snapshot is
      // delivered so that the controls depending on chart data are drawn enabled.
      ViewPane pane(rithmic_market(), {900, 48});
      pane.deliver(snapshot(10));
      pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
        s.apply_connection_status(static_cast<std::uint8_t>(ConnectionState::Live), "", cx);
        s.round_trip_time = 12'345'678;
        s.order_book_panel_open = true;
      });
      pane.show([&](ui::UiWindow&) {
        ui::Div bar = ui::div();
        // The toolbar is placed on a bar in the theme's surface colour with 8 px at either side,
        // so the picture has a full background.
        bar.size(ui::percent(100), ui::percent(100))
            .bg(native_ui::hsla_from_rgba(theme.surface))
            .style([](ui::Style& s) { s.padding.left = s.padding.right = ui::px(8); });
        bar.child(render_chart_toolbar({}, pane.surface, chart_toolbar_args(pane.state(), theme)));
        return ui::into_element(std::move(bar));
      });
      pane.screenshot("chart_toolbar" + suffix);
    }
    {
      ViewPane pane(std::nullopt, {260, 120});
      pane.show([&](ui::UiWindow& w) {
        ui::Div page = ui::div();
        page.size(ui::percent(100), ui::percent(100)).bg(native_ui::hsla_from_rgba(theme.surface_secondary));
        // Uses the real formatting function, so the picture shows "12.3 ms RTT" as the text test
        // above expects it.
        page.child(build_connection_status_tooltip({"Rithmic", "Live", latency_text(3, 12'345'678), theme}, w)
                       .render(w));
        return ui::into_element(std::move(page));
      });
      const ui::Div* card = nullptr;
      walk(pane.root(), [&](const ui::Element& e) {
        const auto* div = dynamic_cast<const ui::Div*>(&e);
        if (card == nullptr && div != nullptr && div->style_ref().min_width.kind == ui::Length::Kind::Px)
          card = div;
      });
      // Even in this narrower pane, 260 px wide, the card has to be found and keep its least width
      // before the picture is taken.
      ASSERT_NE(card, nullptr);
      EXPECT_GE(card->bounds().size.width, CONNECTION_TOOLTIP_MIN_WIDTH);
      pane.screenshot("connection_status_tooltip" + suffix);
    }
  }
}

}  // namespace
}  // namespace torvelane::workspace_surface
