/*
 * Reads protobuf wire data from a byte span through one cursor, position_, and appends varints to
 * a growing buffer. Reading goes key first, then either the reader that fits the key's wire type
 * or skip(). Failures come back as a WireError and do not rewind the cursor, so a failed read may
 * leave it partway through a value. Nested messages are read in place: enter_nested() gives the
 * offset where one ends and finish_nested() checks that the cursor landed there.
 */
#include "rithmic_protocol/protobuf_wire.hpp"

#include <google/protobuf/io/coded_stream.h>

#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "platform_runtime/text_checks.hpp"

namespace torvelane::rithmic_protocol {

namespace {

using foundation::fail;

// The two wire types are only fillers here. display() reads them for WrongWireType alone, so an
// error of that kind needs its own values.
WireError error(WireErrorKind kind, std::uint64_t value = 0) {
  return {kind, value, WireType::Varint, WireType::Varint};
}

}  // namespace

std::string_view wire_type_name(WireType type) {
  switch (type) {
    case WireType::Varint:
      return "Varint";
    case WireType::SixtyFourBit:
      return "SixtyFourBit";
    case WireType::LengthDelimited:
      return "LengthDelimited";
    case WireType::StartGroup:
      return "StartGroup";
    case WireType::EndGroup:
      return "EndGroup";
    case WireType::ThirtyTwoBit:
      return "ThirtyTwoBit";
  }
  return "Unknown";
}

std::string WireError::display() const {
  switch (kind) {
    case WireErrorKind::InvalidVarint:
      return "invalid varint";
    case WireErrorKind::InvalidKeyValue:
      return "invalid key value: " + std::to_string(value);
    case WireErrorKind::InvalidWireTypeValue:
      return "invalid wire type value: " + std::to_string(value);
    case WireErrorKind::InvalidTagValue:
      return "invalid tag value: " + std::to_string(value);
    case WireErrorKind::WrongWireType:
      return "invalid wire type: " + std::string(wire_type_name(actual)) + " (expected " +
             std::string(wire_type_name(expected)) + ")";
    case WireErrorKind::BufferUnderflow:
      return "buffer underflow";
    case WireErrorKind::InvalidUtf8:
      return "invalid string value: data is not UTF-8 encoded";
    case WireErrorKind::DelimitedLengthExceeded:
      return "delimited length exceeded";
    case WireErrorKind::UnexpectedEndGroup:
      return "unexpected end group tag";
    case WireErrorKind::RecursionLimitReached:
      return "recursion limit reached";
  }
  return "invalid wire data";
}

// Each byte adds seven bits, lowest group first, until one has its top bit clear: 0xAC 0x02 gives
// 44 | (2 << 7) = 300. Input that ends too early is reported as InvalidVarint, not as
// BufferUnderflow.
WireResult<std::uint64_t> WireReader::read_long_varint() {
  std::uint64_t value = 0;
  for (int index = 0; index < 10; ++index) {
    if (position_ == bytes_.size())
      return fail(error(WireErrorKind::InvalidVarint));
    const std::uint8_t byte = bytes_[position_++];
    // The tenth byte holds only bit 63; anything more would not fit 64 bits.
    if (index == 9 && byte > 1)
      return fail(error(WireErrorKind::InvalidVarint));
    value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * index);
    if ((byte & 0x80) == 0)
      return value;
  }
  return fail(error(WireErrorKind::InvalidVarint));
}

WireResult<FieldKey> WireReader::read_key() {
  // Keys of up to three bytes (field numbers below 2^18, every R|Protocol
  // field) are read here at once; longer ones take the general varint.
  std::uint64_t key = 0;
  const std::size_t left = remaining();
  const std::uint8_t* at = bytes_.data() + position_;
  if (left >= 1 && at[0] < 0x80) {
    key = at[0];
    position_ += 1;
  } else if (left >= 2 && at[1] < 0x80) {
    // The first branch did not match, so at[0] has its top bit set. 0x90 0x01 gives 16 | 128 =
    // 144, which is field 18 with wire type 0.
    key = (at[0] & 0x7fU) | (std::uint64_t{at[1]} << 7);
    position_ += 2;
  } else if (left >= 3 && at[1] >= 0x80 && at[2] < 0x80) {
    key = (at[0] & 0x7fU) | (std::uint64_t{at[1] & 0x7fU} << 7) | (std::uint64_t{at[2]} << 14);
    position_ += 3;
  } else {
    // The cursor has not moved yet, so the general reader starts at the key's first byte. Empty
    // and cut-off keys end up here too.
    auto long_key = read_long_varint();
    if (!long_key)
      return fail(long_key.error());
    key = *long_key;
  }
  // A key must fit 32 bits, which leaves 29 for the field number, so the narrowing casts below
  // lose nothing.
  if (key > std::numeric_limits<std::uint32_t>::max())
    return fail(error(WireErrorKind::InvalidKeyValue, key));
  const auto wire_type = static_cast<std::uint32_t>(key & 7);
  // Must come before the cast to WireType, as the three low bits can also hold 6 and 7.
  if (wire_type > 5)
    return fail(error(WireErrorKind::InvalidWireTypeValue, wire_type));
  const auto number = static_cast<std::uint32_t>(key >> 3);
  if (number == 0)
    return fail(error(WireErrorKind::InvalidTagValue, number));
  return FieldKey{number, static_cast<WireType>(wire_type)};
}

