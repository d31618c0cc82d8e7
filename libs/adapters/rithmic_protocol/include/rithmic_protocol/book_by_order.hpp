// The full order book of one instrument rebuilt from the gateway's
// depth-by-order stream: a snapshot built level by level, the update batches
// that arrive meanwhile buffered and replayed by sequence at its completion,
// then every batch applied to the live book. Orders are kept by exchange
// order id and levels by price mantissa in ordered maps, so a record costs a
// few logarithmic lookups; every order is counted in exactly one level, and a
// level exists only while it holds orders. Runs on the session worker only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.hpp"
#include "market_engine/market_event.hpp"
#include "rithmic_protocol/market_data.hpp"
#include "rithmic_protocol/market_failure.hpp"

namespace torvelane::rithmic_protocol {

// Live and snapshot orders alike; also the most order records buffered.
inline constexpr std::uint64_t MAX_BOOK_ORDERS = 131'072;
// Levels per side a published book carries; deeper levels are left out.
inline constexpr std::size_t MAX_PUBLISHED_LEVELS = 4'096;

enum class OrderSide : std::uint8_t { Bid = 0, Ask = 1 };

struct RestingOrder {
  std::int64_t price = 0;
  std::int64_t quantity = 0;
  std::uint64_t priority = 0;
  OrderSide side = OrderSide::Bid;
  friend bool operator==(const RestingOrder&, const RestingOrder&) = default;
};

struct LevelTotal {
  std::int64_t quantity = 0;
  std::uint32_t order_count = 0;
  friend bool operator==(const LevelTotal&, const LevelTotal&) = default;
};

using OrderMap = std::map<std::string, RestingOrder, std::less<>>;
using LevelMap = std::map<std::int64_t, LevelTotal>;

struct DepthByOrderBook {
  std::optional<std::uint64_t> last_sequence;
  std::optional<std::uint64_t> snapshot_sequence;
  std::string symbol;
  std::string exchange;
  std::deque<RithmicDepthByOrder> buffered;
  OrderMap orders;
  LevelMap bid_levels;
  LevelMap ask_levels;
  OrderMap snapshot_orders;
  LevelMap snapshot_bid_levels;
  LevelMap snapshot_ask_levels;
  std::uint64_t buffered_records = 0;
  bool live = false;
};

DepthByOrderBook new_depth_by_order_book(std::string symbol, std::string exchange);

struct BookScales {
  std::uint8_t price_scale = 0;
  std::uint8_t quantity_scale = 0;
};

// What a handler asks the caller to publish: the whole book at the given
// message time. Absent: nothing to publish.
struct BookPublication {
  std::optional<RithmicTimestamp> time;
  friend bool operator==(const BookPublication&, const BookPublication&) = default;
};
using BookStep = foundation::Result<std::optional<BookPublication>, MarketFailure>;

// Adds the order to the level at its price, creating the level.
foundation::Result<void, MarketFailure> add_to_level(LevelMap& levels, const RestingOrder& order);
// Takes the order out of its level, dropping the level with its last order.
foundation::Result<void, MarketFailure> remove_from_level(LevelMap& levels, const RestingOrder& order);

// One new, change or delete record against the live maps.
foundation::Result<void, MarketFailure> apply_order_record(DepthByOrderBook& book,
                                                           const RithmicDepthEntry& record,
                                                           BookScales scales);

// The book must already be the message's (symbol, exchange) checked by the caller.
BookStep apply_snapshot_level(DepthByOrderBook& book, const RithmicDepthSnapshot::Orders& part,
                              BookScales scales);
// After the caller has chosen the book; a completion reporting failure is the
// caller's to refuse first.
BookStep complete_snapshot(DepthByOrderBook& book, const RithmicDepthSnapshot::End& completion,
                           BookScales scales);
BookStep apply_depth_by_order(DepthByOrderBook& book, RithmicDepthByOrder&& message, BookScales scales);

// Bids from the highest price down, asks from the lowest up, at most
// `limit` levels a side.
void collect_full_book(const DepthByOrderBook& book, std::size_t limit,
                       std::vector<market_engine::DepthLevel>& bids,
                       std::vector<market_engine::DepthLevel>& asks);

// Recounts the levels from the orders, live and snapshot maps both: every
// order in exactly one level of its side at its price, every level the sum of
// its orders and present only while it holds one. Linear; for checks.
[[nodiscard]] bool book_invariants_hold(const DepthByOrderBook& book);

}  // namespace torvelane::rithmic_protocol
