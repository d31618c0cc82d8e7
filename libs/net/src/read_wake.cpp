/*
 * Wraps a non-blocking eventfd as a wake-up: signal() adds one to its counter, which makes the
 * descriptor readable, and take() empties it again.
 */
#include "net/read_wake.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace torvelane::net {

foundation::Result<std::shared_ptr<const ReadWake>, IoError> ReadWake::create() {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0)
    return foundation::fail(IoError::from_os(errno));
  return std::shared_ptr<const ReadWake>(new ReadWake(fd));
}

ReadWake::~ReadWake() {
  ::close(fd_);
}

void ReadWake::signal() const {
  // The counter cannot overflow in practice; a full one is signalled anyway.
  const std::uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}

bool ReadWake::take() const {
  std::uint64_t count = 0;
  // One read returns the whole counter and resets it, so three signals before a take give true
  // once, and the next take gives false.
  return ::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

}  // namespace torvelane::net
