// A connected TCP pair on 127.0.0.1 for the socket-level tests: the client
// end as a shared handle, the server end as a plain descriptor the test
// writes to, reads from or closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "net/socket_handle.hpp"
#include "net/tcp_connect.hpp"

namespace torvelane::net::test {

inline SocketAddress loopback_address(std::uint16_t port) {
  SocketAddress address;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(port);
  v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.length = sizeof(sockaddr_in);
  return address;
}

// A listening socket on an ephemeral loopback port.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = loopback_address(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address.storage), address.length);
    ::listen(fd_, 16);
    socklen_t length = address.length;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address.storage), &length);
    port_ = ntohs(reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port);
  }
  ~LoopbackListener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  int accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A port on which nothing listens (bound once, then released).
inline std::uint16_t closed_port() {
  LoopbackListener listener;
  return listener.port();
}

struct LoopbackPair {
  SharedSocket client;
  int server = -1;
  ~LoopbackPair() {
    if (server >= 0)
      ::close(server);
  }
  void close_server() {
    ::close(server);
    server = -1;
  }
  // Closes the server end with an RST instead of a FIN.
  void reset_server() {
    linger hard{1, 0};
    ::setsockopt(server, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    close_server();
  }
};

inline std::unique_ptr<LoopbackPair> connect_pair() {
  LoopbackListener listener;
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto address = loopback_address(listener.port());
  if (::connect(client, reinterpret_cast<sockaddr*>(&address.storage), address.length) != 0)
    return nullptr;
  auto pair = std::make_unique<LoopbackPair>();
  pair->client = std::make_shared<const SocketHandle>(client);
  pair->server = listener.accept();
  return pair;
}

}  // namespace torvelane::net::test
