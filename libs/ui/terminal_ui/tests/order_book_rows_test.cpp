/*
 * Checks what order book rows look like once they are laid out. Each render function turns ladder
 * data, a theme and the largest visible values into a row description; lay_out paints that row in
 * a test window and passes the prepared result to a check. In that result, row.row is the
 * description with its texts, colours and ids, while row.cells holds the measured bounds of cells,
 * bars and text. Bar lengths rest on order_book_bar_fraction, which is tested first on its own.
 */
#include "terminal_ui/order_book_rows.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "panel_support.hpp"
#include "terminal_ui/order_book_row_element.hpp"
#include "ui_harness.hpp"

namespace torvelane::terminal_ui {
namespace {

// Width of both the frame and the window, so expected cell widths are shares of 400 pixels.
constexpr float kWidth = 400.0F;

// Theme colours are converted first so that they can be compared with the Hsla colours held by a
// row.
ui::Hsla hsla(ui::Rgba c) {
  return ui::Hsla::from_rgba(c);
}

// The price text is the integer with ".00" appended, not a scaled price: 100 reads "100.00".
// Leaving out `orders` means no count was reported, which is not the same as a count of 0.
OrderBookLadderSide level(std::int64_t price, std::int64_t size, std::optional<std::uint32_t> orders = {}) {
  return {std::to_string(price) + ".00", std::to_string(size), orders, price, size};
}

// Paints `row` at the panel's width, 22 pixels high, and hands what was
// painted to `check`.
void lay_out(const OrderBookRow& row, const std::function<void(const PreparedRow&)>& check) {
  // Each call gets a new painter, so no text kept from an earlier row can affect the result.
  const auto painter = std::make_shared<OrderBookRowPainter>();
  ui::testing::Harness h(
      [&](ui::UiWindow&) {
        ui::Div frame;
        frame.w(ui::px(kWidth));
        frame.child(OrderBookRowElement(painter, OrderBookRowElement::Place::Spread, row,
                                        ui::px(ORDER_BOOK_ROW_HEIGHT)));
        return ui::into_element(std::move(frame));
      },
      ui::Size{kWidth, 60});
  // The place is only the tag by which the element is found again, so book and price tick rows use
  // Spread here too.
  const auto* element = testing::row_element(*h.window->drawn_root(), OrderBookRowElement::Place::Spread);
  // A failed assertion returns from lay_out alone: `check` is skipped, and the calling test goes
  // on to its next row.
  ASSERT_TRUE(element != nullptr && element->painted() != nullptr);
  // `check` runs while the harness is alive, since the prepared row belongs to an element in its
  // drawn tree. A check should not keep the reference.
  check(*element->painted());
}

TEST(OrderBookRows, BarFractionIsTheValueOverTheLargestInTenThousandths) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t value, maximum;
    float expected;
  };
  // The fraction is cut down, not rounded, to ten-thousandths: kMax / 2 of kMax gives 0.4999, and
  // 1 of kMax gives 0. Values above the maximum stop at 1, and a zero maximum or a negative value
  // gives 0. The kMax cases also catch a plain value * 10000, which would overflow 64 bits.
  const Case cases[] = {{100, 100, 1.0F}, {50, 100, 0.5F}, {1, 3, 0.3333F},          {200, 100, 1.0F},
                        {0, 100, 0.0F},   {100, 0, 0.0F},  {-5, 100, 0.0F},          {kMax, kMax, 1.0F},
                        {kMax, 1, 1.0F},  {1, kMax, 0.0F}, {kMax / 2, kMax, 0.4999F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " of " + std::to_string(c.maximum));
    EXPECT_EQ(order_book_bar_fraction(c.value, c.maximum), c.expected);
  }
}

