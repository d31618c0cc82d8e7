/*
 * Pins down which wire frames decode_control_response accepts, what it returns for them and which
 * error it gives for the rest. Frames are built field by field with FrameBuilder or taken from hex
 * text, then decoded directly or through the helpers decoded and refused. Results are compared
 * whole with an expected ControlResponse or RithmicProtocolError. Taken together the cases show an
 * order of work: the template id picks the message, that message's own fields are read off the
 * wire, and the rules on counts, texts, codes and ranges are applied to what was read.
 */
#include "rithmic_protocol/control_response.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "detail/field_ids.hpp"
#include "wire_test_support.hpp"

namespace torvelane::rithmic_protocol {
namespace {

namespace field = rithmic_protocol::detail::field;

using testing::Bytes;
using testing::FrameBuilder;
using testing::from_hex;
using Kind = RithmicProtocolErrorKind;
using Error = RithmicProtocolError;

// EXPECT_TRUE records a failure without leaving the function, so there has to be something to
// return: a default ControlResponse stands in and the test goes on. The streamed error().debug()
// is evaluated just when the expectation fails, so a good response never has its error read.
ControlResponse decoded(const Bytes& frame) {
  auto response = decode_control_response(frame);
  EXPECT_TRUE(response) << response.error().debug();
  return response ? *response : ControlResponse{};
}

// Mirror of decoded for frames that must fail. If the frame decodes after all, the failure is
// recorded and KitUnavailable is returned, a kind no test here expects, so the caller's comparison
// fails too instead of matching by chance.
Error refused(const Bytes& frame) {
  auto response = decode_control_response(frame);
  EXPECT_FALSE(response);
  return response ? Error::of(Kind::KitUnavailable) : response.error();
}

// An empty optional leaves the field out of the frame altogether, which is a different case from
// sending an empty string or 0.0. The fixed rp_code "0" marks the login as successful, and that is
// what switches the version and interval checks on.
FrameBuilder login_frame(std::optional<std::string_view> version, std::optional<double> interval) {
  FrameBuilder frame;
  frame.template_id(11).string(field::RP_CODE, "0");
  if (version)
    frame.string(field::TEMPLATE_VERSION, *version);
  if (interval)
    frame.double_value(field::HEARTBEAT_INTERVAL, *interval);
  return frame;
}

// The bytes are written out rather than built, so a wrong number in the field constants shows up
// here. Frames made with FrameBuilder take their keys from those same constants.
TEST(ControlResponseLogin, DecodesARecordedSuccessfulLogin) {
  // template_id 11, rp_code "0", unique_user_id, fcm_id, country_code,
  // heartbeat_interval 60.0 and template_version "3.9".
  const Bytes frame = from_hex(
      "98 B6 4B 0B F2 E9 40 01 30 A2 F5 4A 05 75 2D 31 32 33 EA 99 4B 04 54 45 53 54 C2 C5 4B 02 55 53 "
      "89 82 4B 00 00 00 00 00 00 4E 40 92 82 4B 03 33 2E 39");
  // The user id, fcm id and country code are in the frame but leave no trace in the result: Login
  // carries the interval and the success flag.
  EXPECT_EQ(decoded(frame), (ControlResponse{ControlResponse::Login{60.0, true}}));
}

// A version is accepted when it is made of digits and full stops, has at least one digit and is at
// most 32 bytes long. A missing version and a badly formed one give the same
// TemplateVersionMismatch.
TEST(ControlResponseLogin, ASuccessfulLoginNeedsAWellFormedTemplateVersion) {
  struct Case {
    std::string_view name;
    std::optional<std::string> version;
    bool accepted;
  };
  // The two strings of nines differ in length alone: 32 bytes pass and 33 do not. "..." uses
  // allowed characters but has no digit, and "3.9 " shows that a trailing space is not trimmed
  // away before the check.
  const Case kCases[] = {
      {"3.9", "3.9", true},
      {"3.10.1", "3.10.1", true},
      {"digits only", "4", true},
      {"32 bytes", std::string(32, '9'), true},
      {"letter in front", "v3.9", false},
      {"full stops only", "...", false},
      {"empty", "", false},
      {"33 digits", std::string(33, '9'), false},
      {"space", "3.9 ", false},
      {"absent", std::nullopt, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The interval stays at a valid 60.0, so the version alone decides the outcome.
    auto frame = login_frame(c.version, 60.0);
    auto response = decode_control_response(frame.bytes());
    if (c.accepted) {
      ASSERT_TRUE(response) << response.error().debug();
      EXPECT_EQ(*response, (ControlResponse{ControlResponse::Login{60.0, true}}));
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error(), Error::of(Kind::TemplateVersionMismatch));
    }
  }
}

// The interval must be above 0 and no more than 300 seconds. Callers can therefore use the
// interval of a successful login as a positive, finite number.
TEST(ControlResponseLogin, ASuccessfulLoginNeedsAnIntervalUpToFiveMinutes) {
  struct Case {
    std::string_view name;
    std::optional<double> interval;
    bool accepted;
  };
  // 300.0 passes and 300.0000001 fails, so the upper bound is included. The smallest subnormal
  // passes, so the lower bound is zero itself and not some small threshold, while -0.0 compares
  // equal to 0.0 and is refused. NaN makes every ordering comparison false: a check written as
  // "refuse if x <= 0 or x > 300" would let it through, which this row guards against.
  const Case kCases[] = {
      {"300.0", 300.0, true},
      {"0.5", 0.5, true},
      {"smallest subnormal", std::numeric_limits<double>::denorm_min(), true},
      {"300.0000001", 300.0000001, false},
      {"0.0", 0.0, false},
      {"-0.0", -0.0, false},
      {"-5.0", -5.0, false},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), false},
      {"infinity", std::numeric_limits<double>::infinity(), false},
      {"absent", std::nullopt, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto frame = login_frame("3.9", c.interval);
    auto response = decode_control_response(frame.bytes());
    if (c.accepted) {
      ASSERT_TRUE(response) << response.error().debug();
      // The value comes back exactly as sent, without rounding, even for the subnormal case.
      EXPECT_EQ(*response, (ControlResponse{ControlResponse::Login{c.interval, true}}));
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error(), Error::of(Kind::InvalidHeartbeat));
    }
  }
}

