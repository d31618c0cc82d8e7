/*
 * Checks the overlays of the workspace chrome: the instrument and indicator selectors, the
 * timeframe and chart type menus and the typed timeframe box, along with toolbar buttons, exchange
 * marks and drawing operations. The size tests call plain functions. Most others use
 * `OverlayPane`, which draws one overlay from a surface's state in a window; the test changes that
 * state, draws a frame, and then reads the tree or sends input. Presses reach either listeners
 * that record their arguments or the surface's own listeners, which carry the operation through to
 * its state.
 */
#include "workspace_surface/overlay_render.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native_ui/palette_colors.hpp"
#include "overlay_window.hpp"
#include "workspace_surface/chrome_overlays.hpp"
#include "workspace_surface/drawing_toolbar_buttons.hpp"
#include "workspace_surface/timeframe_groups.hpp"

namespace torvelane::workspace_surface {
namespace {

using testing::div_with;
using testing::divs_named;
using testing::has_text;
using testing::OverlayWindow;
using testing::Pane;
using ThemeMode = terminal_ui::ThemeMode;

// The `kind` codes handed to `render_instrument_selector`, which draws all five of these overlays.
constexpr std::uint8_t INSTRUMENTS = 0, INDICATORS = 1, TIMEFRAMES = 2, TYPED = 3, CHART_TYPES = 4;

TEST(OverlaySizes, PanelWidthAndListHeightFollowTheWindow) {
  struct Width {
    float window;
    float panel;
  };
  // A window of 500 loses 16 px of margin and gives 484, and 1000 stops at the widest panel, 896.
  // At 300 and 100 the panel takes the whole window instead of 284 and 84. A negative window width
  // gives 0, not a negative panel.
  for (const Width& c : std::vector<Width>{
           {300, 300}, {500, 484}, {1000, 896}, {336, 320}, {100, 100}, {0, 0}, {-40, 0}, {2000, 896}})
    EXPECT_FLOAT_EQ(selector_panel_width(c.window), c.panel) << c.window;
  struct Height {
    float room;  // H − T − 16
    float instruments;
    float indicators;
  };
  // The instrument list gives up 84 px of the room and the indicator list 80, so a room of 200
  // leaves 116 and 120. Both stop at 480, and too little room gives 0: at 84 the instrument list
  // has nothing left while the other still has 4.
  for (const Height& c : std::vector<Height>{{800, 480, 480},
                                             {200, 116, 120},
                                             {60, 0, 0},
                                             {84, 0, 4},
                                             {-50, 0, 0},
                                             {600, 480, 480},
                                             {500, 416, 420}}) {
    // The area starts at 100, so a height of room + 116 leaves exactly `room` after the top and
    // the 16 px margin: for 200, 316 - 100 - 16 = 200.
    const OverlayArea area{100.0F, 500.0F, c.room + 116.0F};
    EXPECT_FLOAT_EQ(selector_list_height(area, INSTRUMENT_LIST_RESERVED), c.instruments) << c.room;
    EXPECT_FLOAT_EQ(selector_list_height(area, INDICATOR_LIST_RESERVED), c.indicators) << c.room;
  }
}

TEST(OverlaySizes, TimeframeMenuGeometryComesFromTheCountsAlone) {
  struct Case {
    std::uint8_t provider;
    std::uint8_t hovered;
    float width;
    float height;
    std::optional<float> flyout_top;
    float flyout_height;
  };
  // A column is 32 px per row plus 2, so five groups take 162 and a flyout with one cadence takes
  // 34. The flyout starts beside its group, at 32 × (group - 1), because group 0 has no row. The
  // menu grows only when the flyout reaches lower: group 2 needs 32 + 162 = 194, while group 5
  // ends at 128 + 34 = 162 and fits.
  const std::vector<Case> cases{
      {0, NO_TIMEFRAME_GROUP, 168, 162, std::nullopt, 0},
      {1, NO_TIMEFRAME_GROUP, 168, 162, std::nullopt, 0},
      {0, 2, 309, 194, 32, 162},  // Hours: five cadences beside the second row
      {1, 1, 309, 162, 0, 162},
      {0, 3, 309, 162, 64, 34},  // Days: only 1 Day for Rithmic
      {1, 3, 309, 162, 64, 66},  // 1 Day and 3 Days
      {0, 5, 309, 162, 128, 34},
      {0, 0, 168, 162, std::nullopt, 0},  // Ticks is not offered
      {0, 9, 168, 162, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const TimeframeMenuGeometry g = timeframe_menu_geometry(c.provider, c.hovered);
    EXPECT_FLOAT_EQ(g.width, c.width) << int(c.provider) << "/" << int(c.hovered);
    EXPECT_FLOAT_EQ(g.height, c.height) << int(c.provider) << "/" << int(c.hovered);
    // Both sides must agree on whether there is a flyout before either optional is dereferenced
    // below.
    ASSERT_EQ(g.flyout.has_value(), c.flyout_top.has_value());
    if (g.flyout) {
      EXPECT_FLOAT_EQ(g.flyout->top, *c.flyout_top);
      EXPECT_FLOAT_EQ(g.flyout->height, c.flyout_height);
    }
  }
}

// A pane whose overlay of `kind` is drawn in a window of its own, on the
// palette's background.
struct OverlayPane {
  Pane pane;
  std::uint8_t kind;
  // Read on each draw. `shoot` switches it for its pictures and puts it back to dark afterwards.
  ThemeMode mode = ThemeMode::Dark;
  ChromeListeners listeners;
  OverlayArea area;
  // Declared last, so it is destroyed first: its draw callback reads the pane and the other
  // members through `this`. It is optional so that it can be filled in the constructor's body,
  // once those members exist.
  std::optional<OverlayWindow> window;

  OverlayPane(std::optional<Instrument> market, std::uint8_t k, ui::Size size = {1000, 720})
      : pane(std::move(market)), kind(k), area{0.0F, size.width, size.height} {
    // The callback captures `this` and looks up `kind`, `mode` and `listeners` at each draw, so a
    // test can change them and draw again. It also means the object has to stay where it was
    // built, since the callback of a copied or moved one would still point at the old address.
    window.emplace(pane, size, [this](ui::UiWindow& w) {
      const terminal_ui::DesktopTheme theme = terminal_ui::DesktopTheme::make(mode);
      ui::Div root = ui::div();
      root.size(ui::percent(100), ui::percent(100)).p(ui::px(8));
      root.style([&](ui::Style& s) {
        s.display = ui::Display::Flex;
        s.direction = ui::FlexDirection::Column;
        s.align_items = ui::Align::Start;
        s.background = ui::Background::solid_color(native_ui::hsla_from_rgba(theme.surface_secondary));
      });
      ui::Div frame = ui::div();
      // The timeframe menu draws its own columns; the others sit in the host's frame.
      frame.style([&](ui::Style& s) {
        if (kind == TIMEFRAMES)
          return;
        s.border_widths = ui::Edges::all(1.0F);
        s.border_color = native_ui::hsla_from_rgba(theme.border);
        s.corner_radii = ui::Corners::all(8.0F);
        s.overflow_x = s.overflow_y = ui::Overflow::Hidden;
        s.background = ui::Background::solid_color(
            native_ui::hsla_from_rgba(kind == CHART_TYPES ? theme.surface_secondary : theme.surface));
      });
      frame.child(render_instrument_selector(pane.state(), kind, area, theme, w, listeners));
      root.child(std::move(frame));
      return ui::into_element(std::move(root));
    });
  }
  // Runs `f` on the surface and draws a frame, so the tree matches the state on return. Element
  // pointers taken before the call belong to the earlier frame and have to be looked up again.
  template <typename F>
  void set(F&& f) {
    pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context&) { f(s); });
    window->frame();
  }
  const ui::Element& root() const { return window->root(); }
  // Each row of these kinds is drawn with its label, and the one selected
  // row of each kind with its background too.
  void shoot(std::string_view name, std::initializer_list<std::string_view> kinds) {
    for (const ThemeMode m : {ThemeMode::Light, ThemeMode::Dark}) {
      mode = m;
      const std::string shot_name = std::string(name) + (m == ThemeMode::Light ? "_light" : "_dark");
      const ui::RgbaImage shot = ui::testing::screenshot(window->window->window(), shot_name);
      SCOPED_TRACE(shot_name);
      const float scale = window->window->window().scale_factor();
      const terminal_ui::DesktopTheme theme = terminal_ui::DesktopTheme::make(m);
      for (const std::string_view wanted : kinds) {
        SCOPED_TRACE(wanted);
        const std::vector<const ui::Div*> found = divs_named(root(), wanted);
        ASSERT_FALSE(found.empty());
        std::size_t selected = 0;
        for (const ui::Div* row : found) {
          const ui::Style& style = row->style_ref();
          const ui::Bounds b = row->bounds();
          // A background in the row's style is what marks it as selected; rows without one are
          // checked for their label alone.
          if (style.background) {
            ++selected;
            // Compares a pixel 3 px inside the left edge, at mid height, with the colour from the
            // row's own style. A distance of 1 is let through, so a rounding step in a channel
            // does not fail the picture.
            EXPECT_LE(ui::testing::channel_distance(
                          ui::testing::pixel_at(shot, scale, {b.left() + 3, b.center().y}),
                          ui::testing::opaque_pixel(style.background->solid)),
                      1)
                << "the selected row's background";
          }
          // These rows have no listeners: their labels take the muted,
          // translucent ink.
          ASSERT_TRUE(style.text.color.has_value());
          // A translucent ink never shows up as its own value in the picture, so it is first
          // flattened over the surface colour. More than 6 pixels within 40 of the result have to
          // lie inside the row, which fails for a row whose label was left blank.
          EXPECT_GT(ui::testing::pixels_near(
                        shot, scale, b,
                        ui::testing::opaque_pixel(native_ui::hsla_from_rgba(
                            native_ui::flatten_over(style.text.color->to_rgba(), theme.surface))),
                        40),
                    6U)
              << "row " << row->element_id()->number << "'s label";
        }
        // A scene passed to `shoot` must therefore have exactly one selected row for each kind it
        // lists; none, or a second one, fails.
        EXPECT_EQ(selected, 1U);
      }
    }
    mode = ThemeMode::Dark;
    window->frame();
  }
};

// Replaces the search results and the accepted instrument together. Without `current` the accepted
// one is cleared, so a case that reuses a pane does not inherit the one before. `current` is not
// checked against `symbols`; the callers here pass one that is in the list, on the same "CME"
// exchange as the rows.
void show_results(WorkspaceSurface& s, std::vector<std::string> symbols, std::optional<std::string> current) {
  s.search.results.clear();
  for (std::string& symbol : symbols)
    s.search.results.push_back({std::move(symbol), "CME", {}, {}, {}, {}});
  s.search.accepted.reset();
  if (current)
    s.search.accepted = native_ui::SymbolSearchSelection{{*current, "CME", {}, {}, {}, {}}, 1, 1};
}

TEST(InstrumentSelector, SectionsCountAndStreamLabelFollowTheRows) {
  OverlayPane o(testing::rithmic_market(), INSTRUMENTS);
  struct Case {
    std::vector<std::string> symbols;
    std::optional<std::string> current;
    bool current_section;
    bool provider_section;
    std::string count;
    std::string stream;
  };
  // The current instrument moves into a section of its own, and the provider section is drawn only
  // if other rows remain: with ESZ6 alone and current, it disappears. The count covers both
  // sections and has a singular form. With no current instrument the stream label falls back to
  // the provider's name.
  const std::vector<Case> cases{
      {{"MNQZ6", "ESZ6", "NQZ6"}, "MNQZ6", true, true, "3 markets", "Current stream: MNQZ6"},
      {{"ESZ6", "NQZ6"}, std::nullopt, false, true, "2 markets", "Rithmic Test"},
      {{"ESZ6"}, "ESZ6", true, false, "1 market", "Current stream: ESZ6"},
  };
  for (const Case& c : cases) {
    o.set([&](WorkspaceSurface& s) { show_results(s, c.symbols, c.current); });
    EXPECT_EQ(has_text(o.root(), "CURRENT MARKET"), c.current_section) << c.count;
    EXPECT_EQ(has_text(o.root(), "RITHMIC MARKETS"), c.provider_section) << c.count;
    EXPECT_TRUE(has_text(o.root(), c.count)) << c.count;
    EXPECT_TRUE(has_text(o.root(), c.stream)) << c.stream;
    EXPECT_EQ(divs_named(o.root(), "instrument_dialog_row").size(), c.symbols.size());
  }
  // The current row comes first, under its own index in the full list.
  o.set([&](WorkspaceSurface& s) { show_results(s, {"ESZ6", "MNQZ6", "NQZ6"}, "MNQZ6"); });
  const auto rows = divs_named(o.root(), "instrument_dialog_row");
  ASSERT_EQ(rows.size(), 3U);
  // MNQZ6 is drawn first but keeps number 1, its place in the results. That number is what a press
  // passes to `select_instrument`, so renumbering by drawn position would choose ESZ6 instead.
  EXPECT_EQ(rows[0]->element_id()->number, 1U);
  EXPECT_EQ(rows[1]->element_id()->number, 0U);
  EXPECT_LT(rows[0]->bounds().origin.y, rows[1]->bounds().origin.y);
  // 1000 px of window gives an 896 px panel.
  const ui::Div* switcher = div_with(o.root(), "instrument_exchange_switcher");
  ASSERT_NE(switcher, nullptr);
  EXPECT_FLOAT_EQ(switcher->bounds().size.width, 28.0F);
}

TEST(InstrumentSelector, EmptyStatesDependOnProviderAndExchange) {
  struct Case {
    bool hyperliquid;
    std::uint8_t exchange;
    std::string title;
    std::string hint;
  };
  // Filter 1 is Rithmic, 2 is Hyperliquid and 0 is Binance. When the filter matches the pane's own
  // provider, the empty list is put down to the query; with another filter the hint says which one
  // to switch back to.
  const std::vector<Case> cases{
      {false, 1, "No matching markets", "Try a symbol like BTC, ETH, SOL, or the quote asset."},
      {false, 0, "No markets for this exchange",
       "This terminal currently lists Rithmic spot. Switch the filter back to Rithmic."},
      {false, 2, "No markets for this exchange",
       "This terminal currently lists Rithmic spot. Switch the filter back to Rithmic."},
      {true, 2, "No matching markets", "Try a symbol like BTC, ETH, SOL, or the quote asset."},
      {true, 1, "No markets for this exchange",
       "This terminal currently lists Hyperliquid. Switch the filter back to Hyperliquid."},
  };
  for (const Case& c : cases) {
    // The provider comes from the pane's market, so each case needs a new pane.
    OverlayPane o(c.hyperliquid ? testing::hyperliquid_market() : testing::rithmic_market(), INSTRUMENTS);
    o.set([&](WorkspaceSurface& s) {
      show_results(s, {}, std::nullopt);
      s.selected_exchange = c.exchange;
    });
    EXPECT_TRUE(has_text(o.root(), c.title)) << c.title;
    EXPECT_TRUE(has_text(o.root(), c.hint)) << c.hint;
    EXPECT_TRUE(has_text(o.root(), "0 markets"));
    EXPECT_TRUE(has_text(o.root(), c.hyperliquid ? "Hyperliquid public feed" : "Rithmic Test"));
    // The exchange switcher is drawn for the Rithmic pane and left out for Hyperliquid.
    EXPECT_EQ(div_with(o.root(), "instrument_exchange_switcher") == nullptr, c.hyperliquid);
  }
}

TEST(InstrumentSelector, ExchangeListOpensOverTheRowsAndKeepsPressesToItself) {
  OverlayPane o(testing::rithmic_market(), INSTRUMENTS);
  std::vector<std::uint8_t> chosen;
  int toggles = 0;
  std::vector<std::uint64_t> instruments;
  // These listeners only record, so a press changes nothing on the surface, and any state a press
  // would have led to has to be set by hand.
  o.listeners.toggle_exchange_list = [&](ui::UiWindow&) { ++toggles; };
  o.listeners.select_exchange = [&](std::uint8_t e, ui::UiWindow&) { chosen.push_back(e); };
  o.listeners.select_instrument = [&](std::uint64_t row, ui::UiWindow&) { instruments.push_back(row); };
  o.set([&](WorkspaceSurface& s) { show_results(s, {"ESZ6", "NQZ6", "MNQZ6", "RTYZ6"}, std::nullopt); });
  EXPECT_EQ(div_with(o.root(), "instrument_exchange_menu"), nullptr);
  o.window->click_on(*div_with(o.root(), "instrument_exchange_switcher"));
  EXPECT_EQ(toggles, 1);

  // The press above was merely counted and the list is still closed, so it is opened here through
  // the state.
  o.set([](WorkspaceSurface& s) {
    s.exchange_list_open = true;
    s.selected_exchange = 2;
  });
  const ui::Div* menu = div_with(o.root(), "instrument_exchange_menu");
  ASSERT_NE(menu, nullptr);
  const auto rows = divs_named(o.root(), "instrument_exchange_row");
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_TRUE(has_text(*rows[0], "Rithmic"));
  EXPECT_TRUE(has_text(*rows[1], "Hyperliquid"));
  EXPECT_TRUE(has_text(*rows[2], "Binance"));
  EXPECT_FLOAT_EQ(menu->bounds().size.width, 168.0F);
  o.window->click_on(*rows[2]);
  // The rows are not in code order: Binance is drawn third but its code is 0, so passing on the
  // row's position would give 2.
  EXPECT_EQ(chosen, (std::vector<std::uint8_t>{0}));
  // A press on the menu's padding, over an instrument row, reaches nothing behind it.
  const ui::Bounds b = menu->bounds();
  // The point lies 2 px inside the menu's lower left corner, below the last exchange row.
  o.window->click({b.origin.x + 2, b.origin.y + b.size.height - 2});
  EXPECT_TRUE(instruments.empty());
  EXPECT_EQ(chosen.size(), 1U);
  // Outside the menu a row is chosen by its index.
  o.window->click_on(*div_with(o.root(), "instrument_dialog_row", 3));
  EXPECT_EQ(instruments, (std::vector<std::uint64_t>{3}));
}

TEST(InstrumentSelector, HyperliquidShowsItsMarkAndWithoutSearchInputNoHeader) {
  OverlayPane o(testing::hyperliquid_market(), INSTRUMENTS, {500, 600});
  o.set([](WorkspaceSurface& s) { show_results(s, {"BTC", "ETH"}, "BTC"); });
  EXPECT_TRUE(has_text(o.root(), "HYPERLIQUID MARKETS"));
  EXPECT_NE(div_with(o.root(), "chrome_menu_close"), nullptr);
  EXPECT_TRUE(has_text(o.root(), "2 markets"));
  // The close button and the count are drawn along with the search field, the stream label is not.
  // Dropping the input therefore removes the first two and leaves the label.
  o.set([](WorkspaceSurface& s) { s.search_input.reset(); });
  EXPECT_EQ(div_with(o.root(), "chrome_menu_close"), nullptr);
  EXPECT_FALSE(has_text(o.root(), "2 markets"));
  EXPECT_TRUE(has_text(o.root(), "Current stream: BTC"));
}

TEST(InstrumentSelector, FieldNamesThePaneProviderAndReopensWithTheLastQuerySelected) {
  const auto open = [](OverlayPane& o) {
    o.pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
      s.open_chrome_overlay(ChromeOverlayKind::InstrumentSelector, *o.window->window, cx);
    });
    o.window->frame();
  };
  // Draws no frame of its own; the next `open` does that.
  const auto close = [](OverlayPane& o) {
    o.pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
      s.close_chrome_overlay(*o.window->window, cx);
    });
  };
  // Sends the text to the window and not to the input, so it arrives only if opening the overlay
  // has given the search field the focus.
  const auto type = [](OverlayPane& o, std::string_view text) {
    o.window->window->window().dispatch_input(ui::TextInputEvent{std::string(text)});
    o.window->frame();
  };
  for (const auto& [market, placeholder] :
       std::vector<std::pair<decltype(testing::rithmic_market()), std::string_view>>{
           {testing::hyperliquid_market(), "Search Hyperliquid markets"},
           {testing::rithmic_market(), "Search Rithmic spot markets"}}) {
    SCOPED_TRACE(placeholder);
    OverlayPane o(market, INSTRUMENTS, {500, 600});
    open(o);
    const native_ui::InputState& field = o.pane.state().search_input->read();
    // The cached line is filled in when the field is drawn, which is why `open` has to draw a
    // frame before this check.
    ASSERT_TRUE(field.cached_line.has_value());
    EXPECT_EQ(field.cached_line->text(), placeholder) << "the line the empty field drew";
  }

  OverlayPane o(testing::hyperliquid_market(), INSTRUMENTS, {500, 600});
  o.listeners = surface_chrome_listeners(o.pane.surface);
  // With animations off, the checks that directly follow opening or closing do not depend on time
  // passing.
  o.pane.h.ui.set_animations_enabled(false);
  // Goes through the surface on each call, so the checks follow whichever input the surface holds
  // after reopening.
  const auto field = [&]() -> const native_ui::InputState& { return o.pane.state().search_input->read(); };
  open(o);
  type(o, "ETH");
  EXPECT_EQ(field().text, "ETH");
  close(o);
  open(o);
  EXPECT_EQ(field().text, "ETH") << "the last query stays in view";
  // The range covers the three bytes of "ETH". With the caret at the end instead, the text typed
  // next would give "ETH@107".
  EXPECT_EQ(field().selection, (native_ui::ByteRange{0, 3}));
  type(o, "@107");
  EXPECT_EQ(field().text, "@107") << "typing replaces the selected query";

  // A character typed on the pane opens the selector with it alone, and the
  // keys behind it follow it.
  close(o);
  o.pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    EXPECT_TRUE(s.start_search_with_character(U'B', *o.window->window, cx));
  });
  o.window->frame();
  type(o, "TC");
  EXPECT_EQ(field().text, "BTC");
  // The caret stands after the three characters and nothing is selected. Had the opening "B" been
  // selected like a reopened query, "TC" would have replaced it; had the old query been kept,
  // "@107" would still be there.
  EXPECT_EQ(field().selection, (native_ui::ByteRange{3, 3}));
}

