/*
 * Text rules for credentials and for provider fields, each a chain of checks that stops at the
 * first failure. Lengths are counted in bytes and the limits are inclusive.
 */
#include "rithmic_protocol/credential_checks.hpp"

#include "market_engine/text_rules.hpp"
#include "platform_runtime/text_checks.hpp"

namespace torvelane::rithmic_protocol {

namespace {

// Only the code points count: a malformed byte is the reader's UTF-8 check,
// made before this one.
bool holds_control_character(std::string_view text) {
  return !text.empty() && platform_runtime::has_control_characters(text);
}

}  // namespace

foundation::Result<void, RithmicCredentialError> validate_rithmic_credentials(std::string_view user,
                                                                              std::string_view password) {
  using E = RithmicCredentialError;
  // The order decides which error is reported: an empty password comes before a user that is too
  // long, and the user goes first within each pair.
  if (user.empty())
    return foundation::fail(E::EmptyUser);
  if (password.empty())
    return foundation::fail(E::EmptyPassword);
  if (user.size() > MAX_CREDENTIAL_BYTES)
    return foundation::fail(E::UserTooLong);
  if (password.size() > MAX_CREDENTIAL_BYTES)
    return foundation::fail(E::PasswordTooLong);
  if (holds_control_character(user))
    return foundation::fail(E::UserControlCharacter);
  if (holds_control_character(password))
    return foundation::fail(E::PasswordControlCharacter);
  return {};
}

bool is_canonical_short_text(std::string_view text) {
  if (text.empty() || text.size() > MAX_SHORT_TEXT_BYTES)
    return false;
  // An equal size means that trimming removed nothing: " ab" shrinks from 3 bytes to 2 and is
  // refused.
  if (market_engine::trim_unicode_white_space(text).size() != text.size())
    return false;
  return !market_engine::has_control_character(text);
}

bool is_valid_field_text(std::string_view text) {
  if (text.size() > MAX_FIELD_TEXT_BYTES)
    return false;
  // Unlike the short text rule, this one allows white space at the ends and refuses only text that
  // is blank.
  if (market_engine::is_blank(text))
    return false;
  return !market_engine::has_control_character(text);
}

}  // namespace torvelane::rithmic_protocol
