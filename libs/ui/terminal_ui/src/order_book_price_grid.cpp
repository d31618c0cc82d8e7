/*
 * Works out which rows an order book list has and what stands at each row index, computing rows on
 * demand rather than storing them. A price grid has one row per tick around an anchor price, asks
 * above a spread row and bids below it; a level list numbers just the levels the ladder holds.
 * Either mode goes through address_order_book_row, which turns an index into a side, price and
 * level. The level pointers it hands out point into the ladder's rows, so the ladder must stay
 * alive and unchanged while they are used.
 */
#include "terminal_ui/order_book_price_grid.hpp"

#include <algorithm>
#include <limits>

namespace torvelane::terminal_ui {
namespace {

constexpr std::int64_t PRICE_MAX = std::numeric_limits<std::int64_t>::max();

// (to - from) / tick + 1 when to is at or above from and a whole number of
// ticks away from it; none otherwise, or when the difference overflows.
std::optional<std::uint64_t> ticks_spanned(std::int64_t from, std::int64_t to, std::int64_t tick) {
  std::int64_t distance = 0;
  // The caller must pass a tick above zero, as it divides here.
  if (__builtin_sub_overflow(to, from, &distance) || distance < 0 || distance % tick != 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(distance / tick) + 1U;
}

// Picks the price of the first row below the spread row: the best bid, else one tick under the
// best ask, else the middle of the traded range. With only an ask at 105 and a tick of 5 the
// anchor is 100, so the ask lands in the first row above. An anchor below 1 is refused.
std::optional<std::int64_t> anchor_of(const OrderBookLadder& ladder, std::int64_t tick) {
  if (ladder.best_bid) {
    if (ladder.best_bid->price < 1)
      return std::nullopt;
    return ladder.best_bid->price;
  }
  if (ladder.best_ask) {
    std::int64_t anchor = 0;
    if (__builtin_sub_overflow(ladder.best_ask->price, tick, &anchor) || anchor < 1)
      return std::nullopt;
    return anchor;
  }
  if (ladder.traded_volume.empty())
    return std::nullopt;
  const std::int64_t low = ladder.traded_volume.begin()->first;
  const std::int64_t high = ladder.traded_volume.rbegin()->first;
  if (low < 1)
    return std::nullopt;
  const auto prices = ticks_spanned(low, high, tick);
  if (!prices)
    return std::nullopt;
  // The middle price of the range, the lower one of two.
  std::int64_t offset = 0;
  std::int64_t anchor = 0;
  // With trades from 100 to 130 and a tick of 10 there are 4 prices, the offset is 20 and the
  // anchor 110. A single traded price gives offset 0 and is its own anchor.
  if (__builtin_mul_overflow(static_cast<std::int64_t>(*prices / 2U), tick, &offset) ||
      __builtin_sub_overflow(high, offset, &anchor) || anchor < 1)
    return std::nullopt;
  return anchor;
}

// Binary searches as the rows are ordered when the feed kept its order: asks
// rising with rows without an ask last, bids falling with rows without a bid
// last. A ladder out of order is searched all the same and may miss a level,
// which then shows as an empty price.
const OrderBookLadderSide* find_ask(const OrderBookLadder& ladder, std::int64_t price) {
  const auto it = std::partition_point(
      ladder.rows.begin(), ladder.rows.end(),
      [&](const OrderBookLadderRow& r) { return r.ask.has_value() && r.ask->price < price; });
  return it != ladder.rows.end() && it->ask && it->ask->price == price ? &*it->ask : nullptr;
}

const OrderBookLadderSide* find_bid(const OrderBookLadder& ladder, std::int64_t price) {
  const auto it = std::partition_point(
      ladder.rows.begin(), ladder.rows.end(),
      [&](const OrderBookLadderRow& r) { return r.bid.has_value() && r.bid->price > price; });
  return it != ladder.rows.end() && it->bid && it->bid->price == price ? &*it->bid : nullptr;
}

}  // namespace

// Starts from the anchor, widens each side until it reaches every price in the ladder, then pads
// and caps the result. A price that is off the tick or on the wrong side of the anchor gives up
// the whole plan, since no grid row could show it.
std::optional<OrderBookPriceGrid> plan_order_book_price_grid(const OrderBookLadder& ladder) {
  const std::int64_t tick = ladder.price_increment;
  if (!ladder.has_price_grid || tick <= 0)
    return std::nullopt;
  const auto anchor = anchor_of(ladder, tick);
  if (!anchor)
    return std::nullopt;
  std::int64_t first_above = 0;
  if (__builtin_add_overflow(*anchor, tick, &first_above))
    return std::nullopt;

  std::uint64_t need_above = 1;
  std::uint64_t need_below = 1;
  if (ladder.best_ask) {
    // Fails when the best ask is not above the anchor, so a locked or crossed book gets no grid.
    const auto need = ticks_spanned(first_above, ladder.best_ask->price, tick);
    if (!need)
      return std::nullopt;
    need_above = *need;
  }
  // Grows the lower side to take in a price, counting the anchor's own row: with anchor 100 and
  // tick 5, a price of 85 needs 4 rows. False when the price can't be on this side.
  const auto reach_below = [&](std::int64_t price) {
    const auto need = ticks_spanned(price, *anchor, tick);
    if (need)
      need_below = std::max(need_below, *need);
    return need.has_value();
  };
  // The same for the upper side, counted from one tick above the anchor: 115 needs 3 rows there.
  const auto reach_above = [&](std::int64_t price) {
    const auto need = ticks_spanned(first_above, price, tick);
    if (need)
      need_above = std::max(need_above, *need);
    return need.has_value();
  };
  for (const OrderBookLadderRow& row : ladder.rows) {
    if (row.bid && !reach_below(row.bid->price))
      return std::nullopt;
    if (row.ask && !reach_above(row.ask->price))
      return std::nullopt;
  }
  for (const auto& entry : ladder.traded_volume) {
    const std::int64_t price = entry.first;
    // Trades at the anchor belong to the lower side, whose first row is the anchor.
    if (price < 1 || !(price <= *anchor ? reach_below(price) : reach_above(price)))
      return std::nullopt;
  }

  // The most rows that keep every price at 1 or above: anchor 12 with tick 5 allows 3 rows, at 12,
  // 7 and 2. The upper limit likewise keeps the top price within PRICE_MAX.
  const std::uint64_t limit_below = static_cast<std::uint64_t>((*anchor - 1) / tick) + 1U;
  const std::uint64_t limit_above = static_cast<std::uint64_t>((PRICE_MAX - first_above) / tick) + 1U;
  OrderBookPriceGrid grid;
  grid.anchor_price = *anchor;
  grid.price_increment = tick;
  // The limit is applied after the minimum, so that padding never adds prices out of range.
  grid.ticks_above = std::min(std::max(need_above, ORDER_BOOK_GRID_MIN_TICKS), limit_above);
  grid.ticks_below = std::min(std::max(need_below, ORDER_BOOK_GRID_MIN_TICKS), limit_below);
  std::uint64_t rows = 0;
  // The extra 1 is the spread row, which a grid has even when one side has no quotes.
  if (__builtin_add_overflow(grid.ticks_above, grid.ticks_below, &rows) ||
      __builtin_add_overflow(rows, 1U, &rows) || rows > ORDER_BOOK_GRID_MAX_ROWS)
    return std::nullopt;
  return grid;
}

// Counts the levels on each side. The spread row exists only when both best prices are known.
OrderBookLevelList OrderBookLevelList::of(const OrderBookLadder& ladder) {
  OrderBookLevelList list;
  for (const OrderBookLadderRow& row : ladder.rows) {
    list.ask_count += row.ask ? 1U : 0U;
    list.bid_count += row.bid ? 1U : 0U;
  }
  list.spread = ladder.best_bid.has_value() && ladder.best_ask.has_value();
  return list;
}

// Prices fall as the index rises. With 3 ticks above, anchor 100 and tick 5, index 0 is 115, index
// 2 is 105, index 3 is the spread row and index 4 is 100.
std::optional<OrderBookListRow> address_order_book_row(const OrderBookPriceGrid& grid,
                                                       const OrderBookLadder& ladder, std::uint64_t index) {
  if (index >= grid.row_count() || grid.price_increment <= 0)
    return std::nullopt;
  OrderBookListRow row;
  if (index == grid.ticks_above)
    return row;
  const bool ask = index < grid.ticks_above;
  const std::uint64_t steps = ask ? grid.ticks_above - index : index - grid.ticks_above - 1U;
  std::int64_t offset = 0;
  // Checked before the cast, as a larger count would turn negative.
  if (steps > static_cast<std::uint64_t>(PRICE_MAX) ||
      __builtin_mul_overflow(static_cast<std::int64_t>(steps), grid.price_increment, &offset))
    return std::nullopt;
  if (ask ? __builtin_add_overflow(grid.anchor_price, offset, &row.price)
          : __builtin_sub_overflow(grid.anchor_price, offset, &row.price))
    return std::nullopt;
  row.side = ask ? OrderBookSide::Ask : OrderBookSide::Bid;
  row.level = ask ? find_ask(ladder, row.price) : find_bid(ladder, row.price);
  // A Book row always has a level; order_book_visible_maxima and render_list_row dereference it
  // without a check.
  row.kind = row.level != nullptr ? OrderBookListRow::Kind::Book : OrderBookListRow::Kind::PriceTick;
  return row;
}

// Asks are read backwards so that the best one sits next to the spread row: with 3 asks, index 0
// is rows[2] and index 2 is rows[0]. Bids then run forwards from rows[0]. The checks against the
// row count keep a list counted from a longer ladder within bounds.
std::optional<OrderBookListRow> address_order_book_row(const OrderBookLevelList& list,
                                                       const OrderBookLadder& ladder, std::uint64_t index) {
  const std::uint64_t rows = ladder.rows.size();
  const auto book_row =
      [&](OrderBookSide side,
          const std::optional<OrderBookLadderSide>& level) -> std::optional<OrderBookListRow> {
    if (!level)
      return std::nullopt;
    return OrderBookListRow{OrderBookListRow::Kind::Book, side, level->price, &*level};
  };
  if (index < list.ask_count) {
    const std::uint64_t k = list.ask_count - 1U - index;
    if (k >= rows)
      return std::nullopt;
    return book_row(OrderBookSide::Ask, ladder.rows[k].ask);
  }
  if (list.spread && index == list.ask_count)
    return OrderBookListRow{};
  // Can't wrap: the ask indices, and the spread index if there is one, have returned by now.
  const std::uint64_t k = index - list.ask_count - (list.spread ? 1U : 0U);
  if (k >= list.bid_count || k >= rows)
    return std::nullopt;
  return book_row(OrderBookSide::Bid, ladder.rows[k].bid);
}

std::uint64_t order_book_row_count(const OrderBookListMode& mode) {
  return std::visit([](const auto& m) { return m.row_count(); }, mode);
}

std::optional<OrderBookListRow> address_order_book_row(const OrderBookListMode& mode,
                                                       const OrderBookLadder& ladder, std::uint64_t index) {
  return std::visit([&](const auto& m) { return address_order_book_row(m, ladder, index); }, mode);
}

// Scans the half-open range from first to end for the largest size and volume, the values that
// full-length bars stand for. An empty range leaves the maxima at their defaults.
OrderBookVisibleMaxima order_book_visible_maxima(const OrderBookListMode& mode, const OrderBookLadder& ladder,
                                                 std::uint64_t first, std::uint64_t end) {
  OrderBookVisibleMaxima maxima;
  const bool grid = std::holds_alternative<OrderBookPriceGrid>(mode);
  end = std::min(end, order_book_row_count(mode));
  for (std::uint64_t i = first; i < end; ++i) {
    const auto row = address_order_book_row(mode, ladder, i);
    if (!row || row->kind == OrderBookListRow::Kind::Spread)
      continue;
    if (row->kind == OrderBookListRow::Kind::Book)
      maxima.size = std::max(maxima.size, row->level->size);
    if (row->kind == OrderBookListRow::Kind::Book || grid) {
      if (const auto found = ladder.traded_volume.find(row->price); found != ladder.traded_volume.end())
        maxima.volume = std::max({maxima.volume, found->second.bought, found->second.sold});
    }
  }
  return maxima;
}

}  // namespace torvelane::terminal_ui
