// The Rithmic live runtime end to end: its thread against the test gateway on
// 127.0.0.1, with the environment monitors on a private bus of the test's
// own (empty, or with the test's NetworkManager and logind stand-ins), and
// the provider events read straight off the live event queue.
#include "market_runtime/rithmic_live_runtime.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "environment_services.hpp"
#include "memory_credential_backend.hpp"
#include "private_bus.hpp"
#include "rithmic_protocol/credential_record.hpp"
#include "rithmic_test_gateway.hpp"
#include "stderr_capture.hpp"
#include "test_session.hpp"

namespace torvelane::market_runtime {
namespace {

using namespace std::chrono_literals;
using platform_runtime::testing::LoginManagerStandIn;
using platform_runtime::testing::NetworkManagerStandIn;
using platform_runtime::testing::PrivateBus;
using platform_runtime::testing::StandInMode;
using rithmic_protocol::testing::GatewayScript;
using rithmic_protocol::testing::RithmicTestGateway;
namespace frames = rithmic_protocol::testing::gateway_frames;
using Kind = RithmicLiveEventKind;

enum Template : std::int32_t {
  LOGIN = 10,
  REFERENCE_DATA = 14,
  SYSTEM_INFO = 16,
  HEARTBEAT = 18,
  MARKET_DATA_UPDATE = 100,
  SEARCH = 109
};

// Each connection attempt of the runtime takes two gateway connections. This is the first, which
// closes after its one answer; the script that follows it in a list serves the login.
GatewayScript discovery() {
  return GatewayScript().expect(SYSTEM_INFO).answer(frames::system_info({"Rithmic Test"})).close();
}

// Logged in, the first heartbeat answered and the subscription accepted. The
// subscription comes before the heartbeat when the runtime's selection reaches
// the session before it starts, after it otherwise.
GatewayScript subscribed() {
  return GatewayScript()
      .expect(LOGIN)
      .answer(frames::login("0", 60.0))
      .answer_in_any_order(
          {{HEARTBEAT, frames::heartbeat()}, {MARKET_DATA_UPDATE, frames::market_data_update()}});
}

// `count` connection attempts that each stay logged in and subscribed.
std::vector<GatewayScript> steady_sessions(std::size_t count) {
  // Two scripts for each attempt, so three attempts add up to six connections.
  std::vector<GatewayScript> scripts;
  for (std::size_t i = 0; i < count; ++i) {
    scripts.push_back(discovery());
    scripts.push_back(subscribed().hold_open());
  }
  return scripts;
}

// The increment is given in units of the price scale: 25 at scale 2 is a step of 0.25. The
// generation is the number the first session is expected to report, and each later start counts up
// from it.
MarketSelection es_selection(std::uint64_t generation = 1) {
  MarketSelection selection;
  auto& instrument = selection.instrument;
  instrument.price_increment = 25;
  instrument.provider = "rithmic";
  instrument.instrument_id = "rithmic:CME:ESZ6";
  instrument.provider_symbol = "ESZ6";
  instrument.display_symbol = "ESZ6";
  instrument.venue_id = "CME";
  instrument.entitlement_id = "cme-live";
  instrument.session_generation = generation;
  instrument.selection_generation = 1;
  instrument.price_scale = 2;
  selection.streams[0] = 1;
  selection.streams[1] = 1;
  return selection;
}

// Uses non-fatal checks because the function returns a value, which rules out the fatal ones. The
// vault keeps the table alive through its backend, so the table needs no other owner.
std::shared_ptr<const platform_runtime::CredentialVault> memory_vault_with_login() {
  auto table = std::make_shared<platform_runtime::testing::MemoryCredentialTable>();
  auto vault = platform_runtime::CredentialVault::create(
      rithmic_protocol::RITHMIC_CREDENTIAL_SERVICE,
      std::make_unique<platform_runtime::testing::MemoryCredentialBackend>(table));
  EXPECT_TRUE(vault);
  auto shared = std::make_shared<const platform_runtime::CredentialVault>(std::move(*vault));
  const auto record = rithmic_protocol::build_credential_record("trader-7", "secret-7");
  EXPECT_TRUE(platform_runtime::credential_vault_store(*shared, rithmic_protocol::RITHMIC_CREDENTIAL_KEY,
                                                       record->bytes()));
  return shared;
}

// Starts from the live settings and shortens only the timeouts, so a script that goes wrong fails
// within seconds.
rithmic_protocol::RithmicTransportSettings fast_transport() {
  auto settings = live_transport_settings();
  settings.connect_timeout = 2s;
  settings.handshake_timeout = 2s;
  settings.request_timeout = 2s;
  settings.close_timeout = 300ms;
  return settings;
}

// The runtime on its own thread with the engine's ends of its queues.
class RuntimeRun {
 public:
  // Without a gateway no driver is set, which suits a test whose runtime must never connect. The
  // thread starts at the end of the constructor, after the queue ends that the test uses are in
  // place.
  RuntimeRun(std::string bus_address, const RithmicTestGateway* gateway,
             std::shared_ptr<const platform_runtime::CredentialVault> vault = memory_vault_with_login()) {
    RithmicLiveSettings settings;
    settings.bus_address = std::move(bus_address);
    settings.sessions.vault = std::move(vault);
    settings.sessions.transport = fast_transport();
    if (gateway != nullptr) {
      // The driver is given the address of these anchors, so they are copied into a member that
      // lives as long as the thread, not into a local of the constructor.
      anchors_ = gateway->anchors();
      settings.sessions.driver = rithmic_protocol::session_driver_for({gateway->endpoint(), &anchors_});
    }
    auto [catalogue_tx, catalogue_rx] =
        foundation::bounded_channel<CatalogueRequest>(CATALOGUE_REQUEST_CAPACITY);
    auto [replies_tx, replies_rx] = foundation::bounded_channel<ProviderEvent>(CATALOGUE_EVENT_CAPACITY);
    auto [live_tx, live_rx] = foundation::bounded_channel<LiveRequest>(LIVE_REQUEST_CAPACITY);
    auto [events_tx, events_rx] = foundation::bounded_channel<ProviderEvent>(LIVE_EVENT_CAPACITY);
    auto [commands_tx, commands_rx] = engine_command_queue();
    // Both request senders and the runtime share this one doorbell, so the thread can sleep on a
    // single object and still wake for either queue.
    auto doorbell = std::make_shared<QueueDoorbell>();
    catalogue_.emplace(std::move(catalogue_tx), doorbell);
    live_.emplace(std::move(live_tx), doorbell);
    replies_.emplace(std::move(replies_rx));
    events_.emplace(std::move(events_rx));
    wakes_.emplace(std::move(commands_rx));
    // The settings and the runtime's ends of the queues move into the thread. From here on the two
    // sides meet only through the queues, the doorbell and the two atomics.
    thread_ = std::thread([this, settings = std::move(settings),
                           queues = RithmicRuntimeQueues{std::move(catalogue_rx), std::move(replies_tx),
                                                         std::move(live_rx), std::move(events_tx), doorbell},
                           commands = std::move(commands_tx)]() mutable {
      // Kept as the kernel's thread number, since that is the name of the thread's directory under
      // /proc.
      thread_id_.store(::gettid());
      RithmicLiveRuntime runtime(std::move(settings));
      // The delay before a reconnect is 250,000,000 ns, the quarter second that the reconnect test
      // measures at the gateway.
      runtime.run(queues, commands, market_engine::ReconnectDelay{0, 250'000'000});
      returned_.store(true);
    });
  }
  // The running thread holds a pointer to this object, so it can be neither copied nor moved.
  RuntimeRun(const RuntimeRun&) = delete;
  RuntimeRun& operator=(const RuntimeRun&) = delete;
  // The senders go first, because the closed live queue is what makes run() return. Joining before
  // that would wait for ever on a runtime that has nothing to do.
  ~RuntimeRun() {
    live_.reset();
    catalogue_.reset();
    if (thread_.joinable())
      thread_.join();
  }

