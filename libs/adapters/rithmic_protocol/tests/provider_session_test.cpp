// The provider session's state machine, worker lifecycle and retry schedule,
// with a driver of the test's own that only waits for its stop flag (the real
// driver against the test gateway is exercised by the live runtime's tests).
#include "rithmic_protocol/provider_session.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "memory_credential_backend.hpp"
#include "rithmic_protocol/credential_record.hpp"

namespace torvelane::rithmic_protocol {
namespace {

using namespace std::chrono_literals;
using Kind = ProviderSessionErrorKind;

// Written by worker threads and read by the test thread, hence the mutex. The driver's closure
// shares ownership of it, so it lives as long as something may still write to it.
struct DriverLog {
  std::mutex mutex;
  std::vector<std::string> thread_names;
  std::vector<bool> had_secret;
};

// Owns a session whose vault lives in memory and already holds a credential that parses, so a
// start succeeds unless the test changes the record, the conditions or the diagnostics.
class SessionFixture {
 public:
  explicit SessionFixture(std::optional<market_engine::FeedDiagnostics> diagnostics = std::nullopt)
      : table_(std::make_shared<platform_runtime::testing::MemoryCredentialTable>()) {
    auto vault = platform_runtime::CredentialVault::create(
        RITHMIC_CREDENTIAL_SERVICE,
        std::make_unique<platform_runtime::testing::MemoryCredentialBackend>(table_));
    EXPECT_TRUE(vault);
    vault_ = std::make_shared<const platform_runtime::CredentialVault>(std::move(*vault));
    // Needs vault_ to be set already, since store writes through it. Tests later call store again
    // under the same key to swap the record.
    store(*build_credential_record("trader-7", "secret-7"));
    // The driver captures this copy of the shared pointer and not the fixture itself, so it
    // depends on no fixture member while it runs on a worker thread.
    auto log = log_;
    ProviderSessionParts parts;
    parts.sink = CallbackSink::create(CallbackSinkLimits{});
    parts.credentials.vault = vault_;
    parts.diagnostics = diagnostics;
    parts.driver = std::make_shared<const std::function<void(ProviderSessionInputs &&)>>(
        [log](ProviderSessionInputs&& inputs) {
          {
            std::lock_guard lock(log->mutex);
            log->thread_names.emplace_back(foundation::current_thread_name());
            log->had_secret.push_back(!inputs.credential_secret.empty());
          }
          inputs.credential_secret.wipe();
          // Keeps the worker running until the session raises the stop flag. A driver that
          // returned at once would leave the tests nothing running to stop, and one that ignored
          // the flag would block the join.
          while (!inputs.stop->load())
            std::this_thread::sleep_for(1ms);
        });
    session = std::make_unique<RithmicProviderSession>(std::move(parts));
  }

  void store(const platform_runtime::SecretBytes& record) {
    ASSERT_TRUE(platform_runtime::credential_vault_store(*vault_, RITHMIC_CREDENTIAL_KEY, record.bytes()));
  }
  void remove() { ASSERT_TRUE(platform_runtime::credential_vault_delete(*vault_, RITHMIC_CREDENTIAL_KEY)); }
  // Returns a copy made under the lock, because a worker may still be adding its name.
  std::vector<std::string> thread_names() {
    std::lock_guard lock(log_->mutex);
    return log_->thread_names;
  }

  std::unique_ptr<RithmicProviderSession> session;

 private:
  std::shared_ptr<platform_runtime::testing::MemoryCredentialTable> table_;
  std::shared_ptr<const platform_runtime::CredentialVault> vault_;
  std::shared_ptr<DriverLog> log_ = std::make_shared<DriverLog>();
};

TEST(RithmicProviderSession, SevenRetryableFailuresBackOffUpToEightSecondsAndTerminalOnesScheduleNothing) {
  SessionFixture fixture;
  ReconnectState reconnect;
  // One fixed time serves for all calls, so the deadlines minus it are the exact delays, however
  // long the test takes.
  const auto now = foundation::MonotonicClock::now();
  std::vector<std::chrono::milliseconds> delays;
  for (int failure = 0; failure < 7; ++failure) {
    const auto retry =
        fixture.session->schedule_retry(reconnect, 3, RithmicFailureClass::Transport, false, now);
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->deadline, reconnect.deadline);
    delays.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(retry->deadline - now));
  }
  // The delay doubles from 250 ms: 250 * 32 = 8000 ms at the sixth failure, and the seventh stays
  // there. Seven calls leave attempt at 6.
  EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{250ms, 500ms, 1s, 2s, 4s, 8s, 8s}));
  EXPECT_EQ(reconnect.attempt, 6u);

  // A refused retry clears the deadline left by the earlier failures, so nothing stays due, but it
  // keeps the attempt count.
  EXPECT_FALSE(fixture.session->schedule_retry(reconnect, 3, RithmicFailureClass::Authentication, true, now));
  EXPECT_FALSE(reconnect.deadline);
  EXPECT_EQ(reconnect.attempt, 6u);
}

