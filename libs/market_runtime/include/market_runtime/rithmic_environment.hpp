// The Rithmic live runtime's view of the machine: two environment monitors
// (network connectivity and suspend/resume) on threads of their own that turn
// the platform's notifications into two-byte messages on one bounded channel,
// and the rule by which the runtime applies one message to its provider
// session (park it, or start it again with its own start reason). On Linux
// the notifications come from NetworkManager and logind over D-Bus; a bus or
// service that is absent leaves its monitor unmonitored for the runtime's life.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "foundation/channel.hpp"
#include "foundation/named_thread.hpp"
#include "foundation/result.hpp"
#include "market_runtime/queue_doorbell.hpp"
#include "market_runtime/worker_thread.hpp"
#include "platform_runtime/monitor.hpp"
#include "rithmic_protocol/provider_session.hpp"

namespace torvelane::market_runtime {

inline constexpr std::string_view RITHMIC_NETWORK_MONITOR_THREAD = "torvelane-engine-rithmic-network-monitor";
inline constexpr std::string_view RITHMIC_POWER_MONITOR_THREAD = "torvelane-engine-rithmic-power-monitor";
inline constexpr std::size_t ENVIRONMENT_CHANNEL_CAPACITY = 8;
inline constexpr std::chrono::seconds INITIAL_NETWORK_STATE_WAIT{5};

enum class EnvironmentKind : std::uint8_t { Network = 0, Power = 1, MonitorStopped = 2 };

// Network: 1 internet access, 0 none. Power: 1 resumed, 0 suspended.
struct EnvironmentMessage {
  EnvironmentKind kind = EnvironmentKind::Network;
  std::uint8_t value = 0;
  friend bool operator==(const EnvironmentMessage&, const EnvironmentMessage&) = default;
};
inline constexpr EnvironmentMessage NETWORK_UP{EnvironmentKind::Network, 1};
inline constexpr EnvironmentMessage NETWORK_DOWN{EnvironmentKind::Network, 0};
inline constexpr EnvironmentMessage POWER_RESUME{EnvironmentKind::Power, 1};
inline constexpr EnvironmentMessage POWER_SUSPEND{EnvironmentKind::Power, 0};

// Texts of a start that leaves the runtime degraded.
inline constexpr std::string_view NETWORK_MONITOR_UNAVAILABLE =
    "Rithmic native network monitor is unavailable";
inline constexpr std::string_view POWER_MONITOR_UNAVAILABLE = "Rithmic native power monitor is unavailable";
inline constexpr std::string_view MONITOR_START_FAILED = "Rithmic native environment monitor could not start";
// Followed by the names of the monitor threads that ended by a fault.
inline constexpr std::string_view MONITOR_WORKERS_PANICKED = "native environment monitor workers panicked: ";

using EnvironmentSender = DoorbellSender<EnvironmentMessage>;

class EnvironmentMonitors {
 public:
  // Registers both monitors on the bus at `bus_address` (empty: the system
  // bus) and starts their threads through `spawn`; a failure frees what was
  // made. Each message, and each monitor's end, rings `doorbell`.
  static foundation::Result<EnvironmentMonitors, std::string_view> start(
      const std::string& bus_address, SharedDoorbell doorbell,
      const ThreadSpawner& spawn = spawn_worker_thread);

  EnvironmentMonitors(EnvironmentMonitors&&) noexcept = default;
  EnvironmentMonitors& operator=(EnvironmentMonitors&&) = delete;
  // A runtime that is already failing has its own fault to report, so the
  // monitors' is dropped here.
  ~EnvironmentMonitors() { (void)stop(); }

  bool initial_network_available() const { return parts_->initial_network_available; }
  foundation::Receiver<EnvironmentMessage>& messages() { return *parts_->messages; }
  // Drops the receiver, stops both threads and joins them, network first.
  // When a thread ended by a fault, the result is the text with which the
  // runtime thread must end: MONITOR_WORKERS_PANICKED and the names joined
  // by ", ". A second call returns nothing.
  [[nodiscard]] std::optional<std::string> stop();

 private:
  struct Parts {
    bool initial_network_available = true;
    std::optional<foundation::Receiver<EnvironmentMessage>> messages;
    std::optional<platform_runtime::MonitorStopHandle> network_stop;
    std::optional<platform_runtime::MonitorStopHandle> power_stop;
    WorkerThread network_thread;
    WorkerThread power_thread;
  };
  EnvironmentMonitors() : parts_(std::make_unique<Parts>()) {}

  std::unique_ptr<Parts> parts_;
};

// The bodies of the monitor threads: each reports the changes its monitor
// sees on `sender` until it is stopped, its signal channel fails or the
// receiver goes, then drops its monitor (stop handle, waiter, registration)
// and the sender. A monitor without a subscription (no watcher on the bus)
// reports nothing and only waits to be stopped. Leaving with the receiver
// still there, a thread sends the end message, waiting while the channel is
// full, so that the runtime always hears that its monitor is gone.
void network_monitor_thread(platform_runtime::NetworkMonitor monitor, EnvironmentSender sender);
void power_monitor_thread(platform_runtime::PowerMonitor monitor, EnvironmentSender sender);

enum class EnvironmentChangeErrorKind : std::uint8_t { Session, SourceMismatch };
struct EnvironmentChangeError {
  EnvironmentChangeErrorKind kind = EnvironmentChangeErrorKind::Session;
  rithmic_protocol::ProviderSessionError session;
  friend bool operator==(const EnvironmentChangeError&, const EnvironmentChangeError&) = default;
};

// Nothing started (parked or unchanged), or the generation of a connection
// that was started.
using EnvironmentChange = std::optional<std::uint64_t>;

// Applies one network or power message to the session; clears the reconnect
// deadline first (the attempt count stays).
foundation::Result<EnvironmentChange, EnvironmentChangeError> apply_environment_change(
    rithmic_protocol::RithmicProviderSession& session, rithmic_protocol::CallbackSink& sink,
    rithmic_protocol::ReconnectState& reconnect, EnvironmentMessage message);

}  // namespace torvelane::market_runtime
