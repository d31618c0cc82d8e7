/*
 * Runs the whole provider session against a scripted test gateway and compares the events it
 * reports with an expected list. A DriverRun owns what the session needs, starts it on a second
 * thread and turns the events popped from the sink into short strings. The gateway script fixes
 * what the session must send and what it gets back, so a test can drive it through discovery,
 * login, subscription and the worker's reading loop. Tests end a run by the stop flag, by aborting
 * the socket or by a scripted failure, then join before comparing the full event list. The last
 * test skips the driver and calls the subscription wait directly.
 */
#include "rithmic_protocol/session_driver.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "rithmic_protocol/credential_record.hpp"
#include "rithmic_protocol/session_receive.hpp"
#include "session_test_support.hpp"

namespace torvelane::rithmic_protocol {
namespace {

using namespace testing;
namespace frames = testing::gateway_frames;
using Clock = foundation::MonotonicClock;
using Strings = std::vector<std::string>;

// The sink, the session inputs and the expected timing all carry this one generation, so they
// agree with each other.
constexpr std::uint64_t GENERATION = 3;

// The 5 s silence limit is long enough for most runs to end for another reason; tests about
// silence or bad timing overwrite it.
RithmicSessionConfig fast_config(std::vector<RithmicInstrumentEntry> instruments = {}) {
  RithmicSessionConfig config;
  config.instruments = std::move(instruments);
  config.transport = fast_settings();
  config.message_silence_timeout = 5s;
  return config;
}

// Gives events a text form that can be compared as a list. The part after the colon is the number
// or class a test cares about, and whether an invalidation is terminal comes from the popped
// callback, not from the event itself. Other events give just their name.
std::string describe(const PoppedCallback& popped) {
  const auto& value = popped.event.value;
  if (const auto* auth = std::get_if<AuthenticationChanged>(&value))
    return "authentication_changed:" + std::to_string(auth->state);
  if (const auto* discovered = std::get_if<InstrumentsDiscovered>(&value))
    return "instruments_discovered:" + std::to_string(discovered->instruments.size());
  if (const auto* invalidated = std::get_if<Invalidated>(&value))
    return "invalidated:" + std::string(name(invalidated->failure_class)) +
           (popped.terminal == TerminalFlag::Terminal ? ":terminal" : ":retry");
  return std::string(event_name(popped.event));
}

// One driver run on its own thread, with the events it produced.
struct DriverRun {
  // inputs.config points at this member, so it has to stay in place until the thread is joined.
  RithmicSessionConfig config;
  std::shared_ptr<CallbackSink> sink;
  ProviderSessionInputs inputs;
  std::optional<foundation::Sender<SessionWorkerCommand>> sender;
  std::optional<foundation::Receiver<SessionWorkerCommand>> receiver;
  // Guards secret_gone, which the sink's notifier fills and the test thread reads. The list of
  // seen events needs no lock because the test thread alone touches it.
  std::mutex mutex;
  // Whether the secret was already gone at each wake-up of the sink.
  std::vector<bool> secret_gone;
  // Popping removes an event from the sink, so what has been popped is kept here and later calls
  // still see the whole history.
  Strings seen;
  std::thread thread;

