// Typed reads of single protobuf fields for the hand-written inbound
// decoders: each checks the key's wire type first, so that a known field sent
// with another wire type fails the frame. Repeated numeric fields accept the
// packed and the unpacked form alike.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "rithmic_protocol/envelope.hpp"
#include "rithmic_protocol/protobuf_wire.hpp"

namespace torvelane::rithmic_protocol::detail {

WireResult<std::string_view> read_text(WireReader& reader, FieldKey key);
// A varint keeping its low 32 bits, as protobuf's int32 and uint32 do.
WireResult<std::uint32_t> read_uint32(WireReader& reader, FieldKey key);
WireResult<std::int32_t> read_int32(WireReader& reader, FieldKey key);
WireResult<std::uint64_t> read_uint64(WireReader& reader, FieldKey key);
WireResult<bool> read_bool(WireReader& reader, FieldKey key);
WireResult<double> read_double(WireReader& reader, FieldKey key);

WireResult<void> read_repeated_doubles(WireReader& reader, FieldKey key, std::vector<double>& into);
WireResult<void> read_repeated_int32(WireReader& reader, FieldKey key, std::vector<std::int32_t>& into);
WireResult<void> read_repeated_uint64(WireReader& reader, FieldKey key, std::vector<std::uint64_t>& into);

// Walks every field of `frame`: `on_field(reader, key)` returns true when it
// consumed the field's value, false to have it skipped by its wire type.
template <typename OnField>
WireResult<void> for_each_field(std::span<const std::uint8_t> frame, OnField&& on_field) {
  WireReader reader(frame);
  while (!reader.at_end()) {
    auto key = reader.read_key();
    if (!key)
      return foundation::fail(key.error());
    if (key->number == TEMPLATE_ID_FIELD) {
      auto id = read_int32(reader, *key);
      if (!id)
        return foundation::fail(id.error());
      continue;
    }
    WireResult<bool> consumed = on_field(reader, *key);
    if (!consumed)
      return foundation::fail(consumed.error());
    if (!*consumed) {
      auto skipped = reader.skip(*key);
      if (!skipped)
        return foundation::fail(skipped.error());
    }
  }
  return {};
}

// Stores a read value into `slot` and reports the field as consumed.
template <typename T, typename Slot>
WireResult<bool> store(WireResult<T> value, Slot& slot) {
  if (!value)
    return foundation::fail(value.error());
  slot = std::move(*value);
  return true;
}

inline WireResult<bool> consumed(WireResult<void> read) {
  if (!read)
    return foundation::fail(read.error());
  return true;
}

}  // namespace torvelane::rithmic_protocol::detail
