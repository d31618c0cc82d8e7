/*
 * Pins down the contract of the bounded and reply channels: message order, capacity, and the error
 * one side gets when the other is full, empty, slow or gone. An endpoint is dropped by moving it
 * into a block-local variable that dies at the closing brace, or by resetting an optional.
 * Blocking cases put one end on a second thread and join it before the channel leaves scope, so no
 * thread outlives what it refers to.
 */
#include "foundation/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace torvelane::foundation {
namespace {

using namespace std::chrono_literals;

TEST(Channel, TrySendReportsFullAndLeavesTheValueWithTheCaller) {
  auto [tx, rx] = bounded_channel<std::unique_ptr<int>>(2);
  EXPECT_TRUE(tx.try_send(std::make_unique<int>(1)));
  EXPECT_TRUE(tx.try_send(std::make_unique<int>(2)));
  auto third = std::make_unique<int>(3);
  // std::move is a mere cast, so a refused send must leave the pointer in place: third is still
  // non-null below and goes through once a slot is free.
  EXPECT_EQ(tx.try_send(std::move(third)).error(), TrySendError::Full);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(*rx.try_recv().value(), 1);
  EXPECT_TRUE(tx.try_send(std::move(third)));
  EXPECT_EQ(*rx.try_recv().value(), 2);
  EXPECT_EQ(*rx.try_recv().value(), 3);
  // The sender is still alive, so an empty queue reads as Empty and not as Disconnected.
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
}

TEST(Channel, ReceiverDrainsQueuedMessagesBeforeSeeingDisconnection) {
  auto [tx, rx] = bounded_channel<int>(4);
  {
    // A copy of the sender dies at the end of this block; tx still keeps the channel open.
    Sender<int> second = tx;
    EXPECT_TRUE(second.try_send(1));
  }
  EXPECT_TRUE(tx.try_send(2));
  { auto gone = std::move(tx); }
  // Both senders are gone by now, yet 1 and 2 must still come out before the error turns to
  // Disconnected.
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(rx.recv_timeout(1s).value(), 2);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Disconnected);
  EXPECT_EQ(rx.recv_timeout(1s).error(), RecvError::Disconnected);
}

TEST(Channel, SendersSeeDisconnectionWhenTheReceiverIsGone) {
  auto [tx, rx] = bounded_channel<int>(1);
  // Fills the single slot, so that send(2) has no room and can end only through disconnection.
  EXPECT_TRUE(tx.try_send(1));
  std::thread blocked([&sender = tx] { EXPECT_EQ(sender.send(2).error(), SendError::Disconnected); });
  // The sleep makes it likely that the sender is already waiting. The result is the same if it is
  // not, as the slot stays full until the receiver is gone.
  std::this_thread::sleep_for(10ms);
  { auto gone = std::move(rx); }
  blocked.join();
  EXPECT_EQ(tx.try_send(3).error(), TrySendError::Disconnected);
}

TEST(Channel, RecvTimeoutWaitsAboutItsTimeout) {
  auto [tx, rx] = bounded_channel<int>(1);
  const auto start = MonotonicClock::now();
  EXPECT_EQ(rx.recv_timeout(20ms).error(), RecvError::Timeout);
  // Checked from below only, because a busy machine may wake the thread later.
  EXPECT_GE(MonotonicClock::now() - start, 20ms);
}

TEST(Channel, EndlessTimeoutsWaitForTheMessage) {
  // Adding either timeout to a positive clock reading would overflow. A deadline wrapped into the
  // past would give Timeout well before the message comes at 20 ms.
  for (const Duration timeout : {Duration::max(), Duration::max() - 1ms}) {
    auto [tx, rx] = bounded_channel<int>(1);
    std::thread sender([tx = std::move(tx)]() mutable {
      std::this_thread::sleep_for(20ms);
      EXPECT_TRUE(tx.try_send(7));
    });
    auto got = rx.recv_timeout(timeout);
    sender.join();
    ASSERT_TRUE(got.has_value()) << message(got.error());
    EXPECT_EQ(*got, 7);
  }
}

