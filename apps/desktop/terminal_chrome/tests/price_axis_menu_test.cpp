// The price-axis menu: its checks read from the chart view, its flyouts,
// their placement and scrolling, drawn in a real terminal window.
#include "terminal_chrome/price_axis_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chart_integration/chart_view.hpp"
#include "native_ui/palette_colors.hpp"
#include "terminal_fixture.hpp"

namespace torvelane::terminal_chrome {
namespace {

using testing::find;
using testing::Terminal;
using testing::TerminalLayout;
using workspace_tabs::ChartMenuRequest;
using workspace_tabs::TerminalApp;

// Collects the labels flyout by flyout and then from the menu's own rows, so expected lists must
// follow that order, with the menu's \"Auto scale\" or \"Invert scale\" last. The result keeps
// views after the items are refilled, so a label must refer to storage that outlives its item.
std::vector<std::string_view> checked_labels(const PriceAxisMenuState& state) {
  std::vector<std::string_view> out;
  std::vector<PriceAxisMenuItem> items;
  for (std::uint8_t f = 1; f <= PRICE_AXIS_FLYOUT_COUNT; ++f) {
    price_axis_flyout_items(f, state, items);
    for (const PriceAxisMenuItem& item : items)
      if (item.checked())
        out.push_back(item.label);
  }
  for (const PriceAxisMenuItem& item : price_axis_menu_items(state, 0))
    if (item.checked())
      out.push_back(item.label);
  return out;
}

// Builds a state word: precision from bit 0, decimals from bit 8, flags from bit 16, side from bit
// 32 and mode from bit 40. Nothing is masked, so a value too large for its field would spill into
// the next one. For example, precision 1 with 8 decimals gives 1 + 2048 = 2049 in the low 16 bits.
std::uint64_t packed(std::uint64_t precision, std::uint64_t decimals, std::uint64_t flags, std::uint64_t side,
                     std::uint64_t mode) {
  return precision | (decimals << 8U) | (flags << 16U) | (side << 32U) | (mode << 40U);
}

TEST(PriceAxisMenu, ChecksFollowTheScalesState) {
  using V = std::vector<std::string_view>;
  struct Case {
    const char* name;
    std::uint64_t state;
    std::uint8_t request_side;
    V checked;
  };
  // The request's side counts only when the scale has no state: the first case asks for side 1 and
  // gets \"Left\", while the second also asks for 1 but its state says 0, so \"Right\" is checked.
  // One bid and ask flag checks a row in two flyouts, which is why the third case has more labels
  // than its flags, mode, side and decimals would give one by one.
  const Case cases[] = {
      {"a scale without series: the request's side, normal, auto",
       chart_integration::NO_PRICE_AXIS_STATE,
       1,
       {"Normal", "Left", "Auto"}},
      {"flags one by one",
       packed(0, 0, (1U << 0U) | (1U << 2U) | (1U << 4U) | (1U << 6U) | (1U << 10U), 0, 1),
       1,
       {"Symbol name label", "Indicators and financials name labels", "Price line",
        "Indicators and financials price lines", "Logarithmic", "Right", "Auto", "Auto scale"}},
      {"bid and ask shows in both flyouts, invert and countdown",
       packed(1, 8, (1U << 8U) | (1U << 7U) | (1U << 3U), 1, 3),
       0,
       {"Bid and ask labels", "Countdown to bar close", "Bid and ask lines", "Indexed to 100", "Left",
        "8 decimals", "Invert scale"}},
      {"values the chart view refuses check nothing: mode 4, 7 decimals",
       packed(1, 7, 1U << 9U, 0, 4),
       0,
       {"No overlapping labels", "Right"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checked_labels(decode_price_axis_state(c.state, c.request_side)), c.checked);
  }
}

TEST(PriceAxisMenu, SevenRowsAndFiveFlyoutsOfThirtyOneRows) {
  const PriceAxisMenuState state{};
  // The second argument is the open flyout, and only the row that opens flyout 3 may report itself
  // open.
  const auto rows = price_axis_menu_items(state, 3);
  std::vector<std::uint8_t> opened;
  for (const PriceAxisMenuItem& row : rows) {
    if (row.kind == PriceAxisItemKind::OpensFlyout && row.open())
      opened.push_back(row.checked_or_flyout);
  }
  EXPECT_EQ(opened, (std::vector<std::uint8_t>{3}));
  EXPECT_EQ(rows[2].command(), 11);
  EXPECT_EQ(rows[3].command(), 12);

  std::size_t total = 0;
  std::vector<PriceAxisMenuItem> items;
  // Indexed by flyout number less one; 10 + 6 + 4 + 2 + 9 = 31. The first flyout's height comes to
  // 32 * 10 + 1 + 2 = 323, the last one's to 32 * 9 + 2 = 290.
  const std::size_t sizes[] = {10, 6, 4, 2, 9};
  for (std::uint8_t f = 1; f <= PRICE_AXIS_FLYOUT_COUNT; ++f) {
    price_axis_flyout_items(f, state, items);
    EXPECT_EQ(items.size(), sizes[f - 1]) << int(f);
    total += items.size();
    // The drawn height: 32 px a row, 1 px a divider line (Labels has one), 2 px of border.
    const float drawn = 32.0F * static_cast<float>(items.size()) + (f == 1 ? 1.0F : 0.0F) + 2.0F;
    EXPECT_EQ(price_axis_flyout_metrics(f)->height, drawn) << int(f);
  }
  EXPECT_EQ(total, 31U);
  price_axis_flyout_items(5, state, items);
  EXPECT_EQ(items.back().label, "8 decimals");
  // The command carries the precision in its low byte and the decimals in the next, the same
  // places packed() uses, so this row sends 1 + 2048 = 2049.
  EXPECT_EQ(items.back().command(), 1U | (8U << 8U));
  for (const PriceAxisMenuItem& item : items)
    EXPECT_NE(item.label, "7 decimals");
  // Numbers on either side of the valid range must empty the vector, which still holds the last
  // flyout's nine rows here, instead of leaving old rows in it.
  price_axis_flyout_items(0, state, items);
  EXPECT_TRUE(items.empty());
  price_axis_flyout_items(6, state, items);
  EXPECT_TRUE(items.empty());
}

TEST(PriceAxisMenu, MenuAndFlyoutPlacement) {
  struct Case {
    const char* name;
    ui::Point click;
    std::uint8_t side;
    ui::Size window;
    std::uint8_t flyout;
    ui::Point menu;
    ui::Point at;
  };
  const ui::Size wide{1100, 640};
  // On side 0 the menu starts 232 px left of the click, on side 1 it starts 4 px right of it. The
  // flyout goes 300 px left or 232 px right of the menu. With the menu at 304 in a 600 px window
  // neither side has room, since 304 - 300 = 4 is under the 8 px margin, so it is held at 8.
  // Vertically, flyout 5 is 290 px high and is raised to 640 - 290 - 8 = 342.
  const Case cases[] = {
      {"right scale at the right edge: menu and flyout to the left",
       {1060, 100},
       0,
       wide,
       1,
       {828, 100},
       {528, 100}},
      {"left scale at the left edge: both to the right", {40, 100}, 1, wide, 2, {44, 100}, {276, 132}},
      {"no room on either side: the flyout at 8", {300, 100}, 1, {600, 640}, 4, {304, 100}, {8, 262}},
      {"the flyout raised to stay inside", {1060, 560}, 0, wide, 5, {828, 404}, {528, 342}},
      {"a short window pins the Labels flyout at 8", {1060, 30}, 0, {1100, 200}, 1, {828, 8}, {528, 8}},
      {"a 200 px window", {190, 30}, 0, {200, 400}, 5, {8, 30}, {8, 102}},
      {"scale mode's offset and extra", {700, 100}, 0, wide, 3, {468, 100}, {168, 230}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ui::Point menu = price_axis_menu_origin(c.click, c.side, c.window);
    EXPECT_EQ(menu, c.menu);
    // The flyout is placed from the menu's final origin, not from the click, so a menu that was
    // raised or shifted takes its flyout along.
    EXPECT_EQ(price_axis_flyout_origin(menu, c.flyout, c.window), c.at);
  }
}

struct Heard {
  int dismissed = 0;
  std::vector<std::string_view> applied;
};

// The closures keep a reference to the record, so it must be declared before the Terminal and
// outlive it. Applying only notes the label and leaves the request alone, which lets a test press
// several rows with the same flyout still open.
TerminalOverlayListeners hearing(Heard& heard) {
  TerminalOverlayListeners listeners;
  listeners.price_axis_menu.dismiss = [&heard](ui::UiWindow&) { ++heard.dismissed; };
  listeners.price_axis_menu.apply = [&heard](const ChartMenuRequest&, const PriceAxisMenuItem& item,
                                             ui::UiWindow&) { heard.applied.push_back(item.label); };
  return listeners;
}

// Writes the request straight into the app's state instead of right-clicking the axis. A second
// call replaces the first request, which is how the tests switch flyouts; flyout 0 opens none.
// Elements found before the call have to be looked up again after its frame.
void open_axis_menu(Terminal& t, ui::Point at, std::uint8_t side, std::uint8_t flyout) {
  t.act([&](TerminalApp& app, auto&) {
    ChartMenuRequest request;
    request.target = workspace_tabs::CHART_MENU_PRICE_AXIS;
    request.axis_side = side;
    request.workspace_id = app.tabs[0].workspace_id;
    request.pane_id = app.tabs[0].panes[0].pane_id;
    request.position = at;
    request.open_flyout = flyout;
    app.chart_context_menu = request;
  });
  t.frame();
}

const ui::Div* row(const Terminal& t, std::string_view label) {
  return find(t.root(), label);
}

// Judges by the count alone: two direct children are taken as a label and an icon, and what the
// second one shows is not examined.
bool has_trailing_icon(const ui::Div& r) {
  std::size_t parts = 0;
  r.for_each_child([&](const ui::Element&) { ++parts; });
  return parts == 2;
}

TEST(PriceAxisMenu, ChecksAreReadFromTheChartEveryFrameAndTheMenuFollowsItsSide) {
  Heard heard;
  Terminal t(TerminalLayout{{1}}, Terminal::sized({1100, 640}), {}, hearing(heard));
  t.show_bars(0, 0);
  // Flyout 4 holds the \"Left\" and \"Right\" rows, so both can be read along with the menu's own
  // \"Auto scale\" row.
  open_axis_menu(t, {1060, 200}, 0, 4);
  const ui::Div* menu = find(t.root(), "price_axis_menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_FLOAT_EQ(menu->bounds().origin.x, 1060 - 232);
  const ui::Div* auto_scale = row(t, "Auto scale");
  ASSERT_NE(auto_scale, nullptr);
  const bool auto_before = has_trailing_icon(*auto_scale);
  ASSERT_NE(row(t, "Right"), nullptr);
  EXPECT_TRUE(has_trailing_icon(*row(t, "Right")));
  EXPECT_FALSE(has_trailing_icon(*row(t, "Left")));

  // A change made on the chart shows at the next frame.
  t.on_chart(0, 0,
             [](workspace_surface::ChartView& v) { ASSERT_TRUE(v.apply_price_axis_command(0, false, 11)); });
  t.frame();
  EXPECT_NE(has_trailing_icon(*row(t, "Auto scale")), auto_before);

  // The series moved to the left scale and the request followed it (what
  // choosing "Left" does): the checks come from the left scale and the menu
  // opens right of the click, the Y-axis flyout still open.
  t.on_chart(0, 0, [](workspace_surface::ChartView& v) {
    // The low byte, 14, selects the command and the next byte is its argument, here side 1. This
    // moves the series only; the request's side is changed by hand below, because the listener in
    // this test does nothing but record.
    ASSERT_TRUE(v.apply_price_axis_command(0, false, 14U | (1U << 8U)));
  });
  t.act([](TerminalApp& app, auto&) { app.chart_context_menu->axis_side = 1; });
  t.frame();
  menu = find(t.root(), "price_axis_menu");
  ASSERT_NE(menu, nullptr);
  // 1060 + 4 = 1064 would take the menu past the window's right edge, so it is held at 1100 - 236
  // = 864. That still differs from the 828 of the right scale.
  EXPECT_FLOAT_EQ(menu->bounds().origin.x, 1100 - 236);
  ASSERT_NE(row(t, "Left"), nullptr);
  EXPECT_TRUE(has_trailing_icon(*row(t, "Left")));
  EXPECT_FALSE(has_trailing_icon(*row(t, "Right")));
}

TEST(PriceAxisMenu, TheOpenFlyoutSwitchesAndScrollsInAShortWindow) {
  Heard heard;
  Terminal t(TerminalLayout{{1}}, Terminal::sized({900, 260}), {}, hearing(heard));
  open_axis_menu(t, {880, 40}, 0, 1);
  const ui::Div* flyout = find(t.root(), "price_axis_flyout");
  ASSERT_NE(flyout, nullptr);
  EXPECT_NE(row(t, "Symbol name label"), nullptr);
  EXPECT_EQ(row(t, "Price line"), nullptr);
  // 323 px of rows in a 260 px window: pinned at 8 and kept 8 px off the bottom.
  EXPECT_FLOAT_EQ(flyout->bounds().origin.y, 8.0F);
  EXPECT_FLOAT_EQ(flyout->bounds().size.height, 260.0F - 16.0F);
  const ui::Div* last = row(t, "No overlapping labels");
  ASSERT_NE(last, nullptr);
  // The tenth row starts near 8 + 1 + 9 * 32 = 297, below the window's 260 px. The rows keep their
  // full height and overflow the shortened flyout instead of being squeezed into it.
  EXPECT_GT(last->bounds().origin.y, 260.0F);

  open_axis_menu(t, {880, 40}, 0, 2);
  EXPECT_EQ(row(t, "Symbol name label"), nullptr);
  EXPECT_NE(row(t, "Price line"), nullptr);
  // The row whose flyout is open is marked by a background, and the mark must move along when the
  // flyout changes.
  EXPECT_TRUE(row(t, "Lines")->style_ref().background.has_value());
  EXPECT_FALSE(row(t, "Labels")->style_ref().background.has_value());

  open_axis_menu(t, {880, 40}, 0, 0);
  EXPECT_EQ(find(t.root(), "price_axis_flyout"), nullptr);
}

ui::Point centre_of(const ui::Div& div) {
  const ui::Bounds b = div.bounds();
  return {b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
}

TEST(PriceAxisMenu, RowsHandTheirItemOnInactiveOnesDoNotAndTheScrimHearsPressesOutside) {
  Heard heard;
  Terminal t(TerminalLayout{{1}}, Terminal::sized({1100, 640}), {}, hearing(heard));
  t.show_bars(0, 0);
  open_axis_menu(t, {1000, 100}, 0, 1);
  // The list mixes a row that opens a flyout, an inactive row, an ordinary flyout row and a menu
  // row. Only the inactive \"High and low price labels\" may be absent from what was applied.
  for (const std::string_view label :
       {"Labels", "High and low price labels", "Bid and ask labels", "Auto scale"}) {
    const ui::Div* r = row(t, label);
    ASSERT_NE(r, nullptr) << label;
    t.press(centre_of(*r));
    t.frame();
  }
  EXPECT_EQ(heard.applied, (std::vector<std::string_view>{"Labels", "Bid and ask labels", "Auto scale"}));
  const ui::Div* flyout = find(t.root(), "price_axis_flyout");
  ASSERT_NE(flyout, nullptr);
  // Applied labels were compared before this press, so it is judged by the dismissal count alone.
  // That count being 0 also covers the four row presses above.
  t.press({flyout->bounds().origin.x + 2, flyout->bounds().origin.y + 1});
  t.frame();
  EXPECT_EQ(heard.dismissed, 0);
  t.press({100, 600}, ui::MouseButton::Right);
  t.frame();
  EXPECT_EQ(heard.dismissed, 1);
}

TEST(PriceAxisMenu, ScreenshotsWithTheLabelsFlyout) {
  for (const auto mode : {terminal_ui::ThemeMode::Light, terminal_ui::ThemeMode::Dark}) {
    Heard heard;
    Terminal t(TerminalLayout{{1}}, Terminal::sized({1000, 560}), {}, hearing(heard));
    testing::use_theme(t, mode);
    t.show_bars(0, 0);
    open_axis_menu(t, {960, 140}, 0, 1);
    // The elements of the frame the screenshot draws.
    const ui::RgbaImage shot =
        t.screenshot(mode == terminal_ui::ThemeMode::Light ? "price_axis_menu_labels_light"
                                                           : "price_axis_menu_labels_dark");
    const ui::Div* menu = find(t.root(), "price_axis_menu");
    const ui::Div* flyout = find(t.root(), "price_axis_flyout");
    const ui::Div* opener = row(t, "Labels");
    const ui::Div* resting = row(t, "Auto scale");
    const ui::Div* labelled = row(t, "Symbol name label");
    ASSERT_TRUE(menu && flyout && opener && resting && labelled);
    SCOPED_TRACE(mode == terminal_ui::ThemeMode::Light ? "light" : "dark");
    const terminal_ui::DesktopTheme& theme = t.state().theme;
    const float scale = t.window->window().scale_factor();
    // Screenshot pixels are opaque, so a translucent theme colour has to be blended over the
    // panel's surface before it is converted here for comparison.
    const auto flat = [](ui::Rgba c) { return ui::testing::opaque_pixel(native_ui::hsla_from_rgba(c)); };
    // Samples at the element's middle height, dx logical pixels from its left edge. 0.5 falls
    // within the 1 px border, and 4 falls inside a row but near its edge, where its background
    // shows.
    const auto at = [&](const ui::Div& d, float dx) {
      return ui::testing::pixel_at(shot, scale, {d.bounds().left() + dx, d.bounds().center().y});
    };
    for (const ui::Div* panel : {menu, flyout})
      EXPECT_LE(ui::testing::channel_distance(
                    at(*panel, 0.5F),
                    flat(native_ui::flatten_over(theme.border_secondary, theme.surface_secondary))),
                3)
          << "the panel's border";
    EXPECT_EQ(at(*resting, 4), flat(theme.surface_secondary)) << "a resting row shows the panel";
    EXPECT_EQ(at(*opener, 4), flat(native_ui::flatten_over(theme.hover_bg, theme.surface_secondary)))
        << "the row whose flyout is open";
    // Smoothed glyph edges blend text and background, so the check asks for more than 10 pixels
    // within a distance of 60 from the text colour, not for exact matches.
    EXPECT_GT(ui::testing::pixels_near(shot, scale, labelled->bounds(), flat(theme.text_primary), 60), 10U)
        << "a flyout row's label";
  }
}

}  // namespace
}  // namespace torvelane::terminal_chrome
