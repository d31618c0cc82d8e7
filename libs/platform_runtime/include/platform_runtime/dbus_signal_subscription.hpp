// The D-Bus side of a monitor's registration, for the platform watchers
// (logind's PrepareForSleep, NetworkManager's connectivity): a subscription to
// one signal on a bus connection of its own, dispatched on a thread of its own
// that calls a handler with the monitor's callback context. The subscription
// holds its own share of the context for as long as GLib may still call the
// handler, and its withdrawal succeeds only once GLib has dropped the
// subscription: from then on the handler is never called again. Release runs
// on the thread that owns the monitor, never inside a handler.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/result.hpp"
#include "platform_runtime/monitor.hpp"

typedef struct _GVariant GVariant;

namespace torvelane::platform_runtime {

enum class DbusBus : std::uint8_t { Session, System };

enum class DbusSubscriptionError : std::uint8_t { BusUnavailable, ThreadStartFailed };
std::string_view message(DbusSubscriptionError error);

inline constexpr std::string_view DBUS_SIGNAL_THREAD = "torvelane-dbus-signals";
// How long a withdrawal waits for GLib to drop the subscription. Past it the
// withdrawal is refused and the registration keeps everything for good.
inline constexpr std::chrono::seconds DBUS_WITHDRAW_DEADLINE{5};

// Which signals reach the handler; an empty field matches any value.
struct DbusSignalMatch {
  // A well-known or unique bus name.
  std::string sender;
  std::string interface_name;
  std::string member;
  std::string object_path;
};

// Called on the subscription's thread, one signal at a time, with the signal's
// parameters (a tuple, valid for the call). Like the platform callbacks it
// stands for, it only records the news and signals; it never blocks.
using DbusSignalHandler = void (*)(MonitorCallbackContext& context, GVariant* parameters);

// Connects to the bus at `bus_address` (a D-Bus address string), subscribes
// and starts the dispatch thread "torvelane-dbus-signals". The registration
// holds one share of the context, the subscription another; on failure both
// are released and nothing runs.
foundation::Result<MonitorRegistration, DbusSubscriptionError> subscribe_dbus_signal(
    const std::string& bus_address, const DbusSignalMatch& match, DbusSignalHandler handler,
    std::shared_ptr<MonitorCallbackContext> context);

// The address of the session or system bus; empty when none can be named.
std::string dbus_bus_address(DbusBus bus);

}  // namespace torvelane::platform_runtime
