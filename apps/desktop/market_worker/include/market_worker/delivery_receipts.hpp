// Delivery receipts: how long a chart update took from the moment its
// message was stamped until the frame after the pane applied it. A chart-feed
// message may carry a DeliveryProbe; the pane keeps the probe of the last
// update it applied, the UI collects it on the next drain and, one frame
// later, pushes a ViewUpdate into the session's ViewUpdateRing when the
// session has one. Whoever stamps probes must use the monotonic clock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/deadline.hpp"

namespace torvelane::market_worker {

struct DeliveryProbe {
  // The receipt's key when update_key is 0.
  std::uint64_t fallback_key = 0;
  // Carried for whoever stamped the probe; the UI does not read it.
  std::uint64_t tag = 0;
  std::uint64_t update_key = 0;
  foundation::MonotonicClock::time_point stamped_at{};
  friend bool operator==(const DeliveryProbe&, const DeliveryProbe&) = default;
};

struct ViewUpdate {
  std::uint64_t update_key = 0;
  std::uint64_t fallback_key = 0;
  std::int64_t queued_ns = 0;
  std::int64_t delivered_ns = 0;
  friend bool operator==(const ViewUpdate&, const ViewUpdate&) = default;

  std::uint64_t key() const { return update_key != 0 ? update_key : fallback_key; }
};

// The receipt of an update that never reached the chart: its key in the
// fallback slot, no durations.
inline ViewUpdate undelivered_update(std::uint64_t key) {
  return {0, key, 0, 0};
}

// Shared by whoever created it and the session handle. Lock order: receipts,
// then dropped; the wake callback runs with neither held.
class ViewUpdateRing {
 public:
  struct DroppedCount {
    std::uint64_t key = 0;
    std::uint64_t count = 0;
    friend bool operator==(const DroppedCount&, const DroppedCount&) = default;
  };

  // Limits of 0 are raised to 1.
  ViewUpdateRing(std::size_t receipt_limit, std::size_t dropped_limit, std::function<void()> wake);

  // Whether the ring was closed: then nothing was pushed and nobody woken.
  // A full ring drops its oldest receipt and counts it under its key.
  bool push(const ViewUpdate& update);
  void close();

  // What a reader takes: the receipts in order, and a copy of the counts.
  std::vector<ViewUpdate> take_receipts();
  std::vector<DroppedCount> dropped() const;

 private:
  mutable std::mutex receipts_mutex_;
  std::deque<ViewUpdate> receipts_;
  mutable std::mutex dropped_mutex_;
  std::vector<DroppedCount> dropped_;
  std::function<void()> wake_;
  std::size_t receipt_limit_;
  std::size_t dropped_limit_;
  // Read without a lock for the early refusal; set under receipts_mutex_.
  std::atomic<bool> open_{true};
};

// push_view_update: true when the ring was closed.
inline bool push_view_update(ViewUpdateRing& ring, const ViewUpdate& update) {
  return ring.push(update);
}

// Nanoseconds from `stamped_at` to `now`, 0 when the stamp lies after now,
// saturating at the largest signed value.
std::int64_t nanoseconds_since(foundation::MonotonicClock::time_point stamped_at,
                               foundation::MonotonicClock::time_point now);

}  // namespace torvelane::market_worker
