#include "rithmic_protocol/inbound_dispatch.hpp"

#include <utility>

namespace torvelane::rithmic_protocol {

namespace {

template <typename T>
bool passes_on(const foundation::Result<T, RithmicProtocolError>& result) {
  return !result && result.error().kind == RithmicProtocolErrorKind::UnsupportedTemplate;
}

// The decoded record is moved once, into the dispatch's answer.
template <typename T>
foundation::Result<InboundMessage, RithmicProtocolError> settle(
    foundation::Result<T, RithmicProtocolError>&& result) {
  if (result)
    return foundation::Result<InboundMessage, RithmicProtocolError>(std::in_place, std::in_place_type<T>,
                                                                    std::move(result).value());
  return foundation::fail(std::move(result).error());
}

}  // namespace

foundation::Result<InboundMessage, RithmicProtocolError> decode_inbound_frame(
    std::span<const std::uint8_t> bytes) {
  auto read = read_inbound_frame(bytes);
  if (!read)
    return foundation::fail(std::move(read).error());
  const InboundFrame& frame = *read;
  auto control = decode_control_response(frame);
  if (!passes_on(control))
    return settle(std::move(control));
  auto reference = decode_reference_data(frame);
  if (!passes_on(reference))
    return settle(std::move(reference));
  auto market = decode_market_data(frame);
  if (!passes_on(market))
    return settle(std::move(market));
  return settle(decode_bar_replay(frame));
}

}  // namespace torvelane::rithmic_protocol