TEST(IndicatorSelector, CountNoticeAndEmptyState) {
  OverlayPane o(testing::rithmic_market(), INDICATORS);
  std::vector<std::uint8_t> added;
  o.listeners.add_indicator = [&](std::uint8_t kind, ui::UiWindow&) { added.push_back(kind); };
  auto type = [&](std::string_view text) {
    // Sets the filter text on the input entity directly, so it works without the field having the
    // focus, and then draws so that the rows and the count follow it.
    o.pane.state().indicator_input.update(
        [&](native_ui::InputState& input, native_ui::InputState::Context& icx) {
          input.set_text(text, icx);
        });
    o.window->frame();
  };
  type("");
  EXPECT_TRUE(has_text(o.root(), "11 native"));
  EXPECT_TRUE(has_text(o.root(), "INDICATORS"));
  EXPECT_TRUE(has_text(o.root(), "Publisher: Native"));
  EXPECT_EQ(divs_named(o.root(), "indicator_dialog_row").size(), 11U);
  type("bands");
  EXPECT_TRUE(has_text(o.root(), "1 native"));
  type("zzz");
  EXPECT_TRUE(has_text(o.root(), "0 native"));
  EXPECT_TRUE(has_text(o.root(), "No matching indicators"));
  // The notice takes the place of the count. The filter is still "zzz", so "0 native" would be on
  // screen if both were drawn.
  o.set(
      [](WorkspaceSurface& s) { s.indicator_notice = "an indicator requires installed chart market data"; });
  EXPECT_TRUE(has_text(o.root(), "an indicator requires installed chart market data"));
  EXPECT_FALSE(has_text(o.root(), "0 native"));
  // Row and add button add by the chart view's code: Volume is catalog kind 6, chart view 0.
  type("volume");
  o.set([](WorkspaceSurface& s) { s.indicator_notice.reset(); });
  // The numbers in the ids are places in the filtered list, while the listener gets codes. Button
  // 1 yields code 0 and row 0 yields code 1, so passing the place in place of the code would give
  // the two values in reverse order.
  o.window->click_on(*div_with(o.root(), "add_indicator", 1));
  o.window->click_on(*div_with(o.root(), "indicator_dialog_row", 0));
  EXPECT_EQ(added, (std::vector<std::uint8_t>{0, 1}));
}