// With an error code in rp_code, the version text and the interval's range are not judged, so the
// caller learns that the login was refused instead of getting a version or heartbeat error.
TEST(ControlResponseLogin, ARefusedLoginSkipsTheVersionAndIntervalChecks) {
  const Bytes with_bad_fields = FrameBuilder()
                                    .template_id(11)
                                    .string(field::RP_CODE, "1036")
                                    .string(field::RP_CODE, "permission denied")
                                    .string(field::TEMPLATE_VERSION, "garbage")
                                    .double_value(field::HEARTBEAT_INTERVAL, -1.0)
                                    .bytes();
  // The interval of a refused login is passed on as received, here -1.0. Code that uses it has to
  // look at the success flag first, since the range is guaranteed for successful logins alone.
  EXPECT_EQ(decoded(with_bad_fields), (ControlResponse{ControlResponse::Login{-1.0, false}}));

  // With neither field sent, the interval stays empty instead of turning into zero or an error.
  const Bytes bare = FrameBuilder().template_id(11).string(field::RP_CODE, "1036").bytes();
  EXPECT_EQ(decoded(bare), (ControlResponse{ControlResponse::Login{std::nullopt, false}}));
}

// Follows the protobuf rule for non-repeated fields. The first version "bad" and the first
// interval 900.0 would each be refused if judged on arrival, so the content checks must wait until
// the whole frame has been read and then see just "3.9" and 30.0.
TEST(ControlResponseLogin, TheLastOccurrenceOfASingleFieldWins) {
  const Bytes frame = FrameBuilder()
                          .template_id(11)
                          .string(field::RP_CODE, "0")
                          .string(field::TEMPLATE_VERSION, "bad")
                          .double_value(field::HEARTBEAT_INTERVAL, 900.0)
                          .string(field::TEMPLATE_VERSION, "3.9")
                          .double_value(field::HEARTBEAT_INTERVAL, 30.0)
                          .bytes();
  EXPECT_EQ(decoded(frame), (ControlResponse{ControlResponse::Login{30.0, true}}));

  // An earlier occurrence is still read, so it must be well-formed.
  const Bytes mistyped = FrameBuilder()
                             .template_id(11)
                             .string(field::RP_CODE, "0")
                             .varint(field::TEMPLATE_VERSION, 1)
                             .string(field::TEMPLATE_VERSION, "3.9")
                             .double_value(field::HEARTBEAT_INTERVAL, 30.0)
                             .bytes();
  // The first version has the wrong wire type, which is a fault of reading and gives Decode. A
  // string with bad content in the same place is simply replaced by the later one, as in the frame
  // above.
  EXPECT_EQ(refused(mistyped), Error::of(Kind::Decode));
}

