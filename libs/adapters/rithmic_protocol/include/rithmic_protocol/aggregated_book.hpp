// Assembly of the gateway's aggregated order book (one level per price) into
// complete books: a book arrives whole or in consecutive parts of one message
// time, and only a complete, sorted, uncrossed book without duplicate prices
// is handed on. Any irregularity rejects and drops what was pending. Runs on
// the session worker only; no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rithmic_protocol/market_data.hpp"

namespace torvelane::rithmic_protocol {

inline constexpr std::uint64_t MAX_AGGREGATED_LEVELS_PER_SIDE = 4'096;
inline constexpr std::uint64_t MAX_AGGREGATED_PARTS = 64;

struct AggregatedBookState {
  std::string symbol;
  std::string exchange;
  // Present while a multi-part book is being assembled.
  std::optional<std::vector<RithmicBookLevel>> pending_bids;
  std::vector<RithmicBookLevel> pending_asks;
  std::uint64_t parts_received = 0;
  std::uint64_t last_part_ordinal = 0;
  std::optional<RithmicTimestamp> pending_time;
  std::uint64_t max_levels_per_side = MAX_AGGREGATED_LEVELS_PER_SIDE;
  std::uint64_t max_parts = MAX_AGGREGATED_PARTS;
  // Ordinal of the last OrderBook message taken for this instrument.
  std::uint64_t last_ordinal = 0;
};

AggregatedBookState new_aggregated_book(std::string symbol, std::string exchange);

struct OrderBookPending {
  friend bool operator==(const OrderBookPending&, const OrderBookPending&) = default;
};
struct OrderBookComplete {
  std::string symbol;
  std::string exchange;
  // Best first on both sides.
  std::vector<RithmicBookLevel> bids;
  std::vector<RithmicBookLevel> asks;
  std::uint64_t ordinal = 0;
  std::optional<RithmicTimestamp> time;
  friend bool operator==(const OrderBookComplete&, const OrderBookComplete&) = default;
};
struct OrderBookRejected {
  friend bool operator==(const OrderBookRejected&, const OrderBookRejected&) = default;
};
using OrderBookOutcome = std::variant<OrderBookPending, OrderBookComplete, OrderBookRejected>;

// The wire update types, as the decoder's value plus one.
namespace order_book_update {
inline constexpr std::uint8_t CLEAR = 1;
inline constexpr std::uint8_t NO_BOOK = 2;
inline constexpr std::uint8_t COMPLETE = 3;
inline constexpr std::uint8_t FIRST_PART = 4;
inline constexpr std::uint8_t MIDDLE_PART = 5;
inline constexpr std::uint8_t LAST_PART = 6;
inline constexpr std::uint8_t COMPLETE_SNAPSHOT = 7;
}  // namespace order_book_update

OrderBookOutcome apply_order_book(AggregatedBookState& state, RithmicOrderBook&& message,
                                  std::uint64_t ordinal);

// A middle part (`last` false) or the last part of a pending book.
OrderBookOutcome apply_order_book_part(AggregatedBookState& state, RithmicOrderBook&& message,
                                       std::uint64_t ordinal, bool last);

// One stable sort per side by the IEEE-754 total order (bids descending, asks
// ascending), then the duplicate-price and crossed-book checks.
OrderBookOutcome install_aggregated_book(const AggregatedBookState& state, std::vector<RithmicBookLevel> bids,
                                         std::vector<RithmicBookLevel> asks,
                                         std::optional<RithmicTimestamp> time, std::uint64_t ordinal);

}  // namespace torvelane::rithmic_protocol
