/*
 * Turns a protocol error into readable text. kind_name() gives the bare name of a kind, and
 * debug() starts from that name and appends the members that carry meaning for it. The groups in
 * the second switch therefore decide which of field, maximum, requested and template_id are shown.
 */
#include "rithmic_protocol/protocol_error.hpp"

#include "foundation/debug_quote.hpp"

namespace torvelane::rithmic_protocol {

// Without a default case, a compiler that warns about switches can point out a kind left out here.
// A value outside the enumerators falls through to Unknown.
std::string_view kind_name(RithmicProtocolErrorKind kind) {
  using Kind = RithmicProtocolErrorKind;
  switch (kind) {
    case Kind::KitUnavailable:
      return "KitUnavailable";
    case Kind::EmptyField:
      return "EmptyField";
    case Kind::FieldTooLong:
      return "FieldTooLong";
    case Kind::ControlCharacter:
      return "ControlCharacter";
    case Kind::InvalidHeartbeat:
      return "InvalidHeartbeat";
    case Kind::UnsupportedSystem:
      return "UnsupportedSystem";
    case Kind::TemplateVersionMismatch:
      return "TemplateVersionMismatch";
    case Kind::EmptyMarketDataSelection:
      return "EmptyMarketDataSelection";
    case Kind::InvalidRange:
      return "InvalidRange";
    case Kind::InvalidPeriod:
      return "InvalidPeriod";
    case Kind::InvalidMaximumBars:
      return "InvalidMaximumBars";
    case Kind::FrameTooLarge:
      return "FrameTooLarge";
    case Kind::Decode:
      return "Decode";
    case Kind::MissingField:
      return "MissingField";
    case Kind::InvalidNumber:
      return "InvalidNumber";
    case Kind::InvalidPresenceBits:
      return "InvalidPresenceBits";
    case Kind::InconsistentFields:
      return "InconsistentFields";
    case Kind::ParallelFieldLength:
      return "ParallelFieldLength";
    case Kind::UnknownEnum:
      return "UnknownEnum";
    case Kind::ResponseCodeShape:
      return "ResponseCodeShape";
    case Kind::RejectedDataFrame:
      return "RejectedDataFrame";
    case Kind::ForbiddenOutboundTemplate:
      return "ForbiddenOutboundTemplate";
    case Kind::UnsupportedTemplate:
      return "UnsupportedTemplate";
    case Kind::RepeatedFieldLimitExceeded:
      return "RepeatedFieldLimitExceeded";
  }
  return "Unknown";
}

std::string RithmicProtocolError::debug() const {
  using Kind = RithmicProtocolErrorKind;
  std::string out(kind_name(kind));
  switch (kind) {
    case Kind::EmptyField:
    case Kind::ControlCharacter:
    case Kind::MissingField:
    case Kind::InvalidNumber:
    case Kind::InconsistentFields:
    case Kind::ParallelFieldLength:
    case Kind::UnknownEnum:
      out += '(';
      foundation::append_debug_quoted(out, field);
      out += ')';
      break;
    // Shows the field and its limit, but not the length or count that went over it.
    case Kind::FieldTooLong:
    case Kind::RepeatedFieldLimitExceeded:
      out += " { field: ";
      foundation::append_debug_quoted(out, field);
      out += ", maximum: ";
      out += std::to_string(maximum);
      out += " }";
      break;
    // A request of 9 against a maximum of 8 reads FrameTooLarge { requested: 9, maximum: 8 }.
    case Kind::FrameTooLarge:
      out += " { requested: ";
      out += std::to_string(requested);
      out += ", maximum: ";
      out += std::to_string(maximum);
      out += " }";
      break;
    case Kind::ForbiddenOutboundTemplate:
    case Kind::UnsupportedTemplate:
      // Template 12 reads UnsupportedTemplate(12).
      out += '(';
      out += std::to_string(template_id);
      out += ')';
      break;
    // The other kinds print as their name alone. A new kind lands here without a compiler warning,
    // so one with a payload must be added to a group above.
    default:
      break;
  }
  return out;
}

}  // namespace torvelane::rithmic_protocol
