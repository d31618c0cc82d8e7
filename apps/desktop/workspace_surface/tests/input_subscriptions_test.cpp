// A pane's three text fields as their subscriptions hear them: edits and
// Enter on the real fields of a pane in an offscreen window.
#include "workspace_surface/input_subscriptions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "surface_fixture.hpp"

namespace torvelane::workspace_surface {
namespace {

using namespace testing;
using native_ui::InputEvent;
using native_ui::InputState;

// The pane stores its open overlay as a code and not as the enum, so the checks below compare
// against these.
constexpr std::uint8_t INSTRUMENTS = chrome_overlay_code(ChromeOverlayKind::InstrumentSelector);
constexpr std::uint8_t INDICATORS = chrome_overlay_code(ChromeOverlayKind::IndicatorSelector);
constexpr std::uint8_t TIMEFRAME_MENU = chrome_overlay_code(ChromeOverlayKind::TimeframeMenu);
constexpr std::uint8_t TIMEFRAME_ENTRY = chrome_overlay_code(ChromeOverlayKind::TimeframeInput);

// An edit as the field makes one: the text replaced, Changed emitted.
void type(const ui::Entity<InputState>& input, std::string_view text) {
  input.update([&](InputState& s, InputState::Context& cx) {
    // With everything selected the replacement covers the old text; otherwise type() would add to
    // the field instead of setting it.
    s.select_all();
    s.replace_text_and_notify(std::nullopt, text, cx);
  });
}

void press_enter(const ui::Entity<InputState>& input) {
  // Submit is emitted on the field directly, so these tests cover the subscription's answer to
  // Enter, not the handling of the key.
  input.update([](InputState&, InputState::Context& cx) { cx.emit(InputEvent{InputEvent::Kind::Submit}); });
}

void open(Pane& pane, ChromeOverlayKind kind) {
  // Without animations a close takes effect at once, so tests can expect NO_CHROME_OVERLAY right
  // after the action, with no clock to advance.
  pane.h.ui.set_animations_enabled(false);
  pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    s.open_chrome_overlay(kind, *pane.h.window, cx);
  });
}

// The order given is the order of the results, and highlighted rows index into it: with ES, MNQ,
// NQ, row 2 is NQ.
std::vector<rithmic_protocol::RithmicSearchResult> markets(std::initializer_list<std::string_view> symbols) {
  std::vector<rithmic_protocol::RithmicSearchResult> out;
  for (std::string_view symbol : symbols)
    out.push_back(search_hit(std::string(symbol)));
  return out;
}

// A pane whose initial search came back with ES, MNQ, NQ, MNQ being its market.
struct SearchedPane : Pane {
  SearchedPane() : Pane(rithmic_market()) {
    deliver(search_results("rithmic", 1, markets({"ES", "MNQ", "NQ"})));
    act([](WorkspaceSurface& s, WorkspaceSurface::Context&) {
      // Makes row 1, MNQ, the accepted market, which is the row the highlight returns to whenever
      // the query is blank.
      s.search.accepted = native_ui::SymbolSearchSelection{s.search.results[1], 1, 1};
    });
    // Searches left from setup are taken out before the selector opens, so they cannot be read as
    // a test's own.
    while (sent_search()) {
    }
    // Opened last, since opening places the highlight and needs both the results and the accepted
    // market for it.
    open(*this, ChromeOverlayKind::InstrumentSelector);
  }
  const ui::Entity<InputState>& field() { return *state().search_input; }
};

TEST(SymbolSearchField, ClearedTextHighlightsTheCurrentMarketAndTypedTextTheFirstRow) {
  SearchedPane pane;
  ASSERT_EQ(pane.state().highlighted_row, 1U);
  // Moved off the current market, so that finding row 1 again shows the blank text put it back.
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.highlighted_row = 2; });
  // Blank counts as cleared; the empty text is still searched.
  type(pane.field(), "   ");
  EXPECT_FALSE(pane.state().search_query_present);
  EXPECT_EQ(pane.state().highlighted_row, 1U);
  auto sent = pane.sent_search();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->request.query, "");

  // The blank query above has not been answered, so this text is kept in typed_query and not sent
  // yet. Its highlight goes to row 0 although MNQ is still the market.
  type(pane.field(), "N");
  EXPECT_TRUE(pane.state().search_query_present);
  EXPECT_EQ(pane.state().highlighted_row, 0U);
  EXPECT_EQ(pane.state().search.typed_query, "N") << "waits for the search in flight";
}

TEST(SymbolSearchField, EnterSelectsTheHighlightedRowAndClosesOrSearchesWithoutRows) {
  {
    SearchedPane pane;
    pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.highlighted_row = 2; });
    press_enter(pane.field());
    auto sent = pane.sent_market_selection();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->request.provider_symbol, "NQ");
    EXPECT_EQ(pane.state().open_overlay, NO_CHROME_OVERLAY);
  }
  Pane pane(rithmic_market());
  pane.deliver(search_results("rithmic", 1, {}));
  open(pane, ChromeOverlayKind::InstrumentSelector);
  // Whatever search is pending after the opening is answered with no rows, under its own
  // generation. That leaves Enter with nothing to select and no search in flight to wait for.
  pane.deliver(search_results("rithmic", pane.state().search.pending_generation, {}));
  while (pane.sent_search()) {
  }
  // Set without type(), whose Changed event would ask for a search by itself; the one read below
  // is meant to come from Enter.
  pane.state().search_input->update([](InputState& in, InputState::Context& icx) { in.set_text("ZZ", icx); });
  press_enter(*pane.state().search_input);
  auto search = pane.sent_search();
  ASSERT_TRUE(search) << "Enter without rows searches";
  EXPECT_EQ(search->request.query, "ZZ");
  EXPECT_FALSE(pane.sent_market_selection());
  EXPECT_EQ(pane.state().open_overlay, INSTRUMENTS);
}