TEST(TimeframeMenu, GroupsFlyoutAndHighlights) {
  OverlayPane o(testing::rithmic_market(), TIMEFRAMES);
  // Cadence 3 is 5 minutes, in group 1. Its short label belongs on that group's row and must not
  // appear on the Hours row.
  o.set([](WorkspaceSurface& s) { s.cadence = 3; });
  const ui::Div* menu = div_with(o.root(), "timeframe_overlay");
  ASSERT_NE(menu, nullptr);
  EXPECT_FLOAT_EQ(menu->bounds().size.width, 168.0F);
  EXPECT_FLOAT_EQ(menu->bounds().size.height, 162.0F);
  EXPECT_EQ(divs_named(o.root(), "timeframe_overlay_group").size(), 5U);
  EXPECT_TRUE(has_text(*div_with(o.root(), "timeframe_overlay_group", 1), "5m"));
  EXPECT_FALSE(has_text(*div_with(o.root(), "timeframe_overlay_group", 2), "5m"));
  EXPECT_EQ(div_with(o.root(), "timeframe_overlay_flyout"), nullptr);

  o.set([](WorkspaceSurface& s) {
    s.cadence = 8;  // 4 Hours
    s.hovered_timeframe_group = 2;
    s.highlighted_row = 0;
  });
  menu = div_with(o.root(), "timeframe_overlay");
  EXPECT_FLOAT_EQ(menu->bounds().size.width, 309.0F);
  EXPECT_FLOAT_EQ(menu->bounds().size.height, 194.0F);
  const ui::Div* flyout = div_with(o.root(), "timeframe_overlay_flyout_host");
  ASSERT_NE(flyout, nullptr);
  EXPECT_FLOAT_EQ(flyout->bounds().origin.y - menu->bounds().origin.y, 32.0F);
  // The flyout starts 5 px to the right of the 168 px group column, and 309 - 173 leaves it 136 px
  // wide.
  EXPECT_FLOAT_EQ(flyout->bounds().origin.x - menu->bounds().origin.x, 173.0F);
  EXPECT_FLOAT_EQ(flyout->bounds().size.height, 162.0F);
  // The bridge is as tall as the whole grown menu, 194 px, and not just the flyout's 162.
  EXPECT_FLOAT_EQ(div_with(o.root(), "timeframe_overlay_hover_bridge")->bounds().size.height, 194.0F);
  const auto rows = divs_named(o.root(), "timeframe_overlay_row");
  ASSERT_EQ(rows.size(), 5U);
  EXPECT_TRUE(has_text(*rows[2], "4 Hours"));

  std::vector<std::uint8_t> picked;
  std::vector<std::pair<std::uint8_t, bool>> hovers;
  o.listeners.select_cadence = [&](std::uint8_t c, ui::UiWindow&) { picked.push_back(c); };
  o.listeners.hover_group = [&](std::uint8_t g, bool on, ui::UiWindow&) { hovers.emplace_back(g, on); };
  // The listeners are handed over when a frame is built, so one has to be drawn before the press.
  o.window->frame();
  o.window->click_on(*div_with(o.root(), "timeframe_overlay_row", 4));
  // The flyout's rows are numbered from 0 while the listener gets the cadence code. Cadence 8, 4
  // Hours, is row 2, so the group starts at 6 and row 4 is 6 + 4 = 10.
  EXPECT_EQ(picked, (std::vector<std::uint8_t>{10}));
  const ui::Div* days = div_with(o.root(), "timeframe_overlay_group", 3);
  const ui::Bounds b = days->bounds();
  // Moves the pointer 20 px right and 10 px down from the corner of the Days row, well inside its
  // 32 px height. Only the last report is checked, so earlier ones for other rows do no harm.
  o.window->window->window().dispatch_input(
      ui::MouseMoveEvent{{b.origin.x + 20, b.origin.y + 10}, std::nullopt, {}});
  ASSERT_FALSE(hovers.empty());
  EXPECT_EQ(hovers.back(), (std::pair<std::uint8_t, bool>{3, true}));
}

