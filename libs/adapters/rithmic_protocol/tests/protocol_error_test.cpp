/*
 * Checks the debug text of protocol errors built through their factory functions: a bare variant
 * name, a name with one payload in parentheses, or named fields in braces. The comparison is
 * exact, so spacing, quoting and field order all count.
 */
#include "rithmic_protocol/protocol_error.hpp"

#include <gtest/gtest.h>

namespace torvelane::rithmic_protocol {
namespace {

using Kind = RithmicProtocolErrorKind;
using Error = RithmicProtocolError;

TEST(RithmicProtocolError, DebugFormShowsTheVariantAndItsPayload) {
  struct Case {
    Error error;
    std::string_view debug;
  };
  // Names are printed in quotes with inner quotes and backslashes escaped, while numbers stand
  // bare and without digit separators. Template ids are signed, so -1 must come out as -1 and not
  // as a large unsigned number.
  const Case kCases[] = {
      {Error::of(Kind::KitUnavailable), "KitUnavailable"},
      {Error::of(Kind::Decode), "Decode"},
      {Error::of(Kind::ResponseCodeShape), "ResponseCodeShape"},
      {Error::named(Kind::EmptyField, "user"), "EmptyField(\"user\")"},
      {Error::named(Kind::ControlCharacter, "rp_code_detail"), "ControlCharacter(\"rp_code_detail\")"},
      {Error::named(Kind::MissingField, "depth_by_order.depth_price"),
       "MissingField(\"depth_by_order.depth_price\")"},
      {Error::field_too_long("password", 256), "FieldTooLong { field: \"password\", maximum: 256 }"},
      {Error::frame_too_large(1'048'577, 1'048'576),
       "FrameTooLarge { requested: 1048577, maximum: 1048576 }"},
      {Error::repeated_field_limit("system_info.system_name", 64),
       "RepeatedFieldLimitExceeded { field: \"system_info.system_name\", maximum: 64 }"},
      {Error::unsupported_template(999), "UnsupportedTemplate(999)"},
      {Error::unsupported_template(-1), "UnsupportedTemplate(-1)"},
      {Error::forbidden_outbound_template(-1), "ForbiddenOutboundTemplate(-1)"},
      {Error::named(Kind::UnknownEnum, "odd\"name\\"), "UnknownEnum(\"odd\\\"name\\\\\")"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
