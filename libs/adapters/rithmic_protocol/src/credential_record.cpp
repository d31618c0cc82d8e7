/*
 * Builds, copies and parses a credential record held in one byte buffer: a version byte, two
 * 16-bit big-endian lengths, then the user and the password with nothing between or after them.
 * parse_credential_record() holds the rules, and the other two functions run their finished buffer
 * through it before returning it. Parsing copies nothing, while the copying and building functions
 * return their own SecretBytes.
 */
#include "rithmic_protocol/credential_record.hpp"

#include <algorithm>

#include "platform_runtime/text_checks.hpp"

namespace torvelane::rithmic_protocol {

using foundation::fail;
using foundation::Result;
using platform_runtime::SecretBytes;
using Code = RithmicCredentialError;

namespace {

// The bytes 0x01 0x2C give 1 * 256 + 44 = 300. The caller must make sure that offset + 1 lies
// inside the span.
std::size_t big_endian_16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return (static_cast<std::size_t>(bytes[offset]) << 8) | bytes[offset + 1];
}

std::string_view text_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t length) {
  return {reinterpret_cast<const char*>(bytes.data()) + offset, length};
}

CredentialRecordError error(Code code, std::optional<std::size_t> maximum = std::nullopt) {
  return {code, maximum};
}

}  // namespace

Result<RithmicCredentials, CredentialRecordError> parse_credential_record(
    std::span<const std::uint8_t> record) {
  if (record.size() > MAX_CREDENTIAL_RECORD_BYTES)
    return fail(error(Code::RecordTooLarge, MAX_CREDENTIAL_RECORD_BYTES));
  // Must precede the reads below, which touch the version byte and the four length bytes
  // unchecked.
  if (record.size() < CREDENTIAL_RECORD_HEADER_BYTES)
    return fail(error(Code::RecordTooShort));
  if (record[0] != CREDENTIAL_RECORD_VERSION)
    return fail(error(Code::UnsupportedVersion));
  const std::size_t user_length = big_endian_16(record, 1);
  const std::size_t password_length = big_endian_16(record, 3);
  // The declared lengths are judged before the total, so a record that is
  // both too long in a field and short overall reports the field.
  if (user_length > MAX_CREDENTIAL_BYTES)
    return fail(error(Code::UserTooLong, MAX_CREDENTIAL_BYTES));
  if (password_length > MAX_CREDENTIAL_BYTES)
    return fail(error(Code::PasswordTooLong, MAX_CREDENTIAL_BYTES));
  // The size must match exactly, so trailing bytes are refused too. Lengths of 5 and 8 need 13
  // bytes after the header. The views built next rely on this check to stay inside the record.
  if (record.size() != CREDENTIAL_RECORD_HEADER_BYTES + user_length + password_length)
    return fail(error(Code::LengthMismatch));
  // Both are views into the record and are valid only as long as its bytes are.
  const RithmicCredentials credentials{
      text_at(record, CREDENTIAL_RECORD_HEADER_BYTES, user_length),
      text_at(record, CREDENTIAL_RECORD_HEADER_BYTES + user_length, password_length)};
  if (!platform_runtime::is_valid_utf8(credentials.user))
    return fail(error(Code::UserNotUtf8));
  if (!platform_runtime::is_valid_utf8(credentials.password))
    return fail(error(Code::PasswordNotUtf8));
  if (auto valid = validate_rithmic_credentials(credentials.user, credentials.password); !valid) {
    const Code code = valid.error();
    const bool has_maximum = code == Code::UserTooLong || code == Code::PasswordTooLong;
    return fail(error(code, has_maximum ? std::optional<std::size_t>(MAX_CREDENTIAL_BYTES) : std::nullopt));
  }
  return credentials;
}

Result<SecretBytes, CredentialRecordError> copy_credential_record(std::span<const std::uint8_t> record) {
  if (record.size() > MAX_CREDENTIAL_RECORD_BYTES)
    return fail(error(Code::RecordTooLarge, MAX_CREDENTIAL_RECORD_BYTES));
  // The copy is parsed, not the source, so the bytes that were checked are the ones returned. The
  // size test above keeps an oversized input from being copied at all.
  SecretBytes copy(record);
  if (auto parsed = parse_credential_record(copy.bytes()); !parsed) {
    copy.wipe();
    return fail(parsed.error());
  }
  return copy;
}

Result<SecretBytes, CredentialRecordError> build_credential_record(std::string_view user,
                                                                   std::string_view password) {
  // Checked before encoding, since each length has only two bytes and a larger one would lose its
  // high bits.
  if (user.size() > MAX_CREDENTIAL_BYTES)
    return fail(error(Code::UserTooLong, MAX_CREDENTIAL_BYTES));
  if (password.size() > MAX_CREDENTIAL_BYTES)
    return fail(error(Code::PasswordTooLong, MAX_CREDENTIAL_BYTES));
  SecretBytes record = SecretBytes::zeroed(CREDENTIAL_RECORD_HEADER_BYTES + user.size() + password.size());
  std::uint8_t* out = record.data();
  out[0] = CREDENTIAL_RECORD_VERSION;
  // High byte first, as big_endian_16() expects: a length of 300 is stored as 1 and 44.
  out[1] = static_cast<std::uint8_t>(user.size() >> 8);
  out[2] = static_cast<std::uint8_t>(user.size() & 0xff);
  out[3] = static_cast<std::uint8_t>(password.size() >> 8);
  out[4] = static_cast<std::uint8_t>(password.size() & 0xff);
  std::copy(user.begin(), user.end(), out + CREDENTIAL_RECORD_HEADER_BYTES);
  std::copy(password.begin(), password.end(), out + CREDENTIAL_RECORD_HEADER_BYTES + user.size());
  // Applies the remaining rules, such as empty texts, UTF-8 and control characters, so a record
  // built here is one the parser accepts. A refused buffer is wiped before the error is returned.
  if (auto parsed = parse_credential_record(record.bytes()); !parsed) {
    record.wipe();
    return fail(parsed.error());
  }
  return record;
}

}  // namespace torvelane::rithmic_protocol
