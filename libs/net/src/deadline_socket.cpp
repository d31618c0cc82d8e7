/*
 * Turns a long socket operation into a run of short waits that a cancel flag or a deadline can
 * end. adopt makes the shared descriptor non-blocking, and next_slice then gives the length of the
 * next wait or the error that ends the operation. The HTTPS client uses checked_deadline and
 * slice_timeout on their own.
 */
#include "net/deadline_socket.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace torvelane::net {

using foundation::fail;
using foundation::Result;

SocketHandle::~SocketHandle() {
  if (fd_ >= 0)
    ::close(fd_);
}

void SocketHandle::shutdown_both() const {
  ::shutdown(fd_, SHUT_RDWR);
}

std::chrono::milliseconds slice_timeout(foundation::Duration remaining) {
  const auto capped = std::min<foundation::Duration>(remaining, MAX_IO_SLICE);
  // Rounds up, to at least 1 ms: with 0.3 ms left, rounding down would give 0 and make the
  // caller's poll spin.
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(capped), std::chrono::milliseconds(1));
}

// A negative timeout gives a deadline that next_slice already sees as passed. The range is
// compared before the addition, which could otherwise overflow.
std::optional<MonotonicTime> checked_deadline(MonotonicTime now, foundation::Duration timeout) {
  if (timeout < foundation::Duration::zero())
    return now;
  if (timeout > MonotonicTime::max() - now)
    return std::nullopt;
  return now + timeout;
}

DeadlineSocket::DeadlineSocket(SharedSocket socket, Options options)
    : socket_(std::move(socket)),
      cancel_(std::move(options.cancel)),
      read_deadline_(options.read_deadline),
      write_deadline_(options.write_deadline),
      cancel_kind_(options.cancel_kind) {}

Result<DeadlineSocket, IoError> DeadlineSocket::adopt(SharedSocket socket, Options options) {
  const int flags = ::fcntl(socket->fd(), F_GETFL);
  if (flags < 0 || ::fcntl(socket->fd(), F_SETFL, flags | O_NONBLOCK) < 0)
    return fail(IoError::from_os(errno));
  return DeadlineSocket(std::move(socket), std::move(options));
}

Result<std::chrono::milliseconds, IoError> DeadlineSocket::next_slice(MonotonicTime deadline) const {
  // Cancellation is looked at first, so a cancelled operation reports it even
  // when its deadline has passed as well.
  if (cancel_ && cancel_->load(std::memory_order_relaxed))
    return fail(IoError::cancelled(cancel_kind_));
  const auto now = foundation::MonotonicClock::now();
  if (deadline <= now)
    return fail(IoError::deadline());
  return slice_timeout(deadline - now);
}

}  // namespace torvelane::net
