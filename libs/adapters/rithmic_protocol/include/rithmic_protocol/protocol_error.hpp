// RithmicProtocolError, the one error value of the R|Protocol codec and of
// the session that calls it. A kind with the payload that kind carries;
// field names are static texts, so an error never owns memory and copying
// one never allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvelane::rithmic_protocol {

// Declaration order is part of the contract: the session maps kinds to its
// failure classes.
enum class RithmicProtocolErrorKind : std::uint8_t {
  KitUnavailable,
  EmptyField,
  FieldTooLong,
  ControlCharacter,
  InvalidHeartbeat,
  UnsupportedSystem,
  TemplateVersionMismatch,
  EmptyMarketDataSelection,
  InvalidRange,
  InvalidPeriod,
  InvalidMaximumBars,
  FrameTooLarge,
  Decode,
  MissingField,
  InvalidNumber,
  InvalidPresenceBits,
  InconsistentFields,
  ParallelFieldLength,
  UnknownEnum,
  ResponseCodeShape,
  RejectedDataFrame,
  ForbiddenOutboundTemplate,
  UnsupportedTemplate,
  RepeatedFieldLimitExceeded,
};

std::string_view kind_name(RithmicProtocolErrorKind kind);

struct RithmicProtocolError {
  RithmicProtocolErrorKind kind = RithmicProtocolErrorKind::Decode;
  // EmptyField, FieldTooLong, ControlCharacter, MissingField, InvalidNumber,
  // InconsistentFields, ParallelFieldLength, UnknownEnum and
  // RepeatedFieldLimitExceeded name their field; the text must be static.
  std::string_view field;
  // FrameTooLarge.
  std::size_t requested = 0;
  // FieldTooLong, FrameTooLarge, RepeatedFieldLimitExceeded.
  std::size_t maximum = 0;
  // UnsupportedTemplate and ForbiddenOutboundTemplate: the frame's template
  // id as the wire's signed 32-bit field holds it.
  std::int32_t template_id = 0;

  static constexpr RithmicProtocolError of(RithmicProtocolErrorKind kind) { return make(kind, {}, 0, 0, 0); }
  static constexpr RithmicProtocolError named(RithmicProtocolErrorKind kind, std::string_view field) {
    return make(kind, field, 0, 0, 0);
  }
  static constexpr RithmicProtocolError field_too_long(std::string_view field, std::size_t maximum) {
    return make(RithmicProtocolErrorKind::FieldTooLong, field, 0, maximum, 0);
  }
  static constexpr RithmicProtocolError frame_too_large(std::size_t requested, std::size_t maximum) {
    return make(RithmicProtocolErrorKind::FrameTooLarge, {}, requested, maximum, 0);
  }
  static constexpr RithmicProtocolError repeated_field_limit(std::string_view field, std::size_t maximum) {
    return make(RithmicProtocolErrorKind::RepeatedFieldLimitExceeded, field, 0, maximum, 0);
  }
  static constexpr RithmicProtocolError unsupported_template(std::int32_t id) {
    return make(RithmicProtocolErrorKind::UnsupportedTemplate, {}, 0, 0, id);
  }
  static constexpr RithmicProtocolError forbidden_outbound_template(std::int32_t id) {
    return make(RithmicProtocolErrorKind::ForbiddenOutboundTemplate, {}, 0, 0, id);
  }

  // The variant name and its payload: `Decode`, `EmptyField("user")`,
  // `UnsupportedTemplate(999)`, `FieldTooLong { field: "password", maximum: 256 }`.
  std::string debug() const;

  friend bool operator==(const RithmicProtocolError&, const RithmicProtocolError&) = default;

 private:
  static constexpr RithmicProtocolError make(RithmicProtocolErrorKind kind, std::string_view field,
                                             std::size_t requested, std::size_t maximum,
                                             std::int32_t template_id) {
    RithmicProtocolError error;
    error.kind = kind;
    error.field = field;
    error.requested = requested;
    error.maximum = maximum;
    error.template_id = template_id;
    return error;
  }
};

}  // namespace torvelane::rithmic_protocol