// Success is the single entry "0" and nothing else. Otherwise the first entry must be a non-zero
// decimal number that fits 32 unsigned bits, with an optional plus sign and leading zeros, and up
// to seven detail texts may follow it.
TEST(ControlResponseCodes, AcceptsTheSuccessCodeOrAnErrorCodeWithDetails) {
  struct Case {
    std::string_view name;
    std::vector<std::string> rp_code;
    std::optional<bool> success;  // absent: ResponseCodeShape
  };
  // "007" is accepted as 7, but "00" is refused: its value is zero, so it is no error code, and it
  // is not the exact text "0" either. 4294967295 is 2^32 - 1 and passes, while one more overflows.
  // One code with seven details makes eight entries, the longest list allowed, and a ninth entry
  // fails even when it repeats "0".
  const Case kCases[] = {
      {"success", {"0"}, true},
      {"error code alone", {"5"}, false},
      {"signed error code with a detail", {"+5", "detail"}, false},
      {"error code with seven details", {"7", "a", "b", "c", "d", "e", "f", "g"}, false},
      {"largest code", {"4294967295"}, false},
      {"leading zeros", {"007"}, false},
      {"empty list", {}, std::nullopt},
      {"success followed by a detail", {"0", "detail"}, std::nullopt},
      {"zero written twice", {"00"}, std::nullopt},
      {"negative", {"-1"}, std::nullopt},
      {"lone plus sign", {"+"}, std::nullopt},
      {"empty code", {""}, std::nullopt},
      {"letters", {"E12"}, std::nullopt},
      {"code past 32 bits", {"4294967296"}, std::nullopt},
      {"nine entries", {"7", "a", "b", "c", "d", "e", "f", "g", "h"}, std::nullopt},
      {"nine success codes", std::vector<std::string>(9, "0"), std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FrameBuilder frame;
    // Template 13 decodes to Logout, which holds the success flag alone, so nothing but the code
    // list can affect the outcome.
    frame.template_id(13);
    // For the empty list this loop writes nothing, so the frame has no rp_code field at all. That
    // gives ResponseCodeShape and is not taken as success.
    for (const std::string& code : c.rp_code)
      frame.string(field::RP_CODE, code);
    auto response = decode_control_response(frame.bytes());
    if (c.success) {
      ASSERT_TRUE(response) << response.error().debug();
      EXPECT_EQ(*response, (ControlResponse{ControlResponse::Logout{*c.success}}));
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error(), Error::of(Kind::ResponseCodeShape));
    }
  }
}

