// The R|Protocol envelope: one protobuf message per binary WebSocket frame,
// identified only by its `template_id` field, at most 1 MiB. Holds the
// template-id reader, the template ids the terminal sends and decodes, the
// received frame with its id, and the entry every inbound decoder passes
// before it reads its message. Pure; no allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "foundation/result.hpp"
#include "rithmic_protocol/protobuf_wire.hpp"
#include "rithmic_protocol/protocol_error.hpp"

namespace torvelane::rithmic_protocol {

inline constexpr std::uint32_t TEMPLATE_ID_FIELD = 154467;
// A frame of exactly this size is still accepted.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 1'048'576;

namespace template_ids {
// Sent by the terminal.
inline constexpr std::int32_t REQUEST_LOGIN = 10;
inline constexpr std::int32_t REQUEST_LOGOUT = 12;
inline constexpr std::int32_t REQUEST_REFERENCE_DATA = 14;
inline constexpr std::int32_t REQUEST_RITHMIC_SYSTEM_INFO = 16;
inline constexpr std::int32_t REQUEST_HEARTBEAT = 18;
inline constexpr std::int32_t REQUEST_MARKET_DATA_UPDATE = 100;
inline constexpr std::int32_t REQUEST_SEARCH_SYMBOLS = 109;
inline constexpr std::int32_t REQUEST_DEPTH_BY_ORDER_SNAPSHOT = 115;
inline constexpr std::int32_t REQUEST_DEPTH_BY_ORDER_UPDATES = 117;
inline constexpr std::int32_t REQUEST_TIME_BAR_UPDATE = 200;
inline constexpr std::int32_t REQUEST_TIME_BAR_REPLAY = 202;
inline constexpr std::int32_t REQUEST_TICK_BAR_UPDATE = 204;
inline constexpr std::int32_t REQUEST_TICK_BAR_REPLAY = 206;
// Received from the gateway.
inline constexpr std::int32_t RESPONSE_LOGIN = 11;
inline constexpr std::int32_t RESPONSE_LOGOUT = 13;
inline constexpr std::int32_t RESPONSE_REFERENCE_DATA = 15;
inline constexpr std::int32_t RESPONSE_RITHMIC_SYSTEM_INFO = 17;
inline constexpr std::int32_t RESPONSE_HEARTBEAT = 19;
inline constexpr std::int32_t REJECT = 75;
inline constexpr std::int32_t FORCED_LOGOUT = 77;
inline constexpr std::int32_t RESPONSE_MARKET_DATA_UPDATE = 101;
inline constexpr std::int32_t RESPONSE_SEARCH_SYMBOLS = 110;
inline constexpr std::int32_t RESPONSE_DEPTH_BY_ORDER_SNAPSHOT = 116;
inline constexpr std::int32_t RESPONSE_DEPTH_BY_ORDER_UPDATES = 118;
inline constexpr std::int32_t LAST_TRADE = 150;
inline constexpr std::int32_t BEST_BID_OFFER = 151;
inline constexpr std::int32_t ORDER_BOOK = 156;
inline constexpr std::int32_t DEPTH_BY_ORDER = 160;
inline constexpr std::int32_t DEPTH_BY_ORDER_END_EVENT = 161;
inline constexpr std::int32_t RESPONSE_TIME_BAR_REPLAY = 203;
inline constexpr std::int32_t RESPONSE_TICK_BAR_REPLAY = 207;
inline constexpr std::int32_t TIME_BAR = 250;
inline constexpr std::int32_t TICK_BAR = 251;
}  // namespace template_ids

// Reads the whole frame as a message with the one field `template_id`: the
// field must be a varint (truncated to 32 bits, the last occurrence wins),
// every other field is skipped by its wire type, and a frame without it has
// id 0. Any malformed field anywhere fails.
WireResult<std::int32_t> decode_template_id(std::span<const std::uint8_t> frame);

// A received frame that passed the size limit, with its template id, read
// once: the inbound decoders take it, so that none walks the frame again
// only to find its id.
struct InboundFrame {
  std::span<const std::uint8_t> bytes;
  std::int32_t template_id = 0;
};

// The size limit (FrameTooLarge), then the template id (Decode).
foundation::Result<InboundFrame, RithmicProtocolError> read_inbound_frame(
    std::span<const std::uint8_t> frame);

// Ownership (UnsupportedTemplate, so that the next decoder may try). Returns
// the id of an owned frame.
foundation::Result<std::int32_t, RithmicProtocolError> enter_inbound_decoder(
    const InboundFrame& frame, std::span<const std::int32_t> owned_ids);
// The entry of a decoder given the bytes alone: read_inbound_frame, then
// ownership.
foundation::Result<std::int32_t, RithmicProtocolError> enter_inbound_decoder(
    std::span<const std::uint8_t> frame, std::span<const std::int32_t> owned_ids);

// Any protobuf failure inside a decoder is reported without its detail.
inline RithmicProtocolError decode_error(const WireError&) {
  return RithmicProtocolError::of(RithmicProtocolErrorKind::Decode);
}

}  // namespace torvelane::rithmic_protocol
