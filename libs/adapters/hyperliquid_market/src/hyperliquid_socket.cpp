/*
 * Wraps a WebSocket session and translates its failures into the adapter's own error texts.
 * Connecting yields a socket that owns the session; after that each read and each send sets its
 * own deadline before touching the transport. Reads hand back text payloads and bare pong notices
 * and treat binary messages as errors. Once the peer has closed, a flag makes every later read
 * fail at once.
 */
#include "hyperliquid_market/hyperliquid_socket.hpp"

#include <utility>

#include "hyperliquid_market/hyperliquid_site.hpp"
#include "net/io_error.hpp"

namespace torvelane::hyperliquid_market {

namespace {

using foundation::MonotonicClock;

std::string_view connect_failure_text(net::WebSocketConnectFailure failure) {
  using Failure = net::WebSocketConnectFailure;
  switch (failure) {
    case Failure::UrlInvalid:
      return text::SOCKET_URL_INVALID;
    case Failure::DeadlineOverflowed:
      return text::SOCKET_DEADLINE_OVERFLOWED;
    case Failure::Cancelled:
      return text::SOCKET_CANCELLED;
    case Failure::ResolutionFailed:
      return text::SOCKET_RESOLUTION_FAILED;
    case Failure::ConnectFailed:
      return text::SOCKET_CONNECT_FAILED;
    case Failure::SetupFailed:
      return text::SOCKET_SETUP_FAILED;
    case Failure::TlsSetupFailed:
      return text::TLS_SETUP_FAILED;
    // A bad server name shares the handshake text, so callers cannot tell the two apart.
    case Failure::ServerNameInvalid:
    case Failure::HandshakeFailed:
      return text::SOCKET_HANDSHAKE_FAILED;
  }
  // Reached only by a value outside the listed enumerators, since each case returns.
  return text::SOCKET_HANDSHAKE_FAILED;
}

// The transport's error kind decides: the deadline reads as a timeout and the
// stop flag as an aborted connection, exactly like the system's own errors.
HyperliquidError read_io_failure(net::IoErrorKind kind) {
  switch (kind) {
    case net::IoErrorKind::TimedOut:
    case net::IoErrorKind::WouldBlock:
      // Only this branch sets the ReadTimedOut kind explicitly, which lets a caller tell a quiet
      // connection from a broken one.
      return HyperliquidError(text::SOCKET_READ_TIMED_OUT, HyperliquidErrorKind::ReadTimedOut);
    case net::IoErrorKind::Interrupted:
    case net::IoErrorKind::ConnectionAborted:
      return HyperliquidError(text::SOCKET_CANCELLED);
    default:
      return HyperliquidError(text::SOCKET_READ_FAILED);
  }
}

}  // namespace

// Members initialise in declaration order, so websocket_ has to be declared before socket_ for the
// handle to come from the session that was just moved in.
HyperliquidSocket::HyperliquidSocket(net::WebSocketSession session)
    : websocket_(std::move(session)), socket_(websocket_.socket()) {}

HyperliquidResult<HyperliquidSocket> HyperliquidSocket::connect(std::string_view url,
                                                                foundation::Duration timeout,
                                                                net::CancelFlag cancel) {
  return connect(url, timeout, std::move(cancel), net::TrustAnchors::provider_default());
}

HyperliquidResult<HyperliquidSocket> HyperliquidSocket::connect(std::string_view url,
                                                                foundation::Duration timeout,
                                                                net::CancelFlag cancel,
                                                                const net::TrustAnchors& anchors) {
  net::WebSocketConnectRequest request;
  request.url = url;
  request.timeout = timeout;
  request.cancel = std::move(cancel);
  // The request keeps a pointer, so the anchors must outlive the connect call below.
  request.anchors = &anchors;
  request.policy = net::ConnectPolicy::one_pass(CONNECT_ATTEMPT_CAP);
  // The pong that answers a ping gets its own fresh write deadline: the one
  // left over from the last send has usually passed by the time the server
  // pings an idle session, and writing under it would drop the session.
  request.options.control_reply_timeout = WRITE_TIMEOUT;
  // Cancelling is reported as ConnectionAborted, which read_io_failure turns into the "cancelled"
  // text. Another kind here could make a deliberate stop look like a failed read.
  request.cancel_kind = net::IoErrorKind::ConnectionAborted;
  auto session = net::connect_websocket(request);
  if (!session)
    return hyperliquid_failure(connect_failure_text(session.error().failure));
  return HyperliquidSocket(std::move(*session));
}

void HyperliquidSocket::shutdown() {
  // Without a socket handle this does nothing.
  if (socket_)
    socket_->shutdown_both();
}

HyperliquidResult<SocketRead> HyperliquidSocket::read_message(net::MonotonicTime deadline) {
  if (closed_)
    return hyperliquid_failure(text::SOCKET_READ_FAILED);
  // The deadline is a point in time, not a duration, and replaces the one from the previous read.
  websocket_.set_read_deadline(deadline);
  auto message = websocket_.read();
  if (message) {
    switch (message->kind) {
      case net::MessageKind::Text:
        return SocketRead{SocketRead::Kind::Text, std::move(message->payload)};
      case net::MessageKind::Pong:
        // The pong's payload is dropped; the caller learns only that one arrived.
        return SocketRead{SocketRead::Kind::Pong, {}};
      case net::MessageKind::Binary:
        return hyperliquid_failure(text::SOCKET_SENT_BINARY);
    }
    return hyperliquid_failure(text::SOCKET_READ_FAILED);
  }
  const net::WebSocketError& error = message.error();
  switch (error.kind) {
    case net::WebSocketErrorKind::Io:
      return foundation::Unexpected<HyperliquidError>(read_io_failure(error.io.kind));
    // Reading also answers pings, so a failed write can surface here and is reported as a send
    // failure.
    case net::WebSocketErrorKind::ControlReplyFailed:
      return hyperliquid_failure(text::SOCKET_SEND_FAILED);
    case net::WebSocketErrorKind::Closed:
      // No close answer of ours is wanted: the caller drops the session.
      closed_ = true;
      return hyperliquid_failure(text::SOCKET_CLOSED);
    case net::WebSocketErrorKind::MessageTooBig:
    case net::WebSocketErrorKind::InvalidUtf8:
    case net::WebSocketErrorKind::ProtocolViolation:
      return hyperliquid_failure(text::SOCKET_READ_FAILED);
  }
  return hyperliquid_failure(text::SOCKET_READ_FAILED);
}

HyperliquidResult<void> HyperliquidSocket::send_text(std::string_view text) {
  const auto now = MonotonicClock::now();
  // If adding the timeout overflows the clock, the deadline falls back to now, so the send gets no
  // extra time rather than an unbounded wait.
  websocket_.set_write_deadline(net::checked_deadline(now, WRITE_TIMEOUT).value_or(now));
  if (!websocket_.send(net::MessageKind::Text, text))
    return hyperliquid_failure(text::SOCKET_SEND_FAILED);
  return {};
}

}  // namespace torvelane::hyperliquid_market
