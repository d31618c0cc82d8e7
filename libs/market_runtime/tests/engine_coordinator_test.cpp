/*
 * Tests two duties of the coordinator: recovering consumer outboxes whose series queue grew too
 * long, and ending its loop. The recovery test calls the step directly on a coordinator built
 * around a prepared engine, with no thread. The loop tests run the coordinator on another thread
 * and end it in two ways, by the stop flag and by dropping the last sender. Waits on the loop are
 * bounded by five seconds, so a late end is reported as a failure.
 */
#include "market_runtime/engine_coordinator.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "market_runtime/market_engine_client.hpp"

namespace torvelane::market_runtime {
namespace {

using namespace std::chrono_literals;
using market_engine::CanonicalBar;
using market_engine::SeriesDefinition;

// Built anew on each call with equal contents, so the series installed in the engine and the one
// selected later agree.
SeriesDefinition btc() {
  return SeriesDefinition{
      "hyperliquid", "BTC", "hyperliquid-public", {market_engine::BarCadenceKind::Seconds, 60}, 1};
}

// Open times lie 60 seconds apart, matching the cadence in btc(): sequence 1 opens at
// 1'700'000'060. The same instant follows again in nanoseconds.
CanonicalBar bar(std::uint64_t sequence) {
  const std::int64_t open_time = 1'700'000'000 + 60 * static_cast<std::int64_t>(sequence);
  return CanonicalBar{sequence, open_time, open_time * market_engine::NANOS_PER_SECOND, 100, 100, 100,
                      100,      1};
}

// Sets up the provider, then its session, then the series with two bars. The checks are EXPECT
// because ASSERT can't be used in a function that returns a value.
market_engine::MarketEngine engine_with_series() {
  market_engine::MarketEngine engine;
  EXPECT_TRUE(engine.register_provider(
      "hyperliquid",
      market_engine::ProviderRegistration{"hyperliquid-public", market_engine::ReconnectDelay{0, 250'000'000},
                                          market_engine::ProviderCapabilities{true, true, 11}}));
  EXPECT_TRUE(engine.providers().begin_session("hyperliquid", 1));
  EXPECT_TRUE(engine.install_series_snapshot(1, btc(), 2, 3, {bar(1), bar(2)}));
  return engine;
}

void overflow(ConsumerOutbox& outbox, market_engine::ConsumerId consumer) {
  auto definition = std::make_shared<const SeriesDefinition>(btc());
  // `<=` pushes one update more than the soft limit.
  for (std::uint64_t i = 0; i <= SERIES_QUEUE_SOFT_LIMIT; ++i) {
    market_engine::BarUpdate update;
    update.definition = definition;
    update.consumer = consumer;
    update.bar = bar(i);
    update.appended = true;
    outbox.push_series_update(std::move(update));
  }
  // On failure this leaves the helper, not the test that called it.
  ASSERT_TRUE(outbox.series_queue_overflowed());
}

// Recovery has to clear the overflow for all three consumers, but just the one with a stored
// selection gets a snapshot in place of its lost updates. Consumer 4 shows that a queue within the
// limit is left alone.
TEST(EngineCoordinatorTest, OverflowRecoveryReplacesTheQueueBySnapshotOrEmptiesIt) {
  EngineCoordinator coordinator(engine_with_series(), {});
  auto& engine = coordinator.engine;
  // 1 selects the stored series, 2 is registered without a selection, 3 is not registered.
  ASSERT_TRUE(engine.register_consumer(1, 0, 1, 0));
  // The 5 is the generation that the snapshot publication must carry further down.
  ASSERT_TRUE(engine.select_series(1, 5, btc(), 1));
  ASSERT_TRUE(engine.register_consumer(1, 0, 2, 0));
  for (const market_engine::ConsumerId consumer : {1, 2, 3}) {
    overflow(coordinator.outboxes[consumer], consumer);
  }
  // A consumer whose queue did not overflow keeps its updates.
  ASSERT_TRUE(engine.register_consumer(1, 0, 4, 0));
  // A default update will do, since the queue's size is all that gets checked.
  coordinator.outboxes[4].push_series_update(market_engine::BarUpdate{});

  coordinator.recover_overflowed_series_queues();

  auto& selected = coordinator.outboxes[1];
  EXPECT_FALSE(selected.series_queue_overflowed());
  const auto snapshot = selected.take_next();
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->kind(), PushedEventKind::RealtimeSnapshot);
  const auto& publication = std::get<market_engine::SnapshotPublication>(snapshot->payload);
  EXPECT_EQ(publication.consumer, 1u);
  EXPECT_EQ(publication.generation, 5u);
  // The two bars installed by engine_with_series(), not the bars pushed by overflow().
  EXPECT_EQ(publication.snapshot->bar_span().size(), 2u);
  // Nothing may follow the snapshot: the updates it replaces must be gone.
  EXPECT_EQ(selected.take_next(), std::nullopt);

  for (const market_engine::ConsumerId consumer : {2, 3}) {
    SCOPED_TRACE(consumer);
    EXPECT_FALSE(coordinator.outboxes[consumer].series_queue_overflowed());
    EXPECT_EQ(coordinator.outboxes[consumer].take_next(), std::nullopt);
  }
  EXPECT_EQ(coordinator.outboxes[4].series_queue_size(), 1u);
}

TEST(EngineCoordinatorTest, StopSetDuringTheWaitEndsTheLoopAndTheWaitingCallerIsNotAnswered) {
  auto [sender, receiver] = engine_command_queue();
  auto state = std::make_shared<EngineShutdownState>();
  MarketEngineClient client(sender, state);
  std::promise<void> ended;
  // The receiver is moved into the thread's function, so the consumer end goes away with the
  // thread and the client below has nobody left to ask.
  std::thread loop([&, receiver = std::move(receiver)]() mutable {
    EngineCoordinator coordinator(market_engine::MarketEngine{}, {});
    coordinator.run(receiver, state->stop);
    ended.set_value();
    // The commands still queued go with the consumer end.
  });
  // Gives the loop time to start and settle into its wait, so the flag changes during a wait and
  // not before the first one.
  std::this_thread::sleep_for(40ms);
  state->stop->store(true);
  // Noticed at the top of the next iteration, one command wait later at most.
  EXPECT_EQ(ended.get_future().wait_for(5s), std::future_status::ready);
  // Has to come before the client's call, which is meant to find the coordinator gone.
  loop.join();
  const auto reply = client.provider_states();
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), COORDINATOR_UNAVAILABLE);
}

// No client is made here, as it would hold a sender of its own and keep the queue open.
TEST(EngineCoordinatorTest, LoopEndsWhenEveryProducerIsGone) {
  auto [sender, receiver] = engine_command_queue();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto done = std::async(std::launch::async, [&, receiver = std::move(receiver)]() mutable {
    EngineCoordinator coordinator(market_engine::MarketEngine{}, {});
    coordinator.run(receiver, stop);
  });
  // Done while the sender still exists; the block below moves it into a local that dies at the
  // closing brace.
  wake_coordinator(sender);
  { auto released = std::move(sender); }
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
  // The flag was never set, so the loop ended because its last producer went away.
  EXPECT_FALSE(stop->load());
}

}  // namespace
}  // namespace torvelane::market_runtime
