#include "market_runtime/queue_doorbell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace torvelane::market_runtime {
namespace {

using namespace std::chrono_literals;
using foundation::Deadline;

// A ring between the waiter's last look at its queues and its wait must not
// be lost; several rings before one wait wake it once.
TEST(QueueDoorbellTest, ARingBeforeTheWaitIsKeptForItAndTakenOnce) {
  QueueDoorbell doorbell;
  doorbell.ring();
  doorbell.ring();
  EXPECT_TRUE(doorbell.wait_until(Deadline::after(0ms)));
  EXPECT_FALSE(doorbell.wait_until(Deadline::after(5ms)));

  std::atomic<bool> woken{false};
  std::thread waiter([&] { woken.store(doorbell.wait_until(Deadline::never())); });
  std::this_thread::sleep_for(20ms);
  doorbell.ring();
  waiter.join();
  EXPECT_TRUE(woken.load());
}

TEST(QueueDoorbellTest, ItRingsForAQueuedMessageAndWhenTheLastSenderHasClosedTheQueue) {
  auto doorbell = std::make_shared<QueueDoorbell>();
  auto [channel, receiver] = foundation::bounded_channel<int>(1);
  std::optional<DoorbellSender<int>> sender(std::in_place, std::move(channel), doorbell);
  ASSERT_TRUE(sender->try_send(1));
  EXPECT_TRUE(doorbell->wait_until(Deadline::after(0ms)));
  // Full: nothing was queued, so nothing rings.
  EXPECT_FALSE(sender->try_send(2));
  EXPECT_FALSE(doorbell->wait_until(Deadline::after(0ms)));

  std::optional<DoorbellSender<int>> copy = *sender;
  sender.reset();
  ASSERT_TRUE(doorbell->wait_until(Deadline::after(0ms)));
  EXPECT_EQ(receiver.try_recv().value(), 1);
  EXPECT_EQ(receiver.try_recv().error(), foundation::TryRecvError::Empty);
  copy.reset();
  ASSERT_TRUE(doorbell->wait_until(Deadline::after(0ms)));
  EXPECT_EQ(receiver.try_recv().error(), foundation::TryRecvError::Disconnected);
}

}  // namespace
}  // namespace torvelane::market_runtime