// Covers the limits on the texts around a code: at most two user messages, none empty or with
// control characters, and the same content rules for details. Each error names the field it
// concerns, and the name differs between the code itself (rp_code) and the texts after it
// (rp_code_detail).
TEST(ControlResponseCodes, ChecksUserMessagesFirstAndTheDetailTexts) {
  struct Case {
    std::string_view name;
    std::vector<std::string> user_msg;
    std::vector<std::string> rp_code;
    Error error;
  };
  // The second row breaks two rules at once, three messages and no code, and the user_msg error
  // must win. The last row is 1 + 300 + 1 = 302 bytes long yet its value is just 5, so it would
  // pass as a number; the 256-byte limit has to stop it first.
  const Case kCases[] = {
      {"three user messages", {"a", "b", "c"}, {"0"}, Error::repeated_field_limit("user_msg", 2)},
      {"three user messages before the code shape",
       {"a", "b", "c"},
       {},
       Error::repeated_field_limit("user_msg", 2)},
      {"empty user message", {""}, {"0"}, Error::named(Kind::EmptyField, "user_msg")},
      {"user message with a newline", {"a\nb"}, {"0"}, Error::named(Kind::ControlCharacter, "user_msg")},
      {"empty detail", {}, {"3", ""}, Error::named(Kind::EmptyField, "rp_code_detail")},
      {"detail with a tab", {}, {"3", "a\tb"}, Error::named(Kind::ControlCharacter, "rp_code_detail")},
      {"long detail", {}, {"3", std::string(257, 'x')}, Error::field_too_long("rp_code_detail", 256)},
      {"code padded past 256 bytes",
       {},
       {"+" + std::string(300, '0') + "5"},
       Error::field_too_long("rp_code", 256)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FrameBuilder frame;
    frame.template_id(101);
    for (const std::string& text : c.user_msg)
      frame.string(field::USER_MSG, text);
    for (const std::string& code : c.rp_code)
      frame.string(field::RP_CODE, code);
    EXPECT_EQ(refused(frame.bytes()), c.error);
  }
  // Two messages are the most allowed. They are checked but not returned, as MarketDataUpdate
  // carries the flag alone.
  const Bytes two_messages = FrameBuilder()
                                 .template_id(101)
                                 .string(field::USER_MSG, "a")
                                 .string(field::USER_MSG, "b")
                                 .string(field::RP_CODE, "0")
                                 .bytes();
  EXPECT_EQ(decoded(two_messages), (ControlResponse{ControlResponse::MarketDataUpdate{true}}));
}

// The two time fields must be both present or both absent. When present, ssboe must not be
// negative and usecs must lie in 0 to 999,999, so 1,000,000 is the first value refused at the top.
TEST(ControlResponseHeartbeat, TimeFieldsComeTogetherAndInRange) {
  struct Case {
    std::string_view name;
    std::optional<std::int32_t> ssboe;
    std::optional<std::int32_t> usecs;
    bool accepted;
  };
  // "both zero" and "neither" are kept apart: a zero that was sent is a value and comes back as 0,
  // while a field not sent comes back empty. Code that treats 0 as absent would break the first of
  // these.
  const Case kCases[] = {
      {"neither", std::nullopt, std::nullopt, true},
      {"both", 1'765'000'000, 999'999, true},
      {"both zero", 0, 0, true},
      {"ssboe alone", 1'765'000'000, std::nullopt, false},
      {"usecs alone", std::nullopt, 5, false},
      {"usecs one second", 1'765'000'000, 1'000'000, false},
      {"usecs negative", 1'765'000'000, -1, false},
      {"ssboe negative", -1, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FrameBuilder frame;
    frame.template_id(19).string(field::RP_CODE, "0");
    // Tests whether the optional holds a value, not whether that value is non-zero, so an explicit
    // 0 is still written to the frame.
    if (c.ssboe)
      frame.int32(field::SSBOE, *c.ssboe);
    if (c.usecs)
      frame.int32(field::USECS, *c.usecs);
    auto response = decode_control_response(frame.bytes());
    if (c.accepted) {
      ASSERT_TRUE(response) << response.error().debug();
      EXPECT_EQ(*response, (ControlResponse{ControlResponse::Heartbeat{c.ssboe, c.usecs, true}}));
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error(), Error::of(Kind::InvalidHeartbeat));
    }
  }
}

// Names are collected in wire order even when other fields stand between them.
TEST(ControlResponseSystemInfo, ReturnsTheNamesInReceivedOrder) {
  // A successful answer without any names is valid and gives an empty list.
  EXPECT_EQ(decoded(FrameBuilder().template_id(17).string(field::RP_CODE, "0").bytes()),
            (ControlResponse{ControlResponse::SystemInfo{{}, true}}));

  // Both protobuf encodings of a repeated flag appear: one varint, then a packed field holding
  // two. The explicit length 2 is needed because the packed text starts with a zero byte, where a
  // plain string literal would end. Three flags against two names also show that the counts need
  // not match, and the flags do not appear in the result.
  const Bytes frame = FrameBuilder()
                          .template_id(17)
                          .string(field::SYSTEM_NAME, "Rithmic Test")
                          .string(field::RP_CODE, "0")
                          .string(field::SYSTEM_NAME, "Rithmic Paper Trading")
                          .varint(field::HAS_AGGREGATED_QUOTES, 1)
                          .string(field::HAS_AGGREGATED_QUOTES, std::string("\x00\x01", 2))
                          .bytes();
  EXPECT_EQ(decoded(frame),
            (ControlResponse{ControlResponse::SystemInfo{{"Rithmic Test", "Rithmic Paper Trading"}, true}}));

  // The second rp_code entry is a detail text. It is accepted and dropped, leaving an empty list
  // and a false flag.
  const Bytes refused_codes =
      FrameBuilder().template_id(17).string(field::RP_CODE, "3").string(field::RP_CODE, "no systems").bytes();
  EXPECT_EQ(decoded(refused_codes), (ControlResponse{ControlResponse::SystemInfo{{}, false}}));
}

// Both repeated lists of this message stop at 64 entries, and going over is an error instead of a
// silent cut.
TEST(ControlResponseSystemInfo, LimitsTheListsToSixtyFourEntries) {
  // Builds count names and makes the one at index empty_at an empty string.
  auto with_names = [](std::size_t count, std::size_t empty_at) {
    FrameBuilder frame;
    frame.template_id(17).string(field::RP_CODE, "0");
    for (std::size_t index = 0; index < count; ++index)
      frame.string(field::SYSTEM_NAME, index == empty_at ? "" : "System " + std::to_string(index));
    return frame.bytes();
  };
  // The largest std::size_t, an index the loop never reaches, so no name is left empty.
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  auto sixty_four = decode_control_response(with_names(64, none));
  ASSERT_TRUE(sixty_four);
  const auto& info = std::get<ControlResponse::SystemInfo>(sixty_four->value);
  // ASSERT rather than EXPECT, because the next line reads index 63 and would run past the end of
  // a shorter list.
  ASSERT_EQ(info.system_names.size(), 64u);
  EXPECT_EQ(info.system_names[63], "System 63");

  EXPECT_EQ(refused(with_names(65, none)), Error::repeated_field_limit("system_info.system_name", 64));
  EXPECT_EQ(refused(with_names(64, 10)), Error::named(Kind::EmptyField, "system_name"));
  // The count is checked before any name is looked at.
  EXPECT_EQ(refused(with_names(65, 0)), Error::repeated_field_limit("system_info.system_name", 64));

  // Each 0x01 byte is a complete varint, so a packed string of n bytes holds n flags.
  auto with_flags = [](std::size_t packed, std::size_t single) {
    FrameBuilder frame;
    frame.template_id(17)
        .string(field::RP_CODE, "0")
        .string(field::HAS_AGGREGATED_QUOTES, std::string(packed, '\x01'));
    for (std::size_t index = 0; index < single; ++index)
      frame.varint(field::HAS_AGGREGATED_QUOTES, 0);
    return frame.bytes();
  };
  // Packed and single flags share one limit: 60 + 4 = 64 passes and 60 + 5 = 65 fails. Counting
  // fields instead of entries would see just six in the second frame and let it through.
  EXPECT_TRUE(decode_control_response(with_flags(60, 4)));
  EXPECT_EQ(refused(with_flags(60, 5)), Error::repeated_field_limit("system_info.has_aggregated_quotes", 64));
}

// These messages carry no data besides the code, so one table serves them. Reject goes further and
// drops the flag too: codes "0" and "1039" give the same value.
TEST(ControlResponse, SimpleAnswersCarryTheirSuccess) {
  struct Case {
    std::int32_t template_id;
    std::string_view code;
    ControlResponse expected;
  };
  const Case kCases[] = {
      {13, "0", {ControlResponse::Logout{true}}},
      {13, "9", {ControlResponse::Logout{false}}},
      {101, "0", {ControlResponse::MarketDataUpdate{true}}},
      {101, "5", {ControlResponse::MarketDataUpdate{false}}},
      {118, "0", {ControlResponse::DepthByOrderUpdates{true}}},
      {118, "7", {ControlResponse::DepthByOrderUpdates{false}}},
      {75, "0", {ControlResponse::Reject{}}},
      {75, "1039", {ControlResponse::Reject{}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.template_id);
    SCOPED_TRACE(c.code);
    EXPECT_EQ(decoded(FrameBuilder().template_id(c.template_id).string(field::RP_CODE, c.code).bytes()),
              c.expected);
  }
  // A reject is still an answer and must be well-formed.
  EXPECT_EQ(refused(FrameBuilder().template_id(75).bytes()), Error::of(Kind::ResponseCodeShape));
}

// Template 77 is recognised without looking at anything else. The frame breaks several rules that
// fail other messages: a code that is not UTF-8, a code sent as a varint, an empty message, a tab,
// and three messages where two are allowed.
TEST(ControlResponse, AForcedLogoutIsReadForItsTemplateIdAlone) {
  const Bytes frame = FrameBuilder()
                          .template_id(77)
                          .string(field::RP_CODE, "\xFF\xFE")
                          .string(field::USER_MSG, "")
                          .string(field::USER_MSG, "a\tb")
                          .string(field::USER_MSG, "c")
                          .varint(field::RP_CODE, 3)
                          .bytes();
  EXPECT_EQ(decoded(frame), (ControlResponse{ControlResponse::ForcedLogout{}}));
  // The last byte, 4D, is 77 in hex. The template id alone makes a complete message, so even the
  // rp_code that other answers need may be missing.
  EXPECT_EQ(decoded(from_hex("98 B6 4B 4D")), (ControlResponse{ControlResponse::ForcedLogout{}}));
}

// A field the message defines must have the right wire type, a complete value and valid UTF-8
// where it is text. Any breach is reported as plain Decode, without the field's name.
TEST(ControlResponse, MalformedDefinedFieldsFailAsDecode) {
  struct Case {
    std::string_view name;
    Bytes frame;
  };
  // Several rows have no rp_code, such as "unique user id as a varint", yet expect Decode and not
  // ResponseCodeShape: reading faults come before the rules on content. The cut-off string
  // declares 5 bytes and has 1. The lone 0x80 promises a further byte that never comes. In the
  // over-long varint nine bytes already give 63 bits, so the tenth may add one bit, but 7F carries
  // seven.
  const Case kCases[] = {
      {"rp_code as a varint", FrameBuilder().template_id(13).varint(field::RP_CODE, 0).bytes()},
      {"user_msg as fixed32",
       FrameBuilder().template_id(13).string(field::RP_CODE, "0").fixed32(field::USER_MSG, 0).bytes()},
      {"rp_code not UTF-8", FrameBuilder().template_id(13).string(field::RP_CODE, "\xC0\xAF").bytes()},
      {"heartbeat interval as a varint", FrameBuilder()
                                             .template_id(11)
                                             .string(field::RP_CODE, "0")
                                             .varint(field::HEARTBEAT_INTERVAL, 60)
                                             .bytes()},
      {"template version as fixed64", FrameBuilder()
                                          .template_id(11)
                                          .string(field::RP_CODE, "0")
                                          .fixed64(field::TEMPLATE_VERSION, 3)
                                          .bytes()},
      {"login text not UTF-8",
       FrameBuilder().template_id(11).string(field::RP_CODE, "1").string(field::FCM_ID, "\xFF").bytes()},
      {"unique user id as a varint", FrameBuilder().template_id(11).varint(field::UNIQUE_USER_ID, 1).bytes()},
      {"ssboe length-delimited",
       FrameBuilder().template_id(19).string(field::RP_CODE, "0").string(field::SSBOE, "1").bytes()},
      {"system name as a varint",
       FrameBuilder().template_id(17).string(field::RP_CODE, "0").varint(field::SYSTEM_NAME, 1).bytes()},
      {"aggregated quotes as fixed32", FrameBuilder()
                                           .template_id(17)
                                           .string(field::RP_CODE, "0")
                                           .fixed32(field::HAS_AGGREGATED_QUOTES, 1)
                                           .bytes()},
      {"packed aggregated quotes cut off", FrameBuilder()
                                               .template_id(17)
                                               .string(field::RP_CODE, "0")
                                               .string(field::HAS_AGGREGATED_QUOTES, "\x80")
                                               .bytes()},
      {"string past the end", FrameBuilder().template_id(13).raw(from_hex("F2 E9 40 05 30")).bytes()},
      {"over-long varint",
       FrameBuilder().template_id(19).raw(from_hex("A0 A5 49 FF FF FF FF FF FF FF FF FF 7F")).bytes()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused(c.frame), Error::of(Kind::Decode));
  }
}

// Whether a field is checked depends on the template id. The decoder must step over fields foreign
// to the message by wire type alone, without judging their type or text.
TEST(ControlResponse, FieldsAnotherMessageDefinesAreSkippedUnread) {
  // Each field here would be malformed in the message that defines it.
  const Bytes logout = FrameBuilder()
                           .template_id(13)
                           .string(field::RP_CODE, "0")
                           .varint(field::HEARTBEAT_INTERVAL, 60)
                           .varint(field::SYSTEM_NAME, 1)
                           .string(field::SSBOE, "x")
                           .string(field::COUNTRY_CODE, "\xFF")
                           .bytes();
  EXPECT_EQ(decoded(logout), (ControlResponse{ControlResponse::Logout{true}}));

  // Keys with wire types 3 and 4 open and close a protobuf group. An empty group under an
  // unrelated field number has to be stepped over as well.
  const Bytes heartbeat = FrameBuilder()
                              .template_id(19)
                              .string(field::RP_CODE, "0")
                              .varint(field::TEMPLATE_VERSION, 1)
                              .key(5, 3)
                              .key(5, 4)
                              .bytes();
  EXPECT_EQ(decoded(heartbeat),
            (ControlResponse{ControlResponse::Heartbeat{std::nullopt, std::nullopt, true}}));
}

// The code "0" is valid, so the id alone causes the refusal. The error carries that id, which lets
// a caller tell a message meant for some other decoder from a broken one; 0 is treated like any
// other unknown id.
TEST(ControlResponse, LeavesOtherTemplatesToTheNextDecoder) {
  for (const std::int32_t id : {0, 10, 15, 110, 116, 150, 203, 251, 999}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(refused(FrameBuilder().template_id(id).string(field::RP_CODE, "0").bytes()),
              Error::unsupported_template(id));
  }
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
