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

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

std::size_t descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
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
// about 32,600 connections, each one's stack still mapped. Each connection
// asks for a page rather than an upgrade, which the server refuses on its
// connection's own thread, so every one of them makes and ends a thread.
// Four clients at once, as a terminal's reconnects and page loads overlap.
TEST(TestPeerLimits, FortyThousandShortConnectionsLeaveNoThreadOrStackBehind) {
  constexpr int CLIENTS = 4;
  constexpr int SHORT_CONNECTIONS = 40'000;
  WebSocketTestServer server({authority().issue_localhost(), false, HandshakeMode::Accept},
                             [](ServerConnection& connection) { connection.send_text("served"); });
  const TrustAnchors anchors = authority().anchors();
  ASSERT_EQ(greeting(server, anchors), "served");
  const std::size_t threads_before = status_value("Threads:");
  const std::size_t mappings_before = mappings();
  const std::size_t descriptors_before = descriptors();
  // Each client's own tally, read once all have ended.
  struct Tally {
    std::size_t most_threads = 0;
    int unanswered = 0;
  };
  std::vector<Tally> tallies(CLIENTS);
  std::vector<std::thread> clients;
  for (Tally& tally : tallies) {
    clients.emplace_back([&server, &tally] {
      const std::string_view request = "GET /page HTTP/1.1\r\nHost: localhost\r\n\r\n";
      for (int i = 0; i < SHORT_CONNECTIONS / CLIENTS; ++i) {
        const int fd = testing::connect_loopback(server.port());
        if (fd < 0 || ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                          static_cast<ssize_t>(request.size())) {
          ++tally.unanswered;
          if (fd >= 0)
            reset(fd);
          continue;
        }
        // To the server's end of the connection, so that each one was served.
        std::string answer;
        char chunk[512];
        for (ssize_t got; (got = ::recv(fd, chunk, sizeof(chunk), 0)) > 0;)
          answer.append(chunk, static_cast<std::size_t>(got));
        reset(fd);
        if (!answer.starts_with("HTTP/1.1 "))
          ++tally.unanswered;
        if (i % 100 == 0)
          tally.most_threads = std::max(tally.most_threads, server.connection_threads());
      }
    });
  }
  for (auto& client : clients)
    client.join();
  for (const Tally& tally : tallies) {
    EXPECT_EQ(tally.unanswered, 0);
    EXPECT_LT(tally.most_threads, 64u);
  }
  EXPECT_TRUE(wait_for([&] { return server.connection_threads() == 0; }, 10s)) << server.connection_threads();
  EXPECT_LE(status_value("Threads:"), threads_before);
  EXPECT_LT(mappings(), mappings_before + 100);
  EXPECT_LE(descriptors(), descriptors_before);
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