  // Like stop(), this needs the live sender, so neither may be called after close_live_requests().
  void subscribe(std::vector<MarketSelection> selections) {
    ASSERT_TRUE(live_->send(LiveRequest{RithmicSelections{std::move(selections)}}));
  }
  void stop() { ASSERT_TRUE(live_->send(LiveRequest{LiveStop{}})); }
  void request(CatalogueRequest request) { ASSERT_TRUE(catalogue_->send(std::move(request))); }
  // Closes only the live queue and leaves the catalogue queue open, which is already enough to end
  // the runtime. The destructor may reset the sender a second time without effect.
  void close_live_requests() { live_.reset(); }
  bool returned() const { return returned_.load(); }
  // How often the runtime's thread has gone to sleep so far: each time it
  // blocks, the kernel counts a voluntary switch.
  long sleeps() const {
    // The thread may not have stored its number yet, and zero is not a valid one, so this waits
    // until it has.
    while (thread_id_.load() == 0)
      std::this_thread::yield();
    std::ifstream status("/proc/self/task/" + std::to_string(thread_id_.load()) + "/status");
    // Matched at the start of the line, which keeps the similar nonvoluntary_ctxt_switches line
    // from being counted instead.
    constexpr std::string_view FIELD = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(FIELD))
        return std::stol(line.substr(FIELD.size()));
    }
    // Reached when the status file cannot be opened, for instance after the thread has ended. The
    // failure is recorded, so the zero below is not mistaken for a count.
    ADD_FAILURE() << "no voluntary_ctxt_switches for the runtime's thread";
    return 0;
  }

