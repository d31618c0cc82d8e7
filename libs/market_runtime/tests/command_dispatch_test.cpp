/*
 * Drives engine commands on the test's own thread and checks both the replies and the state they
 * leave behind. All tests but the last build a Fixture, whose helpers send a command through
 * call() to the service or the client dispatcher; the tests then read the coordinator's maps, the
 * consumers' outboxes and the requests queued for the test providers. Reading an outbox or a
 * request queue empties it, so the order of the reads decides which step an event is counted for.
 * The last test sends its commands through a MarketEngineClient to a started engine with test
 * runtimes.
 */
#include "market_runtime/command_dispatch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/deadline.hpp"
#include "market_runtime/consumer_history.hpp"
#include "market_runtime/consumer_pushes.hpp"
#include "market_runtime/engine_coordinator.hpp"
#include "market_runtime/engine_shutdown.hpp"
#include "market_runtime/engine_start.hpp"
#include "market_runtime/history_submission.hpp"
#include "market_runtime/market_engine_client.hpp"
#include "market_runtime/provider_event_handling.hpp"
#include "market_runtime/realtime.hpp"
#include "market_runtime/runtime_failure_slot.hpp"
#include "market_runtime/session_transitions.hpp"
#include "test_runtimes.hpp"
#include "test_services.hpp"

namespace torvelane::market_runtime {
namespace {

using namespace std::chrono_literals;
using market_engine::BarCadenceKind;
using market_engine::ClientId;
using market_engine::ConsumerId;
using market_engine::ProviderInstrument;
using market_engine::SeriesDefinition;

// The defaults fit the session 9 that the Fixture begins, so a plain btc() installs as current.
// Tests pass a higher session or selection to play a newer install, and a lower one to play a
// stale one.
ProviderInstrument btc(std::uint64_t session = 9, std::uint64_t selection = 1) {
  ProviderInstrument out;
  out.provider = "hyperliquid";
  out.instrument_id = "BTC";
  out.provider_symbol = "BTC";
  out.display_symbol = "BTC-USD";
  out.venue_id = "hyperliquid";
  out.entitlement_id = "hyperliquid-public";
  out.session_generation = session;
  out.selection_generation = selection;
  out.price_scale = 1;
  out.quantity_scale = 5;
  return out;
}

// Provider, instrument and entitlement equal those of btc(), so the series belongs to the
// instrument the Fixture installs. Passing 300 gives a second series of that same instrument.
SeriesDefinition minutes(std::uint32_t seconds = 60) {
  return SeriesDefinition{"hyperliquid", "BTC", "hyperliquid-public", {BarCadenceKind::Seconds, seconds}, 1};
}

// Decides the route in call(). A service kind that is left out here would go to the client
// dispatcher and be answered with WRONG_DISPATCHER, as the deliberate misrouting of an
// AttachClientCommand further down shows.
bool is_service(EngineCommandKind kind) {
  return kind == EngineCommandKind::ProviderStates || kind == EngineCommandKind::AttachClient ||
         kind == EngineCommandKind::DetachClient || kind == EngineCommandKind::PullPushedEvents;
}

// Dispatches one command as the coordinator loop does and returns its reply,
// checking that exactly one came and that the reply channel was released.
template <typename Reply, typename Build>
Reply call(EngineCoordinator& c, Build build, bool to_client_dispatch = false) {
  auto channel = foundation::reply_channel<Reply>();
  // The build callback moves the sending half into the command, so this function keeps just the
  // receiving half. That is what lets the check below tell a released sender from one that is
  // still held.
  EngineCommand sent{build(std::move(channel.first))};
  if (is_service(sent.kind()) && !to_client_dispatch)
    dispatch_service_command(c, std::move(sent));
  else
    dispatch_client_command(c, std::move(sent));
  auto reply = channel.second.try_recv();
  EXPECT_TRUE(reply) << "no reply";
  // The dispatch has consumed the command by now. A second receive must therefore report
  // Disconnected; an empty but connected channel would mean that some part of the coordinator
  // still holds the sender.
  const auto again = channel.second.try_recv();
  EXPECT_FALSE(again);
  if (!again) {
    EXPECT_EQ(again.error(), foundation::TryRecvError::Disconnected);
  }
  // A missing reply becomes a failed one, so the caller's own checks run on and report it instead
  // of reading a value that is not there. Reply must be constructible from a string failure for
  // this.
  if (!reply)
    return Reply(foundation::fail(std::string("no reply")));
  return std::move(reply).value();
}

// Success becomes the empty string, so a single comparison covers both outcomes: the table of
// install cases writes an empty error where the install must succeed.
std::string error_of(const StatusReply& reply) {
  return reply ? std::string() : reply.error();
}

// The identity is the one field set, because it is what the pull tests compare to tell events
// apart and to check their order.
FiredPriceAlert fired(std::string identity) {
  FiredPriceAlert out;
  out.identity = std::move(identity);
  return out;
}

// Hyperliquid registered in session 9 with BTC installed and a history queue;
// clients 1 and 2 attached; consumer 10 of client 1 and 20 of client 2.
struct Fixture {
  Fixture()
      : hyperliquid(ProviderKind::Hyperliquid),
        catalogue(foundation::bounded_channel<CatalogueRequest>(2)),
        catalogue_sender(std::move(catalogue.first)) {
    EXPECT_TRUE(coordinator.engine.register_provider(
        "hyperliquid", market_engine::ProviderRegistration{
                           "hyperliquid-public", market_engine::ReconnectDelay{0, 250'000'000},
                           market_engine::ProviderCapabilities{true, true, 11}}));
    // The session begun here has the generation that btc() carries by default. State 2 is what the
    // stored-bars cases below call streaming; they set 1 for connecting.
    EXPECT_TRUE(coordinator.engine.providers().begin_session("hyperliquid", 9));
    EXPECT_TRUE(coordinator.engine.providers().set_session_state("hyperliquid", 9, 2));
    ProviderHandles handles = hyperliquid.handles();
    // The handle table keeps a pointer to a member of this fixture, so a Fixture has to stay where
    // it was built for as long as the coordinator may send catalogue requests.
    handles.catalogue_requests = &catalogue_sender;
    coordinator.providers.emplace("hyperliquid", handles);
    EXPECT_TRUE(coordinator.install_provider_instrument(btc()));
    // Clients come before consumers: enrolling a consumer for a client that is not attached is
    // refused with CLIENT_MUST_ATTACH.
    for (ClientId client : {1, 2})
      EXPECT_TRUE(attach(client));
    EXPECT_TRUE(enrol(1, 10));
    EXPECT_TRUE(enrol(2, 20));
  }

  // Attaches without a doorbell, so ring_clients_with_news has nothing to ring for these clients.
  // The doorbell test builds its own command with one.
  StatusReply attach(ClientId client) {
    return call<StatusReply>(coordinator, [&](auto r) {
      return AttachClientCommand{client, std::move(r), nullptr};
    });
  }
  StatusReply enrol(ClientId client, ConsumerId consumer) {
    return call<StatusReply>(coordinator, [&](auto r) {
      return RegisterConsumerCommand{client, 77, consumer, std::move(r)};
    });
  }
  // The generation numbers the consumer's selections: a repeat of the current one is accepted with
  // the same streams and stale with others. Of the stream sets used here, 9 and 11 bring an order
  // book into being for the instrument, while 1 does not.
  StatusReply select(ClientId client, ConsumerId consumer, std::uint64_t generation,
                     market_engine::StreamSet streams, SeriesDefinition series = minutes()) {
    return call<StatusReply>(coordinator, [&](auto r) {
      return SelectSeriesCommand{client, consumer, generation, std::move(series), streams, std::move(r)};
    });
  }
  // A suspension of 1 suspends the consumer and 0 resumes it.
  StatusReply flag(ClientId client, ConsumerId consumer, std::uint8_t suspension) {
    return call<StatusReply>(coordinator, [&](auto r) {
      return SetConsumerFlagCommand{client, consumer, suspension, std::move(r)};
    });
  }
  // Changes the streams of the selection that is already there. A generation other than the
  // current one is answered with success and changes nothing, so a test has to look at the
  // consumer's streams and not just at the reply.
  StatusReply demand(ClientId client, ConsumerId consumer, std::uint64_t generation,
                     market_engine::StreamSet streams) {
    return call<StatusReply>(coordinator, [&](auto r) {
      return SetStreamDemandCommand{client, consumer, generation, streams, std::move(r)};
    });
  }
  PullReply pull(ClientId client, std::vector<ConsumerCredit> credits) {
    return call<PullReply>(coordinator, [&](auto r) {
      return PullPushedEventsCommand{std::move(credits), client, std::move(r)};
    });
  }
  // Every event of the consumer's outbox, in drain order.
  std::vector<OutboxEvent> take(ConsumerId consumer) {
    std::vector<OutboxEvent> events;
    // Asking with at() makes a consumer without an outbox throw instead of passing for one whose
    // outbox is empty. What is taken is gone, so the next call shows just what came since.
    auto& outbox = coordinator.outboxes.at(consumer);
    while (auto event = outbox.take_next())
      events.push_back(std::move(*event));
    return events;
  }
  // Three consecutive minutes of BTC stored under `session`.
  void store_bars(std::uint64_t session) {
    std::vector<market_engine::CanonicalBar> bars;
    for (std::uint64_t sequence = 1; sequence <= 3; ++sequence) {
      // Sequences 1 to 3 give the opens 1'705'309'260, 1'705'309'320 and 1'705'309'380, which are
      // whole minutes, as a 60-second series needs.
      const std::int64_t open = 1'705'309'200 + static_cast<std::int64_t>(sequence) * 60;
      bars.push_back({sequence, open, open * market_engine::NANOS_PER_SECOND, 10, 10, 10, 10, 1});
    }
    ASSERT_TRUE(coordinator.engine.install_series_snapshot(session, minutes(), 1, 5, std::move(bars)));
  }
  // Every event of the consumer's outbox, in drain order, as kinds.
  std::vector<PushedEventKind> drain(ConsumerId consumer) {
    std::vector<PushedEventKind> kinds;
    auto& outbox = coordinator.outboxes.at(consumer);
    while (auto event = outbox.take_next())
      kinds.push_back(event->kind());
    return kinds;
  }

