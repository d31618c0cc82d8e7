/*
 * Builds the gateway endpoint from a host setting and checks endpoints, transport limits and
 * session timings. Building does not report a bad setting; it yields an endpoint with an empty
 * host, which the endpoint check then refuses. Callers therefore need to run the checks before
 * they connect.
 */
#include "rithmic_protocol/session_config.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "net/endpoint_settings.hpp"

namespace torvelane::rithmic_protocol {

using foundation::Duration;
using foundation::fail;
using foundation::Result;

RithmicEndpoint rithmic_endpoint_for(std::string_view host_setting) {
  const auto setting = net::parse_host_setting(host_setting);
  // A bracketed IPv6 literal could never meet the byte-for-byte authority
  // rule with its bare host, so it is no usable gateway setting.
  if (!setting || setting->host.find(':') != std::string::npos)
    return {{}, {}, 443};
  RithmicEndpoint endpoint;
  endpoint.host = setting->host;
  endpoint.port = setting->port;
  endpoint.url = "wss://" + setting->host + ":" + std::to_string(setting->port) + "/";
  return endpoint;
}

// Built during static initialisation, so the host setting is read once and later changes to it
// have no effect here.
const RithmicEndpoint RITHMIC_TEST_ENDPOINT = rithmic_endpoint_for(net::rithmic_host_setting());

Result<void, SessionFailureKind> check_rithmic_endpoint(const RithmicEndpoint& endpoint) {
  const auto invalid = [] { return fail(SessionFailureKind::EndpointInvalid); };
  // "wss://:443/" parses with an empty host; it names no gateway at all.
  if (endpoint.host.empty())
    return invalid();
  // The parsed view borrows the text of endpoint.url and copies nothing, so the endpoint must
  // outlive it.
  const auto parsed = boost::urls::parse_absolute_uri(endpoint.url);
  if (!parsed)
    return invalid();
  const boost::urls::url_view& url = *parsed;
  if (url.scheme() != "wss")
    return invalid();
  // Compared before any decoding, so no percent-encoded or differently written
  // host can stand in for the one the endpoint names.
  const std::string authority = endpoint.host + ":" + std::to_string(endpoint.port);
  if (!url.has_authority() || url.has_userinfo() || url.encoded_authority() != authority)
    return invalid();
  if (url.encoded_host() != endpoint.host || !url.has_port() || url.port_number() != endpoint.port ||
      url.port() != std::to_string(endpoint.port))
    return invalid();
  const auto path = url.encoded_path();
  // Only an empty path or a single slash is allowed.
  if ((!path.empty() && path != "/") || url.has_query() || url.has_fragment())
    return invalid();
  return {};
}

namespace {

// Zero and negative durations fail; the maximum itself passes.
bool within(Duration value, Duration maximum) {
  return value > Duration::zero() && value <= maximum;
}

}  // namespace

Result<void, SessionFailureKind> check_transport_settings(const RithmicTransportSettings& settings) {
  const Duration timeouts[] = {settings.connect_timeout, settings.handshake_timeout, settings.request_timeout,
                               settings.close_timeout};
  for (const Duration timeout : timeouts) {
    if (!within(timeout, MAX_RITHMIC_STEP_TIMEOUT))
      return fail(SessionFailureKind::TransportSettingsInvalid);
  }
  if (settings.max_message_bytes == 0 || settings.max_message_bytes > MAX_RITHMIC_MESSAGE_BYTES)
    return fail(SessionFailureKind::TransportSettingsInvalid);
  // The write buffer must hold at least one message of the largest size: with max_message_bytes at
  // 1000, a write buffer of 999 is refused.
  if (settings.max_write_buffer_bytes < settings.max_message_bytes ||
      settings.max_write_buffer_bytes > MAX_RITHMIC_WRITE_BUFFER_BYTES)
    return fail(SessionFailureKind::TransportSettingsInvalid);
  return {};
}

// The session driver runs this after login, before it publishes the timings to the sink, because
// the heartbeat interval is known only from the logged-in session.
bool check_post_login_timing(Duration heartbeat_interval, Duration request_timeout,
                             Duration message_silence_timeout) {
  return within(heartbeat_interval, MAX_POST_LOGIN_INTERVAL) &&
         within(request_timeout, MAX_POST_LOGIN_INTERVAL) &&
         within(message_silence_timeout, MAX_POST_LOGIN_INTERVAL);
}

}  // namespace torvelane::rithmic_protocol