TEST(OrderBookRows, SizeBarsAreAnchoredToTheSpreadSideOfTheirCell) {
  const DesktopTheme theme = DesktopTheme::make(ThemeMode::Light);
  OrderBookLadder ladder;
  ladder.quantity_scale = 0;
  // Bought volume comes first, then sold. With the default columns the cells are Bid, Sell, Price,
  // Buy and Ask, so the 4 appears in cell 1 and the 8 in cell 3.
  ladder.traded_volume = {{100, {8, 4}}};
  const OrderBookLadderSide full = level(100, 80, 3);
  const OrderBookLadderSide half = level(99, 40);

  lay_out(render_book_row(ladder, full, OrderBookSide::Bid, DEFAULT_ORDER_BOOK_COLUMNS, theme, 80, 8),
          [&](const PreparedRow& row) {
            EXPECT_EQ(row.row.id_name, "order_book_bid_row");
            EXPECT_EQ(row.row.id_number, 100U);
            ASSERT_EQ(row.row.cell_count, 5U);
            const PreparedRow::Cell& bid = row.cells[0];
            // The Bid column takes 0.3 of the row, 120 of 400 pixels.
            EXPECT_NEAR(bid.bounds.size.width, 0.3F * kWidth, 0.01F);
            ASSERT_TRUE(bid.bar_bounds.has_value());
            EXPECT_EQ(*bid.bar_bounds, bid.bounds) << "the largest visible size fills its cell";
            EXPECT_EQ(row.row.cells[0].bar->color, hsla(theme.bullish).with_alpha(0.2F));
            // Sell 4 of 8 anchored right at alpha 0.3; Buy 8 of 8 anchored left.
            const PreparedRow::Cell& sold = row.cells[1];
            ASSERT_TRUE(sold.bar_bounds.has_value());
            EXPECT_NEAR(sold.bar_bounds->size.width, sold.bounds.size.width / 2, 0.01F);
            EXPECT_EQ(sold.bar_bounds->right(), sold.bounds.right());
            EXPECT_EQ(row.row.cells[1].bar->color, hsla(theme.bearish).with_alpha(0.3F));
            ASSERT_TRUE(row.cells[3].bar_bounds.has_value());
            EXPECT_EQ(*row.cells[3].bar_bounds, row.cells[3].bounds);
            EXPECT_FALSE(row.cells[4].bar_bounds.has_value()) << "a bid row's Ask cell is empty";
            EXPECT_EQ(row.row.cells[4].text, "");
            EXPECT_EQ(row.row.cells[0].align, ui::TextAlign::Right);
            EXPECT_EQ(row.row.cells[2].align, ui::TextAlign::Center);
            // Right-aligned in its text box, which the padding keeps inside the cell.
            EXPECT_NEAR(bid.text_bounds.right(), bid.bounds.right() - 4.0F, 0.01F);
            // line_x is the offset of the text within its box, so box left, offset and text width
            // must add up to the right edge of the box.
            EXPECT_NEAR(bid.text_bounds.left() + bid.line_x + bid.line.width(), bid.text_bounds.right(),
                        0.01F);
          });

  lay_out(render_book_row(ladder, half, OrderBookSide::Bid, DEFAULT_ORDER_BOOK_COLUMNS, theme, 80, 8),
          [&](const PreparedRow& row) {
            const PreparedRow::Cell& bid = row.cells[0];
            ASSERT_TRUE(bid.bar_bounds.has_value());
            // 40 of the largest visible size 80 is half the cell, 60 of 120 pixels. The bar keeps
            // its right edge, next to the middle columns, and shrinks from the left.
            EXPECT_NEAR(bid.bar_bounds->size.width, bid.bounds.size.width / 2, 0.01F);
            EXPECT_EQ(bid.bar_bounds->right(), bid.bounds.right());
            // No traded volume at 99: empty Buy and Sell cells without bars.
            EXPECT_FALSE(row.cells[1].bar_bounds.has_value());
            EXPECT_FALSE(row.cells[3].bar_bounds.has_value());
            EXPECT_EQ(row.row.cells[1].text, "");
          });

  lay_out(render_book_row(ladder, half, OrderBookSide::Ask, DEFAULT_ORDER_BOOK_COLUMNS, theme, 80, 8),
          [&](const PreparedRow& row) {
            EXPECT_EQ(row.row.id_name, "order_book_ask_row");
            EXPECT_EQ(row.row.id_number, 99U);
            EXPECT_FALSE(row.cells[0].bar_bounds.has_value()) << "an ask row's Bid cell is empty";
            ASSERT_TRUE(row.cells[4].bar_bounds.has_value());
            // The ask side mirrors the bid side: its bar starts at the left edge of its cell and
            // grows outwards.
            EXPECT_EQ(row.cells[4].bar_bounds->left(), row.cells[4].bounds.left());
            EXPECT_EQ(row.row.cells[2].color, hsla(theme.bearish));
            EXPECT_EQ(row.row.cells[4].align, ui::TextAlign::Left);
          });
}

