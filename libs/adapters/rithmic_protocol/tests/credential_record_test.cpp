/*
 * Pins the byte layout of a credential record and which fault is reported when several apply. The
 * record helpers write a version byte, two 16-bit lengths and then both texts without checking
 * anything, so a test can build records that break the rules. One table runs such records through
 * parse_credential_record and copy_credential_record, which must give the same error. The other
 * tests show that parsed texts point into the input and that build_credential_record writes the
 * same bytes as the helper.
 */
#include "rithmic_protocol/credential_record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace torvelane::rithmic_protocol {
namespace {

using Code = RithmicCredentialError;
using Bytes = std::vector<std::uint8_t>;

// A record with the given declared lengths around the given texts, so tests
// can make the header and the texts disagree.
Bytes record(std::string_view user, std::string_view password, std::size_t user_length,
             std::size_t password_length, std::uint8_t version = 1) {
  // Lengths are split high byte first: 257 becomes 0x01 0x01 and 4 becomes 0x00 0x04.
  Bytes bytes{version, static_cast<std::uint8_t>(user_length >> 8),
              static_cast<std::uint8_t>(user_length & 0xff), static_cast<std::uint8_t>(password_length >> 8),
              static_cast<std::uint8_t>(password_length & 0xff)};
  bytes.insert(bytes.end(), user.begin(), user.end());
  bytes.insert(bytes.end(), password.begin(), password.end());
  return bytes;
}
Bytes record(std::string_view user, std::string_view password) {
  return record(user, password, user.size(), password.size());
}

TEST(CredentialRecord, CodesInTheirOrder) {
  const std::string u256(256, 'u');
  const std::string p256(256, 'p');
  struct Case {
    std::string_view name;
    Bytes bytes;
    std::optional<CredentialRecordError> error;
  };
  // A full record is 5 + 256 + 256 = 517 bytes, so one more byte crosses the limit. Changing the
  // version as well adds a second fault, and the size must still be the one reported.
  Bytes oversized = record(u256, p256);
  oversized.push_back('x');
  Bytes version_two_oversized = oversized;
  version_two_oversized[0] = 2;
  // The row with U = 257 also declares 264 bytes against 11 present, yet the length limit is
  // reported first. The declared total must match exactly: 5 + 3 + 2 = 10 and 5 + 4 + 3 = 12 are
  // both refused for 11 bytes. ED A0 80 encodes a surrogate, which UTF-8 forbids.
  const Case kCases[] = {
      {"517 bytes", record(u256, p256), std::nullopt},
      {"518 bytes before any other test", version_two_oversized,
       CredentialRecordError{Code::RecordTooLarge, 517}},
      {"4 bytes", Bytes{1, 0, 1, 0}, CredentialRecordError{Code::RecordTooShort, {}}},
      {"5 bytes, both empty", record("", ""), CredentialRecordError{Code::EmptyUser, {}}},
      {"version 2", record("user", "pw", 4, 2, 2), CredentialRecordError{Code::UnsupportedVersion, {}}},
      {"U = 257 wins over a wrong length", record("user", "pw", 257, 2),
       CredentialRecordError{Code::UserTooLong, 256}},
      {"P = 257", record("user", "pw", 4, 257), CredentialRecordError{Code::PasswordTooLong, 256}},
      {"total longer than declared", record("user", "pw", 3, 2),
       CredentialRecordError{Code::LengthMismatch, {}}},
      {"total shorter than declared", record("user", "pw", 4, 3),
       CredentialRecordError{Code::LengthMismatch, {}}},
      {"user not UTF-8", record("us\xC3(", "pw"), CredentialRecordError{Code::UserNotUtf8, {}}},
      {"password not UTF-8", record("user", "\xED\xA0\x80"),
       CredentialRecordError{Code::PasswordNotUtf8, {}}},
      {"empty password", record("user", ""), CredentialRecordError{Code::EmptyPassword, {}}},
      {"tab in user", record("us\ter", "pw"), CredentialRecordError{Code::UserControlCharacter, {}}},
      {"U+0085 in user", record("us\xC2\x85r", "pw"), CredentialRecordError{Code::UserControlCharacter, {}}},
      {"DEL in password", record("user", "p\x7Fw"),
       CredentialRecordError{Code::PasswordControlCharacter, {}}},
      {"U+00A0 accepted", record("us\xC2\xA0r", "p w"), std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_credential_record(c.bytes);
    const auto copied = copy_credential_record(c.bytes);
    if (c.error) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), *c.error);
      ASSERT_FALSE(copied);
      EXPECT_EQ(copied.error(), *c.error);
    } else {
      ASSERT_TRUE(parsed);
      ASSERT_TRUE(copied);
      // std::equal below takes its length from c.bytes alone, so extra bytes at the end of the
      // copy show up only here.
      EXPECT_EQ(std::span<const std::uint8_t>(copied->bytes()).size(), c.bytes.size());
      EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), copied->data()));
    }
  }
}

TEST(CredentialRecord, ParsedTextsBorrowFromTheRecord) {
  const Bytes bytes = record("trader", "s3cret pass");
  const auto parsed = parse_credential_record(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->user, "trader");
  EXPECT_EQ(parsed->password, "s3cret pass");
  // The view starts just past the 5-byte header of the input itself, so the record must outlive
  // the parsed result.
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(parsed->user.data()), bytes.data() + 5);
}

TEST(CredentialRecord, BuiltRecordsParseBack) {
  // Lengths count bytes, not characters: in UTF-8 the ä takes two, so this password has length 9.
  const auto built = build_credential_record("trader", "pässword");
  ASSERT_TRUE(built);
  const Bytes expected = record("trader", "pässword");
  ASSERT_EQ(built->size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), built->data()));

  EXPECT_EQ(build_credential_record("", "pw").error().code, Code::EmptyUser);
  EXPECT_EQ(build_credential_record(std::string(257, 'u'), "pw").error(),
            (CredentialRecordError{Code::UserTooLong, 256}));
  EXPECT_EQ(build_credential_record("user", "p\nw").error().code, Code::PasswordControlCharacter);
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
