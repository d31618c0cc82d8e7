/*
 * Assembles aggregated order books for one instrument, each sent whole or as a run of parts.
 * apply_order_book checks ordinal and names, then either installs a whole book at once or stages
 * its parts in the AggregatedBookState; the last part hands the staged levels to
 * install_aggregated_book. That function sorts both sides, refuses duplicate prices and crossed
 * books, and builds the result. A rejection leaves no staged parts behind, so after one a new book
 * must begin with a first part or arrive whole.
 */
#include "rithmic_protocol/aggregated_book.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <utility>

namespace torvelane::rithmic_protocol {

namespace {

// An engaged pending_bids marks a book in progress, even when the first part carried no bids, so
// it is reset rather than cleared.
void discard_pending(AggregatedBookState& state) {
  state.pending_bids.reset();
  state.pending_asks.clear();
  state.parts_received = 0;
  state.pending_time.reset();
}

OrderBookOutcome reject(AggregatedBookState& state) {
  discard_pending(state);
  return OrderBookRejected{};
}

bool level_valid(const RithmicBookLevel& level) {
  return std::isfinite(level.price) && level.price > 0.0 && level.size != 0;
}

bool levels_valid(const RithmicOrderBook& message) {
  return std::ranges::all_of(message.bids, level_valid) && std::ranges::all_of(message.asks, level_valid);
}

bool within_level_limit(const AggregatedBookState& state, std::size_t bids, std::size_t asks) {
  return bids <= state.max_levels_per_side && asks <= state.max_levels_per_side;
}

void append(std::vector<RithmicBookLevel>& to, std::vector<RithmicBookLevel>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Compares neighbours only, so the side must already be sorted by price.
bool has_neighbouring_duplicate(const std::vector<RithmicBookLevel>& side) {
  return std::ranges::adjacent_find(side, [](const RithmicBookLevel& a, const RithmicBookLevel& b) {
           return a.price == b.price;
         }) != side.end();
}

}  // namespace

// Limits and counters keep the struct's defaults; the two names are what each later message must
// match.
AggregatedBookState new_aggregated_book(std::string symbol, std::string exchange) {
  AggregatedBookState state;
  state.symbol = std::move(symbol);
  state.exchange = std::move(exchange);
  return state;
}

OrderBookOutcome apply_order_book(AggregatedBookState& state, RithmicOrderBook&& message,
                                  std::uint64_t ordinal) {
  // Ordinals must rise strictly from above 0. A repeated or older one leaves last_ordinal as it
  // was but still drops the staged parts.
  if (ordinal == 0 || ordinal <= state.last_ordinal)
    return reject(state);
  state.last_ordinal = ordinal;
  // The ordinal is already recorded here, so a message for another instrument uses it up.
  if (message.symbol != state.symbol || message.exchange != state.exchange)
    return reject(state);

  // The stored type is one below the number the cases test: a stored 0 is looked up as 1.
  const auto wire = static_cast<std::uint8_t>(message.update_type + 1);
  switch (wire) {
    case order_book_update::COMPLETE:
    case order_book_update::COMPLETE_SNAPSHOT:
      // A whole book supersedes staged parts even when it is refused itself, which is why the
      // return below needs no reject().
      discard_pending(state);
      if (!within_level_limit(state, message.bids.size(), message.asks.size()) || !levels_valid(message))
        return OrderBookRejected{};
      return install_aggregated_book(state, std::move(message.bids), std::move(message.asks), message.time,
                                     ordinal);
    case order_book_update::FIRST_PART:
      // A first part during an unfinished book drops both: the staged parts and itself.
      if (state.pending_bids)
        return reject(state);
      if (!within_level_limit(state, message.bids.size(), message.asks.size()) || !levels_valid(message))
        return reject(state);
      state.pending_bids = std::move(message.bids);
      state.pending_asks = std::move(message.asks);
      state.parts_received = 1;
      state.last_part_ordinal = ordinal;
      state.pending_time = message.time;
      return OrderBookPending{};
    case order_book_update::MIDDLE_PART:
      return apply_order_book_part(state, std::move(message), ordinal, false);
    case order_book_update::LAST_PART:
      return apply_order_book_part(state, std::move(message), ordinal, true);
    default:
      // Clear, no book, and anything the decoder lets through beyond 7: the
      // terminal keeps no book between completions.
      return reject(state);
  }
}

OrderBookOutcome apply_order_book_part(AggregatedBookState& state, RithmicOrderBook&& message,
                                       std::uint64_t ordinal, bool last) {
  if (!state.pending_bids)
    return reject(state);
  // The parts of one book share one time; absent matches only absent.
  if (message.time != state.pending_time)
    return reject(state);
  // Parts must follow without a gap: after ordinal 7 only 8 continues the book, and 9 drops it.
  // The maximum is tested first because adding 1 to it would wrap to 0.
  if (state.last_part_ordinal == UINT64_MAX || ordinal != state.last_part_ordinal + 1)
    return reject(state);
  if (state.parts_received + 1 > state.max_parts)
    return reject(state);
  // Each operand is bounded by the limit already, so the sums cannot wrap.
  if (!within_level_limit(state, state.pending_bids->size() + message.bids.size(),
                          state.pending_asks.size() + message.asks.size()))
    return reject(state);
  if (!levels_valid(message))
    return reject(state);

  append(*state.pending_bids, std::move(message.bids));
  append(state.pending_asks, std::move(message.asks));
  state.parts_received += 1;
  state.last_part_ordinal = ordinal;
  if (!last)
    return OrderBookPending{};

  std::vector<RithmicBookLevel> bids = std::move(*state.pending_bids);
  std::vector<RithmicBookLevel> asks = std::move(state.pending_asks);
  const std::optional<RithmicTimestamp> time = state.pending_time;
  // Clears the counters and the moved-from vectors before installing, so the state is ready for a
  // new book whatever the outcome.
  discard_pending(state);
  return install_aggregated_book(state, std::move(bids), std::move(asks), time, ordinal);
}

// Leaves level validity and limits to the callers and reads only the names from the state. An
// empty side is accepted.
OrderBookOutcome install_aggregated_book(const AggregatedBookState& state, std::vector<RithmicBookLevel> bids,
                                         std::vector<RithmicBookLevel> asks,
                                         std::optional<RithmicTimestamp> time, std::uint64_t ordinal) {
  std::ranges::stable_sort(bids, [](const RithmicBookLevel& a, const RithmicBookLevel& b) {
    return std::strong_order(a.price, b.price) > 0;
  });
  std::ranges::stable_sort(asks, [](const RithmicBookLevel& a, const RithmicBookLevel& b) {
    return std::strong_order(a.price, b.price) < 0;
  });
  if (has_neighbouring_duplicate(bids) || has_neighbouring_duplicate(asks))
    return OrderBookRejected{};
  // Equal best prices count as crossed: a bid of 100.25 against an ask of 100.25 is refused.
  if (!bids.empty() && !asks.empty() && bids.front().price >= asks.front().price)
    return OrderBookRejected{};
  return OrderBookComplete{state.symbol, state.exchange, std::move(bids), std::move(asks), ordinal, time};
}

}  // namespace torvelane::rithmic_protocol
