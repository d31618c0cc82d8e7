// The Rithmic credential record: user name and password as one binary secret
// in the operating system's credential store (version byte 1, two big-endian
// 16-bit lengths, the two UTF-8 texts, nothing else). Parsing borrows the texts
// from the record's bytes; every copy lives in a buffer that is zeroed before
// it is released. Nothing here prints, logs or keeps any part of a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "foundation/result.hpp"
#include "platform_runtime/application_identity.hpp"
#include "platform_runtime/secret_bytes.hpp"
#include "rithmic_protocol/credential_checks.hpp"

namespace torvelane::rithmic_protocol {

// The credential-store entry of the record: the terminal's application
// identifier as service, and a fixed key.
inline constexpr std::string_view RITHMIC_CREDENTIAL_SERVICE = platform_runtime::DESKTOP_APPLICATION_ID;
inline constexpr std::string_view RITHMIC_CREDENTIAL_KEY = "rokstajl-zcwpavo-gwun-fvvnoal-e7";
inline constexpr std::uint8_t CREDENTIAL_RECORD_VERSION = 1;
inline constexpr std::size_t CREDENTIAL_RECORD_HEADER_BYTES = 5;
inline constexpr std::size_t MAX_CREDENTIAL_RECORD_BYTES =
    CREDENTIAL_RECORD_HEADER_BYTES + 2 * MAX_CREDENTIAL_BYTES;

struct CredentialRecordError {
  RithmicCredentialError code = RithmicCredentialError::RecordTooShort;
  // 517 for RecordTooLarge, 256 for UserTooLong and PasswordTooLong.
  std::optional<std::size_t> maximum;
  friend bool operator==(const CredentialRecordError&, const CredentialRecordError&) = default;
};

// Views into the record's bytes: valid only while those bytes are.
struct RithmicCredentials {
  std::string_view user;
  std::string_view password;
};

// Length, version, both declared lengths, the total, UTF-8 of each text, then
// validate_rithmic_credentials; the first failing test gives the error.
foundation::Result<RithmicCredentials, CredentialRecordError> parse_credential_record(
    std::span<const std::uint8_t> record);

// A copy of a record that parses, in a buffer of exactly its length. A record
// above 517 bytes is refused before anything is copied; a copy that fails to
// parse is zeroed and released before the error is returned.
foundation::Result<platform_runtime::SecretBytes, CredentialRecordError> copy_credential_record(
    std::span<const std::uint8_t> record);

// The record of a user name and a password, for the provisioning tool: both
// texts must pass validate_rithmic_credentials (and be UTF-8).
foundation::Result<platform_runtime::SecretBytes, CredentialRecordError> build_credential_record(
    std::string_view user, std::string_view password);

}  // namespace torvelane::rithmic_protocol