  // Holds the receiving ends of the provider's queues, where the tests read what the coordinator
  // asked for. A test resets one of them to play a worker that is gone.
  testing::ProviderQueues hyperliquid;
  // The constructor gives this channel room for two requests and no code here empties it in
  // passing, which is what makes the third search of the full-queue test fail.
  std::pair<foundation::Sender<CatalogueRequest>, foundation::Receiver<CatalogueRequest>> catalogue;
  DoorbellSender<CatalogueRequest> catalogue_sender;
  // Declared last and so destroyed first: its provider table refers to catalogue_sender and to the
  // queues above, which must still exist until it is gone.
  EngineCoordinator coordinator{market_engine::MarketEngine{}, {}};
};

TEST(ServiceCommandsTest, AttachDetachAndProviderStates) {
  Fixture f;
  EXPECT_EQ(error_of(f.attach(1)), CLIENT_ALREADY_ATTACHED);
  EXPECT_EQ(f.coordinator.attached_clients.size(), 2u);
  EXPECT_EQ(error_of(f.enrol(3, 30)), CLIENT_MUST_ATTACH);
  // The refusal has to come before anything is created, or an outbox without an owner would stay
  // behind.
  EXPECT_FALSE(f.coordinator.outboxes.contains(30));

  const auto states =
      call<ProviderStatesReply>(f.coordinator, [](auto r) { return ProviderStatesCommand{std::move(r)}; });
  ASSERT_TRUE(states);
  ASSERT_EQ(states->providers.size(), 1u);
  EXPECT_EQ(states->providers[0].provider, "hyperliquid");
  EXPECT_EQ(states->attached_clients, 2u);

  // A client that never attached: success, nothing removed.
  EXPECT_TRUE(call<StatusReply>(f.coordinator, [&](auto r) { return DetachClientCommand{5, std::move(r)}; }));
  EXPECT_EQ(f.coordinator.outboxes.size(), 2u);

  ASSERT_TRUE(f.enrol(1, 11));
  // No bars are stored, so this selection leaves a waiter for the history. Without it the check
  // for empty history_waiters after the detach would prove nothing.
  ASSERT_TRUE(f.select(1, 11, 1, 1));
  // The pending entries are written straight into the maps, the search under consumer 11 and the
  // selection under consumer 10. The detach passes only if it clears up after both of the client's
  // consumers.
  f.coordinator.pending_instrument_searches[{11, "hyperliquid"}] = 4;
  f.coordinator.pending_instrument_selections[{10, "hyperliquid"}] = 5;
  ASSERT_TRUE(f.coordinator.replace_price_alerts(10, {PriceAlert{btc(), "a", 100}}));
  EXPECT_TRUE(call<StatusReply>(f.coordinator, [&](auto r) { return DetachClientCommand{1, std::move(r)}; }));
  EXPECT_EQ(f.coordinator.attached_clients, (std::set<ClientId>{2}));
  for (ConsumerId consumer : {10, 11}) {
    EXPECT_FALSE(f.coordinator.outboxes.contains(consumer));
    EXPECT_FALSE(f.coordinator.consumer_owners.contains(consumer));
    EXPECT_EQ(f.coordinator.engine.find_consumer(consumer), nullptr);
  }
  EXPECT_TRUE(f.coordinator.pending_instrument_searches.empty());
  EXPECT_TRUE(f.coordinator.pending_instrument_selections.empty());
  EXPECT_TRUE(f.coordinator.price_alert_index.empty());
  EXPECT_TRUE(f.coordinator.history_waiters.empty());
  // Consumer 10 went with its client, yet naming it is still refused and not treated as an empty
  // outbox.
  const auto foreign = f.pull(2, {{10, 1}});
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), CONSUMER_NOT_OWNED_BY_CLIENT);
}

TEST(ServiceCommandsTest, AClientWithADoorbellIsRungOnceForWaitingEventsUntilItPullsAgain) {
  Fixture f;
  auto news = std::make_shared<QueueDoorbell>();
  // A deadline of zero makes this a poll. A successful wait also uses the ring up, so a later true
  // needs a new ring; the checks for not being rung twice rest on that.
  const auto rung = [&] {
    return news->wait_until(foundation::Deadline::after(std::chrono::milliseconds(0)));
  };
  ASSERT_TRUE(call<StatusReply>(f.coordinator, [&](auto r) {
    return AttachClientCommand{3, std::move(r), news};
  }));
  ASSERT_TRUE(f.enrol(3, 30));
  f.drain(30);
  f.coordinator.ring_clients_with_news();
  EXPECT_FALSE(rung()) << "nothing waits";

  // Another client's event is none of its business.
  push_engine_error(f.coordinator, 20, "elsewhere");
  f.coordinator.ring_clients_with_news();
  EXPECT_FALSE(rung());

  push_engine_error(f.coordinator, 30, "waiting");
  f.coordinator.ring_clients_with_news();
  EXPECT_TRUE(rung());
  f.coordinator.ring_clients_with_news();
  EXPECT_FALSE(rung()) << "rung again before the client pulled";
  // A pull that leaves the event behind (no credit) makes it news again.
  ASSERT_EQ(f.pull(3, {{30, 0}})->size(), 0u);
  f.coordinator.ring_clients_with_news();
  EXPECT_TRUE(rung());
  // Credit 1 takes the one event that was left, so there is nothing to ring for afterwards. The
  // earlier pull with credit 0 left it in place and so made the client due for another ring.
  ASSERT_EQ(f.pull(3, {{30, 1}})->size(), 1u);
  f.coordinator.ring_clients_with_news();
  EXPECT_FALSE(rung());

  // An error for every pane of the client rings as well; a detached client
  // is forgotten.
  f.coordinator.client_engine_errors[3] = "for all";
  f.coordinator.ring_clients_with_news();
  EXPECT_TRUE(rung());
  EXPECT_TRUE(call<StatusReply>(f.coordinator, [&](auto r) { return DetachClientCommand{3, std::move(r)}; }));
  EXPECT_FALSE(f.coordinator.client_news.contains(3));
}

