/*
 * Tests the state that worker threads share with the coordinator: names of active workers, failure
 * text, fixed error texts and the sending of provider events. The simpler tests drive one object
 * on the test thread. The sending tests pair a bounded event queue with the engine command queue
 * and watch both, telling delivery, wake-up and stop apart.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "market_runtime/active_workers.hpp"
#include "market_runtime/engine_command.hpp"
#include "market_runtime/provider_messages.hpp"
#include "market_runtime/runtime_failure_slot.hpp"

namespace torvelane::market_runtime {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeStopGuardTest, ThreadsOfOneNameShareOneEntry) {
  auto set = std::make_shared<ActiveWorkerSet>();
  std::optional<RuntimeStopGuard> first(std::in_place, "torvelane-rithmic-history", set);
  std::optional<RuntimeStopGuard> second(std::in_place, "torvelane-rithmic-history", set);
  RuntimeStopGuard other("torvelane-hyperliquid-history", set);
  EXPECT_EQ(set->names(),
            (std::set<std::string>{"torvelane-hyperliquid-history", "torvelane-rithmic-history"}));
  // The set does not count guards: ending the first removes the name while the second still
  // exists, and ending the second then leaves the other name untouched.
  first.reset();
  EXPECT_FALSE(set->contains("torvelane-rithmic-history"));
  second.reset();
  EXPECT_EQ(set->names(), std::set<std::string>{"torvelane-hyperliquid-history"});
}

TEST(RuntimeFailureSlotTest, StatusTextFollowsFailureThenReconnecting) {
  RuntimeFailureSlot slot;
  EXPECT_EQ(slot.status_text(), std::nullopt);
  EXPECT_EQ(slot.counter(), 0u);
  slot.set_reconnecting(0, true);
  EXPECT_EQ(slot.status_text(), "provider runtime generation 0 is reconnecting");
  // Both failures arrive while generation 0 is still marked as reconnecting. A failure outranks
  // that text, and the later failure replaces the earlier one.
  slot.set(HYPERLIQUID_CATALOG_STOPPED_UNEXPECTEDLY);
  slot.set(HYPERLIQUID_PROVIDER_STOPPED_UNEXPECTEDLY);
  EXPECT_EQ(slot.status_text(), std::string(HYPERLIQUID_PROVIDER_STOPPED_UNEXPECTEDLY));
}

TEST(EngineErrorTextsTest, FixedTexts) {
  EXPECT_EQ(provider_instrument_selection_conflicts(), "provider instrument selection conflicts");
  EXPECT_EQ(hyperliquid_live_sequence_overflow_error(), "Hyperliquid live sequence overflowed");
  const auto error = market_engine::MarketEngineError::provider_not_registered("rithmic");
  EXPECT_EQ(engine_error_text(error), error.display());
}

struct FakeSession {
  std::deque<std::string> callback{"a", "b"};
  std::deque<std::string> secondary{"c"};
  std::vector<std::string> order;

  std::optional<std::string> pop_callback_event() { return pop(callback); }
  std::optional<std::string> pop_secondary_event() { return pop(secondary); }
  std::optional<std::string> pop(std::deque<std::string>& queue) {
    if (queue.empty())
      return std::nullopt;
    // Recorded before the move below, which leaves the string in the queue unspecified.
    order.push_back(queue.front());
    std::string front = std::move(queue.front());
    queue.pop_front();
    return front;
  }
};

TEST(DiscardSessionEventsTest, DrainsTheCallbackQueueThenTheSecondary) {
  FakeSession session;
  discard_session_events(session);
  EXPECT_TRUE(session.callback.empty());
  EXPECT_TRUE(session.secondary.empty());
  EXPECT_EQ(session.order, (std::vector<std::string>{"a", "b", "c"}));
}

// Callers pass a different generation for each event, so a test can tell which heartbeat it
// received.
ProviderEvent heartbeat(std::uint64_t generation) {
  return HyperliquidLiveEvent{HyperliquidLiveEventKind::Heartbeat, generation,
                              std::optional<std::uint64_t>{1}};
}

TEST(SendProviderEventTest, RetriesAFullQueueUntilTakenThenWakesTheCoordinator) {
  auto [events, event_receiver] = foundation::bounded_channel<ProviderEvent>(1);
  auto [commands, command_receiver] = engine_command_queue();
  std::atomic<bool> stop{false};
  ASSERT_TRUE(events.try_send(heartbeat(1)));

  auto sending = std::async(std::launch::async, [&queue = events, &stop, &wake = commands] {
    return send_live_provider_event(queue, heartbeat(2), stop, wake);
  });
  // Heartbeat 1 fills the only slot, so the sender is still retrying after 20 ms and must not have
  // queued a wake yet.
  EXPECT_EQ(sending.wait_for(20ms), std::future_status::timeout);
  EXPECT_EQ(command_receiver.size(), 0u);
  ASSERT_TRUE(event_receiver.try_recv());
  EXPECT_EQ(sending.get(), ProviderEventSend::Sent);
  // Taking this event and the wake below empties both queues. The second half needs that: its fill
  // must succeed and its final count must be zero.
  EXPECT_EQ(std::get<HyperliquidLiveEvent>(*event_receiver.try_recv()).session_generation, 2u);
  EXPECT_EQ(command_receiver.try_recv()->kind(), EngineCommandKind::Wake);

  // The stop flag ends the retries; the event is dropped and nobody is woken.
  ASSERT_TRUE(events.try_send(heartbeat(3)));
  auto stopped = std::async(std::launch::async, [&queue = events, &stop, &wake = commands] {
    return send_provider_event(queue, heartbeat(4), stop, wake);
  });
  // Heartbeat 3 is never taken, so the send cannot succeed whatever the timing; the pause lets
  // retrying begin before the flag is set.
  std::this_thread::sleep_for(5ms);
  stop.store(true);
  EXPECT_EQ(stopped.get(), ProviderEventSend::Stopped);
  EXPECT_EQ(command_receiver.size(), 0u);
}

TEST(SendProviderEventTest, AClosedQueueDropsTheEventAndAFullCommandQueueIsIgnored) {
  auto [events, event_receiver] = foundation::bounded_channel<ProviderEvent>(4);
  auto [commands, command_receiver] = engine_command_queue();
  std::atomic<bool> stop{false};
  // Leaves no room for a wake, yet the send below must still report Sent.
  for (std::size_t i = 0; i < ENGINE_COMMAND_CAPACITY; ++i)
    ASSERT_TRUE(commands.try_send(EngineCommand{WakeCommand{}}));
  EXPECT_EQ(send_provider_event(events, heartbeat(1), stop, commands), ProviderEventSend::Sent);
  EXPECT_EQ(event_receiver.size(), 1u);
  { auto gone = std::move(event_receiver); }
  // The block above destroyed the moved receiver, so the queue has no consumer and the result is
  // Stopped although the flag is still false.
  EXPECT_EQ(send_provider_event(events, heartbeat(2), stop, commands), ProviderEventSend::Stopped);
}

}  // namespace
}  // namespace torvelane::market_runtime
