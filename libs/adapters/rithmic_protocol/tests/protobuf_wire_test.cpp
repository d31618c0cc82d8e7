/*
 * Drives the wire codec with hand-written hex, from single varints up to nested groups and packed
 * runs. Values are read from the front of a byte buffer by a WireReader, which moves its position
 * as it goes, so the order of calls matters: a key is read before its value is skipped, and a
 * nested run is entered, read up to its limit and then finished. Failures come back as a
 * WireError, compared by kind or by display text. Byte strings come from from_hex or, for longer
 * frames, from FrameBuilder.
 */
#include "rithmic_protocol/protobuf_wire.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

#include "wire_test_support.hpp"

namespace torvelane::rithmic_protocol {
namespace {

using testing::Bytes;
using testing::from_hex;
using testing::to_hex;

TEST(EncodeVarint, AppendsBaseOneTwentyEightGroupsLowestFirst) {
  struct Case {
    std::uint64_t value;
    std::string_view hex;
  };
  // Seven bits go into a byte, lowest first, with the top bit set while more follow. 300 is 2 *
  // 128 + 44, so 44 with the top bit gives AC and the 2 follows as 02. Bit 63 needs a tenth byte,
  // since nine bytes hold only bits 0 to 62.
  constexpr Case kCases[] = {
      {0, "00"},
      {1, "01"},
      {127, "7F"},
      {128, "80 01"},
      {300, "AC 02"},
      {154467u << 3, "98 B6 4B"},
      {std::uint64_t{1} << 63, "80 80 80 80 80 80 80 80 80 01"},
      {std::numeric_limits<std::uint64_t>::max(), "FF FF FF FF FF FF FF FF FF 01"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    // The leading AA shows that encoding appends to the buffer and leaves what is already there.
    std::vector<std::uint8_t> buffer = {0xAA};
    encode_varint(c.value, buffer);
    EXPECT_EQ(to_hex(buffer), "AA " + std::string(c.hex));

    WireReader reader(std::span<const std::uint8_t>(buffer).subspan(1));
    auto decoded = reader.read_varint();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, c.value);
    EXPECT_TRUE(reader.at_end());
  }
}

TEST(WireReader, RefusesMalformedVarints) {
  struct Case {
    std::string_view name;
    std::string_view hex;
  };
  // Nine bytes carry 63 bits, so the tenth can add only bit 63: a value of 2 there would need a
  // 65th bit. Input that ends while the continuation bit is set gives the same error as too many
  // bytes.
  constexpr Case kCases[] = {
      {"empty", ""},
      {"cut off after a continuation byte", "80"},
      {"cut off after nine bytes", "FF FF FF FF FF FF FF FF FF"},
      {"tenth byte above 1", "FF FF FF FF FF FF FF FF FF 02"},
      {"eleven bytes", "80 80 80 80 80 80 80 80 80 80 00"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = from_hex(c.hex);
    WireReader reader(bytes);
    auto value = reader.read_varint();
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().kind, WireErrorKind::InvalidVarint);
    EXPECT_EQ(value.error().display(), "invalid varint");
  }
}

TEST(WireReader, ReadsKeysAndRefusesImpossibleOnes) {
  {
    // The bytes decode to 1235736. Its low three bits are 0, the varint wire type, and the rest
    // shifted down by three is 154467.
    const Bytes bytes = from_hex("98 B6 4B");
    WireReader reader(bytes);
    auto key = reader.read_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, (FieldKey{154467, WireType::Varint}));
  }
  struct Case {
    std::string_view name;
    Bytes bytes;
    WireErrorKind kind;
    std::string_view text;
  };
  // A key is the field number times 8 plus the wire type: 0E is 14, field 1 with type 6, and 0F is
  // field 1 with type 7. 2^32 is the first key value that no longer fits 32 bits.
  const Case kCases[] = {
      {"key past 32 bits", testing::varint_bytes(std::uint64_t{1} << 32), WireErrorKind::InvalidKeyValue,
       "invalid key value: 4294967296"},
      {"wire type 6", from_hex("0E"), WireErrorKind::InvalidWireTypeValue, "invalid wire type value: 6"},
      {"wire type 7", from_hex("0F"), WireErrorKind::InvalidWireTypeValue, "invalid wire type value: 7"},
      {"field number 0", from_hex("00"), WireErrorKind::InvalidTagValue, "invalid tag value: 0"},
      {"cut-off key", from_hex("98 B6"), WireErrorKind::InvalidVarint, "invalid varint"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WireReader reader(c.bytes);
    auto key = reader.read_key();
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind, c.kind);
    EXPECT_EQ(key.error().display(), c.text);
  }
}

TEST(WireReader, RefusesValuesThatRunPastTheInput) {
  {
    // The length says five bytes, but only four follow.
    const Bytes bytes = from_hex("05 61 62 63 64");
    WireReader reader(bytes);
    auto run = reader.read_length_delimited();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().display(), "buffer underflow");
  }
  {
    // A length near 2^64 must not wrap around the position arithmetic.
    const Bytes bytes = from_hex("FF FF FF FF FF FF FF FF FF 01 61");
    // The length is 2^64 - 1 and the position after it is 10, so their 64-bit sum would wrap to 9
    // and seem to lie inside the input.
    WireReader reader(bytes);
    EXPECT_EQ(reader.read_length_delimited().error().kind, WireErrorKind::BufferUnderflow);
  }
  {
    const Bytes bytes = from_hex("01 02 03 04 05 06 07");
    WireReader reader(bytes);
    EXPECT_EQ(reader.read_fixed64().error().kind, WireErrorKind::BufferUnderflow);
  }
  // These are field 1 as a fixed 64-bit value, a fixed 32-bit value and a run of three bytes, each
  // with too few bytes behind its key. The key itself reads well, so the failure has to come from
  // skip.
  for (const std::string_view hex : {"09 01 02 03", "0D 01 02", "0A 03 61"}) {
    SCOPED_TRACE(hex);
    const Bytes bytes = from_hex(hex);
    WireReader reader(bytes);
    auto key = reader.read_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(reader.skip(*key).error().kind, WireErrorKind::BufferUnderflow);
  }
}

