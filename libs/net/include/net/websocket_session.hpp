// WebSocketSession: one client WebSocket (RFC 6455) over TLS or plain TCP,
// owned and driven by one thread. Every operation steps the connection's own
// event loop in slices of at most MAX_IO_SLICE, looking at the cancel flag and
// the operation's deadline between slices. A read whose deadline passes
// mid-frame stays pending inside the session, so nothing received is lost and
// the next read continues it. Pings are answered with a pong of the same
// payload within the read that meets them; pongs are reported to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.hpp"
#include "net/deadline_socket.hpp"
#include "net/io_error.hpp"
#include "net/tcp_connect.hpp"
#include "net/tls_client_config.hpp"
#include "net/websocket_url.hpp"

namespace torvelane::net {

struct WebSocketOptions {
  // Largest incoming message after reassembly; a frame above it is refused
  // as well.
  std::size_t max_message_bytes = 4'194'304;
  // Room kept free in the input buffer before each read of the transport:
  // every receive from the socket may take this much beyond what the
  // WebSocket or TLS layer asked for, and later reads are served from it.
  // 0: each receive takes only what was asked.
  std::size_t read_buffer_bytes = 65'536;
  // Outgoing frames are cut at this size.
  std::size_t write_buffer_bytes = 131'072;
  // A pong that answers a ping gets a fresh write deadline this far ahead;
  // absent, it is written under the write deadline in force.
  std::optional<foundation::Duration> control_reply_timeout;
};

enum class MessageKind : std::uint8_t { Text, Binary, Pong };

struct WebSocketMessage {
  MessageKind kind = MessageKind::Text;
  // Text or binary payload (empty for a pong), owned by the caller.
  std::string payload;
};

// A message whose payload sits in one shared, read-only block: handed on
// without a copy, one allocation per message (none for an empty payload).
struct SharedWebSocketMessage {
  MessageKind kind = MessageKind::Binary;
  std::shared_ptr<const std::uint8_t[]> payload;
  std::size_t size = 0;
};

enum class WebSocketErrorKind : std::uint8_t {
  // The transport failed: `io` tells how (cancelled, deadline, EOF, TLS...).
  Io,
  // Writing the pong that answers a ping failed (`io` tells how).
  ControlReplyFailed,
  // The peer sent a close frame, or the session is already closed.
  Closed,
  // A message or frame above max_message_bytes.
  MessageTooBig,
  // A text message that is not UTF-8.
  InvalidUtf8,
  // Any other violation of the protocol by the peer.
  ProtocolViolation,
};

struct WebSocketError {
  WebSocketErrorKind kind = WebSocketErrorKind::Io;
  IoError io;
};
std::string_view message(WebSocketErrorKind kind);

enum class HandshakeFailure : std::uint8_t {
  // The TLS client refused to start a connection for the host.
  ServerNameInvalid,
  // TLS, certificate, HTTP upgrade or transport failure during the handshake;
  // `io` tells cancellation and deadline apart.
  Failed,
};

struct HandshakeError {
  HandshakeFailure failure = HandshakeFailure::Failed;
  IoError io;
};
std::string_view message(HandshakeFailure failure);

class WebSocketSession {
 public:
  // Runs the TLS handshake (for wss, with `tls`, which must then be given) and the WebSocket upgrade
  // over `socket` under its deadlines and cancel flag. The upgrade request
  // carries exactly the RFC 6455 headers: no subprotocol, extension, origin or
  // user agent.
  static foundation::Result<WebSocketSession, HandshakeError> handshake(DeadlineSocket socket,
                                                                        const WebSocketUrl& url,
                                                                        const TlsClientConfig* tls,
                                                                        const WebSocketOptions& options);

  WebSocketSession(WebSocketSession&&) noexcept;
  WebSocketSession& operator=(WebSocketSession&&) noexcept;
  ~WebSocketSession();

  // The next text or binary message, or a pong, under the read deadline.
  foundation::Result<WebSocketMessage, WebSocketError> read();
  // The same, with the payload in a shared block.
  foundation::Result<SharedWebSocketMessage, WebSocketError> read_shared();
  // One message as a single final frame, written and flushed under the write
  // deadline. The session's copy of the payload is zeroed once written, so a
  // secret in it does not outlive the call.
  foundation::Result<void, WebSocketError> send(MessageKind kind, std::string_view payload);
  // The same for a payload that holds a secret: send leaves the payload's
  // masked form, from which the payload is easily recovered, in the WebSocket
  // layer's write buffer for the life of the session, while here the frame is
  // masked in a buffer of the session's own that is zeroed once written. The
  // frame on the wire is the same. Refused (Io, BrokenPipe) while a read or a
  // write is pending, and for a pong.
  foundation::Result<void, WebSocketError> send_wiped(MessageKind kind, std::string_view payload);
  // After read reported Closed for a close frame: completes the closing
  // handshake the peer began (sends the close answer, waits for the end of
  // the stream) under the read deadline.
  foundation::Result<void, WebSocketError> finish_close();
  // Ends the session from this side without waiting for the peer: a write
  // still pending is finished first, then one masked close frame with an
  // empty payload (no status code, no reason) is written and flushed under
  // the write deadline. The peer's close frame is not awaited; the owner
  // drops the session afterwards. When a close is already under way (sent
  // here, or begun by the peer) only what is still pending is written.
  foundation::Result<void, WebSocketError> send_close();

  void set_deadline(MonotonicTime when);
  void set_read_deadline(MonotonicTime when);
  void set_write_deadline(MonotonicTime when);
  MonotonicTime read_deadline() const;
  MonotonicTime write_deadline() const;
  void clear_cancel_flag();
  // read and read_shared also end, with an Io error of cause Woken and
  // nothing lost, when `wake` is signalled while they wait for the socket.
  void set_read_wake(SharedReadWake wake);
  // The shared socket: `shutdown_both` on it ends a blocked operation.
  const SharedSocket& socket() const;

 private:
  struct Impl;
  explicit WebSocketSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The connect sequence both providers start from: URL check, deadline,
// cancel check, resolution, TCP connect under `policy`, TLS and WebSocket
// handshakes under the same deadline.
enum class WebSocketConnectFailure : std::uint8_t {
  UrlInvalid,
  DeadlineOverflowed,
  Cancelled,
  ResolutionFailed,
  ConnectFailed,
  SetupFailed,
  TlsSetupFailed,
  ServerNameInvalid,
  HandshakeFailed,
};
std::string_view message(WebSocketConnectFailure failure);

struct WebSocketConnectError {
  WebSocketConnectFailure failure = WebSocketConnectFailure::HandshakeFailed;
  // For HandshakeFailed: how the handshake's transport ended.
  IoError io;
};

struct WebSocketConnectRequest {
  std::string_view url;
  foundation::Duration timeout;
  CancelFlag cancel;
  const TrustAnchors* anchors = nullptr;  // null: the provider default anchors
  ConnectPolicy policy = ConnectPolicy::one_pass(std::chrono::seconds(5));
  WebSocketOptions options;
  IoErrorKind cancel_kind = IoErrorKind::Interrupted;
};

foundation::Result<WebSocketSession, WebSocketConnectError> connect_websocket(
    const WebSocketConnectRequest& request);

}  // namespace torvelane::net
