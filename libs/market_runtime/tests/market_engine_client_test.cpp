/*
 * Checks the market engine client from both ends of its command queue. The client tests each make
 * a sender and receiver pair, build a client on the sender, and then hand the receiver to a
 * TestCoordinator, drop it, or leave it unread for a while. A call blocks until its answer comes
 * or the other end goes away, so a test that needs a call left waiting runs it on another thread.
 * outcome() reduces replies to text, so that success, refused input and a lost coordinator compare
 * alike. The last test needs no client and reads kinds straight off commands.
 */
#include "market_runtime/market_engine_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "test_coordinator.hpp"

namespace torvelane::market_runtime {
namespace {

using market_engine::ProviderInstrument;
using testing::answer;
using testing::TestCoordinator;

// Passes the instrument checks as it stands, so a test that spoils one field knows which check
// refused it.
ProviderInstrument valid_instrument() {
  ProviderInstrument instrument;
  instrument.provider = "hyperliquid";
  instrument.instrument_id = "BTC";
  instrument.provider_symbol = "BTC";
  instrument.display_symbol = "BTC-USD";
  instrument.venue_id = "hyperliquid";
  instrument.entitlement_id = "public";
  instrument.session_generation = 1;
  instrument.selection_generation = 1;
  instrument.price_scale = 1;
  instrument.quantity_scale = 5;
  return instrument;
}

PriceAlert alert_for(ProviderInstrument instrument) {
  PriceAlert alert;
  alert.instrument = std::move(instrument);
  alert.identity = "alert-1";
  alert.price = 1000;
  return alert;
}

// The two ids and the default limit are valid, so a case fails only for the text, provider, id or
// limit it sets itself.
InstrumentSearchRequest search(std::string query, std::uint32_t limit = 256) {
  return {"hyperliquid", std::move(query), 7, 1, limit};
}

InstrumentSelectionRequest selection(std::string provider = "rithmic") {
  return {std::move(provider), "ESZ6", "ESZ6", "CME", 7, 1, 9};
}

MarketEngineClient make_client(EngineCommandSender sender) {
  return MarketEngineClient(std::move(sender), std::make_shared<EngineShutdownState>());
}

// Every call, given inputs, either fails its checks with the given text and
// sends nothing, or sends exactly one command of the given kind.
struct CallCase {
  const char* name;
  std::function<std::string(MarketEngineClient&)> call;
  // Empty: the call must be sent and answered.
  std::string refused_with;
  // Read only for rows that expect an answer; a refusing row leaves it out, since the test then
  // wants no command at all.
  EngineCommandKind sent_kind = EngineCommandKind::Wake;
};

// Works for any reply that converts to bool and has a text error(), so calls with different reply
// types fit one table.
template <typename Reply>
std::string outcome(const Reply& reply) {
  return reply ? std::string("ok") : reply.error();
}

// Several rows break two rules at once, and the text they expect fixes which check runs first. For
// a search that order is consumer, then text, then client.
TEST(MarketEngineClientTest, ChecksInputsInOrderAndSendsOnlyWhatPasses) {
  const std::string zero(IDENTITY_MUST_BE_NON_ZERO);
  const std::string invalid_search(INSTRUMENT_SEARCH_INVALID);
  const std::string invalid_selection(INSTRUMENT_SELECTION_INVALID);
  using K = EngineCommandKind;
  // 1 + 256 = 257 bytes. Only one byte is not a space, so the refusal also shows that the length
  // is taken with the spaces included.
  const std::string long_query = "a" + std::string(256, ' ');
  ProviderInstrument bad_generation = valid_instrument();
  bad_generation.session_generation = 0;
  ProviderInstrument bad_scale = valid_instrument();
  bad_scale.price_scale = 19;

  const std::vector<CallCase> cases = {
      {"provider states", [](auto& c) { return outcome(c.provider_states()); }, "", K::ProviderStates},
      {"attach zero", [](auto& c) { return outcome(c.attach_client(0)); }, zero},
      {"attach", [](auto& c) { return outcome(c.attach_client(1)); }, "", K::AttachClient},
      {"detach zero", [](auto& c) { return outcome(c.detach_client(0)); }, zero},
      {"detach", [](auto& c) { return outcome(c.detach_client(1)); }, "", K::DetachClient},
      {"register zero word", [](auto& c) { return outcome(c.register_consumer(1, 0, 3)); }, zero},
      {"register zero consumer", [](auto& c) { return outcome(c.register_consumer(1, 2, 0)); }, zero},
      {"register", [](auto& c) { return outcome(c.register_consumer(1, 2, 3)); }, "", K::RegisterConsumer},
      {"release zero", [](auto& c) { return outcome(c.release_consumer(1, 0)); }, zero},
      {"release", [](auto& c) { return outcome(c.release_consumer(1, 3)); }, "", K::ReleaseConsumer},
      {"history start equals end",
       [](auto& c) { return outcome(c.request_visible_history(1, 3, 4, 10, 10)); },
       std::string(VIEWPORT_START_MUST_PRECEDE_END)},
      {"history zero client before range",
       [](auto& c) { return outcome(c.request_visible_history(0, 3, 4, 20, 10)); }, zero},
      {"history zero generation", [](auto& c) { return outcome(c.request_visible_history(1, 3, 0, 1, 2)); },
       zero},
      {"history", [](auto& c) { return outcome(c.request_visible_history(1, 3, 4, -5, 10)); }, "",
       K::RequestVisibleHistory},
      {"flag zero", [](auto& c) { return outcome(c.set_consumer_flag(0, 3, 1)); }, zero},
      {"flag", [](auto& c) { return outcome(c.set_consumer_flag(1, 3, 1)); }, "", K::SetConsumerFlag},
      {"demand zero generation", [](auto& c) { return outcome(c.set_stream_demand(1, 3, 0, 1)); }, zero},
      {"demand", [](auto& c) { return outcome(c.set_stream_demand(1, 3, 4, 11)); }, "", K::SetStreamDemand},
      {"select zero consumer", [](auto& c) { return outcome(c.select_series(1, 0, 4, {}, 1)); }, zero},
      {"select", [](auto& c) { return outcome(c.select_series(1, 3, 4, {}, 1)); }, "", K::SelectSeries},
      {"search empty query", [](auto& c) { return outcome(c.search_provider_instruments(1, search(""))); },
       "", K::SearchProviderInstruments},
      {"search spaces only", [](auto& c) { return outcome(c.search_provider_instruments(1, search("   "))); },
       "", K::SearchProviderInstruments},
      {"search 257 bytes",
       [&](auto& c) { return outcome(c.search_provider_instruments(1, search(long_query))); },
       invalid_search},
      {"search control character",
       [](auto& c) { return outcome(c.search_provider_instruments(1, search("BT\x01"))); }, invalid_search},
      {"search limit 0", [](auto& c) { return outcome(c.search_provider_instruments(1, search("BTC", 0))); },
       invalid_search},
      {"search limit 4097",
       [](auto& c) { return outcome(c.search_provider_instruments(1, search("BTC", 4097))); },
       invalid_search},
      {"search limit 4096",
       [](auto& c) { return outcome(c.search_provider_instruments(1, search("BTC", 4096))); }, "",
       K::SearchProviderInstruments},
      {"search unknown provider",
       [](auto& c) {
         auto request = search("BTC");
         request.provider = "binance";
         return outcome(c.search_provider_instruments(1, request));
       },
       invalid_search},
      {"search zero consumer before invalid text",
       [](auto& c) {
         // Both the text and the consumer are wrong here. The expected identity error shows that
         // the consumer is checked before the text; the next row shows the text is checked before
         // the client.
         auto request = search("BT\x01");
         request.consumer = 0;
         return outcome(c.search_provider_instruments(1, request));
       },
       zero},
      {"search invalid text before zero client",
       [](auto& c) { return outcome(c.search_provider_instruments(0, search("BT\x01"))); }, invalid_search},
      {"search zero client", [](auto& c) { return outcome(c.search_provider_instruments(0, search("BTC"))); },
       zero},
      {"selection capital provider",
       [](auto& c) { return outcome(c.select_provider_instrument(1, selection("Rithmic"))); },
       invalid_selection},
      {"selection empty identity",
       [](auto& c) {
         // The client is zero as well, yet the selection error is expected, so the request's
         // fields are checked before the client identity.
         auto request = selection();
         request.venue_id.clear();
         return outcome(c.select_provider_instrument(0, request));
       },
       invalid_selection},
      {"selection zero word",
       [](auto& c) {
         // The capital letter alone would give the selection error, as an earlier row shows. With
         // a zero word added the identity error must win.
         auto request = selection("Rithmic");
         request.request_word = 0;
         return outcome(c.select_provider_instrument(1, request));
       },
       zero},
      {"selection", [](auto& c) { return outcome(c.select_provider_instrument(1, selection())); }, "",
       K::SelectProviderInstrument},
      {"install invalid generation",
       [&](auto& c) { return outcome(c.install_provider_instrument(bad_generation)); },
       "provider instrument generation must be non-zero"},
      {"install", [](auto& c) { return outcome(c.install_provider_instrument(valid_instrument())); }, "",
       K::InstallProviderInstrument},
      {"alerts empty", [](auto& c) { return outcome(c.replace_price_alerts(1, 3, {})); }, "",
       K::ReplacePriceAlerts},
      {"alerts first failing instrument before zero client",
       [&](auto& c) {
         // Three faults compete: a bad scale, a bad generation after it in the list, and client
         // zero. The precision text is expected, so alerts are checked in list order, stopping at
         // the first failure, and before the client.
         return outcome(c.replace_price_alerts(
             0, 3, {alert_for(valid_instrument()), alert_for(bad_scale), alert_for(bad_generation)}));
       },
       "provider instrument precision is invalid"},
      {"alerts zero consumer",
       [](auto& c) { return outcome(c.replace_price_alerts(1, 0, {alert_for(valid_instrument())})); }, zero},
      {"pull empty credits", [](auto& c) { return outcome(c.pull_pushed_events(1, {})); }, "",
       K::PullPushedEvents},
      {"pull second consumer zero",
       [](auto& c) {
         // The first credit is valid, so a check that looked only at the head of the list would
         // let this through. One zero consumer refuses the whole pull.
         return outcome(c.pull_pushed_events(1, {{3, 10}, {0, 10}}));
       },
       zero},
      {"pull zero client",
       [](auto& c) {
         return outcome(c.pull_pushed_events(0, {{3, 10}}));
       },
       zero},
  };

  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new queue and client for each row keep one row's commands out of the next row's list of
    // kinds.
    auto [sender, receiver] = engine_command_queue();
    auto client = make_client(std::move(sender));
    std::vector<EngineCommandKind> kinds;
    {
      // The coordinator has to be running before the call, which waits for an answer on this
      // thread.
      TestCoordinator coordinator(std::move(receiver));
      const std::string result = c.call(client);
      // The kinds are read after the coordinator is stopped rather than while it may still be
      // taking commands.
      coordinator.stop();
      kinds = coordinator.kinds();
      if (c.refused_with.empty()) {
        EXPECT_EQ(result, "ok");
      } else {
        EXPECT_EQ(result, c.refused_with);
      }
    }
    if (c.refused_with.empty()) {
      // Comparing the whole list, not just its first entry, also fails a call that sends its
      // command twice.
      EXPECT_EQ(kinds, std::vector<EngineCommandKind>{c.sent_kind});
    } else {
      EXPECT_TRUE(kinds.empty());
    }
  }
}

TEST(MarketEngineClientTest, PayloadsReachTheCoordinatorAsGiven) {
  auto [sender, receiver] = engine_command_queue();
  auto client = make_client(std::move(sender));
  std::promise<EngineCommand> seen;
  // The handler suits a single command: a second one would set the same promise again, and that
  // throws.
  TestCoordinator coordinator(std::move(receiver), [&](EngineCommand& command) {
    // Answering comes before the move, because the reply travels inside the command and would be
    // gone from it afterwards.
    answer(command, StatusReply{foundation::fail(std::string("client identity is already attached"))});
    seen.set_value(std::move(command));
  });
  // The spaces around the query are deliberate: the payload is compared with this request, so a
  // client that trimmed the text would fail.
  const InstrumentSearchRequest request{"rithmic", "  es  ", 7, 99, 32};
  const auto result = client.search_provider_instruments(5, request);
  ASSERT_FALSE(result);
  // The coordinator's own error text reaches the caller unchanged.
  EXPECT_EQ(result.error(), "client identity is already attached");
  EngineCommand command = seen.get_future().get();
  // The kind is asserted first so that a wrong command ends the test here instead of making
  // std::get throw.
  ASSERT_EQ(command.kind(), EngineCommandKind::SearchProviderInstruments);
  const auto& payload = std::get<SearchProviderInstrumentsCommand>(command.payload);
  EXPECT_EQ(payload.request, request);
  EXPECT_EQ(payload.client, 5u);
}

TEST(MarketEngineClientTest, RepliesReachTheirOwnCallersAcrossConcurrentClones) {
  auto [sender, receiver] = engine_command_queue();
  auto client = make_client(std::move(sender));
  // The coordinator answers every attach with the client id as text and
  // records the ids in arrival order.
  std::mutex mutex;
  std::vector<market_engine::ClientId> arrivals;
  TestCoordinator coordinator(std::move(receiver), [&](EngineCommand& command) {
    auto& attach = std::get<AttachClientCommand>(command.payload);
    {
      // The handler fills this list while other threads are at work, and the test body reads it
      // later, so both sides take the mutex.
      std::lock_guard lock(mutex);
      arrivals.push_back(attach.client);
    }
    (void)attach.reply.send(StatusReply{foundation::fail(std::to_string(attach.client))});
  });

  constexpr int THREADS = 8;
  constexpr int CALLS = 200;
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < THREADS; ++t) {
    // Each thread owns its clone and its own copy of t, which the loop goes on changing. The
    // shared counter outlives the threads because they are joined below.
    threads.emplace_back([clone = client, t, &mismatches]() mutable {
      for (int i = 1; i <= CALLS; ++i) {
        // Ids run from t * 1000 + 1 to t * 1000 + 200, so none is zero, none repeats, and id /
        // 1000 gives the thread back: 7,200 belongs to thread 7.
        const market_engine::ClientId id = static_cast<market_engine::ClientId>(t) * 1000 + i;
        const auto reply = clone.attach_client(id);
        // The handler answers every attach with a failure carrying the id, so a success is as
        // wrong here as another caller's id.
        if (reply || reply.error() != std::to_string(id))
          mismatches.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(mismatches.load(), 0);

  // Each thread's commands arrive in the order it sent them.
  std::vector<market_engine::ClientId> last(THREADS, 0);
  std::lock_guard lock(mutex);
  ASSERT_EQ(arrivals.size(), static_cast<std::size_t>(THREADS * CALLS));
  for (const auto id : arrivals) {
    const auto t = id / 1000;
    // Ids rise within a thread, so a drop would mean reordering. Starting from 0 works for thread
    // 0 too, whose first id is 1. Order between threads is left open.
    EXPECT_GT(id, last[t]);
    last[t] = id;
  }
}

TEST(MarketEngineClientTest, EveryCallFailsAsUnavailableOnceTheCoordinatorIsGone) {
  auto [sender, receiver] = engine_command_queue();
  auto client = make_client(std::move(sender));
  // The copy is made while the receiver still exists, so the test covers a clone that outlives the
  // coordinator as well as the original client.
  auto clone = client;
  { auto gone = std::move(receiver); }
  const std::string unavailable(COORDINATOR_UNAVAILABLE);
  EXPECT_EQ(outcome(client.provider_states()), unavailable);
  EXPECT_EQ(outcome(clone.attach_client(1)), unavailable);
  EXPECT_EQ(outcome(clone.select_series(1, 2, 3, {}, 1)), unavailable);
  EXPECT_EQ(outcome(client.install_provider_instrument(valid_instrument())), unavailable);
  EXPECT_EQ(outcome(client.pull_pushed_events(1, {})), unavailable);
  // The checks still come first.
  EXPECT_EQ(outcome(client.attach_client(0)), std::string(IDENTITY_MUST_BE_NON_ZERO));
}

// A command that was queued and then lost reports a different error from one that could not be
// queued at all, which the test above covers.
TEST(MarketEngineClientTest, DroppedOrStrandedCommandsReportStoppedBeforeReplying) {
  const std::string stopped(COORDINATOR_STOPPED_BEFORE_REPLYING);
  {
    // Taken and dropped without an answer.
    auto [sender, receiver] = engine_command_queue();
    auto client = make_client(std::move(sender));
    // The handler returns without answering, so the reply end is destroyed with the command and
    // the waiting caller is released by that.
    TestCoordinator coordinator(std::move(receiver), [](EngineCommand&) {});
    EXPECT_EQ(outcome(client.release_consumer(1, 2)), stopped);
    EXPECT_EQ(outcome(client.provider_states()), stopped);
  }
  {
    // Still queued when the coordinator's end goes away.
    auto [sender, receiver] = engine_command_queue();
    auto client = make_client(std::move(sender));
    auto pending = std::async(std::launch::async, [&] { return outcome(client.detach_client(4)); });
    // Dropping the receiver before the command is queued would test the unavailable error instead,
    // so the loop waits until it is seen in the queue.
    while (receiver.size() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    { auto gone = std::move(receiver); }
    EXPECT_EQ(pending.get(), stopped);
  }
}

TEST(MarketEngineClientTest, TheSixtyFifthCommandWaitsForRoom) {
  auto [sender, receiver] = engine_command_queue();
  // The filler shares the client's queue, and its try_send returns at once when there is no room,
  // so the test can fill the queue without blocking itself.
  auto filler = sender;
  auto client = make_client(std::move(sender));
  for (std::size_t i = 0; i < ENGINE_COMMAND_CAPACITY; ++i)
    ASSERT_TRUE(filler.try_send(EngineCommand{WakeCommand{}}));
  ASSERT_FALSE(filler.try_send(EngineCommand{WakeCommand{}}));

  auto pending = std::async(std::launch::async, [&] { return outcome(client.attach_client(9)); });
  // A timeout is the wanted result. A slow machine can't fail this check, since a call that has
  // not started yet also times out.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(receiver.size(), ENGINE_COMMAND_CAPACITY);

  // One command taken makes room; the rest are drained in queue order, the
  // client's last.
  TestCoordinator coordinator(std::move(receiver));
  EXPECT_EQ(pending.get(), "ok");
  coordinator.stop();
  const auto kinds = coordinator.kinds();
  // All the wakes plus the one attach. The attach coming last shows that the waiting call was not
  // let in ahead of commands already queued.
  ASSERT_EQ(kinds.size(), ENGINE_COMMAND_CAPACITY + 1);
  EXPECT_EQ(kinds.back(), EngineCommandKind::AttachClient);
  EXPECT_EQ(kinds.front(), EngineCommandKind::Wake);
}

TEST(EngineCommandTest, KindFollowsThePayloadAndTheHistoryWindow) {
  EXPECT_EQ(EngineCommand{WakeCommand{}}.kind(), EngineCommandKind::Wake);
  HistoryCompletion latest{HistoryWindow::latest(), HistoryBatch{}, {}, 1};
  // This completion carries a failure while the one above carries a batch, so the kinds expected
  // below depend on the window and not on how the request ended.
  HistoryCompletion range{HistoryWindow::range(1, 2), foundation::fail(std::string("failed")), {}, 1};
  EXPECT_EQ(EngineCommand{HistoryResultCommand{std::move(latest)}}.kind(), EngineCommandKind::HistoryLatest);
  EXPECT_EQ(EngineCommand{HistoryResultCommand{std::move(range)}}.kind(), EngineCommandKind::HistoryRange);
  auto [reply, pull_answer] = foundation::reply_channel<PullReply>();
  const EngineCommand pull{PullPushedEventsCommand{{}, 1, std::move(reply)}};
  EXPECT_EQ(pull.kind(), EngineCommandKind::PullPushedEvents);
  auto [query_reply, query_answer] = foundation::reply_channel<ConsumerQueryReply>();
  const EngineCommand query{ConsumerQueryCommand{1, 2, std::move(query_reply)}};
  EXPECT_EQ(query.kind(), EngineCommandKind::ConsumerQuery);
}

}  // namespace
}  // namespace torvelane::market_runtime
