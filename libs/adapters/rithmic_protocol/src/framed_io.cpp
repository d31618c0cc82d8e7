#include "rithmic_protocol/framed_io.hpp"

#include <cstdio>

#include "platform_runtime/secret_bytes.hpp"
#include "rithmic_protocol/request_encoder.hpp"

namespace torvelane::rithmic_protocol {

using foundation::fail;
using foundation::MonotonicClock;
using foundation::Result;
using Kind = SessionFailureKind;
using net::WebSocketErrorKind;

OutgoingPayload::~OutgoingPayload() {
  platform_runtime::wipe_bytes(bytes_.data(), bytes_.capacity());
}

void write_protocol_diagnostic(const RithmicProtocolError& error) {
  std::string line(PROTOCOL_DIAGNOSTIC_PREFIX);
  line += error.debug();
  line += '\n';
  // One write, so concurrent sessions cannot interleave inside a line.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

SessionFailureKind websocket_failure_kind(const net::WebSocketError& error) {
  switch (error.kind) {
    case WebSocketErrorKind::Io:
    case WebSocketErrorKind::ControlReplyFailed:
      switch (error.io.kind) {
        case net::IoErrorKind::Interrupted:
          return Kind::Stopped;
        case net::IoErrorKind::TimedOut:
        case net::IoErrorKind::WouldBlock:
          return Kind::TimedOut;
        default:
          return Kind::ConnectionLost;
      }
    case WebSocketErrorKind::MessageTooBig:
      return Kind::ProtocolViolation;
    case WebSocketErrorKind::Closed:
    case WebSocketErrorKind::InvalidUtf8:
    case WebSocketErrorKind::ProtocolViolation:
      return Kind::ConnectionLost;
  }
  return Kind::ConnectionLost;
}

namespace {

// What a read met once pings (answered inside the read) and pongs are
// skipped: a binary payload, or the failure kind that ends the read.
Result<net::SharedWebSocketMessage, Kind> next_data_message(RithmicConnection& connection,
                                                            const net::MonotonicTime* deadline) {
  if (!connection.active())
    return fail(Kind::ConnectionLost);
  for (;;) {
    if (deadline != nullptr && MonotonicClock::now() >= *deadline)
      return fail(Kind::TimedOut);
    auto message = connection.websocket().read_shared();
    if (!message) {
      // The first Closed is the gateway's close frame; a read after it finds
      // the connection inactive above.
      if (message.error().kind == WebSocketErrorKind::Closed) {
        connection.mark_inactive();
        return fail(Kind::UnexpectedResponse);
      }
      const Kind kind = websocket_failure_kind(message.error());
      // A read that ran out of time or was interrupted by the stop flag
      // leaves its frame pending in the client, so the connection stays
      // usable for the next read (the worker reads under the deadline of its
      // next timer; a stopped session still logs out).
      if (kind != Kind::TimedOut && kind != Kind::Stopped)
        connection.mark_inactive();
      return fail(kind);
    }
    switch (message->kind) {
      case net::MessageKind::Pong:
        continue;
      case net::MessageKind::Text:
        connection.mark_inactive();
        return fail(Kind::UnexpectedResponse);
      case net::MessageKind::Binary:
        return std::move(*message);
    }
  }
}

}  // namespace

Result<void, Kind> send_request(RithmicConnection& connection, const RithmicRequest& request) {
  auto encoded = encode_request(request);
  if (!encoded) {
    write_protocol_diagnostic(encoded.error());
    return fail(failure_kind_of(encoded.error()));
  }
  const OutgoingPayload payload(std::move(*encoded));
  if (!connection.active())
    return fail(Kind::ConnectionLost);
  // The login carries the password: no copy of its frame may stay behind.
  const bool secret = std::holds_alternative<RithmicRequest::Login>(request.value);
  auto sent = secret ? connection.websocket().send_wiped(net::MessageKind::Binary, payload.view())
                     : connection.websocket().send(net::MessageKind::Binary, payload.view());
  if (!sent) {
    connection.mark_inactive();
    return fail(websocket_failure_kind(sent.error()));
  }
  return {};
}

Result<ControlResponse, Kind> read_control_response(RithmicConnection& connection) {
  auto message = next_data_message(connection, nullptr);
  if (!message)
    return fail(message.error());
  auto decoded =
      decode_control_response(std::span<const std::uint8_t>(message->payload.get(), message->size));
  if (!decoded) {
    write_protocol_diagnostic(decoded.error());
    return fail(failure_kind_of(decoded.error()));
  }
  return std::move(*decoded);
}

Result<FramePayload, Kind> read_binary_frame(RithmicConnection& connection, net::MonotonicTime deadline) {
  auto message = next_data_message(connection, &deadline);
  if (!message)
    return fail(message.error());
  return FramePayload{std::move(message->payload), message->size};
}

Result<void, Kind> await_server_close(RithmicConnection& connection, foundation::Duration timeout) {
  const auto now = MonotonicClock::now();
  const auto deadline = net::checked_deadline(now, timeout).value_or(now);
  connection.set_deadline(deadline);
  if (connection.close_completed())
    return {};
  for (;;) {
    if (MonotonicClock::now() >= deadline)
      return fail(Kind::CloseFailed);
    auto message = connection.websocket().read_shared();
    if (message) {
      if (message->kind == net::MessageKind::Pong)
        continue;
      return fail(Kind::CloseFailed);
    }
    if (message.error().kind != WebSocketErrorKind::Closed)
      return fail(Kind::CloseFailed);
    connection.mark_inactive();
    // Writes the close answer the WebSocket client queued for the gateway's
    // close frame; a handshake that is already complete has nothing left.
    auto finished = connection.websocket().finish_close();
    if (finished || finished.error().kind == WebSocketErrorKind::Closed) {
      connection.mark_close_completed();
      return {};
    }
    return fail(Kind::CloseFailed);
  }
}

}  // namespace torvelane::rithmic_protocol
