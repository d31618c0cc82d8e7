/*
 * Runs the life of a provider connection: a state machine, the loading of credentials, one worker
 * thread at a time and delayed retries. start_connection() checks the state, loads the record,
 * takes a new generation number and spawns the worker. The callbacks bring that number back, and
 * one that does not match the live connection is refused and counted as stale. Invalidation and
 * stop() end the worker through stop_worker(), which joins it. The start, stop and callback
 * methods refuse callers other than the owning thread, as the state has no lock.
 */
#include "rithmic_protocol/provider_session.hpp"

#include <limits>
#include <string>
#include <utility>

#include "rithmic_protocol/credential_record.hpp"
#include "rithmic_protocol/session_receive.hpp"

namespace torvelane::rithmic_protocol {

namespace {

using foundation::fail;
using market_engine::FEED_NO_RECOVERY_REASON;
using market_engine::saturating_increment;
using Kind = ProviderSessionErrorKind;

// Codes written to connection_state in the diagnostics. They are stored as plain bytes, so
// whatever reads them depends on these values.
constexpr std::uint8_t CONNECTION_CONNECTING = 1;
constexpr std::uint8_t CONNECTION_STREAMING = 3;
constexpr std::uint8_t CONNECTION_FAILED = 4;
constexpr std::uint8_t CONNECTION_STOPPED = 5;
// Codes for order_book_state: reset at each start, snapshot once a depth snapshot arrives, gap
// after a sequence gap.
constexpr std::uint8_t BOOK_RESET = 0;
constexpr std::uint8_t BOOK_SNAPSHOT = 1;
constexpr std::uint8_t BOOK_GAP = 3;

ProviderSessionError error(Kind kind) {
  return ProviderSessionError::of(kind);
}

std::uint8_t byte(RithmicFailureClass failure_class) {
  return static_cast<std::uint8_t>(failure_class);
}

}  // namespace

SessionDriver session_driver_for(SessionTarget target) {
  // The target is captured by value, so the driver does not depend on the caller's copy. The
  // shared pointer lets the session and a running worker hold the same function.
  return std::make_shared<const std::function<void(ProviderSessionInputs &&)>>(
      [target](ProviderSessionInputs&& inputs) { run_provider_session(std::move(inputs), target); });
}

// The constructing thread becomes the owner. The configuration is shared and const, so a worker
// can read it from its own thread, and an empty driver is replaced by the default one.
RithmicProviderSession::RithmicProviderSession(ProviderSessionParts parts)
    : diagnostics_(std::move(parts.diagnostics)),
      created_(foundation::MonotonicClock::now()),
      credentials_(std::move(parts.credentials)),
      config_(std::make_shared<const RithmicSessionConfig>(std::move(parts.config))),
      sink_(std::move(parts.sink)),
      driver_(parts.driver ? std::move(parts.driver) : session_driver_for()),
      owner_(std::this_thread::get_id()) {}

// Waits for a running worker with no time limit, so destruction blocks until the driver returns.
RithmicProviderSession::~RithmicProviderSession() {
  if (worker_) {
    WorkerHandle worker = std::move(*worker_);
    worker_.reset();
    join_worker(worker);
  }
}

RithmicProviderSession::Result<void> RithmicProviderSession::check_owner() const {
  if (!owned_by_caller())
    return fail(error(Kind::WorkerThreadMismatch));
  return {};
}

std::uint64_t RithmicProviderSession::nanos_since_creation() const {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(foundation::MonotonicClock::now() - created_)
          .count();
  // Never negative, so the conversion to unsigned cannot wrap.
  return elapsed <= 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

// Leaves the session Invalidated, from where start_connection() accepts only a Retry.
void RithmicProviderSession::fail_start(InvalidationCause cause, std::uint64_t generation,
                                        RithmicFailureClass reason) {
  set_state(SessionState::Invalidated, static_cast<std::uint8_t>(cause));
  generation_ = generation;
  if (diagnostics_) {
    diagnostics_->connection_state = CONNECTION_FAILED;
    diagnostics_->recovery_reason = byte(reason);
  }
}

RithmicProviderSession::Result<std::uint64_t> RithmicProviderSession::start_connection(StartReason reason) {
  if (auto owner = check_owner(); !owner)
    return fail(owner.error());
  if (suspended_ || !network_available_)
    return fail(error(Kind::InvalidTransition));
  // Each resting state accepts only its own reasons: a session parked by suspend starts on
  // Resumed, not on Retry. Connecting, Streaming, ReleasePending and Stopped accept none.
  const bool allowed =
      (state_ == SessionState::Idle && (reason == StartReason::Initial || reason == StartReason::Retry)) ||
      (state_ == SessionState::Invalidated && reason == StartReason::Retry) ||
      (state_ == SessionState::ParkedBySuspend && reason == StartReason::Resumed) ||
      (state_ == SessionState::ParkedByNetworkLoss && reason == StartReason::NetworkRestored);
  if (!allowed)
    return fail(error(Kind::InvalidTransition));
  // Set before the steps that can fail, so the wish to be connected outlasts a failed start.
  // stop() clears it.
  connection_wanted_ = true;
  // Wrapping around would hand out old numbers again, and a stale callback could then pass as
  // current.
  if (generation_counter_ == std::numeric_limits<std::uint64_t>::max())
    return fail(error(Kind::GenerationExhausted));

  // The session's own copy; the worker gets one of its own and this one is
  // wiped when it goes out of scope, on every path below.
  platform_runtime::SecretBytes record;
  {
    std::optional<ProviderSessionError> refused;
    if (!credentials_.vault) {
      refused = error(Kind::CredentialVaultUnavailable);
    } else {
      auto loaded = platform_runtime::credential_vault_load(*credentials_.vault, credentials_.key);
      if (!loaded) {
        refused = error(Kind::CredentialVaultUnavailable);
      } else if (!loaded->has_value()) {
        // The vault answered but holds no record under this key, unlike the case above where the
        // load itself failed.
        refused = error(Kind::CredentialMissing);
      } else if ((*loaded)->size() > credentials_.record_bound) {
        // A record of exactly record_bound bytes is still accepted. A larger one is never moved
        // into record, so it has to be wiped here.
        refused = ProviderSessionError::credential_too_large((*loaded)->size(), credentials_.record_bound);
        (*loaded)->wipe();
      } else {
        record = std::move(**loaded);
      }
    }
    if (refused) {
      // No generation was taken for this attempt, so 0 is stored. restart_when_due() does not
      // retry from generation 0.
      fail_start(InvalidationCause::ByCredentials, 0, RithmicFailureClass::Authentication);
      return fail(*refused);
    }
  }

  // The number is used up even when the worker then fails to start, so a later start gets a higher
  // one.
  const std::uint64_t generation = ++generation_counter_;
  generation_ = generation;
  // The detail holds the start reason here, but the invalidation cause once the session is
  // Invalidated, so it can only be read together with the state.
  set_state(SessionState::Connecting, static_cast<std::uint8_t>(reason));

  if (diagnostics_) {
    // Generations in the diagnostics must rise: if they already hold 5, a start with generation 4
    // or 5 is refused.
    if (diagnostics_->session_generation >= generation) {
      // Left in Connecting with no worker the session could never move on:
      // it fails like a worker that could not start.
      fail_start(InvalidationCause::ByWorkerStart, generation, RithmicFailureClass::Transport);
      return fail(error(Kind::DiagnosticsUnavailable));
    }
    // Zero means that no connection was recorded yet, so the first start does not count as a
    // reconnect.
    if (diagnostics_->session_generation != 0)
      saturating_increment(diagnostics_->reconnect_count);
    diagnostics_->session_generation = generation;
    diagnostics_->uptime_start = nanos_since_creation();
    // Cleared so that times from the previous connection do not pass for signs of life from this
    // one.
    diagnostics_->last_heartbeat.reset();
    diagnostics_->last_message.reset();
    diagnostics_->last_provider_timestamp.reset();
    diagnostics_->order_book_state = BOOK_RESET;
    diagnostics_->connection_state = CONNECTION_CONNECTING;
    diagnostics_->recovery_reason = FEED_NO_RECOVERY_REASON;
  }

  // All spawn refusals, including a worker that is still busy, reach the caller as
  // ProviderUnavailable.
  if (!spawn_worker(generation, record.bytes())) {
    fail_start(InvalidationCause::ByWorkerStart, generation, RithmicFailureClass::Transport);
    return fail(error(Kind::ProviderUnavailable));
  }
  return generation;
}

foundation::Result<void, SpawnRefusal> RithmicProviderSession::spawn_worker(
    std::uint64_t generation, std::span<const std::uint8_t> record) {
  if (worker_) {
    // A worker that is still running is never replaced. One that has finished is joined first to
    // release its thread.
    if (!worker_->thread.finished())
      return fail(SpawnRefusal::Busy);
    WorkerHandle finished = std::move(*worker_);
    worker_.reset();
    join_worker(finished);
  }
  // Done before the sink is touched, so a refused record leaves nothing to undo.
  auto copy = copy_credential_record(record);
  if (!copy)
    return fail(SpawnRefusal::CredentialRefused);

  auto [sender, receiver] = foundation::bounded_channel<SessionWorkerCommand>(WORKER_COMMAND_CAPACITY);
  // The sink gets the new generation and the sending end of the channel before the thread exists,
  // so the worker finds both in place from its first step.
  sink_->reset_for_worker(generation, std::move(sender));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto abort = std::make_shared<AbortSlot>();

  // Holds what the worker uses for as long as the thread runs. It is shared with this function so
  // that the secret can still be wiped when the thread does not start.
  struct Body {
    std::shared_ptr<const RithmicSessionConfig> config;
    SessionDriver driver;
    ProviderSessionInputs inputs;
    foundation::Receiver<SessionWorkerCommand> commands;
  };
  auto body = std::make_shared<Body>(Body{config_, driver_, {}, std::move(receiver)});
  // This and the commands pointer below refer to members of the same Body, so they are set only
  // once it is in its final place.
  body->inputs.config = body->config.get();
  body->inputs.session_generation = generation;
  body->inputs.credential_secret = std::move(*copy);
  body->inputs.stop = stop;
  body->inputs.abort = abort;
  body->inputs.commands = &body->commands;
  body->inputs.sink_generation = generation;
  body->inputs.sink = sink_;

  auto thread = foundation::NamedThread::spawn(
      std::string(SESSION_THREAD_PREFIX) + std::to_string(generation), [body](std::stop_token) {
        (*body->driver)(std::move(body->inputs));
        // The driver gets the inputs as an rvalue and may leave the secret where it is; this wipes
        // what remains.
        body->inputs.credential_secret.wipe();
      });
  if (!thread) {
    // Undoes reset_for_worker(), as no thread will ever receive from that channel.
    sink_->detach_command_sink(generation);
    body->inputs.credential_secret.wipe();
    return fail(SpawnRefusal::ThreadStartFailed);
  }
  // The stop flag and abort slot are shared with the thread, which is how join_worker() reaches it
  // later.
  worker_ = WorkerHandle{generation, std::move(stop), std::move(abort), std::move(thread).value()};
  return {};
}

void RithmicProviderSession::join_worker(WorkerHandle& worker) {
  // The flag goes up before the abort, so a worker woken by the abort already sees that it should
  // stop.
  worker.stop->store(true, std::memory_order_release);
  abort_socket(*worker.abort);
  sink_->detach_command_sink(worker.generation);
  (void)worker.thread.join_until(foundation::Deadline::never());
  worker.stop.reset();
  worker.abort.reset();
}

// Must not run on the worker itself, which would then wait for its own end; the owner check rules
// that out. A generation that does not match leaves the current worker alone.
RithmicProviderSession::Result<void> RithmicProviderSession::stop_worker(std::uint64_t generation) {
  if (auto owner = check_owner(); !owner)
    return owner;
  if (!worker_ || worker_->generation != generation)
    return fail(error(Kind::InvalidTransition));
  // Moved out first, so worker_ is already empty during the wait.
  WorkerHandle worker = std::move(*worker_);
  worker_.reset();
  join_worker(worker);
  return {};
}

// Passes only for the streaming generation. Data that arrives while still Connecting is an invalid
// transition and is not counted as stale; anything else is.
RithmicProviderSession::Result<void> RithmicProviderSession::check_live(std::uint64_t generation) {
  if (state_ == SessionState::Streaming && generation == generation_)
    return {};
  if (state_ == SessionState::Connecting && generation == generation_)
    return fail(error(Kind::InvalidTransition));
  if (diagnostics_)
    saturating_increment(diagnostics_->stale_callbacks);
  return fail(error(Kind::StaleGeneration));
}

RithmicProviderSession::Result<void> RithmicProviderSession::on_instruments_discovered(
    std::uint64_t generation) {
  if (auto owner = check_owner(); !owner)
    return owner;
  if (state_ == SessionState::Connecting && generation == generation_) {
    // The only step into Streaming. It bypasses set_state(), so the stored detail is left as it
    // was.
    state_ = SessionState::Streaming;
    if (diagnostics_) {
      diagnostics_->connection_state = CONNECTION_STREAMING;
      diagnostics_->recovery_reason = FEED_NO_RECOVERY_REASON;
    }
    return {};
  }
  // A second discovery for the live generation is refused without being counted as stale.
  if (state_ == SessionState::Streaming && generation == generation_)
    return fail(error(Kind::InvalidTransition));
  if (diagnostics_)
    saturating_increment(diagnostics_->stale_callbacks);
  return fail(error(Kind::StaleGeneration));
}

RithmicProviderSession::Result<void> RithmicProviderSession::on_market_data(
    std::uint64_t generation, std::size_t kind, std::optional<std::int64_t> provider_timestamp) {
  if (auto owner = check_owner(); !owner)
    return owner;
  if (auto live = check_live(generation); !live)
    return live;
  // Without diagnostics the call only validates the generation.
  if (!diagnostics_)
    return {};
  diagnostics_->last_message = nanos_since_creation();
  if (provider_timestamp)
    diagnostics_->last_provider_timestamp = static_cast<std::uint64_t>(*provider_timestamp);
  switch (kind) {
    case 0:
      saturating_increment(diagnostics_->trades);
      break;
    case 1:
      saturating_increment(diagnostics_->quotes);
      break;
    case 2:
      saturating_increment(diagnostics_->depth_snapshots);
      diagnostics_->order_book_state = BOOK_SNAPSHOT;
      break;
    // Kinds from 3 up all count as depth deltas, and they leave the book state as it is.
    default:
      saturating_increment(diagnostics_->depth_deltas);
      break;
  }
  return {};
}

RithmicProviderSession::Result<void> RithmicProviderSession::on_heartbeat(std::uint64_t generation) {
  if (auto owner = check_owner(); !owner)
    return owner;
  if (auto live = check_live(generation); !live)
    return live;
  if (diagnostics_) {
    // Read once, so both times are equal: a heartbeat also counts as a message.
    const std::uint64_t now = nanos_since_creation();
    diagnostics_->last_heartbeat = now;
    diagnostics_->last_message = now;
  }
  return {};
}

RithmicProviderSession::Result<void> RithmicProviderSession::on_invalidated(
    std::uint64_t generation, InvalidationCause cause, std::optional<RithmicFailureClass> failure_class) {
  if (auto owner = check_owner(); !owner)
    return owner;
  if ((state_ != SessionState::Connecting && state_ != SessionState::Streaming) ||
      generation != generation_) {
    if (diagnostics_)
      saturating_increment(diagnostics_->stale_callbacks);
    return fail(error(Kind::StaleGeneration));
  }
  set_state(SessionState::Invalidated, static_cast<std::uint8_t>(cause));
  generation_ = generation;
  if (diagnostics_) {
    auto& d = *diagnostics_;
    // With no failure class the cause decides: a queue cause counts as an overflow, any other is
    // recorded as Transport.
    if (!failure_class) {
      if (cause == InvalidationCause::ByQueue) {
        d.recovery_reason = byte(RithmicFailureClass::QueueOverflow);
        saturating_increment(d.overflows);
      } else {
        d.recovery_reason = byte(RithmicFailureClass::Transport);
      }
    } else if (byte(*failure_class) <= byte(RithmicFailureClass::MessageSilence)) {
      // Depends on the numeric order of RithmicFailureClass. Classes up to and including
      // MessageSilence are kept as they are and raise no counter.
      d.recovery_reason = byte(*failure_class);
    } else if (*failure_class == RithmicFailureClass::SequenceGap) {
      d.recovery_reason = byte(*failure_class);
      saturating_increment(d.gaps);
      d.order_book_state = BOOK_GAP;
    } else if (*failure_class == RithmicFailureClass::QueueOverflow) {
      d.recovery_reason = byte(*failure_class);
      saturating_increment(d.overflows);
    } else {
      // Every class not matched above is folded into MalformedMessage.
      d.recovery_reason = byte(RithmicFailureClass::MalformedMessage);
      saturating_increment(d.malformed_messages);
    }
    d.connection_state = CONNECTION_FAILED;
  }
  // Fails when no worker of this generation is held. ReleasePending then lets stop() try the
  // release again.
  if (!stop_worker(generation)) {
    set_state(SessionState::ReleasePending, static_cast<std::uint8_t>(cause));
    return fail(error(Kind::ProviderUnavailable));
  }
  return {};
}

// Final for the session: no start reason is accepted from Stopped, and a second call is refused.
RithmicProviderSession::Result<void> RithmicProviderSession::stop() {
  if (auto owner = check_owner(); !owner)
    return owner;
  if (state_ == SessionState::Stopped)
    return fail(error(Kind::InvalidTransition));
  connection_wanted_ = false;
  Result<void> result;
  if (state_ == SessionState::ReleasePending) {
    // On failure the state stays ReleasePending and the diagnostics are left alone, so stop() can
    // be called again.
    if (!stop_worker(generation_))
      return fail(error(Kind::ProviderUnavailable));
    set_state(SessionState::Stopped);
  } else if (state_ == SessionState::Connecting || state_ == SessionState::Streaming) {
    set_state(SessionState::Stopped);
    if (!stop_worker(generation_)) {
      set_state(SessionState::ReleasePending, NO_STATE_DETAIL);
      result = fail(error(Kind::ProviderUnavailable));
    }
  } else {
    set_state(SessionState::Stopped);
  }
  // Also reached when releasing a live worker failed just above; the error is still returned.
  if (diagnostics_)
    diagnostics_->connection_state = CONNECTION_STOPPED;
  return result;
}

std::optional<ScheduledRetry> RithmicProviderSession::schedule_retry(
    ReconnectState& reconnect, std::uint64_t generation, RithmicFailureClass failure_class, bool terminal,
    foundation::MonotonicClock::time_point now) {
  // Drops a pending retry but keeps the attempt count.
  if (terminal) {
    reconnect.deadline.reset();
    return std::nullopt;
  }
  // The index is taken before the increment, so attempts 0 and 1 use the first two delays. Once
  // the cap is reached the last slot repeats, so RECONNECT_BACKOFF needs MAX_RECONNECT_ATTEMPT + 1
  // entries.
  const std::uint64_t index = std::min(reconnect.attempt, MAX_RECONNECT_ATTEMPT);
  reconnect.attempt = std::min(reconnect.attempt + 1, MAX_RECONNECT_ATTEMPT);
  const auto delay = RECONNECT_BACKOFF[index];
  // Stops at the latest time the clock can hold instead of overflowing.
  const auto deadline = now > foundation::MonotonicClock::time_point::max() - delay
                            ? foundation::MonotonicClock::time_point::max()
                            : now + delay;
  reconnect.deadline = deadline;
  reconnect.generation = generation;
  reconnect.failure_class = failure_class;
  return ScheduledRetry{deadline, generation, failure_class};
}

RithmicProviderSession::Result<std::optional<std::uint64_t>> RithmicProviderSession::restart_when_due(
    ReconnectState& reconnect, foundation::MonotonicClock::time_point now) {
  if (!reconnect.deadline || now < *reconnect.deadline)
    return std::optional<std::uint64_t>{};
  // Cleared before the checks, so one scheduled retry leads to at most one start, even if that
  // start fails.
  reconnect.deadline.reset();
  // Failures of credentials or of the worker start are not retried from here.
  const bool retryable_cause = detail_ == static_cast<std::uint8_t>(InvalidationCause::ByFailure) ||
                               detail_ == static_cast<std::uint8_t>(InvalidationCause::ByQueue);
  // The session must still be in the failed generation the retry was made for; a newer connection
  // makes it void.
  if (generation_ == 0 || state_ != SessionState::Invalidated || !retryable_cause ||
      generation_ != reconnect.generation)
    return std::optional<std::uint64_t>{};
  // An error is passed on without a new deadline, so another try needs a new schedule_retry()
  // call.
  auto started = start_connection(StartReason::Retry);
  if (!started)
    return fail(started.error());
  return std::optional<std::uint64_t>{*started};
}

}  // namespace torvelane::rithmic_protocol
