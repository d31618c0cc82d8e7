/*
 * Keeps the bids and asks of one instrument feed in step with a sequence-numbered stream. A
 * snapshot fills both sides and makes the book synchronized; after that, level updates must arrive
 * with consecutive sequence numbers. A gap, an invalid update or a crossed book empties the sides,
 * and the book then needs a new snapshot before it applies levels again. The first accepted event
 * fixes the feed identity, events of another feed or an older revision are ignored, and a newer
 * revision starts the book over. generation_ moves on with each change, so readers can tell
 * whether their copy is still current.
 */
#include "market_engine/order_book.hpp"

#include <algorithm>
#include <limits>

#include "market_engine/saturating.hpp"

namespace torvelane::market_engine {

using foundation::fail;
using Kind = MarketDataValidationError::Kind;

// False as well when no identity has been taken yet, so callers test that case first.
bool OrderBook::matches(const EventMetadata& metadata) const noexcept {
  return identity_ && identity_->provider_id == metadata.provider_id &&
         identity_->instrument_id == metadata.instrument_id &&
         identity_->entitlement_id == metadata.entitlement_id;
}

void OrderBook::take_identity(const EventMetadata& metadata) {
  if (!identity_) {
    identity_ =
        OrderBookIdentity{metadata.provider_id, metadata.instrument_id.str(), metadata.entitlement_id};
  } else {
    identity_->provider_id = metadata.provider_id;
    identity_->instrument_id = metadata.instrument_id;
    identity_->entitlement_id = metadata.entitlement_id;
  }
  revision_ = metadata.revision;
}

// Empties the book but keeps identity, revision and last_sequence_. The high-water mark rises to
// the newest sequence seen, so that a snapshot older than the failure can't bring the book back.
// If the last sequence was 10 and update 13 broke it, a snapshot at 12 is ignored and one at 13 is
// accepted.
void OrderBook::invalidate(OrderBookState state, std::uint64_t sequence) noexcept {
  bids_.clear();
  asks_.clear();
  high_water_sequence_ = std::max({high_water_sequence_, last_sequence_, sequence});
  synchronized_ = false;
  state_ = state;
  generation_ = saturating_increment(generation_);
}

// Starts over for a first event or a newer revision. The sequence marks are overwritten rather
// than raised to a maximum, because numbers from the old revision say nothing about the new one.
// The update's level isn't applied: without a snapshot there is no book to apply it to.
OrderBookOutcome OrderBook::reset_for(const DepthLevelUpdate& update) {
  take_identity(update.metadata);
  bids_.clear();
  asks_.clear();
  last_sequence_ = 0;
  high_water_sequence_ = update.metadata.source_sequence;
  synchronized_ = false;
  state_ = OrderBookState::AwaitingSnapshot;
  generation_ = saturating_increment(generation_);
  return OrderBookOutcome::make_needs_snapshot(OrderBookState::AwaitingSnapshot);
}

// Decides what a level update means for the book before apply_level() touches the sides. Identity
// and revision are settled first, then whether the book is synchronized, then the sequence. An
// update to be ignored is dropped before validation, so a malformed repeat or foreign event can't
// invalidate a good book.
OrderBookResult OrderBook::apply_depth_update(const DepthLevelUpdate& update, SnapshotCopy copy) {
  const EventMetadata& metadata = update.metadata;
  if (!identity_) {
    // The same checks as the level-update validator, in the same order.
    if (auto valid = validate_depth_level_update(update); !valid)
      return fail(valid.error());
    return reset_for(update);
  }
  if (!matches(metadata) || metadata.revision < revision_)
    return OrderBookOutcome::make_ignored();
  if (metadata.revision > revision_) {
    if (auto valid = validate_depth_level_update(update); !valid)
      return fail(valid.error());
    return reset_for(update);
  }
  if (!synchronized_) {
    if (auto valid = validate_depth_level_update(update); !valid)
      return fail(valid.error());
    // Remembers the newest update that passed by, so that apply_snapshot() refuses a snapshot
    // older than it. state_ keeps the reason for the loss, although the outcome says
    // AwaitingSnapshot.
    high_water_sequence_ = std::max(high_water_sequence_, metadata.source_sequence);
    return OrderBookOutcome::make_needs_snapshot(OrderBookState::AwaitingSnapshot);
  }
  if (metadata.source_sequence <= last_sequence_)
    return OrderBookOutcome::make_ignored();
  if (auto valid = validate_depth_level_update(update); !valid) {
    invalidate(OrderBookState::InvalidUpdate, metadata.source_sequence);
    return fail(valid.error());
  }
  // With last sequence 10, only 11 continues the book; 12 reports a gap with 11 expected. The
  // addition can't wrap, because a sequence above last_sequence_ was established before.
  if (metadata.source_sequence != last_sequence_ + 1) {
    const std::uint64_t expected = last_sequence_ + 1;
    invalidate(OrderBookState::SequenceGap, metadata.source_sequence);
    return fail(MarketDataValidationError::depth_gap(expected, metadata.source_sequence));
  }
  return apply_level(update, copy);
}

// Applies one validated update that is next in sequence. The sequence also advances when the level
// isn't kept or the removed price is unknown, since the update has still been consumed.
OrderBookOutcome OrderBook::apply_level(const DepthLevelUpdate& update, SnapshotCopy copy) {
  const DepthLevel& level = update.level;
  const std::uint64_t sequence = update.metadata.source_sequence;
  detail::LevelMap& side = update.side == BookSide::Bid ? bids_ : asks_;

  if (level.quantity != 0) {
    // A price already held is replaced in place even on a full side, so it pushes nothing out.
    if (side.size() < capacity_ || side.contains(level.price)) {
      side.store(level);
    } else if (!side.empty() && side.better_than_worst(level.price)) {
      // A full side keeps its best `capacity` levels: a new price better than
      // the worst one pushes that one out, a worse price is not kept.
      side.erase_worst();
      side.store(level);
    }
  } else {
    // Only removing a held price from a full side is a problem. With room to spare, or for a price
    // that isn't held, the plain erase below is enough.
    if (side.size() >= capacity_ && side.contains(level.price)) {
      // The level that would move into view was never kept.
      invalidate(OrderBookState::InvalidUpdate, sequence);
      return OrderBookOutcome::make_needs_snapshot(OrderBookState::InvalidUpdate);
    }
    side.erase(level.price);
  }

  // Tested after the change because the new level may be what crosses the book. Equal best prices
  // count as crossed.
  if (!bids_.empty() && !asks_.empty() && bids_.best_price() >= asks_.best_price()) {
    invalidate(OrderBookState::CrossedBook, sequence);
    return OrderBookOutcome::make_needs_snapshot(OrderBookState::CrossedBook);
  }

  last_sequence_ = sequence;
  generation_ = saturating_increment(generation_);
  synchronized_ = true;
  state_ = OrderBookState::Live;
  return applied(copy);
}

// Replaces the whole book if the snapshot is new enough. Within one revision its sequence must be
// above last_sequence_ and not below the high-water mark; a newer revision skips both tests,
// because its numbering is separate.
OrderBookResult OrderBook::apply_snapshot(const DepthUpdate& snapshot, SnapshotCopy copy) {
  const EventMetadata& metadata = snapshot.metadata;
  const bool had_identity = identity_.has_value();
  bool revision_change = false;
  if (!had_identity) {
    // Metadata is checked on its own first, so that the failure branch below never takes an
    // identity from invalid metadata.
    if (auto valid = validate_event_metadata(metadata); !valid)
      return fail(valid.error());
  } else if (!matches(metadata) || metadata.revision < revision_) {
    return OrderBookOutcome::make_ignored();
  } else if (metadata.revision > revision_) {
    revision_change = true;
  } else if (metadata.source_sequence < high_water_sequence_ || metadata.source_sequence <= last_sequence_) {
    return OrderBookOutcome::make_ignored();
  }

  if (auto valid = validate_depth_update(snapshot, capacity_); !valid) {
    // A bad snapshot of a newer revision leaves the current book as it is. In the other cases the
    // book is invalidated, and a first snapshot still ties it to its feed.
    if (!revision_change) {
      if (!had_identity)
        take_identity(metadata);
      invalidate(OrderBookState::InvalidUpdate, metadata.source_sequence);
    }
    return fail(valid.error());
  }
  return replace_sides(snapshot, copy);
}

OrderBookOutcome OrderBook::replace_sides(const DepthUpdate& snapshot, SnapshotCopy copy) {
  bids_.assign(snapshot.bids);
  asks_.assign(snapshot.asks);
  take_identity(snapshot.metadata);
  last_sequence_ = snapshot.metadata.source_sequence;
  // last_sequence_ now marks the position alone, so the high-water mark is no longer needed until
  // the next invalidation.
  high_water_sequence_ = 0;
  generation_ = saturating_increment(generation_);
  synchronized_ = true;
  state_ = OrderBookState::Live;
  return applied(copy);
}

// The copy is made only on request, which spares the allocation when the caller wants just the
// outcome.
OrderBookOutcome OrderBook::applied(SnapshotCopy copy) const {
  if (copy == SnapshotCopy::no)
    return OrderBookOutcome::make_applied(nullptr);
  return OrderBookOutcome::make_applied(std::make_unique<OrderBookSnapshot>(to_snapshot()));
}

// Returns false without a change if the book is already unsynchronized, so the earlier reason in
// state_ survives. After a reset, a snapshot of the same revision must still have a sequence above
// the last one applied.
bool OrderBook::reset_after_session_loss() noexcept {
  if (!synchronized_)
    return false;
  invalidate(OrderBookState::SessionReset, last_sequence_);
  return true;
}

OrderBookSnapshot OrderBook::to_snapshot() const {
  OrderBookSnapshot snapshot;
  write_snapshot(snapshot);
  return snapshot;
}

// Refreshes a snapshot that was written from this book before, and skips copying the levels if
// they haven't changed. Identity and prices aren't compared, so `out` must not come from another
// book.
void OrderBook::rewrite_snapshot(OrderBookSnapshot& out) const {
  // Every change of the levels moves the generation on; only a generation
  // stuck at its ceiling no longer tells two pictures apart.
  const bool unchanged = generation_ != std::numeric_limits<std::uint64_t>::max() &&
                         out.generation == generation_ && out.revision == (identity_ ? revision_ : 0) &&
                         out.state == state_ && out.bids.size() == bids_.size() &&
                         out.asks.size() == asks_.size();
  if (!unchanged) {
    write_snapshot(out);
    return;
  }
  // Still needed when the levels are unchanged, because it resets fields such as best_bid and the
  // trade volumes that may have been filled in since.
  write_header(out);
}

void OrderBook::write_snapshot(OrderBookSnapshot& out) const {
  write_header(out);
  out.bids.assign(bids_.levels().begin(), bids_.levels().end());
  out.asks.assign(asks_.levels().begin(), asks_.levels().end());
}

// Writes all but the levels. Best prices and trade fields are cleared, not derived from the book,
// so values from an earlier use of `out` don't survive. Without an identity the revision is
// written as 0, the same value rewrite_snapshot() compares against.
void OrderBook::write_header(OrderBookSnapshot& out) const {
  if (identity_) {
    out.provider_id = identity_->provider_id;
    out.instrument_id = identity_->instrument_id;
    out.entitlement_id = identity_->entitlement_id;
  } else {
    out.provider_id.clear();
    out.instrument_id.clear();
    out.entitlement_id.clear();
  }
  out.revision = identity_ ? revision_ : 0;
  out.best_bid.reset();
  out.best_ask.reset();
  out.generation = generation_;
  out.last_sequence = last_sequence_;
  out.top_of_book_sequence = 0;
  out.trade_volume_by_price.clear();
  out.last_trade_sequence = 0;
  out.state = state_;
}

}  // namespace torvelane::market_engine
