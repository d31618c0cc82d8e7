// The shared parts of the power and network monitors and their release. A
// platform watcher (logind's PrepareForSleep, NetworkManager's connectivity)
// calls power_event_callback or network_hint_callback with the monitor's
// callback context from its own thread; the callbacks record the news in an
// atomic state byte and wake the monitor's thread through a signal channel
// with room for one token, so any number of signals collapse into one wake-up.
//
// The watcher's subscription is withdrawn when the monitor is released. A
// subscription that refuses the withdrawal keeps its callback context (and
// itself) alive for the rest of the process, because the watcher may still
// call the callback with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/channel.hpp"
#include "foundation/result.hpp"

namespace torvelane::platform_runtime {

// Power byte: bit 0 a suspend is pending, bit 1 a resume is pending.
inline constexpr std::uint8_t POWER_SUSPEND_PENDING = 1;
inline constexpr std::uint8_t POWER_RESUME_PENDING = 2;
// Network byte: 0 nothing new, 1 no internet access, 2 internet access.
inline constexpr std::uint8_t NETWORK_NO_NEWS = 0;
inline constexpr std::uint8_t NETWORK_NO_INTERNET = 1;
inline constexpr std::uint8_t NETWORK_INTERNET = 2;

using MonitorState = std::atomic<std::uint8_t>;
using MonitorStopFlag = std::atomic<bool>;
struct MonitorToken {};
using MonitorSignalSender = foundation::Sender<MonitorToken>;
using MonitorSignalReceiver = foundation::Receiver<MonitorToken>;

// Puts one wake-up token into the channel without blocking; a pending token
// or a receiver that is gone makes it do nothing. It never fails.
void signal_monitor_change(MonitorSignalSender& sender);

// What the watcher's callback reaches: shared between the watcher and the
// monitor's registration, reference-counted.
struct MonitorCallbackContext {
  MonitorSignalSender signal;
  std::shared_ptr<MonitorState> state;
};

// A power notification, as the watcher reports it.
enum class PowerEvent : std::uint8_t {
  // The machine is about to sleep (PrepareForSleep(true)).
  Suspend,
  // The machine has woken up (PrepareForSleep(false)).
  ResumeAutomatic,
  // Any other notification; ignored.
  Other,
};

// The connectivity hint, in the levels of the operating system's hint.
// NetworkManager's states map as: full and unknown to InternetAccess, portal
// to ConstrainedInternetAccess, limited to LocalAccess, none to None
// (environment_watch.hpp says why unknown counts as access).
enum class ConnectivityLevel : std::uint8_t {
  Unknown = 0,
  None = 1,
  LocalAccess = 2,
  InternetAccess = 3,
  ConstrainedInternetAccess = 4,
  Hidden = 5,
};

// Suspend stores 1 (dropping a pending resume); resume ORs in 2 (keeping a
// pending suspend); both then signal. Other events change nothing.
void power_event_callback(MonitorCallbackContext* context, PowerEvent event);
// Stores 2 for InternetAccess and 1 for every other level, then signals.
void network_hint_callback(MonitorCallbackContext* context, ConnectivityLevel level);

// The platform side of a registration: the watcher's subscription.
class MonitorSubscription {
 public:
  virtual ~MonitorSubscription() = default;
  // Withdraws the subscription. True only when the watcher will never call
  // the callback again, not merely when it has been asked to stop: a D-Bus
  // subscription (dbus_signal_subscription.hpp) reports success once GLib has
  // dropped it, since dispatches may still be queued after unsubscribing.
  virtual bool withdraw() noexcept = 0;
};

// A subscription with one share of its callback context. Release (explicit,
// or by destruction, also on an error path) withdraws the subscription; on
// success the subscription and the context share are freed, otherwise both
// are kept for the rest of the process.
class MonitorRegistration {
 public:
  MonitorRegistration(std::unique_ptr<MonitorSubscription> subscription,
                      std::shared_ptr<MonitorCallbackContext> context)
      : subscription_(std::move(subscription)), context_(std::move(context)) {}
  MonitorRegistration(MonitorRegistration&&) noexcept = default;
  MonitorRegistration& operator=(MonitorRegistration&& other) noexcept;
  MonitorRegistration(const MonitorRegistration&) = delete;
  MonitorRegistration& operator=(const MonitorRegistration&) = delete;
  ~MonitorRegistration() { release(); }

  void release() noexcept;