  // Empty when no event arrives in time. An event of another type on this queue would throw from
  // std::get and fail the test.
  std::optional<RithmicLiveEvent> next_event(std::chrono::milliseconds within = 5s) {
    auto event = events_->recv_timeout(within);
    if (!event)
      return std::nullopt;
    auto live = std::get<RithmicLiveEvent>(std::move(*event));
    seen_.push_back(live.kind);
    classes_.push_back(live.failure_class);
    return live;
  }
  // The next event of that kind; the ones before it are kept in seen().
  std::optional<RithmicLiveEvent> next_of(Kind kind, std::chrono::milliseconds within = 5s) {
    // One deadline covers the whole search, and each wait gets only what is left of it, so a
    // steady flow of other events cannot extend it. Events passed over are used up: a later call
    // will not find them, so tests have to ask for kinds in the order they are expected.
    const auto deadline = foundation::Deadline::after(within);
    while (!deadline.expired()) {
      auto event = next_event(std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remaining()));
      if (event && event->kind == kind)
        return event;
    }
    return std::nullopt;
  }
  // Catalogue replies have a queue of their own. Their order relative to the live events is
  // therefore not visible to a test.
  std::optional<CatalogueReply> next_reply(std::chrono::milliseconds within = 5s) {
    auto reply = replies_->recv_timeout(within);
    if (!reply)
      return std::nullopt;
    return std::get<CatalogueReply>(std::move(*reply));
  }
  // Takes what is in the queue without waiting, so a second call counts only the wakes that came
  // after the first.
  std::size_t wakes() {
    std::size_t count = 0;
    while (wakes_->try_recv())
      ++count;
    return count;
  }
  const std::vector<Kind>& seen() const { return seen_; }
  const std::vector<std::uint8_t>& classes() const { return classes_; }

 private:
  net::TrustAnchors anchors_;
  // Optional so that each sender can be destroyed, and its queue closed, while the rest of the
  // object lives on.
  std::optional<DoorbellSender<CatalogueRequest>> catalogue_;
  std::optional<DoorbellSender<LiveRequest>> live_;
  std::optional<foundation::Receiver<ProviderEvent>> replies_;
  std::optional<foundation::Receiver<ProviderEvent>> events_;
  std::optional<EngineCommandReceiver> wakes_;
  // Filled together with classes_, so the same index in both describes the same event.
  std::vector<Kind> seen_;
  std::vector<std::uint8_t> classes_;
  // Written by the runtime's thread and read by the test's, hence atomic, as is the thread number
  // below.
  std::atomic<bool> returned_{false};
  std::atomic<pid_t> thread_id_{0};
  std::thread thread_;
};

