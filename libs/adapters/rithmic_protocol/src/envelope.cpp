#include "rithmic_protocol/envelope.hpp"

#include <algorithm>

namespace torvelane::rithmic_protocol {

WireResult<std::int32_t> decode_template_id(std::span<const std::uint8_t> frame) {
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

foundation::Result<std::int32_t, RithmicProtocolError> enter_inbound_decoder(
    std::span<const std::uint8_t> frame, std::span<const std::int32_t> owned_ids) {
  if (frame.size() > MAX_MESSAGE_BYTES)
    return foundation::fail(RithmicProtocolError::frame_too_large(frame.size(), MAX_MESSAGE_BYTES));
  auto template_id = decode_template_id(frame);
  if (!template_id)
    return foundation::fail(decode_error(template_id.error()));
  if (std::find(owned_ids.begin(), owned_ids.end(), *template_id) == owned_ids.end())
    return foundation::fail(RithmicProtocolError::unsupported_template(*template_id));
  return *template_id;
}

}  // namespace torvelane::rithmic_protocol
