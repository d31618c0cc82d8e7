// OrderBookState and OrderBookSnapshot: why a book is or is not live, and the
// immutable copy of a book that is pushed to consumers once the realtime side
// has added the top of book and the recent traded volume. A snapshot is an
// independent value and may be handed to any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "market_engine/market_event.hpp"

namespace torvelane::market_engine {

enum class OrderBookState : std::uint8_t {
  // New identity or new revision, no snapshot yet.
  AwaitingSnapshot = 0,
  // An update skipped a sequence.
  SequenceGap = 1,
  // An update made the best bid reach the best ask.
  CrossedBook = 2,
  // An update or snapshot failed validation, or a delete at the capacity limit
  // could not be followed.
  InvalidUpdate = 3,
  // Synchronized: the only state in which updates are applied.
  Live = 4,
  // Emptied because the provider session that fed the book was lost. Not live
  // either, although its code is above Live's.
  SessionReset = 5,
};

// Quantities traded at one price over the recent window, by aggressor side.
struct TradeVolume {
  std::int64_t bought = 0;
  std::int64_t sold = 0;

  friend bool operator==(const TradeVolume&, const TradeVolume&) = default;
};

using TradeVolumeByPrice = std::map<std::int64_t, TradeVolume>;

struct OrderBookSnapshot {
  // Empty texts when the book has no identity yet.
  std::string provider_id;
  std::string instrument_id;
  std::string entitlement_id;
  // Best (highest) bid first.
  std::vector<DepthLevel> bids;
  // Best (lowest) ask first.
  std::vector<DepthLevel> asks;
  // Top of book, set by the realtime side; absent in a snapshot a book builds.
  std::optional<DepthLevel> best_bid;
  std::optional<DepthLevel> best_ask;
  // Zero when the book has no identity.
  std::uint64_t revision = 0;
  std::uint64_t generation = 0;
  std::uint64_t last_sequence = 0;
  std::uint64_t top_of_book_sequence = 0;
  TradeVolumeByPrice trade_volume_by_price;
  std::uint64_t last_trade_sequence = 0;
  OrderBookState state = OrderBookState::AwaitingSnapshot;

  friend bool operator==(const OrderBookSnapshot&, const OrderBookSnapshot&) = default;
};

}  // namespace torvelane::market_engine
