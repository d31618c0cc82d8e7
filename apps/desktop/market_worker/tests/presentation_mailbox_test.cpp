/*
 * Exercises the bounded queue between a market worker and its pane, through the producer and
 * consumer ends that make returns. Small helpers build messages carrying a number or text, so a
 * test can tell which ones survived a push, a drain, a purge or a close. The push result alone
 * does not show that a message was queued, because discarded messages also report Accepted; the
 * tests therefore compare it with the queued counter and the drained content. Wakes are counted
 * separately, since a wake stays pending until the next drain.
 */
#include "market_worker/presentation_mailbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace torvelane::market_worker {
namespace {

PresentationMessage status(std::string text) {
  return {StatusMessage{std::move(text), 4}};
}
// Only the generation varies, so it serves as the message's identity when the tests check order
// and loss.
PresentationMessage data(std::uint64_t generation) {
  return {ChartFeedMessage{chart_integration::ReplayUpdate{}, {}, {}, generation, 0, 0, 0, std::nullopt}};
}
PresentationMessage book(std::uint64_t sequence) {
  OrderBookMessage message;
  message.ladder.last_sequence = sequence;
  return {std::move(message)};
}
// The reconnect count marks which record is in the queue, which shows whether a later push
// replaced the content of an earlier one.
PresentationMessage diagnostics(std::uint64_t reconnects) {
  auto record = std::make_unique<market_engine::FeedDiagnostics>();
  record->reconnect_count = reconnects;
  return {DiagnosticsMessage{std::move(record)}};
}

// Counts waker calls. The count lives behind a shared pointer because the mailbox keeps the waker
// and may call it from another place than the test body.
struct WakeCounter {
  std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
  MailboxWaker waker() const {
    // Copying the member into a local lets the lambda own the count itself; naming the member in
    // the capture-less body would tie the waker to this object's lifetime.
    auto counter = count;
    return std::make_shared<const std::function<void()>>([counter] { counter->fetch_add(1); });
  }
};

// Data and order books share 256 places, and status messages may use 8 more, so a pane flooded
// with data can still be told what went wrong: 256 + 8 = 264.
TEST(PresentationMailbox, QueueLimitsPerClassOnAMarketSessionMailbox) {
  auto [producer, consumer] = PresentationMailbox::make(MARKET_SESSION_MAILBOX_CAPACITY);
  for (std::uint64_t i = 0; i < 256; ++i)
    ASSERT_EQ(producer.push(data(i)), MailboxPushResult::Accepted);
  // Both kinds are refused at 256, before the status places are touched.
  EXPECT_EQ(producer.push(data(999)), MailboxPushResult::Full);
  EXPECT_EQ(producer.push(book(1)), MailboxPushResult::Full);
  EXPECT_EQ(consumer.counters().queued, 256U);
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(producer.push(status("s" + std::to_string(i))), MailboxPushResult::Accepted) << i;
  EXPECT_EQ(consumer.counters().queued, 264U);
  // The status reserve is finite too: the ninth status after 256 data messages is refused.
  EXPECT_EQ(producer.push(status("265th")), MailboxPushResult::Full);
  // A diagnostics message into a full queue is discarded, reported as accepted.
  EXPECT_EQ(producer.push(diagnostics(1)), MailboxPushResult::Accepted);
  auto drained = consumer.drain_all();
  ASSERT_EQ(drained.messages.size(), 264U);
  // Order is kept across kinds: data fills indexes 0 to 255 and the statuses follow at 256 to 263.
  // Neither a refused push nor the discarded diagnostics left a trace.
  EXPECT_EQ(std::get<ChartFeedMessage>(drained.messages[255].payload).publication_generation, 255U);
  EXPECT_EQ(std::get<StatusMessage>(drained.messages[263].payload).text, "s7");
  EXPECT_FALSE(drained.disconnected);
}

// At most one diagnostics message is queued at a time, and it is the first thing given up when
// data needs room.
TEST(PresentationMailbox, DiagnosticsCoalesceInPlaceAndYieldToData) {
  auto [producer, consumer] = PresentationMailbox::make(4);
  ASSERT_EQ(producer.push(status("first")), MailboxPushResult::Accepted);
  ASSERT_EQ(producer.push(diagnostics(1)), MailboxPushResult::Accepted);
  ASSERT_EQ(producer.push(data(1)), MailboxPushResult::Accepted);
  ASSERT_EQ(producer.push(diagnostics(2)), MailboxPushResult::Accepted);
  // Four pushes make three entries, because the second diagnostics replaced the first.
  EXPECT_EQ(consumer.counters().queued, 3U);
  ASSERT_EQ(producer.push(data(2)), MailboxPushResult::Accepted);
  // Full now: a data message takes the diagnostics message's room.
  ASSERT_EQ(producer.push(data(3)), MailboxPushResult::Accepted);
  auto drained = consumer.drain_all();
  ASSERT_EQ(drained.messages.size(), 4U);
  std::vector<PresentationKind> kinds;
  for (const auto& m : drained.messages)
    kinds.push_back(m.kind());
  // Data 3 was accepted at capacity 4 by evicting the diagnostics, so the status and the three
  // data messages remain in push order.
  EXPECT_EQ(kinds, (std::vector<PresentationKind>{PresentationKind::Status, PresentationKind::ChartTail,
                                                  PresentationKind::ChartTail, PresentationKind::ChartTail}));

  // The replacement keeps the first one's place and takes the second's content.
  ASSERT_EQ(producer.push(diagnostics(5)), MailboxPushResult::Accepted);
  ASSERT_EQ(producer.push(status("after")), MailboxPushResult::Accepted);
  ASSERT_EQ(producer.push(diagnostics(6)), MailboxPushResult::Accepted);
  drained = consumer.drain_all();
  ASSERT_EQ(drained.messages.size(), 2U);
  // Index 0 with count 6 shows both halves of the replacement: the place before the status came
  // from record 5, the content from record 6.
  EXPECT_EQ(std::get<DiagnosticsMessage>(drained.messages[0].payload).diagnostics->reconnect_count, 6U);
  EXPECT_EQ(drained.messages[1].kind(), PresentationKind::Status);
}

// Visibility codes 1 and 2 both stop data and order books, while code 0 lets them through again.
TEST(PresentationMailbox, HiddenPanePurgesAndRefusesDataButKeepsStatus) {
  auto [producer, consumer] = PresentationMailbox::make(32);
  WakeCounter wakes;
  consumer.set_waker(wakes.waker());
  // Data and statuses are interleaved so the purge has to pick messages out of the middle without
  // disturbing the order of those that stay.
  ASSERT_EQ(producer.push(data(1)), MailboxPushResult::Accepted);
  ASSERT_EQ(producer.push(status("a")), MailboxPushResult::Accepted);
  ASSERT_EQ(producer.push(book(2)), MailboxPushResult::Accepted);
  ASSERT_EQ(producer.push(status("b")), MailboxPushResult::Accepted);
  for (std::uint8_t code : {std::uint8_t{1}, std::uint8_t{2}}) {
    consumer.apply_visibility(code);
    auto drained = consumer.drain_all();
    // Only the first pass finds the two statuses; its drain emptied the queue, so the second pass
    // starts with nothing.
    if (code == 1) {
      ASSERT_EQ(drained.messages.size(), 2U);
      EXPECT_EQ(std::get<StatusMessage>(drained.messages[0].payload).text, "a");
      EXPECT_EQ(std::get<StatusMessage>(drained.messages[1].payload).text, "b");
    } else {
      EXPECT_TRUE(drained.messages.empty());
    }
    // Read after the drain, which rearms the wake. Read earlier, the count could miss the single
    // wake the next push is expected to cause.
    const int before = wakes.count->load();
    ASSERT_EQ(producer.push(data(3)), MailboxPushResult::Accepted);
    // Discarded data still wakes the UI.
    EXPECT_EQ(wakes.count->load(), before + 1) << int(code);
    // The producer sees success for a discarded message, so a hidden pane does not look like a
    // full or closed one to the worker.
    ASSERT_EQ(producer.push(book(4)), MailboxPushResult::Accepted);
    EXPECT_EQ(consumer.counters().queued, 0U);
    (void)consumer.drain_all();
  }
  consumer.apply_visibility(0);
  // Showing the pane does not bring back what was purged or discarded: only this new message is
  // queued.
  ASSERT_EQ(producer.push(data(5)), MailboxPushResult::Accepted);
  EXPECT_EQ(consumer.counters().queued, 1U);
}

// Wakes are merged: pushes after the first add none until a drain, and a drain that leaves
// messages behind raises another so the rest is not stranded.
TEST(PresentationMailbox, OneWakeUntilTheNextDrainAndPartialDrainsWakeAgain) {
  auto [producer, consumer] = PresentationMailbox::make(256);
  // Without a waker nothing stays pending: the later waker fires at once.
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(producer.push(status(std::to_string(i))), MailboxPushResult::Accepted);
  WakeCounter wakes;
  consumer.set_waker(wakes.waker());
  EXPECT_EQ(wakes.count->load(), 1);
  // The wake from installing the waker is still pending, so this push adds none and the count
  // stays at 1.
  ASSERT_EQ(producer.push(status("100")), MailboxPushResult::Accepted);
  EXPECT_EQ(wakes.count->load(), 1);

  auto first = consumer.drain(64);
  ASSERT_EQ(first.messages.size(), 64U);
  for (std::size_t i = 0; i < 64; ++i)
    ASSERT_EQ(std::get<StatusMessage>(first.messages[i].payload).text, std::to_string(i));
  // 101 messages less 64 leaves 37, hence a second wake. The next drain takes those 37, leaves
  // nothing and wakes nobody.
  EXPECT_EQ(wakes.count->load(), 2);
  auto rest = consumer.drain(64);
  EXPECT_EQ(rest.messages.size(), 37U);
  EXPECT_EQ(wakes.count->load(), 2);
}

// The two ends close differently: messages sent before the producer left can still be drained,
// whereas closing the consumer throws the queue away.
TEST(PresentationMailbox, ProducerDropDisconnectsAndCloseRefusesEverything) {
  auto [producer, consumer] = PresentationMailbox::make(32);
  WakeCounter wakes;
  consumer.set_waker(wakes.waker());
  ASSERT_EQ(producer.push(status("last words")), MailboxPushResult::Accepted);
  (void)consumer.drain(0);
  { auto gone = std::move(producer); }
  // The last producer leaving wakes the UI to learn of it.
  EXPECT_EQ(wakes.count->load(), 2);
  auto drained = consumer.drain_all();
  // The final message and the disconnected flag arrive in the same drain, so a reader must handle
  // the messages before acting on the flag.
  ASSERT_EQ(drained.messages.size(), 1U);
  EXPECT_TRUE(drained.disconnected);

  auto [producer2, consumer2] = PresentationMailbox::make(32);
  WakeCounter wakes2;
  consumer2.set_waker(wakes2.waker());
  ASSERT_EQ(producer2.push(status("queued")), MailboxPushResult::Accepted);
  consumer2.close();
  EXPECT_EQ(producer2.push(status("late")), MailboxPushResult::Disconnected);
  EXPECT_EQ(producer2.push(data(1)), MailboxPushResult::Disconnected);
  // After a close even diagnostics report Disconnected, unlike the full queue, where they are
  // dropped and reported as accepted.
  EXPECT_EQ(producer2.push(diagnostics(1)), MailboxPushResult::Disconnected);
  producer2.notify_ui();
  // Neither the refused pushes nor the explicit notify adds to the one wake from before the close.
  EXPECT_EQ(wakes2.count->load(), 1);
  EXPECT_EQ(consumer2.counters().queued, 0U);
  EXPECT_EQ(message(push_error(MailboxPushResult::Full)), "market presentation mailbox is full");
  EXPECT_EQ(message(push_error(MailboxPushResult::Disconnected)),
            "market presentation mailbox is disconnected");
}

// The waker runs inside push and calls back into the mailbox, so the mailbox must not hold its
// queue lock while calling it.
TEST(PresentationMailbox, AWakerThatReentersTheMailboxDoesNotDeadlock) {
  auto [producer, consumer] = PresentationMailbox::make(32);
  std::vector<PresentationMessage> seen;
  auto* consumer_ptr = &consumer;
  consumer.set_waker(std::make_shared<const std::function<void()>>([&seen, consumer_ptr] {
    (void)consumer_ptr->counters();
    consumer_ptr->notify_ui();
    (void)consumer_ptr->drain_into(seen, 1);
  }));
  ASSERT_EQ(producer.push(status("one")), MailboxPushResult::Accepted);
  ASSERT_EQ(producer.push(status("two")), MailboxPushResult::Accepted);
  // Each push woke the callback, which drained one message; the drain inside the callback also
  // rearmed the wake for the second push.
  EXPECT_EQ(seen.size(), 2U);
}

// The worker reads its credit from the counters without taking the queue
// lock, so they must follow every way the queue changes length.
TEST(PresentationMailbox, CountersFollowEveryChangeOfTheQueue) {
  auto mailbox = PresentationMailbox::make(4);
  auto& producer = mailbox.first;
  auto& consumer = mailbox.second;
  const auto queued = [&producer] { return producer.counters().queued; };
  ASSERT_EQ(producer.push(diagnostics(1)), MailboxPushResult::Accepted);
  ASSERT_EQ(producer.push(diagnostics(2)), MailboxPushResult::Accepted);
  // A replacement must not be counted as a second entry.
  EXPECT_EQ(queued(), 1U);
  for (std::uint64_t g = 0; g < 4; ++g)
    ASSERT_EQ(producer.push(data(g)), MailboxPushResult::Accepted);
  // The fourth data message took the diagnostics' place.
  EXPECT_EQ(queued(), 4U);
  ASSERT_EQ(producer.push(status("s")), MailboxPushResult::Accepted);
  // The status goes beyond capacity 4, so queued can exceed capacity. A credit computed as
  // capacity minus queued has to allow for that, as both are unsigned.
  EXPECT_EQ(queued(), 5U);
  (void)consumer.drain(2);
  // The drain removes data 0 and 1, leaving data 2, data 3 and the status; hiding the pane then
  // purges the two data messages and leaves 1.
  EXPECT_EQ(queued(), 3U);
  consumer.apply_visibility(1);
  EXPECT_EQ(queued(), 1U);
  consumer.apply_visibility(0);
  ASSERT_EQ(producer.push(data(9)), MailboxPushResult::Accepted);
  EXPECT_EQ(queued(), 2U);
  // The reported capacity is the one given to make and leaves out the extra places for statuses.
  EXPECT_EQ(producer.counters().capacity, 4U);
  consumer.close();
  EXPECT_EQ(queued(), 0U);
}

// A producer posting its credit while the pane drains one frame per wake:
// every message arrives once and in order, and no wake is lost (a lost one
// would leave the drainer waiting with messages queued).
TEST(PresentationMailbox, WakeDrivenDrainingAcrossThreadsLosesNoMessageAndNoWake) {
  constexpr std::uint64_t total = 20'000;
  auto mailbox = PresentationMailbox::make(MARKET_SESSION_MAILBOX_CAPACITY);
  auto& producer = mailbox.first;
  auto& consumer = mailbox.second;
  std::mutex mutex;
  std::condition_variable woken_changed;
  bool woken = false;
  // The flag is set under the mutex the drainer waits with, so a wake that comes just before the
  // wait is still seen by its predicate.
  consumer.set_waker(std::make_shared<const std::function<void()>>([&] {
    {
      std::lock_guard lock(mutex);
      woken = true;
    }
    woken_changed.notify_one();
  }));
  std::thread worker([&producer] {
    std::uint64_t next = 0;
    while (next < total) {
      const auto room = producer.counters();
      // The credit stays valid while it is spent: this thread is the only producer, so meanwhile
      // the queue can only get shorter. Only data is pushed, so queued does not pass capacity and
      // the subtraction cannot wrap.
      for (std::size_t credit = room.capacity - room.queued; credit > 0 && next < total; --credit)
        ASSERT_EQ(producer.push(data(next++)), MailboxPushResult::Accepted);
      std::this_thread::yield();
    }
  });
  std::vector<PresentationMessage> frame;
  std::uint64_t expected = 0;
  bool stalled = false;
  while (expected < total && !stalled) {
    {
      std::unique_lock lock(mutex);
      stalled = !woken_changed.wait_for(lock, std::chrono::seconds(10), [&] { return woken; });
      // Cleared before draining, not after: a wake that arrives during the drain then sets the
      // flag again and the next wait returns at once.
      woken = false;
    }
    frame.clear();
    (void)consumer.drain_into(frame, 64);
    // One comparison covers loss, duplication and reordering, since any of them breaks the run of
    // generations 0, 1, 2 and so on.
    for (const auto& m : frame)
      ASSERT_EQ(std::get<ChartFeedMessage>(m.payload).publication_generation, expected++);
  }
  worker.join();
  EXPECT_FALSE(stalled) << "stalled after " << expected << " messages";
  EXPECT_EQ(expected, total);
}

}  // namespace
}  // namespace torvelane::market_worker