TEST(Channel, BlockedReceiverWakesWhenTheLastSenderDrops) {
  auto [tx, rx] = bounded_channel<int>(1);
  // Optionals let the test destroy each sender at a chosen moment. Moving tx into the first leaves
  // these two as the channel's only senders.
  std::optional<Sender<int>> first(std::move(tx));
  std::optional<Sender<int>> second(*first);
  // What the receiver's two waits return: a value, or -1 for Disconnected.
  std::vector<int> got;
  std::thread receiver([&receiving = rx, &got] {
    for (int i = 0; i < 2; ++i) {
      auto received = receiving.recv();
      // -2 marks an unexpected error, so that it shows up in the final comparison.
      got.push_back(received ? *received : received.error() == RecvError::Disconnected ? -1 : -2);
    }
  });
  first.reset();
  // One sender is still there: the channel is open, and the waiting receiver
  // takes what that sender sends next instead of waking disconnected.
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
  ASSERT_TRUE(second->send(5));
  // The receiver may not have taken the 5 yet; it must still get it before it sees the
  // disconnection.
  second.reset();
  // The join makes it valid to read got here without a lock.
  receiver.join();
  EXPECT_EQ(got, (std::vector<int>{5, -1}));
}

TEST(Channel, BlockingSendStopsWhenItsStopFlagIsSet) {
  auto [tx, rx] = bounded_channel<int>(1);
  EXPECT_TRUE(tx.try_send(1));
  std::stop_source stop;
  std::atomic<bool> flag{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(10ms);
    stop.request_stop();
    flag = true;
  });
  // The slot is full and the receiver alive, so only the stop request can end this wait.
  EXPECT_EQ(tx.send(2, stop.get_token()).error(), SendError::Stopped);
  // After the join the flag is already true, so the second send covers a flag raised before the
  // wait begins.
  stopper.join();
  EXPECT_EQ(tx.send(2, flag).error(), SendError::Stopped);
  // Neither refused 2 may have entered the queue.
  EXPECT_EQ(rx.size(), 1u);
}

TEST(Channel, BlockingSendDeliversOnceThereIsRoom) {
  auto [tx, rx] = bounded_channel<int>(1);
  EXPECT_TRUE(tx.try_send(1));
  // Never triggered, so the send has to end by finding room.
  std::stop_source never;
  std::thread consumer([&receiving = rx] {
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(receiving.recv().value(), 1);
  });
  EXPECT_TRUE(tx.send(2, never.get_token()));
  consumer.join();
  EXPECT_EQ(rx.try_recv().value(), 2);
}

// Sends 80000 distinct values through eight slots. A value names its producer and position: 45000
// is message 5000 of producer 2, since 45000 / 20000 = 2.
TEST(Channel, ManyProducersUnderContentionLoseAndDuplicateNothing) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 20000;
  auto [tx, rx] = bounded_channel<int>(8);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, sender = tx]() mutable {
      for (int i = 0; i < kPerProducer; ++i)
        ASSERT_TRUE(sender.send(p * kPerProducer + i));
    });
  }
  { auto drop = std::move(tx); }
  // Starting at -1 lets producer 0's first value, 0, pass the strictly-greater check.
  std::vector<int> last(kProducers, -1);
  std::vector<int> seen(kProducers * kPerProducer, 0);
  // tx was dropped above, so the channel closes when the last producer's copy dies with its
  // thread. Were tx still alive, this loop would wait forever.
  for (;;) {
    auto got = rx.recv();
    if (!got) {
      EXPECT_EQ(got.error(), RecvError::Disconnected);
      break;
    }
    const int producer = *got / kPerProducer;
    EXPECT_GT(*got, last[producer]) << "one producer's messages arrive in order";
    last[producer] = *got;
    ++seen[*got];
  }
  for (auto& t : producers)
    t.join();
  // A lost message would leave 0 here and a duplicated one 2.
  for (int count : seen)
    ASSERT_EQ(count, 1);
}

TEST(ReplyChannel, AnswersOnceOrDisconnectsWhenTheServerDropsIt) {
  auto [reply, wait] = reply_channel<int>();
  std::thread server([reply = std::move(reply)]() mutable {
    EXPECT_TRUE(reply.send(42));
    // The first send uses up the reply: a second one fails although the receiving end still
    // exists.
    EXPECT_EQ(reply.send(43).error(), TrySendError::Disconnected);
  });
  EXPECT_EQ(wait.recv_timeout(5s).value(), 42);
  server.join();
  EXPECT_EQ(wait.recv_timeout(5s).error(), RecvError::Disconnected);

  auto [dropped, orphan] = reply_channel<int>();
  { auto gone = std::move(dropped); }
  // Dropping the reply unanswered must end the wait with Disconnected; a missed wake-up would show
  // as Timeout after five seconds.
  EXPECT_EQ(orphan.recv_timeout(5s).error(), RecvError::Disconnected);

  auto [late, abandoned] = reply_channel<int>();
  { auto gone = std::move(abandoned); }
  EXPECT_EQ(late.send(1).error(), TrySendError::Disconnected);
}

}  // namespace
}  // namespace torvelane::foundation
