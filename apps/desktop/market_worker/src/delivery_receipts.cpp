/*
 * Keeps a bounded queue of view updates for a reader and measures how long ago a stamp was taken.
 * A push into a full queue evicts the oldest update and counts the loss under that update's key,
 * then wakes the reader. Taking the receipts empties the queue but leaves the loss counts
 * standing. Where both locks are needed, the receipts lock comes first.
 */
#include "market_worker/delivery_receipts.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace torvelane::market_worker {

// Limits are raised to at least 1, so a full queue has a front to evict.
ViewUpdateRing::ViewUpdateRing(std::size_t receipt_limit, std::size_t dropped_limit,
                               std::function<void()> wake)
    : wake_(std::move(wake)),
      receipt_limit_(std::max<std::size_t>(receipt_limit, 1)),
      dropped_limit_(std::max<std::size_t>(dropped_limit, 1)) {}

// Returns true when the ring is closed and the update was discarded, false when it was queued,
// even if that evicted another.
bool ViewUpdateRing::push(const ViewUpdate& update) {
  if (!open_.load(std::memory_order_acquire))
    return true;
  {
    std::lock_guard receipts_lock(receipts_mutex_);
    // close() stores the flag under this lock, so once it returns no push can add a receipt.
    if (!open_.load(std::memory_order_relaxed))
      return true;
    // With a limit of 2 and A, B queued, pushing C drops A and adds 1 to the count for A's key.
    if (receipts_.size() >= receipt_limit_) {
      const std::uint64_t key = receipts_.front().key();
      receipts_.pop_front();
      std::lock_guard dropped_lock(dropped_mutex_);
      auto found = std::find_if(dropped_.begin(), dropped_.end(),
                                [key](const DroppedCount& entry) { return entry.key == key; });
      if (found != dropped_.end()) {
        if (found->count != std::numeric_limits<std::uint64_t>::max())
          ++found->count;
      } else if (dropped_.size() < dropped_limit_) {
        // Once the table is full, losses under new keys go uncounted while known keys keep
        // counting.
        dropped_.push_back({key, 1});
      }
    }
    receipts_.push_back(update);
  }
  // Called after the locks are released, so the callback can take the receipts without
  // deadlocking.
  if (wake_)
    wake_();
  return false;
}

void ViewUpdateRing::close() {
  std::lock_guard lock(receipts_mutex_);
  open_.store(false, std::memory_order_release);
}

std::vector<ViewUpdate> ViewUpdateRing::take_receipts() {
  std::lock_guard lock(receipts_mutex_);
  std::vector<ViewUpdate> out(receipts_.begin(), receipts_.end());
  receipts_.clear();
  return out;
}

std::vector<ViewUpdateRing::DroppedCount> ViewUpdateRing::dropped() const {
  std::lock_guard lock(dropped_mutex_);
  return dropped_;
}

std::int64_t nanoseconds_since(foundation::MonotonicClock::time_point stamped_at,
                               foundation::MonotonicClock::time_point now) {
  if (stamped_at >= now)
    return 0;
  // Both are counts of the clock's ticks; their difference can exceed the
  // representable range only when the stamp is absurdly far back.
  const auto ticks_now = now.time_since_epoch().count();
  const auto ticks_stamp = stamped_at.time_since_epoch().count();
  std::int64_t ticks = 0;
  // The stamp is earlier than now here, so an overflow can only be upward and saturates at the
  // maximum.
  if (__builtin_sub_overflow(ticks_now, ticks_stamp, &ticks))
    return std::numeric_limits<std::int64_t>::max();
  using Period = foundation::MonotonicClock::period;
  static_assert(Period::num == 1 && Period::den == 1'000'000'000, "the monotonic clock counts nanoseconds");
  return static_cast<std::int64_t>(ticks);
}

}  // namespace torvelane::market_worker
