/*
 * Turns failure and error enums into names, messages, numeric tags and reconnect decisions. Most
 * lookups use the enum's numeric value as an index into a table, so table order must follow enum
 * order. Values past a table get a fallback instead of an out-of-range read.
 */
#include "rithmic_protocol/session_errors.hpp"

#include <array>

namespace torvelane::rithmic_protocol {

namespace {

using Kind = SessionFailureKind;
using Class = RithmicFailureClass;

// A new failure kind needs an entry at the same position here and in FAILURE_CLASSES, and its own
// bit in TERMINAL_FAILURE_KINDS. A forgotten entry still compiles: the array's tail is then filled
// with empty names.
constexpr std::array<std::string_view, SESSION_FAILURE_KIND_COUNT> FAILURE_KIND_NAMES = {
    "KitUnavailable",
    "EndpointInvalid",
    "TransportSettingsInvalid",
    "Stopped",
    "NameResolutionFailed",
    "TcpConnectFailed",
    "TlsFailed",
    "HandshakeFailed",
    "TimedOut",
    "ConnectionLost",
    "Reserved",
    "UnexpectedResponse",
    "ProtocolViolation",
    "SystemNotListed",
    "SystemInfoRejected",
    "CloseFailed",
    "LoginRejected",
    "TemplateVersionMismatch",
};

constexpr std::array<std::string_view, 12> FAILURE_CLASS_NAMES = {
    "Transport",      "Authentication",   "AgreementRequired", "UnsupportedSystem",
    "SchemaMismatch", "HeartbeatSilence", "MessageSilence",    "SequenceGap",
    "QueueOverflow",  "MalformedMessage", "HistoryContinuity", "OrderBookSnapshot",
};

// The trailing comments name the kind at each position. A missing entry would not stop the build
// but would silently take the class whose value is zero.
constexpr std::array<Class, SESSION_FAILURE_KIND_COUNT> FAILURE_CLASSES = {
    Class::SchemaMismatch,     // KitUnavailable
    Class::MalformedMessage,   // EndpointInvalid
    Class::MalformedMessage,   // TransportSettingsInvalid
    Class::Transport,          // Stopped
    Class::Transport,          // NameResolutionFailed
    Class::Transport,          // TcpConnectFailed
    Class::Transport,          // TlsFailed
    Class::Transport,          // HandshakeFailed
    Class::Transport,          // TimedOut
    Class::Transport,          // ConnectionLost
    Class::MalformedMessage,   // Reserved
    Class::MalformedMessage,   // UnexpectedResponse
    Class::MalformedMessage,   // ProtocolViolation
    Class::UnsupportedSystem,  // SystemNotListed
    Class::Transport,          // SystemInfoRejected
    Class::Transport,          // CloseFailed
    Class::Authentication,     // LoginRejected
    Class::SchemaMismatch,     // TemplateVersionMismatch
};

constexpr std::array<std::string_view, 11> SESSION_ERROR_NAMES = {
    "InvalidCredentialKey",   "WorkerThreadMismatch",       "InvalidTransition",
    "GenerationExhausted",    "CredentialVaultUnavailable", "CredentialMissing",
    "CredentialTooLarge",     "ProviderUnavailable",        "StaleGeneration",
    "DiagnosticsUnavailable", "SystemClockUnavailable",
};

}  // namespace

std::string_view name(SessionFailureKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < FAILURE_KIND_NAMES.size() ? FAILURE_KIND_NAMES[index] : "Unknown";
}

std::string_view name(RithmicFailureClass failure_class) {
  const auto index = static_cast<std::size_t>(failure_class);
  return index < FAILURE_CLASS_NAMES.size() ? FAILURE_CLASS_NAMES[index] : "Unknown";
}

// Gives "None" for no class and, for example, "Some(Transport)" for a class that is set.
std::string debug(std::optional<RithmicFailureClass> failure_class) {
  if (!failure_class)
    return "None";
  std::string out = "Some(";
  out += name(*failure_class);
  out += ')';
  return out;
}

FailureClassification classify_session_failure(SessionFailureKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  // Kinds past the table do not occur; should one appear, it must not make a
  // session reconnect forever.
  if (index >= FAILURE_CLASSES.size())
    return {Class::MalformedMessage, true};
  // The class comes from the table and the terminal flag from the bit at the same index, so
  // Stopped at index 3 reads bit 3. The two are independent: kinds that share a class can differ
  // in whether they are terminal.
  return {FAILURE_CLASSES[index], ((TERMINAL_FAILURE_KINDS >> index) & 1u) != 0};
}

// Two protocol errors keep a kind of their own; the others become ProtocolViolation, which is
// classified as MalformedMessage.
SessionFailureKind failure_kind_of(const RithmicProtocolError& error) {
  switch (error.kind) {
    case RithmicProtocolErrorKind::KitUnavailable:
      return Kind::KitUnavailable;
    case RithmicProtocolErrorKind::TemplateVersionMismatch:
      return Kind::TemplateVersionMismatch;
    default:
      return Kind::ProtocolViolation;
  }
}

std::string_view name(ProviderSessionErrorKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < SESSION_ERROR_NAMES.size() ? SESSION_ERROR_NAMES[index] : "Unknown";
}

// Only CredentialTooLarge adds its sizes, for example "CredentialTooLarge { requested: 300,
// maximum: 256 }". Other kinds give the bare name.
std::string ProviderSessionError::debug() const {
  std::string out(name(kind));
  if (kind == ProviderSessionErrorKind::CredentialTooLarge) {
    out += " { requested: ";
    out += std::to_string(requested);
    out += ", maximum: ";
    out += std::to_string(maximum);
    out += " }";
  }
  return out;
}

std::string ProviderSessionError::message() const {
  return "Rithmic provider runtime failed: " + debug();
}

// Session errors use their own number, 0 to 10 going by SESSION_ERROR_NAMES. Other kinds add 10 to
// theirs, so a kind with value 1 gets 11, the first tag past that range. A twelfth session error
// would take 11 as well and make the two indistinguishable.
std::uint8_t ProviderCallbackError::tag() const {
  if (kind == ProviderCallbackErrorKind::Session)
    return static_cast<std::uint8_t>(session.kind);
  return static_cast<std::uint8_t>(10 + static_cast<std::uint8_t>(kind));
}

std::string ProviderCallbackError::message() const {
  switch (kind) {
    case ProviderCallbackErrorKind::Session:
      return "Rithmic callback failed: " + session.message();
    case ProviderCallbackErrorKind::SourceMismatch:
      return "Rithmic callback source mismatched";
    case ProviderCallbackErrorKind::StaleGeneration:
      return "Rithmic callback belongs to a stale provider generation";
    case ProviderCallbackErrorKind::NotStreaming:
      return "Rithmic provider session is not streaming";
    case ProviderCallbackErrorKind::MissingRetryClassification:
      return "Rithmic invalidation omitted retry classification";
  }
  // Reached only when the kind matches no case above; the text is the same as for NotStreaming.
  return "Rithmic provider session is not streaming";
}

}  // namespace torvelane::rithmic_protocol
