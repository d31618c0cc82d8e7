// The loopback peers' own bounds, which every network test and the
// development server lean on: a flood of short connections leaves no thread
// or stack behind, and a client that dawdles over its first request is cut
// at the deadline while the others are served.
#include "net_testing/test_peers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "foundation/deadline.hpp"
#include "net/websocket_session.hpp"
#include "net_testing/loopback_socket.hpp"

namespace torvelane::net {
namespace {

using namespace std::chrono_literals;
using foundation::MonotonicClock;
using testing::HandshakeMode;
using testing::ServerConnection;
using testing::WebSocketServerOptions;
using testing::WebSocketTestServer;

const testing::TestCertificateAuthority& authority() {
  static const testing::TestCertificateAuthority ca("torvelane peer limits root");
  return ca;
}

// Closed with a reset, so that tens of thousands of them leave no TIME_WAIT
// that would use up the loopback ports.
void reset(int fd) {
  const linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  ::close(fd);
}

std::size_t status_value(std::string_view key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key))
      return std::stoul(line.substr(key.size()));
  }
  return 0;
}

std::size_t mappings() {
  std::ifstream maps("/proc/self/maps");
  std::size_t count = 0;
  for (std::string line; std::getline(maps, line);)
    ++count;
  return count;
}

// The greeting of a fresh client, or an empty text.
std::string greeting(const WebSocketTestServer& server, const TrustAnchors& anchors) {
  const std::string url = server.url();
  WebSocketConnectRequest request;
  request.url = url;
  request.timeout = 5s;
  request.anchors = &anchors;
  auto session = connect_websocket(request);
  if (!session)
    return "no connection: " + std::string(message(session.error().failure));
  session->set_read_deadline(MonotonicClock::now() + 5s);
  auto message = session->read();
  return message ? message->payload : std::string();
}

template <class Done>
bool wait_for(Done done, foundation::Duration limit) {
  const auto deadline = foundation::Deadline::after(limit);
  while (!done()) {
    if (deadline.expired())
      return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A listener that never joined its finished threads ran out of threads at
// about 32,600 connections, each one's stack still mapped; a thousand show
// the same fault as thread and mapping counts that keep growing. Each
// connection asks for a page rather than an upgrade, which the server
// refuses on its connection's own thread.
TEST(TestPeerLimits, ThousandsOfShortConnectionsLeaveNoThreadOrStackBehind) {
  constexpr int SHORT_CONNECTIONS = 1'000;
  WebSocketTestServer server({authority().issue_localhost(), false, HandshakeMode::Accept},
                             [](ServerConnection& connection) { connection.send_text("served"); });
  const TrustAnchors anchors = authority().anchors();
  ASSERT_EQ(greeting(server, anchors), "served");
  const std::size_t threads_before = status_value("Threads:");
  const std::size_t mappings_before = mappings();
  std::size_t most_threads = 0;
  const std::string_view request = "GET /page HTTP/1.1\r\nHost: localhost\r\n\r\n";
  for (int i = 0; i < SHORT_CONNECTIONS; ++i) {
    const int fd = testing::connect_loopback(server.port());
    ASSERT_GE(fd, 0) << "connection " << i;
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // To the server's end of the connection, so that each one was served.
    char answer[512];
    while (::recv(fd, answer, sizeof(answer), 0) > 0) {
    }
    reset(fd);
    if (i % 100 == 0)
      most_threads = std::max(most_threads, server.connection_threads());
  }
  EXPECT_LT(most_threads, 64u);
  EXPECT_TRUE(wait_for([&] { return server.connection_threads() == 0; }, 10s)) << server.connection_threads();
  EXPECT_LE(status_value("Threads:"), threads_before);
  EXPECT_LT(mappings(), mappings_before + 100);
  EXPECT_EQ(server.connections(), static_cast<std::size_t>(SHORT_CONNECTIONS) + 1);
  EXPECT_EQ(greeting(server, anchors), "served");
}

// One byte a second keeps every read of the upgrade request alive, but not
// the connection: it is cut when its first request is late, and a client
// that comes meanwhile is served at once.
TEST(TestPeerLimits, AClientSendingAByteASecondIsCutAtTheDeadline) {
  WebSocketServerOptions options{authority().issue_localhost(), false, HandshakeMode::Accept};
  options.limits.handshake_deadline = 2s;
  WebSocketTestServer server(std::move(options),
                             [](ServerConnection& connection) { connection.send_text("served"); });
  const int slow = testing::connect_loopback(server.port());
  ASSERT_GE(slow, 0);
  const std::string request = "GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n";
  const auto started = MonotonicClock::now();
  bool cut = false;
  for (std::size_t sent = 0; sent < request.size() && !cut; ++sent) {
    if (::send(slow, request.data() + sent, 1, MSG_NOSIGNAL) != 1)
      break;
    if (sent == 0) {
      EXPECT_EQ(greeting(server, authority().anchors()), "served");
    }
    pollfd entry{slow, POLLIN | POLLRDHUP, 0};
    cut = ::poll(&entry, 1, 1'000) > 0;
  }
  const auto elapsed = MonotonicClock::now() - started;
  ::close(slow);
  EXPECT_TRUE(cut);
  EXPECT_GE(elapsed, 1900ms);
  EXPECT_LT(elapsed, 3500ms);
}

}  // namespace
}  // namespace torvelane::net
