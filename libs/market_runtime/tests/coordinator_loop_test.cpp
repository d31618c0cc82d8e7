/*
 * Drives an EngineCoordinator through in-memory provider queues and test services that count or
 * capture what they are handed. The tests fill the queues or set the coordinator's fields, call
 * one step of the loop or run() itself on their own thread, and then read the request queues,
 * counters and fields. They cover event intake, the two ways run() ends, handing subscriptions to
 * the provider runtimes, and retrying or cancelling history loads. Where a Fixture is used it owns
 * the queues and counters the coordinator works on, so it is declared first and destroyed last.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "market_runtime/engine_coordinator.hpp"
#include "test_services.hpp"

namespace torvelane::market_runtime {
namespace {

using namespace std::chrono_literals;
using market_engine::ProviderInstrument;
using market_engine::SeriesDefinition;
using testing::ProviderQueues;
using testing::ServiceCalls;
using testing::TestServices;

// A Rithmic heartbeat of session generation 1. The value is optional in the payload, and the
// status test below shows that a missing value and a value of 0 are treated differently.
ProviderEvent heartbeat(std::uint64_t value) {
  return RithmicLiveEvent{RithmicLiveEventKind::Heartbeat, NO_FAILURE_CLASS, 1,
                          std::optional<std::uint64_t>{value}};
}

ProviderEvent hyperliquid_heartbeat() {
  return HyperliquidLiveEvent{HyperliquidLiveEventKind::Heartbeat, 1, std::optional<std::uint64_t>{}};
}

ProviderEvent search_answer() {
  return CatalogueReply{InstrumentSearchResult{}};
}

// Takes a function instead of an event so that each send gets a newly made one. The assertion
// returns from this helper only: after a refused send the calling test carries on with fewer
// events queued.
void put(foundation::Sender<ProviderEvent>& queue, int count, ProviderEvent (*make)()) {
  for (int i = 0; i < count; ++i)
    ASSERT_TRUE(queue.try_send(make()));
}

// Gives heartbeat() the parameterless signature that put() expects, since a plain function pointer
// cannot carry the argument.
ProviderEvent first_heartbeat() {
  return heartbeat(1);
}

struct Fixture {
  Fixture() : rithmic(ProviderKind::Rithmic), hyperliquid(ProviderKind::Hyperliquid) {}

  // Builds a coordinator with both providers connected to this fixture's queues. Tests that need
  // demand pass an engine prepared for it, the others take the empty default.
  EngineCoordinator coordinator(market_engine::MarketEngine engine = market_engine::MarketEngine{}) {
    ProviderHandleTable table;
    table.emplace(std::string(market_engine::RITHMIC_PROVIDER), rithmic.handles());
    table.emplace(std::string(market_engine::HYPERLIQUID_PROVIDER), hyperliquid.handles());
    auto services = std::make_unique<TestServices>(calls);
    // Kept before ownership moves into the coordinator, so a test can still install callbacks. The
    // pointer is valid only as long as that coordinator lives, and a second call would replace it.
    test_services = services.get();
    return EngineCoordinator(std::move(engine), std::move(table), std::move(services));
  }

  ServiceCalls calls;
  TestServices* test_services = nullptr;
  ProviderQueues rithmic;
  ProviderQueues hyperliquid;
};

TEST(CoordinatorLoopTest, IntakeTakesAtMost256EventsPerSourceAndCall) {
  Fixture fixture;
  auto coordinator = fixture.coordinator();
  put(*fixture.rithmic.live_events_tx, 300, first_heartbeat);
  put(*fixture.rithmic.catalogue_events_tx, 3, search_answer);
  put(*fixture.hyperliquid.live_events_tx, 10, hyperliquid_heartbeat);

  // 256 of the 300 Rithmic events, 3 catalogue replies and 10 Hyperliquid events make 269. The
  // full Rithmic live queue takes nothing from the share of the other sources.
  EXPECT_EQ(coordinator.handle_provider_events(), 269u);
  EXPECT_EQ(fixture.calls.rithmic_events, 256);
  EXPECT_EQ(fixture.calls.catalogue_replies, 3);
  EXPECT_EQ(fixture.calls.hyperliquid_events, 10);
  // The 44 live events left over from 300 after the first 256. Nothing is lost at the limit, it
  // waits for the next call.
  EXPECT_EQ(coordinator.handle_provider_events(), 44u);
  EXPECT_EQ(fixture.calls.rithmic_events, 300);
  EXPECT_EQ(coordinator.handle_provider_events(), 0u);
}

TEST(CoordinatorLoopTest, IntakeSkipsMissingProvidersForeignKindsAndClosedQueues) {
  ProviderQueues rithmic(ProviderKind::Rithmic);
  ProviderHandles handles = rithmic.handles();
  // A live pair tagged with the other provider's kind is not read.
  handles.live_kind = ProviderKind::Hyperliquid;
  ProviderHandleTable table;
  table.emplace(std::string(market_engine::RITHMIC_PROVIDER), handles);
  ServiceCalls calls;
  EngineCoordinator coordinator(market_engine::MarketEngine{}, std::move(table),
                                std::make_unique<TestServices>(calls));
  put(*rithmic.live_events_tx, 5, first_heartbeat);
  put(*rithmic.catalogue_events_tx, 2, search_answer);
  // The runtime is gone: what it queued is still taken, then the source is empty.
  rithmic.catalogue_events_tx.reset();

  // The two catalogue replies. A wrong kind on the live pair does not stop the catalogue queue of
  // the same provider from being read.
  EXPECT_EQ(coordinator.handle_provider_events(), 2u);
  EXPECT_EQ(coordinator.handle_provider_events(), 0u);
  EXPECT_EQ(calls.rithmic_events, 0);
  // The five live events are still queued: a pair of a foreign kind is left untouched, not drained
  // and thrown away.
  EXPECT_EQ(rithmic.live_events_rx->size(), 5u);
}

// The heartbeat argument matters for the Heartbeat kind only. Events of other kinds keep an empty
// payload whatever is passed.
RithmicLiveEvent rithmic_event(RithmicLiveEventKind kind, std::uint64_t generation,
                               std::optional<std::uint64_t> heartbeat = std::nullopt) {
  RithmicLiveEvent event{kind, NO_FAILURE_CLASS, generation, {}};
  if (kind == RithmicLiveEventKind::Heartbeat)
    event.payload = heartbeat;
  return event;
}

TEST(CoordinatorLoopTest, IntakeKeepsTheSessionStatusOfTheNewestLiveEvent) {
  using Kind = RithmicLiveEventKind;
  struct Case {
    const char* name;
    std::vector<RithmicLiveEvent> events;
    std::uint64_t generation;
    std::uint64_t heartbeat;
    bool in_transition;
  };
  // A stored heartbeat of 0 means that none is known, which is why a real value of 0 becomes 1.
  // After heartbeat 7 in generation 1, a heartbeat without value keeps the 7 in generation 1 but
  // leaves 0 in generation 2, because a new generation does not inherit the old one's heartbeat.
  const Case cases[] = {
      {"a heartbeat of value 0 is kept as 1", {rithmic_event(Kind::Heartbeat, 1, 0)}, 1, 1, false},
      {"a heartbeat without value after a new generation",
       {rithmic_event(Kind::Heartbeat, 1, 7), rithmic_event(Kind::Heartbeat, 2)},
       2,
       0,
       false},
      {"a heartbeat without value in the same generation",
       {rithmic_event(Kind::Heartbeat, 1, 7), rithmic_event(Kind::Heartbeat, 1)},
       1,
       7,
       false},
      {"a heartbeat right after a start",
       {rithmic_event(Kind::SessionStarted, 1), rithmic_event(Kind::Heartbeat, 1, 9)},
       1,
       9,
       false},
      {"a transition clears the heartbeat",
       {rithmic_event(Kind::Heartbeat, 1, 7), rithmic_event(Kind::SessionRecovering, 1)},
       1,
       0,
       true},
      {"an ordinary event keeps it",
       {rithmic_event(Kind::Heartbeat, 1, 7), rithmic_event(Kind::SessionStreaming, 1)},
       1,
       7,
       false},
      {"an ordinary event of a new generation clears it",
       {rithmic_event(Kind::Heartbeat, 1, 7), rithmic_event(Kind::SessionStreaming, 2)},
       2,
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, because the session status lives in the queues and would carry
    // over from one case to the next.
    Fixture fixture;
    auto coordinator = fixture.coordinator();
    for (const RithmicLiveEvent& event : c.events)
      ASSERT_TRUE(fixture.rithmic.live_events_tx->try_send(ProviderEvent{event}));
    // One call takes the whole list, so the status read below is the result of applying the events
    // in their order.
    EXPECT_EQ(coordinator.handle_provider_events(), c.events.size());
    const ProviderSessionStatus& status = fixture.rithmic.session_status;
    EXPECT_EQ(status.session_generation(), c.generation);
    EXPECT_EQ(status.last_heartbeat(), c.heartbeat);
    EXPECT_EQ(status.in_transition(), c.in_transition);
  }
}

TEST(CoordinatorLoopTest, IntakeDropsEventsOfAnIdleStoppedSessionButItsEnd) {
  Fixture fixture;
  auto coordinator = fixture.coordinator();
  // Marks generation 3 of Rithmic and generation 2 of Hyperliquid as stopped for being idle. The
  // filter compares generations, so events of another session still get through.
  coordinator.rithmic_idle_stop_generation = 3;
  coordinator.hyperliquid_idle_stop_generation = 2;
  std::vector<RithmicLiveEventKind> handed;
  fixture.test_services->on_rithmic_event = [&](EngineCoordinator&, RithmicLiveEvent event) {
    handed.push_back(event.kind);
  };
  // The trade of generation 3 is dropped, the heartbeat passes because it belongs to generation 4,
  // and the end of generation 3 passes although that session is the stopped one.
  for (const RithmicLiveEvent& event :
       {rithmic_event(RithmicLiveEventKind::Trade, 3), rithmic_event(RithmicLiveEventKind::Heartbeat, 4),
        rithmic_event(RithmicLiveEventKind::SessionEnded, 3)})
    ASSERT_TRUE(fixture.rithmic.live_events_tx->try_send(ProviderEvent{event}));
  for (const HyperliquidLiveEventKind kind :
       {HyperliquidLiveEventKind::Depth, HyperliquidLiveEventKind::SessionEnded})
    ASSERT_TRUE(
        fixture.hyperliquid.live_events_tx->try_send(ProviderEvent{HyperliquidLiveEvent{kind, 2, {}}}));

  // Dropped events count, and still update the session status.
  EXPECT_EQ(coordinator.handle_provider_events(), 5u);
  EXPECT_EQ(handed, (std::vector<RithmicLiveEventKind>{RithmicLiveEventKind::Heartbeat,
                                                       RithmicLiveEventKind::SessionEnded}));
  // Of the two Hyperliquid events the depth update is dropped and the session end is handed over.
  // Both count towards the five above, three from Rithmic and two from here.
  EXPECT_EQ(fixture.calls.hyperliquid_events, 1);
  EXPECT_EQ(fixture.hyperliquid.session_status.session_generation(), 2u);
}

TEST(CoordinatorLoopTest, StopSequenceHandlesEventsAtMostEightMorePassesThenStopsTheProviders) {
  struct Case {
    const char* name;
    int queued;
    bool producer_keeps_going;
    int handled;
  };
  // Each pass takes at most 256 events per source, so eight passes handle 2048 when the queue
  // never runs dry. 300 events need two passes, 256 and then 44, and the sequence goes on to stop
  // the providers.
  const Case cases[] = {
      {"endless producer", 256, true, 8 * 256},
      {"no events", 0, false, 0},
      {"two passes of events", 300, false, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture;
    auto coordinator = fixture.coordinator();
    if (c.producer_keeps_going) {
      // Each handled event queues another one, so the queue is refilled as fast as it is read.
      // Without a limit on the passes run() would not return.
      fixture.test_services->on_rithmic_event = [&](EngineCoordinator&, RithmicLiveEvent) {
        ASSERT_TRUE(fixture.rithmic.live_events_tx->try_send(heartbeat(2)));
      };
    }
    put(*fixture.rithmic.live_events_tx, c.queued, first_heartbeat);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    coordinator.history_cancel_flags.emplace(HistoryKey{SeriesDefinition{}, 1}, cancel);
    // The sender stays alive during run(), so the loop ends because of the stop flag and not
    // because the command queue was disconnected.
    auto [sender, receiver] = engine_command_queue();
    auto stop = std::make_shared<std::atomic<bool>>(true);

    coordinator.run(receiver, stop);

    EXPECT_EQ(fixture.calls.rithmic_events, c.handled);
    // The stop seen at the top runs no iteration: the publications are the stop's last ones.
    EXPECT_EQ(fixture.calls.rithmic_publications, 1);
    EXPECT_EQ(fixture.calls.hyperliquid_publications, 1);
    // The stop also cancels history loads still in progress. The test shares the flag with the
    // coordinator and can read it after run() has returned.
    EXPECT_TRUE(cancel->load());
    for (auto* queues : {&fixture.rithmic, &fixture.hyperliquid}) {
      const auto requests = queues->take_live_requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_TRUE(std::holds_alternative<LiveStop>(requests[0]));
    }
  }
}

TEST(CoordinatorLoopTest, CommandArrivingWithTheStopIsDroppedUnanswered) {
  Fixture fixture;
  auto coordinator = fixture.coordinator();
  auto [sender, receiver] = engine_command_queue();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [reply_tx, reply_rx] = foundation::reply_channel<ProviderStatesReply>();
  // The last step before the wait sets the stop and queues a command, so the
  // wait returns the command with the stop already set.
  fixture.test_services->on_idle_reconciliation =
      [&stop, &queue = sender,
       reply = std::make_shared<decltype(reply_tx)>(std::move(reply_tx))](EngineCoordinator&) {
        // The stop is set before the command is queued, so the wait that returns this command
        // cannot miss it. The reply end sits behind a shared pointer, which lets a callback with a
        // const call operator move it out.
        stop->store(true);
        ASSERT_TRUE(queue.try_send(EngineCommand{ProviderStatesCommand{std::move(*reply)}}));
      };

  coordinator.run(receiver, stop);

  EXPECT_TRUE(fixture.calls.service_commands.empty());
  const auto reply = reply_rx.try_recv();
  ASSERT_FALSE(reply.has_value());
  // Dropping the command destroys the reply's sending end. The waiting side therefore sees a
  // disconnect instead of an empty channel on which an answer might still arrive.
  EXPECT_EQ(reply.error(), foundation::TryRecvError::Disconnected);
  EXPECT_EQ(fixture.rithmic.take_live_requests().size(), 1u);
}

TEST(CoordinatorLoopTest, CommandsGoToTheirHandlersAndDisconnectEndsWithoutStoppingProviders) {
  Fixture fixture;
  auto coordinator = fixture.coordinator();
  auto [sender, receiver] = engine_command_queue();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [status_tx, status_rx] = foundation::reply_channel<StatusReply>();
  auto [states_tx, states_rx] = foundation::reply_channel<ProviderStatesReply>();
  auto [pull_tx, pull_rx] = foundation::reply_channel<PullReply>();
  // All five commands are queued before run() starts, so their order and the number of iterations
  // do not depend on timing.
  ASSERT_TRUE(sender.try_send(EngineCommand{WakeCommand{}}));
  ASSERT_TRUE(sender.try_send(EngineCommand{ProviderStatesCommand{std::move(states_tx)}}));
  ASSERT_TRUE(sender.try_send(EngineCommand{RegisterConsumerCommand{1, 0, 2, std::move(status_tx)}}));
  ASSERT_TRUE(sender.try_send(EngineCommand{
      HistoryResultCommand{HistoryCompletion{HistoryWindow::latest(), HistoryBatch{}, {}, 1}}}));
  ASSERT_TRUE(sender.try_send(EngineCommand{PullPushedEventsCommand{{}, 1, std::move(pull_tx)}}));
  { auto released = std::move(sender); }

  // The sender was released above while stop remains false. The loop still works through the
  // queued commands and ends once it finds the queue empty and disconnected.
  coordinator.run(receiver, stop);

  // The wake-up is missing from this list and from the client list: it costs an iteration but
  // reaches no handler.
  EXPECT_EQ(fixture.calls.service_commands,
            (std::vector{EngineCommandKind::ProviderStates, EngineCommandKind::PullPushedEvents}));
  EXPECT_EQ(fixture.calls.client_commands, std::vector{EngineCommandKind::RegisterConsumer});
  EXPECT_EQ(fixture.calls.history_results, 1);
  // One iteration per command, the wake-up included, and one that found the queue gone.
  EXPECT_EQ(fixture.calls.idle_reconciliations, 6);
  // A lost command queue is not a stop: neither provider is sent a LiveStop, unlike in the stop
  // tests above.
  EXPECT_TRUE(fixture.rithmic.take_live_requests().empty());
  EXPECT_TRUE(fixture.hyperliquid.take_live_requests().empty());
}

// The price scale is 32 bits wide here but 8 bits in subscription() below. The refresh test uses
// 300 and 256 to go past what a subscription can carry.
ProviderInstrument instrument(std::string provider, std::string id, std::uint32_t price_scale = 2) {
  ProviderInstrument out;
  out.provider = std::move(provider);
  out.instrument_id = id;
  out.provider_symbol = id;
  out.display_symbol = id;
  out.venue_id = "venue";
  // Uses the member, because the provider parameter was moved from a few lines earlier.
  out.entitlement_id = out.provider + "-public";
  out.session_generation = 1;
  out.selection_generation = 1;
  out.price_scale = price_scale;
  out.quantity_scale = 4;
  return out;
}

// The pending list must replace the applied one only if the runtime's queue accepted it. In the
// four other cases both fields keep their values, so a later call can offer the same list again.
TEST(CoordinatorLoopTest, PendingRithmicSelectionsBecomeAppliedOnlyWhenTaken) {
  enum class Queue { Open, Full, Closed, Missing, NoLiveRuntime };
  struct Case {
    const char* name;
    Queue queue;
    bool applied;
  };
  const Case cases[] = {
      {"taken", Queue::Open, true},
      {"queue full", Queue::Full, false},
      {"queue closed", Queue::Closed, false},
      {"no rithmic entry", Queue::Missing, false},
      {"no live runtime", Queue::NoLiveRuntime, false},
  };
  // The two lists name different instruments, so it is visible which of them ended up as the
  // applied one.
  const MarketSelections old_list{MarketSelection{instrument("rithmic", "NQZ6"), {1, 0, 0}}};
  const MarketSelections new_list{MarketSelection{instrument("rithmic", "ESZ6"), {1, 1, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderQueues rithmic(ProviderKind::Rithmic);
    ProviderHandles handles = rithmic.handles();
    if (c.queue == Queue::Full) {
      // Sends until the queue refuses, so the case holds for whatever capacity the queue has.
      while (rithmic.live_requests_tx->try_send(LiveRequest{LiveStop{}})) {
      }
    }
    if (c.queue == Queue::Closed)
      rithmic.live_requests_rx.reset();
    // The request queue itself is open in this case. Only the kind says that nothing live stands
    // behind it, and that must be enough to keep the list pending.
    if (c.queue == Queue::NoLiveRuntime)
      handles.live_kind = ProviderKind::None;
    ProviderHandleTable table;
    if (c.queue != Queue::Missing)
      table.emplace(std::string(market_engine::RITHMIC_PROVIDER), handles);
    EngineCoordinator coordinator(market_engine::MarketEngine{}, std::move(table));
    coordinator.rithmic_selections_applied = old_list;
    coordinator.rithmic_selections_pending = new_list;

    coordinator.offer_pending_rithmic_selections();

    EXPECT_EQ(coordinator.rithmic_selections_applied, c.applied ? new_list : old_list);
    EXPECT_EQ(coordinator.rithmic_selections_pending,
              c.applied ? std::nullopt : std::optional<MarketSelections>(new_list));
    if (c.applied) {
      const auto sent = rithmic.take_live_requests();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(std::get<RithmicSelections>(sent[0]).selections, new_list);
    }
  }
}

RuntimeOrderBook book_of(ProviderInstrument installed) {
  RuntimeOrderBook book;
  book.instrument = std::move(installed);
  return book;
}

// The cadence is stored in seconds, so 5 minutes become 300.
SeriesDefinition hyperliquid_series(std::string coin, std::uint32_t minutes) {
  return SeriesDefinition{"hyperliquid",
                          std::move(coin),
                          "hyperliquid-public",
                          {market_engine::BarCadenceKind::Seconds, minutes * 60},
                          1};
}

// Registers the series as live under its definition. The interval text, such as "5m", is what the
// refresh test expects to find in the candle subscription.
void add_live_series(EngineCoordinator& coordinator, const std::string& coin, std::uint32_t minutes) {
  const auto definition = hyperliquid_series(coin, minutes);
  HyperliquidLiveSeries live;
  live.definition = definition;
  live.provider_symbol = coin;
  live.interval = std::to_string(minutes) + "m";
  coordinator.hyperliquid_live_series.emplace(definition, std::move(live));
}

void install(EngineCoordinator& coordinator, const ProviderInstrument& installed) {
  coordinator.instrument_catalog.emplace(InstrumentKey{installed.provider, installed.instrument_id},
                                         installed);
}

// The scales 2 and 4 are the defaults of instrument(), so the expected entries match instruments
// made without an explicit scale.
LiveSubscription subscription(const std::string& coin, std::uint8_t price_scale = 2) {
  return LiveSubscription{coin, coin, "hyperliquid-public", price_scale, 4};
}

TEST(CoordinatorLoopTest, HyperliquidRefreshSendsTheSortedStateOnceAndAnEmptyOneWhenDemandEnds) {
  Fixture fixture;
  auto coordinator = fixture.coordinator();
  install(coordinator, instrument("hyperliquid", "BTC"));
  install(coordinator, instrument("hyperliquid", "ETH", 300));
  // The 5-minute series goes in before the 1-minute one, while the expected state lists "1m"
  // first.
  add_live_series(coordinator, "BTC", 5);
  add_live_series(coordinator, "BTC", 1);
  add_live_series(coordinator, "ETH", 1);  // scale above 255: left out
  add_live_series(coordinator, "SOL", 1);  // not installed: left out
  // DOGE is not in the catalogue and is still subscribed: an alert brings its own instrument,
  // whereas a live series has to be looked up. XRP has a price scale of 256, one above the 8-bit
  // maximum, and is left out.
  testing::set_active_alerts(coordinator, 7,
                             {instrument("hyperliquid", "DOGE"), instrument("hyperliquid", "BTC"),
                              instrument("hyperliquid", "XRP", 256)});
  // A book of another provider, which must not show up in the Hyperliquid state.
  coordinator.order_books.emplace(InstrumentKey{"rithmic", "ESZ6"}, book_of(instrument("rithmic", "ESZ6")));
  coordinator.order_books.emplace(InstrumentKey{"hyperliquid", "BTC"},
                                  book_of(instrument("hyperliquid", "BTC")));
  coordinator.hyperliquid_subscriptions_dirty = true;

  coordinator.refresh_hyperliquid_subscriptions();

  auto sent = fixture.hyperliquid.take_live_requests();
  ASSERT_EQ(sent.size(), 1u);
  // Candles come from the live series, the second list matches the alert instruments BTC and DOGE
  // in sorted order, and the third holds the one Hyperliquid book.
  const HyperliquidSubscriptionState expected{
      {CandleSubscription{"BTC", "BTC", "hyperliquid-public", 2, 4, "1m"},
       CandleSubscription{"BTC", "BTC", "hyperliquid-public", 2, 4, "5m"}},
      {subscription("BTC"), subscription("DOGE")},
      {subscription("BTC")}};
  EXPECT_EQ(std::get<HyperliquidSubscriptionState>(sent[0]), expected);
  EXPECT_TRUE(coordinator.hyperliquid_subscriptions_active);
  EXPECT_FALSE(coordinator.hyperliquid_subscriptions_dirty);

  // Not marked: nothing is rebuilt.
  coordinator.refresh_hyperliquid_subscriptions();
  EXPECT_TRUE(fixture.hyperliquid.take_live_requests().empty());

  // Takes away all three sources of demand. Leaving one in place would keep the state from
  // becoming empty.
  coordinator.hyperliquid_live_series.clear();
  coordinator.order_books.clear();
  testing::set_active_alerts(coordinator, 7, {});
  // The first round sends the empty state and clears the active flag. The second is marked dirty
  // again, but with an empty state and an inactive runtime it only clears the mark.
  for (int round = 0; round < 2; ++round) {
    coordinator.hyperliquid_subscriptions_dirty = true;
    coordinator.refresh_hyperliquid_subscriptions();
    EXPECT_FALSE(coordinator.hyperliquid_subscriptions_dirty);
    EXPECT_FALSE(coordinator.hyperliquid_subscriptions_active);
  }
  // The empty state goes to the runtime once; the idle runtime is then left alone.
  sent = fixture.hyperliquid.take_live_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<HyperliquidSubscriptionState>(sent[0]), HyperliquidSubscriptionState{});
}

TEST(CoordinatorLoopTest, HyperliquidRefreshKeepsItsMarkOnlyWhileTheRuntimeMayStillTakeTheState) {
  enum class Queue { Full, Closed, Missing, NoLiveRuntime };
  struct Case {
    const char* name;
    Queue queue;
    bool dirty_after;
  };
  // A full queue may drain, and a provider without a live queue keeps the mark too, so the state
  // is built again on a later call. With a closed queue or no provider entry the mark is dropped
  // and the rebuilding stops.
  const Case cases[] = {
      {"queue full", Queue::Full, true},
      {"queue closed", Queue::Closed, false},
      {"no hyperliquid entry", Queue::Missing, false},
      {"no live request queue", Queue::NoLiveRuntime, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderQueues hyperliquid(ProviderKind::Hyperliquid);
    ProviderHandles handles = hyperliquid.handles();
    if (c.queue == Queue::Full) {
      while (hyperliquid.live_requests_tx->try_send(LiveRequest{LiveStop{}})) {
      }
    }
    if (c.queue == Queue::Closed)
      hyperliquid.live_requests_rx.reset();
    if (c.queue == Queue::NoLiveRuntime)
      handles.live_kind = ProviderKind::None;
    ProviderHandleTable table;
    if (c.queue != Queue::Missing)
      table.emplace(std::string(market_engine::HYPERLIQUID_PROVIDER), handles);
    EngineCoordinator coordinator(market_engine::MarketEngine{}, std::move(table));
    install(coordinator, instrument("hyperliquid", "BTC"));
    // One installed series makes the state non-empty. An empty state for an inactive runtime would
    // clear the mark without trying to send, and the cases would no longer differ.
    add_live_series(coordinator, "BTC", 1);
    coordinator.hyperliquid_subscriptions_dirty = true;

    coordinator.refresh_hyperliquid_subscriptions();

    EXPECT_EQ(coordinator.hyperliquid_subscriptions_dirty, c.dirty_after);
    // The runtime accepted nothing in any of the four cases, so it must not count as active, even
    // where the mark was cleared.
    EXPECT_FALSE(coordinator.hyperliquid_subscriptions_active);
  }
}

// The entitlement is the one engine_with_demand() registers for "rithmic", so these definitions
// can be selected there.
SeriesDefinition rithmic_series(std::string instrument_id) {
  return SeriesDefinition{
      "rithmic", std::move(instrument_id), "rithmic-cme", {market_engine::BarCadenceKind::Seconds, 60}, 1};
}

// "rithmic" in session 3; consumer n selects the n-th of `demanded`.
market_engine::MarketEngine engine_with_demand(const std::vector<SeriesDefinition>& demanded) {
  market_engine::MarketEngine engine;
  EXPECT_TRUE(engine.register_provider(
      "rithmic",
      market_engine::ProviderRegistration{"rithmic-cme", market_engine::ReconnectDelay{0, 250'000'000},
                                          market_engine::ProviderCapabilities{true, true, 11}}));
  // History keys in the retry tests carry this session generation. A key with another one, such as
  // 2, belongs to a session that is over.
  EXPECT_TRUE(engine.providers().begin_session("rithmic", 3));
  market_engine::ConsumerId consumer = 0;
  for (const auto& definition : demanded) {
    ++consumer;
    EXPECT_TRUE(engine.register_consumer(1, 0, consumer, 0));
    EXPECT_TRUE(engine.select_series(consumer, 1, definition, 1));
  }
  return engine;
}

TEST(CoordinatorLoopTest, DueRetriesAreResubmittedOneAtATimeInKeyOrder) {
  const auto a = rithmic_series("A");
  const auto b = rithmic_series("B");
  const auto c = rithmic_series("C");
  Fixture fixture;
  auto coordinator = fixture.coordinator(engine_with_demand({a, b, c}));
  const MonotonicInstant now = foundation::MonotonicClock::now();
  // None of the three series is stored yet: parked first loads.
  coordinator.history_retries[{a, 3}] = HistoryRetry{now, 0, HistoryWindow::latest()};
  // Overdue by a second, while the other two are due exactly now. Of the keys a, b and c, the
  // first is passed over as in flight, so b goes out first and c with the next call.
  coordinator.history_retries[{b, 3}] = HistoryRetry{now - 1s, 2, HistoryWindow::latest()};
  coordinator.history_retries[{c, 3}] = HistoryRetry{now, 3, HistoryWindow::latest()};
  // Still in flight: skipped, and stays due.
  coordinator.history_in_flight[{a, 3}] = HistoryWindow::latest();

  coordinator.resubmit_due_history_retry(now);
  EXPECT_EQ(fixture.rithmic.take_history_requests(), (std::vector<HistoryKey>{{b, 3}}));
  // A resubmitted retry stays in the map with its deadline moved on by a second. The key is
  // wrapped in parentheses because the macro would otherwise split its arguments at the comma
  // inside the braces.
  EXPECT_EQ(coordinator.history_retries[(HistoryKey{b, 3})].deadline, now + 1s);
  // The skipped retry keeps its old deadline, so it can go out as soon as its load is no longer in
  // flight.
  EXPECT_EQ(coordinator.history_retries[(HistoryKey{a, 3})].deadline, now);

  coordinator.resubmit_due_history_retry(now);
  EXPECT_EQ(fixture.rithmic.take_history_requests(), (std::vector<HistoryKey>{{c, 3}}));
  // Sending does not remove entries: a, b and c are all still parked.
  EXPECT_EQ(coordinator.history_retries.size(), 3u);
  // Both are in flight now; the first one's answer is still awaited.
  coordinator.resubmit_due_history_retry(now);
  EXPECT_TRUE(fixture.rithmic.take_history_requests().empty());
}

TEST(CoordinatorLoopTest, RetriesThatAreNotDueOrNoLongerWantedAreLeftOrDropped) {
  const auto demanded = rithmic_series("A");
  const MonotonicInstant now = foundation::MonotonicClock::now();
  struct Case {
    const char* name;
    HistoryKey key;
    HistoryRetry retry;
    bool kept;
  };
  // The engine is in session 3 and wants series A only. A key of session 2, a series nobody
  // selects and a provider the engine does not know are dropped. A count of 4 is kept but not
  // sent, whereas the test above still sends one with 3. One nanosecond before the deadline is
  // also too early.
  const Case cases[] = {
      {"session moved on", {demanded, 2}, {now, 0, {}}, false},
      {"series without demand", {rithmic_series("Z"), 3}, {now, 0, {}}, false},
      {"unregistered provider", {hyperliquid_series("BTC", 1), 3}, {now, 0, {}}, false},
      {"cooled down", {demanded, 3}, {now, 4, {}}, true},
      {"not yet due", {demanded, 3}, {now + 1ns, 0, {}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture;
    auto coordinator = fixture.coordinator(engine_with_demand({demanded}));
    coordinator.history_retries[c.key] = c.retry;

    coordinator.resubmit_due_history_retry(now);

    EXPECT_TRUE(fixture.rithmic.take_history_requests().empty());
    ASSERT_EQ(coordinator.history_retries.contains(c.key), c.kept);
    if (c.kept) {
      // A kept retry must be untouched. A moved deadline would mean that it had been treated as
      // sent.
      EXPECT_EQ(coordinator.history_retries[c.key].deadline, c.retry.deadline);
    }
  }
}

TEST(CoordinatorLoopTest, ReleasingTheLastWaiterOfASeriesCancelsItsHistoryOfEveryGeneration) {
  const auto a = rithmic_series("A");
  const auto b = rithmic_series("B");
  EngineCoordinator coordinator(market_engine::MarketEngine{}, {});
  const MonotonicInstant now = foundation::MonotonicClock::now();
  // Consumer 1 waits twice for series A, next to consumer 2, and is the only one waiting for
  // series B. Releasing it must remove both of its entries under A.
  coordinator.history_waiters[a] = {{1, 5, now}, {2, 6, now}, {1, 7, now}};
  coordinator.history_waiters[b] = {{1, 5, now}};
  // The test keeps its own share of each flag, so it can read them even if the coordinator lets go
  // of its copies.
  std::map<HistoryKey, CancelFlag> flags;
  for (const HistoryKey& key : {HistoryKey{a, 2}, HistoryKey{b, 2}, HistoryKey{b, 3}}) {
    flags[key] = std::make_shared<std::atomic<bool>>(false);
    coordinator.history_cancel_flags[key] = flags[key];
  }

  coordinator.release_consumer_series(1);

  // Series B loses its last waiter and its whole entry goes, so no empty list stays behind under
  // its key.
  ASSERT_EQ(coordinator.history_waiters.size(), 1u);
  EXPECT_EQ(coordinator.history_waiters.at(a), (std::vector<HistoryWaiter>{{2, 6, now}}));
  EXPECT_FALSE(flags.at({a, 2})->load());
  // Waiters are kept per series but flags per series and generation, so the loads of generations 2
  // and 3 are both cancelled. The flag of series A stays clear because consumer 2 still waits for
  // it.
  EXPECT_TRUE(flags.at({b, 2})->load());
  EXPECT_TRUE(flags.at({b, 3})->load());

  // Now the last waiter of series A leaves, and the flag that survived the first release is set.
  coordinator.release_consumer_series(2);
  EXPECT_TRUE(coordinator.history_waiters.empty());
  EXPECT_TRUE(flags.at({a, 2})->load());
}

}  // namespace
}  // namespace torvelane::market_runtime