TEST(OrderBookRows, ZeroSizesPricesBelowOneAndOrderCounts) {
  const DesktopTheme theme = DesktopTheme::make(ThemeMode::Dark);
  OrderBookLadder ladder;
  // The seven low bits, one for each column, which adds P/L at the front and the order count at
  // the end. Bid therefore moves from cell 0 to cell 1.
  const std::uint8_t all = 127;
  lay_out(render_book_row(ladder, level(0, 0, 0U), OrderBookSide::Bid, all, theme, 0, 0),
          [&](const PreparedRow& row) {
            EXPECT_EQ(row.row.id_name, "order_book_bid_row");
            EXPECT_EQ(row.row.id_number, 0U);
            ASSERT_EQ(row.row.cell_count, 7U);
            EXPECT_FALSE(row.row.cells[0].padded) << "P/L is a bare cell";
            EXPECT_FALSE(row.cells[0].has_line);
            // A size of 0 on the row's own side still has a bar, of zero width, whereas the cell
            // of the opposite side has none. The largest size is 0 here as well, so this also
            // covers a zero maximum.
            ASSERT_TRUE(row.cells[1].bar_bounds.has_value());
            EXPECT_EQ(row.cells[1].bar_bounds->size.width, 0.0F);
            EXPECT_EQ(row.row.cells[1].text, "0");
            EXPECT_EQ(row.row.cells[6].text, "0") << "a count of 0 shows";
            EXPECT_EQ(row.row.cells[6].color, hsla(theme.text_secondary));
            // Its share of the row, widened to what its title needs.
            EXPECT_GE(row.cells[6].bounds.size.width, kWidth * 0.1F / 1.2F - 0.01F);
          });
  lay_out(render_book_row(ladder, level(-20, 5), OrderBookSide::Ask, all, theme, 5, 0),
          [&](const PreparedRow& row) {
            EXPECT_EQ(row.row.id_name, "order_book_ask_row");
            // The id is unsigned, so a price of -20 becomes 0 instead of wrapping round to a huge
            // number.
            EXPECT_EQ(row.row.id_number, 0U);
            EXPECT_EQ(row.row.cells[6].text, "") << "no count reported";
          });
  lay_out(render_book_row(ladder, level(7, 5), OrderBookSide::Ask, 0, theme, 5, 0),
          [&](const PreparedRow& row) {
            // With no column bits set the row has no cells, yet it keeps its full size.
            EXPECT_EQ(row.row.cell_count, 0U);
            EXPECT_EQ(row.bounds.size, (ui::Size{kWidth, 22}));
            EXPECT_EQ(row.row.border, hsla(theme.border)) << "only the border is drawn";
          });
}

