// The display record of one order-book panel, built from a market engine book
// snapshot on the market worker thread: rows pairing the k-th bid level with
// the k-th ask level, the best quotes, every level's price and size already
// written as text, and the book's generations, sequences, traded volume and
// state. A ladder is built once, moved to the UI thread and only read from
// then on, shared as std::shared_ptr<const OrderBookLadder>.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "market_engine/order_book_snapshot.hpp"

namespace torvelane::terminal_ui {

// One side of a ladder row, or one best quote.
struct OrderBookLadderSide {
  std::string price_text;
  std::string size_text;
  std::optional<std::uint32_t> orders;
  std::int64_t price = 0;
  std::int64_t size = 0;

  friend bool operator==(const OrderBookLadderSide&, const OrderBookLadderSide&) = default;
};

// Row k pairs bid level k with ask level k; the deeper rows of a one-sided
// depth have one side only.
struct OrderBookLadderRow {
  std::optional<OrderBookLadderSide> bid;
  std::optional<OrderBookLadderSide> ask;

  friend bool operator==(const OrderBookLadderRow&, const OrderBookLadderRow&) = default;
};

// What the caller knows of the pane's market beside the snapshot.
struct OrderBookLadderRequest {
  // The instrument's price step, in price units at `price_scale`.
  std::optional<std::int64_t> price_increment;
  std::string provider_id;
  std::string instrument_id;
  std::string entitlement_id;
  // The session generation the snapshot must carry.
  std::uint64_t session_generation = 0;
  std::uint64_t selection_generation = 0;
  // 0 to 18, checked by the caller.
  std::uint8_t price_scale = 0;
  std::uint8_t quantity_scale = 0;
};

struct OrderBookLadder {
  // A positive price increment was given: the panel may use a price grid.
  bool has_price_grid = false;
  std::int64_t price_increment = 0;
  std::vector<OrderBookLadderRow> rows;
  std::optional<OrderBookLadderSide> best_bid;
  std::optional<OrderBookLadderSide> best_ask;
  std::uint64_t session_generation = 0;
  std::uint64_t selection_generation = 0;
  std::uint64_t update_count = 0;
  std::uint64_t last_sequence = 0;
  std::uint64_t trade_sequence = 0;
  market_engine::TradeVolumeByPrice traded_volume;
  // Carried as the engine sent it, whatever the byte.
  market_engine::OrderBookState book_state = market_engine::OrderBookState::AwaitingSnapshot;
  std::uint8_t price_scale = 0;
  std::uint8_t quantity_scale = 0;

  friend bool operator==(const OrderBookLadder&, const OrderBookLadder&) = default;
};

// None when the snapshot names another market or session than the request;
// a snapshot without identity is built for any request. Levels are not
// validated: whatever the feed sent is formatted as it comes. The row list is
// allocated once, at its final length.
std::optional<OrderBookLadder> build_order_book_rows(const OrderBookLadderRequest& request,
                                                     const market_engine::OrderBookSnapshot& snapshot);

}  // namespace torvelane::terminal_ui
