// A logged-in Rithmic session and the login that makes one: the gateway's
// system list is read on a first connection, which the gateway closes, and
// the login runs on a second one that becomes the session's. Never two
// connections are open at once; every step has its own deadline and ends the
// attempt with one failure kind. Nothing is retried here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "foundation/deadline.hpp"
#include "foundation/result.hpp"
#include "net/deadline_socket.hpp"
#include "net/tls_client_config.hpp"
#include "rithmic_protocol/credential_record.hpp"
#include "rithmic_protocol/rithmic_connection.hpp"
#include "rithmic_protocol/session_config.hpp"
#include "rithmic_protocol/session_errors.hpp"

namespace torvelane::rithmic_protocol {

enum class LoginPlant : std::uint8_t { Ticker = 0, History = 1 };

// Values of LoggedInSession::request_marker.
inline constexpr std::uint8_t REQUEST_MARKER_NONE = 0;
inline constexpr std::uint8_t REQUEST_MARKER_SEARCH = 1;
inline constexpr std::uint8_t REQUEST_MARKER_HISTORY_IDLE = 2;

struct ApplicationIdentity {
  std::string_view name;
  std::string_view version;
};

// Owns the connection; dropping the session closes its socket without a
// closing exchange (the orderly end is logout_and_close).
struct LoggedInSession {
  RithmicConnection connection;
  // Never zero.
  foundation::Duration heartbeat_interval{};
  RithmicTransportSettings settings;
  // Which request is in flight: the worker's search mark (0 or 1), or 2 on
  // a history session with nothing in flight.
  std::uint8_t request_marker = REQUEST_MARKER_NONE;
};

// Seconds to the nearest nanosecond; nullopt when that rounds to zero (or
// the value is not a finite positive number).
std::optional<foundation::Duration> heartbeat_duration(double seconds);

// Endpoint and settings checks, the discovery connection (system list,
// "Rithmic Test" byte for byte, the gateway's close awaited within
// close_timeout), then the login connection. The cancel flag and the abort
// slot go to both connections.
foundation::Result<LoggedInSession, SessionFailureKind> connect_and_login(
    const RithmicEndpoint& endpoint, const RithmicCredentials& credentials, ApplicationIdentity application,
    const RithmicTransportSettings& settings, net::CancelFlag cancel, AbortSlot* abort,
    net::TlsClientConfig tls, LoginPlant plant);

// The history plant at the build's endpoint with the provider trust anchors,
// no abort slot; the session's marker is 2.
foundation::Result<LoggedInSession, SessionFailureKind> connect_history_session(
    const RithmicCredentials& credentials, ApplicationIdentity application,
    const RithmicTransportSettings& settings, net::CancelFlag cancel);
// The same at a development gateway with its own trust configuration.
foundation::Result<LoggedInSession, SessionFailureKind> connect_history_session(
    const RithmicCredentials& credentials, ApplicationIdentity application,
    const RithmicTransportSettings& settings, net::CancelFlag cancel, const RithmicEndpoint& endpoint,
    net::TlsClientConfig tls);

}  // namespace torvelane::rithmic_protocol
