#include "terminal_ui/order_book_rows.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "panel_support.hpp"
#include "ui_harness.hpp"

namespace torvelane::terminal_ui {
namespace {

constexpr float kWidth = 400.0F;

ui::Hsla hsla(ui::Rgba c) {
  return ui::Hsla::from_rgba(c);
}

OrderBookLadderSide level(std::int64_t price, std::int64_t size, std::optional<std::uint32_t> orders = {}) {
  return {std::to_string(price) + ".00", std::to_string(size), orders, price, size};
}

// Lays `row` out at the panel's width and hands its drawn element to `check`.
void lay_out(ui::Div row, const std::function<void(const ui::Div&)>& check) {
  auto held = std::make_shared<std::optional<ui::Div>>(std::move(row));
  ui::testing::Harness h(
      [&](ui::UiWindow&) {
        ui::Div frame;
        frame.w(ui::px(kWidth));
        if (*held)
          frame.child(std::move(**held));
        held->reset();
        return ui::into_element(std::move(frame));
      },
      ui::Size{kWidth, 60});
  const auto frame = testing::children(*h.window->drawn_root());
  ASSERT_EQ(frame.size(), 1U);
  const auto rows = testing::children(*frame[0]);
  ASSERT_EQ(rows.size(), 1U);
  check(*dynamic_cast<const ui::Div*>(rows[0]));
}

const ui::Div& cell(const ui::Div& row, std::size_t i) {
  return *dynamic_cast<const ui::Div*>(testing::children(row).at(i));
}

// The bar of a size or volume cell, when it has one.
const ui::Div* bar_of(const ui::Div& c) {
  const auto kids = testing::children(c);
  if (kids.size() != 2)
    return nullptr;
  return dynamic_cast<const ui::Div*>(kids[0]);
}

TEST(OrderBookRows, BarFractionIsTheValueOverTheLargestInTenThousandths) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t value, maximum;
    float expected;
  };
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
  ladder.traded_volume = {{100, {8, 4}}};
  const OrderBookLadderSide full = level(100, 80, 3);
  const OrderBookLadderSide half = level(99, 40);

  lay_out(render_book_row(ladder, full, OrderBookSide::Bid, DEFAULT_ORDER_BOOK_COLUMNS, theme, 80, 8),
          [&](const ui::Div& row) {
            EXPECT_EQ(row.element_id(), ui::ElementId::numbered_as("order_book_bid_row", 100));
            ASSERT_EQ(testing::children(row).size(), 5U);
            const ui::Div& bid = cell(row, 0);
            EXPECT_NEAR(bid.bounds().size.width, 0.3F * kWidth, 0.01F);
            const ui::Div* bar = bar_of(bid);
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(bar->bounds(), bid.bounds()) << "the largest visible size fills its cell";
            EXPECT_EQ(bar->style_ref().background->solid, hsla(theme.bullish).with_alpha(0.2F));
            // Sell 4 of 8 anchored right at alpha 0.3; Buy 8 of 8 anchored left.
            const ui::Div* sold = bar_of(cell(row, 1));
            ASSERT_NE(sold, nullptr);
            EXPECT_NEAR(sold->bounds().size.width, cell(row, 1).bounds().size.width / 2, 0.01F);
            EXPECT_EQ(sold->bounds().right(), cell(row, 1).bounds().right());
            EXPECT_EQ(sold->style_ref().background->solid, hsla(theme.bearish).with_alpha(0.3F));
            const ui::Div* bought = bar_of(cell(row, 3));
            ASSERT_NE(bought, nullptr);
            EXPECT_EQ(bought->bounds(), cell(row, 3).bounds());
            EXPECT_EQ(bar_of(cell(row, 4)), nullptr) << "a bid row's Ask cell is empty";
            EXPECT_EQ(testing::texts(cell(row, 4)).at(0)->content(), "");
            EXPECT_EQ(testing::texts(bid).at(0)->text_style().align, ui::TextAlign::Right);
            EXPECT_EQ(testing::texts(cell(row, 2)).at(0)->text_style().align, ui::TextAlign::Center);
          });

  lay_out(render_book_row(ladder, half, OrderBookSide::Bid, DEFAULT_ORDER_BOOK_COLUMNS, theme, 80, 8),
          [&](const ui::Div& row) {
            const ui::Div& bid = cell(row, 0);
            const ui::Div* bar = bar_of(bid);
            ASSERT_NE(bar, nullptr);
            EXPECT_NEAR(bar->bounds().size.width, bid.bounds().size.width / 2, 0.01F);
            EXPECT_EQ(bar->bounds().right(), bid.bounds().right());
            // No traded volume at 99: empty Buy and Sell cells without bars.
            EXPECT_EQ(bar_of(cell(row, 1)), nullptr);
            EXPECT_EQ(bar_of(cell(row, 3)), nullptr);
            EXPECT_EQ(testing::texts(cell(row, 1)).at(0)->content(), "");
          });

  lay_out(render_book_row(ladder, half, OrderBookSide::Ask, DEFAULT_ORDER_BOOK_COLUMNS, theme, 80, 8),
          [&](const ui::Div& row) {
            EXPECT_EQ(row.element_id(), ui::ElementId::numbered_as("order_book_ask_row", 99));
            EXPECT_EQ(bar_of(cell(row, 0)), nullptr) << "an ask row's Bid cell is empty";
            const ui::Div* bar = bar_of(cell(row, 4));
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(bar->bounds().left(), cell(row, 4).bounds().left());
            EXPECT_EQ(testing::texts(cell(row, 2)).at(0)->text_style().color, hsla(theme.bearish));
            EXPECT_EQ(testing::texts(cell(row, 4)).at(0)->text_style().align, ui::TextAlign::Left);
          });
}