TEST(ChartTypeMenu, MarksThePaneTypeAndHighlightsTheRow) {
  OverlayPane o(std::nullopt, CHART_TYPES);
  std::vector<std::uint8_t> picked;
  o.listeners.select_chart_type = [&](std::uint8_t t, ui::UiWindow&) { picked.push_back(t); };
  o.set([](WorkspaceSurface& s) {
    // With no chart view, the surface's own `chart_type` is left as the source for the selected
    // row.
    s.chart_view.reset();
    s.chart_type = 4;
    s.highlighted_row = 4;
  });
  const auto rows = divs_named(o.root(), "chart_type_overlay_row");
  ASSERT_EQ(rows.size(), 6U);
  // The order matters: a row's position is also the code it reports, so row 1, Bars, gives 1.
  const std::vector<std::string> labels{"Candles", "Bars", "Line", "Area", "Baseline", "Brushable area"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(has_text(*rows[i], labels[i]));
    EXPECT_FLOAT_EQ(rows[i]->bounds().size.height, 32.0F);
  }
  EXPECT_TRUE(rows[4]->style_ref().background.has_value());
  EXPECT_FALSE(rows[0]->style_ref().background.has_value());
  o.window->click_on(*rows[1]);
  EXPECT_EQ(picked, (std::vector<std::uint8_t>{1}));
}

