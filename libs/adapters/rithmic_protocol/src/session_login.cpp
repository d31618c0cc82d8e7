/*
 * Opens an authenticated session over two connections in turn. The first asks the server which
 * systems it offers, checks that the required one is listed and waits for the server to close; the
 * second sends the login and reads its answer. A failing step ends the attempt with its
 * SessionFailureKind. A guard on each connection shuts its socket down on the way out, and only a
 * successful login releases it, so the returned session carries an open connection, the heartbeat
 * interval and a request marker. The history entry points take the same path with another plant
 * and marker.
 */
#include "rithmic_protocol/logged_in_session.hpp"

#include <cmath>

#include "rithmic_protocol/framed_io.hpp"

namespace torvelane::rithmic_protocol {

using foundation::fail;
using foundation::MonotonicClock;
using foundation::Result;
using Kind = SessionFailureKind;

namespace {

// Replaces the connection's deadline with now plus the timeout. If that sum gives no valid
// deadline, the latest time point stands in and the wait is practically unbounded.
void deadline_in(RithmicConnection& connection, foundation::Duration timeout) {
  const auto now = MonotonicClock::now();
  connection.set_deadline(net::checked_deadline(now, timeout).value_or(net::MonotonicTime::max()));
}

Result<void, Kind> discover_system(RithmicConnection& connection, const RithmicTransportSettings& settings) {
  deadline_in(connection, settings.request_timeout);
  if (auto sent = send_request(connection, RithmicRequest{RithmicRequest::SystemInfo{}}); !sent)
    return fail(sent.error());
  // Set again after the send, so the answer gets a full request timeout however long the send
  // took.
  deadline_in(connection, settings.request_timeout);
  auto response = read_control_response(connection);
  if (!response)
    return fail(response.error());
  const auto* info = std::get_if<ControlResponse::SystemInfo>(&response->value);
  if (info == nullptr)
    return fail(Kind::UnexpectedResponse);
  if (!info->success)
    return fail(Kind::SystemInfoRejected);
  bool listed = false;
  for (const std::string& system : info->system_names)
    listed = listed || system == RITHMIC_TEST_SYSTEM;
  if (!listed)
    return fail(Kind::SystemNotListed);
  // Success therefore means both that the system was listed and that the wait for the close
  // succeeded, under its own timeout.
  return await_server_close(connection, settings.close_timeout);
}

// A dropped connection closes its socket only once an abort slot sharing it
// lets go as well; the login shuts it down itself unless it hands it on.
class ShutdownUnlessKept {
 public:
  // Takes its own share of the socket, so the guard still works after the connection object has
  // been moved from.
  explicit ShutdownUnlessKept(RithmicConnection& connection) : socket_(connection.websocket().socket()) {}
  ShutdownUnlessKept(const ShutdownUnlessKept&) = delete;
  ShutdownUnlessKept& operator=(const ShutdownUnlessKept&) = delete;
  ~ShutdownUnlessKept() {
    if (socket_)
      socket_->shutdown_both();
  }
  void keep() { socket_.reset(); }

 private:
  net::SharedSocket socket_;
};

}  // namespace

// Turns seconds into a Duration, or nothing for NaN, infinities, zero and negatives. For 0.5 the
// product is 500000000 ns; 1e-10 gives 0.1, which rounds to 0 and is refused below.
std::optional<foundation::Duration> heartbeat_duration(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0.0)
    return std::nullopt;
  const double nanos = std::round(seconds * 1e9);
  // The codec bounds the interval to 300 s; this keeps the cast defined
  // whatever it lets through.
  if (nanos < 1.0 || nanos >= 9.2e18)
    return std::nullopt;
  return std::chrono::duration_cast<foundation::Duration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(nanos)));
}

Result<LoggedInSession, Kind> connect_and_login(const RithmicEndpoint& endpoint,
                                                const RithmicCredentials& credentials,
                                                ApplicationIdentity application,
                                                const RithmicTransportSettings& settings,
                                                net::CancelFlag cancel, AbortSlot* abort,
                                                net::TlsClientConfig tls, LoginPlant plant) {
  if (auto checked = check_rithmic_endpoint(endpoint); !checked)
    return fail(checked.error());
  if (auto checked = check_transport_settings(settings); !checked)
    return fail(checked.error());
  // Copied before tls is moved into the discovery connection, because the login connection needs
  // the same configuration.
  const net::TlsClientConfig login_tls = tls;
  {
    auto discovery = websocket_connect(endpoint, settings, cancel, abort, std::move(tls));
    if (!discovery)
      return fail(discovery.error());
    // Never told to keep, so each exit from this block shuts the discovery socket down before the
    // login connection is opened.
    const ShutdownUnlessKept discovery_socket(*discovery);
    if (auto discovered = discover_system(*discovery, settings); !discovered)
      return fail(discovered.error());
  }

  auto connection = websocket_connect(endpoint, settings, cancel, abort, login_tls);
  if (!connection)
    return fail(connection.error());
  ShutdownUnlessKept login_socket(*connection);
  deadline_in(*connection, settings.request_timeout);
  const RithmicRequest login{RithmicRequest::Login{
      credentials.user, credentials.password, application.name, application.version, RITHMIC_TEST_SYSTEM,
      plant == LoginPlant::History ? RithmicPlant::History : RithmicPlant::Ticker}};
  if (auto sent = send_request(*connection, login); !sent)
    return fail(sent.error());
  deadline_in(*connection, settings.request_timeout);
  auto response = read_control_response(*connection);
  if (!response)
    return fail(response.error());
  const auto* answer = std::get_if<ControlResponse::Login>(&response->value);
  if (answer == nullptr)
    return fail(Kind::UnexpectedResponse);
  if (!answer->success)
    return fail(Kind::LoginRejected);
  if (!answer->heartbeat_interval)
    return fail(Kind::UnexpectedResponse);
  const auto interval = heartbeat_duration(*answer->heartbeat_interval);
  if (!interval)
    return fail(Kind::ProtocolViolation);
  // Released only after the last check: a return above this line leaves the guard armed, while
  // from here on the session owns the connection.
  login_socket.keep();
  return LoggedInSession{std::move(*connection), *interval, settings, REQUEST_MARKER_NONE};
}

// Builds the TLS configuration first, so a failure there is reported before a connection is tried,
// then calls the overload that takes an endpoint.
Result<LoggedInSession, Kind> connect_history_session(const RithmicCredentials& credentials,
                                                      ApplicationIdentity application,
                                                      const RithmicTransportSettings& settings,
                                                      net::CancelFlag cancel) {
  auto tls = build_tls_client_config();
  if (!tls)
    return fail(tls.error());
  return connect_history_session(credentials, application, settings, std::move(cancel), RITHMIC_TEST_ENDPOINT,
                                 std::move(*tls));
}

Result<LoggedInSession, Kind> connect_history_session(const RithmicCredentials& credentials,
                                                      ApplicationIdentity application,
                                                      const RithmicTransportSettings& settings,
                                                      net::CancelFlag cancel, const RithmicEndpoint& endpoint,
                                                      net::TlsClientConfig tls) {
  auto session = connect_and_login(endpoint, credentials, application, settings, std::move(cancel), nullptr,
                                   std::move(tls), LoginPlant::History);
  // The login leaves REQUEST_MARKER_NONE; a history session starts from its own idle value.
  if (session)
    session->request_marker = REQUEST_MARKER_HISTORY_IDLE;
  return session;
}

}  // namespace torvelane::rithmic_protocol
