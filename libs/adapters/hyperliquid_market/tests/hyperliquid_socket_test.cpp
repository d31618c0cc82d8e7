/*
 * Drives the client socket over real TLS on loopback against scripted servers, covering
 * connecting, reading, sending, cancelling and closing. Each script runs on the server's side
 * while the test body acts as the client, and the order of reads and sends in both keeps them in
 * step. One shared test authority issues the accepted certificates, and connections made through
 * the local helper trust it. Failures are told apart by their error text, and a read timeout is
 * the one error after which polling continues.
 */
#include "hyperliquid_market/hyperliquid_socket.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "net_testing/test_peers.hpp"

namespace torvelane::hyperliquid_market {
namespace {

using namespace std::chrono_literals;
using foundation::MonotonicClock;
using net::testing::HandshakeMode;
using net::testing::ServerConnection;
using net::testing::WebSocketTestServer;

// A single authority serves the whole process, so certificates issued in one place chain to the
// anchors handed out in another. A fresh authority per call would make valid handshakes fail.
const net::testing::TestCertificateAuthority& authority() {
  static const net::testing::TestCertificateAuthority ca("hyperliquid test root");
  return ca;
}

// Static storage keeps the anchors alive longer than any socket a test creates with them.
const net::TrustAnchors& test_anchors() {
  static const net::TrustAnchors anchors = authority().anchors();
  return anchors;
}

std::shared_ptr<std::atomic<bool>> new_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

// A loopback port on which nothing listens any more.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, which asks the kernel for a free one. getsockname then reads back the
  // number it chose, and closing the descriptor leaves that port with no listener.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::unique_ptr<WebSocketTestServer> start_server(WebSocketTestServer::Script script,
                                                  HandshakeMode mode = HandshakeMode::Accept) {
  return std::make_unique<WebSocketTestServer>(
      net::testing::WebSocketServerOptions{authority().issue_localhost(), true, mode}, std::move(script));
}

// Shortens the common call: no cancel flag, a five-second limit and the test authority's anchors
// unless a test says otherwise.
HyperliquidResult<HyperliquidSocket> connect(const std::string& url, net::CancelFlag cancel = nullptr,
                                             foundation::Duration timeout = 5s) {
  return HyperliquidSocket::connect(url, timeout, std::move(cancel), test_anchors());
}

// The socket takes an absolute deadline, so the timeout is counted from this call.
HyperliquidResult<SocketRead> read_within(HyperliquidSocket& socket, foundation::Duration timeout) {
  return socket.read_message(MonotonicClock::now() + timeout);
}

// Polls the way the provider runtime does (2 ms deadlines) until something
// other than an idle poll comes back.
HyperliquidResult<SocketRead> poll_until_event(HyperliquidSocket& socket, int* idle_polls = nullptr) {
  // There is no overall time limit, so the caller must know that the peer will send something or
  // end the session. Errors other than a timeout are returned at once, not retried.
  for (;;) {
    auto read = read_within(socket, 2ms);
    if (read.has_value() || read.error().kind() != HyperliquidErrorKind::ReadTimedOut)
      return read;
    if (idle_polls)
      ++*idle_polls;
  }
}

void expect_text(const HyperliquidResult<SocketRead>& read, std::string_view expected) {
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(read->kind, SocketRead::Kind::Text);
  EXPECT_EQ(read->text, expected);
}

void expect_error(const HyperliquidResult<SocketRead>& read, std::string_view expected) {
  ASSERT_FALSE(read.has_value()) << "read returned a message";
  EXPECT_EQ(read.error().text(), expected);
  // Only the read that found nothing by its deadline tells the reading loop to go on.
  EXPECT_EQ(read.error().kind() == HyperliquidErrorKind::ReadTimedOut,
            expected == text::SOCKET_READ_TIMED_OUT);
}

TEST(HyperliquidSocket, ConnectFailuresCarryTheirTexts) {
  auto cancelled = new_flag();
  // Set before connecting, and used with the same dead port as the plain refusal below, so the
  // different text shows that the flag is looked at before the connection result.
  cancelled->store(true);
  const std::string unused_port = std::to_string(closed_port());
  struct Case {
    const char* name;
    std::string url;
    net::CancelFlag cancel;
    foundation::Duration timeout;
    std::string_view expected;
  };
  // The first three addresses fail on their form alone. The largest possible duration cannot be
  // added to the current time, so it must be reported as overflow instead of wrapping into a
  // deadline in the past.
  const Case cases[] = {
      {"scheme in capitals", "WSS://localhost/ws", nullptr, 5s, text::SOCKET_URL_INVALID},
      {"single slash", "wss:/localhost/ws", nullptr, 5s, text::SOCKET_URL_INVALID},
      {"port out of range", "wss://localhost:65536/ws", nullptr, 5s, text::SOCKET_URL_INVALID},
      {"deadline overflow", "wss://localhost/ws", nullptr, foundation::Duration::max(),
       text::SOCKET_DEADLINE_OVERFLOWED},
      {"cancelled first", "wss://127.0.0.1:" + unused_port + "/ws", cancelled, 5s, text::SOCKET_CANCELLED},
      {"nothing listens", "wss://127.0.0.1:" + unused_port + "/ws", nullptr, 5s, text::SOCKET_CONNECT_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = connect(c.url, c.cancel, c.timeout);
    ASSERT_FALSE(socket.has_value());
    EXPECT_EQ(socket.error().text(), c.expected);
  }
}

TEST(HyperliquidSocket, HandshakeFailuresReadAsOneText) {
  // Its certificate is well formed and names localhost, so only the unknown root can cause the
  // refusal.
  const net::testing::TestCertificateAuthority stranger("untrusted root");
  struct Case {
    const char* name;
    net::testing::CertifiedKey identity;
    HandshakeMode mode;
  };
  const Case cases[] = {
      {"certificate for another host", authority().issue_server({"other.test"}, {}), HandshakeMode::Accept},
      {"chain to an untrusted root", stranger.issue_localhost(), HandshakeMode::Accept},
      {"upgrade answered with 200", authority().issue_localhost(), HandshakeMode::RefuseUpgrade},
      {"server never answers", authority().issue_localhost(), HandshakeMode::Silent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebSocketTestServer server({c.identity, true, c.mode}, [](ServerConnection&) {});
    // The short limit matters for the silent server, which would otherwise hold the test for the
    // full default timeout.
    auto socket = connect(server.url(), nullptr, 500ms);
    ASSERT_FALSE(socket.has_value());
    EXPECT_EQ(socket.error().text(), text::SOCKET_HANDSHAKE_FAILED);
  }
  // Without injected anchors only the compiled-in roots count, so the test
  // authority's perfectly valid chain is refused.
  WebSocketTestServer server({authority().issue_localhost(), true, HandshakeMode::Accept},
                             [](ServerConnection&) {});
  auto socket = HyperliquidSocket::connect(server.url(), 5s, nullptr);
  ASSERT_FALSE(socket.has_value());
  EXPECT_EQ(socket.error().text(), text::SOCKET_HANDSHAKE_FAILED);
}

TEST(HyperliquidSocket, SilentHandshakeIsCancelledWithinOneSlice) {
  auto server = start_server([](ServerConnection&) {}, HandshakeMode::Silent);
  auto cancel = new_flag();
  // Written by the stopper thread and read only after join, which orders the two accesses without
  // a lock.
  MonotonicClock::time_point cancelled_at;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    // Taken before the flag is set, so the measured delay cannot leave out part of the reaction
    // time.
    cancelled_at = MonotonicClock::now();
    cancel->store(true);
  });
  auto socket = connect(server->url(), cancel, 15s);
  const auto ended = MonotonicClock::now();
  stopper.join();
  ASSERT_FALSE(socket.has_value());
  EXPECT_EQ(socket.error().text(), text::SOCKET_HANDSHAKE_FAILED);
  // One slice is 100 ms; the rest is room for a loaded machine's scheduler.
  // The fault this catches is a cancel seen only at the 15 s deadline.
  EXPECT_LE(ended - cancelled_at, 500ms);
}

TEST(HyperliquidSocket, ExchangesTextsPongsAndIdlePolls) {
  // The script appends on the server's thread while the test body reads the list at the end, so
  // both sides take this lock.
  std::mutex seen_lock;
  std::vector<std::string> seen;
  auto server = start_server([&](ServerConnection& connection) {
    // Waiting for two client messages first guarantees that nothing is on the wire during the
    // client's early poll.
    for (int i = 0; i < 2; ++i) {
      auto message = connection.read_message();
      if (!message)
        return;
      std::lock_guard lock(seen_lock);
      seen.push_back(*message);
    }
    // A text cut in two with a pause, so the client's polls time out between.
    const std::string frame = net::testing::server_frame(0x1, std::string(3000, 'a'));
    // The first piece ends inside the 3000-byte payload. The client has to keep it across many
    // timed-out polls and return the text whole once the rest arrives.
    connection.write_raw(frame.substr(0, 1200));
    connection.pause(100ms);
    connection.write_raw(frame.substr(1200));
    connection.send_pong("ignored payload");
    connection.send_text("");
    connection.send_binary("\x01\x02");
  });
  auto socket = connect(server->url());
  ASSERT_TRUE(socket.has_value()) << socket.error().text();

  // Nothing has arrived yet: a poll, even under a passed deadline, finds nothing.
  expect_error(socket->read_message(MonotonicClock::now() - 1s), text::SOCKET_READ_TIMED_OUT);
  ASSERT_TRUE(socket->send_text(R"({"method":"ping"})").has_value());
  ASSERT_TRUE(socket->send_text("").has_value());

  // The 100 ms pause leaves room for about fifty polls of 2 ms; asking for more than five
  // tolerates slow scheduling but still shows that the reads returned in between.
  int idle_polls = 0;
  expect_text(poll_until_event(*socket, &idle_polls), std::string(3000, 'a'));
  EXPECT_GT(idle_polls, 5);
  auto pong = poll_until_event(*socket);
  ASSERT_TRUE(pong.has_value()) << pong.error().text();
  // The server's pong carried a payload, yet the read reports only the kind with empty text.
  EXPECT_EQ(*pong, (SocketRead{SocketRead::Kind::Pong, {}}));
  expect_text(poll_until_event(*socket), "");
  expect_error(poll_until_event(*socket), text::SOCKET_SENT_BINARY);

  std::lock_guard lock(seen_lock);
  // The empty text must arrive as a message of its own, not be skipped.
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"method":"ping"})", ""}));
}

