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
using rithmic_protocol::ProviderSessionError;
using rithmic_protocol::ProviderSessionErrorKind;
using rithmic_protocol::RithmicProviderSession;
using rithmic_protocol::SessionState;
using rithmic_protocol::StartReason;
using EnvironmentSender = DoorbellSender<EnvironmentMessage>;

constexpr auto INITIAL_STATE_POLL = std::chrono::milliseconds(5);

// What a monitor thread owns: its waiter, its registration (none when
// unmonitored) and its sender.
struct MonitorBody {
  MonitorWaiter waiter;
  std::optional<MonitorRegistration> registration;
  EnvironmentSender sender;
  bool last_available = true;

  void leave() {
    (void)sender.try_send(EnvironmentMessage{EnvironmentKind::MonitorStopped, 0});
    if (registration)
      registration->release();
    waiter.release();
  }

  // Unmonitored: nothing is ever reported; the thread only waits for stop.
  void wait_for_stop() {
    while (!waiter.stop_requested() && waiter.wait_for_signal()) {
    }
    leave();
  }

  void run_network() {
    if (!registration)
      return wait_for_stop();
    for (;;) {
      if (waiter.stop_requested())
        return leave();
      if (const auto available = waiter.take_network_change()) {
        if (*available == last_available)
          continue;
        last_available = *available;
        if (!sender.send(EnvironmentMessage{EnvironmentKind::Network,
                                            *available ? std::uint8_t{1} : std::uint8_t{0}})) {
          registration->release();
          return waiter.release();
        }
        continue;
      }
      if (!waiter.wait_for_signal())
        return leave();
    }
  }

  void run_power() {
    if (!registration)
      return wait_for_stop();
    for (;;) {
      if (waiter.stop_requested())
        return leave();
      if (const auto change = waiter.take_power_change()) {
        const EnvironmentMessage message =
            *change == platform_runtime::PowerChange::Suspend ? POWER_SUSPEND : POWER_RESUME;
        if (!sender.send(EnvironmentMessage{message})) {
          registration->release();
          return waiter.release();
        }
        continue;
      }
      if (!waiter.wait_for_signal())
        return leave();
    }
  }
};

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

foundation::Result<EnvironmentMonitors, std::string_view> EnvironmentMonitors::start(
    const std::string& bus_address, SharedDoorbell doorbell) {
  EnvironmentMonitors monitors;

  MonitorParts network = platform_runtime::create_monitor_parts();
  auto network_watch = platform_runtime::watch_network_connectivity(bus_address, network.context);
  if (!network_watch)
    return fail(NETWORK_MONITOR_UNAVAILABLE);
  if (network_watch->has_value()) {
    // The initial read has usually arrived already; a service that owes it
    // for 5 s is taken as failed.
    const auto deadline = foundation::Deadline::after(INITIAL_NETWORK_STATE_WAIT);
    std::optional<bool> initial = network.waiter.take_network_change();
    while (!initial && !deadline.expired()) {
      std::this_thread::sleep_for(deadline.next_step(INITIAL_STATE_POLL));
      initial = network.waiter.take_network_change();
    }
    if (!initial)
      return fail(NETWORK_MONITOR_UNAVAILABLE);
    monitors.parts_->initial_network_available = *initial;
  }

  MonitorParts power = platform_runtime::create_monitor_parts();
  auto power_watch = platform_runtime::watch_prepare_for_sleep(bus_address, power.context);
  if (!power_watch)
    return fail(POWER_MONITOR_UNAVAILABLE);

  auto [channel, receiver] = foundation::bounded_channel<EnvironmentMessage>(ENVIRONMENT_CHANNEL_CAPACITY);
  const EnvironmentSender sender(std::move(channel), std::move(doorbell));
  monitors.parts_->messages.emplace(std::move(receiver));
  monitors.parts_->network_stop.emplace(std::move(network.stop_handle));
  monitors.parts_->power_stop.emplace(std::move(power.stop_handle));

  auto network_body =
      std::make_shared<MonitorBody>(MonitorBody{std::move(network.waiter), std::move(*network_watch), sender,
                                                monitors.parts_->initial_network_available});
  auto network_thread =
      foundation::NamedThread::spawn(std::string(RITHMIC_NETWORK_MONITOR_THREAD),
                                     [network_body](std::stop_token) { network_body->run_network(); });
  if (!network_thread)
    return fail(MONITOR_START_FAILED);
  monitors.parts_->network_thread = std::move(network_thread).value();
  auto power_body = std::make_shared<MonitorBody>(
      MonitorBody{std::move(power.waiter), std::move(*power_watch), sender, true});
  auto power_thread = foundation::NamedThread::spawn(
      std::string(RITHMIC_POWER_MONITOR_THREAD), [power_body](std::stop_token) { power_body->run_power(); });
  if (!power_thread)
    return fail(MONITOR_START_FAILED);
  monitors.parts_->power_thread = std::move(power_thread).value();
  return monitors;
}

void EnvironmentMonitors::stop() {
  if (!parts_)
    return;
  // Threads blocked in a send wake up with a failure once the receiver goes.
  parts_->messages.reset();
  for (auto* handle : {&parts_->network_stop, &parts_->power_stop}) {
    if (*handle) {
      (*handle)->request_stop();
      (*handle)->release();
      handle->reset();
    }
  }
  parts_->network_thread = foundation::NamedThread();
  parts_->power_thread = foundation::NamedThread();
}

foundation::Result<EnvironmentChange, EnvironmentChangeError> apply_environment_change(
    RithmicProviderSession& session, rithmic_protocol::CallbackSink& sink,
    rithmic_protocol::ReconnectState& reconnect, EnvironmentMessage message) {
  if (!session.owned_by_caller())
    return fail(session_error(ProviderSessionErrorKind::WorkerThreadMismatch));
  if (&sink != session.sink().get())
    return fail(EnvironmentChangeError{EnvironmentChangeErrorKind::SourceMismatch, {}});
  reconnect.deadline.reset();

  const bool network = message.kind == EnvironmentKind::Network;
  const bool good = message.value != 0;
  const bool holds = network ? (good ? !session.network_available() : session.network_available())
                             : (good ? session.suspended() : !session.suspended());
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
    if (!session.connection_wanted()) {
      session.set_state(!awake ? SessionState::ParkedBySuspend
                               : (!online ? SessionState::ParkedByNetworkLoss : SessionState::Idle));
      return EnvironmentChange{};
    }
    if (!online || !awake) {
      session.set_state(!awake ? SessionState::ParkedBySuspend : SessionState::ParkedByNetworkLoss);
      return EnvironmentChange{};
    }
    const StartReason reason = network ? StartReason::NetworkRestored : StartReason::Resumed;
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
  empty_queues(sink);
  return EnvironmentChange{};
}

}  // namespace torvelane::market_runtime
