/*
 * Drives a whole order book panel and checks what it paints, from the status line and column
 * widths to scrolling and the reuse of laid-out rows. A recorded book goes through
 * build_order_book_rows into a ladder, the panel shows it, act changes the view, and frame or
 * screenshot lays it out and paints it. The tests then find elements by id, and painted rows by
 * name and raw price, where 804590 reads 80,459.0. Painted data exists only once a frame has run,
 * so every change needs a new frame and a new lookup before its result is checked.
 */
#include "terminal_ui/order_book_panel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <thread>
#include <vector>

#include "panel_support.hpp"
#include "terminal_ui/order_book_rows.hpp"

namespace torvelane::terminal_ui {
namespace {

using market_engine::OrderBookState;
using testing::Panel;

// Painted styles hold Hsla while the theme holds Rgba. Expected colours take this one conversion,
// so that they can be compared exactly.
ui::Hsla hsla(ui::Rgba c) {
  return ui::Hsla::from_rgba(c);
}

// The result is dereferenced unchecked, so the recorded book has to match the market and session
// of the request.
OrderBookLadder btc_ladder() {
  return *build_order_book_rows(testing::btc_request(), testing::recorded_btc_book());
}

// Copies the texts in list order, so the result can be compared with a plain list of strings.
std::vector<std::string> contents(const std::vector<const ui::Text*>& list) {
  std::vector<std::string> out;
  for (const ui::Text* t : list)
    out.emplace_back(t->content());
  return out;
}

// The cases fix an order of precedence: offline hides everything else, reconnecting comes next but
// needs a ladder or the unavailable flag, and the state of the shown book counts only when online.
TEST(OrderBookPanel, StatusLineFollowsConnectivityThenTheBookState) {
  const DesktopTheme theme = DesktopTheme::make(ThemeMode::Light);
  const auto with_state = [](OrderBookState state, std::uint64_t last_sequence = 0) {
    OrderBookLadder l;
    l.book_state = state;
    l.last_sequence = last_sequence;
    return l;
  };
  // The largest 64-bit value shows that the sequence number is printed in full and unsigned.
  const OrderBookLadder stale_max =
      with_state(OrderBookState::SessionReset, std::numeric_limits<std::uint64_t>::max());
  const OrderBookLadder live = with_state(OrderBookState::Live);
  const OrderBookLadder gap = with_state(OrderBookState::SequenceGap);
  const OrderBookLadder awaiting = with_state(OrderBookState::AwaitingSnapshot);
  const OrderBookLadder crossed = with_state(OrderBookState::CrossedBook);
  const OrderBookLadder invalid = with_state(OrderBookState::InvalidUpdate);
  struct Case {
    const char* name;
    OrderBookConnectivity connectivity;
    bool unavailable;
    const OrderBookLadder* shown;
    std::optional<OrderBookStatusLine> expected;
  };
  // The bytes C2 B7 are the middle dot in UTF-8. An expected nullopt means that no status line is
  // drawn at all, as for a live book.
  const Case cases[] = {
      {"offline hides the stale text", OrderBookConnectivity::Offline, false, &stale_max,
       OrderBookStatusLine{"Order Book offline \xC2\xB7 internet disconnected", theme.danger}},
      {"offline without a ladder", OrderBookConnectivity::Offline, false, nullptr,
       OrderBookStatusLine{"Order Book offline \xC2\xB7 internet disconnected", theme.danger}},
      {"reconnecting with a ladder", OrderBookConnectivity::Reconnecting, false, &live,
       OrderBookStatusLine{"Order Book reconnecting \xC2\xB7 awaiting fresh snapshot", theme.bearish}},
      {"reconnecting and unavailable", OrderBookConnectivity::Reconnecting, true, nullptr,
       OrderBookStatusLine{"Order Book reconnecting \xC2\xB7 awaiting fresh snapshot", theme.bearish}},
      {"reconnecting with nothing", OrderBookConnectivity::Reconnecting, false, nullptr, std::nullopt},
      {"online, nothing shown", OrderBookConnectivity::Online, true, nullptr, std::nullopt},
      {"live", OrderBookConnectivity::Online, false, &live, std::nullopt},
      {"awaiting snapshot", OrderBookConnectivity::Online, false, &awaiting,
       OrderBookStatusLine{"Order Book recovering \xC2\xB7 awaiting snapshot", theme.text_secondary}},
      {"sequence gap", OrderBookConnectivity::Online, false, &gap,
       OrderBookStatusLine{"Order Book recovering \xC2\xB7 sequence gap", theme.bearish}},
      {"crossed book", OrderBookConnectivity::Online, false, &crossed,
       OrderBookStatusLine{"Order Book recovering \xC2\xB7 crossed book", theme.bearish}},
      {"invalid update", OrderBookConnectivity::Online, false, &invalid,
       OrderBookStatusLine{"Order Book recovering \xC2\xB7 invalid update", theme.bearish}},
      {"stale", OrderBookConnectivity::Online, false, &stale_max,
       OrderBookStatusLine{"Order Book stale \xC2\xB7 last sequence 18446744073709551615", theme.bearish}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(order_book_status_line(c.connectivity, c.unavailable, c.shown, theme), c.expected);
  }
}

// A column that is too narrow is raised to its least width, and the widest columns pay for it, so
// the total stays the same as long as the least widths fit.
TEST(OrderBookPanel, ColumnsNarrowerThanTheirTitleTakeWhatItNeedsFromTheOthers) {
  struct Case {
    const char* name;
    std::vector<float> widths;
    std::vector<float> least;
    std::vector<float> expected;
  };
  // In the second case the last column lacks 25, so the two columns of 75 give 12.5 each. In the
  // third the shortfall is 30: the 75 first gives 15 to come level with the 60, then both give 7.5
  // and end at 52.5. In the fourth the 60 gives 10 and stops at its own least of 50. In the fifth
  // the least widths add up to 40 against 30 available, so they are used as they are and the total
  // grows.
  const Case cases[] = {
      {"every share is enough", {90, 30, 60, 30, 90}, {20, 20, 20, 20, 20}, {90, 30, 60, 30, 90}},
      {"one column is raised, the two widest pay for it",
       {75, 25, 50, 25, 75, 50},
       {0, 0, 0, 0, 0, 75},
       {62.5F, 25, 50, 25, 62.5F, 75}},
      {"a ceiling below the next width takes from both", {75, 60, 15}, {0, 0, 45}, {52.5F, 52.5F, 45}},
      {"no column goes below its own least", {60, 20, 20}, {50, 19, 30}, {50, 20, 30}},
      {"the least widths do not fit", {10, 10, 10}, {15, 20, 5}, {15, 20, 5}},
      {"no room", {0, 0}, {8, 8}, {8, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> widths = c.widths;
    // The widths are changed in place, and the span of least widths never reaches past them.
    fit_order_book_columns(widths, std::span(c.least.data(), std::min(c.least.size(), widths.size())));
    ASSERT_EQ(widths.size(), c.expected.size());
    for (std::size_t k = 0; k < widths.size(); ++k)
      EXPECT_NEAR(widths[k], c.expected[k], 1e-3F) << k;
  }
}

TEST(OrderBookPanel, AtTheSidePanelsLeastWidthEveryTitleReadsWholeAndTheRowsAndRailsFollowTheHeader) {
  // 300 px: the side panel's least width.
  for (const bool orders : {false, true}) {
    SCOPED_TRACE(orders ? "with Orders" : "default columns");
    Panel panel(ThemeMode::Dark, {300, 520});
    panel.show(btc_ladder());
    if (orders)
      panel.act([](ReadOnlyOrderBookView& v, auto& cx) { v.toggle_column(OrderBookColumn::Orders, cx); });
    // The screenshot lays out and paints as well, so it takes the place of the plain frame.
    if (orders)
      panel.screenshot("order_book_300px_orders");
    else
      panel.frame();
    const OrderBookRowElement* header_element =
        testing::row_element(panel.root(), OrderBookRowElement::Place::Header);
    ASSERT_NE(header_element, nullptr);
    // The header's prepared cells carry the widths after fitting, which the rows and rails below
    // are compared with.
    const PreparedRow* header = header_element->painted();
    ASSERT_NE(header, nullptr);
    // Five columns show by default; Orders is the sixth.
    const std::size_t count = orders ? 6 : 5;
    ASSERT_EQ(header->row.cell_count, count);
    float right = 0.0F;
    for (std::size_t k = 0; k < count; ++k) {
      const PreparedRow::Cell& cell = header->cells[k];
      SCOPED_TRACE(header->row.cells[k].text);
      ASSERT_TRUE(cell.has_line);
      // The line holds the text as laid out and the cell the text as asked for; they differ once a
      // title is shortened.
      EXPECT_EQ(cell.line.text(), header->row.cells[k].text) << "the title is not cut";
      EXPECT_LE(cell.line.width(), cell.text_width + 0.01F);
      // After the loop this is the right edge of the last column.
      right = cell.x + cell.width;
    }
    EXPECT_NEAR(right, 300.0F, 0.01F) << "the columns still span the row";
    EXPECT_GT(header->cells[0].width, header->cells[1].width) << "Bid keeps more than Sell";

    const OrderBookLadderRows* list = testing::ladder_rows(panel.root());
    ASSERT_NE(list, nullptr);
    // Body rows are found by raw price; 804590 is the best bid.
    const PreparedRow* best_bid = testing::painted_row(panel.root(), "order_book_bid_row", 804590);
    ASSERT_NE(best_bid, nullptr);
    // Cell positions are comparable only between rows of the same width.
    ASSERT_EQ(best_bid->width, header->width);
    for (std::size_t k = 0; k < count; ++k) {
      EXPECT_FLOAT_EQ(best_bid->cells[k].x, header->cells[k].x) << k;
      EXPECT_FLOAT_EQ(best_bid->cells[k].width, header->cells[k].width) << k;
    }
    // One rail stands between each pair of neighbours, so rail k - 1 marks the left edge of column
    // k and the first column has none. Cell positions count from the row's left edge, hence the
    // header's own left is added.
    const auto rails = list->painted_rails();
    ASSERT_EQ(rails.size(), count - 1);
    for (std::size_t k = 1; k < count; ++k)
      EXPECT_FLOAT_EQ(rails[k - 1].left(), header->bounds.left() + header->cells[k].x) << k;
  }
}

// No ladder is given to the panel here, which is what makes it show the loading text.
TEST(OrderBookPanel, LoadingShowsTheHeaderAndACentredPlaceholder) {
  for (const ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
    SCOPED_TRACE(mode == ThemeMode::Light ? "light" : "dark");
    Panel panel(mode);
    const DesktopTheme theme = DesktopTheme::make(mode);
    panel.screenshot(mode == ThemeMode::Light ? "order_book_loading_light" : "order_book_loading_dark");
    const ui::Div* root = testing::find(panel.root(), ui::ElementId::named("read_only_order_book"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->bounds(), (ui::Bounds{{0, 0}, {420, 520}}));
    EXPECT_EQ(root->style_ref().background->solid, hsla(theme.surface));
    const auto body = testing::children(*root);
    ASSERT_EQ(body.size(), 1U);
    const auto parts = testing::children(*body[0]);
    ASSERT_EQ(parts.size(), 2U) << "header and rows area, no status line";
    const auto* header = dynamic_cast<const ui::Div*>(parts[0]);
    EXPECT_EQ(header->bounds().size.height, 28.0F);
    EXPECT_EQ(header->style_ref().background->solid, hsla(theme.surface_secondary));
    EXPECT_EQ(testing::header_texts(*header),
              (std::vector<std::string>{"Bid", "Sell", "Price", "Buy", "Ask"}));
    const auto* rows = dynamic_cast<const ui::Div*>(parts[1]);
    EXPECT_EQ(rows->element_id(), ui::ElementId::named("read_only_order_book_rows"));
    // The bytes E2 80 A6 are a single ellipsis character, not three dots.
    const ui::Text* loading = testing::find_text(*rows, "Loading order book\xE2\x80\xA6");
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(loading->text_style().color, hsla(theme.text_secondary));
    EXPECT_EQ(loading->text_style().font_size, 14.0F);
    // Half of the panel's width of 420.
    EXPECT_NEAR(loading->bounds().center().x, 210.0F, 1.0F);
    EXPECT_NEAR(loading->bounds().center().y, rows->bounds().center().y, 1.0F);
  }
}

// The body's children: header, optional status line, rows area.
std::vector<const ui::Div*> body_parts(const Panel& panel) {
  // With no root the result is empty, so a size check in the test fails instead of a null pointer
  // being read.
  const ui::Div* root = testing::find(panel.root(), ui::ElementId::named("read_only_order_book"));
  std::vector<const ui::Div*> parts;
  if (root == nullptr)
    return parts;
  // Parts that are not a Div come back as null but keep their place, so the indices still match
  // the layout.
  for (const ui::Element* e : testing::children(*testing::children(*root).at(0)))
    parts.push_back(dynamic_cast<const ui::Div*>(e));
  return parts;
}

TEST(OrderBookPanel, StatusLineTintsItsBackgroundAtTwelvePercent) {
  Panel panel(ThemeMode::Dark);
  const DesktopTheme theme = DesktopTheme::make(ThemeMode::Dark);
  // Both calls are needed: with no ladder shown, reconnecting alone draws no status line.
  panel.act([](ReadOnlyOrderBookView& v, auto& cx) {
    v.set_connectivity(OrderBookConnectivity::Reconnecting, cx);
    v.mark_unavailable(cx);
  });
  panel.frame();
  auto parts = body_parts(panel);
  // The status line sits between header and rows, which moves the rows area from index 1 to index
  // 2.
  ASSERT_EQ(parts.size(), 3U);
  const ui::Div* status = parts[1];
  EXPECT_EQ(status->bounds().size.height, 22.0F);
  EXPECT_EQ(status->style_ref().background->solid, hsla(theme.bearish).with_alpha(0.12F));
  const ui::Text* line =
      testing::find_text(*status, "Order Book reconnecting \xC2\xB7 awaiting fresh snapshot");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text_style().color, hsla(theme.bearish));
  EXPECT_EQ(line->text_style().font_size, 11.0F);
  EXPECT_NE(testing::find_text(*parts[2], "Order Book unavailable"), nullptr);

  // A recovering book's line is in the secondary text colour, whose own alpha
  // is 0.74; the background still takes 0.12.
  panel.act(
      [](ReadOnlyOrderBookView& v, auto& cx) { v.set_connectivity(OrderBookConnectivity::Online, cx); });
  // The recorded book with its state changed, so that the status line is the difference under
  // test.
  OrderBookLadder awaiting = btc_ladder();
  awaiting.book_state = OrderBookState::AwaitingSnapshot;
  panel.show(std::move(awaiting));
  panel.frame();
  parts = body_parts(panel);
  ASSERT_EQ(parts.size(), 3U);
  // The 0.12 replaces the colour's own alpha; multiplying the two would give 0.0888.
  EXPECT_EQ(parts[1]->style_ref().background->solid, hsla(theme.text_secondary).with_alpha(0.12F));
  EXPECT_EQ(testing::texts(*parts[1]).at(0)->text_style().color.a, 0.74F);
}

// The grid has a row for every tick, thousands of them, yet only those near the viewport may be
// built and painted.
TEST(OrderBookPanel, LiveBookOnAPriceGridBuildsOnlyTheRowsInView) {
  for (const ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
    SCOPED_TRACE(mode == ThemeMode::Light ? "light" : "dark");
    Panel panel(mode);
    const DesktopTheme theme = DesktopTheme::make(mode);
    panel.show(btc_ladder());
    // Even the first frame, whose fresh scroll handle centres the spread row
    // before the viewport is known, paints only the rows in view.
    panel.frame();
    // Below the 28 px header 492 px remain, which is about 23 rows of 22 px; the limit leaves room
    // for a few more.
    EXPECT_LE(testing::painted_rows(panel.root()).size(), 30U);
    panel.screenshot(mode == ThemeMode::Light ? "order_book_live_light" : "order_book_live_dark");
    ASSERT_EQ(body_parts(panel).size(), 2U) << "a live book has no status line";
    const ui::Div* list = testing::find(panel.root(), ui::ElementId::named("read_only_order_book_ladder"));
    ASSERT_NE(list, nullptr);
    // 4096 ticks above the best bid, the spread row, and 4096 from the best bid down.
    EXPECT_EQ(panel.view.read().scroll_handle().content_size().height, 8193 * 22.0F);
    // Each painted row has one of four names: bid or ask rows hold a level, price ticks are grid
    // prices without one.
    const auto bids = testing::painted_rows(*list, "order_book_bid_row");
    const auto asks = testing::painted_rows(*list, "order_book_ask_row");
    const auto ticks_above = testing::painted_rows(*list, "order_book_ask_price_tick");
    const auto ticks_below = testing::painted_rows(*list, "order_book_bid_price_tick");
    EXPECT_LE(bids.size() + asks.size() + ticks_above.size() + ticks_below.size(), 30U);
    ASSERT_FALSE(bids.empty());
    ASSERT_FALSE(asks.empty());
    EXPECT_TRUE(ticks_above.empty() && ticks_below.empty()) << "the recorded levels fill the view";

    // Centred on the spread row, between the best ask and the best bid.
    const PreparedRow* spread = testing::painted_spread(*list);
    ASSERT_NE(spread, nullptr);
    // The bytes E2 80 94 are a dash, with two spaces on either side.
    EXPECT_EQ(testing::spread_text(*spread), "80,459.0  \xE2\x80\x94  80,460.0");
    const ui::Bounds viewport = panel.view.read().scroll_handle().viewport();
    // 12 px is just over half a row, so a neighbouring row in the middle would not pass.
    EXPECT_NEAR(spread->spread_bounds.center().y, viewport.center().y, 12.0F);
    EXPECT_NEAR(spread->spread_bounds.center().x, viewport.center().x, 1.0F);
    const PreparedRow* best_bid = testing::painted_row(*list, "order_book_bid_row", 804590);
    const PreparedRow* best_ask = testing::painted_row(*list, "order_book_ask_row", 804600);
    ASSERT_TRUE(best_bid && best_ask);
    // Exactly one row, the spread, fits between the best ask above and the best bid below.
    EXPECT_NEAR(best_ask->bounds.bottom() + 22.0F, best_bid->bounds.top(), 0.5F);
    EXPECT_EQ(best_bid->bounds.size, (ui::Size{420, 22}));
    EXPECT_EQ(best_bid->row.border, hsla(theme.border));

    // The best bid row: 16.87185 in the Bid cell, its price in the bid colour,
    // 0.96 sold and 0.22 bought at its price.
    EXPECT_EQ(testing::cell_texts(*best_bid),
              (std::vector<std::string>{"16.8719", "0.96", "80,459.0", "0.22", ""}));
    EXPECT_EQ(best_bid->row.cells[2].color, hsla(theme.bullish));
    // Prices take the colour of their side, while the sizes keep the row's text colour.
    EXPECT_EQ(best_ask->row.cells[2].color, hsla(theme.bearish));
    EXPECT_EQ(best_bid->text_color, hsla(theme.text_primary))
        << "sizes and volumes in the panel's text colour";

    // Rails at 30, 40, 60 and 70 % of the list, over it.
    const auto rails = testing::ladder_rows(*list)->painted_rails();
    ASSERT_EQ(rails.size(), 4U);
    // These are the running sums of the column shares of 30, 10, 20, 10 and 30 %; the first rail
    // is at 126 of 420 px.
    const float at[] = {0.3F, 0.4F, 0.6F, 0.7F};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(rails[i].left(), 420.0F * at[i], 0.01F);
      EXPECT_EQ(rails[i].size.width, 1.0F);
      EXPECT_EQ(rails[i].top(), viewport.top());
      EXPECT_EQ(rails[i].bottom(), viewport.bottom());
    }
  }
}

// Checks that the cost of a frame depends on the view and not on the size of the grid.
TEST(OrderBookPanel, AFullGridBuildsOnlyTheRowsInView) {
  Panel panel(ThemeMode::Dark);
  market_engine::OrderBookSnapshot book = testing::recorded_btc_book();
  // On a tick of one price unit, levels 262,143 ticks out on both sides fill
  // the grid to its limit.
  book.bids.back().price = book.bids.front().price - 262'142;
  // The deepest ask is 262,144 ticks above the best bid. With the spread row and 262,143 rows from
  // the best bid down, that makes 524,288.
  book.asks.back().price = book.bids.front().price + 1 + 262'143;
  OrderBookLadderRequest request = testing::btc_request();
  request.price_increment = 1;
  panel.show(*build_order_book_rows(request, book));
  panel.frame();
  panel.frame();
  // The product is 11,534,336, which a float still holds exactly, so equality is fair here.
  EXPECT_EQ(panel.view.read().scroll_handle().content_size().height, 524'288 * 22.0F);
  std::size_t built = 0;
  for (const char* name :
       {"order_book_bid_row", "order_book_ask_row", "order_book_bid_price_tick", "order_book_ask_price_tick"})
    built += testing::painted_rows(panel.root(), name).size();
  // The lower bound keeps an empty list from passing the upper one.
  EXPECT_GE(built, 20U);
  EXPECT_LE(built, 30U);
  // Centred on the spread row; on a tick of one unit the nine prices between
  // the recorded best bid and best ask are price-tick rows.
  const PreparedRow* spread = testing::painted_spread(panel.root());
  ASSERT_NE(spread, nullptr);
  EXPECT_EQ(testing::spread_text(*spread), "80,459.0  \xE2\x80\x94  80,460.0");
  EXPECT_NEAR(spread->spread_bounds.center().y, panel.view.read().scroll_handle().viewport().center().y,
              12.0F);
  // 804599 is nine rows, or 198 px, above the spread row, and so within the 246 px of the upper
  // half of the view.
  EXPECT_NE(testing::painted_row(panel.root(), "order_book_ask_price_tick", 804599), nullptr);
}

// A frame showing what the last one showed lays no row out again; a ladder
// in which one level's size changed lays out that row alone and paints its
// new size; other columns lay every row of cells out anew, each text inside
// its box.
TEST(OrderBookPanel, RowsAreLaidOutAgainOnlyWhereTheyChanged) {
  Panel panel(ThemeMode::Dark);
  const OrderBookLadder ladder = btc_ladder();
  panel.show(ladder);
  panel.frame();
  panel.frame();
  const OrderBookLadderRows* list = testing::ladder_rows(panel.root());
  ASSERT_NE(list, nullptr);
  const std::size_t in_view = list->painted_rows().size();
  ASSERT_GT(in_view, 20U);
  // The count covers the last frame alone: the first frame laid the rows out, and the second found
  // nothing changed.
  EXPECT_EQ(list->rows_laid_out(), 0U);

  // The third bid level grows from 0.0213 to 0.03, still far from the largest size in view.
  OrderBookLadder next = ladder;
  ++next.update_count;
  OrderBookLadderSide& third = *next.rows[2].bid;
  // Makes sure that the edited level is the one looked up by price further down.
  ASSERT_EQ(third.price, 804570);
  // Size and text are separate fields and have to change together: 3000 is 0.03 at five decimals.
  third.size = 3000;
  third.size_text = "0.03";
  // Goes straight to show_ladder, past the refresh interval that spawn_refresh would wait for.
  panel.act([&](ReadOnlyOrderBookView& v, auto& cx) {
    v.show_ladder(std::make_shared<const OrderBookLadder>(std::move(next)), cx);
  });
  panel.frame();
  list = testing::ladder_rows(panel.root());
  EXPECT_EQ(list->rows_laid_out(), 1U);
  EXPECT_EQ(list->painted_rows().size(), in_view);
  // The lookup by price proves that the row laid out again is the edited one, with its new text.
  const PreparedRow* grown = testing::painted_row(panel.root(), "order_book_bid_row", 804570);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown->cells[0].line.text(), "0.03");

  panel.act([](ReadOnlyOrderBookView& v, auto& cx) { v.toggle_column(OrderBookColumn::Orders, cx); });
  panel.frame();
  list = testing::ladder_rows(panel.root());
  // The spread row's one text spans the row whatever its columns.
  EXPECT_EQ(list->rows_laid_out(), list->painted_rows().size() - 1);
  for (const PreparedRow& row : list->painted_rows()) {
    for (std::size_t k = 0; k < row.row.cell_count; ++k) {
      // Empty cells have no laid-out line to measure.
      if (row.cells[k].has_line) {
        EXPECT_LE(row.cells[k].line.width(), row.cells[k].text_width + 0.01F) << row.row.cells[k].text;
      }
    }
  }
}

TEST(OrderBookPanel, ColumnsFollowTheVisibleSet) {
  Panel panel(ThemeMode::Light);
  panel.show(btc_ladder());
  panel.act([](ReadOnlyOrderBookView& v, auto& cx) { v.toggle_column(OrderBookColumn::Orders, cx); });
  // P/L cannot be toggled; all seven columns need it in the set from the start.
  panel.frame();
  // Six columns have five borders between them.
  EXPECT_EQ(testing::ladder_rows(panel.root())->painted_rails().size(), 5U);
  const PreparedRow* best_bid = testing::painted_row(panel.root(), "order_book_bid_row", 804590);
  ASSERT_NE(best_bid, nullptr);
  EXPECT_EQ(testing::cell_texts(*best_bid).back(), "49") << "the orders of the level";
  EXPECT_EQ(testing::header_texts(*body_parts(panel)[0]),
            (std::vector<std::string>{"Bid", "Sell", "Price", "Buy", "Ask", "Orders"}));

  // Orders was switched on above, so this toggle takes it off again along with the other four, and
  // Price is left alone.
  for (const OrderBookColumn c : {OrderBookColumn::Bid, OrderBookColumn::Sell, OrderBookColumn::Buy,
                                  OrderBookColumn::Ask, OrderBookColumn::Orders})
    panel.act([&](ReadOnlyOrderBookView& v, auto& cx) { v.toggle_column(c, cx); });
  panel.frame();
  // Price is bit 3 of the set, so the mask is 8.
  EXPECT_EQ(panel.view.read().visible_columns(), 1U << 3U);
  EXPECT_TRUE(testing::ladder_rows(panel.root())->painted_rails().empty());
  const PreparedRow* price_only = testing::painted_row(panel.root(), "order_book_bid_row", 804590);
  ASSERT_NE(price_only, nullptr);
  ASSERT_EQ(price_only->row.cell_count, 1U);
  // A single column takes the whole width instead of its usual share.
  EXPECT_EQ(price_only->cells[0].bounds.size.width, 420.0F);
}

TEST(OrderBookPanel, StaleAndCrossedBooksShowTheirStateAndFallBackToTheLevelList) {
  for (const ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
    const std::string look = mode == ThemeMode::Light ? "light" : "dark";
    SCOPED_TRACE(look);
    {
      // The engine clears a stale book's levels and keeps its last sequence.
      Panel panel(mode);
      // Best quotes and traded volume are cleared along with the levels, since any quote pair
      // would still give a spread row.
      market_engine::OrderBookSnapshot stale = testing::recorded_btc_book();
      stale.bids.clear();
      stale.asks.clear();
      stale.best_bid.reset();
      stale.best_ask.reset();
      stale.trade_volume_by_price.clear();
      stale.state = OrderBookState::SessionReset;
      panel.show(*build_order_book_rows(testing::btc_request(), stale));
      panel.screenshot("order_book_stale_" + look);
      const auto parts = body_parts(panel);
      // Header, status line and rows area; the placeholder stands in the last of them.
      ASSERT_EQ(parts.size(), 3U);
      EXPECT_EQ(contents(testing::texts(*parts[1])),
                (std::vector<std::string>{"Order Book stale \xC2\xB7 last sequence 1791480444439"}));
      EXPECT_EQ(contents(testing::texts(*parts[2])),
                (std::vector<std::string>{"Waiting for order-book snapshot"}));
    }
    {
      // Crossed: the best bid reaches over the best ask, so no grid fits.
      Panel panel(mode);
      market_engine::OrderBookSnapshot crossed = testing::recorded_btc_book();
      // Cut down so that the whole list of 13 rows, 286 px high, fits into the view and every row
      // is painted and can be counted.
      crossed.bids.resize(6);
      crossed.asks.resize(5);
      // Goes in front to keep the bids ordered from the best one down; 804620 lies above the best
      // ask of 804600.
      crossed.bids.insert(crossed.bids.begin(), {3, 804620, 250000});
      // The ladder takes its best quotes from these fields and not from the levels, so the new
      // best bid must be set here too.
      crossed.best_bid = crossed.bids.front();
      crossed.state = OrderBookState::CrossedBook;
      panel.show(*build_order_book_rows(testing::btc_request(), crossed));
      panel.screenshot("order_book_crossed_" + look);
      const ui::Div* list = testing::find(panel.root(), ui::ElementId::named("read_only_order_book_ladder"));
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(panel.view.read().scroll_handle().content_size().height, (5 + 7 + 1) * 22.0F);
      const auto asks = testing::painted_rows(*list, "order_book_ask_row");
      const auto bids = testing::painted_rows(*list, "order_book_bid_row");
      ASSERT_EQ(asks.size(), 5U);
      ASSERT_EQ(bids.size(), 7U);
      // A level list holds real levels only, without rows for the prices between them.
      EXPECT_TRUE(testing::painted_rows(*list, "order_book_bid_price_tick").empty());
      // Deepest ask on top, the best bid right under the spread row.
      EXPECT_EQ(asks.front()->row.id_number, 804640U);
      EXPECT_EQ(asks.back()->row.id_number, 804600U);
      EXPECT_EQ(bids.front()->row.id_number, 804620U);
      // The gap of one row is the spread, which a crossed book shows as well.
      EXPECT_NEAR(bids.front()->bounds.top() - asks.back()->bounds.bottom(), 22.0F, 0.5F);
      EXPECT_EQ(contents(testing::texts(*body_parts(panel)[1])),
                (std::vector<std::string>{"Order Book recovering \xC2\xB7 crossed book"}));
    }
  }
}

// Hostile pictures of one live market, one after another: a locked and a
// crossed quote (level list, then the grid again), one ask level far out and
// moved by 100 ticks, one level 10,000 ticks out, 10,000 levels a side. After
// each the spread row is on screen and in the middle of the view, as it was
// after the first picture.
TEST(OrderBookPanel, HostileBooksKeepTheSpreadRowInTheMiddleOfTheView) {
  using namespace std::chrono_literals;
  Panel panel(ThemeMode::Dark);
  std::uint64_t update = 0;
  const auto show = [&](market_engine::OrderBookSnapshot book) {
    OrderBookLadder ladder = *build_order_book_rows(testing::btc_request(), book);
    // Rises with each picture; a ladder with a lower count would be dropped as older.
    ladder.update_count = ++update;
    panel.show(std::move(ladder));
    // Pictures of one market reach the screen at most once per refresh interval.
    std::this_thread::sleep_for(ORDER_BOOK_REFRESH_INTERVAL + 2ms);
    // The refresh timer is run by hand, and the sleep just before makes it due by the real clock.
    ui::testing::app().foreground().run_due(foundation::MonotonicClock::now());
    panel.frame();
    panel.frame();
    // Proves that this picture arrived and the checks do not look at the one before. A failed
    // ASSERT leaves just this lambda, not the test.
    ASSERT_EQ(panel.view.read().shown_ladder()->update_count, update);
  };
  // Takes the expected text from the shown ladder itself, so it also holds for locked and crossed
  // quotes.
  const auto spread_centred = [&](const std::string& name) {
    SCOPED_TRACE(name);
    const OrderBookLadder& shown = *panel.view.read().shown_ladder();
    ASSERT_TRUE(shown.best_bid && shown.best_ask);
    const PreparedRow* spread = testing::painted_spread(panel.root());
    ASSERT_NE(spread, nullptr) << "the spread row is off screen";
    EXPECT_EQ(testing::spread_text(*spread),
              shown.best_bid->price_text + "  \xE2\x80\x94  " + shown.best_ask->price_text);
    EXPECT_NEAR(spread->spread_bounds.center().y, panel.view.read().scroll_handle().viewport().center().y,
                12.0F);
  };
  const market_engine::OrderBookSnapshot recorded = testing::recorded_btc_book();
  // All prices in the cases are counted in ticks from this best bid.
  const std::int64_t bid = recorded.bids.front().price;
  const std::int64_t tick = *testing::btc_request().price_increment;
  show(recorded);
  spread_centred("first picture");

  struct Case {
    const char* name;
    std::function<void(market_engine::OrderBookSnapshot&)> change;
  };
  // The order matters: the view keeps its scroll position from one case to the next, so each plain
  // grid case tests the way back from a level list, and the moves of the deepest ask test the
  // shift by 100 rows in both directions.
  const Case cases[] = {
      {"locked quote",
       [&](auto& b) {
         // A locked quote has the ask at the same price as the bid. The levels stay as recorded;
         // only the quote changes.
         b.best_ask = market_engine::DepthLevel{std::nullopt, bid, 1};
       }},
      {"grid after the locked quote", [](auto&) {}},
      {"crossed quote",
       [&](auto& b) {
         // Five ticks below the best bid, so the quotes cross.
         b.best_ask = market_engine::DepthLevel{std::nullopt, bid - 5 * tick, 1};
       }},
      {"grid after the crossed quote", [](auto&) {}},
      {"deepest ask 4,600 ticks out", [&](auto& b) { b.asks.back().price = bid + 4'600 * tick; }},
      {"deepest ask moved by 100 ticks", [&](auto& b) { b.asks.back().price = bid + 4'700 * tick; }},
      {"deepest ask back by 100 ticks", [&](auto& b) { b.asks.back().price = bid + 4'600 * tick; }},
      {"one bid 10,000 ticks out", [&](auto& b) { b.bids.back().price = bid - 10'000 * tick; }},
      {"one ask 10,000 ticks out", [&](auto& b) { b.asks.back().price = bid + 10'000 * tick; }},
      {"10,000 levels a side",
       [&](auto& b) {
         b.bids.clear();
         b.asks.clear();
         // Bids start at the best bid and asks one tick above it, so the recorded best quotes
         // still match the first level of each side.
         for (std::int64_t level = 0; level < 10'000; ++level) {
           b.bids.push_back({std::nullopt, bid - level * tick, 100'000});
           b.asks.push_back({std::nullopt, bid + (level + 1) * tick, 100'000});
         }
       }},
  };
  for (const Case& c : cases) {
    // Each case changes a new copy of the recorded book, so no change carries over except in the
    // view.
    market_engine::OrderBookSnapshot book = recorded;
    c.change(book);
    show(std::move(book));
    spread_centred(c.name);
  }
}

// Quotes without levels are enough for a spread row, but there is nothing to scroll, so the
// placeholder stays below it.
TEST(OrderBookPanel, EmptyBookWithBestQuotesShowsTheSpreadOverThePlaceholder) {
  Panel panel(ThemeMode::Light);
  OrderBookLadder quotes;
  // Filled in by hand, text included, because this ladder does not come from
  // build_order_book_rows.
  quotes.best_bid = OrderBookLadderSide{"100.25", "1", std::nullopt, 10025, 1};
  quotes.best_ask = OrderBookLadderSide{"100.50", "1", std::nullopt, 10050, 1};
  quotes.book_state = OrderBookState::Live;
  panel.show(std::move(quotes));
  panel.frame();
  const auto parts = body_parts(panel);
  ASSERT_EQ(parts.size(), 2U);
  const auto rows_area = testing::children(*parts[1]);
  ASSERT_EQ(rows_area.size(), 2U) << "the spread row, then the placeholder";
  const auto* spread = dynamic_cast<const OrderBookRowElement*>(rows_area[0]);
  // The cast is checked before painted() is called on it; either may be null.
  ASSERT_TRUE(spread != nullptr && spread->painted() != nullptr);
  EXPECT_EQ(testing::spread_text(*spread->painted()), "100.25  \xE2\x80\x94  100.50");
  EXPECT_EQ(spread->painted()->bounds.size, (ui::Size{420, 22}));
  EXPECT_EQ(contents(testing::texts(*rows_area[1])),
            (std::vector<std::string>{"Waiting for order-book snapshot"}));
  EXPECT_EQ(testing::find(*parts[1], ui::ElementId::named("read_only_order_book_ladder")), nullptr);
}

}  // namespace
}  // namespace torvelane::terminal_ui
