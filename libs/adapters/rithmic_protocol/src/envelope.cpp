#include "rithmic_protocol/envelope.hpp"

#include <algorithm>
#include <cstdint>

#include "detail/wire_cursor.hpp"

namespace torvelane::rithmic_protocol {

namespace {

// The reader's walk, which names what is wrong with a frame.
WireResult<std::int32_t> checked_template_id(std::span<const std::uint8_t> frame) {
  WireReader reader(frame);
  std::int32_t template_id = 0;
  while (!reader.at_end()) {
    auto key = reader.read_key();
    if (!key)
      return foundation::fail(key.error());
    if (key->number != TEMPLATE_ID_FIELD) {
      auto skipped = reader.skip(*key);
      if (!skipped)
        return foundation::fail(skipped.error());
      continue;
    }
    auto expected = expect_wire_type(*key, WireType::Varint);
    if (!expected)
      return foundation::fail(expected.error());
    auto value = reader.read_varint();
    if (!value)
      return foundation::fail(value.error());
    template_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
  }
  return template_id;
}

}  // namespace

// Every frame is walked whole before a decoder reads it, so the walk is the
// cursor's, which keeps no detail; whatever it refuses goes to the reader's
// walk, which names the error. Both take the same frames and give the same id.
WireResult<std::int32_t> decode_template_id(std::span<const std::uint8_t> frame) {
  detail::WireCursor cursor(frame);
  detail::WireField field;
  std::int32_t template_id = 0;
  while (!cursor.at_end()) {
    if (!cursor.next(field) || (field.key.number == TEMPLATE_ID_FIELD && !field.int32(template_id)))
      return checked_template_id(frame);
  }
  return template_id;
}

foundation::Result<InboundFrame, RithmicProtocolError> read_inbound_frame(
    std::span<const std::uint8_t> frame) {
  if (frame.size() > MAX_MESSAGE_BYTES)
    return foundation::fail(RithmicProtocolError::frame_too_large(frame.size(), MAX_MESSAGE_BYTES));
  auto template_id = decode_template_id(frame);
  if (!template_id)
    return foundation::fail(decode_error(template_id.error()));
  return InboundFrame{frame, *template_id};
}

foundation::Result<std::int32_t, RithmicProtocolError> enter_inbound_decoder(
    const InboundFrame& frame, std::span<const std::int32_t> owned_ids) {
  if (std::find(owned_ids.begin(), owned_ids.end(), frame.template_id) == owned_ids.end())
    return foundation::fail(RithmicProtocolError::unsupported_template(frame.template_id));
  return frame.template_id;
}

foundation::Result<std::int32_t, RithmicProtocolError> enter_inbound_decoder(
    std::span<const std::uint8_t> frame, std::span<const std::int32_t> owned_ids) {
  auto read = read_inbound_frame(frame);
  if (!read)
    return foundation::fail(read.error());
  return enter_inbound_decoder(*read, owned_ids);
}

}  // namespace torvelane::rithmic_protocol