TEST(HyperliquidSocket, PingLongAfterTheLastSendIsAnswered) {
  // The write deadline of the last send (and the connect deadline) is long
  // gone when the server pings the idle session; the pong must still leave.
  auto server = start_server([](ServerConnection& connection) {
    // Reading first ties the pause to the client's send, so the 6.2 seconds run from about the
    // time that send's deadline was set.
    if (!connection.read_message() || !connection.pause(6200ms))
      return;
    connection.send_ping("keepalive");
    connection.send_text("after ping");
    // The client's pong leaves before its "ack", and the stream keeps that order, so once the ack
    // has been read the pong has been recorded too.
    auto ack = connection.read_message();
    const auto pongs = connection.pongs();
    std::string summary = "pongs";
    for (const auto& payload : pongs)
      summary += ":" + payload;
    connection.send_text(ack ? summary : "no ack");
  });
  auto socket = connect(server->url(), nullptr, 1s);
  ASSERT_TRUE(socket.has_value()) << socket.error().text();
  ASSERT_TRUE(socket->send_text("subscribe").has_value());
  // The ping was sent ahead of this text, so by the time the text comes back the client has
  // already dealt with the ping.
  expect_text(poll_until_event(*socket), "after ping");
  // The pong left under a deadline of its own, not the one of the last send.
  EXPECT_GE(socket->write_deadline(), MonotonicClock::now() + 4s);
  ASSERT_TRUE(socket->send_text("ack").has_value());
  expect_text(read_within(*socket, 2s), "pongs:keepalive");
}

