// SocketHandle: the shared owner of one connected TCP socket. Every layer of a
// connection that needs the socket (the deadline socket, the WebSocket session,
// an abort slot of another thread) holds a reference; the socket is closed when
// the last one goes. shutdown_both may be called from any thread.
#pragma once

#include <memory>

namespace torvelane::net {

class SocketHandle {
 public:
  // Takes ownership of a connected socket descriptor.
  explicit SocketHandle(int fd) : fd_(fd) {}
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;
  ~SocketHandle();

  int fd() const { return fd_; }
  // Shuts down both directions; a blocked operation on the socket then ends
  // promptly. Failures are ignored: the owner drops the connection anyway.
  void shutdown_both() const;

 private:
  int fd_;
};

using SharedSocket = std::shared_ptr<const SocketHandle>;

}  // namespace torvelane::net
