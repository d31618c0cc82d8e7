// The configuration of a Rithmic session and its one endpoint: what the login
// announces, what the session subscribes to after login, the limits and
// timeouts of every network step, and the checks the login and the driver
// apply before relying on them. The gateway host is a setting of the build;
// a build without one has an endpoint that fails its check, so credentials can
// only ever go to the host the build names. Plain values; the checks are pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/deadline.hpp"
#include "foundation/result.hpp"
#include "rithmic_protocol/rithmic_instrument.hpp"
#include "rithmic_protocol/session_errors.hpp"

namespace torvelane::rithmic_protocol {

using namespace std::chrono_literals;

inline constexpr std::string_view RITHMIC_APP_NAME = "Torvelane";
inline constexpr std::string_view RITHMIC_APP_VERSION = "0.2.2";
inline constexpr std::string_view RITHMIC_TEST_SYSTEM = "Rithmic Test";

inline constexpr std::uint64_t MAX_RITHMIC_MESSAGE_BYTES = 1'048'576;
inline constexpr std::uint64_t MAX_RITHMIC_WRITE_BUFFER_BYTES = 4'194'304;
inline constexpr foundation::Duration MAX_RITHMIC_STEP_TIMEOUT = 60s;
inline constexpr foundation::Duration MAX_POST_LOGIN_INTERVAL = 300s;

// Every field starts at the value both session builders use.
struct RithmicTransportSettings {
  // Largest WebSocket message and frame accepted; also bounds the read buffer.
  std::uint64_t max_message_bytes = MAX_RITHMIC_MESSAGE_BYTES;
  std::uint64_t max_write_buffer_bytes = 2'097'152;
  // Name resolution plus TCP connect of one attempt.
  foundation::Duration connect_timeout = 15s;
  // TLS handshake plus WebSocket upgrade.
  foundation::Duration handshake_timeout = 15s;
  // One request and its response.
  foundation::Duration request_timeout = 15s;
  // The discovery connection's close, and the whole logout exchange.
  foundation::Duration close_timeout = 5s;

  friend bool operator==(const RithmicTransportSettings&, const RithmicTransportSettings&) = default;
};

struct GenerationBehaviour {
  std::uint64_t generation = 0;
  std::uint8_t behaviour = 0;
  friend bool operator==(const GenerationBehaviour&, const GenerationBehaviour&) = default;
};

struct RithmicSessionConfig {
  std::string app_name{RITHMIC_APP_NAME};
  std::string app_version{RITHMIC_APP_VERSION};
  // Subscribed after login, in list order.
  std::vector<RithmicInstrumentEntry> instruments;
  // Read by the session worker only.
  std::vector<GenerationBehaviour> generation_behaviours;
  foundation::Duration message_silence_timeout = 120s;
  RithmicTransportSettings transport;

  friend bool operator==(const RithmicSessionConfig&, const RithmicSessionConfig&) = default;
};

struct RithmicEndpoint {
  // Given whole to the WebSocket client.
  std::string url;
  // Given to name resolution, and checked against the URL.
  std::string host;
  std::uint16_t port = 443;

  friend bool operator==(const RithmicEndpoint&, const RithmicEndpoint&) = default;
};

// The test gateway of this build: "wss://<host>:<port>/" with the host (and,
// for development against a local server, the port) of the build setting;
// an empty URL and host when the build names no gateway.
extern const RithmicEndpoint RITHMIC_TEST_ENDPOINT;
// The endpoint for a raw host setting ("host" or "host:port", port 443 when
// absent); an empty endpoint for an unusable setting.
RithmicEndpoint rithmic_endpoint_for(std::string_view host_setting);

// An absolute "wss" URL whose authority is byte for byte host, ':' and port in
// decimal (no user information, explicit port), whose path is empty or "/",
// with neither query nor fragment; else EndpointInvalid.
foundation::Result<void, SessionFailureKind> check_rithmic_endpoint(const RithmicEndpoint& endpoint);

// The four timeouts in (0, 60 s], 1 <= max_message_bytes <= 1 MiB and
// max_message_bytes <= max_write_buffer_bytes <= 4 MiB; else
// TransportSettingsInvalid.
foundation::Result<void, SessionFailureKind> check_transport_settings(
    const RithmicTransportSettings& settings);

// The negotiated heartbeat interval, the request timeout and the message
// silence timeout each in (0, 300 s]. A failure invalidates the session as
// (MalformedMessage, terminal).
[[nodiscard]] bool check_post_login_timing(foundation::Duration heartbeat_interval,
                                           foundation::Duration request_timeout,
                                           foundation::Duration message_silence_timeout);

}  // namespace torvelane::rithmic_protocol
