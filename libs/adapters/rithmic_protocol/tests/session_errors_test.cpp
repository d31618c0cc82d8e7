/*
 * Pins how session failures are classified and how errors are worded. A failure kind maps to a
 * class and a terminal flag, and codec errors are first reduced to a failure kind and then go
 * through the same mapping. The text tests compare whole messages and numeric tags, so a change in
 * wording or numbering shows up here.
 */
#include "rithmic_protocol/session_errors.hpp"

#include <gtest/gtest.h>

namespace torvelane::rithmic_protocol {
namespace {

using Kind = SessionFailureKind;
using Class = RithmicFailureClass;

// A kind that is not terminal may be retried by a new connection. The five are failed name
// resolution, failed TCP connect, time-out, lost connection and failed close.
TEST(ClassifySessionFailure, EveryKindHasItsClassAndOnlyFiveReconnect) {
  struct Case {
    Kind kind;
    Class failure_class;
    bool terminal;
  };
  constexpr Case kCases[] = {
      {Kind::KitUnavailable, Class::SchemaMismatch, true},
      {Kind::EndpointInvalid, Class::MalformedMessage, true},
      {Kind::TransportSettingsInvalid, Class::MalformedMessage, true},
      {Kind::Stopped, Class::Transport, true},
      {Kind::NameResolutionFailed, Class::Transport, false},
      {Kind::TcpConnectFailed, Class::Transport, false},
      {Kind::TlsFailed, Class::Transport, true},
      {Kind::HandshakeFailed, Class::Transport, true},
      {Kind::TimedOut, Class::Transport, false},
      {Kind::ConnectionLost, Class::Transport, false},
      {Kind::Reserved, Class::MalformedMessage, true},
      {Kind::UnexpectedResponse, Class::MalformedMessage, true},
      {Kind::ProtocolViolation, Class::MalformedMessage, true},
      {Kind::SystemNotListed, Class::UnsupportedSystem, true},
      {Kind::SystemInfoRejected, Class::Transport, true},
      {Kind::CloseFailed, Class::Transport, false},
      {Kind::LoginRejected, Class::Authentication, true},
      {Kind::TemplateVersionMismatch, Class::SchemaMismatch, true},
  };
  // Adding a kind without a row here stops the build. The check compares counts, so a row given
  // twice in place of another would have to be noticed by the reader or by the bit mask below.
  static_assert(std::size(kCases) == SESSION_FAILURE_KIND_COUNT);
  std::uint32_t terminal_bits = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(name(c.kind));
    EXPECT_EQ(classify_session_failure(c.kind), (FailureClassification{c.failure_class, c.terminal}));
    // Sets the bit at the kind's numeric value, so a kind with value 3 contributes 8. The 32-bit
    // mask has room for values 0 to 31.
    if (c.terminal)
      terminal_bits |= 1u << static_cast<unsigned>(c.kind);
  }
  // The mask constant and the classification function state the same facts separately; this keeps
  // them in step.
  EXPECT_EQ(terminal_bits, TERMINAL_FAILURE_KINDS);
}

// Template version mismatch and a missing kit keep their own kind. The other codec errors tried
// here become ProtocolViolation, which is terminal and classed as a malformed message.
TEST(ClassifySessionFailure, CodecFailuresKeepOnlyTheTwoSchemaKinds) {
  using ErrorKind = RithmicProtocolErrorKind;
  EXPECT_EQ(failure_kind_of(RithmicProtocolError::of(ErrorKind::KitUnavailable)), Kind::KitUnavailable);
  EXPECT_EQ(failure_kind_of(RithmicProtocolError::of(ErrorKind::TemplateVersionMismatch)),
            Kind::TemplateVersionMismatch);
  const Kind invalid_number = failure_kind_of(RithmicProtocolError::named(ErrorKind::InvalidNumber, "x.y"));
  EXPECT_EQ(invalid_number, Kind::ProtocolViolation);
  EXPECT_EQ(classify_session_failure(invalid_number), (FailureClassification{Class::MalformedMessage, true}));
  EXPECT_EQ(failure_kind_of(RithmicProtocolError::unsupported_template(7)), Kind::ProtocolViolation);
}

TEST(SessionErrorTexts, RenderingsAndMessages) {
  EXPECT_EQ(debug(std::nullopt), "None");
  EXPECT_EQ(debug(Class::QueueOverflow), "Some(QueueOverflow)");
  // The live runtime's "session failed" line shows these names.
  constexpr std::string_view kNames[] = {"Transport",         "Authentication",    "AgreementRequired",
                                         "UnsupportedSystem", "SchemaMismatch",    "HeartbeatSilence",
                                         "MessageSilence",    "SequenceGap",       "QueueOverflow",
                                         "MalformedMessage",  "HistoryContinuity", "OrderBookSnapshot"};
  // The index is cast to the enum, so the names must stand in the order of the enumerators,
  // starting at 0.
  for (std::uint8_t value = 0; value < std::size(kNames); ++value)
    EXPECT_EQ(name(static_cast<Class>(value)), kNames[value]);

  // The first argument is the size asked for and the second the limit, which the message prints in
  // that order.
  const auto too_large = ProviderSessionError::credential_too_large(600, 517);
  EXPECT_EQ(too_large.message(),
            "Rithmic provider runtime failed: CredentialTooLarge { requested: 600, maximum: 517 }");
  EXPECT_EQ(ProviderSessionError::of(ProviderSessionErrorKind::CredentialMissing).message(),
            "Rithmic provider runtime failed: CredentialMissing");

  // Wrapping keeps the inner message whole and puts the callback prefix in front, so both prefixes
  // appear. The tag belongs to the outer error and is 6 here.
  const auto nested = ProviderCallbackError::of(too_large);
  EXPECT_EQ(nested.message(),
            "Rithmic callback failed: Rithmic provider runtime failed: CredentialTooLarge { requested: 600, "
            "maximum: 517 }");
  EXPECT_EQ(nested.tag(), 6);

  struct Case {
    ProviderCallbackErrorKind kind;
    std::uint8_t tag;
    std::string_view text;
  };
  // Tags are written out as numbers, 11 to 14, so that reordering the enumerators cannot change
  // them unnoticed.
  constexpr Case kCases[] = {
      {ProviderCallbackErrorKind::SourceMismatch, 11, "Rithmic callback source mismatched"},
      {ProviderCallbackErrorKind::StaleGeneration, 12,
       "Rithmic callback belongs to a stale provider generation"},
      {ProviderCallbackErrorKind::NotStreaming, 13, "Rithmic provider session is not streaming"},
      {ProviderCallbackErrorKind::MissingRetryClassification, 14,
       "Rithmic invalidation omitted retry classification"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto error = ProviderCallbackError::of(c.kind);
    EXPECT_EQ(error.tag(), c.tag);
    EXPECT_EQ(error.message(), c.text);
  }
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
