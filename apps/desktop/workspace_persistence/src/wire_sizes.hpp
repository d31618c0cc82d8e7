// Byte counts of single fields as the encoder writes them: a field at its
// default counts 0 and is not written, an optional scalar counts whenever it
// is present. Every field number of the messages is below 16 except one
// (WorkspaceState's workspace_tabs), so a key is one byte unless told.
#pragma once

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvelane::workspace_persistence::detail {

using google::protobuf::internal::WireFormatLite;

inline std::size_t varint_size(std::uint64_t value) noexcept {
  return google::protobuf::io::CodedOutputStream::VarintSize64(value);
}

inline std::size_t uint_field_size(std::uint64_t value) noexcept {
  return value == 0 ? 0 : 1 + varint_size(value);
}

// Sign-extended to 64 bits: a negative value takes ten bytes.
inline std::size_t int32_field_size(std::int32_t value) noexcept {
  return value == 0 ? 0 : 1 + varint_size(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

inline std::size_t sint64_field_size(std::int64_t value) noexcept {
  return value == 0 ? 0 : 1 + varint_size(WireFormatLite::ZigZagEncode64(value));
}

inline std::size_t bool_field_size(bool value) noexcept {
  return value ? 2 : 0;
}

inline std::size_t string_field_size(const std::string& text) noexcept {
  return text.empty() ? 0 : 1 + varint_size(text.size()) + text.size();
}

inline std::size_t optional_uint_field_size(const std::optional<std::uint64_t>& value) noexcept {
  return value ? 1 + varint_size(*value) : 0;
}

inline std::size_t optional_uint_field_size(const std::optional<std::uint32_t>& value) noexcept {
  return value ? 1 + varint_size(*value) : 0;
}

inline std::size_t optional_sint64_field_size(const std::optional<std::int64_t>& value) noexcept {
  return value ? 1 + varint_size(WireFormatLite::ZigZagEncode64(*value)) : 0;
}

// Key, length prefix and body of a nested message of body length `length`.
inline std::size_t nested_size(std::size_t length, std::size_t key_size = 1) noexcept {
  return key_size + varint_size(length) + length;
}

inline std::size_t packed_body_size(const std::vector<std::uint32_t>& values) noexcept {
  std::size_t sum = 0;
  for (const std::uint32_t value : values)
    sum += varint_size(value);
  return sum;
}

}  // namespace torvelane::workspace_persistence::detail