TEST(TypedTimeframe, DrawsTitleAndFieldOnly) {
  OverlayPane o(testing::rithmic_market(), TYPED);
  EXPECT_TRUE(has_text(o.root(), "Time frame"));
  const ui::Div* box = div_with(o.root(), "timeframe_input_overlay");
  ASSERT_NE(box, nullptr);
  EXPECT_FLOAT_EQ(box->bounds().size.width, 300.0F);
  EXPECT_TRUE(divs_named(o.root(), "timeframe_overlay_row").empty());
}

// Pictures each overlay in both themes at a window size of its own. Each scene sets just enough
// state to leave one selected row in each kind it passes to `shoot`.
TEST(OverlayPictures, LightAndDark) {
  {
    OverlayPane o(testing::rithmic_market(), INSTRUMENTS, {760, 520});
    o.set([](WorkspaceSurface& s) {
      show_results(s, {"ESZ6", "MNQZ6", "NQZ6", "RTYZ6", "YMZ6", "CLZ6"}, "MNQZ6");
      s.exchange_list_open = true;
      s.selected_exchange = 1;
    });
    o.shoot("instrument_selector_rithmic", {"instrument_dialog_row", "instrument_exchange_row"});
  }
  {
    OverlayPane o(testing::hyperliquid_market(), INSTRUMENTS, {760, 520});
    o.set([](WorkspaceSurface& s) {
      show_results(s, {"BTC", "ETH", "SOL", "HYPE", "DOGE"}, "BTC");
      s.selected_exchange = 2;
    });
    o.shoot("instrument_selector_hyperliquid", {"instrument_dialog_row"});
  }
  {
    OverlayPane o(testing::rithmic_market(), INDICATORS, {760, 620});
    o.set([](WorkspaceSurface& s) { s.highlighted_row = 2; });
    o.shoot("indicator_selector", {"indicator_dialog_row"});
  }
  {
    OverlayPane o(testing::rithmic_market(), TIMEFRAMES, {340, 220});
    o.set([](WorkspaceSurface& s) {
      // Cadence 8 belongs to the hovered group 2, so the open flyout contains the selected row.
      // With another group hovered, the flyout would have none and the check in `shoot` would
      // fail.
      s.cadence = 8;
      s.hovered_timeframe_group = 2;
    });
    o.shoot("timeframe_menu_hours", {"timeframe_overlay_group", "timeframe_overlay_row"});
  }
  {
    OverlayPane o(std::nullopt, CHART_TYPES, {200, 220});
    o.set([](WorkspaceSurface& s) {
      s.chart_view.reset();
      s.chart_type = 0;
      s.highlighted_row = 2;
    });
    o.shoot("chart_type_menu", {"chart_type_overlay_row"});
  }
}