TEST(HyperliquidSocket, CancelEndsAWaitingReadAndABlockedSend) {
  {
    // The server stays connected and silent, so before the 30-second deadline only the cancel can
    // end the read.
    auto server = start_server([](ServerConnection& connection) { connection.pause(30s); });
    auto cancel = new_flag();
    auto socket = connect(server->url(), cancel);
    ASSERT_TRUE(socket.has_value()) << socket.error().text();
    MonotonicClock::time_point cancelled_at;
    std::jthread stopper([&] {
      std::this_thread::sleep_for(150ms);
      cancelled_at = MonotonicClock::now();
      cancel->store(true);
    });
    auto read = read_within(*socket, 30s);
    const auto ended = MonotonicClock::now();
    stopper.join();
    expect_error(read, text::SOCKET_CANCELLED);
    EXPECT_LE(ended - cancelled_at, 100ms);
  }
  {
    auto server = start_server([](ServerConnection& connection) { connection.pause(30s); });
    auto cancel = new_flag();
    auto socket = connect(server->url(), cancel);
    ASSERT_TRUE(socket.has_value()) << socket.error().text();
    MonotonicClock::time_point cancelled_at;
    std::jthread stopper([&] {
      // A longer wait than in the read case gives the sends time to fill the buffers, so the
      // cancel should meet a blocked send.
      std::this_thread::sleep_for(300ms);
      cancelled_at = MonotonicClock::now();
      cancel->store(true);
    });
    // The server never reads, so the socket buffers fill and a send blocks.
    const std::string large(1 << 20, 'x');
    HyperliquidResult<void> sent;
    // Stops at the first failure; the cap of 512 sends of 1 MiB bounds the data if nothing ever
    // blocks. The result has to start out as a success or the loop would not run at all.
    for (int i = 0; i < 512 && sent.has_value(); ++i)
      sent = socket->send_text(large);
    const auto ended = MonotonicClock::now();
    stopper.join();
    ASSERT_FALSE(sent.has_value());
    // A cancelled send reports a general send failure, unlike a cancelled read, which has a text
    // of its own.
    EXPECT_EQ(sent.error().text(), text::SOCKET_SEND_FAILED);
    EXPECT_LE(ended - cancelled_at, 100ms);
  }
}

