#include "net/deadline_socket.hpp"

#include <fcntl.h>
#include <poll.h>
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
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(capped), std::chrono::milliseconds(1));
}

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

namespace {

// Waits for the socket to become ready for one slice. A slice that ends
// without readiness is not an error: the caller's loop starts the next one.
Result<void, IoError> wait_ready(int fd, short events, std::chrono::milliseconds slice) {
  pollfd entry{fd, events, 0};
  const int ready = ::poll(&entry, 1, static_cast<int>(slice.count()));
  if (ready < 0 && errno != EINTR)
    return fail(IoError::from_os(errno));
  return {};
}

}  // namespace

Result<std::size_t, IoError> DeadlineSocket::read(std::span<std::byte> buffer) {
  const std::size_t length = std::min(buffer.size(), MAX_IO_CALL_BYTES);
  for (;;) {
    auto slice = next_slice(read_deadline_);
    if (!slice)
      return fail(slice.error());
    const ssize_t received = ::recv(socket_->fd(), buffer.data(), length, 0);
    if (received >= 0)
      return static_cast<std::size_t>(received);
    const int code = errno;
    if (code == ESHUTDOWN)
      return std::size_t{0};
    if (code != EAGAIN && code != EWOULDBLOCK && code != ETIMEDOUT && code != EINTR)
      return fail(IoError::from_os(code));
    if (auto waited = wait_ready(socket_->fd(), POLLIN, *slice); !waited)
      return fail(waited.error());
  }
}

Result<std::size_t, IoError> DeadlineSocket::write(std::span<const std::byte> bytes) {
  const std::size_t length = std::min(bytes.size(), MAX_IO_CALL_BYTES);
  for (;;) {
    auto slice = next_slice(write_deadline_);
    if (!slice)
      return fail(slice.error());
    const ssize_t sent = ::send(socket_->fd(), bytes.data(), length, MSG_NOSIGNAL);
    if (sent >= 0)
      return static_cast<std::size_t>(sent);
    const int code = errno;
    if (code != EAGAIN && code != EWOULDBLOCK && code != ETIMEDOUT && code != EINTR)
      return fail(IoError::from_os(code));
    if (auto waited = wait_ready(socket_->fd(), POLLOUT, *slice); !waited)
      return fail(waited.error());
  }
}

Result<void, IoError> DeadlineSocket::flush() {
  auto slice = next_slice(write_deadline_);
  if (!slice)
    return fail(slice.error());
  return {};
}

}  // namespace torvelane::net