TEST(DrawingToolbarButtons, EnabledRunsTheActionDisabledRefusesIt) {
  Pane pane(std::nullopt);
  int runs = 0;
  bool enabled = true;
  // `enabled` and `runs` are captured by reference and the button is built again in each frame, so
  // changing the flag and drawing is enough to switch the button over.
  OverlayWindow w(pane, {200, 80}, [&](ui::UiWindow&) {
    const terminal_ui::DesktopTheme theme = terminal_ui::DesktopTheme::make(ThemeMode::Dark);
    DrawingToolbarButton<WorkspaceSurface> button{
        "drawing_delete_selected",
        "Delete selected chart object",
        [&](WorkspaceSurface&, WorkspaceSurface::Context&) { ++runs; },
        24.0F,
        9,
        false,
        enabled};
    ui::Div row = ui::div();
    row.p(ui::px(8));
    row.child(drawing_toolbar_action_button(std::move(button), pane.surface, theme));
    return ui::into_element(std::move(row));
  });
  // The control itself, not the tooltip container around it that shares its name.
  auto control_div = [&] {
    for (const ui::Div* d : divs_named(w.root(), "drawing_delete_selected"))
      if (!d->element_id()->numbered)
        return d;
    return static_cast<const ui::Div*>(nullptr);
  };
  const ui::Div* button = control_div();
  ASSERT_NE(button, nullptr);
  // An icon of 24 px takes up 0.75 of its control, so the button measures 24 / 0.75 = 32 px each
  // way.
  EXPECT_FLOAT_EQ(button->bounds().size.width, 32.0F);
  EXPECT_FLOAT_EQ(button->bounds().size.height, 32.0F);
  EXPECT_EQ(button->style_ref().corner_radii.top_left, 4.0F);
  EXPECT_EQ(button->style_ref().cursor, ui::CursorStyle::PointingHand);
  w.click_on(*button);
  EXPECT_EQ(runs, 1);

  enabled = false;
  // The change of `enabled` reaches the tree only with this frame, and the button then has to be
  // looked up again.
  w.frame();
  button = control_div();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->style_ref().cursor, ui::CursorStyle::OperationNotAllowed);
  // The disabled button is still drawn and can be pressed, but the press must not reach the
  // action: the count stays at the 1 from before.
  w.click_on(*button);
  EXPECT_EQ(runs, 1);

  // The icon is drawn at the size asked for: the control draws 0.75 of its own.
  const native_ui::Control control = drawing_toolbar_icon_element(
      "x", true, 6, 18.0F, terminal_ui::DesktopTheme::make(ThemeMode::Dark), true);
  ASSERT_TRUE(control.size);
  // For an 18 px icon the control has to be 24 px, as 24 × 0.75 = 18.
  EXPECT_FLOAT_EQ(*control.size * CONTROL_ICON_SHARE, 18.0F);
  EXPECT_TRUE(control.has(native_ui::CONTROL_COMPACT));
  EXPECT_TRUE(control.has(native_ui::CONTROL_SELECTED));
  ASSERT_TRUE(control.icon);
  EXPECT_EQ(*control.icon->path, "torvelane/icons/drawing/cursor.svg");
  // The table is indexed by tool number, so moving its entries without renumbering the tools would
  // give them the wrong icons.
  EXPECT_EQ(DRAWING_ICON_OF_TOOL[0], ui_assets::DrawingToolIcon::Cursor);
  EXPECT_EQ(DRAWING_ICON_OF_TOOL[1], ui_assets::DrawingToolIcon::TrendLine);
}

