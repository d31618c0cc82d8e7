/*
 * Turns a book snapshot into the ladder the panel shows, with prices and sizes already formatted
 * at the request's scales. Levels keep the snapshot's order and are paired by depth, bid and ask
 * side by side. The generations, sequences and book state travel along, so a view can tell an
 * older ladder from a newer one without the snapshot.
 */
#include "terminal_ui/order_book_ladder.hpp"

#include <algorithm>

#include "terminal_ui/order_book_numbers.hpp"

namespace torvelane::terminal_ui {
namespace {

OrderBookLadderSide side_of(const market_engine::DepthLevel& level, const OrderBookLadderRequest& request) {
  return {format_order_book_price(level.price, request.price_scale),
          format_order_book_size(level.quantity, request.quantity_scale), level.order_count, level.price,
          level.quantity};
}

std::optional<OrderBookLadderSide> side_of(const std::optional<market_engine::DepthLevel>& level,
                                           const OrderBookLadderRequest& request) {
  if (!level)
    return std::nullopt;
  return side_of(*level, request);
}

}  // namespace

std::optional<OrderBookLadder> build_order_book_rows(const OrderBookLadderRequest& request,
                                                     const market_engine::OrderBookSnapshot& snapshot) {
  // A snapshot that names a provider must match the request in provider, instrument, entitlement
  // and session revision, or there is no ladder. One without a provider id skips the check and
  // still yields a ladder.
  if (!snapshot.provider_id.empty() &&
      (snapshot.provider_id != request.provider_id || snapshot.instrument_id != request.instrument_id ||
       snapshot.entitlement_id != request.entitlement_id || snapshot.revision != request.session_generation))
    return std::nullopt;

  OrderBookLadder ladder;
  // With 3 bids and 5 asks there are 5 rows, the last two without a bid.
  const std::size_t count = std::max(snapshot.bids.size(), snapshot.asks.size());
  ladder.rows.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    OrderBookLadderRow& row = ladder.rows.emplace_back();
    if (k < snapshot.bids.size())
      row.bid = side_of(snapshot.bids[k], request);
    if (k < snapshot.asks.size())
      row.ask = side_of(snapshot.asks[k], request);
  }
  ladder.best_bid = side_of(snapshot.best_bid, request);
  ladder.best_ask = side_of(snapshot.best_ask, request);
  // A zero or negative increment is still stored below but gives no grid, so has_price_grid is the
  // field to test.
  ladder.has_price_grid = request.price_increment.has_value() && *request.price_increment > 0;
  ladder.price_increment = request.price_increment.value_or(0);
  ladder.session_generation = request.session_generation;
  ladder.selection_generation = request.selection_generation;
  ladder.update_count = snapshot.generation;
  ladder.last_sequence = snapshot.last_sequence;
  ladder.trade_sequence = snapshot.last_trade_sequence;
  ladder.traded_volume = snapshot.trade_volume_by_price;
  ladder.book_state = snapshot.state;
  ladder.price_scale = request.price_scale;
  ladder.quantity_scale = request.quantity_scale;
  return ladder;
}

}  // namespace torvelane::terminal_ui
