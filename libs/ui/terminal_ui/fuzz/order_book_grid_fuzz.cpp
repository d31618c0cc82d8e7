// Arbitrary ladders through the grid planner, row addressing and the visible
// maxima: whatever a feed sent must give a plan or none, and every row of the
// plan must address without overflow. The input is read as 8-byte words: a
// header (increment, flags, row count) and then per row a bid and an ask price
// and size, followed by traded-volume prices.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "terminal_ui/order_book_price_grid.hpp"

namespace {

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  bool next(std::int64_t& out) {
    if (size < sizeof out)
      return false;
    std::memcpy(&out, data, sizeof out);
    data += sizeof out;
    size -= sizeof out;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelane::terminal_ui;
  Reader in{data, size};
  std::int64_t increment = 0;
  std::int64_t flags = 0;
  std::int64_t rows = 0;
  if (!in.next(increment) || !in.next(flags) || !in.next(rows))
    return 0;
  OrderBookLadder ladder;
  ladder.has_price_grid = (flags & 1) != 0;
  ladder.price_increment = increment;
  const std::size_t row_count = static_cast<std::uint64_t>(rows) % 64U;
  for (std::size_t k = 0; k < row_count; ++k) {
    std::int64_t bid = 0, bid_size = 0, ask = 0, ask_size = 0;
    if (!in.next(bid) || !in.next(bid_size) || !in.next(ask) || !in.next(ask_size))
      break;
    OrderBookLadderRow& row = ladder.rows.emplace_back();
    if ((flags >> (8 + k % 48) & 1) == 0)
      row.bid = OrderBookLadderSide{{}, {}, std::nullopt, bid, bid_size};
    if ((flags >> (9 + k % 48) & 1) == 0)
      row.ask = OrderBookLadderSide{{}, {}, std::nullopt, ask, ask_size};
  }
  if ((flags & 2) != 0 && !ladder.rows.empty())
    ladder.best_bid = ladder.rows.front().bid;
  if ((flags & 4) != 0 && !ladder.rows.empty())
    ladder.best_ask = ladder.rows.front().ask;
  std::int64_t price = 0;
  while (in.next(price))
    ladder.traded_volume[price] = {price ^ flags, price ^ increment};

  const auto grid = plan_order_book_price_grid(ladder);
  const OrderBookListMode mode =
      grid ? OrderBookListMode(*grid) : OrderBookListMode(OrderBookLevelList::of(ladder));
  const std::uint64_t count = order_book_row_count(mode);
  if (grid && (count > ORDER_BOOK_GRID_MAX_ROWS || grid->price_increment <= 0))
    __builtin_trap();
  // Both ends of the list and a window at the spread, as the view scrolls.
  const std::uint64_t centre = grid ? grid->ticks_above : count / 2;
  const std::uint64_t windows[][2] = {
      {0, 48}, {centre > 20 ? centre - 20 : 0, centre + 20}, {count > 48 ? count - 48 : 0, count + 4}};
  for (const auto& w : windows) {
    for (std::uint64_t i = w[0]; i < w[1]; ++i) {
      const auto row = address_order_book_row(mode, ladder, i);
      // Every row of a plan has a price; the level list skips only absent sides.
      if (grid && i < count && !row)
        __builtin_trap();
      if (row && row->kind == OrderBookListRow::Kind::Book && row->level == nullptr)
        __builtin_trap();
    }
    (void)order_book_visible_maxima(mode, ladder, w[0], w[1]);
  }
  return 0;
}
