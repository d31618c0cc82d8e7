/*
 * Checks the ring that collects view update receipts, both when closed and when overfull, and the
 * elapsed-time helper at its limits.
 */
#include "market_worker/delivery_receipts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace torvelane::market_worker {
namespace {

using namespace std::chrono_literals;
using Clock = foundation::MonotonicClock;

TEST(ViewUpdateRing, AClosedRingTakesNothingAndWakesNobody) {
  int wakes = 0;
  ViewUpdateRing ring(4, 4, [&] { ++wakes; });
  // A false result means that the ring was open; true is returned once it has been closed.
  EXPECT_FALSE(push_view_update(ring, {1, 0, 5, 6}));
  EXPECT_EQ(wakes, 1);
  ring.close();
  EXPECT_TRUE(push_view_update(ring, {2, 0, 5, 6}));
  EXPECT_EQ(wakes, 1);
  // Closing keeps the receipts that were already queued, so the first update can still be taken.
  EXPECT_EQ(ring.take_receipts(), (std::vector<ViewUpdate>{{1, 0, 5, 6}}));
}

TEST(ViewUpdateRing, AFullRingDropsTheOldestAndCountsItUnderItsKey) {
  // Six updates meet room for two, so the first four are dropped in order. The callback is left
  // empty, which pushing must tolerate.
  ViewUpdateRing ring(2, 2, {});
  // Keys: 7 (update key), 9 (fallback of an undelivered update), 7 again, 11, 13.
  for (const ViewUpdate& update : {ViewUpdate{7, 1, 0, 0}, undelivered_update(9), ViewUpdate{7, 2, 0, 0},
                                   ViewUpdate{11, 0, 0, 0}, ViewUpdate{13, 0, 0, 0}, ViewUpdate{15, 0, 0, 0}})
    EXPECT_FALSE(push_view_update(ring, update));
  EXPECT_EQ(ring.take_receipts(), (std::vector<ViewUpdate>{{13, 0, 0, 0}, {15, 0, 0, 0}}));
  // 7 twice; 9 once; 11 found no room for a third key and is not counted.
  using Dropped = ViewUpdateRing::DroppedCount;
  EXPECT_EQ(ring.dropped(), (std::vector<Dropped>{{7, 2}, {9, 1}}));
}

TEST(DeliveryReceipts, TimeSinceTheStampIsNeverNegativeAndSaturates) {
  const Clock::time_point now = Clock::now();
  // A stamp that lies in the future counts as zero elapsed time.
  EXPECT_EQ(nanoseconds_since(now + 5ms, now), 0);
  EXPECT_EQ(nanoseconds_since(now, now), 0);
  EXPECT_EQ(nanoseconds_since(now - 3us, now), 3000);
  // The distance between the clock's extremes does not fit in a signed 64-bit count, so the
  // largest value is expected.
  EXPECT_EQ(nanoseconds_since(Clock::time_point::min(), Clock::time_point::max()),
            std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace torvelane::market_worker
