// Dispatch of one received binary frame: the frame is offered to the inbound
// decoders in their fixed order, and the next one is tried only when the
// previous answered UnsupportedTemplate. Pure; a frame costs one template-id
// read, which every decoder is handed, and one full decode. The template-id
// walk also keeps the fields of a last trade and of a best bid and offer, the
// most frequent frames, so theirs is the only walk over the frame.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include <optional>
#include "foundation/result.hpp"

#include "rithmic_protocol/bar_message.hpp"
#include "rithmic_protocol/control_response.hpp"
#include "rithmic_protocol/market_data.hpp"
#include "rithmic_protocol/protocol_error.hpp"
#include "rithmic_protocol/reference_data.hpp"

namespace torvelane::rithmic_protocol {

// One alternative per inbound decoder, in dispatch order. An empty market-data
// answer (a last trade without price and size) is skipped by the session.
using InboundMessage =
    std::variant<ControlResponse, RithmicReferenceMessage, std::optional<RithmicMarketMessage>, BarMessage>;

// The size limit and the template id first (their errors end the dispatch);
// then the first answer that is not UnsupportedTemplate (a message or another
// error) is the frame's result; a frame no decoder owns ends as the last
// decoder's UnsupportedTemplate with the frame's id.
foundation::Result<InboundMessage, RithmicProtocolError> decode_inbound_frame(
    std::span<const std::uint8_t> frame);

}  // namespace torvelane::rithmic_protocol
