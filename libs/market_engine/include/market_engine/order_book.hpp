// OrderBook: the depth of one instrument of one feed, built from full depth
// pictures and kept current by single-level changes that must carry exactly
// the next source sequence. Whenever it cannot trust its picture (a sequence
// gap, a crossed book, an invalid change, a delete it cannot follow at its
// capacity, a lost provider session) it empties itself and waits for the next
// snapshot. A plain value owned by one thread at a time: no locks, no I/O.
// Once the book has reached its working size, level changes and snapshot
// rebuilds reuse its storage; only the OrderBookSnapshot that a successful
// change returns is allocated.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/result.hpp"
#include "market_engine/detail/level_map.hpp"
#include "market_engine/market_event.hpp"
#include "market_engine/order_book_snapshot.hpp"

namespace torvelane::market_engine {

// What applying data did to a book.
class OrderBookOutcome {
 public:
  enum class Kind : std::uint8_t {
    // Applied and live; the snapshot belongs to the receiver. Null only when
    // the caller asked for SnapshotCopy::no.
    Applied,
    // Accepted, but the book is not synchronized: AwaitingSnapshot when it was
    // reset or is still waiting, CrossedBook or InvalidUpdate when this data
    // made it give up its picture.
    NeedsSnapshot,
    // Not for this book (other identity, older revision, old sequence);
    // nothing changed.
    Ignored,
  };

  static OrderBookOutcome make_applied(std::unique_ptr<OrderBookSnapshot> snapshot) noexcept {
    return OrderBookOutcome(Kind::Applied, OrderBookState::Live, std::move(snapshot));
  }
  static OrderBookOutcome make_needs_snapshot(OrderBookState reason) noexcept {
    return OrderBookOutcome(Kind::NeedsSnapshot, reason, nullptr);
  }
  static OrderBookOutcome make_ignored() noexcept {
    return OrderBookOutcome(Kind::Ignored, OrderBookState::Live, nullptr);
  }

  Kind kind() const noexcept { return kind_; }
  bool applied() const noexcept { return kind_ == Kind::Applied; }
  bool ignored() const noexcept { return kind_ == Kind::Ignored; }
  // The reason of a NeedsSnapshot outcome, none for the others.
  std::optional<OrderBookState> needs_snapshot() const noexcept {
    return kind_ == Kind::NeedsSnapshot ? std::optional(reason_) : std::nullopt;
  }
  // The snapshot of an Applied outcome, null for the others.
  const OrderBookSnapshot* snapshot() const noexcept { return snapshot_.get(); }
  // Hands the Applied snapshot over; null for the other outcomes.
  std::unique_ptr<OrderBookSnapshot> take_snapshot() noexcept { return std::move(snapshot_); }

 private:
  OrderBookOutcome(Kind kind, OrderBookState reason, std::unique_ptr<OrderBookSnapshot> snapshot) noexcept
      : kind_(kind), reason_(reason), snapshot_(std::move(snapshot)) {}

  Kind kind_;
  OrderBookState reason_;
  std::unique_ptr<OrderBookSnapshot> snapshot_;
};

using OrderBookResult = foundation::Result<OrderBookOutcome, MarketDataValidationError>;

// Whether an applied change returns a copy of the book. Callers that only
// need to know that the book changed (and read it afterwards) skip the copy,
// whose cost grows with the depth of the book.
enum class SnapshotCopy : std::uint8_t { yes, no };

// The feed a book follows, compared byte for byte.
struct OrderBookIdentity {
  std::string provider_id;
  std::string instrument_id;
  std::string entitlement_id;

  friend bool operator==(const OrderBookIdentity&, const OrderBookIdentity&) = default;
};

class OrderBook {
 public:
  using Side = detail::LevelMap;

  // `capacity` is the most levels a side holds, fixed for the book's life.
  explicit OrderBook(std::uint64_t capacity) noexcept
      : capacity_(capacity), bids_(BookSide::Bid), asks_(BookSide::Ask) {}

  // Replaces the book's picture with a full depth snapshot (best first on
  // both sides). Stale snapshots are ignored; an invalid one empties a book of
  // the same revision and leaves a book of an older revision unchanged.
  OrderBookResult apply_snapshot(const DepthUpdate& snapshot, SnapshotCopy copy = SnapshotCopy::yes);

  // Applies one level change; a live book needs exactly last_sequence() + 1.
  // A gap empties the book and reports DepthGap.
  OrderBookResult apply_depth_update(const DepthLevelUpdate& update, SnapshotCopy copy = SnapshotCopy::yes);

  // The provider session that fed the book was lost: a live book empties its
  // sides, keeps its sequences (so that data of the lost session stays stale)
  // and enters SessionReset. Returns whether the book changed; a book that is
  // not live is left as it is.
  bool reset_after_session_loss() noexcept;

  // Bids best first, asks best first, each list sized exactly; top of book and
  // traded volume left empty for the realtime side to fill.
  OrderBookSnapshot to_snapshot() const;
  // The same into `out`, whose texts and level lists keep their storage.
  void write_snapshot(OrderBookSnapshot& out) const;
  // The same into an `out` that this book wrote before: its levels are
  // written again only when the book changed since, so that a picture
  // rewritten for a new top of book does not walk every level.
  void rewrite_snapshot(OrderBookSnapshot& out) const;

  const std::optional<OrderBookIdentity>& identity() const noexcept { return identity_; }
  std::uint64_t revision() const noexcept { return revision_; }
  std::uint64_t capacity() const noexcept { return capacity_; }
  // Each side best first.
  const Side& bids() const noexcept { return bids_; }
  const Side& asks() const noexcept { return asks_; }
  // Change counter: every reset, invalidation and successful application
  // raises it, and it stops at the largest 64-bit value.
  std::uint64_t generation() const noexcept { return generation_; }
  std::uint64_t last_sequence() const noexcept { return last_sequence_; }
  // The highest sequence seen while not synchronized; older snapshots are stale.
  std::uint64_t high_water_sequence() const noexcept { return high_water_sequence_; }
  bool synchronized() const noexcept { return synchronized_; }
  OrderBookState state() const noexcept { return state_; }

 private:
  bool matches(const EventMetadata& metadata) const noexcept;
  void take_identity(const EventMetadata& metadata);
  void invalidate(OrderBookState state, std::uint64_t sequence) noexcept;
  // Everything of the picture but its levels.
  void write_header(OrderBookSnapshot& out) const;
  OrderBookOutcome reset_for(const DepthLevelUpdate& update);
  OrderBookOutcome apply_level(const DepthLevelUpdate& update, SnapshotCopy copy);
  OrderBookOutcome replace_sides(const DepthUpdate& snapshot, SnapshotCopy copy);
  OrderBookOutcome applied(SnapshotCopy copy) const;

  std::optional<OrderBookIdentity> identity_;
  std::uint64_t revision_ = 0;
  std::uint64_t capacity_;
  detail::LevelMap bids_;
  detail::LevelMap asks_;
  std::uint64_t generation_ = 0;
  std::uint64_t last_sequence_ = 0;
  std::uint64_t high_water_sequence_ = 0;
  bool synchronized_ = false;
  OrderBookState state_ = OrderBookState::AwaitingSnapshot;
};

}  // namespace torvelane::market_engine
