/*
 * Opens a WebSocket session in stages: name lookup, TCP connect, then the handshake. Lookup and
 * TCP connect share one deadline, and the handshake starts its own. The cancel flag is passed to
 * each of these stages, while an AbortSlot lets another thread shut the socket down once it is
 * registered. Failures of the stages are reduced to SessionFailureKind values.
 */
#include "rithmic_protocol/rithmic_connection.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <thread>

namespace torvelane::rithmic_protocol {

using foundation::Duration;
using foundation::fail;
using foundation::MonotonicClock;
using foundation::Result;
using Kind = SessionFailureKind;

// Hands the slot a share of the socket so that a later abort() can shut it down. False means the
// abort came first: the socket is already shut down and the caller must give up.
bool AbortSlot::register_socket(const net::SharedSocket& socket) {
  if (aborted()) {
    socket->shutdown_both();
    return false;
  }
  std::lock_guard lock(mutex_);
  // The flag is read again under the lock because abort() raises it before taking the mutex.
  // Either this check sees the flag, or abort() takes the mutex later and finds the socket stored
  // below. Without it, an abort landing between the first check and the lock would leave a live
  // socket in the slot.
  if (aborted()) {
    socket->shutdown_both();
    return false;
  }
  socket_ = socket;
  return true;
}

void AbortSlot::abort() {
  aborted_.store(true, std::memory_order_release);
  net::SharedSocket socket;
  {
    std::lock_guard lock(mutex_);
    // The swap empties the slot, so a repeated abort finds nothing to shut down. The shutdown
    // itself runs after the lock is released, so it does not hold up other users of the slot.
    socket.swap(socket_);
  }
  if (socket)
    socket->shutdown_both();
}

bool AbortSlot::holds_socket() const {
  std::lock_guard lock(mutex_);
  return socket_ != nullptr;
}

Result<net::TlsClientConfig, SessionFailureKind> build_tls_client_config() {
  return build_tls_client_config(net::TrustAnchors::provider_default());
}

// Whatever the reason the build fails, the caller sees just TlsFailed.
Result<net::TlsClientConfig, SessionFailureKind> build_tls_client_config(const net::TrustAnchors& anchors) {
  auto config = net::TlsClientConfig::build(anchors);
  if (!config)
    return fail(Kind::TlsFailed);
  return std::move(*config);
}

namespace {

// A null flag means the caller offers no way to cancel. Relaxed order is enough because only the
// flag's own value is used here.
bool cancelled(const net::CancelFlag& cancel) {
  return cancel && cancel->load(std::memory_order_relaxed);
}

// Passes the lookup to a resolver over a channel and waits in two loops, first to hand over the
// request, then for the answer. Both wait in slices of at most RESOLVER_WAIT_SLICE, so a cancel or
// a passed deadline is noticed soon. With no resolver the lookup fails at once.
Result<std::vector<net::SocketAddress>, SessionFailureKind> resolve(
    const RithmicEndpoint& endpoint, net::MonotonicTime deadline, const net::CancelFlag& cancel,
    const std::optional<ResolverSender>& resolver) {
  if (!resolver)
    return fail(Kind::NameResolutionFailed);
  ResolverSender requests = *resolver;
  // Room for one reply lets the resolver deliver its answer without waiting for this thread to
  // read it.
  auto [reply, answer] = foundation::bounded_channel<ResolveResult>(1);
  ResolveRequest request{std::move(reply), endpoint.host, endpoint.port};
  for (;;) {
    if (cancelled(cancel))
      return fail(Kind::Stopped);
    const auto now = MonotonicClock::now();
    if (now >= deadline)
      return fail(Kind::TimedOut);
    auto sent = requests.try_send(std::move(request));
    if (sent)
      break;
    if (sent.error() == foundation::TrySendError::Disconnected)
      return fail(Kind::NameResolutionFailed);
    // Another connect's request is waiting for the thread.
    std::this_thread::sleep_for(std::min<Duration>(deadline - now, RESOLVER_WAIT_SLICE));
  }
  for (;;) {
    if (cancelled(cancel))
      return fail(Kind::Stopped);
    const auto now = MonotonicClock::now();
    if (now >= deadline)
      return fail(Kind::TimedOut);
    // The wait is the shorter of the slice and the time left, so the last slice does not run past
    // the deadline.
    auto result = answer.recv_timeout(std::min<Duration>(deadline - now, RESOLVER_WAIT_SLICE));
    if (!result) {
      if (result.error() == foundation::RecvError::Disconnected)
        return fail(Kind::NameResolutionFailed);
      // An empty slice is no failure; the loop goes back to check the cancel flag and the
      // deadline.
      continue;
    }
    // An empty address list counts as a failed lookup, so a successful result holds at least one
    // address for connect_tcp.
    if (!*result || (*result)->empty())
      return fail(Kind::NameResolutionFailed);
    return std::move(**result);
  }
}

// The handshake's view of the URL: the host the TLS client names, the Host
// header (the authority) and the request target.
Result<net::WebSocketUrl, SessionFailureKind> handshake_url(const RithmicEndpoint& endpoint) {
  const auto parsed = boost::urls::parse_absolute_uri(endpoint.url);
  if (!parsed || !parsed->has_authority())
    return fail(Kind::HandshakeFailed);
  net::WebSocketUrl url;
  if (parsed->scheme() == "wss") {
    url.scheme = net::WebSocketScheme::Wss;
  } else if (parsed->scheme() == "ws") {
    url.scheme = net::WebSocketScheme::Ws;
  } else {
    return fail(Kind::HandshakeFailed);
  }
  url.host = std::string(parsed->encoded_host());
  // The port comes from the endpoint, not from the URL. The two agree once check_rithmic_endpoint
  // has accepted the endpoint.
  url.port = endpoint.port;
  url.host_header = std::string(parsed->encoded_host_and_port());
  const std::string_view target = parsed->encoded_target();
  // A request target must start with a slash: an empty target becomes "/", and "?a=1" becomes
  // "/?a=1".
  url.target = target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
  return url;
}

}  // namespace

Result<RithmicConnection, SessionFailureKind> websocket_connect(const RithmicEndpoint& endpoint,
                                                                const RithmicTransportSettings& settings,
                                                                net::CancelFlag cancel, AbortSlot* abort,
                                                                net::TlsClientConfig tls) {
  return websocket_connect(endpoint, settings, std::move(cancel), abort, std::move(tls),
                           shared_name_resolver());
}

Result<RithmicConnection, SessionFailureKind> websocket_connect(
    const RithmicEndpoint& endpoint, const RithmicTransportSettings& settings, net::CancelFlag cancel,
    AbortSlot* abort, net::TlsClientConfig tls, const std::optional<ResolverSender>& resolver) {
  // The settings check bounds the timeouts to 60 s, so neither sum overflows.
  const net::MonotonicTime connect_deadline = MonotonicClock::now() + settings.connect_timeout;
  auto addresses = resolve(endpoint, connect_deadline, cancel, resolver);
  if (!addresses)
    return fail(addresses.error());

  // TCP connect gets only what the lookup left over: with a 5 s connect timeout and a 2 s lookup,
  // 3 s remain. A timeout here is reported as TcpConnectFailed, whereas one during the lookup is
  // TimedOut.
  auto connected =
      net::connect_tcp(*addresses, connect_deadline, cancel,
                       net::ConnectPolicy::shared_passes(CONNECT_ATTEMPT_LIMIT, CONNECT_RETRY_PAUSE));
  if (!connected)
    return fail(connected.error() == net::ConnectError::Cancelled ? Kind::Stopped : Kind::TcpConnectFailed);
  net::SharedSocket socket = std::move(*connected);
  // Registered before the handshake, so abort() can break into it by shutting the socket down. A
  // null slot skips this.
  if (abort != nullptr && !abort->register_socket(socket))
    return fail(Kind::Stopped);

  // One fresh deadline bounds both reads and writes of the handshake. A cancel surfaces as
  // Interrupted, which the switch further down turns into Stopped.
  const net::MonotonicTime handshake_deadline = MonotonicClock::now() + settings.handshake_timeout;
  auto deadline_socket =
      net::DeadlineSocket::adopt(std::move(socket), {.cancel = std::move(cancel),
                                                     .read_deadline = handshake_deadline,
                                                     .write_deadline = handshake_deadline,
                                                     .cancel_kind = net::IoErrorKind::Interrupted});
  if (!deadline_socket)
    return fail(Kind::HandshakeFailed);
  auto url = handshake_url(endpoint);
  if (!url)
    return fail(url.error());

  net::WebSocketOptions options;
  options.max_message_bytes = static_cast<std::size_t>(settings.max_message_bytes);
  options.read_buffer_bytes =
      static_cast<std::size_t>(std::min<std::uint64_t>(settings.max_message_bytes, WS_READ_CHUNK_LIMIT));
  // The right-hand side still reads the default from WebSocketOptions, so the setting can lower
  // the write buffer but not raise it.
  options.write_buffer_bytes = static_cast<std::size_t>(
      std::min<std::uint64_t>(settings.max_write_buffer_bytes, options.write_buffer_bytes));
  auto session = net::WebSocketSession::handshake(std::move(*deadline_socket), *url, &tls, options);
  if (!session) {
    const auto& error = session.error();
    // Tested ahead of the I/O kind because this failure must become TlsFailed. The rest are sorted
    // by I/O kind, with HandshakeFailed for those that have no case of their own.
    if (error.failure == net::HandshakeFailure::ServerNameInvalid)
      return fail(Kind::TlsFailed);
    switch (error.io.kind) {
      case net::IoErrorKind::Interrupted:
        return fail(Kind::Stopped);
      case net::IoErrorKind::TimedOut:
      case net::IoErrorKind::WouldBlock:
        return fail(Kind::TimedOut);
      default:
        return fail(Kind::HandshakeFailed);
    }
  }
  return RithmicConnection(std::move(*session), settings.max_message_bytes);
}

}  // namespace torvelane::rithmic_protocol
