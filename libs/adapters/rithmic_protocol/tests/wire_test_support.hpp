// Builds protobuf frames for tests by hand, independently of the codec's own
// writer, and converts between bytes and hex text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace torvelane::rithmic_protocol::testing {

using Bytes = std::vector<std::uint8_t>;

// "98 B6 4B 0A" to bytes; spaces are ignored.
Bytes from_hex(std::string_view hex);
std::string to_hex(std::span<const std::uint8_t> bytes);

Bytes varint_bytes(std::uint64_t value);

class FrameBuilder {
 public:
  FrameBuilder& key(std::uint32_t field, std::uint32_t wire_type);
  FrameBuilder& varint(std::uint32_t field, std::uint64_t value);
  FrameBuilder& int32(std::uint32_t field, std::int32_t value);
  FrameBuilder& string(std::uint32_t field, std::string_view text);
  FrameBuilder& fixed64(std::uint32_t field, std::uint64_t value);
  FrameBuilder& double_value(std::uint32_t field, double value);
  FrameBuilder& fixed32(std::uint32_t field, std::uint32_t value);
  FrameBuilder& raw(std::span<const std::uint8_t> bytes);
  FrameBuilder& template_id(std::int32_t id) { return int32(154467, id); }

  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

}  // namespace torvelane::rithmic_protocol::testing
