/*
 * Drives a CallbackSink from both ends: events enter through validate_provider_callback,
 * push_catalogue_event or invalidate, and leave through pop_callback_event or pop_secondary_event.
 * The first refusal closes the callback queue and puts one Invalidated event behind those already
 * waiting, flagged retryable or terminal by its cause. reset_for_worker begins a worker's run: it
 * reopens the queue, installs the command sender and empties the timing slot. Payload checks and
 * size formulas are tested apart from the sink.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "rithmic_protocol/callback_sink.hpp"
#include "test_support/stderr_capture.hpp"

namespace {

using namespace torvelane::rithmic_protocol;
namespace me = torvelane::market_engine;
namespace fd = torvelane::foundation;

// The three texts are 7, 6 and 12 bytes long; SizesByTheFormula relies on their sum of 25.
me::EventMetadata metadata(std::uint64_t sequence) {
  return {"rithmic", "es-dec", "cme-realtime", sequence, 6, std::nullopt, std::nullopt, 1};
}

// Both generation fields get the same value because the payload check refuses an event in which
// they differ.
ProviderCallbackEvent trade_event(std::uint64_t generation, std::uint64_t sequence = 1) {
  me::CanonicalTrade trade{metadata(sequence), "rithmic-local-6-1", 425, 3, std::nullopt};
  return {MarketDataCallback{trade, generation, generation}};
}

// `received` must be at least 1; passing 0 is the tests' way to make an invalid event of the right
// generation.
ProviderCallbackEvent heartbeat(std::uint64_t generation, std::int64_t received = 5) {
  return {HeartbeatCallback{std::nullopt, generation, received}};
}

// The second limit is the byte budget. A trade event counts 234 bytes, so 256 of them take 59,904
// of the 8 MiB and the entry count runs out first.
std::shared_ptr<CallbackSink> make_sink(std::size_t capacity = 256, SinkNotifier notifier = nullptr) {
  return CallbackSink::create({capacity, 8 * 1024 * 1024, 4'096, 2}, std::move(notifier));
}

// The reference points into `popped`, so on a temporary it lasts only to the end of the full
// expression. std::get throws if the event is of another kind.
const Invalidated& invalidation_of(const PoppedCallback& popped) {
  return std::get<Invalidated>(popped.event.value);
}

// The same instrument listed twice passes while three entries fail: the list's length is limited,
// but repeats are allowed. An empty list of systems is valid too.
TEST(CallbackEvent, PayloadChecks) {
  const DiscoveredSystem good{"rithmic", "RITHMIC_TEST", "Test"};
  RithmicInstrument instrument{std::nullopt, "es-dec", "ESZ6", "ES Dec", "CME", 2, 0};
  RithmicInstrument bad_scale = instrument;
  bad_scale.price_scale = 19;
  ProviderCallbackEvent mismatched = trade_event(6);
  std::get<MarketDataCallback>(mismatched.value).event_generation = 5;
  ProviderCallbackEvent unpriced = trade_event(6);
  std::get<me::CanonicalTrade>(std::get<MarketDataCallback>(unpriced.value).event).price = 0;

  const std::pair<ProviderCallbackEvent, bool> cases[] = {
      {{SystemsDiscovered{}}, true},
      {{SystemsDiscovered{{good}}}, true},
      {{SystemsDiscovered{{good, good}}}, false},
      {{SystemsDiscovered{{{"rithmic", "  ", "Test"}}}}, false},
      {{InstrumentsDiscovered{{instrument, instrument}, 6}}, true},
      {{InstrumentsDiscovered{{instrument, instrument, instrument}, 6}}, false},
      {{InstrumentsDiscovered{{bad_scale}, 6}}, false},
      {trade_event(6), true},
      {mismatched, false},
      {unpriced, false},
      {heartbeat(6, 0), false},
      {heartbeat(6, 1), true},
      {{Stopped{}}, true},
  };
  for (const auto& [event, valid] : cases)
    EXPECT_EQ(check_callback_payload(event, 1, 2, 4'096), valid) << event_name(event);
}

TEST(CallbackEvent, SizesByTheFormula) {
  EXPECT_EQ(callback_event_size({DiscoveryStarted{}}), 192u);
  // 72 for the one system, plus its texts: 7 + 12 + 4 = 23.
  EXPECT_EQ(callback_event_size({SystemsDiscovered{{{"rithmic", "RITHMIC_TEST", "Test"}}}}), 192u + 72 + 23);
  // Three identity texts (7 + 6 + 12) and the trade id (17).
  EXPECT_EQ(callback_event_size(trade_event(6)), 192u + 25 + 17);
  // Three levels over both sides at 24 each; there is no trade id to add.
  me::DepthUpdate depth{metadata(1), {{1, 100, 1}, {1, 99, 1}}, {{1, 101, 1}}};
  EXPECT_EQ(callback_event_size({MarketDataCallback{depth, 6, 6}}), 192u + 25 + 3 * 24);
  // Catalogue events start from 160 instead of 192. One row adds 144 and its texts 4 + 3 + 6 + 6,
  // while absent texts add nothing.
  CatalogueSearchResults results{{{"ESZ6", "CME", "E-mini", std::nullopt, "FUTURE", std::nullopt}}, 1, 6};
  EXPECT_EQ(catalogue_event_size({results}), 160u + 144 + 4 + 3 + 6 + 6);
}

// The invalidation does not need a free entry: with all 256 places taken it still comes out as the
// 257th event. The refusal of event 258 adds no second one.
TEST(CallbackSink, OverflowClosesTheQueueAfterItsCapacity) {
  auto sink = make_sink();
  sink->reset_for_worker(6, fd::bounded_channel<SessionWorkerCommand>(8).first);
  for (std::uint64_t i = 1; i <= 256; ++i)
    ASSERT_TRUE(validate_provider_callback(6, *sink, trade_event(6, i)));
  EXPECT_FALSE(validate_provider_callback(6, *sink, trade_event(6, 257)));
  EXPECT_FALSE(validate_provider_callback(6, *sink, trade_event(6, 258)));
  for (std::uint64_t i = 1; i <= 256; ++i) {
    auto popped = sink->pop_callback_event();
    ASSERT_TRUE(popped);
    EXPECT_EQ(popped->terminal, TerminalFlag::Absent);
    EXPECT_EQ(std::get<me::CanonicalTrade>(std::get<MarketDataCallback>(popped->event.value).event)
                  .metadata.source_sequence,
              i);
  }
  EXPECT_TRUE(sink->has_pending());
  auto last = sink->pop_callback_event();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->terminal, TerminalFlag::Retryable);
  EXPECT_EQ(invalidation_of(*last), (Invalidated{6, RithmicFailureClass::QueueOverflow}));
  EXPECT_FALSE(sink->pop_callback_event());
  EXPECT_FALSE(sink->has_pending());

  // A worker start opens the queue again.
  sink->reset_for_worker(7, fd::bounded_channel<SessionWorkerCommand>(8).first);
  EXPECT_TRUE(validate_provider_callback(7, *sink, heartbeat(7)));
}

// Two heartbeats fit in 500 bytes and the third does not; at the 192-byte base alone, three would
// need 576. The entry limit of 256 is nowhere near.
TEST(CallbackSink, ByteBudgetClosesTheQueue) {
  auto sink = CallbackSink::create({256, 500, 4'096, 1});
  EXPECT_TRUE(validate_provider_callback(6, *sink, heartbeat(6)));
  EXPECT_TRUE(validate_provider_callback(6, *sink, heartbeat(6)));
  EXPECT_FALSE(validate_provider_callback(6, *sink, heartbeat(6)));
  (void)sink->pop_callback_event();
  (void)sink->pop_callback_event();
  EXPECT_EQ(invalidation_of(*sink->pop_callback_event()).failure_class, RithmicFailureClass::QueueOverflow);
}

// The first case names generation 5 under 6, the second has the right generation but a receive
// time of 0. Both end as MalformedMessage and terminal, whereas an overflow is retryable.
TEST(CallbackSink, StaleOrInvalidEventsEndTheGenerationTerminally) {
  struct Case {
    ProviderCallbackEvent event;
    const char* line;
  };
  const Case cases[] = {
      {{AuthenticationChanged{5, AUTHENTICATION_ACCEPTED}},
       "Rithmic callback validation failed: event=authentication_changed generation_mismatch=true\n"},
      {heartbeat(6, 0), "Rithmic callback validation failed: event=heartbeat generation_mismatch=false\n"},
  };
  for (const Case& c : cases) {
    auto sink = make_sink();
    // Must exist before the call below, which writes the line to stderr.
    torvelane::test_support::StderrCapture capture;
    EXPECT_FALSE(validate_provider_callback(6, *sink, ProviderCallbackEvent(c.event)));
    EXPECT_EQ(capture.take(), c.line);
    auto popped = sink->pop_callback_event();
    ASSERT_TRUE(popped);
    EXPECT_EQ(popped->terminal, TerminalFlag::Terminal);
    EXPECT_EQ(invalidation_of(*popped), (Invalidated{6, RithmicFailureClass::MalformedMessage}));
  }
  // Generation 0 names none, so it is queued under any generation.
  auto sink = make_sink();
  EXPECT_TRUE(validate_provider_callback(6, *sink, {Invalidated{0, RithmicFailureClass::Transport}}));
}

TEST(CallbackSink, ClosedQueueRefusesCallbacksButTakesCatalogueEvents) {
  std::atomic<int> notified{0};
  auto sink = make_sink(256, std::make_shared<const std::function<void()>>([&] { ++notified; }));
  sink->invalidate(6, RithmicFailureClass::Transport, false);
  EXPECT_EQ(notified, 1);
  // The first cause stands: this later, terminal one neither notifies nor replaces the retryable
  // Transport failure popped below.
  sink->invalidate(6, RithmicFailureClass::SequenceGap, true);
  EXPECT_EQ(notified, 1);
  EXPECT_FALSE(validate_provider_callback(6, *sink, heartbeat(6)));
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(sink->push_catalogue_event(6, {CatalogueRejected{9, 6, 2}}));
  EXPECT_EQ(notified, 2);

  EXPECT_TRUE(sink->has_pending());
  auto first = sink->pop_callback_event();
  EXPECT_EQ(invalidation_of(*first).failure_class, RithmicFailureClass::Transport);
  EXPECT_EQ(first->terminal, TerminalFlag::Retryable);
  auto catalogue = sink->pop_secondary_event();
  ASSERT_TRUE(catalogue);
  EXPECT_EQ(catalogue->generation, 6u);
  EXPECT_FALSE(sink->has_pending());
}

// Refused catalogue events report through the callback queue: a stale generation is terminal, a
// full queue retryable.
TEST(CallbackSink, CatalogueRefusalsInvalidate) {
  auto stale = make_sink();
  EXPECT_FALSE(stale->push_catalogue_event(6, {CatalogueRejected{9, 5, 0}}));
  EXPECT_EQ(stale->pop_callback_event()->terminal, TerminalFlag::Terminal);

  auto full = make_sink(1);
  EXPECT_TRUE(full->push_catalogue_event(6, {CatalogueRejected{1, 6, 0}}));
  EXPECT_FALSE(full->push_catalogue_event(6, {CatalogueRejected{2, 6, 0}}));
  auto popped = full->pop_callback_event();
  EXPECT_EQ(invalidation_of(*popped).failure_class, RithmicFailureClass::QueueOverflow);
  EXPECT_EQ(popped->terminal, TerminalFlag::Retryable);
}

TEST(CallbackSink, WorkerCommandsAnswerWithoutBlocking) {
  auto sink = make_sink();
  const SessionWorkerCommand search{SearchInstruments{"ES", std::nullopt, std::nullopt, 1, 10, 0, 255}};
  EXPECT_EQ(sink->try_send_worker_command(6, SessionWorkerCommand(search)).error(), CommandRefusal::NoWorker);

  auto [sender, receiver] = fd::bounded_channel<SessionWorkerCommand>(8);
  sink->reset_for_worker(6, std::move(sender));
  EXPECT_EQ(sink->try_send_worker_command(5, SessionWorkerCommand(search)).error(),
            CommandRefusal::StaleGeneration);
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(sink->try_send_worker_command(6, SessionWorkerCommand(search)));
  EXPECT_EQ(sink->try_send_worker_command(6, SessionWorkerCommand(search)).error(),
            CommandRefusal::QueueFull);
  // Detaching under an old generation has no effect. Had it removed the worker, the next answer
  // would be NoWorker instead of QueueFull.
  sink->detach_command_sink(5);
  EXPECT_EQ(sink->try_send_worker_command(6, SessionWorkerCommand(search)).error(),
            CommandRefusal::QueueFull);
  EXPECT_EQ(receiver.try_recv().value(), search);

  // The receive above freed one of the eight places, so this refusal comes from the list and not
  // from a full queue.
  const RithmicInstrumentEntry invalid{};
  EXPECT_EQ(submit_subscriptions(*sink, 6, std::span(&invalid, 1)).error(), CommandRefusal::InvalidList);

  sink->detach_command_sink(6);
  EXPECT_EQ(sink->try_send_worker_command(6, SessionWorkerCommand(search)).error(), CommandRefusal::NoWorker);
}

// A second publish is refused even when the value is the same; only a new worker empties the slot.
TEST(CallbackSink, TimingSlotIsFilledOncePerWorker) {
  auto sink = make_sink();
  const SessionTiming timing{6, std::chrono::seconds(30), std::chrono::seconds(10), std::chrono::seconds(60)};
  EXPECT_TRUE(sink->publish_timing(timing));
  EXPECT_FALSE(sink->publish_timing(timing));
  EXPECT_EQ(sink->timing(), timing);
  sink->reset_for_worker(7, fd::bounded_channel<SessionWorkerCommand>(8).first);
  EXPECT_FALSE(sink->timing());
}

// Run under ThreadSanitizer as well: one producer, one consumer, nothing lost
// or reordered. The producer keeps within the capacity by the consumer's count.
TEST(CallbackSink, ProducerAndConsumerOnTwoThreads) {
  constexpr std::uint64_t EVENTS = 20'000;
  constexpr std::uint64_t CAPACITY = 64;
  auto sink = make_sink(CAPACITY);
  std::atomic<std::uint64_t> consumed{0};
  std::atomic<bool> refused{false};
  std::thread producer([&] {
    for (std::uint64_t i = 1; i <= EVENTS; ++i) {
      // i - 1 events are already sent, so the difference is how many may still be queued. At i =
      // 65 with none consumed it is 64 and the producer waits; one pop lowers it to 63. The count
      // cannot wrap below zero, since the consumer never counts more than was sent.
      while (i - 1 - consumed.load() >= CAPACITY)
        std::this_thread::yield();
      if (!validate_provider_callback(6, *sink, trade_event(6, i))) {
        // Ends the consumer's loop too, which would otherwise wait for events that never come.
        refused = true;
        return;
      }
    }
  });
  std::uint64_t expected = 1;
  while (expected <= EVENTS && !refused) {
    auto popped = sink->pop_callback_event();
    if (!popped) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(popped->terminal, TerminalFlag::Absent);
    EXPECT_EQ(std::get<me::CanonicalTrade>(std::get<MarketDataCallback>(popped->event.value).event)
                  .metadata.source_sequence,
              expected);
    ++expected;
    // Stored only after the pop, so the producer never counts a place as free too early.
    consumed.store(expected - 1);
  }
  producer.join();
  EXPECT_FALSE(refused);
  EXPECT_FALSE(sink->has_pending());
}

}  // namespace
