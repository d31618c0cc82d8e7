/*
 * Checks the price alert dialog at two levels: the texts it makes from plain values, and the drawn
 * dialog as found by element id, clicked, measured and sampled by pixel. DialogPane holds all that
 * the dialog is rendered from, and a test changes those fields and draws again to see the effect.
 * The listeners the tests install just record their calls, so a click never alters the dialog's
 * state or its alerts. What the commands behind the listeners do is therefore no part of these
 * tests.
 */
#include "workspace_surface/price_alert_dialog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "native_ui/palette_colors.hpp"
#include "view_support.hpp"
#include "workspace_surface/market_workspace_view.hpp"

namespace torvelane::workspace_surface {
namespace {

using namespace testing;
using terminal_ui::DesktopTheme;
using terminal_ui::ThemeMode;
using workspace_persistence::InstallProviderInstrument;
using workspace_persistence::WorkspacePriceAlertState;

// The price is an integer in the instrument's decimals: 12345 at two is 123.45. The frequency
// keeps its default, which the rows label "Only once".
WorkspacePriceAlertState alert(std::string id, InstallProviderInstrument instrument, std::int64_t price,
                               std::int32_t condition) {
  WorkspacePriceAlertState a;
  a.id = std::move(id);
  a.instrument = std::move(instrument);
  a.price = price;
  a.condition = condition;
  return a;
}

// The condition and frequency chosen here both have code 1, which the choices test counts on. The
// number of shown decimals is left unset, so the header falls back to the instrument's own scale.
PriceAlertDialogState dialog_on(InstallProviderInstrument instrument, double price) {
  PriceAlertDialogState state;
  state.instrument = std::move(instrument);
  state.price = price;
  state.condition = PriceAlertCondition::CrossingUp;
  state.frequency = PriceAlertFrequency::EveryTime;
  return state;
}

TEST(PriceAlertDialog, HeaderPriceRoundsHalfAwayFromZeroOrIsUnavailable) {
  struct Case {
    double price;
    std::uint32_t scale;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // At one decimal 97000.25 is 970002.5 tenths, a true tie since the value is exact in binary; it
  // goes to 970003, where rounding to even would give 970002. The negative price mirrors it, with
  // a minus sign (U+2212) and not a hyphen. Scale 19 is refused because 10^19 does not fit a
  // signed 64-bit integer, while 10^18 does.
  const std::vector<Case> cases{
      {97000.25, 1, "MNQ at 97,000.3"},
      {-97000.25, 1, "MNQ at \u221297,000.3"},
      {97000.25, 0, "MNQ at 97,000"},
      {0.5, 0, "MNQ at 1"},
      {0.125, 3, "MNQ at 0.125"},
      {97000.25, 19, "MNQ at Unavailable"},
      {std::nan(""), 2, "MNQ at Unavailable"},
      {inf, 2, "MNQ at Unavailable"},
      {-inf, 0, "MNQ at Unavailable"},
      // 2^63 leaves the range; -2^63 is its lower end.
      {9223372036854775808.0, 0, "MNQ at Unavailable"},
      {-9223372036854775808.0, 0, "MNQ at \u22129,223,372,036,854,775,808"},
      {1e300, 2, "MNQ at Unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.price << " at scale " << c.scale);
    EXPECT_EQ(price_alert_dialog_subtitle(dialog_on(stored("MNQ", c.scale), c.price)), c.text);
  }
}

TEST(PriceAlertDialog, RowTextsLabelEveryStoredConditionAndFrequency) {
  // The codes 0 to 4 have labels of their own. A stored code outside them, above or below, still
  // gives a row, labelled just "Alert".
  const std::vector<std::pair<std::int32_t, const char*>> cases{
      {0, "Crossing · 123.45 · Only once"},      {1, "Crossing up · 123.45 · Only once"},
      {2, "Crossing down · 123.45 · Only once"}, {3, "Greater than (>) · 123.45 · Only once"},
      {4, "Less than (<) · 123.45 · Only once"}, {5, "Alert · 123.45 · Only once"},
      {-1, "Alert · 123.45 · Only once"},
  };
  for (const auto& [code, text] : cases)
    EXPECT_EQ(price_alert_row_text(alert("a", stored("MNQ"), 12345, code)), text);
  // Fewer digits than decimals are filled with zeros: -5 at three decimals is 0.005 with the minus
  // sign in front.
  WorkspacePriceAlertState every = alert("b", stored("MNQ", 3), -5, 0);
  every.frequency = 1;
  EXPECT_EQ(price_alert_row_text(every), "Crossing · \u22120.005 · Every time");
  // An unknown frequency has no general label as a condition has: the part is left out together
  // with its separator.
  every.frequency = 7;
  EXPECT_EQ(price_alert_row_text(every), "Crossing · \u22120.005");
}

TEST(PriceAlertDialog, PricesShowTheChartsDecimalsAndSeparators) {
  // A market with 8 decimals on the wire, on a chart that shows 2.
  PriceAlertDialogState state = dialog_on(stored("ETH-PERP", 8), 2168.0512);
  // The alert's price follows what the header shows and not the full input: 2168.0512 becomes
  // 2168.05, which at the wire's 8 decimals is 216805000000 and not 216805120000.
  state.shown_decimals = 2;
  EXPECT_EQ(price_alert_dialog_subtitle(state), state.instrument.display_symbol + " at 2,168.05");
  EXPECT_EQ(dialog_alert_price(state), std::optional<std::int64_t>(216805000000));
  // 8095009000000 divided by 10^8 is 80,950.09, so nothing is lost at two decimals.
  WorkspacePriceAlertState stored_alert = alert("c", stored("ETH-PERP", 8), 8095009000000, 0);
  stored_alert.frequency = 1;
  EXPECT_EQ(price_alert_row_text(stored_alert, 2), "Crossing · 80,950.09 · Every time");
  // A chart showing more decimals than the market has pads them.
  EXPECT_EQ(price_alert_row_text(alert("d", stored("MNQ", 2), 12345, 3), 4),
            "Greater than (>) · 123.4500 · Only once");
}

// The pane's alerts for other markets, another entitlement of the same
// instrument and two of the dialog's own market, interleaved.
std::vector<WorkspacePriceAlertState> mixed_alerts() {
  // Same symbol, different entitlement: enough to make it another instrument, whose alerts do not
  // belong in this dialog.
  InstallProviderInstrument other_entitlement = stored("MNQ");
  other_entitlement.entitlement_id = "another-entitlement";
  WorkspacePriceAlertState without_instrument = alert("none", stored("MNQ"), 1, 0);
  // An alert without an instrument matches no market, and the dialog has to pass over it without
  // reading one.
  without_instrument.instrument.reset();
  // The dialog's own alerts stand at positions 1 and 4 of the list, so they become rows 0 and 1; a
  // row number taken from the list position would show at once.
  return {alert("es-1", stored("ES"), 500000, 0), alert("mnq-1", stored("MNQ"), 2100050, 3),
          without_instrument, alert("mnq-entitlement", other_entitlement, 7, 0),
          alert("mnq-2", stored("MNQ"), 2099900, 7)};
}

// A pane whose dialog is rendered from these fields and not from the surface, so a test can set up
// any state without running a command.
struct DialogPane : ViewPane {
  // This field hides the base class's state(), so `pane.state` is the dialog's state here and not
  // the surface's.
  PriceAlertDialogState state = dialog_on(stored("MNQ"), 21000.5);
  std::vector<WorkspacePriceAlertState> alerts;
  std::optional<std::string> notice;
  DesktopTheme theme = DesktopTheme::make(ThemeMode::Dark);
  PriceAlertDialogListeners listeners;

  explicit DialogPane(ui::Size size = {640, 640}) : ViewPane(rithmic_market(), size) {}
  void draw() {
    show([this](ui::UiWindow&) {
      // The dialog covers the pane it is placed in.
      ui::Div pane = ui::div();
      pane.size(ui::percent(100), ui::percent(100)).style([](ui::Style& s) {
        s.position = ui::Position::Relative;
      });
      pane.child(render_price_alert_dialog(state, alerts, notice, theme, listeners));
      return ui::into_element(std::move(pane));
    });
  }
  // A missing element is reported as a failure and gives the origin, so the test goes on instead
  // of reading through a null pointer.
  ui::Point centre(const ui::ElementId& id) const {
    const ui::Div* element = find(root(), id);
    EXPECT_NE(element, nullptr);
    if (element == nullptr)
      return {};
    const ui::Bounds b = element->bounds();
    return {b.origin.x + b.size.width / 2.0F, b.origin.y + b.size.height / 2.0F};
  }
  // False for a missing element as well as for one without a listener. The test that uses it also
  // asks for the button's centre, which fails if the button is not there.
  bool has_click(std::string_view name) const {
    const ui::Div* element = find(root(), name);
    return element != nullptr && element->has_click_listener();
  }
};

TEST(PriceAlertDialog, ListsTheDialogMarketsAlertsNumberedInMatchingOrder) {
  DialogPane pane;
  pane.alerts = mixed_alerts();
  std::vector<std::string> removed;
  // Notes the id without erasing the alert, so both rows stay in place and the second click needs
  // no new draw.
  pane.listeners.remove = [&](const std::string& id, ui::UiWindow&) { removed.push_back(id); };
  pane.draw();

  const std::vector<std::string> shown = texts(pane.root());
  EXPECT_TRUE(contains(shown, "Existing alerts for this market"));
  EXPECT_TRUE(contains(shown, "Greater than (>) · 21,000.50 · Only once"));
  EXPECT_TRUE(contains(shown, "Alert · 20,999.00 · Only once"));
  // The ES alert, 500000 at two decimals, must not be listed; the next line rules out the one of
  // the other entitlement, whose price 7 would read 0.07.
  EXPECT_FALSE(contains(shown, "Crossing · 5,000.00 · Only once"));
  EXPECT_FALSE(contains(shown, "Crossing · 0.07 · Only once"));
  // Two matching alerts take the numbers 0 and 1, so there is no row 2.
  EXPECT_EQ(find(pane.root(), ui::ElementId::numbered_as("delete_price_alert", 2)), nullptr);

  // Row numbers, not list positions, name the delete controls; each passes
  // the id its row showed.
  pane.h.click(pane.centre(ui::ElementId::numbered_as("delete_price_alert", 1)));
  pane.h.click(pane.centre(ui::ElementId::numbered_as("delete_price_alert", 0)));
  EXPECT_EQ(removed, (std::vector<std::string>{"mnq-2", "mnq-1"}));

  // With alerts of other markets only, the block is absent.
  pane.alerts = {mixed_alerts()[0], mixed_alerts()[3]};
  pane.draw();
  EXPECT_FALSE(contains(texts(pane.root()), "Existing alerts for this market"));
  EXPECT_EQ(find(pane.root(), ui::ElementId::numbered_as("delete_price_alert", 0)), nullptr);
}

TEST(PriceAlertDialog, CreateIsDisabledAtThirtyTwoAlertsOfAnyMarket) {
  DialogPane pane;
  int creates = 0;
  pane.listeners.create = [&](ui::UiWindow&) { ++creates; };
  // 31 is the last count that allows one more and 32 the first that does not. 40 shows that a list
  // already past the limit is refused too, and not just one exactly at it.
  for (const std::size_t count : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{40}}) {
    SCOPED_TRACE(count);
    pane.alerts.clear();
    // ES alerts in an MNQ dialog: they are not listed, but they count towards the limit.
    for (std::size_t i = 0; i < count; ++i)
      pane.alerts.push_back(alert("es-" + std::to_string(i), stored("ES"), 1, 0));
    pane.draw();
    const bool enabled = count < PRICE_ALERT_LIMIT;
    EXPECT_EQ(pane.has_click("price_alert_create"), enabled);
    // The counter runs on through the loop, so each pass compares with its own start.
    const int before = creates;
    pane.h.click(pane.centre(ui::ElementId::named("price_alert_create")));
    EXPECT_EQ(creates, before + (enabled ? 1 : 0));
  }
}

TEST(PriceAlertDialog, ChoicesShowTheStateAndPassTheirCodes) {
  DialogPane pane;
  std::vector<PriceAlertCondition> conditions;
  std::vector<PriceAlertFrequency> frequencies;
  pane.listeners.select_condition = [&](PriceAlertCondition c, ui::UiWindow&) { conditions.push_back(c); };
  pane.listeners.select_frequency = [&](PriceAlertFrequency f, ui::UiWindow&) { frequencies.push_back(f); };
  pane.notice = "A chart supports at most 32 alerts";
  pane.draw();

  // Reads the selection from the accessibility information, so the check does not depend on
  // colours. A control that is missing fails the expectation and then counts as not selected.
  const auto selected = [&](std::string_view name, std::uint64_t code) {
    const ui::Div* control = find(pane.root(), ui::ElementId::numbered_as(name, code));
    EXPECT_NE(control, nullptr);
    return control != nullptr && control->accessibility_info() && control->accessibility_info()->selected;
  };
  // The codes number the controls; with CrossingUp in the state, code 1 alone may be selected.
  for (std::uint64_t code = 0; code < 5; ++code)
    EXPECT_EQ(selected("price_alert_condition", code), code == 1) << code;
  EXPECT_FALSE(selected("price_alert_frequency", 0));
  EXPECT_TRUE(selected("price_alert_frequency", 1));
  const std::vector<std::string> shown = texts(pane.root());
  EXPECT_TRUE(contains(shown, "A chart supports at most 32 alerts"));
  EXPECT_TRUE(contains(shown, "Less than (<)"));
  EXPECT_TRUE(contains(shown, "MNQ at 21,000.50"));

  // Each control passes the code it is numbered with: 4 arrives as LessThan and, on the next line,
  // 0 as OnlyOnce.
  pane.h.click(pane.centre(ui::ElementId::numbered_as("price_alert_condition", 4)));
  pane.h.click(pane.centre(ui::ElementId::numbered_as("price_alert_frequency", 0)));
  EXPECT_EQ(conditions, (std::vector<PriceAlertCondition>{PriceAlertCondition::LessThan}));
  EXPECT_EQ(frequencies, (std::vector<PriceAlertFrequency>{PriceAlertFrequency::OnlyOnce}));

  pane.notice.reset();
  pane.draw();
  EXPECT_FALSE(contains(texts(pane.root()), "A chart supports at most 32 alerts"));
}

// The scrim lies around the dialog and closes it when pressed, so a press inside the dialog must
// not get through to it.
TEST(PriceAlertDialog, OnlyPressesOnTheScrimBesideTheDialogClose) {
  DialogPane pane;
  int closes = 0;
  pane.listeners.close = [&](ui::UiWindow&) { ++closes; };
  pane.draw();
  const ui::Div* dialog = find(pane.root(), "price_alert_dialog");
  ASSERT_NE(dialog, nullptr);
  const ui::Bounds b = dialog->bounds();
  EXPECT_FLOAT_EQ(b.size.width, PRICE_ALERT_DIALOG_WIDTH);

  // Inside the dialog: its padding corner, the note, with every button.
  for (const ui::MouseButton button :
       {ui::MouseButton::Left, ui::MouseButton::Right, ui::MouseButton::Middle}) {
    // A press without a release, since the press is what closes. Two pixels from the left edge,
    // near the top and then near the bottom, is clear of the dialog's controls.
    pane.h.send(ui::MouseDownEvent{button, {b.origin.x + 2.0F, b.origin.y + 2.0F}, {}, 1});
    pane.h.send(ui::MouseDownEvent{button, {b.origin.x + 2.0F, b.origin.y + b.size.height - 2.0F}, {}, 1});
  }
  EXPECT_EQ(closes, 0);
  // The scrim beside it, with the right button too.
  pane.h.send(ui::MouseDownEvent{ui::MouseButton::Right, {b.origin.x - 4.0F, b.origin.y}, {}, 1});
  EXPECT_EQ(closes, 1);
  // One close per button, from 1 to 3: the press that begins each click does not also count as one
  // on the scrim.
  pane.h.click(pane.centre(ui::ElementId::named("price_alert_cancel")));
  pane.h.click(pane.centre(ui::ElementId::named("price_alert_close")));
  EXPECT_EQ(closes, 3);
}

TEST(PriceAlertDialog, KeepsItsPlaceWhileOpenAndStaysInsideAShortPane) {
  const auto bounds_of = [](const DialogPane& pane, std::string_view name) {
    const ui::Div* element = find(pane.root(), name);
    EXPECT_NE(element, nullptr) << name;
    return element != nullptr ? element->bounds() : ui::Bounds{};
  };
  DialogPane pane({640, 640});
  pane.alerts = mixed_alerts();
  pane.draw();
  // One more frame before measuring, here and after each deletion, so that the bounds compared
  // were taken in the same way.
  pane.h.frame();
  const ui::Bounds cancel = bounds_of(pane, "price_alert_cancel");
  const ui::Bounds create = bounds_of(pane, "price_alert_create");
  const ui::Bounds dialog = bounds_of(pane, "price_alert_dialog");
  // One of the market's two alerts deleted, then the other: the buttons stay
  // under the pointer that pressed the row's delete button.
  for (const char* gone : {"mnq-2", "mnq-1"}) {
    SCOPED_TRACE(gone);
    std::erase_if(pane.alerts, [gone](const WorkspacePriceAlertState& a) { return a.id == gone; });
    pane.draw();
    pane.h.frame();
    // Within a hundredth of a pixel: the layout's sums round differently
    // when the rows above change, which no one can see.
    const auto expect_at = [](const ui::Bounds& now, const ui::Bounds& before) {
      EXPECT_NEAR(now.origin.x, before.origin.x, 0.01F);
      EXPECT_NEAR(now.origin.y, before.origin.y, 0.01F);
      EXPECT_NEAR(now.size.width, before.size.width, 0.01F);
      EXPECT_NEAR(now.size.height, before.size.height, 0.01F);
    };
    expect_at(bounds_of(pane, "price_alert_cancel"), cancel);
    expect_at(bounds_of(pane, "price_alert_create"), create);
    expect_at(bounds_of(pane, "price_alert_dialog"), dialog);
  }

  // A pane as short and narrow as one of four in a small window: the dialog
  // takes the pane less its margin, its header and buttons whole, and its
  // body scrolls over the rest.
  DialogPane small({420, 320});
  small.alerts = mixed_alerts();
  small.draw();
  small.h.frame();
  const ui::Bounds box = bounds_of(small, "price_alert_dialog");
  // Half a pixel of tolerance on each side for rounding in the layout. The dialog has to shrink in
  // both directions, as its full size is not given here.
  EXPECT_GE(box.origin.x, PRICE_ALERT_DIALOG_MARGIN - 0.5F);
  EXPECT_GE(box.origin.y, PRICE_ALERT_DIALOG_MARGIN - 0.5F);
  EXPECT_LE(box.origin.x + box.size.width, 420.0F - PRICE_ALERT_DIALOG_MARGIN + 0.5F);
  EXPECT_LE(box.origin.y + box.size.height, 320.0F - PRICE_ALERT_DIALOG_MARGIN + 0.5F);
  // One button from the header and two from the bottom row: if the dialog grew with its content
  // instead of scrolling its body, these would be pushed past its edges.
  for (const char* name : {"price_alert_close", "price_alert_cancel", "price_alert_create"}) {
    SCOPED_TRACE(name);
    const ui::Bounds b = bounds_of(small, name);
    EXPECT_GE(b.origin.y, box.origin.y);
    EXPECT_LE(b.origin.y + b.size.height, box.origin.y + box.size.height);
    EXPECT_LE(b.origin.x + b.size.width, box.origin.x + box.size.width);
  }
  small.screenshot("price_alert_dialog_short_pane");
}

// Draws the dialog over a live chart once in each theme, then samples the picture at chosen
// points. The points come from the elements' bounds and the colours from the theme, so neither has
// to be written down here.
TEST(PriceAlertDialog, Screenshots) {
  for (const ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
    DialogPane pane({720, 640});
    pane.theme = DesktopTheme::make(mode);
    pane.alerts = mixed_alerts();
    pane.notice = "Market data is unavailable; alert was not created";
    // Over a live chart, as the pane shows it.
    pane.deliver(snapshot(60));
    pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
      s.apply_connection_status(static_cast<std::uint8_t>(ConnectionState::Live), "", cx);
      s.apply_chart_status(ChartStatus::Ready, s.chart_detail(), cx);
      s.chart_view->update([&](chart_integration::LumetraChartView& view, auto&) {
        // The chart keeps a theme of its own, so it has to be switched to match the one the dialog
        // is drawn with.
        view.apply_theme(mode == ThemeMode::Dark);
      });
    });
    // Does what draw() does, but with the workspace as the first child, so that the dialog, added
    // second, lies on top of it.
    pane.show([&](ui::UiWindow&) {
      ui::Div element = ui::div();
      element.size(ui::percent(100), ui::percent(100)).style([](ui::Style& s) {
        s.position = ui::Position::Relative;
      });
      element.child(render_market_workspace(market_workspace_args(pane.surface, pane.theme, 1)));
      element.child(
          render_price_alert_dialog(pane.state, pane.alerts, pane.notice, pane.theme, pane.listeners));
      return ui::into_element(std::move(element));
    });
    // The elements of the frame the screenshot draws.
    const ui::RgbaImage shot =
        pane.screenshot(mode == ThemeMode::Light ? "price_alert_dialog_light" : "price_alert_dialog_dark");
    const ui::Div* dialog = find(pane.root(), "price_alert_dialog");
    const ui::Div* create = find(pane.root(), "price_alert_create");
    const ui::Div* remove = find(pane.root(), ui::ElementId::numbered_as("delete_price_alert", 0));
    // All three are read through below, so the test stops here if one is missing.
    ASSERT_TRUE(dialog && create && remove);
    std::vector<ui::Bounds> conditions;
    for (std::int32_t code = 0; code < PRICE_ALERT_CONDITION_COUNT; ++code) {
      const ui::Div* choice = find(
          pane.root(), ui::ElementId::numbered_as("price_alert_condition", static_cast<std::uint64_t>(code)));
      ASSERT_NE(choice, nullptr);
      conditions.push_back(choice->bounds());
    }
    SCOPED_TRACE(mode == ThemeMode::Light ? "light" : "dark");
    const DesktopTheme& theme = pane.theme;
    // Bounds are in logical pixels and the picture in device pixels, so each lookup is given the
    // scale to convert: at scale 2, x 10 is column 20.
    const float scale = pane.h.window->window().scale_factor();
    // Takes a theme colour through the toolkit's own colour type to the pixel it should give, so
    // that flat areas can be compared for equality.
    const auto flat = [](ui::Rgba c) { return ui::testing::opaque_pixel(native_ui::hsla_from_rgba(c)); };
    const auto at = [&](float x, float y) { return ui::testing::pixel_at(shot, scale, {x, y}); };
    const ui::Bounds box = dialog->bounds();
    // Half a pixel in is on the border's line. Its colour is first laid over the dialog's
    // background, and a small difference per channel is allowed for the blending.
    EXPECT_LE(
        ui::testing::channel_distance(at(box.left() + 0.5F, box.center().y),
                                      flat(native_ui::flatten_over(theme.border, theme.surface_secondary))),
        3)
        << "the dialog's border";
    // Six pixels in is past the border and shows the plain background, which has to match exactly.
    EXPECT_EQ(at(box.left() + 6, box.center().y), flat(theme.surface_secondary)) << "the dialog";
    for (std::size_t code = 0; code < conditions.size(); ++code) {
      const bool chosen = static_cast<std::int32_t>(code) == static_cast<std::int32_t>(pane.state.condition);
      // Three pixels from the corner is inside the control but clear of its label. The chosen
      // condition has the active colour laid over the surface, the others show the dialog's
      // background.
      EXPECT_EQ(
          at(conditions[code].left() + 3, conditions[code].top() + 3),
          flat(chosen ? native_ui::flatten_over(theme.active_bg, theme.surface) : theme.surface_secondary))
          << "condition " << code;
    }
    EXPECT_EQ(at(remove->bounds().left() + 3, remove->bounds().top() + 3), flat(theme.surface))
        << "an existing alert's row";
    // Smoothed letters have few pixels of the pure colour, so pixels near it are counted. More
    // than 20 shows that text in the danger colour is there, not what it says.
    EXPECT_GT(ui::testing::pixels_near(shot, scale, box, flat(theme.danger), 60), 20U) << "the notice";
    // The label is short and the area searched is the button alone, so a lower count is enough.
    EXPECT_GT(ui::testing::pixels_near(shot, scale, create->bounds(), flat(theme.text_primary), 60), 8U)
        << "the create button's label";
  }
}

}  // namespace
}  // namespace torvelane::workspace_surface
