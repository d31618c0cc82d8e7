/*
 * Maintains an order book from individual orders, joining a snapshot with the stream of numbered
 * updates. Until the snapshot is complete, its orders gather in separate snapshot maps and updates
 * wait in a queue. complete_snapshot then swaps those maps in, replays the queued updates that
 * follow the snapshot's sequence number and marks the book live, after which updates apply
 * directly. Orders and the totals per price level are changed together and must always agree. A
 * step that returns an empty optional succeeded but gave nothing to publish.
 */
#include "rithmic_protocol/book_by_order.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "rithmic_protocol/price_conversion.hpp"

namespace torvelane::rithmic_protocol {

namespace {

using foundation::fail;
using VoidResult = foundation::Result<void, MarketFailure>;

// Wire update types 1, 2 and 3 as the decoder gives them.
constexpr std::uint8_t RECORD_NEW = 0;
constexpr std::uint8_t RECORD_CHANGE = 1;
constexpr std::uint8_t RECORD_DELETE = 2;

// Zero is the bid side and any other value counts as ask; no value is refused here.
OrderSide side_of(std::uint8_t decoded) {
  return decoded == 0 ? OrderSide::Bid : OrderSide::Ask;
}

LevelMap& levels_of(DepthByOrderBook& book, OrderSide side) {
  return side == OrderSide::Bid ? book.bid_levels : book.ask_levels;
}

LevelMap& snapshot_levels_of(DepthByOrderBook& book, OrderSide side) {
  return side == OrderSide::Bid ? book.snapshot_bid_levels : book.snapshot_ask_levels;
}

// Prices become scaled integers, so they can serve as map keys and be compared exactly with a
// record's previous price.
foundation::Result<std::int64_t, MarketFailure> price_of(double value, std::uint8_t scale) {
  auto price = price_from_f64(value, scale);
  if (!price)
    return fail(MarketFailure::malformed());
  return price.value();
}

foundation::Result<std::int64_t, MarketFailure> quantity_of(std::uint32_t size, std::uint8_t scale) {
  auto quantity = quantity_from_size(size, scale);
  if (!quantity)
    return fail(MarketFailure::malformed());
  return quantity.value();
}

// Takes a resting order out of the book after the checks a change and a
// deletion share; the order is left untouched when one fails.
foundation::Result<RestingOrder, MarketFailure> take_resting_order(DepthByOrderBook& book,
                                                                   const RithmicDepthEntry& record,
                                                                   std::uint8_t price_scale) {
  const auto found = book.orders.find(record.exchange_order_id);
  // A change or deletion of an unknown order is reported as a gap, like a wrong previous price
  // below: the book no longer matches the stream that the record builds on.
  if (found == book.orders.end())
    return fail(MarketFailure::sequence_gap());
  if (record.previous_price) {
    auto previous = price_of(*record.previous_price, price_scale);
    if (!previous)
      return fail(previous.error());
    if (previous.value() != found->second.price)
      return fail(MarketFailure::sequence_gap());
  }
  // Copied because erasing the entry ends the life of what found points to, and the caller gets
  // the order back. The level goes first, so a failure there leaves the order in place.
  const RestingOrder order = found->second;
  if (auto removed = remove_from_level(levels_of(book, order.side), order); !removed)
    return fail(removed.error());
  book.orders.erase(found);
  return order;
}

// Rebuilds the level totals from the orders alone and compares them with the kept ones. Two bids
// of 5 and 7 at one price must give a level with quantity 12 and order count 2; a leftover empty
// level also makes the maps differ.
bool recount_matches(const OrderMap& orders, const LevelMap& bids, const LevelMap& asks) {
  LevelMap counted_bids;
  LevelMap counted_asks;
  for (const auto& [id, order] : orders) {
    if (order.quantity < 1)
      return false;
    LevelTotal& level = (order.side == OrderSide::Bid ? counted_bids : counted_asks)[order.price];
    if (__builtin_add_overflow(level.quantity, order.quantity, &level.quantity))
      return false;
    ++level.order_count;
  }
  return counted_bids == bids && counted_asks == asks;
}

}  // namespace

DepthByOrderBook new_depth_by_order_book(std::string symbol, std::string exchange) {
  DepthByOrderBook book;
  book.symbol = std::move(symbol);
  book.exchange = std::move(exchange);
  return book;
}

// The new total is worked out on a copy and written back only after both overflow tests, so a
// failure leaves the level map as it was.
VoidResult add_to_level(LevelMap& levels, const RestingOrder& order) {
  const auto found = levels.find(order.price);
  const LevelTotal current = found == levels.end() ? LevelTotal{} : found->second;
  LevelTotal next = current;
  if (__builtin_add_overflow(current.quantity, order.quantity, &next.quantity))
    return fail(MarketFailure::malformed());
  if (current.order_count == std::numeric_limits<std::uint32_t>::max())
    return fail(MarketFailure::malformed());
  next.order_count = current.order_count + 1;
  if (found == levels.end())
    levels.emplace(order.price, next);
  else
    found->second = next;
  return {};
}

// Takes one order's share out of its level, again on a copy. Removing 5 from a level of quantity
// 12 with two orders leaves 7 with one.
VoidResult remove_from_level(LevelMap& levels, const RestingOrder& order) {
  const auto found = levels.find(order.price);
  if (found == levels.end())
    return fail(MarketFailure::malformed());
  LevelTotal next = found->second;
  if (__builtin_sub_overflow(found->second.quantity, order.quantity, &next.quantity))
    return fail(MarketFailure::malformed());
  if (next.order_count < 1)
    return fail(MarketFailure::malformed());
  next.order_count -= 1;
  // The level disappears only when count and quantity reach zero together. If just one of them
  // does, or the quantity turns negative, which the overflow test does not catch, the totals
  // disagree with the orders and the next test reports it.
  if (next.order_count == 0 && next.quantity == 0) {
    levels.erase(found);
    return {};
  }
  if (next.order_count == 0 || next.quantity < 1)
    return fail(MarketFailure::malformed());
  found->second = next;
  return {};
}

// Applies one record to orders and levels. A change is a removal followed by an insertion, so it
// may alter price, size, priority and even side without a path of its own. The price is converted
// first for each record, deletions included.
VoidResult apply_order_record(DepthByOrderBook& book, const RithmicDepthEntry& record, BookScales scales) {
  auto price = price_of(record.price, scales.price_scale);
  if (!price)
    return fail(price.error());

  if (record.update_type == RECORD_NEW) {
    // A repeated order id and a full book give the same failure. Changes skip the limit because
    // taking the old order out has just freed its place.
    if (book.orders.contains(record.exchange_order_id) || book.orders.size() >= MAX_BOOK_ORDERS)
      return fail(MarketFailure::queue_overflow());
  } else if (record.update_type == RECORD_CHANGE || record.update_type == RECORD_DELETE) {
    auto taken = take_resting_order(book, record, scales.price_scale);
    if (!taken)
      return fail(taken.error());
    // A deletion ends before the size is converted, so its size has no influence.
    if (record.update_type == RECORD_DELETE)
      return {};
  } else {
    return fail(MarketFailure::malformed());
  }

  auto quantity = quantity_of(record.size, scales.quantity_scale);
  if (!quantity)
    return fail(quantity.error());
  const RestingOrder order{price.value(), quantity.value(), record.priority, side_of(record.side)};
  if (auto added = add_to_level(levels_of(book, order.side), order); !added)
    return fail(added.error());
  book.orders.emplace(record.exchange_order_id, order);
  return {};
}

BookStep apply_snapshot_level(DepthByOrderBook& book, const RithmicDepthSnapshot::Orders& part,
                              BookScales scales) {
  // Once live, a part at or below the book's sequence is a late repeat and is ignored. A newer one
  // cannot be merged into the running book and is reported as a gap.
  if (book.live) {
    if (book.last_sequence && part.sequence_number <= *book.last_sequence)
      return std::optional<BookPublication>{};
    return fail(MarketFailure::sequence_gap());
  }
  // All parts of a snapshot must carry the sequence number of the first one; mixing two states
  // would give a book that never existed.
  if (book.snapshot_sequence && *book.snapshot_sequence != part.sequence_number)
    return fail(MarketFailure::sequence_gap());
  book.snapshot_sequence = part.sequence_number;

  auto price = price_of(part.price, scales.price_scale);
  if (!price)
    return fail(price.error());
  // Price and side belong to the whole part, so its orders differ only in id, size and priority.
  const OrderSide side = side_of(part.side);
  for (const RithmicSnapshotOrder& entry : part.orders) {
    if (book.snapshot_orders.contains(entry.exchange_order_id) ||
        book.snapshot_orders.size() >= MAX_BOOK_ORDERS)
      return fail(MarketFailure::queue_overflow());
    auto quantity = quantity_of(entry.size, scales.quantity_scale);
    if (!quantity)
      return fail(quantity.error());
    const RestingOrder order{price.value(), quantity.value(), entry.priority, side};
    if (auto added = add_to_level(snapshot_levels_of(book, side), order); !added)
      return fail(added.error());
    book.snapshot_orders.emplace(entry.exchange_order_id, order);
  }
  return std::optional<BookPublication>{};
}

BookStep complete_snapshot(DepthByOrderBook& book, const RithmicDepthSnapshot::End& completion,
                           BookScales scales) {
  if (book.live)
    return std::optional<BookPublication>{};

  // The parts decide the sequence number, and the end marker must agree if it carries one. With no
  // parts at all the marker's own number is used, which gives an empty but live book.
  std::uint64_t sequence = 0;
  if (book.snapshot_sequence) {
    if (completion.sequence_number && *completion.sequence_number != *book.snapshot_sequence)
      return fail(MarketFailure::sequence_gap());
    sequence = *book.snapshot_sequence;
  } else if (completion.sequence_number) {
    sequence = *completion.sequence_number;
  } else {
    return fail(MarketFailure::malformed());
  }

  // The exchange also empties the snapshot maps, so the orders are not held twice.
  book.orders = std::exchange(book.snapshot_orders, {});
  book.bid_levels = std::exchange(book.snapshot_bid_levels, {});
  book.ask_levels = std::exchange(book.snapshot_ask_levels, {});
  book.last_sequence = sequence;
  book.snapshot_sequence.reset();
  book.live = true;

  // Ends up as the time of the last replayed message that had one, and stays empty if none did.
  std::optional<RithmicTimestamp> time;
  while (!book.buffered.empty()) {
    const RithmicDepthByOrder message = std::move(book.buffered.front());
    book.buffered.pop_front();
    // Kept equal to what is still queued, also when the replay fails part way.
    book.buffered_records -= message.entries.size();
    if (message.symbol != book.symbol || message.exchange != book.exchange)
      return fail(MarketFailure::malformed());
    // With a snapshot at 50 and 49, 50, 51 and 52 queued, the first two are already contained in
    // it and are skipped, and the others are applied. If 51 were absent, 52 would fail as a gap.
    if (message.sequence_number <= *book.last_sequence)
      continue;
    if (message.sequence_number != *book.last_sequence + 1)
      return fail(MarketFailure::sequence_gap());
    for (const RithmicDepthEntry& record : message.entries) {
      if (auto applied = apply_order_record(book, record, scales); !applied)
        return fail(applied.error());
    }
    book.last_sequence = message.sequence_number;
    if (message.time)
      time = message.time;
  }
  book.buffered_records = 0;
  return std::optional<BookPublication>{BookPublication{time}};
}

BookStep apply_depth_by_order(DepthByOrderBook& book, RithmicDepthByOrder&& message, BookScales scales) {
  if (!book.live) {
    // Already covered by the snapshot being gathered, so there is no need to queue it.
    if (book.snapshot_sequence && message.sequence_number <= *book.snapshot_sequence)
      return std::optional<BookPublication>{};
    const std::uint64_t records = message.entries.size();
    // The limit counts records, not messages. Testing the message's own count first keeps the sum
    // from wrapping round.
    if (records > MAX_BOOK_ORDERS || book.buffered_records + records > MAX_BOOK_ORDERS)
      return fail(MarketFailure::queue_overflow());
    book.buffered_records += records;
    book.buffered.push_back(std::move(message));
    return std::optional<BookPublication>{};
  }
  if (book.last_sequence) {
    // Repeats are dropped quietly, while a jump of more than one means a lost message.
    if (message.sequence_number <= *book.last_sequence)
      return std::optional<BookPublication>{};
    if (message.sequence_number != *book.last_sequence + 1)
      return fail(MarketFailure::sequence_gap());
  }
  for (const RithmicDepthEntry& record : message.entries) {
    if (auto applied = apply_order_record(book, record, scales); !applied)
      return fail(applied.error());
  }
  // Advanced only after every entry was applied, so after a failure it still names the previous
  // message.
  book.last_sequence = message.sequence_number;
  return std::optional<BookPublication>{BookPublication{message.time}};
}

// Replaces the contents of both vectors with at most limit levels each. Bids are walked from the
// back and asks from the front, so with prices in ascending order each side starts at its best
// price.
void collect_full_book(const DepthByOrderBook& book, std::size_t limit,
                       std::vector<market_engine::DepthLevel>& bids,
                       std::vector<market_engine::DepthLevel>& asks) {
  bids.clear();
  asks.clear();
  bids.reserve(std::min(limit, book.bid_levels.size()));
  asks.reserve(std::min(limit, book.ask_levels.size()));
  for (auto it = book.bid_levels.rbegin(); it != book.bid_levels.rend() && bids.size() < limit; ++it)
    bids.push_back({it->second.order_count, it->first, it->second.quantity});
  for (auto it = book.ask_levels.begin(); it != book.ask_levels.end() && asks.size() < limit; ++it)
    asks.push_back({it->second.order_count, it->first, it->second.quantity});
}

// Checks the live maps and the snapshot maps separately, so it can be used at any stage. It walks
// all orders and builds new maps, which makes it costly on a large book.
bool book_invariants_hold(const DepthByOrderBook& book) {
  return recount_matches(book.orders, book.bid_levels, book.ask_levels) &&
         recount_matches(book.snapshot_orders, book.snapshot_bid_levels, book.snapshot_ask_levels);
}

}  // namespace torvelane::rithmic_protocol
