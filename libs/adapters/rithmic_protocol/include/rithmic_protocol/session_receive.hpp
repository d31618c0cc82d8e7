// The session-level operations on a logged-in connection: read the next
// inbound message through the decoder chain, end the session in order
// (logout, its answer, an empty close frame; the gateway's close is not
// awaited), and cut a session's socket off from another thread. The form
// numbers of an inbound message are what the driver and the worker test.
#pragma once

#include <cstdint>

#include "foundation/result.hpp"
#include "net/deadline_socket.hpp"
#include "rithmic_protocol/inbound_dispatch.hpp"
#include "rithmic_protocol/logged_in_session.hpp"
#include "rithmic_protocol/session_errors.hpp"

namespace torvelane::rithmic_protocol {

// Forms 0 to 4: reference data (0), refused reference data (2), a search
// row (3), the search's final answer (4); 1 is not used. 5: a control
// response. 7: market data. 8: a bar message. 6 is not used.
enum class InboundForm : std::uint8_t {
  ReferenceData = 0,
  ReferenceRejected = 2,
  SearchRow = 3,
  SearchCompleted = 4,
  Control = 5,
  MarketData = 7,
  Bar = 8,
};

// An empty market-data alternative (nothing to deliver) is never handed on,
// so its form is that of market data all the same.
InboundForm inbound_form(const InboundMessage& message);

// One binary frame through the control, reference-data, market-data and bar
// decoders in turn. A market-data frame with nothing to deliver is dropped
// and the next frame read under the same deadline; a codec failure is
// printed and ends as KitUnavailable, TemplateVersionMismatch or
// ProtocolViolation, a frame no decoder owns as ProtocolViolation.
foundation::Result<InboundMessage, SessionFailureKind> receive_message(LoggedInSession& session,
                                                                       net::MonotonicTime deadline);

// Logout under now + close_timeout with the cancel flag dropped, at most 64
// frames for its answer (a forced logout counts as one), then an empty
// close frame. The connection is closed on every path.
inline constexpr std::size_t MAX_LOGOUT_FRAMES = 64;
foundation::Result<void, SessionFailureKind> logout_and_close(LoggedInSession session);

// Sets the slot's aborted flag and shuts its socket down in both directions;
// a thread blocked on it returns within its current slice. Any thread.
void abort_socket(AbortSlot& slot);

}  // namespace torvelane::rithmic_protocol
