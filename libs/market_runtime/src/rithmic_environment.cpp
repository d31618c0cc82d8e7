/*
 * Turns connectivity and sleep signals from the host into messages for the runtime, and applies
 * each message to the provider session. EnvironmentMonitors::start subscribes both watches, then
 * hands each monitor to a thread of its own; the two threads share one bounded channel whose
 * receiver stays with the runtime. apply_environment_change takes one message at a time on the
 * thread that owns the session, records the new flag, and parks, restarts or leaves the connection
 * accordingly. EnvironmentMonitors::stop drops the receiver, requests both stops and then joins,
 * in that order.
 */
#include "market_runtime/rithmic_environment.hpp"

#include <thread>
#include <utility>

#include "foundation/deadline.hpp"
#include "platform_runtime/environment_watch.hpp"

namespace torvelane::market_runtime {

namespace {

using foundation::fail;
using platform_runtime::MonitorParts;
using platform_runtime::MonitorRegistration;
using platform_runtime::MonitorWaiter;
using platform_runtime::NetworkMonitor;
using platform_runtime::PowerMonitor;
using rithmic_protocol::ProviderSessionError;
using rithmic_protocol::ProviderSessionErrorKind;
using rithmic_protocol::RithmicProviderSession;
using rithmic_protocol::SessionState;
using rithmic_protocol::StartReason;

constexpr auto INITIAL_STATE_POLL = std::chrono::milliseconds(5);

// A host without the watcher's service has no subscription to withdraw.
MonitorRegistration registration_of(platform_runtime::EnvironmentWatch watch) {
  if (watch)
    return std::move(*watch);
  // The empty registration lets both monitors be built the same way, with or without a
  // subscription.
  return MonitorRegistration(nullptr, nullptr);
}

// What a monitor thread is started with; shared with the thread only until
// it starts, so that a start that fails releases the monitor at once.
template <typename Monitor>
struct MonitorStart {
  Monitor monitor;
  EnvironmentSender sender;
};

// The runtime may be busy with eight unread messages: the end message waits
// for room (or for the receiver to go) rather than being dropped.
void say_stopped(EnvironmentSender& sender) {
  (void)sender.send(EnvironmentMessage{EnvironmentKind::MonitorStopped, 0});
}

// Discards what is queued in both queues, so that events from before a change are not read as
// belonging to the state after it.
void empty_queues(rithmic_protocol::CallbackSink& sink) {
  while (sink.pop_callback_event()) {
  }
  while (sink.pop_secondary_event()) {
  }
}

EnvironmentChangeError session_error(ProviderSessionErrorKind kind) {
  return EnvironmentChangeError{EnvironmentChangeErrorKind::Session, ProviderSessionError::of(kind)};
}

}  // namespace

// Ends in one of two ways: the wait yields nothing and the runtime is told with MonitorStopped, or
// a send fails because the receiver is gone and there is nobody left to tell.
void network_monitor_thread(NetworkMonitor monitor, EnvironmentSender sender) {
  for (;;) {
    const auto change = monitor.wait_for_change();
    // An empty result means the monitor has ended; a present false means the network was lost. The
    // two must not be confused.
    if (!change) {
      say_stopped(sender);
      break;
    }
    if (!sender.send(
            EnvironmentMessage{EnvironmentKind::Network, *change ? std::uint8_t{1} : std::uint8_t{0}}))
      break;
  }
  // The monitor is dropped first and the sender last, so this thread's end of the channel outlives
  // its subscription.
  platform_runtime::drop_network_monitor(std::move(monitor));
  { [[maybe_unused]] const EnvironmentSender dropped = std::move(sender); }
}

// Hands over changes that are already waiting before it blocks for the next signal, so one signal
// may stand for several changes.
void power_monitor_thread(PowerMonitor monitor, EnvironmentSender sender) {
  MonitorWaiter& waiter = monitor.waiter();
  for (;;) {
    // Tested ahead of pending changes: once a stop is requested, changes not yet taken are left
    // undelivered.
    if (waiter.stop_requested()) {
      say_stopped(sender);
      break;
    }
    if (const auto change = waiter.take_power_change()) {
      EnvironmentMessage message =
          *change == platform_runtime::PowerChange::Suspend ? POWER_SUSPEND : POWER_RESUME;
      if (!sender.send(std::move(message)))
        break;
      // Looks again before blocking, because another change may be waiting behind the one just
      // sent.
      continue;
    }
    if (!waiter.wait_for_signal()) {
      say_stopped(sender);
      break;
    }
  }
  platform_runtime::drop_power_monitor(std::move(monitor));
  { [[maybe_unused]] const EnvironmentSender dropped = std::move(sender); }
}

foundation::Result<EnvironmentMonitors, std::string_view> EnvironmentMonitors::start(
    const std::string& bus_address, SharedDoorbell doorbell, const ThreadSpawner& spawn) {
  EnvironmentMonitors monitors;

  MonitorParts network = platform_runtime::create_monitor_parts();
  auto network_watch = platform_runtime::watch_network_connectivity(bus_address, network.context);
  // A failed result is an error, while a successful result without a watch means the host lacks
  // the service; in that case the wait for an initial state is skipped.
  if (!network_watch)
    return fail(NETWORK_MONITOR_UNAVAILABLE);
  if (network_watch->has_value()) {
    // The initial read has usually arrived already; a service that owes it
    // for 5 s is taken as failed.
    const auto deadline = foundation::Deadline::after(INITIAL_NETWORK_STATE_WAIT);
    std::optional<bool> initial = network.waiter.take_network_change();
    // The state is taken once more after each sleep and before the deadline is tested again, so
    // one that arrives during the last sleep still counts.
    while (!initial && !deadline.expired()) {
      std::this_thread::sleep_for(deadline.next_step(INITIAL_STATE_POLL));
      initial = network.waiter.take_network_change();
    }
    if (!initial)
      return fail(NETWORK_MONITOR_UNAVAILABLE);
    // The monitor is built with this same value further down, so the runtime and the network
    // thread begin from one agreed state.
    monitors.parts_->initial_network_available = *initial;
  }

  MonitorParts power = platform_runtime::create_monitor_parts();
  auto power_watch = platform_runtime::watch_prepare_for_sleep(bus_address, power.context);
  if (!power_watch)
    return fail(POWER_MONITOR_UNAVAILABLE);

  auto [channel, receiver] = foundation::bounded_channel<EnvironmentMessage>(ENVIRONMENT_CHANNEL_CAPACITY);
  // Each thread start receives a copy; this local one goes away on return, leaving the threads'
  // copies.
  const EnvironmentSender sender(std::move(channel), std::move(doorbell));
  monitors.parts_->messages.emplace(std::move(receiver));

  // Each thread owns its monitor, with a stop handle of its own beside the
  // one the runtime keeps.
  auto network_start = std::make_shared<MonitorStart<NetworkMonitor>>(MonitorStart<NetworkMonitor>{
      NetworkMonitor(network.stop_handle, std::move(network.waiter),
                     registration_of(std::move(*network_watch)), monitors.parts_->initial_network_available),
      sender});
  auto power_start = std::make_shared<MonitorStart<PowerMonitor>>(MonitorStart<PowerMonitor>{
      PowerMonitor(power.stop_handle, std::move(power.waiter), registration_of(std::move(*power_watch))),
      sender});
  // The stop handles are moved only after the monitors above have taken their copies; moving them
  // earlier would hand the monitors emptied handles.
  monitors.parts_->network_stop.emplace(std::move(network.stop_handle));
  monitors.parts_->power_stop.emplace(std::move(power.stop_handle));
  auto network_thread = spawn(std::string(RITHMIC_NETWORK_MONITOR_THREAD), [network_start] {
    network_monitor_thread(std::move(network_start->monitor), std::move(network_start->sender));
  });
  if (!network_thread)
    return fail(MONITOR_START_FAILED);
  monitors.parts_->network_thread = std::move(network_thread).value();
  // When this spawn fails, the network thread is already running and is held in monitors together
  // with its stop handle.
  auto power_thread = spawn(std::string(RITHMIC_POWER_MONITOR_THREAD), [power_start] {
    power_monitor_thread(std::move(power_start->monitor), std::move(power_start->sender));
  });
  if (!power_thread)
    return fail(MONITOR_START_FAILED);
  monitors.parts_->power_thread = std::move(power_thread).value();
  return monitors;
}

// Returns nothing when both threads ended normally, otherwise a text naming those that faulted.
// Handles and thread slots are emptied as they are dealt with.
std::optional<std::string> EnvironmentMonitors::stop() {
  if (!parts_)
    return std::nullopt;
  // Threads blocked in a send wake up with a failure once the receiver goes.
  parts_->messages.reset();
  // Both stops are requested before either join, so the threads wind down side by side.
  for (auto* handle : {&parts_->network_stop, &parts_->power_stop}) {
    if (*handle) {
      (*handle)->request_stop();
      platform_runtime::drop_monitor_worker(std::move(**handle));
      handle->reset();
    }
  }
  std::string faulted;
  for (WorkerThread* thread : {&parts_->network_thread, &parts_->power_thread}) {
    if (!thread->joinable())
      continue;
    // A true result marks a faulted thread. Its name has to be read before the slot is overwritten
    // below.
    if (thread->join()) {
      if (!faulted.empty())
        faulted += ", ";
      faulted += thread->name();
    }
    *thread = WorkerThread();
  }
  if (faulted.empty())
    return std::nullopt;
  return std::string(MONITOR_WORKERS_PANICKED) + faulted;
}

// Refuses a wrong thread, a foreign sink or an impossible transition before any session flag
// changes. A value other than zero means the good direction: network back, or host resumed.
foundation::Result<EnvironmentChange, EnvironmentChangeError> apply_environment_change(
    RithmicProviderSession& session, rithmic_protocol::CallbackSink& sink,
    rithmic_protocol::ReconnectState& reconnect, EnvironmentMessage message) {
  if (!session.owned_by_caller())
    return fail(session_error(ProviderSessionErrorKind::WorkerThreadMismatch));
  if (&sink != session.sink().get())
    return fail(EnvironmentChangeError{EnvironmentChangeErrorKind::SourceMismatch, {}});
  // Cleared ahead of the transition check, so even a message refused below cancels a pending
  // reconnect deadline.
  reconnect.deadline.reset();

  const bool network = message.kind == EnvironmentKind::Network;
  const bool good = message.value != 0;
  // True only if the message changes the recorded flag. For example, a network message with value
  // 1 needs network_available() to be false; a repeat of it is refused as an invalid transition.
  const bool holds = network ? (good ? !session.network_available() : session.network_available())
                             : (good ? session.suspended() : !session.suspended());
  // MonitorStopped is not a network message, so the lines above evaluate it as a power message; it
  // has to be turned away here before it can set a flag.
  if (message.kind == EnvironmentKind::MonitorStopped || !holds || session.state() == SessionState::Stopped)
    return fail(session_error(ProviderSessionErrorKind::InvalidTransition));

  if (network)
    session.set_network_available(good);
  else
    session.set_suspended(!good);

  if (good) {
    empty_queues(sink);
    if (session.state() == SessionState::ReleasePending)
      return EnvironmentChange{};
    const bool online = session.network_available();
    const bool awake = !session.suspended();
    // With no connection wanted, only the state is brought up to date. Suspend outranks network
    // loss, and Idle needs both obstacles gone.
    if (!session.connection_wanted()) {
      session.set_state(!awake ? SessionState::ParkedBySuspend
                               : (!online ? SessionState::ParkedByNetworkLoss : SessionState::Idle));
      return EnvironmentChange{};
    }
    // One obstacle remains. If the network returns during a suspend, the session is
    // ParkedBySuspend and the later resume starts the connection.
    if (!online || !awake) {
      session.set_state(!awake ? SessionState::ParkedBySuspend : SessionState::ParkedByNetworkLoss);
      return EnvironmentChange{};
    }
    const StartReason reason = network ? StartReason::NetworkRestored : StartReason::Resumed;
    // The connection is started from the parked state that matches its reason, whatever the state
    // was before.
    session.set_state(network ? SessionState::ParkedByNetworkLoss : SessionState::ParkedBySuspend);
    auto started = session.start_connection(reason);
    if (!started)
      return fail(EnvironmentChangeError{EnvironmentChangeErrorKind::Session, started.error()});
    return EnvironmentChange{*started};
  }

  const SessionState parked = network ? SessionState::ParkedByNetworkLoss : SessionState::ParkedBySuspend;
  switch (session.state()) {
    case SessionState::ReleasePending:
      return EnvironmentChange{};
    case SessionState::Connecting:
    case SessionState::Streaming:
      // Parked before the worker is stopped; if the stop fails, ReleasePending replaces the parked
      // state and the queues keep their events.
      session.set_state(parked);
      if (session.has_worker() && !session.stop_worker(session.generation())) {
        session.set_state(SessionState::ReleasePending);
        return fail(session_error(ProviderSessionErrorKind::ProviderUnavailable));
      }
      break;
    default:
      session.set_state(parked);
      break;
  }
  // Emptied after the worker's stop, so events it queued up to then go as well.
  empty_queues(sink);
  return EnvironmentChange{};
}

}  // namespace torvelane::market_runtime