TEST(OrderBookRows, ZeroSizesPricesBelowOneAndOrderCounts) {
  const DesktopTheme theme = DesktopTheme::make(ThemeMode::Dark);
  OrderBookLadder ladder;
  const std::uint8_t all = 127;
  lay_out(render_book_row(ladder, level(0, 0, 0U), OrderBookSide::Bid, all, theme, 0, 0),
          [&](const ui::Div& row) {
            EXPECT_EQ(row.element_id(), ui::ElementId::numbered_as("order_book_bid_row", 0));
            ASSERT_EQ(testing::children(row).size(), 7U);
            EXPECT_TRUE(testing::children(cell(row, 0)).empty()) << "P/L is a bare cell";
            const ui::Div* bar = bar_of(cell(row, 1));
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(bar->bounds().size.width, 0.0F);
            EXPECT_EQ(testing::texts(cell(row, 1)).at(0)->content(), "0");
            EXPECT_EQ(testing::texts(cell(row, 6)).at(0)->content(), "0") << "a count of 0 shows";
            EXPECT_EQ(testing::texts(cell(row, 6)).at(0)->text_style().color, hsla(theme.text_secondary));
            EXPECT_NEAR(cell(row, 6).bounds().size.width, kWidth * 0.1F / 1.2F, 0.01F);
          });
  lay_out(render_book_row(ladder, level(-20, 5), OrderBookSide::Ask, all, theme, 5, 0),
          [&](const ui::Div& row) {
            EXPECT_EQ(row.element_id(), ui::ElementId::numbered_as("order_book_ask_row", 0));
            EXPECT_EQ(testing::texts(cell(row, 6)).at(0)->content(), "") << "no count reported";
          });
  lay_out(render_book_row(ladder, level(7, 5), OrderBookSide::Ask, 0, theme, 5, 0), [&](const ui::Div& row) {
    EXPECT_TRUE(testing::children(row).empty());
    EXPECT_EQ(row.bounds().size, (ui::Size{kWidth, 22}));
  });
}

TEST(OrderBookRows, PriceTickRowsShowTheirPriceAndTheVolumeThere) {
  const DesktopTheme theme = DesktopTheme::make(ThemeMode::Light);
  OrderBookLadder ladder;
  ladder.price_scale = 2;
  ladder.quantity_scale = 6;
  ladder.traded_volume = {{123400, {1500000, 49}}};
  lay_out(render_price_tick_row(ladder, 123400, OrderBookSide::Ask, 127, theme, 3000000),
          [&](const ui::Div& row) {
            EXPECT_EQ(row.element_id(), ui::ElementId::numbered_as("order_book_ask_price_tick", 123400));
            ASSERT_EQ(testing::children(row).size(), 7U);
            for (const std::size_t bare : {0U, 1U, 5U, 6U})
              EXPECT_TRUE(testing::children(cell(row, bare)).empty()) << bare;
            EXPECT_EQ(cell(row, 0).style_ref().padding.left, ui::px(0));
            EXPECT_EQ(testing::texts(cell(row, 2)).at(0)->content(), "<0.0001");
            EXPECT_EQ(testing::texts(cell(row, 3)).at(0)->content(), "1,234.00");
            EXPECT_EQ(testing::texts(cell(row, 3)).at(0)->text_style().color, hsla(theme.bearish));
            EXPECT_EQ(testing::texts(cell(row, 4)).at(0)->content(), "1.5");
            EXPECT_NEAR(bar_of(cell(row, 4))->bounds().size.width, cell(row, 4).bounds().size.width / 2,
                        0.01F);
          });
  lay_out(render_price_tick_row(ladder, 0, OrderBookSide::Bid, DEFAULT_ORDER_BOOK_COLUMNS, theme, 0),
          [&](const ui::Div& row) {
            EXPECT_EQ(row.element_id(), ui::ElementId::numbered_as("order_book_bid_price_tick", 0));
            EXPECT_EQ(testing::texts(cell(row, 2)).at(0)->content(), "0.00");
            EXPECT_EQ(testing::texts(cell(row, 2)).at(0)->text_style().color, hsla(theme.bullish));
          });
}

TEST(OrderBookRows, SpreadRowNeedsBothBestSidesAndTheFillerTakesItsPlace) {
  const DesktopTheme theme = DesktopTheme::make(ThemeMode::Dark);
  const auto bid = std::optional(level(10025, 1));
  const auto ask = std::optional(level(10050, 1));
  EXPECT_FALSE(render_spread_row(bid, std::nullopt, theme).has_value());
  EXPECT_FALSE(render_spread_row(std::nullopt, ask, theme).has_value());
  lay_out(*render_spread_row(bid, ask, theme), [&](const ui::Div& row) {
    EXPECT_EQ(row.bounds().size, (ui::Size{kWidth, 22}));
    EXPECT_EQ(row.style_ref().background->solid, hsla(theme.surface_secondary));
    const ui::Text* text = testing::texts(row).at(0);
    EXPECT_EQ(text->content(), "10025.00  \xE2\x80\x94  10050.00");
    EXPECT_EQ(text->text_style().color, hsla(theme.text_secondary));
    EXPECT_NEAR(text->bounds().center().x, kWidth / 2, 1.0F);
  });
  lay_out(render_spread_filler(theme), [&](const ui::Div& row) {
    EXPECT_EQ(row.bounds().size, (ui::Size{kWidth, 22}));
    EXPECT_TRUE(testing::children(row).empty());
    EXPECT_EQ(row.style_ref().border_widths.bottom, 1.0F);
  });
}

}  // namespace
}  // namespace torvelane::terminal_ui