TEST(IndicatorSearchField, EnterAddsTheHighlightedMatchAndNothingWithoutMatchesOrData) {
  Pane pane(rithmic_market());
  open(pane, ChromeOverlayKind::IndicatorSelector);
  const ui::Entity<InputState>& field = pane.state().indicator_input;
  type(field, "zzzz");
  // With no match there is no row to add, so Enter must leave the selector open for another try.
  press_enter(field);
  EXPECT_EQ(pane.state().open_overlay, INDICATORS);
  // A match the chart cannot take yet (no data) keeps the selector open.
  type(field, "rsi");
  EXPECT_EQ(pane.state().highlighted_row, 0U);
  press_enter(field);
  EXPECT_EQ(pane.state().open_overlay, INDICATORS);
  EXPECT_TRUE(pane.state().indicator_notice.has_value());

  // The text and highlight stay as they were; the arrival of data alone turns the refused Enter
  // into one that adds the indicator and closes.
  pane.deliver(snapshot(40));
  press_enter(field);
  EXPECT_EQ(pane.state().captured_indicators.size(), 1U);
  EXPECT_EQ(pane.state().open_overlay, NO_CHROME_OVERLAY);
  // Other events only move the highlight back to the first match.
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.highlighted_row = 3; });
  field.update([](InputState&, InputState::Context& cx) { cx.emit(InputEvent{InputEvent::Kind::Focused}); });
  EXPECT_EQ(pane.state().highlighted_row, 0U);
}

TEST(TimeframeField, KeepsEightCharactersClosesWhenEmptiedAndActsOnlyInTheQuickEntry) {
  Pane pane(rithmic_market());
  open(pane, ChromeOverlayKind::TimeframeInput);
  const ui::Entity<InputState>& field = pane.state().timeframe_input;
  type(field, "12345678");
  EXPECT_EQ(field.read().text, "12345678");
  // The ninth character is cut off again by the pane, and the caret, which had been behind it,
  // must move back to 8 so as not to point past the text.
  type(field, "123456789");
  EXPECT_EQ(field.read().text, "12345678");
  EXPECT_EQ(field.read().selection.end, 8U) << "the caret stays at the end";
  // Characters, not bytes: eight two-byte letters stay whole.
  type(field, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
  // Eight letters of two bytes make 16; a limit counted in bytes would have kept only four of
  // them.
  EXPECT_EQ(field.read().text.size(), 16U);
  type(field, "");
  EXPECT_EQ(pane.state().open_overlay, NO_CHROME_OVERLAY);

  // With the toolbar's timeframe menu open the field is not the quick
  // entry's: typing and Enter change nothing.
  open(pane, ChromeOverlayKind::TimeframeMenu);
  // These 16 characters are twice the quick entry's limit and stay whole, which shows the limit
  // belongs to the open overlay and not to the field.
  type(field, "5m and more text");
  EXPECT_EQ(field.read().text, "5m and more text");
  press_enter(field);
  EXPECT_EQ(pane.state().open_overlay, TIMEFRAME_MENU);
  // The text begins with a valid code, so a handler that ignored which overlay is open could have
  // requested a cadence here.
  EXPECT_EQ(pane.state().pending_cadence, NO_CADENCE);
  // The same emptying that closed the quick entry above must leave the toolbar's menu open.
  type(field, "");
  EXPECT_EQ(pane.state().open_overlay, TIMEFRAME_MENU);
}

TEST(TimeframeField, EnterSelectsTheHighlightedCadenceAndClosesOrKeepsOpenWithoutMatches) {
  Pane pane(rithmic_market());
  open(pane, ChromeOverlayKind::TimeframeInput);
  const ui::Entity<InputState>& field = pane.state().timeframe_input;
  type(field, "qq");
  press_enter(field);
  EXPECT_EQ(pane.state().open_overlay, TIMEFRAME_ENTRY);
  type(field, "5m");
  // Guards the indexing below, which would read past the end of an empty list.
  ASSERT_FALSE(pane.state().filter_timeframes().empty());
  // Read before Enter, because selecting closes the overlay and the filter and highlight need not
  // survive that.
  const std::uint8_t chosen = pane.state().filter_timeframes()[pane.state().highlighted_row];
  press_enter(field);
  EXPECT_EQ(pane.state().pending_cadence, chosen);
  EXPECT_EQ(pane.state().open_overlay, NO_CHROME_OVERLAY);
}

TEST(FieldSubscriptions, EventsAfterTheSurfaceOrItsWindowIsGoneChangeNothing) {
  {
    Pane pane(rithmic_market());
    open(pane, ChromeOverlayKind::TimeframeInput);
    // Held by value, unlike the references in the other tests: the field has to outlive the
    // surface released just below.
    const ui::Entity<InputState> field = pane.state().timeframe_input;
    pane.counting = {};
    pane.surface = {};
    // All nine characters stay, since it is the surface's subscription and not the field that cuts
    // the text to eight.
    type(field, "123456789");
    EXPECT_EQ(field.read().text, "123456789");
  }
  Pane pane(rithmic_market());
  open(pane, ChromeOverlayKind::TimeframeInput);
  // Here the surface lives on and only its window is gone. The handler must then do nothing at
  // all: no cut to eight characters, and no closing of the overlay when the text is emptied.
  ui::testing::close_and_wait(pane.h.id);
  type(pane.state().timeframe_input, "123456789");
  EXPECT_EQ(pane.state().timeframe_input.read().text, "123456789");
  type(pane.state().timeframe_input, "");
  EXPECT_EQ(pane.state().open_overlay, TIMEFRAME_ENTRY);
}

}  // namespace
}  // namespace torvelane::workspace_surface
