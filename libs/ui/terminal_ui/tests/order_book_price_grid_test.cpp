/*
 * Checks how an order book ladder becomes an indexed list of rows, highest price on top.
 * plan_order_book_price_grid either lays out one row per tick around an anchor price or returns
 * nothing, while OrderBookLevelList::of lists just the levels the ladder has. Either result then
 * goes, with the same ladder, to address_order_book_row, which turns an index into a row, and to
 * order_book_visible_maxima, which searches an index range for the largest size and traded volume.
 */
#include "terminal_ui/order_book_price_grid.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace torvelane::terminal_ui {
namespace {

using Kind = OrderBookListRow::Kind;

OrderBookLadderSide level(std::int64_t price, std::int64_t size = 1) {
  return {std::to_string(price), std::to_string(size), std::nullopt, price, size};
}

// A ladder from its bid and ask prices, best first, with the first of each
// as the best quote.
OrderBookLadder ladder(std::vector<std::int64_t> bids, std::vector<std::int64_t> asks,
                       std::int64_t tick = 1) {
  OrderBookLadder l;
  l.has_price_grid = tick > 0;
  l.price_increment = tick;
  // The longer side sets the number of rows, and the shorter side stays nullopt in the rest. Bid
  // sizes count up from 1 and ask sizes from 10, so the two sides can be told apart by size.
  const std::size_t n = std::max(bids.size(), asks.size());
  for (std::size_t k = 0; k < n; ++k) {
    OrderBookLadderRow& row = l.rows.emplace_back();
    if (k < bids.size())
      row.bid = level(bids[k], static_cast<std::int64_t>(k) + 1);
    if (k < asks.size())
      row.ask = level(asks[k], static_cast<std::int64_t>(k) + 10);
  }
  // Each side is tested on its own because rows[0] exists only if at least one side has a price;
  // with both empty there is no row to read.
  if (!bids.empty())
    l.best_bid = l.rows[0].bid;
  if (!asks.empty())
    l.best_ask = l.rows[0].ask;
  return l;
}

TEST(OrderBookPriceGrid, PlansAtLeastFourThousandTicksEachSideAroundTheBestBid) {
  const OrderBookLadder l = ladder({100000}, {100001});
  const auto grid = plan_order_book_price_grid(l);
  ASSERT_TRUE(grid.has_value());
  // The fields are the anchor, the tick, the rows above the spread and the rows below it. A row i
  // above the spread has the price anchor + (4096 - i) * tick, so row 0 is 104096 and row 4095 is
  // 100001. The anchor is itself the first row below, at index 4097, which is why the last row is
  // 100000 - 4095.
  EXPECT_EQ(*grid, (OrderBookPriceGrid{100000, 1, 4096, 4096}));
  EXPECT_EQ(grid->row_count(), 8193U);

  const auto top = address_order_book_row(*grid, l, 0);
  EXPECT_EQ(top->kind, Kind::PriceTick);
  EXPECT_EQ(top->side, OrderBookSide::Ask);
  EXPECT_EQ(top->price, 104096);
  const auto best_ask = address_order_book_row(*grid, l, 4095);
  EXPECT_EQ(best_ask->kind, Kind::Book);
  // Compares addresses, not values: a book row points into the ladder it was addressed with, so
  // that ladder must outlive the row.
  EXPECT_EQ(best_ask->level, &*l.rows[0].ask);
  EXPECT_EQ(address_order_book_row(*grid, l, 4096)->kind, Kind::Spread);
  const auto best_bid = address_order_book_row(*grid, l, 4097);
  EXPECT_EQ(best_bid->kind, Kind::Book);
  EXPECT_EQ(best_bid->level, &*l.rows[0].bid);
  const auto bottom = address_order_book_row(*grid, l, 8192);
  EXPECT_EQ(bottom->kind, Kind::PriceTick);
  EXPECT_EQ(bottom->side, OrderBookSide::Bid);
  EXPECT_EQ(bottom->price, 100000 - 4095);
  EXPECT_FALSE(address_order_book_row(*grid, l, 8193).has_value());
}

TEST(OrderBookPriceGrid, ChoosesItsAnchorAndStopsWhereThePriceRangeEnds) {
  struct Case {
    const char* name;
    OrderBookLadder ladder;
    OrderBookPriceGrid expected;
  };
  OrderBookLadder traded = ladder({}, {});
  for (std::int64_t p = 100; p <= 103; ++p)
    traded.traded_volume[p] = {1, 1};
  OrderBookLadder traded_odd = ladder({}, {}, 5);
  traded_odd.traded_volume = {{100, {1, 0}}, {105, {0, 1}}, {110, {2, 2}}};
  OrderBookLadder deep = ladder({1000, 990, 500}, {1010, 1020, 60000}, 10);
  // The anchor is the best bid, else one tick under the best ask (250 gives 249), else the middle
  // traded price, taking the lower of two middles (101 for 100 to 103). The 4096 ticks above grow
  // to reach the deepest ask: (60000 - 1000) / 10 = 5900. The rows below stop at the last positive
  // price: 105 / 5 = 21 rows, from 105 down to 5.
  const Case cases[] = {
      {"limit below at price 100", ladder({100}, {}), {100, 1, 4096, 100}},
      {"best ask alone", ladder({}, {250}), {249, 1, 4096, 249}},
      {"traded volume, even count", traded, {101, 1, 4096, 101}},
      {"traded volume, odd count", traded_odd, {105, 5, 4096, 21}},
      {"deep asks need more ticks", deep, {1000, 10, 5900, 100}},
      {"near the largest price",
       ladder({std::numeric_limits<std::int64_t>::max() - 10}, {}),
       {std::numeric_limits<std::int64_t>::max() - 10, 1, 10, 4096}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto grid = plan_order_book_price_grid(c.ladder);
    ASSERT_TRUE(grid.has_value());
    EXPECT_EQ(*grid, c.expected);
  }
  // The lowest row of the clipped grid is price 1, the highest of the other
  // the largest price.
  const auto low = plan_order_book_price_grid(cases[0].ladder);
  EXPECT_EQ(address_order_book_row(*low, cases[0].ladder, low->row_count() - 1)->price, 1);
  const auto high = plan_order_book_price_grid(cases[5].ladder);
  EXPECT_EQ(address_order_book_row(*high, cases[5].ladder, 0)->price,
            std::numeric_limits<std::int64_t>::max());
}

TEST(OrderBookPriceGrid, HasNoPlanForBooksThatDoNotFitAGrid) {
  struct Case {
    const char* name;
    OrderBookLadder ladder;
  };
  OrderBookLadder no_grid = ladder({100}, {101});
  no_grid.has_price_grid = false;
  OrderBookLadder zero_tick = ladder({100}, {101});
  zero_tick.price_increment = 0;
  OrderBookLadder negative_volume = ladder({100}, {101});
  negative_volume.traded_volume[-5] = {1, 1};
  OrderBookLadder volume_in_spread = ladder({100}, {110}, 10);
  volume_in_spread.traded_volume[105] = {1, 1};
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // Some cases differ only in arithmetic. A best ask of 1 would put the anchor at 0, and 1200000
  // lies 600000 ticks above its anchor. The distance from max to min does not fit in a signed
  // 64-bit integer, so it has to be rejected without computing it that way.
  const Case cases[] = {
      {"no price grid", no_grid},
      {"zero increment", zero_tick},
      {"crossed book", ladder({101}, {100})},
      {"locked book", ladder({100}, {100})},
      {"bid off the grid", ladder({100, 95}, {110}, 10)},
      {"ask off the grid", ladder({100}, {110, 125}, 10)},
      {"nothing to anchor on", ladder({}, {})},
      {"zero best bid", ladder({0}, {1})},
      {"best ask at the tick", ladder({}, {1})},
      {"traded price below 1", negative_volume},
      {"traded price inside the spread", volume_in_spread},
      {"too many rows", ladder({600000}, {600001, 1200000})},
      {"bid below the range", ladder({max, min}, {})},
      {"ask far beyond the anchor", ladder({1}, {max})},
      {"unordered bids", ladder({100, 101}, {102})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(plan_order_book_price_grid(c.ladder).has_value());
  }
}

TEST(OrderBookPriceGrid, LevelListPutsTheDeepestAskOnTopAndTheBestBidBelowTheSpread) {
  const OrderBookLadder l = ladder({99, 98}, {101, 102, 103});
  const OrderBookLevelList list = OrderBookLevelList::of(l);
  // Three asks, two bids and a spread row make six rows. Asks are read backwards from the ladder,
  // so index 0 is the ask in ladder row 2, and bids are read forwards from index 4.
  EXPECT_EQ(list, (OrderBookLevelList{3, 2, true}));
  EXPECT_EQ(list.row_count(), 6U);
  const std::vector<std::pair<Kind, std::int64_t>> expected = {
      {Kind::Book, 103}, {Kind::Book, 102}, {Kind::Book, 101},
      {Kind::Spread, 0}, {Kind::Book, 99},  {Kind::Book, 98},
  };
  for (std::uint64_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const auto row = address_order_book_row(list, l, i);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->kind, expected[i].first);
    EXPECT_EQ(row->price, expected[i].second);
  }
  EXPECT_FALSE(address_order_book_row(list, l, 6).has_value());

  // Without a best ask only the spread row goes. The three ask levels are still listed, so index 3
  // moves from the spread to the bid at 99.
  OrderBookLadder no_best = l;
  no_best.best_ask.reset();
  const OrderBookLevelList without_spread = OrderBookLevelList::of(no_best);
  EXPECT_EQ(without_spread.row_count(), 5U);
  EXPECT_EQ(address_order_book_row(without_spread, no_best, 3)->price, 99);
}

TEST(OrderBookPriceGrid, VisibleMaximaCountOnlyTheRowsInRange) {
  OrderBookLadder l = ladder({100, 98}, {101}, 1);
  l.rows[1].bid->size = 40;
  l.traded_volume = {{99, {7, 3}}, {101, {2, 9}}, {150, {500, 500}}};
  const OrderBookListMode grid = *plan_order_book_price_grid(l);
  const auto& plan = std::get<OrderBookPriceGrid>(grid);
  // The ticks above come first, so their count is also the index of the spread row. Price 101 is
  // one row before it, and 100, 99 and 98 are one, two and three rows after. The end of a range is
  // exclusive: spread to spread + 3 finds size 1 and volume 7 but not the size 40 at 98.
  const std::uint64_t spread = plan.ticks_above;
  // Best ask, spread, best bid, price tick 99 (volume only), bid 98.
  EXPECT_EQ(order_book_visible_maxima(grid, l, spread - 1, spread + 5), (OrderBookVisibleMaxima{40, 9}));
  EXPECT_EQ(order_book_visible_maxima(grid, l, spread, spread + 3), (OrderBookVisibleMaxima{1, 7}));
  // Price ticks or the spread row alone: no size.
  EXPECT_EQ(order_book_visible_maxima(grid, l, spread - 3, spread - 1), (OrderBookVisibleMaxima{0, 0}));
  EXPECT_EQ(order_book_visible_maxima(grid, l, spread, spread + 1), (OrderBookVisibleMaxima{0, 0}));
  EXPECT_EQ(order_book_visible_maxima(grid, l, 0, 3), (OrderBookVisibleMaxima{0, 0}));

  // Level-list mode counts volume at book rows only; the range is clipped.
  const OrderBookListMode list = OrderBookLevelList::of(l);
  // The list has four rows: 101, the spread, 100 and 98. Price 99 has no row, so its volume of 7
  // does not count, and rows 2 and 3 give a size of 40 with no volume.
  EXPECT_EQ(order_book_visible_maxima(list, l, 0, 1000), (OrderBookVisibleMaxima{40, 9}));
  EXPECT_EQ(order_book_visible_maxima(list, l, 2, 4), (OrderBookVisibleMaxima{40, 0}));
}

}  // namespace
}  // namespace torvelane::terminal_ui
