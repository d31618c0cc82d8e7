#include "rithmic_protocol/inbound_dispatch.hpp"

#include <utility>

namespace torvelane::rithmic_protocol {

foundation::Result<InboundMessage, RithmicProtocolError> decode_inbound_frame(
    std::span<const std::uint8_t> frame) {
  auto control = decode_control_response(frame);
  if (control)
    return InboundMessage(std::move(control).value());
  return foundation::fail(std::move(control).error());
}

}  // namespace torvelane::rithmic_protocol
