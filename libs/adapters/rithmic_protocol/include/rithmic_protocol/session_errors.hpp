// The failure vocabulary of a Rithmic session: the one-byte failure kind every
// session step returns, the failure class an invalidated session reports to
// the engine, the fixed table between them that decides whether the provider
// session reconnects by itself, and the errors of the provider session and of
// its callback poll. Plain values; nothing here allocates except renderings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rithmic_protocol/protocol_error.hpp"

namespace torvelane::rithmic_protocol {

// The values are part of the contract (the terminal bit set below is indexed
// by them).
enum class SessionFailureKind : std::uint8_t {
  KitUnavailable = 0,
  EndpointInvalid = 1,
  TransportSettingsInvalid = 2,
  Stopped = 3,
  NameResolutionFailed = 4,
  TcpConnectFailed = 5,
  TlsFailed = 6,
  HandshakeFailed = 7,
  TimedOut = 8,
  ConnectionLost = 9,
  // Produced by nothing; classified all the same.
  Reserved = 10,
  UnexpectedResponse = 11,
  ProtocolViolation = 12,
  SystemNotListed = 13,
  SystemInfoRejected = 14,
  CloseFailed = 15,
  LoginRejected = 16,
  TemplateVersionMismatch = 17,
};
inline constexpr std::size_t SESSION_FAILURE_KIND_COUNT = 18;
std::string_view name(SessionFailureKind kind);

// Bit n set: failure kind n ends the session without an automatic reconnect.
inline constexpr std::uint32_t TERMINAL_FAILURE_KINDS = 0x37CCF;

// The engine shows one text per value 0..9 and a generic one for any other;
// the feed diagnostics keep the value as their recovery reason.
enum class RithmicFailureClass : std::uint8_t {
  Transport = 0,
  Authentication = 1,
  AgreementRequired = 2,
  UnsupportedSystem = 3,
  SchemaMismatch = 4,
  HeartbeatSilence = 5,
  MessageSilence = 6,
  SequenceGap = 7,
  QueueOverflow = 8,
  MalformedMessage = 9,
  HistoryContinuity = 10,
  OrderBookSnapshot = 11,
};
std::string_view name(RithmicFailureClass failure_class);
// "None", or "Some(" name ")".
std::string debug(std::optional<RithmicFailureClass> failure_class);

struct FailureClassification {
  RithmicFailureClass failure_class = RithmicFailureClass::Transport;
  // True: the provider session must not reconnect by itself.
  bool terminal = true;
  friend bool operator==(const FailureClassification&, const FailureClassification&) = default;
};

FailureClassification classify_session_failure(SessionFailureKind kind);

// The one rule by which a codec failure becomes a session failure:
// KitUnavailable and TemplateVersionMismatch keep their own kinds, every other
// codec error is a protocol violation.
SessionFailureKind failure_kind_of(const RithmicProtocolError& error);

enum class ProviderSessionErrorKind : std::uint8_t {
  InvalidCredentialKey = 0,
  WorkerThreadMismatch = 1,
  InvalidTransition = 2,
  GenerationExhausted = 3,
  CredentialVaultUnavailable = 4,
  CredentialMissing = 5,
  CredentialTooLarge = 6,
  ProviderUnavailable = 7,
  StaleGeneration = 8,
  DiagnosticsUnavailable = 9,
  SystemClockUnavailable = 10,
};
std::string_view name(ProviderSessionErrorKind kind);

struct ProviderSessionError {
  ProviderSessionErrorKind kind = ProviderSessionErrorKind::ProviderUnavailable;
  // CredentialTooLarge only.
  std::size_t requested = 0;
  std::size_t maximum = 0;

  static constexpr ProviderSessionError of(ProviderSessionErrorKind kind) { return {kind, 0, 0}; }
  static constexpr ProviderSessionError credential_too_large(std::size_t requested, std::size_t maximum) {
    return {ProviderSessionErrorKind::CredentialTooLarge, requested, maximum};
  }

  // `CredentialMissing`, `CredentialTooLarge { requested: 600, maximum: 517 }`.
  std::string debug() const;
  // "Rithmic provider runtime failed: " and the debug rendering.
  std::string message() const;
  friend bool operator==(const ProviderSessionError&, const ProviderSessionError&) = default;
};

enum class ProviderCallbackErrorKind : std::uint8_t {
  Session,
  SourceMismatch,
  StaleGeneration,
  NotStreaming,
  MissingRetryClassification,
};

struct ProviderCallbackError {
  ProviderCallbackErrorKind kind = ProviderCallbackErrorKind::NotStreaming;
  // Session only.
  ProviderSessionError session;

  static constexpr ProviderCallbackError of(ProviderCallbackErrorKind kind) { return {kind, {}}; }
  static constexpr ProviderCallbackError of(ProviderSessionError error) {
    return {ProviderCallbackErrorKind::Session, error};
  }

  // Session errors keep their own tags 0..10; the others follow from 11.
  std::uint8_t tag() const;
  std::string message() const;
  friend bool operator==(const ProviderCallbackError&, const ProviderCallbackError&) = default;
};

}  // namespace torvelane::rithmic_protocol