WireResult<std::uint64_t> WireReader::read_fixed64() {
  if (remaining() < 8)
    return fail(error(WireErrorKind::BufferUnderflow));
  std::uint64_t value = 0;
  // Built from the last byte down, so the input is taken as little-endian whatever the byte order
  // of the host.
  for (int index = 7; index >= 0; --index)
    value = (value << 8) | bytes_[position_ + static_cast<std::size_t>(index)];
  position_ += 8;
  return value;
}

WireResult<double> WireReader::read_double() {
  auto bits = read_fixed64();
  if (!bits)
    return fail(bits.error());
  return std::bit_cast<double>(*bits);
}

// The span points into the reader's own input and copies nothing, so it must not outlive that
// buffer.
WireResult<std::span<const std::uint8_t>> WireReader::read_length_delimited() {
  auto length = read_varint();
  if (!length)
    return fail(length.error());
  // Compared as 64-bit values before narrowing, so a huge length can neither be truncated nor push
  // the cursor past the end.
  if (*length > remaining())
    return fail(error(WireErrorKind::BufferUnderflow));
  const auto size = static_cast<std::size_t>(*length);
  const auto run = bytes_.subspan(position_, size);
  position_ += size;
  return run;
}

WireResult<std::string_view> WireReader::read_string() {
  auto run = read_length_delimited();
  if (!run)
    return fail(run.error());
  const std::string_view text(reinterpret_cast<const char*>(run->data()), run->size());
  // The cursor is already past the text when this fails.
  if (!platform_runtime::is_valid_utf8(text))
    return fail(error(WireErrorKind::InvalidUtf8));
  return text;
}

// The key has been read by now, so the cursor must stand on the first byte of its value.
WireResult<void> WireReader::skip(FieldKey key) {
  return skip_value(key, 0);
}

WireResult<void> WireReader::skip_value(FieldKey key, int depth) {
  switch (key.wire_type) {
    case WireType::Varint: {
      auto value = read_varint();
      if (!value)
        return fail(value.error());
      return {};
    }
    case WireType::SixtyFourBit:
    case WireType::ThirtyTwoBit: {
      const std::size_t width = key.wire_type == WireType::SixtyFourBit ? 8 : 4;
      if (remaining() < width)
        return fail(error(WireErrorKind::BufferUnderflow));
      position_ += width;
      return {};
    }
    case WireType::LengthDelimited: {
      auto run = read_length_delimited();
      if (!run)
        return fail(run.error());
      return {};
    }
    case WireType::StartGroup:
      // Only entering a group adds to the depth: the outermost one is at depth 1, and
      // MAX_GROUP_DEPTH levels are accepted.
      return skip_group(key.number, depth + 1);
    case WireType::EndGroup:
      break;
  }
  return fail(error(WireErrorKind::UnexpectedEndGroup));
}

// Skips fields until the end key of the group. This and skip_value() call each other, and the
// depth check is what bounds that recursion for deeply nested input.
WireResult<void> WireReader::skip_group(std::uint32_t number, int depth) {
  if (depth > MAX_GROUP_DEPTH)
    return fail(error(WireErrorKind::RecursionLimitReached));
  for (;;) {
    auto key = read_key();
    if (!key)
      return fail(key.error());
    if (key->wire_type == WireType::EndGroup) {
      // An end key closes the innermost open group only, so its field number has to match.
      if (key->number != number)
        return fail(error(WireErrorKind::UnexpectedEndGroup));
      return {};
    }
    auto skipped = skip_value(*key, depth);
    if (!skipped)
      return skipped;
  }
}

WireResult<NestedLimit> WireReader::enter_nested() {
  auto length = read_varint();
  if (!length)
    return fail(length.error());
  if (*length > remaining())
    return fail(error(WireErrorKind::BufferUnderflow));
  // An absolute offset, not a length: a length of 5 read with the cursor then at 12 gives 17. The
  // reader itself is not narrowed, so a read inside the message can run past this end until
  // finish_nested() notices.
  return NestedLimit{position_ + static_cast<std::size_t>(*length)};
}

WireResult<void> WireReader::finish_nested(NestedLimit limit) const {
  // Stopping short of the end fails just as running over it does.
  if (position_ != limit.end)
    return fail(error(WireErrorKind::DelimitedLengthExceeded));
  return {};
}

void encode_varint(std::uint64_t value, std::vector<std::uint8_t>& buffer) {
  // A 64-bit value splits into at most ten groups of seven bits, so ten bytes are enough. Only the
  // bytes written are appended.
  std::array<std::uint8_t, 10> scratch{};
  const std::uint8_t* end =
      google::protobuf::io::CodedOutputStream::WriteVarint64ToArray(value, scratch.data());
  buffer.insert(buffer.end(), scratch.cbegin(), scratch.cbegin() + (end - scratch.data()));
}

}  // namespace torvelane::rithmic_protocol