TEST(WireReader, ReadsDoublesLittleEndian) {
  // Read lowest byte first this is 0x404E000000000000: exponent 5 and fraction 1.875, so 1.875 *
  // 32 = 60.
  const Bytes bytes = from_hex("00 00 00 00 00 00 4E 40");
  WireReader reader(bytes);
  EXPECT_EQ(reader.read_double().value(), 60.0);
  EXPECT_TRUE(reader.at_end());
}

TEST(WireReader, StringsMustBeUtf8) {
  struct Case {
    std::string_view name;
    std::string_view hex;
    bool valid;
  };
  // The first byte is the length. C0 AF spells a slash in two bytes where one is enough, ED A0 80
  // is U+D800, and E2 82 lacks the third byte that E2 announces.
  constexpr Case kCases[] = {
      {"ascii", "03 61 62 63", true},
      {"no-break space", "02 C2 A0", true},
      {"empty", "00", true},
      {"lone continuation byte", "01 80", false},
      {"overlong slash", "02 C0 AF", false},
      {"surrogate", "03 ED A0 80", false},
      {"cut-off sequence", "02 E2 82", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = from_hex(c.hex);
    WireReader reader(bytes);
    auto text = reader.read_string();
    ASSERT_EQ(text.has_value(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(text.error().display(), "invalid string value: data is not UTF-8 encoded");
    }
  }
}

// Builds depth start keys of field 7, one varint field inside the innermost group, then as many
// end keys, so the groups nest rather than follow one another.
Bytes nested_groups(int depth) {
  testing::FrameBuilder frame;
  for (int level = 0; level < depth; ++level)
    frame.key(7, 3);
  frame.varint(9, 1);
  for (int level = 0; level < depth; ++level)
    frame.key(7, 4);
  return frame.bytes();
}

TEST(WireReader, SkipsGroupsToTheirMatchingEndUpToTheDepthLimit) {
  {
    const Bytes bytes = nested_groups(MAX_GROUP_DEPTH);
    WireReader reader(bytes);
    auto key = reader.read_key();
    ASSERT_TRUE(key);
    // The outermost start key is already consumed, so skip begins inside that group and must also
    // take its end key to reach the end of input.
    ASSERT_TRUE(reader.skip(*key));
    EXPECT_TRUE(reader.at_end());
  }
  {
    const Bytes bytes = nested_groups(MAX_GROUP_DEPTH + 1);
    WireReader reader(bytes);
    auto key = reader.read_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(reader.skip(*key).error().kind, WireErrorKind::RecursionLimitReached);
  }
  struct Case {
    std::string_view name;
    Bytes bytes;
    WireErrorKind kind;
  };
  // In the last case the group's only field is skipped and the input then ends where another key
  // should start, so the error is that of an empty varint.
  const Case kCases[] = {
      {"end group of another number", testing::FrameBuilder().key(7, 3).key(8, 4).bytes(),
       WireErrorKind::UnexpectedEndGroup},
      {"end group outside a group", testing::FrameBuilder().key(7, 4).bytes(),
       WireErrorKind::UnexpectedEndGroup},
      {"group never closed", testing::FrameBuilder().key(7, 3).varint(1, 5).bytes(),
       WireErrorKind::InvalidVarint},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WireReader reader(c.bytes);
    auto key = reader.read_key();
    ASSERT_TRUE(key);
    auto skipped = reader.skip(*key);
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error().kind, c.kind);
  }
}

TEST(WireReader, NestedRunsEndExactlyAtTheirLength) {
  {
    // A packed run of 1, 300 and 2.
    const Bytes bytes = from_hex("04 01 AC 02 02");
    WireReader reader(bytes);
    auto limit = reader.enter_nested();
    ASSERT_TRUE(limit);
    std::vector<std::uint64_t> values;
    while (reader.before(*limit))
      values.push_back(reader.read_varint().value());
    EXPECT_TRUE(reader.finish_nested(*limit));
    EXPECT_EQ(values, (std::vector<std::uint64_t>{1, 300, 2}));
  }
  {
    // The run claims two bytes, but its second varint takes one more.
    const Bytes bytes = from_hex("02 01 AC 02");
    WireReader reader(bytes);
    auto limit = reader.enter_nested();
    ASSERT_TRUE(limit);
    while (reader.before(*limit))
      ASSERT_TRUE(reader.read_varint());
    auto finished = reader.finish_nested(*limit);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().display(), "delimited length exceeded");
  }
  {
    const Bytes bytes = from_hex("05 01");
    WireReader reader(bytes);
    EXPECT_EQ(reader.enter_nested().error().kind, WireErrorKind::BufferUnderflow);
  }
}

TEST(WireError, NamesBothWireTypesOfAMismatch) {
  // The wire type that was found comes first, the expected one second.
  EXPECT_EQ(WireError::wrong_wire_type(WireType::ThirtyTwoBit, WireType::Varint).display(),
            "invalid wire type: ThirtyTwoBit (expected Varint)");
  EXPECT_EQ(
      expect_wire_type(FieldKey{1, WireType::LengthDelimited}, WireType::SixtyFourBit).error().display(),
      "invalid wire type: LengthDelimited (expected SixtyFourBit)");
  EXPECT_TRUE(expect_wire_type(FieldKey{1, WireType::StartGroup}, WireType::StartGroup));
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