// Used only in failure messages, where the reason code of a rejection says more than the type of
// the reply.
std::string describe(const CatalogueReply& reply) {
  if (const auto* rejected = std::get_if<InstrumentRequestRejected>(&reply))
    return "rejected " + std::to_string(rejected->request_id) + " reason " + std::to_string(rejected->code) +
           (rejected->selection ? " selection" : " search");
  return "reply " + std::to_string(reply.index());
}

rithmic_protocol::RithmicQuote es_quote() {
  using Side = rithmic_protocol::QuoteSideUpdate;
  // Both sides are updates, a quarter point apart, and the second leaves its optional last value
  // unset.
  return {"ESZ6",
          "CME",
          Side{Side::Updated{6001.0, 12, 4}},
          Side{Side::Updated{6001.25, 9, std::nullopt}},
          {1'765'000'000, 5},
          false};
}

// The one test here that stores the login in the real keyring service instead of the memory table,
// and so it is guarded by the test services check.
TEST(RithmicLiveRuntime, ASubscribeStreamsTradesQuotesAndHeartbeatsWithTheKeyringLogin) {
  TORVELANE_REQUIRE_TEST_SERVICES();
  // The record is the test's to write; the terminal only reads it.
  auto vault = platform_runtime::CredentialVault::create("com.torvelane.tests.rithmic-live");
  ASSERT_TRUE(vault);
  auto shared = std::make_shared<const platform_runtime::CredentialVault>(std::move(*vault));
  const auto record = rithmic_protocol::build_credential_record("trader-7", "secret-7");
  ASSERT_TRUE(platform_runtime::credential_vault_store(*shared, rithmic_protocol::RITHMIC_CREDENTIAL_KEY,
                                                       record->bytes()));

  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  RithmicTestGateway gateway(
      {discovery(), subscribed()
                        .answer(frames::last_trade("ESZ6", "CME", 6012.25, 3, 1'765'000'000, 7))
                        .answer(frames::best_bid_offer(es_quote()))
                        .hold_open()});
  RuntimeRun run(bus.address(), &gateway, shared);
  run.subscribe({es_selection(7)});
  const auto trade = run.next_of(Kind::Trade);
  ASSERT_TRUE(trade) << ::testing::PrintToString(run.seen()) << ::testing::PrintToString(run.classes());
  const auto quote = run.next_of(Kind::Quote);
  ASSERT_TRUE(quote);
  // The exact list, not only the two kinds awaited: it fixes that the session is reported as
  // started, then as streaming, and that the heartbeat comes before the market data.
  EXPECT_EQ(run.seen(), (std::vector<Kind>{Kind::SessionStarted, Kind::SessionStreaming, Kind::Heartbeat,
                                           Kind::Trade, Kind::Quote}));
  EXPECT_EQ(trade->session_generation, 7u);
  const auto& canonical = std::get<market_engine::CanonicalTrade>(trade->payload);
  // 6012.25 at price scale 2. The revision below follows the session generation, which the
  // reconnect test shows more clearly: there it is 4 while the trade's microseconds stay at 7.
  EXPECT_EQ(canonical.price, 601225);
  EXPECT_EQ(canonical.metadata.revision, 7u);
  // Every forwarded event wakes the coordinator; a full queue keeps the wakes it has.
  EXPECT_GT(run.wakes(), 0u);

  // A requested stop ends the session without a failure class, which tells it apart from an end
  // caused by an error.
  run.stop();
  const auto ended = run.next_of(Kind::SessionEnded);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->failure_class, NO_FAILURE_CLASS);
  ASSERT_TRUE(platform_runtime::credential_vault_delete(*shared, rithmic_protocol::RITHMIC_CREDENTIAL_KEY));
}

// The gateway cuts the first session right after the subscription. The runtime reports it as
// recovering, not as ended, and starts the next session by itself under generation 3 + 1 = 4,
// without a new subscribe.
TEST(RithmicLiveRuntime, ADroppedConnectionIsReportedAndReconnectsAfterAQuarterSecond) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  RithmicTestGateway gateway({discovery(), subscribed().drop(), discovery(), subscribed().hold_open()});
  RuntimeRun run(bus.address(), &gateway);
  run.subscribe({es_selection(3)});
  ASSERT_TRUE(run.next_of(Kind::SessionStreaming));
  const auto interrupted = run.next_of(Kind::SessionRecovering);
  ASSERT_TRUE(interrupted);
  EXPECT_EQ(interrupted->failure_class, 0);
  const auto restarted = run.next_of(Kind::SessionStarted);
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restarted->session_generation, 4u);
  ASSERT_TRUE(run.next_of(Kind::SessionStreaming));
  // Timed at the gateway: from the drop to the reconnect's first connection.
  const auto drops = gateway.drops();
  const auto starts = gateway.script_starts();
  ASSERT_EQ(drops.size(), 1u);
  // Scripts 0 and 1 belong to the first attempt, so index 2 is the discovery connection of the
  // reconnect. Waiting for the streaming event above guarantees that it has started.
  ASSERT_GE(starts.size(), 3u);
  EXPECT_GE(starts[2] - drops[0], 250ms);
}

