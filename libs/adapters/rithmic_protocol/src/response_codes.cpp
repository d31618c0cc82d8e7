/*
 * Checks the shape of response-code lists and the user text that comes with them, not whether the
 * request succeeded: a well-formed error code with its text passes. User text is checked first,
 * then the handler codes, then the final codes, and the first failure is returned unchanged.
 */
#include "rithmic_protocol/response_codes.hpp"

#include <cstdint>
#include <limits>

#include "detail/error_code.hpp"
#include "platform_runtime/text_checks.hpp"
#include "rithmic_protocol/control_response.hpp"
#include "rithmic_protocol/text_rule.hpp"

namespace torvelane::rithmic_protocol {

namespace {

using foundation::fail;
using Kind = RithmicProtocolErrorKind;
using Error = RithmicProtocolError;

using detail::is_error_code;

}  // namespace

// Three shapes pass: an empty list, the single entry "0", and an error code followed by its text.
// The zero is compared as text, so {"00"} fails, and so does a lone {"7"}, because an error code
// needs its text.
foundation::Result<void, RithmicProtocolError> check_code_list_shape(
    std::string_view field, std::span<const std::string_view> codes) {
  if (codes.empty())
    return {};
  if (codes.size() == 1) {
    if (codes.front() == "0")
      return {};
    return fail(Error::of(Kind::ResponseCodeShape));
  }
  if (codes.size() != 2 || !is_error_code(codes[0]))
    return fail(Error::of(Kind::ResponseCodeShape));
  // Leading zeros can make a valid code too long; a sign and digits cannot
  // hold control characters, so that check never fires here.
  if (codes[0].size() > MAX_TEXT_BYTES)
    return fail(Error::field_too_long(field, MAX_TEXT_BYTES));
  return check_text(codes[1], field);
}

foundation::Result<void, RithmicProtocolError> check_data_response_codes(
    std::span<const std::string_view> user_msg, std::span<const std::string_view> rq_handler_rp_code,
    std::span<const std::string_view> rp_code) {
  // The count is bounded before any entry is read, so an oversized list costs no text checks.
  if (user_msg.size() > MAX_USER_MSG_ENTRIES)
    return fail(Error::repeated_field_limit("user_msg", MAX_USER_MSG_ENTRIES));
  for (const std::string_view text : user_msg) {
    auto checked = check_text(text, "user_msg");
    if (!checked)
      return checked;
  }
  auto handler = check_code_list_shape("rq_handler_rp_code", rq_handler_rp_code);
  if (!handler)
    return handler;
  return check_code_list_shape("rp_code", rp_code);
}

}  // namespace torvelane::rithmic_protocol
