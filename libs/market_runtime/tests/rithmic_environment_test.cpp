// The live session build and the environment changes applied to a live
// session, with a worker of the test's own that only waits to be stopped.
#include "market_runtime/rithmic_environment.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "market_runtime/rithmic_live_events.hpp"
#include "market_runtime/rithmic_live_session.hpp"
#include "memory_credential_backend.hpp"
#include "private_bus.hpp"

namespace torvelane::market_runtime {
namespace {

using namespace std::chrono_literals;
namespace rp = rithmic_protocol;
using rp::SessionState;
using rp::StartReason;
using ErrorKind = rp::ProviderSessionErrorKind;

// Provides a source that sessions can be built from without a real connection: an in-memory vault
// that already holds a credential record, and a driver that only waits. Copies of the source share
// the vault and the driver through shared pointers.
RithmicLiveSessionSource waiting_source() {
  auto table = std::make_shared<platform_runtime::testing::MemoryCredentialTable>();
  auto vault = platform_runtime::CredentialVault::create(
      rp::RITHMIC_CREDENTIAL_SERVICE,
      std::make_unique<platform_runtime::testing::MemoryCredentialBackend>(table));
  EXPECT_TRUE(vault);
  RithmicLiveSessionSource source;
  source.vault = std::make_shared<const platform_runtime::CredentialVault>(std::move(*vault));
  const auto record = rp::build_credential_record("trader-7", "secret-7");
  EXPECT_TRUE(
      platform_runtime::credential_vault_store(*source.vault, rp::RITHMIC_CREDENTIAL_KEY, record->bytes()));
  source.driver = std::make_shared<const std::function<void(rp::ProviderSessionInputs &&)>>(
      [](rp::ProviderSessionInputs&& inputs) {
        // Runs until the session raises stop, so a worker does not end by itself while a test is
        // moving the session between states. The one-millisecond sleep keeps stopping quick.
        while (!inputs.stop->load())
          std::this_thread::sleep_for(1ms);
      });
  return source;
}

// Starts the first connection and reports its instruments as discovered under the generation that
// start returned. The session may only be used on its own thread, so a test must call this on the
// thread that goes on to use it.
std::unique_ptr<rp::RithmicProviderSession> streaming_session(const RithmicLiveSessionSource& source) {
  auto session = std::move(build_live_session(source).value());
  const auto generation = session->start_connection(StartReason::Initial).value();
  EXPECT_TRUE(session->on_instruments_discovered(generation));
  return session;
}

TEST(RithmicLiveSession, BuildsIndependentIdleSessionsThatOnlyTheirThreadMayUse) {
  const auto source = waiting_source();
  auto first = build_live_session(source);
  auto second = build_live_session(source);
  ASSERT_TRUE(first && second);
  EXPECT_NE((*first)->sink(), (*second)->sink());
  EXPECT_EQ((*first)->state(), SessionState::Idle);
  EXPECT_EQ((*first)->sink()->limits().capacity, 256u);
  EXPECT_EQ((*first)->sink()->limits().byte_budget, 8u * 1024 * 1024);
  ASSERT_EQ((*first)->start_connection(StartReason::Initial).value(), 1u);
  EXPECT_EQ((*second)->start_connection(StartReason::Initial).value(), 1u);

  std::optional<rp::ProviderSessionError> foreign;
  // Generation 1 is the current one, so the refusal is due to the calling thread alone. Joining
  // first makes the write to foreign visible before it is read.
  std::thread([&] { foreign = (*first)->on_heartbeat(1).error(); }).join();
  EXPECT_EQ(foreign->kind, ErrorKind::WorkerThreadMismatch);

  // Pointers to members let one loop spoil each text in turn. The same bad text gives a different
  // failure depending on its field: app name and version are a configuration fault, the service a
  // vault fault and the key a runtime fault.
  const struct {
    const char* field;
    std::string RithmicLiveSessionSource::*member;
    std::string_view failure;
  } bad_texts[] = {{"name", &RithmicLiveSessionSource::app_name, LIVE_CONFIGURATION_INVALID},
                   {"version", &RithmicLiveSessionSource::app_version, LIVE_CONFIGURATION_INVALID},
                   {"service", &RithmicLiveSessionSource::credential_service, LIVE_VAULT_UNAVAILABLE},
                   {"key", &RithmicLiveSessionSource::credential_key, LIVE_RUNTIME_UNAVAILABLE}};
  for (const auto& bad : bad_texts) {
    // Two spaces stand for a blank text; the other two hold a control character after a letter, in
    // one-byte and in two-byte form.
    for (const char* text : {"  ", "a\x7f", "a\xc2\x85"}) {
      auto changed = source;
      changed.*bad.member = text;
      auto built = build_live_session(changed);
      ASSERT_FALSE(built) << bad.field;
      EXPECT_EQ(built.error(), bad.failure) << bad.field;
    }
  }
}

TEST(RithmicEnvironment, ParksAndRestartsWithTheirOwnStartReasons) {
  const auto source = waiting_source();
  auto session = streaming_session(source);
  auto& sink = *session->sink();
  rp::ReconnectState reconnect;
  // A pending retry is set up by hand to show that suspending clears the deadline, so no reconnect
  // falls due while asleep, but keeps the attempt count.
  reconnect.deadline = foundation::MonotonicClock::now() + 1s;
  reconnect.attempt = 3;

  // The value is the generation a change started; nullopt means that it started none.
  ASSERT_EQ(apply_environment_change(*session, sink, reconnect, POWER_SUSPEND).value(), std::nullopt);
  EXPECT_EQ(session->state(), SessionState::ParkedBySuspend);
  EXPECT_FALSE(session->has_worker());
  EXPECT_FALSE(reconnect.deadline);
  EXPECT_EQ(reconnect.attempt, 3u);
  // A repeat of the current flag is refused.
  EXPECT_EQ(apply_environment_change(*session, sink, reconnect, POWER_SUSPEND).error().session.kind,
            ErrorKind::InvalidTransition);

  // The later cause is the one shown while both apply; the suspend is not forgotten and shows
  // again once the network is back.
  ASSERT_TRUE(apply_environment_change(*session, sink, reconnect, NETWORK_DOWN));
  EXPECT_EQ(session->state(), SessionState::ParkedByNetworkLoss);
  // Back online while asleep: still parked by the suspend.
  ASSERT_EQ(apply_environment_change(*session, sink, reconnect, NETWORK_UP).value(), std::nullopt);
  EXPECT_EQ(session->state(), SessionState::ParkedBySuspend);
  // Both causes are gone now, so the connection starts: generation 2, following the 1 from
  // streaming_session.
  const auto resumed = apply_environment_change(*session, sink, reconnect, POWER_RESUME);
  ASSERT_EQ(resumed.value(), 2u);
  EXPECT_EQ(session->state(), SessionState::Connecting);
  EXPECT_EQ(session->state_detail(), static_cast<std::uint8_t>(StartReason::Resumed));

  ASSERT_TRUE(apply_environment_change(*session, sink, reconnect, NETWORK_DOWN));
  EXPECT_EQ(apply_environment_change(*session, sink, reconnect, NETWORK_UP).value(), 3u);
  EXPECT_EQ(session->state_detail(), static_cast<std::uint8_t>(StartReason::NetworkRestored));

  // Not wanted any more: the park ends in Idle, nothing starts.
  ASSERT_TRUE(apply_environment_change(*session, sink, reconnect, NETWORK_DOWN));
  // Withdrawn while the session is parked, so the network's return finds no wish for a connection
  // and has nothing to start.
  session->set_connection_wanted(false);
  EXPECT_EQ(apply_environment_change(*session, sink, reconnect, NETWORK_UP).value(), std::nullopt);
  EXPECT_EQ(session->state(), SessionState::Idle);

  // Only the session's own queue is accepted; a stopped session takes nothing.
  auto other = rp::CallbackSink::create(rp::CallbackSinkLimits{});
  EXPECT_EQ(apply_environment_change(*session, *other, reconnect, NETWORK_DOWN).error().kind,
            EnvironmentChangeErrorKind::SourceMismatch);
  ASSERT_TRUE(session->stop());
  EXPECT_EQ(apply_environment_change(*session, sink, reconnect, NETWORK_DOWN).error().session.kind,
            ErrorKind::InvalidTransition);
}

TEST(RithmicEnvironment, StopNamesEveryMonitorThreadThatEndedByAFault) {
  platform_runtime::testing::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  // The monitors' own bodies run; the fault comes after one returns, as a
  // failure on its way out would.
  const auto failing = [](std::string_view faulty) {
    return [faulty](std::string name, WorkerThread::Body body) {
      // Decided before name is moved from in the next statement.
      const bool fails = name == faulty || faulty == "both";
      return spawn_worker_thread(std::move(name), [fails, body = std::move(body)] {
        body();
        if (fails)
          throw std::runtime_error("monitor failed");
      });
    };
  };
  // The report joins the thread names with a comma, network before power, and a stop without
  // faults reports nothing.
  const struct {
    std::string_view faulty;
    std::optional<std::string> report;
  } cases[] = {
      {"none", std::nullopt},
      {RITHMIC_POWER_MONITOR_THREAD,
       "native environment monitor workers panicked: torvelane-engine-rithmic-power-monitor"},
      {"both",
       "native environment monitor workers panicked: torvelane-engine-rithmic-network-monitor, "
       "torvelane-engine-rithmic-power-monitor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faulty);
    auto monitors =
        EnvironmentMonitors::start(bus.address(), std::make_shared<QueueDoorbell>(), failing(c.faulty));
    ASSERT_TRUE(monitors);
    EXPECT_EQ(monitors->stop(), c.report);
    // The first stop has already reported the faults, so a repeat returns nothing even for the
    // failing cases.
    EXPECT_EQ(monitors->stop(), std::nullopt);
  }
}

TEST(RithmicEnvironment, AMonitorThatLeavesWaitsForRoomToSayItEnded) {
  auto parts = platform_runtime::create_monitor_parts();
  auto [channel, receiver] = foundation::bounded_channel<EnvironmentMessage>(ENVIRONMENT_CHANNEL_CAPACITY);
  EnvironmentSender sender(std::move(channel));
  {
    // The filler is a copy that goes away with this block, leaving the monitor thread with the
    // only sender while the channel stays full.
    EnvironmentSender filler = sender;
    for (std::size_t i = 0; i < ENVIRONMENT_CHANNEL_CAPACITY; ++i)
      ASSERT_TRUE(filler.try_send(EnvironmentMessage{i % 2 == 0 ? NETWORK_DOWN : NETWORK_UP}));
  }
  std::promise<void> left;
  auto has_left = left.get_future();
  platform_runtime::NetworkMonitor network(parts.stop_handle, std::move(parts.waiter),
                                           platform_runtime::MonitorRegistration(nullptr, nullptr));
  // The lambda is mutable because it moves its captured monitor and sender on into the function;
  // the promise is set only after that function has returned.
  std::thread monitor(
      [network = std::move(network), sender = std::move(sender), left = std::move(left)]() mutable {
        network_monitor_thread(std::move(network), std::move(sender));
        left.set_value();
      });
  // Stopped, the monitor leaves while the runtime still has eight messages
  // to read. A monitor that gave up on the full channel is gone by the time
  // the reads start; one that waits for room is still there.
  parts.stop_handle.request_stop();
  (void)has_left.wait_for(2s);
  for (std::size_t i = 0; i < ENVIRONMENT_CHANNEL_CAPACITY; ++i)
    ASSERT_TRUE(receiver.recv_timeout(5s)) << i;
  const auto last = receiver.recv_timeout(5s);
  // Joined before the check on last, since returning from a test with a joinable thread would
  // terminate the process.
  monitor.join();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->kind, EnvironmentKind::MonitorStopped);
}

TEST(RithmicLiveEvents, PollTurnsTheQueueIntoEventsRetriesAndRefusals) {
  const auto source = waiting_source();
  auto session = streaming_session(source);
  auto& sink = *session->sink();
  rp::ReconnectState reconnect;
  // One fixed time is passed to each poll, so the retry deadline can be compared exactly and no
  // step here has to sleep.
  const auto now = foundation::MonotonicClock::now();

  market_engine::DepthLevelUpdate level;
  level.metadata = {"rithmic", "rithmic:CME:ESZ6", "cme-live", 1, 1, std::nullopt, std::nullopt, 5};
  level.level = {std::nullopt, 601225, 4};
  // Accepted callbacks land in the sink's queue, and each poll below takes one, in the order they
  // were added: depth first, then heartbeat.
  ASSERT_TRUE(rp::validate_provider_callback(
      1, sink, rp::ProviderCallbackEvent{rp::MarketDataCallback{market_engine::MarketEvent{level}, 1, 1}}));
  ASSERT_TRUE(
      rp::validate_provider_callback(1, sink, rp::ProviderCallbackEvent{rp::HeartbeatCallback{42, 1, 9}}));
  auto depth_delta = poll_session_events(*session, sink, reconnect, now);
  ASSERT_TRUE(std::holds_alternative<PollEvent>(depth_delta));
  EXPECT_FALSE(live_event_of(std::move(std::get<PollEvent>(depth_delta).popped), 1));
  auto heartbeat = poll_session_events(*session, sink, reconnect, now);
  const auto forwarded = live_event_of(std::move(std::get<PollEvent>(heartbeat).popped), 1);
  ASSERT_TRUE(forwarded);
  EXPECT_EQ(forwarded->kind, RithmicLiveEventKind::Heartbeat);
  EXPECT_EQ(std::get<std::optional<std::uint64_t>>(forwarded->payload), 42u);
  EXPECT_TRUE(std::holds_alternative<PollNothing>(poll_session_events(*session, sink, reconnect, now)));

  // An overflow invalidates by queue without a class and is retried.
  sink.invalidate(1, rp::RithmicFailureClass::QueueOverflow, false);
  const auto retried = poll_session_events(*session, sink, reconnect, now);
  ASSERT_TRUE(std::holds_alternative<PollRetry>(retried));
  EXPECT_EQ(std::get<PollRetry>(retried).retry.deadline, now + 250ms);
  EXPECT_EQ(session->state_detail(), static_cast<std::uint8_t>(rp::InvalidationCause::ByQueue));

  // Restarted; an event of the old generation is refused.
  ASSERT_EQ(session->restart_when_due(reconnect, now + 250ms).value(), 2u);
  // Generation 2's discovery is the sign of success that, once polled, sets the attempt count back
  // to 0.
  ASSERT_TRUE(
      rp::validate_provider_callback(2, sink, rp::ProviderCallbackEvent{rp::InstrumentsDiscovered{{}, 2}}));
  ASSERT_TRUE(std::holds_alternative<PollEvent>(poll_session_events(*session, sink, reconnect, now)));
  EXPECT_EQ(reconnect.attempt, 0u);
  // Generation 1 ended with the restart, so its failure must not disturb generation 2; polling
  // returns an error instead of another retry.
  sink.invalidate(1, rp::RithmicFailureClass::Transport, false);
  const auto stale = poll_session_events(*session, sink, reconnect, now);
  ASSERT_TRUE(std::holds_alternative<rp::ProviderCallbackError>(stale));
  EXPECT_EQ(std::get<rp::ProviderCallbackError>(stale).message(),
            "Rithmic callback belongs to a stale provider generation");

  std::optional<PollResult> foreign;
  std::thread([&] { foreign = poll_session_events(*session, sink, reconnect, now); }).join();
  EXPECT_EQ(std::get<rp::ProviderCallbackError>(*foreign).kind, rp::ProviderCallbackErrorKind::Session);
}

}  // namespace
}  // namespace torvelane::market_runtime