TEST(ExchangeLogoMark, BorderedMarkShrinksTheImageByFour) {
  for (const bool bordered : {false, true}) {
    const ui::Div mark = exchange_logo_mark(EXCHANGE_HYPERLIQUID, 24.0F, bordered, ui::Hsla{});
    EXPECT_EQ(mark.style_ref().border_widths.top, bordered ? 1.0F : 0.0F);
    // The outer size is the one asked for, with or without a border; the space for the border
    // comes out of the image, as the widths below show.
    EXPECT_EQ(mark.style_ref().width, ui::px(24.0F));
  }
  Pane pane(std::nullopt);
  OverlayWindow w(pane, {80, 80}, [](ui::UiWindow&) {
    ui::Div row = ui::div();
    row.flex_row().gap(ui::px(4));
    row.child(exchange_logo_mark(EXCHANGE_RITHMIC, 24.0F, true, ui::Hsla{}));
    row.child(exchange_logo_mark(EXCHANGE_RITHMIC, 16.0F, false, ui::Hsla{}));
    return ui::into_element(std::move(row));
  });
  std::vector<float> image_widths;
  testing::walk(w.root(), [&](const ui::Element& e) {
    if (const auto* image = dynamic_cast<const ui::Img*>(&e))
      image_widths.push_back(image->bounds().size.width);
  });
  // The bordered 24 px mark draws its image at 20, and the plain 16 px mark keeps all 16. The list
  // follows the order in which the marks were added to the row.
  EXPECT_EQ(image_widths, (std::vector<float>{20.0F, 16.0F}));
}

TEST(DrawingSelection, DeleteAlwaysCapturesLockChangesNothingWithoutSelection) {
  Pane shell(std::nullopt);
  ASSERT_TRUE(shell.state().chart_view);
  int view_notifies = 0;
  // Watches the chart view separately from the surface, so the test can tell a mere redraw of the
  // surface from a change made to the drawings.
  auto counting = shell.h.ui.entities().observe(shell.state().chart_view->id(), [&] {
    ++view_notifies;
    return true;
  });
  const int before = shell.notifies;
  shell.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.delete_chart_selection(cx); });
  // With nothing selected, each operation still notifies the surface once, hence + 1 here and + 2
  // after the lock, while the chart view stays untouched.
  EXPECT_EQ(shell.notifies, before + 1);
  EXPECT_EQ(view_notifies, 0);
  shell.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.toggle_selected_drawing_lock(cx); });
  EXPECT_EQ(shell.notifies, before + 2);
  EXPECT_EQ(view_notifies, 0);
  EXPECT_TRUE(shell.chart().locked_drawing_ids().empty());

  // A pane still waiting for market data has no chart view. Both operations then have to do
  // nothing at all, without even notifying the surface.
  Pane waiting(testing::rithmic_market());
  ASSERT_FALSE(waiting.state().chart_view);
  const int quiet = waiting.notifies;
  waiting.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    s.delete_chart_selection(cx);
    s.toggle_selected_drawing_lock(cx);
  });
  EXPECT_EQ(waiting.notifies, quiet);
}

}  // namespace
}  // namespace torvelane::workspace_surface