TEST(RithmicLiveRuntime, TheLastTradeRepeatedAfterAReconnectComesAsASnapshotTrade) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  // The same trade is sent twice, the second time marked as a snapshot. Only the mark differs, so
  // the different event kind can come from nothing else.
  const rithmic_protocol::RithmicTrade traded{
      "ESZ6", "CME", 6012.25, {1'765'000'000, 7}, 3, false, rithmic_protocol::TradeAggressor::Buy};
  rithmic_protocol::RithmicTrade repeated = traded;
  repeated.is_snapshot = true;
  // A new trade one second later and a quarter point higher, sent after the repetition to show
  // that ordinary trades continue as such.
  rithmic_protocol::RithmicTrade after = traded;
  after.price = 6012.5;
  after.time.ssboe += 1;
  RithmicTestGateway gateway(
      {discovery(), subscribed().answer(frames::last_trade(traded)).drop(), discovery(),
       subscribed().answer(frames::last_trade(repeated)).answer(frames::last_trade(after)).hold_open()});
  RuntimeRun run(bus.address(), &gateway);
  run.subscribe({es_selection(3)});
  const auto first = run.next_of(Kind::Trade);
  ASSERT_TRUE(first) << ::testing::PrintToString(run.seen());
  ASSERT_TRUE(run.next_of(Kind::SessionRecovering));
  const auto snapshot = run.next_of(Kind::SnapshotTrade);
  ASSERT_TRUE(snapshot) << ::testing::PrintToString(run.seen());
  // The repeated trade carries the new session's generation and revision, although its price and
  // time are those of the old one.
  EXPECT_EQ(snapshot->session_generation, 4u);
  const auto& repeated_trade = std::get<market_engine::CanonicalTrade>(snapshot->payload);
  EXPECT_EQ(repeated_trade.price, 601225);
  EXPECT_EQ(repeated_trade.metadata.revision, 4u);
  const auto next = run.next_of(Kind::Trade);
  ASSERT_TRUE(next);
  EXPECT_EQ(std::get<market_engine::CanonicalTrade>(next->payload).price, 601250);
}

// A refused login is final: unlike a dropped connection it leads to no retry, so the script holds
// only one attempt.
TEST(RithmicLiveRuntime, ARejectedLoginIsPrintedOnceAndEndsTheSession) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  RithmicTestGateway gateway(
      {discovery(), GatewayScript().expect(LOGIN).answer(frames::login("1")).hold_open()});
  // Set up before the runtime starts and destroyed after it has been joined, so everything the
  // thread prints falls within the capture.
  platform_runtime::testing::StderrCapture captured;
  RuntimeRun run(bus.address(), &gateway);
  run.subscribe({es_selection()});
  const auto ended = run.next_of(Kind::SessionEnded);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->failure_class, 1);
  // Longer than the 250 ms reconnect delay, so a retry would show up as another event within this
  // wait.
  EXPECT_FALSE(run.next_event(300ms));
  const std::string text = captured.text();
  const std::string line = "Torvelane Rithmic live session failed: Authentication\n";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  // The first and the last occurrence are at the same place, so the line was printed exactly once.
  EXPECT_EQ(text.find(line), text.rfind(line));
}