TEST(HyperliquidSocket, LimitsAndBadInputFailTheRead) {
  // Equal to 4 MiB, counted on the payload without the frame header. The table tests the exact
  // limit and one byte above it.
  constexpr std::size_t kLimit = 4'194'304;
  struct Case {
    const char* name;
    std::string frame;
    // Left empty when the message must be delivered.
    std::optional<std::string_view> error;
  };
  // The invalid text has a lead byte that is not followed by a continuation byte. The last row
  // breaks the WebSocket rule that a server does not mask its frames.
  const Case cases[] = {
      {"largest message", net::testing::server_frame(0x1, std::string(kLimit, 'm')), std::nullopt},
      {"one byte more", net::testing::server_frame(0x1, std::string(kLimit + 1, 'm')),
       text::SOCKET_READ_FAILED},
      {"invalid utf-8", net::testing::server_frame(0x1, "\xc3\x28"), text::SOCKET_READ_FAILED},
      {"masked server frame", std::string("\x81\x81\x01\x02\x03\x04\x60", 7), text::SOCKET_READ_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Raw writes let the script send frames that break the protocol.
    auto server = start_server([&](ServerConnection& connection) { connection.write_raw(c.frame); });
    auto socket = connect(server->url());
    ASSERT_TRUE(socket.has_value()) << socket.error().text();
    auto read = read_within(*socket, 5s);
    if (!c.error) {
      ASSERT_TRUE(read.has_value()) << read.error().text();
      EXPECT_EQ(read->text.size(), kLimit);
    } else {
      expect_error(read, *c.error);
    }
  }
}

TEST(HyperliquidSocket, ServerCloseDropAndShutdownEndTheSession) {
  {
    // The text is queued ahead of the close, so it must still be delivered before the close is
    // reported.
    auto server = start_server([](ServerConnection& connection) {
      connection.send_text("before close");
      connection.send_close();
    });
    auto socket = connect(server->url());
    ASSERT_TRUE(socket.has_value()) << socket.error().text();
    expect_text(read_within(*socket, 2s), "before close");
    // The close is reported once under its own text; later reads get the general failure.
    expect_error(read_within(*socket, 2s), text::SOCKET_CLOSED);
    // A session the peer closed is no longer read.
    expect_error(read_within(*socket, 2s), text::SOCKET_READ_FAILED);
  }
  {
    auto server = start_server([](ServerConnection& connection) {
      connection.send_text("last");
      // The connection ends without a close frame, so the client reports a read failure and not an
      // orderly close.
      connection.drop();
    });
    auto socket = connect(server->url());
    ASSERT_TRUE(socket.has_value()) << socket.error().text();
    expect_text(read_within(*socket, 2s), "last");
    expect_error(read_within(*socket, 2s), text::SOCKET_READ_FAILED);
  }
  {
    auto server = start_server([](ServerConnection& connection) { connection.pause(30s); });
    auto socket = connect(server->url());
    ASSERT_TRUE(socket.has_value()) << socket.error().text();
    HyperliquidSocket& session = *socket;
    // Declared after the socket, so on leaving the block the thread is joined before the session
    // it refers to is destroyed.
    std::jthread stopper([&session] {
      std::this_thread::sleep_for(100ms);
      // Called from another thread while the read is waiting; it has to wake that read, not just
      // affect the next one.
      session.shutdown();
    });
    const auto start = MonotonicClock::now();
    expect_error(read_within(*socket, 30s), text::SOCKET_READ_FAILED);
    // The time includes the stopper's 100 ms sleep and stays far below the read's 30-second
    // deadline, so a read that merely timed out would fail here.
    EXPECT_LT(MonotonicClock::now() - start, 1s);
  }
}

}  // namespace
}  // namespace torvelane::hyperliquid_market
