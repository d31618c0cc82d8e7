// IoError: the error of every byte-stream operation of the transport, a kind
// plus either the operating system's error code or one fixed message. Callers
// tell cancellation and deadline expiry from real failures, and from the
// system's own interruptions and timeouts of the same kind, by the cause.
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
inline constexpr std::string_view WOKEN_MESSAGE = "woken";

// What made the error: a failure (the system's or the stream's), the cancel
// flag, the operation's own deadline running out, or another thread's wake
// of a read (ReadWake).
enum class IoErrorCause : std::uint8_t { Failure, Cancelled, Deadline, Woken };

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  // errno of the failing call, 0 when the error was made here.
  int os_code = 0;
  IoErrorCause cause = IoErrorCause::Failure;

  static IoError deadline() { return {IoErrorKind::TimedOut, 0, IoErrorCause::Deadline}; }
  static IoError cancelled(IoErrorKind kind) { return {kind, 0, IoErrorCause::Cancelled}; }
  // A read ended early with nothing lost: it can simply be started again.
  static IoError woken() { return {IoErrorKind::WouldBlock, 0, IoErrorCause::Woken}; }
  static IoError from_os(int code);

  // The fixed message of a cancel ("cancelled"), a deadline ("deadline") or
  // a wake ("woken"); empty for a failure.
  std::string_view text() const;
  bool is_deadline() const { return cause == IoErrorCause::Deadline; }
  friend bool operator==(const IoError&, const IoError&) = default;
};

// The kind an errno value belongs to.
IoErrorKind classify_os_error(int code);

}  // namespace torvelane::net
