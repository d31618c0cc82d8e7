/*
 * Reads and decodes inbound frames for an open session, and ends such a session. Receiving loops
 * until a frame yields a message worth handing on, and turns decode errors into a written
 * diagnostic plus a failure kind. Logging out sends the request, reads a bounded number of frames
 * for the answer and then sends the close, all under one deadline and with the socket shut down at
 * the end.
 */
#include "rithmic_protocol/session_receive.hpp"

#include "rithmic_protocol/framed_io.hpp"

namespace torvelane::rithmic_protocol {

using foundation::fail;
using foundation::MonotonicClock;
using foundation::Result;
using Kind = SessionFailureKind;

namespace {

bool unsupported(const RithmicProtocolError& error) {
  return error.kind == RithmicProtocolErrorKind::UnsupportedTemplate;
}

Kind reported(const RithmicProtocolError& error) {
  write_protocol_diagnostic(error);
  return failure_kind_of(error);
}

}  // namespace

// Maps the variant's position to a form, so both the outer cases and the table depend on the order
// of alternatives in the message types. Reordering or adding an alternative there needs the same
// change here.
InboundForm inbound_form(const InboundMessage& message) {
  switch (message.index()) {
    case 0:
      return InboundForm::Control;
    case 1: {
      constexpr InboundForm forms[] = {InboundForm::ReferenceData, InboundForm::ReferenceRejected,
                                       InboundForm::SearchRow, InboundForm::SearchCompleted};
      return forms[std::get<RithmicReferenceMessage>(message).value.index()];
    }
    case 2:
      return InboundForm::MarketData;
    default:
      return InboundForm::Bar;
  }
}

// Returns the next message, skipping market frames that decode to an empty optional. The deadline
// is absolute and is not renewed for skipped frames, so a stream of them cannot prolong the call.
Result<InboundMessage, Kind> receive_message(LoggedInSession& session, net::MonotonicTime deadline) {
  RithmicConnection& connection = session.connection;
  connection.set_deadline(deadline);
  for (;;) {
    auto frame = read_binary_frame(connection, deadline);
    if (!frame)
      return fail(frame.error());
    auto decoded = decode_inbound_frame(frame->span());
    if (!decoded)
      return fail(reported(decoded.error()));
    if (const auto* market = std::get_if<std::optional<RithmicMarketMessage>>(&*decoded); market && !*market)
      continue;
    return std::move(*decoded);
  }
}

namespace {

// Reads at most MAX_LOGOUT_FRAMES frames. Unsupported templates and unrelated control responses
// are passed over but still count; a forced logout is as good as an answer, since the session is
// over either way.
Result<void, Kind> await_logout_answer(RithmicConnection& connection, net::MonotonicTime deadline) {
  for (std::size_t read = 0;; ++read) {
    if (read == MAX_LOGOUT_FRAMES)
      return fail(Kind::TimedOut);
    auto frame = read_binary_frame(connection, deadline);
    if (!frame)
      return fail(frame.error());
    auto decoded = decode_control_response(frame->span());
    if (!decoded) {
      if (unsupported(decoded.error()))
        continue;
      return fail(reported(decoded.error()));
    }
    if (std::holds_alternative<ControlResponse::Reject>(decoded->value))
      return fail(Kind::ProtocolViolation);
    if (std::holds_alternative<ControlResponse::ForcedLogout>(decoded->value))
      return {};
    if (const auto* logout = std::get_if<ControlResponse::Logout>(&decoded->value))
      return logout->success ? Result<void, Kind>{} : fail(Kind::ProtocolViolation);
  }
}

}  // namespace

// Takes the session by value, so it is consumed whether or not the logout succeeds. The close is
// sent only after a good answer.
Result<void, Kind> logout_and_close(LoggedInSession session) {
  RithmicConnection& connection = session.connection;
  // Closed on every path, also while an abort slot still shares it.
  struct Shutdown {
    net::SharedSocket socket;
    ~Shutdown() { socket->shutdown_both(); }
  } const shutdown{connection.websocket().socket()};
  const auto now = MonotonicClock::now();
  const auto deadline =
      net::checked_deadline(now, session.settings.close_timeout).value_or(net::MonotonicTime::max());
  connection.set_deadline(deadline);
  // Cleared before the first send, so that the deadline, not an earlier cancel, bounds the logout.
  connection.clear_cancel_flag();
  if (auto sent = send_request(connection, RithmicRequest{RithmicRequest::Logout{}}); !sent)
    return fail(sent.error());
  if (auto answered = await_logout_answer(connection, deadline); !answered)
    return answered;
  if (auto closed = connection.websocket().send_close(); !closed)
    return fail(Kind::ConnectionLost);
  return {};
}

void abort_socket(AbortSlot& slot) {
  slot.abort();
}

}  // namespace torvelane::rithmic_protocol
