/*
 * Checks the first stage of inbound decoding: finding a frame's template id and choosing a decoder
 * by it. decode_template_id walks the entire frame, so a later id replaces an earlier one and a
 * malformed field anywhere makes it fail. enter_inbound_decoder compares the id with those a
 * decoder owns, and decode_inbound_frame applies the size limit and dispatches. The tests use raw
 * hex where exact bytes matter and FrameBuilder elsewhere.
 */
#include "rithmic_protocol/envelope.hpp"

#include <gtest/gtest.h>

#include <array>

#include "rithmic_protocol/inbound_dispatch.hpp"
#include "wire_test_support.hpp"

namespace torvelane::rithmic_protocol {
namespace {

using testing::Bytes;
using testing::FrameBuilder;
using testing::from_hex;
using Kind = RithmicProtocolErrorKind;
using Error = RithmicProtocolError;

TEST(DecodeTemplateId, ReadsTheTemplateFieldAndSkipsEverythingElse) {
  struct Case {
    std::string_view name;
    Bytes frame;
    std::int32_t id;
  };
  // 98 B6 4B is the varint 1235736, which is 154467 shifted left by 3 with wire type 0; the byte
  // after it is the id. Without that field the id is 0, not an error. Keys 3 and 4 on field 4 open
  // and close a group, which must be skipped along with its content. 2^32 + 11 keeps its low 32
  // bits, 11.
  const Case kCases[] = {
      {"empty frame", {}, 0},
      {"template id alone", from_hex("98 B6 4B 0A"), 10},
      {"other fields only", FrameBuilder().string(132766, "0").bytes(), 0},
      {"last occurrence wins", FrameBuilder().template_id(19).template_id(11).bytes(), 11},
      {"every wire type skipped",
       FrameBuilder()
           .varint(1, 300)
           .fixed64(2, 7)
           .string(3, "text")
           .key(4, 3)
           .varint(5, 1)
           .key(4, 4)
           .fixed32(6, 9)
           .template_id(101)
           .bytes(),
       101},
      {"value truncated to 32 bits", FrameBuilder().varint(154467, (std::uint64_t{1} << 32) + 11).bytes(),
       11},
      {"negative id sign-extended", FrameBuilder().template_id(-1).bytes(), -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto id = decode_template_id(c.frame);
    ASSERT_TRUE(id) << id.error().display();
    EXPECT_EQ(*id, c.id);
  }
}

TEST(DecodeTemplateId, FailsOnAnyMalformedField) {
  struct Case {
    std::string_view name;
    Bytes frame;
    WireErrorKind kind;
  };
  // 8B has its continuation bit set but nothing follows. 0F is field 1 with wire type 7, which
  // does not exist, and 0A 05 61 promises five bytes but holds one. In the rows where a valid id
  // 11 comes first, the fault behind it must still fail the call.
  const Case kCases[] = {
      {"template id length-delimited", FrameBuilder().string(154467, "\x0B").bytes(),
       WireErrorKind::WrongWireType},
      {"template id fixed64", FrameBuilder().fixed64(154467, 11).bytes(), WireErrorKind::WrongWireType},
      {"truncated template id", from_hex("98 B6 4B 8B"), WireErrorKind::InvalidVarint},
      {"malformed field after the id", FrameBuilder().template_id(11).raw(from_hex("0F")).bytes(),
       WireErrorKind::InvalidWireTypeValue},
      {"string past the end", FrameBuilder().template_id(11).raw(from_hex("0A 05 61")).bytes(),
       WireErrorKind::BufferUnderflow},
      {"field number 0", from_hex("00 01"), WireErrorKind::InvalidTagValue},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto id = decode_template_id(c.frame);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().kind, c.kind);
  }
}

// A frame of exactly `size` bytes: the template id, then one unknown
// length-delimited field padding it out.
Bytes padded_frame(std::int32_t template_id, std::size_t size) {
  FrameBuilder frame;
  frame.template_id(template_id).string(132766, "0");
  const std::size_t head = frame.bytes().size() + 1 + 3;  // key of field 1, a three-byte length
  // For id 13 and the 1,048,576-byte limit, the head is 4 + 5 + 4 = 13 bytes, leaving 1,048,563.
  // The filler must lie between 16,384 and 2,097,151, or its length would not take the three bytes
  // counted above.
  const std::size_t filler = size - head;
  frame.key(1, 2).raw(testing::varint_bytes(filler));
  Bytes bytes = frame.bytes();
  // Appends exactly the filler bytes just declared, so the last field ends where the frame ends.
  bytes.resize(size, 'x');
  return bytes;
}

TEST(InboundDecoderEntry, AcceptsFramesUpToOneMebibyte) {
  const Bytes largest = padded_frame(13, MAX_MESSAGE_BYTES);
  ASSERT_EQ(largest.size(), MAX_MESSAGE_BYTES);
  auto decoded = decode_inbound_frame(largest);
  ASSERT_TRUE(decoded) << decoded.error().debug();

  // One byte more fails before anything is parsed, whatever the bytes are.
  const Bytes too_large(MAX_MESSAGE_BYTES + 1, 0xFF);
  auto refused = decode_inbound_frame(too_large);
  ASSERT_FALSE(refused);
  // The actual size comes first and the limit second.
  EXPECT_EQ(refused.error(), Error::frame_too_large(1'048'577, 1'048'576));
}

TEST(InboundDecoderEntry, ReportsUnreadableIdsAsDecodeAndForeignIdsAsUnsupported) {
  // An id that cannot be read becomes Decode, without the wire error's own kind. A readable id
  // missing from this list, such as 15, becomes unsupported and is named in the error.
  constexpr std::array<std::int32_t, 2> owned = {11, 13};
  EXPECT_EQ(enter_inbound_decoder(from_hex("98 B6 4B 0B"), owned).value(), 11);
  EXPECT_EQ(enter_inbound_decoder(FrameBuilder().string(154467, "\x0B").bytes(), owned).error(),
            Error::of(Kind::Decode));
  EXPECT_EQ(enter_inbound_decoder(from_hex("98 B6 4B 0F"), owned).error(), Error::unsupported_template(15));
}

TEST(InboundDispatch, FramesNoDecoderOwnsEndAsUnsupportedTemplate) {
  struct Case {
    std::string_view name;
    Bytes frame;
    std::int32_t id;
  };
  // The empty frame is not a decode error: its absent id reads as 0, and no decoder owns 0.
  const Case kCases[] = {
      {"empty frame", {}, 0},
      {"an outbound reference-data request", from_hex("98 B6 4B 0E"), 14},
      {"unknown id", FrameBuilder().template_id(999).bytes(), 999},
      {"an outbound login", from_hex("98 B6 4B 0A"), 10},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_inbound_frame(c.frame);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), Error::unsupported_template(c.id));
  }
}

TEST(InboundDispatch, TheLastTemplateIdDecidesTheDecoder) {
  // If the first id decided, 19 would select the decoder; the login response expected below
  // belongs to 11.
  const Bytes frame = FrameBuilder().template_id(19).template_id(11).string(132766, "1036").bytes();
  auto decoded = decode_inbound_frame(frame);
  ASSERT_TRUE(decoded) << decoded.error().debug();
  const auto& control = std::get<ControlResponse>(*decoded);
  EXPECT_EQ(control, (ControlResponse{ControlResponse::Login{std::nullopt, false}}));
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
