/*
 * Takes a connect request through URL parsing, name resolution, TCP connect, TLS configuration and
 * the WebSocket handshake, and stops at the first stage that fails. A single deadline, fixed
 * before resolution, bounds the TCP connect and the handshake; resolution cannot be cut short, but
 * the time it takes is lost to the later stages. Each stage's error is mapped to a
 * WebSocketConnectFailure, and only a failed handshake passes its IoError on.
 */
#include "net/websocket_session.hpp"

namespace torvelane::net {

using foundation::fail;
using foundation::MonotonicClock;
using foundation::Result;

std::string_view message(WebSocketConnectFailure failure) {
  switch (failure) {
    case WebSocketConnectFailure::UrlInvalid:
      return "websocket url is invalid";
    case WebSocketConnectFailure::DeadlineOverflowed:
      return "websocket connect deadline overflowed";
    case WebSocketConnectFailure::Cancelled:
      return "websocket connect cancelled";
    case WebSocketConnectFailure::ResolutionFailed:
      return "websocket name resolution failed";
    case WebSocketConnectFailure::ConnectFailed:
      return "websocket tcp connect failed";
    case WebSocketConnectFailure::SetupFailed:
      return "websocket socket setup failed";
    case WebSocketConnectFailure::TlsSetupFailed:
      return "websocket tls setup failed";
    case WebSocketConnectFailure::ServerNameInvalid:
      return "websocket tls server name is invalid";
    case WebSocketConnectFailure::HandshakeFailed:
      return "websocket handshake failed";
  }
  return "websocket handshake failed";
}

Result<WebSocketSession, WebSocketConnectError> connect_websocket(const WebSocketConnectRequest& request) {
  using Failure = WebSocketConnectFailure;
  auto error = [](Failure failure, IoError io = {}) { return fail(WebSocketConnectError{failure, io}); };

  auto url = parse_websocket_url(request.url);
  if (!url)
    return error(Failure::UrlInvalid);
  const auto deadline = checked_deadline(MonotonicClock::now(), request.timeout);
  if (!deadline)
    return error(Failure::DeadlineOverflowed);
  // Looked at here because resolve_host does not take the flag; connect_tcp is the next to see it.
  if (request.cancel && request.cancel->load(std::memory_order_relaxed))
    return error(Failure::Cancelled);

  auto addresses = resolve_host(url->host, url->port);
  if (!addresses)
    return error(Failure::ResolutionFailed);
  auto connected = connect_tcp(*addresses, *deadline, request.cancel, request.policy);
  if (!connected) {
    switch (connected.error()) {
      case ConnectError::Cancelled:
        return error(Failure::Cancelled);
      // connect_tcp does not return this value itself; the case keeps the switch complete over
      // ConnectError.
      case ConnectError::ResolutionFailed:
        return error(Failure::ResolutionFailed);
      case ConnectError::SetupFailed:
        return error(Failure::SetupFailed);
      case ConnectError::ConnectFailed:
        return error(Failure::ConnectFailed);
    }
  }
  // Both directions start with the connect deadline, so the handshake gets only what is left of
  // the timeout. Nothing here lifts it afterwards: the owner has to set new deadlines before using
  // the session for longer.
  auto socket = DeadlineSocket::adopt(std::move(*connected), {.cancel = request.cancel,
                                                              .read_deadline = *deadline,
                                                              .write_deadline = *deadline,
                                                              .cancel_kind = request.cancel_kind});
  if (!socket)
    return error(Failure::SetupFailed);

  // Built whatever the scheme, so a broken anchor set shows on every connect.
  auto tls = TlsClientConfig::build(request.anchors ? *request.anchors : TrustAnchors::provider_default());
  if (!tls)
    return error(Failure::TlsSetupFailed);

  // A plain ws URL leaves the configuration unused. For wss the session takes its own reference to
  // the context, so the local `tls` may go when this function returns.
  auto session = WebSocketSession::handshake(std::move(*socket), *url, &*tls, request.options);
  if (!session) {
    // The server name is checked inside the TLS handshake, so this failure first shows up here and
    // is kept apart from the rest, which share HandshakeFailed.
    if (session.error().failure == HandshakeFailure::ServerNameInvalid)
      return error(Failure::ServerNameInvalid);
    return error(Failure::HandshakeFailed, session.error().io);
  }
  return std::move(*session);
}

}  // namespace torvelane::net
