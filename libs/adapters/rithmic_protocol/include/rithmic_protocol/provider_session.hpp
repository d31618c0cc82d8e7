// RithmicProviderSession, the live runtime's handle on one provider
// connection: the eight session states and the environment flags that gate
// them, generations that are never reused, the credential read, at most one
// worker thread "rithmic-session-<generation>" with its stop flag, abort slot
// and command channel, and the reconnect schedule. Every operation runs on
// the thread that built the session; the worker meets it only through the
// shared callback sink, the stop flag and the abort slot.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "foundation/deadline.hpp"
#include "foundation/named_thread.hpp"
#include "foundation/result.hpp"
#include "market_engine/feed_diagnostics.hpp"
#include "platform_runtime/credential_vault.hpp"
#include "rithmic_protocol/callback_sink.hpp"
#include "rithmic_protocol/credential_record.hpp"
#include "rithmic_protocol/session_config.hpp"
#include "rithmic_protocol/session_driver.hpp"
#include "rithmic_protocol/session_errors.hpp"

namespace torvelane::rithmic_protocol {

enum class SessionState : std::uint8_t {
  Idle = 0,
  Connecting = 1,
  Streaming = 2,
  Invalidated = 3,
  ReleasePending = 4,
  ParkedBySuspend = 5,
  ParkedByNetworkLoss = 6,
  Stopped = 7,
};

enum class StartReason : std::uint8_t { Initial = 0, Retry = 1, Resumed = 2, NetworkRestored = 3 };

enum class InvalidationCause : std::uint8_t {
  ByCredentials = 0,
  ByWorkerStart = 1,
  ByFailure = 2,
  ByQueue = 3
};
inline constexpr std::uint8_t NO_STATE_DETAIL = 255;

// Indexed by min(attempt, 6).
inline constexpr std::array<std::chrono::milliseconds, 7> RECONNECT_BACKOFF{
    std::chrono::milliseconds(250),  std::chrono::milliseconds(500),  std::chrono::milliseconds(1000),
    std::chrono::milliseconds(2000), std::chrono::milliseconds(4000), std::chrono::milliseconds(8000),
    std::chrono::milliseconds(8000)};
inline constexpr std::uint64_t MAX_RECONNECT_ATTEMPT = 6;
inline constexpr std::size_t WORKER_COMMAND_CAPACITY = 8;
inline constexpr std::string_view SESSION_THREAD_PREFIX = "rithmic-session-";

struct ScheduledRetry {
  foundation::MonotonicClock::time_point deadline;
  std::uint64_t generation = 0;
  RithmicFailureClass failure_class = RithmicFailureClass::Transport;
  friend bool operator==(const ScheduledRetry&, const ScheduledRetry&) = default;
};

// Kept by the runtime; changed only by the session's retry operations and by
// the runtime's clearing.
struct ReconnectState {
  std::optional<foundation::MonotonicClock::time_point> deadline;
  std::uint64_t generation = 0;
  RithmicFailureClass failure_class = RithmicFailureClass::Transport;
  // Never above MAX_RECONNECT_ATTEMPT.
  std::uint64_t attempt = 0;
};

// Where the session reads the login from: the store behind the vault (its
// service), the key, and the largest record accepted.
struct CredentialEntry {
  std::shared_ptr<const platform_runtime::CredentialVault> vault;
  std::string key{RITHMIC_CREDENTIAL_KEY};
  std::size_t record_bound = MAX_CREDENTIAL_RECORD_BYTES;
};

// Runs one generation on the worker thread (run_provider_session, unless a
// test names another gateway).
using SessionDriver = std::shared_ptr<const std::function<void(ProviderSessionInputs&&)>>;
SessionDriver session_driver_for(SessionTarget target = {});

enum class SpawnRefusal : std::uint8_t { Busy, CredentialRefused, ThreadStartFailed };

struct ProviderSessionParts {
  RithmicSessionConfig config;
  std::shared_ptr<CallbackSink> sink;
  CredentialEntry credentials;
  SessionDriver driver;
  std::optional<market_engine::FeedDiagnostics> diagnostics;
};

class RithmicProviderSession {
 public:
  // The calling thread becomes the owner.
  explicit RithmicProviderSession(ProviderSessionParts parts);
  RithmicProviderSession(const RithmicProviderSession&) = delete;
  RithmicProviderSession& operator=(const RithmicProviderSession&) = delete;
  // Stops and joins a running worker, whatever its generation.
  ~RithmicProviderSession();

