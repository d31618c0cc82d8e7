/*
 * Turns one raw frame into the message of whichever decoder owns its template. A single scan finds
 * the template id and gathers the fields of the two streaming messages, which are decoded straight
 * from it. Other templates are offered to the decoders in turn until one does not answer
 * UnsupportedTemplate.
 */
#include "rithmic_protocol/inbound_dispatch.hpp"

#include <utility>

#include "detail/streaming_scan.hpp"

namespace torvelane::rithmic_protocol {

namespace {

// UnsupportedTemplate means the decoder does not own the frame; any other error is final and stops
// the search.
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

namespace {

foundation::Result<InboundMessage, RithmicProtocolError> offer_in_order(const InboundFrame& frame) {
  auto control = decode_control_response(frame);
  if (!passes_on(control))
    return settle(std::move(control));
  auto reference = decode_reference_data(frame);
  if (!passes_on(reference))
    return settle(std::move(reference));
  auto market = decode_market_data(frame);
  if (!passes_on(market))
    return settle(std::move(market));
  // The last decoder's answer stands, so an id nobody owns comes back as its UnsupportedTemplate
  // error.
  return settle(decode_bar_replay(frame));
}

}  // namespace

foundation::Result<InboundMessage, RithmicProtocolError> decode_inbound_frame(
    std::span<const std::uint8_t> bytes) {
  detail::StreamingScan scan;
  if (bytes.size() > MAX_MESSAGE_BYTES || !detail::scan_frame(bytes, scan)) {
    // The envelope names the failure.
    auto read = read_inbound_frame(bytes);
    // A frame the envelope accepts after all still goes through the ordinary decoders.
    if (!read)
      return foundation::fail(std::move(read).error());
    return offer_in_order(*read);
  }
  // No decoder before the market data's owns these two, and the scan holds
  // what their decoders read.
  if (scan.template_id == template_ids::LAST_TRADE || scan.template_id == template_ids::BEST_BID_OFFER)
    return detail::decode_scanned_market_data(scan);
  return offer_in_order(InboundFrame{bytes, scan.template_id});
}

}  // namespace torvelane::rithmic_protocol