// A pull goes round the consumers in ascending id and takes one event from each per round while
// credit and events last. With credits of 5 for consumer 11 and 1 for consumer 10, the first round
// gives a0 and b0; 10 is then spent, and two more rounds give b1 and b2. The order of the credit
// list does not matter, and a consumer named twice gets the larger credit, not the sum.
TEST(ServiceCommandsTest, PullsInterleaveConsumersInAscendingIdWithinTheirCredits) {
  struct Case {
    const char* name;
    std::vector<ConsumerCredit> credits;
    ClientId client;
    std::vector<std::pair<ConsumerId, std::string>> expected;
    std::string error;
  };
  const auto events = [](std::vector<std::pair<ConsumerId, std::string>> list) { return list; };
  const Case cases[] = {
      {"credit 1 and 5", {{11, 5}, {10, 1}}, 1, events({{10, "a0"}, {11, "b0"}, {11, "b1"}, {11, "b2"}}), ""},
      {"repeated consumer keeps the larger credit",
       {{10, 2}, {10, 1}},
       1,
       events({{10, "a0"}, {10, "a1"}}),
       ""},
      {"repeated consumer, the larger credit later",
       {{10, 1}, {11, 1}, {10, 2}},
       1,
       events({{10, "a0"}, {11, "b0"}, {10, "a1"}}),
       ""},
      {"empty list", {}, 1, {}, ""},
      {"credits all zero", {{10, 0}, {11, 0}}, 1, {}, ""},
      {"a foreign consumer after a valid one",
       {{10, 3}, {20, 0}},
       1,
       {},
       std::string(CONSUMER_NOT_OWNED_BY_CLIENT)},
      {"client not attached", {}, 4, {}, std::string(CLIENT_NOT_ATTACHED)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A successful pull takes events out, so each case starts from a new fixture with three events
    // in either outbox.
    Fixture f;
    ASSERT_TRUE(f.enrol(1, 11));
    for (int i = 0; i < 3; ++i) {
      f.coordinator.outboxes.at(10).push_price_alert(fired("a" + std::to_string(i)));
      f.coordinator.outboxes.at(11).push_price_alert(fired("b" + std::to_string(i)));
    }
    const auto pulled = f.pull(c.client, c.credits);
    // A refused pull must take nothing at all. Consumer 10 is named first with credit 3, yet its
    // three events stay because consumer 20 belongs to client 2; a credit of 0 does not excuse the
    // foreign name.
    if (!c.error.empty()) {
      ASSERT_FALSE(pulled);
      EXPECT_EQ(pulled.error(), c.error);
      EXPECT_EQ(f.coordinator.outboxes.at(10).alert_queue_size(), 3u);
      continue;
    }
    ASSERT_TRUE(pulled) << pulled.error();
    std::vector<std::pair<ConsumerId, std::string>> got;
    for (const PushedMarketEvent& event : *pulled)
      got.emplace_back(event.consumer, std::get<FiredPriceAlert>(event.event.payload).identity);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ServiceCommandsTest, APullReturnsAtMost256Events) {
  Fixture f;
  // The identities have to differ, since an outbox keeps one event per alert identity; with a
  // single one there would be no 300 events to cap.
  for (int i = 0; i < 300; ++i)
    f.coordinator.outboxes.at(10).push_price_alert(fired("a" + std::to_string(i)));
  // The credit covers all 300 events, so it is the cap that ends the pull: 256 are returned and
  // 300 - 256 = 44 stay queued for the next one.
  const auto pulled = f.pull(1, {{10, 300}});
  ASSERT_TRUE(pulled);
  EXPECT_EQ(pulled->size(), PULL_EVENTS_MAX);
  EXPECT_EQ(f.coordinator.outboxes.at(10).alert_queue_size(), 44u);
}

// An engine error for every pane reaches each attached client once, under no
// consumer and ahead of its consumers' events, and only a pull with room
// takes it; one for a consumer waits in its outbox, the newest text winning.
TEST(ServiceCommandsTest, EngineErrorsGoToEveryClientOrToTheirConsumer) {
  Fixture f;
  // Consumer 0 addresses the engine as a whole, and the error is then kept for each attached
  // client separately: client 1 taking its own later does not use up that of client 2.
  push_engine_error(f.coordinator, 0, "catalogue degraded");
  push_engine_error(f.coordinator, 10, "older");
  push_engine_error(f.coordinator, 10, "queue recovery failed");
  // No consumer 99 is registered, so this text must vanish. The exact sizes of the pulls below
  // would show it if it turned up for another consumer or for a client.
  push_engine_error(f.coordinator, 99, "nobody");
  // A payload of another type is rendered as its kind, so a failed comparison names what came
  // instead.
  const auto text_of = [](const PushedMarketEvent& event) {
    const auto* error = std::get_if<EngineErrorEvent>(&event.event.payload);
    return error != nullptr
               ? error->text
               : std::string("<kind ") + std::to_string(static_cast<int>(event.event.kind())) + ">";
  };
  // An empty credit list leaves no room for any event. Two such pulls in a row show that the error
  // is neither handed out nor lost before the pull with credit 4 takes it.
  ASSERT_TRUE(f.pull(1, {}));
  EXPECT_TRUE(f.pull(1, {})->empty());
  const auto first = f.pull(1, {{10, 4}});
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0].consumer, 0u);
  EXPECT_EQ((*first)[0].event.kind(), PushedEventKind::EngineError);
  EXPECT_EQ(text_of((*first)[0]), "catalogue degraded");
  EXPECT_EQ((*first)[1].consumer, 10u);
  EXPECT_EQ(text_of((*first)[1]), "queue recovery failed");
  EXPECT_TRUE(f.pull(1, {{10, 4}})->empty());
  const auto other = f.pull(2, {{20, 4}});
  ASSERT_TRUE(other);
  ASSERT_EQ(other->size(), 1u);
  EXPECT_EQ(other->front().consumer, 0u);
  EXPECT_EQ(text_of(other->front()), "catalogue degraded");
}

// A consumer of client 1 with depth demand, suspended, with everything a
// foreign command could touch in place.
TEST(ClientCommandsTest, CommandsOnAnotherClientsConsumerAreRefusedAndChangeNothing) {
  Fixture f;
  ASSERT_TRUE(f.select(1, 10, 3, 9));
  ASSERT_TRUE(f.coordinator.order_books.contains({"hyperliquid", "BTC"}));
  // Suspending takes the order book away although the streams stay at 9. A foreign resume that got
  // through would bring the book back, and the check for empty order_books after each command
  // would catch it.
  ASSERT_TRUE(f.flag(1, 10, 1));
  ASSERT_TRUE(f.coordinator.order_books.empty());
  ASSERT_TRUE(f.coordinator.replace_price_alerts(10, {PriceAlert{btc(), "kept", 100}}));
  f.drain(10);
  f.coordinator.outboxes.at(10).push_price_alert(fired("queued"));

  using Send = std::function<std::string(Fixture&)>;
  const auto status = [](const StatusReply& reply) { return error_of(reply); };
  // Apart from the client the commands fit consumer 10: the demand and the visible range repeat
  // its generation 3, and the selection moves on to 4. A refusal can therefore not be put down to
  // a stale generation.
  const std::pair<const char*, Send> commands[] = {
      {"release",
       [&](Fixture& x) {
         return status(call<StatusReply>(x.coordinator, [&](auto r) {
           return ReleaseConsumerCommand{2, 10, std::move(r)};
         }));
       }},
      {"visible history",
       [&](Fixture& x) {
         return status(call<StatusReply>(x.coordinator, [&](auto r) {
           return RequestVisibleHistoryCommand{2, 10, 3, 0, 60, std::move(r)};
         }));
       }},
      {"resume", [&](Fixture& x) { return status(x.flag(2, 10, 0)); }},
      {"suspend", [&](Fixture& x) { return status(x.flag(2, 10, 1)); }},
      {"stream demand", [&](Fixture& x) { return status(x.demand(2, 10, 3, 1)); }},
      {"select", [&](Fixture& x) { return status(x.select(2, 10, 4, 1)); }},
      {"search",
       [&](Fixture& x) {
         return status(call<StatusReply>(x.coordinator, [&](auto r) {
           return SearchProviderInstrumentsCommand{{"hyperliquid", "BTC", 10, 1, 10}, 2, std::move(r)};
         }));
       }},
      {"instrument selection",
       [&](Fixture& x) {
         return status(call<StatusReply>(x.coordinator, [&](auto r) {
           return SelectProviderInstrumentCommand{
               {"hyperliquid", "BTC", "BTC", "hyperliquid", 10, 1, 1}, 2, std::move(r)};
         }));
       }},
      {"alerts",
       [&](Fixture& x) {
         return status(call<StatusReply>(x.coordinator, [&](auto r) {
           return ReplacePriceAlertsCommand{{}, 2, 10, std::move(r)};
         }));
       }},
      {"take one event",
       [&](Fixture& x) {
         const auto reply = call<ConsumerQueryReply>(x.coordinator, [&](auto r) {
           return ConsumerQueryCommand{2, 10, std::move(r)};
         });
         return reply ? std::string() : reply.error();
       }},
  };
  // One fixture serves the whole list, and the full state is compared after each command, so the
  // trace names the first command that changed something.
  for (const auto& [name, send] : commands) {
    SCOPED_TRACE(name);
    EXPECT_EQ(send(f), CONSUMER_NOT_OWNED);
    const market_engine::ConsumerEntry* entry = f.coordinator.engine.find_consumer(10);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->suspension, 1);
    EXPECT_EQ(entry->selection_generation, 3u);
    EXPECT_EQ(entry->streams, market_engine::StreamSet{9});
    EXPECT_TRUE(f.coordinator.order_books.empty());
    const ConsumerOutbox& outbox = f.coordinator.outboxes.at(10);
    EXPECT_TRUE(outbox.slot_empty(OutboxSlot::OrderBook));
    EXPECT_EQ(outbox.series_queue_size(), 0u);
    // The event queued before the loop must still be there; the foreign request to take one event
    // is the command that would remove it.
    EXPECT_EQ(outbox.alert_queue_size(), 1u);
    EXPECT_EQ(f.coordinator.price_alert_index.size(), 1u);
    EXPECT_TRUE(f.coordinator.pending_instrument_searches.empty());
    EXPECT_TRUE(f.coordinator.pending_instrument_selections.empty());
    // An accepted search or instrument selection would have put a request into this queue, so the
    // refusal must come before the provider is asked.
    EXPECT_FALSE(f.catalogue.second.try_recv());
  }
  // A foreign resume of an active consumer must not refill its order-book slot.
  ASSERT_TRUE(f.enrol(1, 11));
  ASSERT_TRUE(f.select(1, 11, 1, 9));
  f.drain(11);
  EXPECT_EQ(error_of(f.flag(2, 11, 0)), CONSUMER_NOT_OWNED);
  EXPECT_TRUE(f.coordinator.outboxes.at(11).slot_empty(OutboxSlot::OrderBook));

  const auto zero = call<StatusReply>(f.coordinator, [&](auto r) {
    return SearchProviderInstrumentsCommand{{"hyperliquid", "BTC", 0, 1, 10}, 1, std::move(r)};
  });
  // Consumer 0 belongs to nobody either, so this answer also fixes the order of the checks: the
  // identity is tested before the ownership.
  EXPECT_EQ(error_of(zero), IDENTITY_MUST_BE_NON_ZERO);
  // A service command handed to the client dispatch is still answered.
  EXPECT_EQ(error_of(call<StatusReply>(
                f.coordinator,
                [&](auto r) {
                  return AttachClientCommand{9, std::move(r), nullptr};
                },
                true)),
            WRONG_DISPATCHER);
  // The refusal must do none of the command's work, so client 9 is not attached by the way.
  EXPECT_FALSE(f.coordinator.attached_clients.contains(9));
}