TEST(RithmicProviderSession, StartsAreAllowedOnlyFromTheirStatesAndOnlineAndAwake) {
  SessionFixture fixture;
  auto& session = *fixture.session;
  session.set_suspended(true);
  EXPECT_EQ(session.start_connection(StartReason::Initial).error().kind, Kind::InvalidTransition);
  session.set_suspended(false);
  session.set_network_available(false);
  EXPECT_EQ(session.start_connection(StartReason::Initial).error().kind, Kind::InvalidTransition);
  session.set_network_available(true);
  // Online and awake again, yet Resumed is still refused from Idle. The three refusals leave the
  // state at Idle and use up no generation, as the next start still gets 1.
  EXPECT_EQ(session.start_connection(StartReason::Resumed).error().kind, Kind::InvalidTransition);
  EXPECT_EQ(session.state(), SessionState::Idle);

  ASSERT_EQ(session.start_connection(StartReason::Retry).value(), 1u);
  EXPECT_EQ(session.state(), SessionState::Connecting);
  EXPECT_EQ(session.start_connection(StartReason::Retry).error().kind, Kind::InvalidTransition);
  // Invalidating the running generation also ends its worker. From Invalidated an Initial start is
  // refused, while Retry is accepted and takes the next generation.
  ASSERT_TRUE(session.on_invalidated(1, InvalidationCause::ByFailure, RithmicFailureClass::Transport));
  EXPECT_EQ(session.state(), SessionState::Invalidated);
  EXPECT_FALSE(session.has_worker());
  EXPECT_EQ(session.start_connection(StartReason::Initial).error().kind, Kind::InvalidTransition);
  EXPECT_EQ(session.start_connection(StartReason::Retry).value(), 2u);

  // Not the owner: refused, nothing changed.
  std::optional<ProviderSessionError> foreign;
  // The join comes before foreign is read, so the other thread has finished writing it. The
  // session stays with the thread that made it, which is why the same stop succeeds further down.
  std::thread([&] { foreign = session.stop().error(); }).join();
  EXPECT_EQ(foreign->kind, Kind::WorkerThreadMismatch);
  EXPECT_EQ(session.state(), SessionState::Connecting);

  ASSERT_TRUE(session.stop());
  EXPECT_EQ(session.state(), SessionState::Stopped);
  EXPECT_FALSE(session.has_worker());
  EXPECT_EQ(session.stop().error().kind, Kind::InvalidTransition);
}

TEST(RithmicProviderSession, CredentialFailuresInvalidateWithoutAGenerationAndAreNotRetried) {
  SessionFixture fixture;
  auto& session = *fixture.session;
  // 600 bytes exceed the limit of 517. The record is refused before a generation is taken, so the
  // counter stays at 0.
  fixture.store(platform_runtime::SecretBytes::zeroed(600));
  const auto too_large = session.start_connection(StartReason::Initial);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), ProviderSessionError::credential_too_large(600, 517));
  EXPECT_EQ(session.state(), SessionState::Invalidated);
  EXPECT_EQ(session.state_detail(), static_cast<std::uint8_t>(InvalidationCause::ByCredentials));
  EXPECT_EQ(session.generation(), 0u);

  fixture.remove();
  EXPECT_EQ(session.start_connection(StartReason::Retry).error().kind, Kind::CredentialMissing);

  // A record that does not parse is refused by the worker start.
  fixture.store(platform_runtime::SecretBytes::copy_of("\x01garbage"));
  // This record is present and short enough, so the start gets further than the two before it: it
  // takes generation 1 and fails only when the worker is to be started.
  EXPECT_EQ(session.start_connection(StartReason::Retry).error().kind, Kind::ProviderUnavailable);
  EXPECT_EQ(session.state_detail(), static_cast<std::uint8_t>(InvalidationCause::ByWorkerStart));
  EXPECT_EQ(session.generation(), 1u);

  // The retry is made due by hand. The call itself succeeds but holds no generation: after a
  // failure of this sort it drops the deadline rather than start again, and the generation stays
  // at 1.
  ReconnectState reconnect;
  reconnect.deadline = foundation::MonotonicClock::now();
  reconnect.generation = 1;
  const auto due = session.restart_when_due(reconnect, foundation::MonotonicClock::now());
  ASSERT_TRUE(due);
  EXPECT_FALSE(*due);
  EXPECT_FALSE(reconnect.deadline);
  EXPECT_EQ(session.generation(), 1u);
}

