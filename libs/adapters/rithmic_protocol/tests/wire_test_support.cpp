/*
 * Encodes protobuf fields by hand and converts between bytes and hex text. Each FrameBuilder
 * method appends to bytes_ and returns the builder, so calls chain and fields land in call order.
 * The typed methods write a key and then the payload, with int32 and double_value converting their
 * value and handing it on. Nothing is checked or merged, so repeating a field number gives
 * repeated entries.
 */
#include "wire_test_support.hpp"

#include <bit>
#include <cstdio>
#include <stdexcept>

namespace torvelane::rithmic_protocol::testing {

Bytes from_hex(std::string_view hex) {
  Bytes out;
  // Holds -1 while no digit is pending, otherwise the first digit of a pair. Spaces leave it
  // alone, so "9 8" gives the single byte 0x98.
  int high = -1;
  for (const char c : hex) {
    if (c == ' ')
      continue;
    int nibble = 0;
    if (c >= '0' && c <= '9')
      nibble = c - '0';
    else if (c >= 'A' && c <= 'F')
      nibble = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      nibble = c - 'a' + 10;
    else
      throw std::invalid_argument("not a hex digit");
    if (high < 0) {
      high = nibble;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + nibble));
      high = -1;
    }
  }
  if (high >= 0)
    throw std::invalid_argument("odd number of hex digits");
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const std::uint8_t byte : bytes) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", byte);
    if (!out.empty())
      out += ' ';
    out += digits;
  }
  return out;
}

// Emits seven bits per byte, lowest group first, with the top bit set on every byte but the last:
// 300 becomes AC 02. The do-while makes zero yield one byte, 00.
Bytes varint_bytes(std::uint64_t value) {
  Bytes out;
  do {
    std::uint8_t byte = value & 0x7f;
    value >>= 7;
    if (value != 0)
      byte |= 0x80;
    out.push_back(byte);
  } while (value != 0);
  return out;
}

FrameBuilder& FrameBuilder::key(std::uint32_t field, std::uint32_t wire_type) {
  // Widening before the shift keeps the top bits of a large field number. Field 154467 with wire
  // type 0 becomes 1235736, written 98 B6 4B.
  const Bytes encoded = varint_bytes((static_cast<std::uint64_t>(field) << 3) | wire_type);
  bytes_.insert(bytes_.end(), encoded.begin(), encoded.end());
  return *this;
}

FrameBuilder& FrameBuilder::varint(std::uint32_t field, std::uint64_t value) {
  key(field, 0);
  const Bytes encoded = varint_bytes(value);
  bytes_.insert(bytes_.end(), encoded.begin(), encoded.end());
  return *this;
}

FrameBuilder& FrameBuilder::int32(std::uint32_t field, std::int32_t value) {
  // Negative values are sign-extended to ten bytes, as protobuf writes them.
  return varint(field, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

FrameBuilder& FrameBuilder::string(std::uint32_t field, std::string_view text) {
  key(field, 2);
  const Bytes length = varint_bytes(text.size());
  bytes_.insert(bytes_.end(), length.begin(), length.end());
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  return *this;
}

FrameBuilder& FrameBuilder::fixed64(std::uint32_t field, std::uint64_t value) {
  key(field, 1);
  // Shifting puts the low byte first whatever the host's byte order, as protobuf's fixed-width
  // values require.
  for (int index = 0; index < 8; ++index)
    bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
  return *this;
}

FrameBuilder& FrameBuilder::double_value(std::uint32_t field, double value) {
  return fixed64(field, std::bit_cast<std::uint64_t>(value));
}

FrameBuilder& FrameBuilder::fixed32(std::uint32_t field, std::uint32_t value) {
  key(field, 5);
  for (int index = 0; index < 4; ++index)
    bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
  return *this;
}

FrameBuilder& FrameBuilder::raw(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

}  // namespace torvelane::rithmic_protocol::testing
