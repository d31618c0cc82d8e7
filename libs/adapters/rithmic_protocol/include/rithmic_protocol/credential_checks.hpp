// Checks the Rithmic session applies to texts before it uses them: the stored
// user name and password, a canonical short label (a bar-period label such as
// "15m"), and a free field text (an instrument search). Pure; they never keep,
// print or return any part of the texts they check.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/result.hpp"

namespace torvelane::rithmic_protocol {

inline constexpr std::size_t MAX_CREDENTIAL_BYTES = 256;
inline constexpr std::size_t MAX_SHORT_TEXT_BYTES = 192;
inline constexpr std::size_t MAX_FIELD_TEXT_BYTES = 256;

// The result codes of the stored-credential reader; the numbers are stable.
enum class RithmicCredentialError : std::uint8_t {
  RecordTooLarge = 0,
  RecordTooShort = 1,
  UnsupportedVersion = 2,
  LengthMismatch = 3,
  EmptyUser = 4,
  EmptyPassword = 5,
  UserTooLong = 6,
  PasswordTooLong = 7,
  UserNotUtf8 = 8,
  PasswordNotUtf8 = 9,
  UserControlCharacter = 10,
  PasswordControlCharacter = 11,
};

// Both emptiness checks, then both lengths, then control characters, user
// before password each time. Nothing is trimmed.
foundation::Result<void, RithmicCredentialError> validate_rithmic_credentials(std::string_view user,
                                                                              std::string_view password);

// 1 to 192 bytes, no surrounding white space, no control character.
bool is_canonical_short_text(std::string_view text);

// At most 256 bytes, something left after trimming white space, no control
// character.
bool is_valid_field_text(std::string_view text);

}  // namespace torvelane::rithmic_protocol
