// The operations through which a Rithmic session uses its connection: send
// one request as a binary frame, read the next binary frame or control
// response, wait for the gateway to close, and turn a WebSocket error into a
// session failure kind. Pings are answered and skipped, pongs skipped; a text
// or close frame where data is awaited is an unexpected response. Only
// await_server_close sets a deadline; the callers set it for the others.
// Codec failures write one diagnostic line to standard error; nothing else is
// logged, and no request bytes ever are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "foundation/result.hpp"
#include "net/websocket_session.hpp"
#include "rithmic_protocol/control_response.hpp"
#include "rithmic_protocol/request.hpp"
#include "rithmic_protocol/rithmic_connection.hpp"
#include "rithmic_protocol/session_errors.hpp"

namespace torvelane::rithmic_protocol {

inline constexpr std::string_view PROTOCOL_DIAGNOSTIC_PREFIX = "Rithmic protocol category: ";

// One binary frame's bytes, shared read-only and handed on without a copy.
struct FramePayload {
  std::shared_ptr<const std::uint8_t[]> bytes;
  std::size_t size = 0;
  std::span<const std::uint8_t> span() const { return {bytes.get(), size}; }
};

// Encoded request bytes on their way out: every byte of the allocation is
// zeroed before it is released, whatever path the send takes (a login
// request carries the password).
class OutgoingPayload {
 public:
  explicit OutgoingPayload(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  OutgoingPayload(OutgoingPayload&&) = delete;
  OutgoingPayload& operator=(OutgoingPayload&&) = delete;
  ~OutgoingPayload();
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// "Rithmic protocol category: " and the error's debug rendering, as one line.
void write_protocol_diagnostic(const RithmicProtocolError& error);

SessionFailureKind websocket_failure_kind(const net::WebSocketError& error);

foundation::Result<void, SessionFailureKind> send_request(RithmicConnection& connection,
                                                          const RithmicRequest& request);
foundation::Result<ControlResponse, SessionFailureKind> read_control_response(RithmicConnection& connection);
// TimedOut without reading once `deadline` has passed; the deadline bounds the
// loop between messages, the socket's own deadline each call.
foundation::Result<FramePayload, SessionFailureKind> read_binary_frame(RithmicConnection& connection,
                                                                       net::MonotonicTime deadline);
// Completes a close the gateway begins, within `timeout`: success on its close
// frame (once the answer is written) or when the closing handshake has already
// completed; CloseFailed on a data frame, a deadline or any other failure.
foundation::Result<void, SessionFailureKind> await_server_close(RithmicConnection& connection,
                                                                foundation::Duration timeout);

}  // namespace torvelane::rithmic_protocol