namespace torvelane::workspace_surface {
namespace {

// Presses go through the surface's own listeners here, so the checks cover the path from a drawn
// row to the changed state and, for the chart type, on to the chart itself.
TEST(OverlayWiring, RowsRunTheSurfaceOperationsAndCloseWhenTaken) {
  OverlayPane o(std::nullopt, CHART_TYPES);
  o.listeners = surface_chrome_listeners(o.pane.surface);
  o.pane.h.ui.set_animations_enabled(false);
  o.pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    s.open_chrome_overlay(ChromeOverlayKind::ChartTypeMenu, *o.window->window, cx);
  });
  o.window->frame();
  o.window->click_on(*div_with(o.root(), "chart_type_overlay_row", 3));
  EXPECT_EQ(o.pane.state().chart_type, 3);
  EXPECT_EQ(o.pane.chart().chart_type, 3);
  // Taking a row also has to close the overlay, not just apply the choice.
  EXPECT_EQ(o.pane.state().open_overlay, NO_CHROME_OVERLAY);

  // Entering a group row opens its flyout; the flyout's rows then draw.
  o.kind = TIMEFRAMES;
  // `kind` decides what the test's window draws, while the overlay opened here is state on the
  // surface. The two are separate, so a test that moves on to another overlay has to change both.
  o.pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    s.open_chrome_overlay(ChromeOverlayKind::TimeframeMenu, *o.window->window, cx);
  });
  o.window->frame();
  const ui::Bounds b = div_with(o.root(), "timeframe_overlay_group", TIMEFRAME_GROUP_HOURS)->bounds();
  o.window->window->window().dispatch_input(
      ui::MouseMoveEvent{{b.origin.x + 20, b.origin.y + 10}, std::nullopt, {}});
  EXPECT_EQ(o.pane.state().hovered_timeframe_group, TIMEFRAME_GROUP_HOURS);
  EXPECT_GE(o.pane.state().flyout_hover_count, 1U);
  // The hover has changed the state alone; the five rows of the Hours flyout exist only after this
  // next frame is built.
  o.window->frame();
  EXPECT_EQ(divs_named(o.root(), "timeframe_overlay_row").size(), 5U);
}

}  // namespace
}  // namespace torvelane::workspace_surface

namespace torvelane::workspace_surface {
namespace {

TEST(InstrumentSelector, LongListBuildsOnlyTheRowsNearTheScrolledBandInTheirPlaces) {
  OverlayPane o(testing::rithmic_market(), INSTRUMENTS, {1000, 720});
  std::vector<std::string> symbols;
  for (int i = 0; i < 256; ++i)
    symbols.push_back("S" + std::to_string(i));
  o.set([&](WorkspaceSurface& s) { show_results(s, symbols, "S0"); });
  const auto built = divs_named(o.root(), "instrument_dialog_row");
  // The list has 256 rows, but a 720 px window has space for far fewer at 32 px each. The count
  // shown still has to be that of the full list.
  EXPECT_LT(built.size(), 64U);
  EXPECT_TRUE(has_text(o.root(), "256 markets"));
  // Label, current row, label, 255 rows, 2 px apart within 6 px of padding.
  const float full = 6 + 22 + 32 + 22 + 255 * 32 + 257 * 2 + 6;

  // The three items on top and the 255 rows make 258, with 257 gaps between them, for a total of
  // 8762 px. The rows that are not built have to count towards it, or the list could not be
  // scrolled to its end.
  EXPECT_FLOAT_EQ(o.pane.state().instrument_list_scroll.content_size().height, full);

  // The test steers the list through this copy, so a copied handle has to act on the same scroll
  // position as the one in the surface's state.
  ui::ScrollHandle scroll = o.pane.state().instrument_list_scroll;
  // Far beyond the 8762 px of content, so the offset has to be held at the end. The last row's
  // lower edge then sits 6 px, the list's padding, above the bottom of the viewport.
  scroll.set_offset({0, 1.0e6F});
  o.window->frame();
  const ui::Div* last = div_with(o.root(), "instrument_dialog_row", 255);
  ASSERT_NE(last, nullptr);
  const ui::Bounds viewport = scroll.viewport();
  EXPECT_NEAR(last->bounds().origin.y + 32.0F, viewport.origin.y + viewport.size.height - 6.0F, 0.5F);
  // Row 1 is at the top of the list and now far out of view, so it must no longer be built.
  EXPECT_EQ(div_with(o.root(), "instrument_dialog_row", 1), nullptr);
  // A row in the middle sits where the arithmetic puts it.
  scroll.set_offset({0, 4000});
  o.window->frame();
  const ui::Div* middle = div_with(o.root(), "instrument_dialog_row", 120);
  ASSERT_NE(middle, nullptr);
  // Row 0 is the current one and sits in its own section, so 119 rows come before row 120 in the
  // other. That gives 6 + 24 + 34 + 24 + 119 × 34 = 4134 px from the top of the content, or 134 px
  // below the viewport's top at an offset of 4000.
  const float expected_top = 6 + (22 + 2) + (32 + 2) + (22 + 2) + 119 * 34;
  EXPECT_NEAR(middle->bounds().origin.y - (viewport.origin.y - 4000.0F), expected_top, 0.5F);
}

}  // namespace
}  // namespace torvelane::workspace_surface