 private:
  std::unique_ptr<MonitorSubscription> subscription_;
  std::shared_ptr<MonitorCallbackContext> context_;
};
using PowerRegistration = MonitorRegistration;
using NetworkRegistration = MonitorRegistration;

// What the runtime keeps to stop a monitor's thread.
class MonitorStopHandle {
 public:
  MonitorStopHandle(std::shared_ptr<MonitorStopFlag> stop, MonitorSignalSender signal)
      : stop_(std::move(stop)), signal_(std::move(signal)) {}
  // Sets the stop flag and wakes the thread.
  void request_stop();
  // The stop-flag share, then the signal sender.
  void release();

 private:
  std::shared_ptr<MonitorStopFlag> stop_;
  std::optional<MonitorSignalSender> signal_;
};

enum class PowerChange : std::uint8_t { Suspend, Resume };

// What the monitor's thread waits with.
class MonitorWaiter {
 public:
  MonitorWaiter(std::shared_ptr<MonitorState> state, std::shared_ptr<MonitorStopFlag> stop,
                MonitorSignalReceiver signal)
      : state_(std::move(state)), stop_(std::move(stop)), signal_(std::move(signal)) {}

  bool stop_requested() const { return stop_ && stop_->load(std::memory_order_acquire); }
  // Blocks until a token arrives; Disconnected once every sender is gone.
  foundation::Result<void, foundation::RecvError> wait_for_signal();
  // Takes one power change: a pending suspend first (clearing bit 0), then a
  // pending resume (clearing both bits). A callback in between is never lost.
  std::optional<PowerChange> take_power_change();
  // Takes the network byte (exchanging it with 0): true for internet access.
  std::optional<bool> take_network_change();
  // The state share, the stop-flag share, then the signal receiver.
  void release();

 private:
  std::shared_ptr<MonitorState> state_;
  std::shared_ptr<MonitorStopFlag> stop_;
  std::optional<MonitorSignalReceiver> signal_;
};

// The fresh parts of one monitor before its registration: state byte 0, stop
// flag false, a signal channel with room for one token, and the callback
// context to hand to the watcher.
struct MonitorParts {
  MonitorStopHandle stop_handle;
  MonitorWaiter waiter;
  std::shared_ptr<MonitorCallbackContext> context;
};
MonitorParts create_monitor_parts();

enum class MonitorKind : std::uint8_t { Power, Network };

// Why a network monitor's wait ended without a change.
enum class MonitorWaitEnd : std::uint8_t { Stopped, ChannelFailed };

// A monitor owned by its thread: the stop handle, the waiter and the
// registration, released in that order when it is dropped. A host without
// the watcher's service has an empty registration, and nothing to report.
template <MonitorKind Kind>
class Monitor {
 public:
  // `last_available`: the availability a network monitor starts from.
  Monitor(MonitorStopHandle stop_handle, MonitorWaiter waiter, MonitorRegistration registration,
          bool last_available = true)
      : stop_handle_(std::move(stop_handle)),
        waiter_(std::move(waiter)),
        registration_(std::move(registration)),
        last_available_(last_available) {}
  Monitor(Monitor&&) noexcept = default;
  Monitor& operator=(Monitor&&) = delete;
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;
  ~Monitor() { release(); }

  MonitorStopHandle& stop_handle() { return stop_handle_; }
  MonitorWaiter& waiter() { return waiter_; }

  // Blocks until the availability differs from the last one reported, and
  // reports it; a stop request is seen before any news.
  foundation::Result<bool, MonitorWaitEnd> wait_for_change() requires(Kind == MonitorKind::Network) {
    for (;;) {
      if (waiter_.stop_requested())
        return foundation::fail(MonitorWaitEnd::Stopped);
      if (const std::optional<bool> available = waiter_.take_network_change()) {
        if (*available == last_available_)
          continue;
        last_available_ = *available;
        return *available;
      }
      if (!waiter_.wait_for_signal())
        return foundation::fail(MonitorWaitEnd::ChannelFailed);
    }
  }

  void release() noexcept {
    stop_handle_.release();
    waiter_.release();
    registration_.release();
  }

 private:
  MonitorStopHandle stop_handle_;
  MonitorWaiter waiter_;
  MonitorRegistration registration_;
  bool last_available_;
};
using PowerMonitor = Monitor<MonitorKind::Power>;
using NetworkMonitor = Monitor<MonitorKind::Network>;

inline void drop_power_monitor(PowerMonitor monitor) {
  monitor.release();
}
inline void drop_network_monitor(NetworkMonitor monitor) {
  monitor.release();
}
// Releases a stop handle: its stop-flag share, then its signal sender.
inline void drop_monitor_worker(MonitorStopHandle handle) {
  handle.release();
}

}  // namespace torvelane::platform_runtime