  // Wires the sink, the command channel and the inputs together but starts nothing, so a test can
  // still prepare the sink before the run. The default secret is a well-formed record.
  explicit DriverRun(RithmicSessionConfig session_config,
                     platform_runtime::SecretBytes secret = std::move(*build_credential_record("trader-7",
                                                                                               "hunter2")))
      : config(std::move(session_config)) {
    // The notifier captures this and looks at the secret in inputs, so a DriverRun must not move
    // once built. It records the state at the moment of the wake-up, which shows whether the
    // secret was cleared before the report and not just by the end.
    auto notifier = std::make_shared<const std::function<void()>>([this] {
      std::lock_guard lock(mutex);
      secret_gone.push_back(inputs.credential_secret.empty());
    });
    sink = CallbackSink::create(roomy_limits(), notifier);
    auto [tx, rx] = foundation::bounded_channel<SessionWorkerCommand>(8);
    // The sink is given tx before the next line moves it into sender; the other way round it would
    // get a moved-from sender.
    sink->reset_for_worker(GENERATION, tx);
    sender.emplace(std::move(tx));
    receiver.emplace(std::move(rx));
    inputs.config = &config;
    inputs.session_generation = GENERATION;
    inputs.credential_secret = std::move(secret);
    inputs.stop = new_flag();
    inputs.abort = std::make_shared<AbortSlot>();
    // Points into the optional above, which must therefore keep its receiver for the whole run.
    inputs.commands = &*receiver;
    inputs.sink_generation = GENERATION;
    inputs.sink = sink;
  }
  // Raises the stop flag before joining, so a test that leaves early through a failed ASSERT does
  // not wait on a session that is still running. Destroying a joinable std::thread would end the
  // process.
  ~DriverRun() {
    inputs.stop->store(true);
    join();
  }
  void start(SessionTarget target) {
    // The target is copied into the lambda, but the trust anchors behind its pointer are not and
    // must outlive the thread. std::move is just a cast here: tests go on using inputs.stop and
    // inputs.abort after the start, which relies on those pointers staying in the struct.
    thread = std::thread([this, target] { run_provider_session(std::move(inputs), target); });
  }
  void run(SessionTarget target) {
    start(std::move(target));
    join();
  }
  // May be called again after the thread has ended, as happens when a test joins and the
  // destructor follows.
  void join() {
    if (thread.joinable())
      thread.join();
  }
  // Drains the sink and returns all events since the start of the run, not just the new ones.
  Strings events() {
    while (auto popped = sink->pop_callback_event())
      seen.push_back(describe(*popped));
    return seen;
  }
  // Waits until an event of that description has been popped.
  bool wait_for(const std::string& event, std::chrono::milliseconds limit = 3s) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      // The history is searched in full, so an event popped by an earlier call still counts and
      // the wait returns at once.
      const auto all = events();
      if (std::find(all.begin(), all.end(), event) != all.end())
        return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  // Looks at the latest wake-up, and is false when there was none, so a run that reported nothing
  // cannot pass.
  bool secret_gone_at_last_report() {
    std::lock_guard lock(mutex);
    return !secret_gone.empty() && secret_gone.back();
  }
};

// The anchors live in one slot per thread so that the returned pointer stays valid after the call.
// A second call on the same thread overwrites them, so a run has to be over before the next target
// is made.
SessionTarget target_of(const RithmicTestGateway& gateway) {
  static thread_local net::TrustAnchors anchors;
  anchors = gateway.anchors();
  return {gateway.endpoint(), &anchors};
}

// Lists the template ids in the order of gateway.requests(), which lets a test compare the whole
// conversation.
std::vector<std::int32_t> templates(const RithmicTestGateway& gateway) {
  std::vector<std::int32_t> ids;
  for (const auto& request : gateway.requests())
    ids.push_back(request.template_id);
  return ids;
}

// The events of a run up to an accepted login. State 1 is what an accepted login reports; a
// rejected one reports 2.
const Strings LOGGED_IN_EVENTS = {"discovery_started", "systems_discovered", "authentication_changed:1"};

// Takes head by value, so the shared constant passed in is left unchanged.
Strings with(Strings head, const Strings& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// With no instruments the session sends no subscription request and goes from login straight to
// heartbeats. A stop then sends a logout, closes the connection and adds no invalidated event.
TEST(RithmicDriver, AnEmptyListReachesTheWorkerAndAStopLogsOut) {
  RithmicTestGateway gateway({discovery(), logged_in(60.0)
                                               .expect(HEARTBEAT)
                                               .answer(frames::heartbeat())
                                               .expect(LOGOUT)
                                               .answer(frames::logout())
                                               .expect_close()});
  DriverRun run(fast_config());
  run.start(target_of(gateway));
  // Waiting for the heartbeat proves the worker is running, so the stop takes the logout path and
  // not the one for a stop during login.
  ASSERT_TRUE(run.wait_for("heartbeat"));
  run.inputs.stop->store(true);
  run.join();
  EXPECT_EQ(run.events(), with(LOGGED_IN_EVENTS, {"instruments_discovered:0", "heartbeat"}));
  EXPECT_EQ(templates(gateway), (std::vector<std::int32_t>{SYSTEM_INFO, LOGIN, HEARTBEAT, LOGOUT}));
  // The gateway may count the close frame slightly after the driver has returned, so it is polled
  // for up to 200 times 5 ms, about one second.
  for (int i = 0; i < 200 && gateway.close_frames() == 0; ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(gateway.close_frames(), 1u);
  const auto timing = run.sink->timing();
  ASSERT_TRUE(timing);
  // The 60 s is the interval from the scripted login and the 5 s is the silence limit from
  // fast_config.
  EXPECT_EQ(*timing, (SessionTiming{GENERATION, 60s, 400ms, 5s}));
}

// Four ways to fail before a session exists. The event lists are compared whole, so a second
// invalidation would fail the test.
TEST(RithmicDriver, LoginFailuresAreReportedOnceWithTheSecretAlreadyGone) {
  {
    SCOPED_TRACE("rejected login");
    RithmicTestGateway gateway(
        {discovery(), GatewayScript().expect(LOGIN).answer(frames::login("1")).hold_open()});
    DriverRun run(fast_config());
    run.run(target_of(gateway));
    // The rejection shows twice in different forms: first as authentication state 2, then as the
    // terminal invalidation.
    EXPECT_EQ(run.events(), (Strings{"discovery_started", "authentication_changed:2",
                                     "invalidated:Authentication:terminal"}));
    EXPECT_TRUE(run.secret_gone_at_last_report());
  }
  {
    SCOPED_TRACE("record that does not parse");
    RithmicTestGateway gateway({discovery(), logged_in().hold_open()});
    const std::uint8_t broken[] = {2, 0, 1, 0, 1, 'u', 'p'};
    DriverRun run(fast_config(), platform_runtime::SecretBytes(broken));
    run.run(target_of(gateway));
    EXPECT_EQ(run.events(), (Strings{"discovery_started", "invalidated:Authentication:terminal"}));
    EXPECT_TRUE(run.secret_gone_at_last_report());
    // No connection was opened, so the record is parsed before the gateway is contacted.
    EXPECT_EQ(gateway.connections(), 0u);
  }
  {
    SCOPED_TRACE("TLS configuration refused");
    RithmicTestGateway gateway({discovery(), logged_in().hold_open()});
    // With no trust anchors the TLS setup fails before a connection is made, and the failure is
    // terminal because a retry would meet the same setup.
    const net::TrustAnchors none;
    DriverRun run(fast_config());
    run.run({gateway.endpoint(), &none});
    EXPECT_EQ(run.events(), (Strings{"discovery_started", "invalidated:Transport:terminal"}));
    EXPECT_TRUE(run.secret_gone_at_last_report());
    EXPECT_EQ(gateway.connections(), 0u);
  }
  {
    SCOPED_TRACE("gateway without the system");
    RithmicTestGateway gateway({discovery({"Rithmic Paper"})});
    DriverRun run(fast_config());
    run.run(target_of(gateway));
    EXPECT_EQ(run.events(), (Strings{"discovery_started", "invalidated:UnsupportedSystem:terminal"}));
  }
}

// A stop asked for by the caller is no failure, so the run leaves neither an authentication event
// nor an invalidation.
TEST(RithmicDriver, AStopDuringTheLoginEndsSilently) {
  RithmicTestGateway gateway({discovery(), GatewayScript().expect(LOGIN).hold_open()});
  DriverRun run(fast_config());
  run.start(target_of(gateway));
  // The second request is the login, and the script leaves it unanswered, so the stop arrives
  // while the session waits for that answer.
  while (gateway.requests().size() < 2)
    std::this_thread::sleep_for(1ms);
  run.inputs.stop->store(true);
  run.join();
  EXPECT_EQ(run.events(), Strings{"discovery_started"});
}

// A timing that cannot be published ends the run although the gateway accepted the login. No
// authentication event appears, so publishing comes before the login is reported.
TEST(RithmicDriver, TimingOutOfRangeOrAlreadyPublishedEndsAfterTheLogin) {
  for (const bool slot_filled : {false, true}) {
    SCOPED_TRACE(slot_filled);
    RithmicTestGateway gateway({discovery(), logged_in().hold_open()});
    auto config = fast_config();
    // A zero silence limit is outside the allowed range, which covers the first case; the second
    // keeps valid timing and fills the sink's slot instead.
    if (!slot_filled)
      config.message_silence_timeout = 0s;
    DriverRun run(config);
    if (slot_filled) {
      ASSERT_TRUE(run.sink->publish_timing(SessionTiming{GENERATION, 1s, 1s, 1s}));
    }
    run.run(target_of(gateway));
    EXPECT_EQ(run.events(), (Strings{"discovery_started", "invalidated:MalformedMessage:terminal"}));
  }
}

// Builds one price level with the given number of orders. Ids count from o0 and the second value
// from 1, so three orders give o0/1, o1/2 and o2/3.
RithmicDepthSnapshot::Orders level(const std::string& symbol, double price, std::size_t orders = 1) {
  RithmicDepthSnapshot::Orders made;
  made.symbol = symbol;
  made.exchange = "CME";
  made.sequence_number = 10;
  made.side = 0;
  made.price = price;
  for (std::size_t i = 0; i < orders; ++i)
    made.orders.push_back({"o" + std::to_string(i), i + 1, 1});
  return made;
}

Bytes snapshot_frame(RithmicDepthSnapshot::Orders orders) {
  return frames::depth_snapshot(RithmicDepthSnapshot{std::move(orders)});
}

// The sequence number 10 is the one level() uses, so the end agrees with the levels sent before
// it. Passing complete as false makes the end a refusal.
Bytes snapshot_end_frame(bool complete, std::optional<RithmicSymbolExchange> identity = std::nullopt) {
  return frames::depth_snapshot(
      RithmicDepthSnapshot{RithmicDepthSnapshot::End{complete, std::move(identity), 10}});
}

// Scripts the subscription up to the snapshot request and leaves the answer to the caller. The
// heartbeat ahead of the market data answer is deliberate: the session has to set it aside while
// it waits.
GatewayScript subscribed_with_book(GatewayScript script) {
  return script.expect(MARKET_DATA_UPDATE)
      .answer(frames::heartbeat())
      .answer(frames::market_data_update())
      .expect(DEPTH_UPDATES)
      .answer(frames::depth_by_order_updates())
      .expect(DEPTH_SNAPSHOT);
}

// The heartbeat arrives during the subscription but is reported after instruments_discovered,
// because messages set aside are handed to the worker once the subscription is complete.
TEST(RithmicDriver, ABookIsSubscribedWithItsSnapshotAndTheWorkerTakesWhatCameMeanwhile) {
  GatewayScript script = subscribed_with_book(logged_in())
                             .answer(snapshot_frame(level("ESZ6", 5000.25)))
                             .answer(snapshot_end_frame(true))
                             .expect(HEARTBEAT)
                             .hold_open();
  RithmicTestGateway gateway({discovery(), script});
  auto config = fast_config({entry("ESZ6", "CME", true)});
  // Silence ends the run while the heartbeat is still within its deadline.
  config.message_silence_timeout = 150ms;
  DriverRun run(config);
  run.run(target_of(gateway));
  EXPECT_EQ(run.events(), with(LOGGED_IN_EVENTS, {"instruments_discovered:1", "heartbeat", "depth",
                                                  "invalidated:MessageSilence:retry"}));
  EXPECT_EQ(templates(gateway), (std::vector<std::int32_t>{SYSTEM_INFO, LOGIN, MARKET_DATA_UPDATE,
                                                           DEPTH_UPDATES, DEPTH_SNAPSHOT, HEARTBEAT}));
}

// Each case ends while the snapshot is awaited, so the login events are followed directly by the
// terminal invalidation, without instruments_discovered.
TEST(RithmicDriver, SubscriptionPhaseFailures) {
  struct Case {
    const char* what;
    std::function<void(GatewayScript&)> after_snapshot_request;
  };
  const std::vector<Case> cases = {
      {"snapshot for another symbol",
       [](GatewayScript& s) { s.answer(snapshot_frame(level("NQZ6", 18000.0))); }},
      {"end for another instrument",
       [](GatewayScript& s) {
         // The symbol is right and the exchange is not, so both parts of the identity must match.
         s.answer(snapshot_end_frame(true, RithmicSymbolExchange{"ESZ6", "CBOT"}));
       }},
      {"refused end", [](GatewayScript& s) { s.answer(snapshot_end_frame(false)); }},
      {"reject", [](GatewayScript& s) { s.answer(frames::reject()); }},
      {"8192 messages before the end",
       [](GatewayScript& s) {
         // The end that follows is valid, so the refusal comes from the number of messages before
         // it.
         for (int i = 0; i < 8'192; ++i)
           s.answer(frames::heartbeat());
         s.answer(snapshot_end_frame(true));
       }},
      {"131073 depth entries",
       [](GatewayScript& s) {
         // 32 levels of 4,096 orders make 131,072 entries, and the single order after the loop
         // makes 131,073. Every level has its own price.
         for (int i = 0; i < 32; ++i)
           s.answer(snapshot_frame(level("ESZ6", 5000.0 + i, 4'096)));
         s.answer(snapshot_frame(level("ESZ6", 4000.0, 1)));
         s.answer(snapshot_end_frame(true));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GatewayScript script = subscribed_with_book(logged_in());
    c.after_snapshot_request(script);
    script.hold_open();
    RithmicTestGateway gateway({discovery(), script});
    auto config = fast_config({entry("ESZ6", "CME", true)});
    // Room for the 131,072-entry snapshots on a loaded sanitizer build; every
    // failure here ends at a message, not at the deadline.
    config.transport.request_timeout = 20s;
    DriverRun run(config);
    run.run(target_of(gateway));
    EXPECT_EQ(run.events(), with(LOGGED_IN_EVENTS, {"invalidated:MalformedMessage:terminal"}));
  }
  // 131072 entries exactly are accepted.
  GatewayScript script = subscribed_with_book(logged_in());
  for (int i = 0; i < 32; ++i)
    script.answer(snapshot_frame(level("ESZ6", 5000.0 + i, 4'096)));
  // The forced logout in answer to the heartbeat ends the run, so no stop is needed.
  script.answer(snapshot_end_frame(true)).expect(HEARTBEAT).answer(frames::forced_logout()).hold_open();
  RithmicTestGateway gateway({discovery(), script});
  auto config = fast_config({entry("ESZ6", "CME", true)});
  config.transport.request_timeout = 20s;
  DriverRun run(config);
  run.run(target_of(gateway));
  // Past the subscription phase (what the book then makes of so many
  // orders is its own business).
  const auto events = run.events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "instruments_discovered:1"), 1);
}

// Aborting the socket looks like a lost connection and asks for a retry, unlike the stop flag,
// which ends a run without an invalidation.
TEST(RithmicDriver, AnAbortWhileTheWorkerReadsEndsTheRunForAReconnect) {
  RithmicTestGateway gateway(
      {discovery(), logged_in().expect(HEARTBEAT).answer(frames::heartbeat()).hold_open()});
  DriverRun run(fast_config());
  run.start(target_of(gateway));
  ASSERT_TRUE(run.wait_for("heartbeat"));
  abort_socket(*run.inputs.abort);
  run.join();
  EXPECT_EQ(run.events(),
            with(LOGGED_IN_EVENTS, {"instruments_discovered:0", "heartbeat", "invalidated:Transport:retry"}));
}

TEST(RithmicDriver, HeartbeatsFollowTheGatewaysInterval) {
  GatewayScript script = logged_in(0.05);
  for (int i = 0; i < 3; ++i)
    script.expect(HEARTBEAT).answer(frames::heartbeat());
  script.hold_open();
  RithmicTestGateway gateway({discovery(), script});
  DriverRun run(fast_config());
  // Taken before the thread starts, so setup time can lengthen the measured span but not shorten
  // it below the two intervals of 50 ms.
  const auto started = Clock::now();
  run.start(target_of(gateway));
  // Gives up after 300 sleeps of 2 ms; the count after the loop then fails the test.
  for (int i = 0; i < 300; ++i) {
    const auto all = run.events();
    if (std::count(all.begin(), all.end(), "heartbeat") == 3)
      break;
    std::this_thread::sleep_for(2ms);
  }
  const auto elapsed = Clock::now() - started;
  const auto all = run.events();
  EXPECT_EQ(std::count(all.begin(), all.end(), "heartbeat"), 3);
  // The first at once, then one every 50 ms.
  EXPECT_GE(elapsed, 100ms);
}

// The script sends 255 heartbeats, the market data answer, one more heartbeat and the depth answer
// without waiting for requests, so the two kinds of wait can be called by hand on one session.
TEST(RithmicSubscriptionWait, TheQueueCounterIsSharedAndEndsAbove255) {
  GatewayScript script = logged_in();
  for (int i = 0; i < 255; ++i)
    script.answer(frames::heartbeat());
  script.answer(frames::market_data_update())
      .answer(frames::heartbeat())
      .answer(frames::depth_by_order_updates());
  script.hold_open();
  RithmicTestGateway gateway({discovery(), script});
  auto session =
      connect_and_login(gateway.endpoint(), {"trader-7", "hunter2"}, {"Torvelane", "0.2.2"}, fast_settings(),
                        new_flag(), nullptr, tls_for(gateway), LoginPlant::Ticker);
  ASSERT_TRUE(session);
  // One counter and one queue serve all three waits, so a later wait starts from what the earlier
  // ones have queued.
  std::size_t queued = 0;
  PendingMessages pending;
  auto first =
      await_subscription_response(*session, 2s, SubscriptionResponseKind::MarketData, queued, pending);
  EXPECT_TRUE(first);
  EXPECT_EQ(queued, 255u);
  EXPECT_EQ(pending.size(), 255u);
  // The heartbeat in front of the depth answer is number 256. It is still queued, but the wait
  // ends there as TimedOut, well before its 2 s would have to pass.
  auto second = await_subscription_response(*session, 2s, SubscriptionResponseKind::Depth, queued, pending);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), SessionFailureKind::TimedOut);
  EXPECT_EQ(pending.size(), 256u);
  // The depth answer is next in the stream, yet the wait fails and queues nothing more: the
  // counter is already above 255.
  auto third = await_subscription_response(*session, 2s, SubscriptionResponseKind::Depth, queued, pending);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), SessionFailureKind::TimedOut);
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
