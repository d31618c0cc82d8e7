/*
 * Sorts errno values into portable error kinds and supplies the fixed text for kinds and causes.
 * from_os passes a code through classify_os_error and keeps the raw number beside the kind, with
 * the cause set to Failure. message() words the kind, while text() has words only for causes other
 * than Failure.
 */
#include "net/io_error.hpp"

#include <cerrno>

namespace torvelane::net {

std::string_view message(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::Interrupted:
      return "operation interrupted";
    case IoErrorKind::ConnectionAborted:
      return "connection aborted";
    case IoErrorKind::TimedOut:
      return "operation timed out";
    case IoErrorKind::WouldBlock:
      return "operation would block";
    case IoErrorKind::UnexpectedEof:
      return "unexpected end of stream";
    case IoErrorKind::InvalidData:
      return "invalid data";
    case IoErrorKind::BrokenPipe:
      return "broken pipe";
    case IoErrorKind::ConnectionReset:
      return "connection reset";
    case IoErrorKind::ConnectionRefused:
      return "connection refused";
    case IoErrorKind::Other:
      return "i/o failure";
  }
  // Still needed after a full switch, because an enum can hold a value that matches no enumerator.
  return "i/o failure";
}

IoErrorKind classify_os_error(int code) {
  switch (code) {
    case EINTR:
      return IoErrorKind::Interrupted;
    case ECONNABORTED:
      return IoErrorKind::ConnectionAborted;
    case ETIMEDOUT:
      return IoErrorKind::TimedOut;
#if EAGAIN != EWOULDBLOCK
    // Where both names share one number, a second case label would not compile, so this one exists
    // only when they differ.
    case EWOULDBLOCK:
#endif
    case EAGAIN:
      return IoErrorKind::WouldBlock;
    case EPIPE:
    case ESHUTDOWN:
      return IoErrorKind::BrokenPipe;
    case ECONNRESET:
      return IoErrorKind::ConnectionReset;
    case ECONNREFUSED:
      return IoErrorKind::ConnectionRefused;
    // Unlisted codes, 0 included, end up here; from_os still keeps their number.
    default:
      return IoErrorKind::Other;
  }
}

IoError IoError::from_os(int code) {
  return {classify_os_error(code), code, IoErrorCause::Failure};
}

std::string_view IoError::text() const {
  switch (cause) {
    case IoErrorCause::Cancelled:
      return CANCELLED_MESSAGE;
    case IoErrorCause::Deadline:
      return DEADLINE_MESSAGE;
    case IoErrorCause::Woken:
      return WOKEN_MESSAGE;
    // An empty view means that the cause adds no words of its own and message(kind) has to
    // describe the error.
    case IoErrorCause::Failure:
      return {};
  }
  return {};
}

}  // namespace torvelane::net
