// Protobuf wire format at the level of single fields: a reader that walks a
// message key by key and a varint writer. Shared by every hand-written
// message codec (R|Protocol frames, the workspace state file) so that all of
// them refuse malformed input by the same rules. The reader never allocates
// and hands out views into the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"

namespace torvelane::rithmic_protocol {

enum class WireType : std::uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

std::string_view wire_type_name(WireType type);

enum class WireErrorKind : std::uint8_t {
  // Empty where a varint is expected, cut off inside one, longer than ten
  // bytes, or a tenth byte above 1 (a value past 64 bits).
  InvalidVarint,
  // A key past 32 bits; `value` holds it.
  InvalidKeyValue,
  // Wire type 6 or 7; `value` holds it.
  InvalidWireTypeValue,
  // Field number 0; `value` holds it.
  InvalidTagValue,
  // A known field with another wire type than its own; `actual`, `expected`.
  WrongWireType,
  // A length, fixed-width value or skip that runs past the input.
  BufferUnderflow,
  InvalidUtf8,
  // A nested run whose last field ends past the run's length.
  DelimitedLengthExceeded,
  // An end-group key outside a group or closing another group's number.
  UnexpectedEndGroup,
  // Groups nested deeper than MAX_GROUP_DEPTH.
  RecursionLimitReached,
};

struct WireError {
  WireErrorKind kind = WireErrorKind::InvalidVarint;
  std::uint64_t value = 0;
  WireType actual = WireType::Varint;
  WireType expected = WireType::Varint;

  static WireError wrong_wire_type(WireType actual_type, WireType expected_type) {
    return {WireErrorKind::WrongWireType, 0, actual_type, expected_type};
  }

  // "invalid varint", "invalid key value: 4294967296",
  // "invalid wire type: ThirtyTwoBit (expected Varint)", "buffer underflow", ...
  std::string display() const;

  friend bool operator==(const WireError&, const WireError&) = default;
};

template <typename T>
using WireResult = foundation::Result<T, WireError>;

struct FieldKey {
  std::uint32_t number = 0;
  WireType wire_type = WireType::Varint;

  friend bool operator==(const FieldKey&, const FieldKey&) = default;
};

// How deep unknown groups may nest before a skip gives up.
inline constexpr int MAX_GROUP_DEPTH = 100;

// The end of a nested length-delimited run, from WireReader::enter_nested.
struct NestedLimit {
  std::size_t end = 0;
};

// Reads one message's fields in order. Every read either consumes exactly one
// item or fails without a usable position; callers stop at the first failure.
class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool at_end() const { return position_ == bytes_.size(); }
  std::size_t position() const { return position_; }
  std::size_t remaining() const { return bytes_.size() - position_; }

  WireResult<FieldKey> read_key();
  // One-byte varints, most keys and small values, take the inline path.
  WireResult<std::uint64_t> read_varint() {
    if (position_ < bytes_.size() && bytes_[position_] < 0x80)
      return std::uint64_t{bytes_[position_++]};
    return read_long_varint();
  }
  WireResult<std::uint64_t> read_fixed64();
  WireResult<double> read_double();
  // The length varint, then a view of that many bytes.
  WireResult<std::span<const std::uint8_t>> read_length_delimited();
  // A length-delimited run that must be well-formed UTF-8.
  WireResult<std::string_view> read_string();

  // Skips the value of a field whose key was just read; unknown groups are
  // skipped to their matching end-group key.
  WireResult<void> skip(FieldKey key);

  // For nested messages and packed runs: reads the length and returns where
  // the run ends. Fields are read until at(limit) and finish_nested checks
  // that the last of them did not run past the end.
  WireResult<NestedLimit> enter_nested();
  bool before(NestedLimit limit) const { return position_ < limit.end; }
  WireResult<void> finish_nested(NestedLimit limit) const;

 private:
  WireResult<std::uint64_t> read_long_varint();
  WireResult<void> skip_group(std::uint32_t number, int depth);
  WireResult<void> skip_value(FieldKey key, int depth);

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// A known field's key must carry its own wire type.
inline WireResult<void> expect_wire_type(FieldKey key, WireType expected) {
  if (key.wire_type != expected)
    return foundation::fail(WireError::wrong_wire_type(key.wire_type, expected));
  return {};
}

// Appends `value` as a base-128 varint (1 to 10 bytes), growing the buffer.
void encode_varint(std::uint64_t value, std::vector<std::uint8_t>& buffer);

}  // namespace torvelane::rithmic_protocol