  using Error = ProviderSessionError;
  template <typename T>
  using Result = foundation::Result<T, ProviderSessionError>;

  Result<std::uint64_t> start_connection(StartReason reason);
  Result<void> on_instruments_discovered(std::uint64_t generation);
  // `kind` is the market event's variant index (0 trade .. 3 depth level).
  Result<void> on_market_data(std::uint64_t generation, std::size_t kind,
                              std::optional<std::int64_t> provider_timestamp);
  Result<void> on_heartbeat(std::uint64_t generation);
  Result<void> on_invalidated(std::uint64_t generation, InvalidationCause cause,
                              std::optional<RithmicFailureClass> failure_class);
  Result<void> stop();
  std::optional<ScheduledRetry> schedule_retry(ReconnectState& reconnect, std::uint64_t generation,
                                               RithmicFailureClass failure_class, bool terminal,
                                               foundation::MonotonicClock::time_point now);
  // Nothing to do (nullopt), a new generation, or a start_connection error.
  Result<std::optional<std::uint64_t>> restart_when_due(ReconnectState& reconnect,
                                                        foundation::MonotonicClock::time_point now);
  Result<void> stop_worker(std::uint64_t generation);
  foundation::Result<void, SpawnRefusal> spawn_worker(std::uint64_t generation,
                                                      std::span<const std::uint8_t> record);

  bool owned_by_caller() const { return std::this_thread::get_id() == owner_; }
  SessionState state() const { return state_; }
  std::uint8_t state_detail() const { return detail_; }
  std::uint64_t generation() const { return generation_; }
  bool has_worker() const { return worker_.has_value(); }
  const std::shared_ptr<CallbackSink>& sink() const { return sink_; }
  const std::optional<market_engine::FeedDiagnostics>& diagnostics() const { return diagnostics_; }

  // The environment flags and the state, as environment changes set them.
  bool connection_wanted() const { return connection_wanted_; }
  bool suspended() const { return suspended_; }
  bool network_available() const { return network_available_; }
  void set_connection_wanted(bool wanted) { connection_wanted_ = wanted; }
  void set_suspended(bool suspended) { suspended_ = suspended; }
  void set_network_available(bool available) { network_available_ = available; }
  void set_state(SessionState state, std::uint8_t detail = NO_STATE_DETAIL) {
    state_ = state;
    detail_ = detail;
  }

 private:
  struct WorkerHandle {
    std::uint64_t generation = 0;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<AbortSlot> abort;
    foundation::NamedThread thread;
  };

  Result<void> check_owner() const;
  std::uint64_t nanos_since_creation() const;
  void fail_start(InvalidationCause cause, std::uint64_t generation, RithmicFailureClass reason);
  void join_worker(WorkerHandle& worker);
  Result<void> check_live(std::uint64_t generation);

  std::optional<market_engine::FeedDiagnostics> diagnostics_;
  const foundation::MonotonicClock::time_point created_;
  CredentialEntry credentials_;
  std::shared_ptr<const RithmicSessionConfig> config_;
  std::shared_ptr<CallbackSink> sink_;
  SessionDriver driver_;
  std::optional<WorkerHandle> worker_;
  SessionState state_ = SessionState::Idle;
  std::uint8_t detail_ = NO_STATE_DETAIL;
  std::uint64_t generation_ = 0;
  const std::thread::id owner_;
  std::uint64_t generation_counter_ = 0;
  bool connection_wanted_ = false;
  bool suspended_ = false;
  bool network_available_ = true;
};

}  // namespace torvelane::rithmic_protocol