TEST(ClientCommandsTest, ReleaseDropsWhatTheConsumerHeldAndARegistrationStartsAfresh) {
  Fixture f;
  ASSERT_TRUE(f.select(1, 10, 1, 1));
  ASSERT_EQ(f.coordinator.history_waiters.size(), 1u);
  ASSERT_TRUE(call<StatusReply>(f.coordinator, [&](auto r) {
    return SearchProviderInstrumentsCommand{{"hyperliquid", "BTC", 10, 7, 10}, 1, std::move(r)};
  }));
  // The entry is keyed by consumer and provider and holds the id of the request, here 7, which is
  // how an answer can be matched to the newest search.
  EXPECT_EQ(f.coordinator.pending_instrument_searches.at({10, "hyperliquid"}), 7u);
  ASSERT_TRUE(call<StatusReply>(f.coordinator, [&](auto r) {
    return ReplacePriceAlertsCommand{{PriceAlert{btc(), "a", 100}}, 1, 10, std::move(r)};
  }));

  EXPECT_TRUE(call<StatusReply>(f.coordinator, [&](auto r) {
    return ReleaseConsumerCommand{1, 10, std::move(r)};
  }));
  EXPECT_EQ(f.coordinator.engine.find_consumer(10), nullptr);
  EXPECT_FALSE(f.coordinator.outboxes.contains(10));
  EXPECT_FALSE(f.coordinator.consumer_owners.contains(10));
  EXPECT_TRUE(f.coordinator.pending_instrument_searches.empty());
  EXPECT_TRUE(f.coordinator.price_alert_index.empty());
  EXPECT_TRUE(f.coordinator.history_waiters.empty());

  ASSERT_TRUE(f.enrol(1, 10));
  // The id is used again, but the outbox is a new one: none of the events that the earlier
  // selection left undelivered may reach the new consumer.
  EXPECT_TRUE(f.drain(10).empty());
  const auto none = call<ConsumerQueryReply>(f.coordinator, [&](auto r) {
    return ConsumerQueryCommand{1, 10, std::move(r)};
  });
  ASSERT_TRUE(none);
  // Nothing waiting is a success without an event, which a client can tell from the refusal it
  // gets for a consumer it does not own.
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_EQ(error_of(f.enrol(1, 10)), "consumer 10 is already registered");
}

TEST(SelectionTest, ConsumersWithoutBarsWaitOnOneHistoryRequest) {
  Fixture f;
  ASSERT_TRUE(f.enrol(1, 11));
  ASSERT_TRUE(f.select(1, 10, 1, 1));
  ASSERT_TRUE(f.select(1, 11, 1, 1));
  // Both selections lead to the same key of series and session, so the second consumer joins the
  // waiters and no second request goes out. Taking the requests here also empties the queue for
  // the check after the release.
  EXPECT_EQ(f.hyperliquid.take_history_requests(), (std::vector<HistoryKey>{{minutes(), 9}}));
  const auto& waiters = f.coordinator.history_waiters.at(minutes());
  ASSERT_EQ(waiters.size(), 2u);
  EXPECT_EQ(waiters[0].consumer_id, 10u);
  EXPECT_EQ(waiters[1].consumer_id, 11u);
  // Provider state first, then the waiting state.
  const auto pulled = f.pull(1, {{10, 5}});
  ASSERT_TRUE(pulled);
  ASSERT_EQ(pulled->size(), 2u);
  EXPECT_EQ((*pulled)[0].event.kind(), PushedEventKind::ProviderState);
  const auto& waiting = std::get<RealtimeState>((*pulled)[1].event.payload);
  EXPECT_EQ(waiting.phase, SERIES_NOT_STORED);
  EXPECT_EQ(waiting.selection_generation, 1u);

  // The same selection again is accepted and starts the view afresh; another
  // stream set under the same generation is stale.
  EXPECT_TRUE(f.select(1, 10, 1, 1));
  // The repeat hands out the provider state and the waiting state once more, so a client may
  // select again to get its view from the beginning.
  EXPECT_EQ(f.drain(10).size(), 2u);
  EXPECT_EQ(error_of(f.select(1, 10, 1, 3)), "consumer generation is stale");

  ASSERT_TRUE(call<StatusReply>(f.coordinator, [&](auto r) {
    return ReleaseConsumerCommand{1, 10, std::move(r)};
  }));
  // The release removes the waiter of consumer 10 and nothing else. Consumer 11 still waits on the
  // request that is already out, so none is sent in its place.
  ASSERT_EQ(f.coordinator.history_waiters.at(minutes()).size(), 1u);
  EXPECT_EQ(f.coordinator.history_waiters.at(minutes())[0].consumer_id, 11u);
  EXPECT_TRUE(f.hyperliquid.take_history_requests().empty());

  // Visible history: stale generations are answered and start nothing.
  EXPECT_TRUE(call<StatusReply>(
      f.coordinator, [&](auto r) { return RequestVisibleHistoryCommand{1, 11, 7, 0, 60, std::move(r)}; }));
  // The request named generation 7 while consumer 11 is at 1. It was answered with success, so the
  // range that was not recorded is the evidence that it was ignored.
  EXPECT_FALSE(f.coordinator.engine.find_consumer(11)->visible_range);
  ASSERT_TRUE(f.enrol(1, 12));
  // Being registered is not enough: a consumer that has never selected a series has no generation
  // to be stale against, and gets an error instead of a silent success.
  EXPECT_EQ(error_of(call<StatusReply>(
                f.coordinator,
                [&](auto r) { return RequestVisibleHistoryCommand{1, 12, 1, 0, 60, std::move(r)}; })),
            "consumer 12 has no series demand");
}

// The snapshot and the state that came with it, from one drain.
struct Delivered {
  std::size_t snapshots = 0;
  std::optional<RealtimeState> state;
};

// Counts the snapshots but keeps just the last realtime state, which is the one a pane would end
// up showing.
Delivered delivered(const std::vector<OutboxEvent>& events) {
  Delivered out;
  for (const OutboxEvent& event : events) {
    if (std::holds_alternative<market_engine::SnapshotPublication>(event.payload))
      ++out.snapshots;
    else if (const auto* state = std::get_if<RealtimeState>(&event.payload))
      out.state = *state;
  }
  return out;
}