TEST(RithmicLiveRuntime, NetworkLossAndSuspendParkTheSessionAndTheirEndStartsItAgain) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  NetworkManagerStandIn network(bus.address(), 4);
  LoginManagerStandIn login(bus.address());
  ASSERT_EQ(network.problem() + login.problem(), "");
  RithmicTestGateway gateway(steady_sessions(3));
  RuntimeRun run(bus.address(), &gateway);
  run.subscribe({es_selection(2)});
  ASSERT_TRUE(run.next_of(Kind::SessionStreaming));

  // Losing the network ends the session without a failure class and without the recovering event,
  // since the runtime waits for the network instead of retrying on a timer.
  network.set_connectivity(1);
  auto parked = run.next_of(Kind::SessionEnded);
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->failure_class, NO_FAILURE_CLASS);
  network.set_connectivity(4);
  auto restored = run.next_of(Kind::SessionStarted);
  ASSERT_TRUE(restored);
  // Each new start takes the next generation, so events of the parked session cannot be confused
  // with those of its successor: 2, then 3 after the network returns, then 4 after the sleep.
  EXPECT_EQ(restored->session_generation, 3u);
  ASSERT_TRUE(run.next_of(Kind::SessionStreaming));

  login.prepare_for_sleep(true);
  ASSERT_TRUE(run.next_of(Kind::SessionEnded));
  login.prepare_for_sleep(false);
  auto resumed = run.next_of(Kind::SessionStarted);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->session_generation, 4u);
  ASSERT_TRUE(run.next_of(Kind::SessionStreaming));
  // Three sessions of two connections each. A higher number would mean that the runtime had tried
  // to connect while it was parked.
  EXPECT_EQ(gateway.connections(), 6u);
}

// Without a session nothing is due: the thread sleeps until a queue has
// news, rather than looking at its queues every few milliseconds (some 100
// sleeps in 200 ms), before a session as after one, and a closed queue still
// wakes it to end at once.
TEST(RithmicLiveRuntime, WithoutASessionItSleepsUntilAQueueHasNews) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  RithmicTestGateway gateway(steady_sessions(1));
  RuntimeRun run(bus.address(), &gateway);
  // Counts how often the thread blocked during the span. A thread that stays asleep throughout
  // adds nothing, while one that polls adds one for each round.
  const auto sleeps_over = [&run](std::chrono::milliseconds span) {
    const long before = run.sleeps();
    std::this_thread::sleep_for(span);
    return run.sleeps() - before;
  };
  // The monitors' start on the bus is over by then.
  std::this_thread::sleep_for(100ms);
  // Allows a few stray wake-ups but stays far below the count a polling loop would reach.
  EXPECT_LE(sleeps_over(200ms), 5);

  run.subscribe({es_selection()});
  ASSERT_TRUE(run.next_of(Kind::SessionStreaming));
  run.stop();
  ASSERT_TRUE(run.next_of(Kind::SessionEnded));
  // Lets the work of closing the session settle, so that it is not counted in the idle span that
  // follows.
  std::this_thread::sleep_for(50ms);
  EXPECT_LE(sleeps_over(200ms), 5);

  // The catalogue sender is still open here, so it is the live queue alone that ends the runtime.
  run.close_live_requests();
  const auto deadline = foundation::Deadline::after(1s);
  while (!run.returned() && !deadline.expired())
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(run.returned());
}

TEST(RithmicLiveRuntime, WithAFailingMonitorEverySubscribeEndsAndEveryRequestIsRejected) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  NetworkManagerStandIn refusing(bus.address(), 4, StandInMode::Erroring);
  ASSERT_EQ(refusing.problem(), "");
  RuntimeRun run(bus.address(), nullptr);
  // Two selections with generations 4 and 9 give a single ended event that carries 9, so the
  // caller can match it to its newest selection.
  run.subscribe({es_selection(4), es_selection(9)});
  const auto ended = run.next_event();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->kind, Kind::SessionEnded);
  EXPECT_EQ(ended->session_generation, 9u);
  run.request(InstrumentSearchRequest{"rithmic", "ES", 5, 11, 10});
  const auto reply = run.next_reply();
  ASSERT_TRUE(reply);
  const auto& rejected = std::get<InstrumentRequestRejected>(*reply);
  // The rejection repeats the consumer's own kind of request, here a search, and has generation 0
  // because no session ever existed.
  EXPECT_EQ(rejected.code, 5u);
  EXPECT_EQ(rejected.generation, 0u);
  EXPECT_FALSE(rejected.selection);
  run.close_live_requests();
  // At most 500 waits of 2 ms, about a second, for the thread to end after its queue was closed.
  for (int i = 0; i < 500 && !run.returned(); ++i)
    std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(run.returned());
}

