// The BTC-like books the order-book benchmarks run on: prices at scale 1,
// sizes at scale 5 of uneven magnitude, order counts, and traded volume
// near the spread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "market_engine/order_book_snapshot.hpp"
#include "terminal_ui/order_book_ladder.hpp"

namespace torvelane::terminal_ui::bench_books {

inline constexpr std::int64_t TICK = 10;
inline constexpr std::int64_t BEST_BID = 804590;

// Sizes spread over five orders of magnitude, as a real book's are.
inline std::int64_t size_at(std::uint64_t k) {
  const std::uint64_t mix = (k * 2654435761U) % 1000003U;
  return static_cast<std::int64_t>(mix % 97U + 1U) * (std::int64_t{1} << (mix % 17U));
}

inline market_engine::OrderBookSnapshot deep_book(std::size_t levels, std::int64_t tick = TICK) {
  market_engine::OrderBookSnapshot s;
  s.provider_id = "hyperliquid";
  s.instrument_id = "BTC";
  s.entitlement_id = "public";
  s.revision = 1;
  s.generation = 1;
  s.state = market_engine::OrderBookState::Live;
  s.bids.reserve(levels);
  s.asks.reserve(levels);
  for (std::size_t k = 0; k < levels; ++k) {
    const auto step = static_cast<std::int64_t>(k) * tick;
    s.bids.push_back({static_cast<std::uint32_t>(k % 40 + 1), BEST_BID - step, size_at(k)});
    s.asks.push_back({static_cast<std::uint32_t>(k % 30 + 1), BEST_BID + tick + step, size_at(k + levels)});
  }
  s.best_bid = s.bids.front();
  s.best_ask = s.asks.front();
  for (std::int64_t k = -20; k < 20; ++k)
    s.trade_volume_by_price[BEST_BID + k * tick] = {size_at(static_cast<std::uint64_t>(k + 20)),
                                                    size_at(static_cast<std::uint64_t>(k + 60))};
  return s;
}

// On a tick of one price unit, the deepest ask 262,143 ticks above the first
// price over the anchor and the lowest bid 262,142 ticks below the anchor
// fill the grid to its 524,288 rows.
inline market_engine::OrderBookSnapshot full_grid_book() {
  market_engine::OrderBookSnapshot book = deep_book(1000, 1);
  book.bids.back().price = BEST_BID - 262'142;
  book.asks.back().price = BEST_BID + 1 + 262'143;
  return book;
}

inline OrderBookLadderRequest request(std::int64_t tick = TICK) {
  OrderBookLadderRequest r;
  r.price_increment = tick;
  r.provider_id = "hyperliquid";
  r.instrument_id = "BTC";
  r.entitlement_id = "public";
  r.session_generation = 1;
  r.selection_generation = 1;
  r.price_scale = 1;
  r.quantity_scale = 5;
  return r;
}

}  // namespace torvelane::terminal_ui::bench_books