TEST(SelectionTest, StoredBarsAreDeliveredWithTheirPhaseAtSelectionAndAgainOnResume) {
  struct Case {
    const char* name;
    // The session is not streaming yet, so the handed-over series is not live.
    bool connecting;
    // The bars are of the session before the current one.
    bool older_session;
    std::uint32_t selected_phase;
    std::optional<std::string> selected_text;
  };
  // Nothing demanded the stored series before the selection, nor while the
  // consumer was away: its bars are shown at the selection, but not as live
  // before the latest history has replaced them. At the resume they lack
  // the time the consumer was away: the history's install hands them over,
  // and meanwhile the pane is told they are being refreshed.
  const Case cases[] = {
      {"bars of this session, streaming", false, false, SNAPSHOT_DELIVERED, std::nullopt},
      {"bars of this session, connecting", true, false, SNAPSHOT_DELIVERED, std::nullopt},
      {"bars of an older session", false, true, SERIES_STORED, std::string(REFRESHING_PROVIDER_COVERAGE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.store_bars(9);
    std::uint64_t session = 9;
    // The bars went in under session 9 above. Beginning session 10 afterwards is what makes them
    // older, and its state is set to streaming so that the age of the bars is the sole difference
    // from the first case.
    if (c.older_session) {
      session = 10;
      ASSERT_TRUE(f.coordinator.engine.providers().begin_session("hyperliquid", session));
      ASSERT_TRUE(f.coordinator.engine.providers().set_session_state("hyperliquid", session, 2));
    }
    if (c.connecting) {
      ASSERT_TRUE(f.coordinator.engine.providers().set_session_state("hyperliquid", session, 1));
    }

    ASSERT_TRUE(f.select(1, 10, 1, 1));
    const Delivered selected = delivered(f.take(10));
    EXPECT_EQ(selected.snapshots, 1u);
    ASSERT_TRUE(selected.state);
    EXPECT_EQ(selected.state->phase, c.selected_phase);
    EXPECT_EQ(selected.state->status_text, c.selected_text);
    // The latest bars are asked for, which then replace the stored ones.
    const HistoryKey key{minutes(), session};
    EXPECT_TRUE(f.coordinator.covering_history_required.contains(key));
    // This also empties the queue, so the last check of the loop sees just what the resume asks
    // for.
    EXPECT_EQ(f.hyperliquid.take_history_requests(), std::vector<HistoryKey>{key});

    // Alone, the suspended consumer no longer demands the series: its live
    // entry goes, and the resume brings it back.
    ASSERT_TRUE(f.flag(1, 10, 1));
    EXPECT_EQ(delivered(f.take(10)).snapshots, 0u);
    EXPECT_TRUE(f.coordinator.hyperliquid_live_series.empty());
    ASSERT_TRUE(f.flag(1, 10, 0));
    const Delivered resumed = delivered(f.take(10));
    EXPECT_EQ(resumed.snapshots, 0u);
    ASSERT_TRUE(resumed.state);
    EXPECT_EQ(resumed.state->phase, SERIES_STORED);
    EXPECT_EQ(resumed.state->status_text, std::string(REFRESHING_PROVIDER_COVERAGE));
    EXPECT_TRUE(f.coordinator.hyperliquid_live_series.contains(minutes()));
    // The selection's request, abandoned by the suspension, is still out:
    // the resume asks nothing more, and its answer is asked for again.
    EXPECT_TRUE(f.coordinator.covering_history_required.contains(key));
    EXPECT_TRUE(f.coordinator.history_in_flight.contains(key));
    EXPECT_TRUE(f.hyperliquid.take_history_requests().empty());
  }
}

// Stored bars nobody kept current, and no history worker to reload them:
// the pane is shown the bars and then told why they do not go live.
TEST(SelectionTest, StoredBarsThatCannotBeReloadedSayWhy) {
  Fixture f;
  f.store_bars(9);
  // Without a receiving end the request for the latest history cannot be sent. The bars are still
  // handed over, but the phase stays SERIES_STORED with the reason as its text, where a working
  // queue gives SNAPSHOT_DELIVERED.
  f.hyperliquid.history_requests_rx.reset();
  ASSERT_TRUE(f.select(1, 10, 1, 1));
  const Delivered selected = delivered(f.take(10));
  EXPECT_EQ(selected.snapshots, 1u);
  ASSERT_TRUE(selected.state);
  EXPECT_EQ(selected.state->phase, SERIES_STORED);
  EXPECT_EQ(selected.state->status_text, std::string(HISTORY_WORKER_UNAVAILABLE));
}

// Rithmic registered in session 9 with its queues in the fixture's handle
// table and ESZ6 installed on `venue`.
void add_rithmic(Fixture& f, testing::ProviderQueues& rithmic, std::string venue = "CME") {
  ASSERT_TRUE(f.coordinator.engine.register_provider(
      "rithmic",
      market_engine::ProviderRegistration{"rithmic-cme", market_engine::ReconnectDelay{0, 250'000'000},
                                          market_engine::ProviderCapabilities{true, true, 11}}));
  ASSERT_TRUE(f.coordinator.engine.providers().begin_session("rithmic", 9));
  ASSERT_TRUE(f.coordinator.engine.providers().set_session_state("rithmic", 9, 2));
  f.coordinator.providers.emplace("rithmic", rithmic.handles());
  // Starting from btc() carries over session 9, selection 1 and the scales, so the instrument fits
  // the session begun above and just its identity needs changing.
  ProviderInstrument es = btc();
  es.provider = "rithmic";
  es.instrument_id = es.provider_symbol = "ESZ6";
  es.entitlement_id = "rithmic-cme";
  es.venue_id = std::move(venue);
  ASSERT_TRUE(f.coordinator.install_provider_instrument(es));
}

TEST(SelectionTest, ASelectionRefusedForItsLiveBarsChangesNothing) {
  Fixture f;
  testing::ProviderQueues rithmic(ProviderKind::Rithmic);
  // The venue differs from the helper's default because it is the weekly series on this one that
  // is refused.
  add_rithmic(f, rithmic, "ICE");
  ASSERT_TRUE(f.select(1, 10, 1, 1));
  (void)f.drain(10);
  const SeriesDefinition weeks{"rithmic", "ESZ6", "rithmic-cme", {BarCadenceKind::CalendarWeeks, 1}, 1};
  // Generation 2 is newer than the current one, so it is the live bars that cause the refusal. It
  // has to come before the old selection is taken down: generation 1, the minute series and its
  // waiter must all still be in place below.
  EXPECT_EQ(error_of(f.select(1, 10, 2, 1, weeks)), RITHMIC_CALENDAR_LIVE_UNSUPPORTED);
  const market_engine::ConsumerEntry* entry = f.coordinator.engine.find_consumer(10);
  EXPECT_EQ(entry->selection_generation, 1u);
  EXPECT_EQ(entry->series, minutes());
  EXPECT_TRUE(f.drain(10).empty());
  EXPECT_EQ(f.coordinator.history_waiters.at(minutes()).size(), 1u);
  EXPECT_TRUE(f.coordinator.rithmic_live_series.empty());
  EXPECT_TRUE(rithmic.take_history_requests().empty());
}

TEST(SelectionTest, AFailedUpstreamSubscriptionIsAnsweredAndDeliversNothing) {
  Fixture f;
  // Rithmic with its bars stored, whose live worker is gone.
  testing::ProviderQueues rithmic(ProviderKind::Rithmic);
  rithmic.live_requests_rx.reset();
  add_rithmic(f, rithmic);
  const SeriesDefinition series{"rithmic", "ESZ6", "rithmic-cme", {BarCadenceKind::Seconds, 60}, 1};
  // With a bar of the current session stored, a snapshot could be handed over at once. That none
  // arrives is therefore due to the failed subscription and not to a lack of bars.
  ASSERT_TRUE(f.coordinator.engine.install_series_snapshot(
      9, series, 1, 5,
      {{1, 1'705'309'260, 1'705'309'260 * market_engine::NANOS_PER_SECOND, 10, 10, 10, 10, 1}}));

  // The streams include depth, so the refusal has to hold back the order book as well as the bars;
  // just the provider state gets through.
  EXPECT_EQ(error_of(f.select(1, 10, 1, 9, series)), RITHMIC_LIVE_WORKER_UNAVAILABLE);
  // Neither the bars nor the book reach the consumer, and no history is asked for.
  EXPECT_EQ(f.drain(10), (std::vector<PushedEventKind>{PushedEventKind::ProviderState}));
  EXPECT_TRUE(rithmic.take_history_requests().empty());
  EXPECT_FALSE(f.coordinator.history_waiters.contains(series));
}

// A resume the engine cannot carry out (here the Rithmic live worker is gone)
// is refused as a whole: the consumer stays suspended, as its client still
// takes it to be, is handed no bars, and a later resume is tried afresh.
TEST(SelectionTest, ARefusedResumeLeavesTheConsumerSuspended) {
  Fixture f;
  testing::ProviderQueues rithmic(ProviderKind::Rithmic);
  rithmic.live_requests_rx.reset();
  add_rithmic(f, rithmic);
  const SeriesDefinition series{"rithmic", "ESZ6", "rithmic-cme", {BarCadenceKind::Seconds, 60}, 1};
  ASSERT_TRUE(f.coordinator.engine.install_series_snapshot(
      9, series, 1, 5,
      {{1, 1'705'309'260, 1'705'309'260 * market_engine::NANOS_PER_SECOND, 10, 10, 10, 10, 1}}));
  // Suspending first lets the selection succeed, because a suspended consumer asks nothing of the
  // live worker. The failure then falls on the resume, which is the step under test.
  ASSERT_TRUE(f.flag(1, 10, 1));
  ASSERT_TRUE(f.select(1, 10, 1, 9, series));
  (void)f.drain(10);

  EXPECT_EQ(error_of(f.flag(1, 10, 0)), RITHMIC_LIVE_WORKER_UNAVAILABLE);
  EXPECT_EQ(f.coordinator.engine.find_consumer(10)->suspension, 1);
  EXPECT_TRUE(f.drain(10).empty());
  EXPECT_TRUE(f.coordinator.rithmic_live_series.empty());
  // The second try must run into the same error. If the first had left the consumer half resumed,
  // this one could find nothing to do and succeed.
  EXPECT_EQ(error_of(f.flag(1, 10, 0)), RITHMIC_LIVE_WORKER_UNAVAILABLE);
}

TEST(SelectionTest, ASelectionKeepsTheConsumersPriceAlertsAndTheInstrumentsTheyStream) {
  Fixture f;
  ASSERT_TRUE(f.select(1, 10, 1, 1));
  // ETH is not installed at this point. An alert brings its own instrument along, so it can be
  // accepted and its trades streamed without a catalogue entry.
  ProviderInstrument eth = btc();
  eth.instrument_id = eth.provider_symbol = "ETH";
  eth.display_symbol = "ETH-USD";
  using enum PriceAlertFrequency;
  ASSERT_TRUE(call<StatusReply>(f.coordinator, [&](auto r) {
    return ReplacePriceAlertsCommand{
        {PriceAlert{btc(), "btc", 10018, EveryTime, PriceAlertCondition::Crossing},
         PriceAlert{eth, "eth", 2000, EveryTime, PriceAlertCondition::Crossing}},
        1,
        10,
        std::move(r)};
  }));
  // Shared by the successive batches: the first uses the sequences and trade ids 1 to 3, the next
  // 4 to 6. No batch repeats trades that the engine has already seen.
  std::uint64_t sequence = 0;
  // BTC trades through the alert price up and down again; the outbox keeps
  // one event per alert identity.
  const auto fired_after_trades = [&] {
    std::vector<market_engine::CanonicalTrade> trades;
    // The alert price 10018 lies between 10015 and 10021, so a batch crosses it upwards and then
    // downwards. An alert of frequency EveryTime can fire on both, which still leaves one event in
    // the outbox.
    for (std::int64_t price : {10015, 10021, 10015}) {
      market_engine::CanonicalTrade trade;
      trade.metadata.provider_id = "hyperliquid";
      trade.metadata.instrument_id = "BTC";
      trade.metadata.entitlement_id = "hyperliquid-public";
      trade.metadata.source_sequence = ++sequence;
      trade.metadata.revision = 9;
      trade.metadata.received_unix_nanos = 1'705'309'200'000'000'000 + static_cast<std::int64_t>(sequence);
      trade.trade_id = "t" + std::to_string(sequence);
      trade.price = price;
      trade.quantity = 1;
      trades.push_back(std::move(trade));
    }
    handle_hyperliquid_live_event(
        f.coordinator, HyperliquidLiveEvent{HyperliquidLiveEventKind::Trades, 9, std::move(trades)});
    std::vector<std::string> fired;
    for (const OutboxEvent& event : f.take(10)) {
      if (const auto* alert = std::get_if<FiredPriceAlert>(&event.payload))
        fired.push_back(alert->identity);
    }
    return fired;
  };
  // The instruments the Hyperliquid runtime was last asked to stream trades of.
  const auto streamed = [&] {
    f.coordinator.refresh_hyperliquid_subscriptions();
    std::vector<std::string> instruments;
    for (LiveRequest& request : f.hyperliquid.take_live_requests()) {
      if (const auto* state = std::get_if<HyperliquidSubscriptionState>(&request)) {
        // A subscription state is the whole list and not a change to the one before, so an earlier
        // one in the queue is dropped and the last one counts.
        instruments.clear();
        for (const LiveSubscription& subscription : state->instruments)
          instruments.push_back(subscription.instrument_id);
      }
    }
    return instruments;
  };
  EXPECT_EQ(fired_after_trades(), std::vector<std::string>{"btc"});
  EXPECT_EQ(streamed(), (std::vector<std::string>{"BTC", "ETH"}));

  // Another cadence of the same instrument, then another instrument.
  ASSERT_TRUE(f.select(1, 10, 2, 1, minutes(300)));
  EXPECT_EQ(fired_after_trades(), std::vector<std::string>{"btc"});
  SeriesDefinition eth_minutes = minutes();
  eth_minutes.instrument_id = "ETH";
  ASSERT_TRUE(f.coordinator.install_provider_instrument(eth));
  ASSERT_TRUE(f.select(1, 10, 3, 1, eth_minutes));
  // The chart has moved to ETH, so BTC is still streamed for the sake of its alert alone. Were it
  // dropped, the alert could not fire in the next check.
  EXPECT_EQ(streamed(), (std::vector<std::string>{"BTC", "ETH"}));
  EXPECT_EQ(fired_after_trades(), std::vector<std::string>{"btc"});

  // Only the release takes them away.
  ASSERT_TRUE(call<StatusReply>(f.coordinator, [&](auto r) {
    return ReleaseConsumerCommand{1, 10, std::move(r)};
  }));
  EXPECT_TRUE(f.coordinator.price_alert_index.empty());
  // With the consumer go both the selection and the alerts, the last reasons to stream either
  // instrument.
  EXPECT_TRUE(streamed().empty());
}

TEST(SelectionTest, ASuspendedConsumersSelectionWaitsForTheResume) {
  struct Case {
    const char* name;
    bool stored;
  };
  const Case cases[] = {{"bars stored", true}, {"no bars yet", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.stored)
      f.store_bars(9);
    ASSERT_TRUE(f.flag(1, 10, 1));
    ASSERT_TRUE(f.select(1, 10, 4, 1));
    // The selection itself is recorded at once; what waits is the work it would cause, namely the
    // live series, the history request and the waiter.
    EXPECT_EQ(f.coordinator.engine.find_consumer(10)->selection_generation, 4u);
    // Nothing of the series reaches the consumer or the provider yet.
    EXPECT_EQ(f.drain(10), (std::vector<PushedEventKind>{PushedEventKind::ProviderState}));
    EXPECT_TRUE(f.hyperliquid.take_history_requests().empty());
    EXPECT_TRUE(f.coordinator.hyperliquid_live_series.empty());
    EXPECT_TRUE(f.coordinator.history_waiters.empty());

    ASSERT_TRUE(f.flag(1, 10, 0));
    EXPECT_TRUE(f.coordinator.hyperliquid_live_series.contains(minutes()));
    const Delivered resumed = delivered(f.take(10));
    ASSERT_TRUE(resumed.state);
    // The resume carries no generation of its own, so the state has to name the one selected
    // during the suspension, or the pane would take it for an older selection.
    EXPECT_EQ(resumed.state->selection_generation, 4u);
    // Stored bars that nothing kept current are handed over only once the
    // latest history has replaced them: both ask the provider.
    EXPECT_EQ(resumed.snapshots, 0u);
    EXPECT_EQ(resumed.state->phase, c.stored ? SERIES_STORED : SERIES_NOT_STORED);
    EXPECT_EQ(f.hyperliquid.take_history_requests(), (std::vector<HistoryKey>{{minutes(), 9}}));
    // With nothing stored the consumer joins the waiters, under generation 4, so that the history
    // can be handed to it when it arrives.
    if (!c.stored) {
      const auto& waiters = f.coordinator.history_waiters.at(minutes());
      ASSERT_EQ(waiters.size(), 1u);
      EXPECT_EQ(waiters[0].consumer_id, 10u);
      EXPECT_EQ(waiters[0].consumer_generation, 4u);
    }
  }
}

// Panes split off after the provider became unreachable select, or resume,
// after the failure was pushed: they are told why as the panes that were
// there are, until a session streams again.
TEST(SelectionTest, APaneThatSelectsWhileItsProviderCannotBeReachedIsToldWhy) {
  using Kind = HyperliquidLiveEventKind;
  struct Case {
    const char* name;
    bool suspended;
  };
  const Case cases[] = {{"selecting", false}, {"selecting while suspended, then resuming", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const auto event = [&](Kind kind, std::uint64_t generation, LivePayload payload = {}) {
      handle_hyperliquid_live_event(f.coordinator,
                                    HyperliquidLiveEvent{kind, generation, std::move(payload)});
    };
    // The first provider state consumer 20 is handed.
    const auto told = [&]() -> std::optional<ProviderStateReport> {
      // The first event of the pull has to be the provider state; anything else in front makes the
      // result empty and the caller's assertion fail. The credit of 16 also clears the few events
      // of one selection, so the next call starts with those of the next.
      const auto pulled = f.pull(2, {{20, 16}});
      if (!pulled || pulled->empty())
        return std::nullopt;
      if (const auto* state = std::get_if<ProviderStateReport>(&pulled->front().event.payload))
        return *state;
      return std::nullopt;
    };
    // In the suspended case the selection is made while consumer 20 is away and it is back before
    // told() reads, so the reason must reach it by that route too.
    const auto select = [&](std::uint64_t generation) {
      if (c.suspended) {
        ASSERT_TRUE(f.flag(2, 20, 1));
      }
      ASSERT_TRUE(f.select(2, 20, generation, 1));
      if (c.suspended) {
        ASSERT_TRUE(f.flag(2, 20, 0));
      }
    };
    ASSERT_TRUE(f.select(1, 10, 1, 1));
    // Session 10 fails with a reason and ends, and session 11 has begun but does not stream yet.
    // The reason must outlive the session that gave it: consumer 20 is told of it under generation
    // 11, although nothing has failed in that session.
    event(Kind::SessionStarted, 10);
    event(Kind::SessionRecovering, 10, std::string(HYPERLIQUID_HOST_UNRESOLVED));
    event(Kind::SessionEnded, 10);
    event(Kind::SessionStarted, 11);

    select(1);
    const auto failed = told();
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->connect_failed);
    EXPECT_EQ(failed->status_text, std::string(HYPERLIQUID_HOST_UNRESOLVED));
    EXPECT_EQ(failed->session_generation, 11u);

    // Streaming is what clears the failure. The mere start of session 11 did not, as the first
    // half of the test shows.
    event(Kind::SessionStreaming, 11);
    select(2);
    const auto live = told();
    ASSERT_TRUE(live);
    EXPECT_FALSE(live->connect_failed);
    EXPECT_EQ(live->session_state, SESSION_STATE_STREAMING);
  }
}

TEST(SelectionTest, StreamDemandMovesTheOrderBookAndIgnoresOtherGenerations) {
  Fixture f;
  ASSERT_TRUE(f.select(1, 10, 2, 1));
  EXPECT_TRUE(f.coordinator.order_books.empty());
  f.drain(10);
  // The selection has generation 2, so 1 is older and 3 newer. Both are answered with success,
  // since a demand may cross with a selection on its way, and the streams must stay at 1.
  for (std::uint64_t other : {1u, 3u}) {
    EXPECT_TRUE(f.demand(1, 10, other, 9));
    EXPECT_EQ(f.coordinator.engine.find_consumer(10)->streams, market_engine::StreamSet{1});
  }
  EXPECT_TRUE(f.demand(1, 10, 2, 9));
  EXPECT_TRUE(f.coordinator.order_books.contains({"hyperliquid", "BTC"}));
  EXPECT_FALSE(f.coordinator.outboxes.at(10).slot_empty(OutboxSlot::OrderBook));
  // Dropping the depth stream also empties the slot, so a book that was queued before is not
  // delivered after the demand for it ended.
  EXPECT_TRUE(f.demand(1, 10, 2, 1));
  EXPECT_TRUE(f.coordinator.order_books.empty());
  EXPECT_TRUE(f.coordinator.outboxes.at(10).slot_empty(OutboxSlot::OrderBook));
  // Suspending empties the slot, resuming fills it again.
  ASSERT_TRUE(f.demand(1, 10, 2, 9));
  ASSERT_TRUE(f.flag(1, 10, 1));
  EXPECT_TRUE(f.coordinator.outboxes.at(10).slot_empty(OutboxSlot::OrderBook));
  EXPECT_TRUE(f.coordinator.order_books.empty());
  ASSERT_TRUE(f.flag(1, 10, 0));
  EXPECT_FALSE(f.coordinator.outboxes.at(10).slot_empty(OutboxSlot::OrderBook));
  EXPECT_EQ(error_of(f.demand(2, 10, 2, 1)), CONSUMER_NOT_OWNED);
}

TEST(OrderBookRegistryTest, BooksFollowDepthDemandAndTheInstalledInstrument) {
  Fixture f;
  ASSERT_TRUE(f.enrol(1, 11));
  // The two consumers ask for depth with different stream sets and on different cadences. Books
  // are kept per provider and instrument, so they share a single one.
  ASSERT_TRUE(f.select(1, 10, 1, 11));
  ASSERT_TRUE(f.select(1, 11, 1, 9, minutes(300)));
  ASSERT_EQ(f.coordinator.order_books.size(), 1u);
  RuntimeOrderBook& book = f.coordinator.order_books.begin()->second;
  // The quote serves as a mark: whether it is still there after an install shows if the contents
  // of the entry were kept or dropped.
  book.quote = market_engine::TopOfBookQuote{};

  // A newer session keeps the entry and drops what the old one saw.
  ASSERT_TRUE(f.coordinator.install_provider_instrument(btc(10)));
  ASSERT_EQ(f.coordinator.order_books.size(), 1u);
  EXPECT_EQ(f.coordinator.order_books.begin()->second.session_generation, 10u);
  EXPECT_FALSE(f.coordinator.order_books.begin()->second.quote);

  f.coordinator.order_books.begin()->second.quote = market_engine::TopOfBookQuote{};
  ProviderInstrument renamed = btc(10, 2);
  renamed.provider_symbol = "BTC-PERP";
  ASSERT_TRUE(f.coordinator.install_provider_instrument(renamed));
  ASSERT_EQ(f.coordinator.order_books.size(), 1u);
  EXPECT_EQ(f.coordinator.order_books.begin()->second.instrument.provider_symbol, "BTC-PERP");
  EXPECT_FALSE(f.coordinator.order_books.begin()->second.quote) << "a fresh entry";

  // Depth for an instrument that is not installed makes no book until it is.
  ASSERT_TRUE(f.demand(1, 10, 1, 1));
  ASSERT_TRUE(f.demand(1, 11, 1, 1));
  EXPECT_TRUE(f.coordinator.order_books.empty());
  ProviderInstrument eth = btc(10, 3);
  eth.instrument_id = eth.provider_symbol = "ETH";
  const SeriesDefinition eth_minutes{
      "hyperliquid", "ETH", "hyperliquid-public", {BarCadenceKind::Seconds, 60}, 1};
  // Goes to the engine directly and past the command dispatch, because ETH is not installed yet.
  // The books therefore have to be rebuilt by hand in the next line.
  ASSERT_TRUE(f.coordinator.engine.select_series(11, 5, eth_minutes, 9));
  f.coordinator.rebuild_order_books();
  EXPECT_TRUE(f.coordinator.order_books.empty());
  // The install looks at the demand that is already there and makes the book itself, without
  // another rebuild from the test.
  ASSERT_TRUE(f.coordinator.install_provider_instrument(eth));
  EXPECT_TRUE(f.coordinator.order_books.contains({"hyperliquid", "ETH"}));
}

TEST(InstrumentInstallTest, InstallsFollowTheSessionAndSelectionGenerations) {
  struct Case {
    const char* name;
    std::function<ProviderInstrument()> make;
    std::string error;
  };
  // Gives a maker that applies the change to its own copy of the instrument. It has to be mutable
  // because that captured copy is what gets changed.
  const auto with = [](ProviderInstrument made, std::function<void(ProviderInstrument&)> change) {
    return [made, change]() mutable {
      change(made);
      return made;
    };
  };
  // The fixture has btc() installed with session 9 and selection 1. A repeat must be identical in
  // its other fields, so a new display symbol under the same pair conflicts. Session 8 is stale
  // even with selection 5, and also for ETH, which was never installed: the lowest session allowed
  // comes from the provider and not from the single instrument.
  const Case cases[] = {
      {"identical repetition", with(btc(), [](auto&) {}), ""},
      {"newer selection", with(btc(9, 2), [](auto&) {}), ""},
      {"newer session starts it", with(btc(12, 1), [](auto&) {}), ""},
      {"same generations, other display", with(btc(), [](auto& i) { i.display_symbol = "XBT"; }),
       provider_instrument_selection_conflicts()},
      {"session below the provider's", with(btc(8, 5), [](auto&) {}), std::string(INSTRUMENT_SESSION_STALE)},
      {"other key below the installed floor", with(btc(8, 5), [](auto& i) { i.instrument_id = "ETH"; }),
       std::string(INSTRUMENT_SESSION_STALE)},
      {"invalid identity", with(btc(), [](auto& i) { i.venue_id.clear(); }),
       "provider instrument identity is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const auto installed = call<StatusReply>(f.coordinator, [&](auto r) {
      return InstallProviderInstrumentCommand{c.make(), std::move(r)};
    });
    EXPECT_EQ(error_of(installed), c.error);
  }
  Fixture f;
  ASSERT_TRUE(f.coordinator.install_provider_instrument(btc(12, 3)));
  EXPECT_EQ(f.coordinator.engine.providers().find("hyperliquid")->session.generation, 12u);
  // The session is compared before the selection: 11 is below 12, so the higher selection 9 does
  // not help. In the next line the sessions are equal and the selection decides, 2 being below 3.
  EXPECT_EQ(error_of(f.coordinator.install_provider_instrument(btc(11, 9))), INSTRUMENT_SESSION_STALE);
  EXPECT_EQ(error_of(f.coordinator.install_provider_instrument(btc(12, 2))), INSTRUMENT_SELECTION_STALE);
  // Fills the catalogue directly, counting from its present size so that the entry for BTC is
  // included and the total comes to exactly the capacity.
  for (std::size_t i = f.coordinator.instrument_catalog.size(); i < INSTRUMENT_CATALOG_CAPACITY; ++i) {
    ProviderInstrument other = btc(12, 1);
    other.instrument_id = "X" + std::to_string(i);
    f.coordinator.instrument_catalog.emplace(InstrumentKey{"hyperliquid", other.instrument_id}, other);
  }
  ProviderInstrument one_more = btc(12, 1);
  one_more.instrument_id = "ETH";
  EXPECT_EQ(error_of(f.coordinator.install_provider_instrument(one_more)), INSTRUMENT_CATALOG_EXHAUSTED);
  // BTC has its place already, so a newer selection replaces the entry and succeeds in a full
  // catalogue; just a new key is turned away.
  EXPECT_TRUE(f.coordinator.install_provider_instrument(btc(12, 4)));
}

TEST(InstrumentRequestsTest, OnlyTheNewestRequestIsPendingAndAFullQueueRecordsNothing) {
  Fixture f;
  const auto search = [&](std::uint64_t id) {
    return call<StatusReply>(f.coordinator, [&](auto r) {
      return SearchProviderInstrumentsCommand{{"hyperliquid", "B", 10, id, 5}, 1, std::move(r)};
    });
  };
  EXPECT_TRUE(search(1));
  EXPECT_TRUE(search(2));
  EXPECT_EQ(f.coordinator.pending_instrument_searches.at({10, "hyperliquid"}), 2u);
  // Two searches fill the queue, as nothing receives from it here. The third must leave 2 as the
  // pending id: with 3 recorded, the answer to search 2 would look outdated and search 3 would
  // never get one.
  EXPECT_EQ(error_of(search(3)), "hyperliquid catalog command capacity is exhausted");
  EXPECT_EQ(f.coordinator.pending_instrument_searches.at({10, "hyperliquid"}), 2u);
  // The fixture has no rithmic entry in its provider table, so this is refused for want of a
  // worker and must leave no pending entry either.
  const auto rithmic = call<StatusReply>(f.coordinator, [&](auto r) {
    return SearchProviderInstrumentsCommand{{"rithmic", "ES", 10, 4, 5}, 1, std::move(r)};
  });
  EXPECT_EQ(error_of(rithmic), "rithmic catalog worker is unavailable");
  EXPECT_FALSE(f.coordinator.pending_instrument_searches.contains({10, "rithmic"}));
}

// The services a running engine plugs in for the commands. Test tree only.
TEST(EngineCommandsTest, ClientsDriveTheRunningEngine) {
  auto probe = std::make_shared<testing::RuntimeProbe>();
  // Called once for each of the two arguments of start_market_engine, since an EngineProvider owns
  // its runtimes through unique_ptr and cannot be shared. The probe is common to both.
  const auto provider = [&] {
    EngineProvider out;
    out.history = testing::history_provider(probe);
    out.runtimes.rithmic = std::make_unique<testing::TestRithmicRuntime>(probe, testing::Ending::WhenStopped);
    out.runtimes.hyperliquid_catalog =
        std::make_unique<testing::TestHyperliquidCatalog>(probe, testing::Ending::WhenStopped);
    out.runtimes.hyperliquid_provider =
        std::make_unique<testing::TestHyperliquidProvider>(probe, testing::Ending::WhenStopped);
    return out;
  };
  auto started = start_market_engine(provider(), provider());
  ASSERT_TRUE(started) << started.error();
  MarketEngineClient client = std::move(started).value();

  EXPECT_TRUE(client.attach_client(1));
  EXPECT_TRUE(client.attach_client(2));
  EXPECT_EQ(error_of(client.attach_client(1)), CLIENT_ALREADY_ATTACHED);
  EXPECT_EQ(error_of(client.register_consumer(3, 5, 30)), CLIENT_MUST_ATTACH);
  EXPECT_TRUE(client.register_consumer(1, 5, 10));
  EXPECT_TRUE(client.install_provider_instrument(btc()));
  EXPECT_TRUE(client.select_series(1, 10, 1, minutes(), 9));
  EXPECT_EQ(error_of(client.set_consumer_flag(2, 10, 0)), CONSUMER_NOT_OWNED);
  EXPECT_EQ(error_of(client.replace_price_alerts(2, 10, {PriceAlert{btc(), "a", 100}})), CONSUMER_NOT_OWNED);
  std::vector<PriceAlert> too_many;
  // Builds 33 alerts with distinct identities, one more than a consumer may have. After the
  // pop_back 32 are left and accepted, so the limit itself is still allowed.
  for (int i = 0; i < 33; ++i)
    too_many.push_back(PriceAlert{btc(), "a" + std::to_string(i), 100});
  EXPECT_EQ(error_of(client.replace_price_alerts(1, 10, too_many)),
            "a market consumer supports at most 32 price alerts");
  too_many.pop_back();
  EXPECT_TRUE(client.replace_price_alerts(1, 10, too_many));

  const auto foreign = client.pull_pushed_events(2, {{10, 4}});
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), CONSUMER_NOT_OWNED_BY_CLIENT);
  // The selection above has left events for consumer 10, so the pull must not be empty. The
  // refused pull by client 2 just before it must not have taken them.
  const auto pulled = client.pull_pushed_events(1, {{10, 256}});
  ASSERT_TRUE(pulled) << pulled.error();
  ASSERT_FALSE(pulled->empty());
  for (const PushedMarketEvent& event : *pulled)
    EXPECT_EQ(event.consumer, 10u);

  const auto states = client.provider_states();
  ASSERT_TRUE(states) << states.error();
  EXPECT_EQ(states->attached_clients, 2u);
  EXPECT_TRUE(client.detach_client(1));
  // An empty credit list names no consumer, so it is the missing attachment that is refused here.
  EXPECT_EQ(client.pull_pushed_events(1, {}).error(), CLIENT_NOT_ATTACHED);
  // Consumer 10 went with client 1, and client 2 gets the same answer as for a consumer that
  // exists but belongs to another.
  EXPECT_TRUE(client.release_consumer(2, 10).error() == CONSUMER_NOT_OWNED);
  // Client 2 is still attached at this point, so the shutdown has to succeed without waiting for
  // the clients to detach.
  EXPECT_TRUE(shutdown_market_engine(client, {2, 0}));
}

}  // namespace
}  // namespace torvelane::market_runtime