TEST(RithmicLiveRuntime, AReachedReconnectDeadlineRejectsThePendingCatalogueRequests) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  // The gateway reads one search, waits 100 ms and cuts the connection without an answer. The
  // pause gives the test time to queue its other two requests, so all three are pending at the
  // drop.
  RithmicTestGateway gateway(
      {discovery(), subscribed().expect(SEARCH).stall(100ms).drop(), discovery(), subscribed().hold_open()});
  RuntimeRun run(bus.address(), &gateway);
  run.subscribe({es_selection(5)});
  ASSERT_TRUE(run.next_of(Kind::SessionStreaming));
  // Bad requests are refused at once, with the session's generation.
  run.request(InstrumentSearchRequest{"rithmic", "ES", 5, 20, 129});
  run.request(InstrumentSearchRequest{"rithmic", "  ", 5, 21, 10});
  run.request(InstrumentSelectionRequest{"rithmic", "rithmic:CME:NQZ6", "NQZ6", "CME", 5, 0, 9});
  for (int i = 0; i < 3; ++i) {
    const auto reply = run.next_reply();
    ASSERT_TRUE(reply);
    const auto& rejected = std::get<InstrumentRequestRejected>(*reply);
    EXPECT_EQ(rejected.code, 5u);
    EXPECT_EQ(rejected.generation, 5u);
    EXPECT_EQ(rejected.selection, i == 2);
  }
  // These three are well formed, so they wait for the gateway. The selection differs from the
  // refused one above only in its request number, 3 in place of 0.
  run.request(InstrumentSearchRequest{"rithmic", "ES", 5, 1, 128});
  run.request(InstrumentSearchRequest{"rithmic", "NQ", 5, 2, 10});
  run.request(InstrumentSelectionRequest{"rithmic", "rithmic:CME:NQZ6", "NQZ6", "CME", 5, 3, 9});
  ASSERT_TRUE(run.next_of(Kind::SessionRecovering));
  const auto restarted = run.next_of(Kind::SessionStarted);
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restarted->session_generation, 6u);
  std::vector<std::pair<std::uint64_t, bool>> rejected;
  for (int i = 0; i < 3; ++i) {
    const auto reply = run.next_reply(1s);
    ASSERT_TRUE(reply);
    const auto& rejection = std::get<InstrumentRequestRejected>(*reply);
    EXPECT_EQ(rejection.code, 5u);
    // Still 5, the generation the requests were made under, although the new session already runs
    // as 6.
    EXPECT_EQ(rejection.generation, 5u);
    rejected.emplace_back(rejection.request_id, rejection.selection);
  }
  // Every pending request gets exactly one rejection, in the order sent, and the flag tells the
  // selection from the two searches.
  EXPECT_EQ(rejected, (std::vector<std::pair<std::uint64_t, bool>>{{1, false}, {2, false}, {3, true}}));
}

