// IoError: the error of every byte-stream operation of the transport, a kind
// plus either the operating system's error code or one fixed message. Callers
// tell cancellation and deadline expiry from real failures by the kind alone.
#pragma once

#include <cstdint>
#include <string_view>

namespace torvelane::net {

enum class IoErrorKind : std::uint8_t {
  Interrupted,
  ConnectionAborted,
  TimedOut,
  WouldBlock,
  UnexpectedEof,
  InvalidData,
  BrokenPipe,
  ConnectionReset,
  ConnectionRefused,
  Other,
};

std::string_view message(IoErrorKind kind);

inline constexpr std::string_view CANCELLED_MESSAGE = "cancelled";
inline constexpr std::string_view DEADLINE_MESSAGE = "deadline";

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  // errno of the failing call, 0 when the error was made here.
  int os_code = 0;
  // A fixed text ("cancelled", "deadline") or empty.
  std::string_view text;

  static IoError deadline() { return {IoErrorKind::TimedOut, 0, DEADLINE_MESSAGE}; }
  static IoError cancelled(IoErrorKind kind) { return {kind, 0, CANCELLED_MESSAGE}; }
  static IoError from_os(int code);

  bool is_deadline() const { return kind == IoErrorKind::TimedOut && text == DEADLINE_MESSAGE; }
  friend bool operator==(const IoError&, const IoError&) = default;
};

// The kind an errno value belongs to.
IoErrorKind classify_os_error(int code);

}  // namespace torvelane::net
