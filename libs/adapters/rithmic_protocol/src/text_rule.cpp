/*
 * Tests one text field against four rules in turn and stops at the first one broken, so a text
 * that is both too long and malformed reports only its length.
 */
#include "rithmic_protocol/text_rule.hpp"

#include "platform_runtime/text_checks.hpp"

namespace torvelane::rithmic_protocol {

foundation::Result<void, RithmicProtocolError> check_text(std::string_view text, std::string_view field) {
  using Kind = RithmicProtocolErrorKind;
  if (text.empty())
    return foundation::fail(RithmicProtocolError::named(Kind::EmptyField, field));
  if (text.size() > MAX_TEXT_BYTES)
    return foundation::fail(RithmicProtocolError::field_too_long(field, MAX_TEXT_BYTES));
  if (platform_runtime::has_control_characters(text))
    return foundation::fail(RithmicProtocolError::named(Kind::ControlCharacter, field));
  // Unlike the three errors above, this one does not carry the field's name.
  if (!platform_runtime::is_valid_utf8(text))
    return foundation::fail(RithmicProtocolError::of(Kind::Decode));
  return {};
}

}  // namespace torvelane::rithmic_protocol