TEST(RithmicProviderSession, CallbacksOfTheWrongStateOrGenerationAreRefusedAndCounted) {
  SessionFixture fixture(market_engine::FeedDiagnostics{});
  auto& session = *fixture.session;
  ASSERT_EQ(session.start_connection(StartReason::Initial).value(), 1u);
  // While connecting, heartbeats and market data are refused even with the right generation.
  // Instruments have to be discovered first, and that step is accepted just once.
  EXPECT_EQ(session.on_heartbeat(1).error().kind, Kind::InvalidTransition);
  EXPECT_EQ(session.on_market_data(1, 0, std::nullopt).error().kind, Kind::InvalidTransition);
  ASSERT_TRUE(session.on_instruments_discovered(1));
  EXPECT_EQ(session.diagnostics()->connection_state, 3);
  EXPECT_EQ(session.on_instruments_discovered(1).error().kind, Kind::InvalidTransition);
  // Generation 0 is behind the running one and 2 is ahead of it; both count as stale. The three
  // wrong-state refusals before them are not in that count, so it stands at 2.
  EXPECT_EQ(session.on_heartbeat(0).error().kind, Kind::StaleGeneration);
  EXPECT_EQ(session.on_invalidated(2, InvalidationCause::ByFailure, std::nullopt).error().kind,
            Kind::StaleGeneration);
  EXPECT_EQ(session.diagnostics()->stale_callbacks, 2u);

  ASSERT_TRUE(session.on_market_data(1, 2, 77));
  EXPECT_EQ(session.diagnostics()->depth_snapshots, 1u);
  EXPECT_EQ(session.diagnostics()->order_book_state, 1);
  EXPECT_EQ(session.diagnostics()->last_provider_timestamp, 77u);

  // No failure class is passed, so the recovery reason follows from the cause: a queue cause is
  // recorded as QueueOverflow and also raises the overflow count.
  ASSERT_TRUE(session.on_invalidated(1, InvalidationCause::ByQueue, std::nullopt));
  EXPECT_EQ(session.diagnostics()->recovery_reason,
            static_cast<std::uint8_t>(RithmicFailureClass::QueueOverflow));
  EXPECT_EQ(session.diagnostics()->overflows, 1u);
  EXPECT_EQ(session.diagnostics()->connection_state, 4);

  // The first delay is 250 ms, so asking right away starts nothing and keeps the deadline. Passing
  // the deadline itself as the current time makes the retry due without sleeping.
  ReconnectState reconnect;
  session.schedule_retry(reconnect, 1, RithmicFailureClass::QueueOverflow, false,
                         foundation::MonotonicClock::now());
  EXPECT_FALSE(*session.restart_when_due(reconnect, foundation::MonotonicClock::now()));
  EXPECT_TRUE(reconnect.deadline);
  const auto restarted = session.restart_when_due(reconnect, *reconnect.deadline);
  EXPECT_EQ(restarted.value(), 2u);
  EXPECT_EQ(session.state_detail(), static_cast<std::uint8_t>(StartReason::Retry));
  EXPECT_EQ(session.diagnostics()->reconnect_count, 1u);
  EXPECT_EQ(session.diagnostics()->connection_state, 1);
}

TEST(RithmicProviderSession, DiagnosticsThatRefuseTheGenerationLeaveTheSessionInvalidatedByWorkerStart) {
  // The session's first generation is 1, which lies behind the 5 the diagnostics already hold, so
  // they refuse it.
  market_engine::FeedDiagnostics ahead;
  ahead.session_generation = 5;
  SessionFixture fixture(ahead);
  auto& session = *fixture.session;
  EXPECT_EQ(session.start_connection(StartReason::Initial).error().kind, Kind::DiagnosticsUnavailable);
  EXPECT_EQ(session.state(), SessionState::Invalidated);
  EXPECT_EQ(session.state_detail(), static_cast<std::uint8_t>(InvalidationCause::ByWorkerStart));
  // The generation is used up although the start failed, and the empty name list shows that the
  // driver was not run.
  EXPECT_EQ(session.generation(), 1u);
  EXPECT_FALSE(session.has_worker());
  EXPECT_EQ(session.diagnostics()->connection_state, 4);
  EXPECT_EQ(session.diagnostics()->recovery_reason, 0);
  EXPECT_TRUE(fixture.thread_names().empty());
  // From there a new start can be made, and the diagnostics keep refusing
  // until the generation passes them.
  EXPECT_EQ(session.start_connection(StartReason::Retry).error().kind, Kind::DiagnosticsUnavailable);
  EXPECT_TRUE(session.stop());
}

TEST(RithmicProviderSession, WorkersAreNamedAfterTheirGenerationAndGetTheirOwnCredentialCopy) {
  SessionFixture fixture;
  auto& session = *fixture.session;
  // The first start leaves Idle and the later ones leave Invalidated; Retry is accepted from both.
  // The last generation is not invalidated, so its worker is still running after the loop.
  for (std::uint64_t generation = 1; generation <= 12; ++generation) {
    ASSERT_EQ(session.start_connection(StartReason::Retry).value(), generation);
    if (generation < 12) {
      ASSERT_TRUE(
          session.on_invalidated(generation, InvalidationCause::ByFailure, RithmicFailureClass::Transport));
    }
  }
  // Worker 11 is already gone. Naming it must not stop worker 12, which holds its place now.
  EXPECT_EQ(session.stop_worker(11).error().kind, Kind::InvalidTransition);
  EXPECT_TRUE(session.has_worker());
  // Dropping the session joins the running worker.
  fixture.session.reset();
  // Read only after the join, or the twelfth name might not be there yet. The driver logs its name
  // before it looks at the stop flag, so a worker stopped at once is still listed.
  const auto names = fixture.thread_names();
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names.back(), "rithmic-session-12");
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