// A search with no subscription opens a session that serves only the catalogue. The first
// selection it completes ends it, and the waiting subscription then gets a session of its own, so
// the gateway needs two attempts.
TEST(RithmicLiveRuntime, ACatalogueSessionAnswersASearchAndEndsWithTheFirstSelection) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  rithmic_protocol::RithmicReferenceData es;
  es.symbol = "ESZ6";
  es.exchange = "CME";
  es.symbol_name = "E-mini S&P 500 Dec 26";
  // A step of 0.25 with two decimals becomes the price scale 2 and the increment 25 in the
  // selected instrument.
  es.min_qprice_change = 0.25;
  es.min_qprice_change_precision = 2;
  // The order of requests is fixed: search, first heartbeat, reference data, subscription. The
  // reference data is asked for only once an instrument has been selected, and the selection is
  // confirmed after that.
  RithmicTestGateway gateway({discovery(),
                              GatewayScript()
                                  .expect(LOGIN)
                                  .answer(frames::login("0", 60.0))
                                  // The search waits in the worker's channel from the start, so the
                                  // worker sends it before its first heartbeat.
                                  .expect(SEARCH)
                                  .answer(frames::search_result(
                                      {"ESZ6", "CME", "E-mini S&P 500 Dec 26", "ES", "Future", "20261218"}))
                                  .answer(frames::search_completed(true))
                                  .expect(HEARTBEAT)
                                  .answer(frames::heartbeat())
                                  .expect(REFERENCE_DATA)
                                  .answer(frames::reference_data(es))
                                  .expect(MARKET_DATA_UPDATE)
                                  .answer(frames::market_data_update())
                                  .hold_open(),
                              discovery(), subscribed().hold_open()});
  RuntimeRun run(bus.address(), &gateway);
  run.request(InstrumentSearchRequest{"rithmic", "ES", 5, 1, 10});
  const auto found = run.next_reply();
  ASSERT_TRUE(found);
  ASSERT_TRUE(std::holds_alternative<InstrumentSearchResult>(*found)) << describe(*found);
  const auto& results = std::get<InstrumentSearchResult>(*found);
  // The hit keeps every text the gateway sent, the expiration among them.
  EXPECT_EQ(results.hits, (std::vector<rithmic_protocol::RithmicSearchResult>{
                              {"ESZ6", "CME", "E-mini S&P 500 Dec 26", "ES", "Future", "20261218"}}));
  EXPECT_EQ(results.consumer, 5u);

  // Live commands wait while the catalogue session runs.
  run.subscribe({es_selection(1)});
  // Nothing may arrive at all, not even a started event, since the catalogue session reports only
  // through the reply queue.
  EXPECT_FALSE(run.next_event(100ms));
  // The catalogue is named by the search that built it.
  run.request(InstrumentSelectionRequest{"rithmic", "rithmic:CME:ESZ6", "ESZ6", "CME", 5, 2, 1});
  const auto selected = run.next_reply();
  ASSERT_TRUE(selected);
  ASSERT_TRUE(std::holds_alternative<InstrumentSelectionResult>(*selected)) << describe(*selected);
  const auto& selection = std::get<InstrumentSelectionResult>(*selected);
  EXPECT_EQ(selection.request_id, 2u);
  EXPECT_EQ(selection.instrument.instrument_id, "rithmic:CME:ESZ6");
  EXPECT_EQ(selection.instrument.price_increment, 25);
  EXPECT_EQ(selection.instrument.session_generation, 1u);

  // The selection's generation was handed out: the session streaming it keeps it.
  const auto started = run.next_event();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->kind, Kind::SessionStarted);
  EXPECT_EQ(started->session_generation, 1u);
  ASSERT_TRUE(run.next_of(Kind::SessionStreaming));
}

TEST(RithmicLiveRuntime, ASelectionWhoseScaleDoesNotFitAByteEndsTheSession) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  // The script expects nothing after the login, because the selection is turned down before a
  // subscription is sent.
  RithmicTestGateway gateway(
      {discovery(), GatewayScript().expect(LOGIN).answer(frames::login("0", 60.0)).hold_open()});
  RuntimeRun run(bus.address(), &gateway);
  auto wide = es_selection(2);
  // One more than the largest value of a byte. The login does not depend on it, so the session
  // starts and streams first.
  wide.instrument.price_scale = 256;
  run.subscribe({wide});
  const auto ended = run.next_of(Kind::SessionEnded);
  ASSERT_TRUE(ended);
  // No failure class, as with a requested stop, and no second start afterwards within the recorded
  // events: the runtime does not treat the unusable scale as a lost connection.
  EXPECT_EQ(ended->failure_class, NO_FAILURE_CLASS);
  EXPECT_EQ(run.seen(),
            (std::vector<Kind>{Kind::SessionStarted, Kind::SessionStreaming, Kind::SessionEnded}));
}

}  // namespace
}  // namespace torvelane::market_runtime
