#include "rithmic_protocol/envelope.hpp"

#include <algorithm>
#include <cstdint>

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

// A varint of at most ten bytes, the tenth at most 1, as the reader takes it.
// Most are one to five bytes and far from the end of the frame.
inline bool plain_varint(const std::uint8_t*& at, const std::uint8_t* end, std::uint64_t& value) {
  const std::size_t left = static_cast<std::size_t>(end - at);
  const std::size_t limit = left < 10 ? left : 10;
  std::uint64_t result = 0;
  for (std::size_t index = 0; index < limit; ++index) {
    const std::uint8_t byte = at[index];
    result |= static_cast<std::uint64_t>(byte & 0x7fU) << (7 * index);
    if (byte < 0x80) {
      if (index == 9 && byte > 1)
        return false;
      value = result;
      at += index + 1;
      return true;
    }
  }
  return false;
}

}  // namespace

// Every frame is walked whole before a decoder reads it, so the walk skips
// fields by their wire type alone; whatever it does not take as plainly
// well formed (groups included) goes to the reader's walk, which decides and
// names the error. Both take the same frames and give the same id.
WireResult<std::int32_t> decode_template_id(std::span<const std::uint8_t> frame) {
  const std::uint8_t* at = frame.data();
  const std::uint8_t* const end = at + frame.size();
  std::int32_t template_id = 0;
  while (at != end) {
    std::uint64_t key = 0;
    if (!plain_varint(at, end, key) || key > UINT32_MAX || (key >> 3) == 0)
      return checked_template_id(frame);
    const bool is_template_id = (key >> 3) == TEMPLATE_ID_FIELD;
    std::uint64_t value = 0;
    switch (static_cast<WireType>(key & 7)) {
      case WireType::Varint:
        if (!plain_varint(at, end, value))
          return checked_template_id(frame);
        if (is_template_id)
          template_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        continue;
      case WireType::SixtyFourBit:
      case WireType::ThirtyTwoBit: {
        const std::size_t width = (key & 7) == 1 ? 8 : 4;
        if (is_template_id || static_cast<std::size_t>(end - at) < width)
          return checked_template_id(frame);
        at += width;
        continue;
      }
      case WireType::LengthDelimited:
        if (is_template_id || !plain_varint(at, end, value) || value > static_cast<std::uint64_t>(end - at))
          return checked_template_id(frame);
        at += value;
        continue;
      default:
        return checked_template_id(frame);
    }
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
