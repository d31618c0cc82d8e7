// A field reader for the envelope walk and the streaming decoders, which see
// thousands of frames a second. Each step reads one whole field, its key and
// its value by the key's wire type, so that the walk holds one varint read
// for keys and one for values; the caller then keeps the value by field
// number and checks its wire type. Reads answer with a bool and write
// straight into the caller's slot, so the success path builds no result per
// field. It refuses exactly the input WireReader refuses; the decoders report
// any refusal as their one Decode failure, so it keeps no detail.
// Allocation-free; holds views into the frame.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "platform_runtime/text_checks.hpp"
#include "rithmic_protocol/envelope.hpp"
#include "rithmic_protocol/protobuf_wire.hpp"

namespace torvelane::rithmic_protocol::detail {

// The text rule of a length-delimited field a decoder reads as text:
// well-formed UTF-8. Most texts are ASCII, which is checked a word at a time,
// the last word overlapping the one before it rather than taking a byte loop.
inline bool is_wire_text(std::string_view text) {
  const char* at = text.data();
  const std::size_t size = text.size();
  std::uint64_t high = 0;
  if (size >= 8) {
    std::uint64_t word = 0;
    for (std::size_t offset = 0; offset + 8 <= size; offset += 8) {
      std::memcpy(&word, at + offset, 8);
      high |= word;
    }
    std::memcpy(&word, at + size - 8, 8);
    high |= word;
  } else if (size >= 4) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::memcpy(&first, at, 4);
    std::memcpy(&last, at + size - 4, 4);
    high = first | last;
  } else {
    for (std::size_t offset = 0; offset < size; ++offset)
      high |= static_cast<unsigned char>(at[offset]);
  }
  return (high & 0x8080808080808080U) == 0 || platform_runtime::is_valid_utf8(text);
}

// A varint's low 32 bits, as protobuf's int32 and uint32 keep them.
inline std::int32_t int32_bits(std::uint64_t bits) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
}

// One field as read from the wire: a varint's or fixed value's bits in
// `bits`, a length-delimited run in `run` and its length in `bits`; `run` is
// empty for a skipped group.
struct WireField {
  FieldKey key;
  std::uint64_t bits = 0;
  std::string_view run;

  template <typename Slot>
  bool int32(Slot& slot) const {
    slot = int32_bits(bits);
    return key.wire_type == WireType::Varint;
  }
};

class WireCursor {
 public:
  explicit WireCursor(std::span<const std::uint8_t> bytes)
      : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool at_end() const { return at_ == end_; }

  // The next key and its value. A key past 32 bits, wire type 6 or 7, field
  // number 0, a value cut off and an end-group key are refused; a group, which
  // no R|Protocol message uses, is skipped by WireReader's nesting rules.
  // Inlined, with its varint reads, into the one loop of each walk, so that
  // the position stays in a register.
  [[gnu::always_inline]] bool next(WireField& field) {
    std::uint64_t raw = 0;
    if (!varint(raw) || raw > UINT32_MAX || (raw & 7) > 5 || (raw >> 3) == 0)
      return false;
    field.key = {static_cast<std::uint32_t>(raw >> 3), static_cast<WireType>(raw & 7)};
    switch (field.key.wire_type) {
      case WireType::Varint:
        return varint(field.bits);
      case WireType::SixtyFourBit:
        return fixed(field.bits, 8);
      case WireType::ThirtyTwoBit:
        return fixed(field.bits, 4);
      case WireType::LengthDelimited: {
        std::uint64_t length = 0;
        if (!varint(length) || length > static_cast<std::uint64_t>(end_ - at_))
          return false;
        field.run = {reinterpret_cast<const char*>(at_), static_cast<std::size_t>(length)};
        field.bits = length;
        at_ += length;
        return true;
      }
      case WireType::StartGroup:
      case WireType::EndGroup:
        break;
    }
    field.run = {};
    at_ = skip_group(at_, end_, field.key);
    return at_ != nullptr;
  }

 private:
  // At most ten bytes, the tenth at most 1. Keys and values are mostly one
  // to five bytes and far from the frame's end: there the first five bytes
  // are read without a bounds check or a loop.
  [[gnu::always_inline]] bool varint(std::uint64_t& value) {
    if (end_ - at_ < 10) [[unlikely]]
      return bounded_varint(value);
    const std::uint8_t* p = at_;
    std::uint64_t byte = p[0];
    std::uint64_t result = byte;
    if (byte < 0x80)
      return take(value, result, 1);
    result &= 0x7f;
    byte = p[1];
    result |= (byte & 0x7f) << 7;
    if (byte < 0x80)
      return take(value, result, 2);
    byte = p[2];
    result |= (byte & 0x7f) << 14;
    if (byte < 0x80)
      return take(value, result, 3);
    byte = p[3];
    result |= (byte & 0x7f) << 21;
    if (byte < 0x80)
      return take(value, result, 4);
    byte = p[4];
    result |= (byte & 0x7f) << 28;
    if (byte < 0x80)
      return take(value, result, 5);
    return long_varint(value, result);
  }

  bool take(std::uint64_t& value, std::uint64_t result, int length) {
    value = result;
    at_ += length;
    return true;
  }

  // Bytes six to ten of a varint whose first five are in `result`.
  bool long_varint(std::uint64_t& value, std::uint64_t result) {
    for (int index = 5; index < 10; ++index) {
      const std::uint64_t byte = at_[index];
      result |= (byte & 0x7f) << (7 * index);
      if (byte < 0x80) {
        if (index == 9 && byte > 1)
          return false;
        return take(value, result, index + 1);
      }
    }
    return false;
  }

  bool bounded_varint(std::uint64_t& value) {
    std::uint64_t result = 0;
    for (int index = 0; index < 10 && at_ + index != end_; ++index) {
      const std::uint64_t byte = at_[index];
      result |= (byte & 0x7f) << (7 * index);
      if (byte < 0x80) {
        if (index == 9 && byte > 1)
          return false;
        return take(value, result, index + 1);
      }
    }
    return false;
  }

  // Little-endian on the wire, as on every host the terminal runs on.
  bool fixed(std::uint64_t& value, std::ptrdiff_t width) {
    static_assert(std::endian::native == std::endian::little);
    if (end_ - at_ < width)
      return false;
    if (width == 8) {
      std::memcpy(&value, at_, 8);
    } else {
      std::uint32_t bits = 0;
      std::memcpy(&bits, at_, 4);
      value = bits;
    }
    at_ += width;
    return true;
  }

  // Null when the group is malformed.
  [[gnu::noinline]] static const std::uint8_t* skip_group(const std::uint8_t* at, const std::uint8_t* end,
                                                          FieldKey key) {
    WireReader reader({at, end});
    if (!reader.skip(key))
      return nullptr;
    return at + reader.position();
  }

  const std::uint8_t* at_;
  const std::uint8_t* end_;
};

}  // namespace torvelane::rithmic_protocol::detail
