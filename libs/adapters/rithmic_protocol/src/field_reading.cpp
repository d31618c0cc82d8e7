/*
 * Reads protobuf field values from a WireReader whose key the caller has already taken. Each
 * scalar reader checks the key's wire type before it touches the value, so a mismatch fails with
 * the value still unread, and then narrows or converts the raw number. The repeated readers share
 * one template that accepts both encodings of a repeated field and appends to the caller's vector.
 */
#include "detail/field_reading.hpp"

#include <cstring>

namespace torvelane::rithmic_protocol::detail {

using foundation::fail;

WireResult<std::string_view> read_text(WireReader& reader, FieldKey key) {
  auto expected = expect_wire_type(key, WireType::LengthDelimited);
  if (!expected)
    return fail(expected.error());
  return reader.read_string();
}

WireResult<std::uint32_t> read_uint32(WireReader& reader, FieldKey key) {
  auto expected = expect_wire_type(key, WireType::Varint);
  if (!expected)
    return fail(expected.error());
  auto value = reader.read_varint();
  if (!value)
    return fail(value.error());
  // Keeps the low 32 bits, as protobuf does for a varint wider than its field: 2^32 + 5 reads as
  // 5.
  return static_cast<std::uint32_t>(*value);
}

WireResult<std::int32_t> read_int32(WireReader& reader, FieldKey key) {
  auto value = read_uint32(reader, key);
  if (!value)
    return fail(value.error());
  // Protobuf sends a negative int32 sign-extended to 64 bits, so its low half is already the two's
  // complement value: 0xFFFFFFFF becomes -1.
  return static_cast<std::int32_t>(*value);
}

WireResult<std::uint64_t> read_uint64(WireReader& reader, FieldKey key) {
  auto expected = expect_wire_type(key, WireType::Varint);
  if (!expected)
    return fail(expected.error());
  return reader.read_varint();
}

WireResult<bool> read_bool(WireReader& reader, FieldKey key) {
  auto value = read_uint64(reader, key);
  if (!value)
    return fail(value.error());
  return *value != 0;
}

WireResult<double> read_double(WireReader& reader, FieldKey key) {
  auto expected = expect_wire_type(key, WireType::SixtyFourBit);
  if (!expected)
    return fail(expected.error());
  return reader.read_double();
}

namespace {

// Handles one occurrence of a repeated field, which may hold a single element or a packed run.
// Elements read before a failure stay in `into`.
template <typename T, typename ReadOne>
WireResult<void> read_repeated(WireReader& reader, FieldKey key, WireType element_type, std::vector<T>& into,
                               ReadOne&& read_one) {
  if (key.wire_type != WireType::LengthDelimited) {
    auto expected = expect_wire_type(key, element_type);
    if (!expected)
      return fail(expected.error());
    auto value = read_one();
    if (!value)
      return fail(value.error());
    into.push_back(static_cast<T>(*value));
    return {};
  }
  // A packed run has one length prefix and then bare elements, so `read_one` must not expect a
  // key.
  auto limit = reader.enter_nested();
  if (!limit)
    return fail(limit.error());
  while (reader.before(*limit)) {
    auto value = read_one();
    if (!value)
      return fail(value.error());
    into.push_back(static_cast<T>(*value));
  }
  return reader.finish_nested(*limit);
}

}  // namespace

WireResult<void> read_repeated_doubles(WireReader& reader, FieldKey key, std::vector<double>& into) {
  return read_repeated(reader, key, WireType::SixtyFourBit, into, [&] { return reader.read_double(); });
}

WireResult<void> read_repeated_int32(WireReader& reader, FieldKey key, std::vector<std::int32_t>& into) {
  return read_repeated(reader, key, WireType::Varint, into, [&]() -> WireResult<std::int32_t> {
    auto value = reader.read_varint();
    if (!value)
      return fail(value.error());
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
  });
}

WireResult<void> read_repeated_uint64(WireReader& reader, FieldKey key, std::vector<std::uint64_t>& into) {
  return read_repeated(reader, key, WireType::Varint, into, [&] { return reader.read_varint(); });
}

}  // namespace torvelane::rithmic_protocol::detail
