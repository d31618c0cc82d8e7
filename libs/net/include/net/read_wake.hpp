// ReadWake: how another thread ends a WebSocket read that waits for the
// socket, so that a reading thread with other work (a command queue, a stop)
// can wait for its data until a real deadline instead of polling in short
// reads. Any thread may signal; the reader's wait takes the signal. A signal
// is kept until taken, so one that comes before the read begins ends it at
// once, and any number of signals before it is taken end one read.
#pragma once

#include <memory>

#include "foundation/result.hpp"
#include "net/io_error.hpp"

namespace torvelane::net {

class ReadWake {
 public:
  static foundation::Result<std::shared_ptr<const ReadWake>, IoError> create();

  ReadWake(const ReadWake&) = delete;
  ReadWake& operator=(const ReadWake&) = delete;
  ~ReadWake();

  void signal() const;
  // True when a signal was pending; it is then gone.
  bool take() const;
  // Readable while a signal is pending.
  int fd() const { return fd_; }

 private:
  explicit ReadWake(int fd) : fd_(fd) {}
  int fd_;
};

using SharedReadWake = std::shared_ptr<const ReadWake>;

}  // namespace torvelane::net