TEST(OrderBookRows, PriceTickRowsShowTheirPriceAndTheVolumeThere) {
  const DesktopTheme theme = DesktopTheme::make(ThemeMode::Light);
  OrderBookLadder ladder;
  ladder.price_scale = 2;
  ladder.quantity_scale = 6;
  // At quantity scale 6, 1500000 is 1.5 and 49 is 0.000049, too small for four decimals, so it
  // shows as "<0.0001" and not as zero. At price scale 2, 123400 becomes 1,234.00.
  ladder.traded_volume = {{123400, {1500000, 49}}};
  lay_out(render_price_tick_row(ladder, 123400, OrderBookSide::Ask, 127, theme, 3000000),
          [&](const PreparedRow& row) {
            EXPECT_EQ(row.row.id_name, "order_book_ask_price_tick");
            EXPECT_EQ(row.row.id_number, 123400U);
            ASSERT_EQ(row.row.cell_count, 7U);
            // P/L, Bid, Ask and the order count have nothing to show at a price without a level,
            // so these cells get neither padding nor text.
            for (const std::size_t bare : {0U, 1U, 5U, 6U}) {
              EXPECT_FALSE(row.row.cells[bare].padded) << bare;
              EXPECT_FALSE(row.cells[bare].has_line) << bare;
            }
            EXPECT_EQ(row.row.cells[2].text, "<0.0001");
            EXPECT_EQ(row.row.cells[3].text, "1,234.00");
            EXPECT_EQ(row.row.cells[3].color, hsla(theme.bearish));
            EXPECT_EQ(row.row.cells[4].text, "1.5");
            ASSERT_TRUE(row.cells[4].bar_bounds.has_value());
            // 1500000 of the largest volume 3000000 fills half the cell.
            EXPECT_NEAR(row.cells[4].bar_bounds->size.width, row.cells[4].bounds.size.width / 2, 0.01F);
          });
  lay_out(render_price_tick_row(ladder, 0, OrderBookSide::Bid, DEFAULT_ORDER_BOOK_COLUMNS, theme, 0),
          [&](const PreparedRow& row) {
            EXPECT_EQ(row.row.id_name, "order_book_bid_price_tick");
            EXPECT_EQ(row.row.id_number, 0U);
            // The default columns leave out P/L, so the price is in cell 2 and not in cell 3 as
            // above.
            EXPECT_EQ(row.row.cells[2].text, "0.00");
            EXPECT_EQ(row.row.cells[2].color, hsla(theme.bullish));
          });
}

TEST(OrderBookRows, SpreadRowNeedsBothBestSidesAndTheFillerTakesItsPlace) {
  const DesktopTheme theme = DesktopTheme::make(ThemeMode::Dark);
  const auto bid = std::optional(level(10025, 1));
  const auto ask = std::optional(level(10050, 1));
  // One missing side is enough for there to be no spread row, so a caller must test the result
  // before using it.
  EXPECT_FALSE(render_spread_row(bid, std::nullopt, theme).has_value());
  EXPECT_FALSE(render_spread_row(std::nullopt, ask, theme).has_value());
  lay_out(*render_spread_row(bid, ask, theme), [&](const PreparedRow& row) {
    EXPECT_EQ(row.bounds.size, (ui::Size{kWidth, 22}));
    EXPECT_EQ(row.row.background, hsla(theme.surface_secondary));
    // The spread shows the price texts of the two levels as given, without the thousands separator
    // that a price tick row adds.
    EXPECT_EQ(testing::spread_text(row), "10025.00  \xE2\x80\x94  10050.00");
    EXPECT_EQ(row.text_color, hsla(theme.text_secondary));
    EXPECT_NEAR(row.spread_bounds.center().x, kWidth / 2, 1.0F);
    // The border takes 1 of the 22 pixels, so the text is centred at 10.5 and not at 11.
    EXPECT_NEAR(row.spread_bounds.center().y, (22.0F - 1.0F) / 2, 0.01F) << "centred above the border";
  });
  lay_out(render_spread_filler(theme), [&](const PreparedRow& row) {
    // The filler is as large as a real spread row, so swapping one for the other does not move the
    // rows around it.
    EXPECT_EQ(row.bounds.size, (ui::Size{kWidth, 22}));
    EXPECT_EQ(row.row.cell_count, 0U);
    EXPECT_TRUE(row.spread_line.text().empty());
    EXPECT_EQ(row.row.border, hsla(theme.border));
  });
}

}  // namespace
}  // namespace torvelane::terminal_ui
