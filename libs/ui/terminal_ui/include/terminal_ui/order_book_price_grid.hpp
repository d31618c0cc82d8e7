// What the order-book list shows, row by row: on a price grid, one row per
// tick around an anchor price with the spread row between asks and bids; or,
// when no grid fits the ladder, one row per book level, asks above bids. Row
// addressing is a binary search over the ladder's rows; the plan is one pass
// over the rows and the traded volume, with every step checked so that no
// price can overflow. Pure and allocation-free; recomputed whenever needed.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "terminal_ui/order_book_ladder.hpp"

namespace torvelane::terminal_ui {

// The grid never holds more rows than this.
inline constexpr std::uint64_t ORDER_BOOK_GRID_MAX_ROWS = 524'288;
// Ticks the grid reaches beyond the anchor on each side at least, unless the
// price range ends first.
inline constexpr std::uint64_t ORDER_BOOK_GRID_MIN_TICKS = 4'096;

struct OrderBookPriceGrid {
  // The price of the first row below the spread row.
  std::int64_t anchor_price = 0;
  std::int64_t price_increment = 1;
  // Rows above the spread row; also the spread row's index.
  std::uint64_t ticks_above = 0;
  std::uint64_t ticks_below = 0;

  std::uint64_t row_count() const { return ticks_above + ticks_below + 1; }
  friend bool operator==(const OrderBookPriceGrid&, const OrderBookPriceGrid&) = default;
};

// None when the ladder has no positive increment, no price to anchor on, a
// crossed or locked book, a price off the grid or below 1, or a range that
// needs more rows than the grid may hold.
std::optional<OrderBookPriceGrid> plan_order_book_price_grid(const OrderBookLadder& ladder);

// The one-row-per-level layout: asks (deepest at the top), the spread row
// when both best quotes exist, then bids (best first).
struct OrderBookLevelList {
  std::uint64_t ask_count = 0;
  std::uint64_t bid_count = 0;
  bool spread = false;

  static OrderBookLevelList of(const OrderBookLadder& ladder);
  std::uint64_t row_count() const { return ask_count + bid_count + (spread ? 1U : 0U); }
  friend bool operator==(const OrderBookLevelList&, const OrderBookLevelList&) = default;
};

using OrderBookListMode = std::variant<OrderBookPriceGrid, OrderBookLevelList>;

std::uint64_t order_book_row_count(const OrderBookListMode& mode);

enum class OrderBookSide : std::uint8_t { Bid, Ask };

// What one list index holds. A book row points into the ladder it was
// addressed in, which must outlive it.
struct OrderBookListRow {
  enum class Kind : std::uint8_t { Book, PriceTick, Spread };
  Kind kind = Kind::Spread;
  OrderBookSide side = OrderBookSide::Bid;
  std::int64_t price = 0;
  const OrderBookLadderSide* level = nullptr;
};

// None past the end, for a level the row's side lacks, or where the price
// computation would overflow.
std::optional<OrderBookListRow> address_order_book_row(const OrderBookPriceGrid& grid,
                                                       const OrderBookLadder& ladder, std::uint64_t index);
std::optional<OrderBookListRow> address_order_book_row(const OrderBookLevelList& list,
                                                       const OrderBookLadder& ladder, std::uint64_t index);
std::optional<OrderBookListRow> address_order_book_row(const OrderBookListMode& mode,
                                                       const OrderBookLadder& ladder, std::uint64_t index);

// The largest size of the book rows and the largest buy or sell volume at
// the prices of the rows in [first, end): the bars are drawn relative to
// them. 0 when nothing counts; the spread row never does.
struct OrderBookVisibleMaxima {
  std::int64_t size = 0;
  std::int64_t volume = 0;
  friend bool operator==(const OrderBookVisibleMaxima&, const OrderBookVisibleMaxima&) = default;
};
OrderBookVisibleMaxima order_book_visible_maxima(const OrderBookListMode& mode, const OrderBookLadder& ladder,
                                                 std::uint64_t first, std::uint64_t end);

}  // namespace torvelane::terminal_ui
