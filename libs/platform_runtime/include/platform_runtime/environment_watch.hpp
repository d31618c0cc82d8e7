// The Linux watchers behind the two environment monitors: NetworkManager's
// Connectivity property (its initial value and its PropertiesChanged signal)
// and logind's PrepareForSleep signal, each on a bus connection and dispatch
// thread of its own that calls the monitor callbacks. A bus that cannot be
// reached, or a service that has no owner and cannot be started, leaves the
// monitor unmonitored rather than failed, so hosts without those services
// stream normally; a present service that refuses is a failure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.hpp"
#include "platform_runtime/monitor.hpp"

namespace torvelane::platform_runtime {

inline constexpr std::string_view NETWORK_MANAGER_SERVICE = "org.freedesktop.NetworkManager";
inline constexpr std::string_view LOGIN_MANAGER_SERVICE = "org.freedesktop.login1";
// How long the initial connectivity read may take.
inline constexpr std::int32_t ENVIRONMENT_CALL_TIMEOUT_MS = 5000;

enum class EnvironmentWatchError : std::uint8_t {
  // The service is present but its subscription or its initial state failed.
  SubscriptionFailed,
  ThreadStartFailed,
};
std::string_view message(EnvironmentWatchError error);

// NetworkManager's NMConnectivityState: FULL is internet access; NONE,
// PORTAL and LIMITED are not. UNKNOWN, reported while its checks are off or
// have not run, counts as access: a host that cannot tell must not park the
// session (an unreachable gateway still fails and reconnects). Values it does
// not define are not access.
ConnectivityLevel network_manager_connectivity_level(std::uint32_t state);

// A watch, or nothing when the monitor runs unmonitored.
using EnvironmentWatch = std::optional<MonitorRegistration>;

// Empty bus_address: the system bus. The initial Connectivity value goes
// through network_hint_callback like every change; a value of another type
// is ignored (and the caller's wait for an initial state decides).
foundation::Result<EnvironmentWatch, EnvironmentWatchError> watch_network_connectivity(
    const std::string& bus_address, std::shared_ptr<MonitorCallbackContext> context);
// PrepareForSleep(true) reports a suspend, (false) a resume.
foundation::Result<EnvironmentWatch, EnvironmentWatchError> watch_prepare_for_sleep(
    const std::string& bus_address, std::shared_ptr<MonitorCallbackContext> context);

}  // namespace torvelane::platform_runtime
