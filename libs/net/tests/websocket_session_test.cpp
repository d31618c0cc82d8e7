/*
 * Runs client WebSocket sessions against an in-process server whose behaviour each test writes as
 * a script. The usual path is to start a server, open a session through Connect, then call the
 * helpers that set an absolute deadline and do one read or send. A read that runs out of time is
 * not lost: it stays pending in the session and a later read carries on from it, which many tests
 * here rely on. Scripts run beside the test, so results they leave in local variables are guarded
 * by a mutex, and other threads' timestamps are read only after a join.
 */
#include "net/websocket_session.hpp"

#include <poll.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "loopback.hpp"
#include "net/endpoint_settings.hpp"
#include "net_testing/test_peers.hpp"

namespace torvelane::net {
namespace {

using namespace std::chrono_literals;
using foundation::MonotonicClock;
using testing::HandshakeMode;
using testing::ServerConnection;
using testing::WebSocketTestServer;

// One root serves the whole run, so the identities issued to servers chain to the same root that
// the client's anchors hold.
const testing::TestCertificateAuthority& authority() {
  static const testing::TestCertificateAuthority ca("torvelane test root");
  return ca;
}

// Requests carry a pointer to this set, so it is static and never dies before a session that was
// opened with it.
const TrustAnchors& test_anchors() {
  static const TrustAnchors anchors = authority().anchors();
  return anchors;
}

std::shared_ptr<std::atomic<bool>> new_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

// An aggregate filled by position, as in Connect{url, cancel, timeout}(), so the order of the
// fields is part of how the tests call it. Fields left out keep the defaults given here.
struct Connect {
  std::string url;
  CancelFlag cancel = nullptr;
  foundation::Duration timeout = 5s;
  // Taken from the library's own options, so that tests which do not name a size run with the
  // normal one.
  std::size_t read_buffer_bytes = WebSocketOptions{}.read_buffer_bytes;

  foundation::Result<WebSocketSession, WebSocketConnectError> operator()() const {
    WebSocketConnectRequest request;
    request.url = url;
    request.timeout = timeout;
    request.cancel = cancel;
    request.anchors = &test_anchors();
    request.options.read_buffer_bytes = read_buffer_bytes;
    // The ping test counts on these 5s when it checks the write deadline that answering a ping
    // leaves behind.
    request.options.control_reply_timeout = 5s;
    // The error kind that a cancelled operation then reports; the cancel tests compare against
    // exactly this one.
    request.cancel_kind = IoErrorKind::ConnectionAborted;
    return connect_websocket(request);
  }
};

// The script may capture locals by reference. Those have to be declared before the returned
// server, so that they are destroyed after it.
std::unique_ptr<WebSocketTestServer> start_server(WebSocketTestServer::Script script,
                                                  HandshakeMode mode = HandshakeMode::Accept,
                                                  bool tls = true) {
  return std::make_unique<WebSocketTestServer>(
      testing::WebSocketServerOptions{authority().issue_localhost(), tls, mode}, std::move(script));
}

// The timeout is turned into an absolute deadline that stays in force in the session after the
// call, until the next one is set.
foundation::Result<WebSocketMessage, WebSocketError> read_within(WebSocketSession& session,
                                                                 foundation::Duration timeout) {
  session.set_read_deadline(MonotonicClock::now() + timeout);
  return session.read();
}

// Sets only the write deadline; the read deadline keeps whatever value an earlier read gave it.
foundation::Result<void, WebSocketError> send_within(WebSocketSession& session, std::string_view text,
                                                     foundation::Duration timeout = 5s) {
  session.set_write_deadline(MonotonicClock::now() + timeout);
  return session.send(MessageKind::Text, text);
}

std::string repeated(std::string_view bytes, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i)
    text.append(bytes);
  return text;
}

// A failed ASSERT leaves only this helper, and the calling test goes on. It also needs a function
// returning void.
void expect_text(const foundation::Result<WebSocketMessage, WebSocketError>& read, std::string_view text) {
  ASSERT_TRUE(read.has_value()) << message(read.error().kind) << " / " << message(read.error().io.kind);
  EXPECT_EQ(read->kind, MessageKind::Text);
  EXPECT_EQ(read->payload, text);
}

TEST(WebSocketSession, ExchangesMessagesAndSendsOnlyTheUpgradeHeaders) {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string target;
  std::mutex seen;
  auto server = start_server([&](ServerConnection& connection) {
    {
      // The lock covers just the copying. Holding it through the echo loop would block the test's
      // own lock at the end for as long as the connection lives.
      std::lock_guard lock(seen);
      headers = connection.request_headers();
      target = connection.request_target();
    }
    connection.send_text("hello");
    // The length is given because the first byte is zero, where a plain C string would end.
    connection.send_binary(std::string("\x00\x01\x02", 3));
    connection.send_text("");
    // Echoes until no further message can be read, so an empty message must come back as a present
    // but empty value, or the loop would stop at it.
    while (auto message = connection.read_message())
      connection.send_text("echo:" + *message);
  });
  // The same server takes a connection by DNS name and one by IP literal, and its certificate has
  // to be valid for both.
  for (const auto* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    auto session = Connect{server->url(host, "/ws?feed=1")}();
    ASSERT_TRUE(session.has_value()) << message(session.error().failure);
    expect_text(read_within(*session, 2s), "hello");
    auto binary = read_within(*session, 2s);
    ASSERT_TRUE(binary.has_value());
    EXPECT_EQ(binary->kind, MessageKind::Binary);
    EXPECT_EQ(binary->payload, std::string("\x00\x01\x02", 3));
    expect_text(read_within(*session, 2s), "");
    ASSERT_TRUE(send_within(*session, "ping-me").has_value());
    ASSERT_TRUE(send_within(*session, "").has_value());
    expect_text(read_within(*session, 2s), "echo:ping-me");
    expect_text(read_within(*session, 2s), "echo:");
  }
  // The second connection has overwritten what the first one stored, so the checks below see the
  // headers sent to the IP literal.
  std::lock_guard lock(seen);
  EXPECT_EQ(target, "/ws?feed=1");
  std::vector<std::string> names;
  for (const auto& [name, value] : headers)
    names.push_back(name);
  std::sort(names.begin(), names.end());
  // The list is exact, so one more header, such as User-Agent or Origin, fails the test. Sorting
  // has removed the order they were sent in.
  EXPECT_EQ(names, (std::vector<std::string>{"connection", "host", "sec-websocket-key",
                                             "sec-websocket-version", "upgrade"}));
}

// Each length form of the frame header (7, 16 and 64 bits) at its edges, on
// both schemes: the server, which refuses unmasked frames, sends each
// message back.
TEST(WebSocketSession, WipedSendsArriveAsTheSameMessages) {
  for (const bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    auto server = start_server(
        [](ServerConnection& connection) {
          while (auto message = connection.read_message())
            connection.send_binary(*message);
        },
        HandshakeMode::Accept, tls);
    auto session = Connect{server->url("127.0.0.1")}();
    ASSERT_TRUE(session.has_value());
    // 125 is the last size that fits the 7-bit form and 126 the first that needs 16 bits; 65,535
    // is the last of those and 65,536 the first with 64 bits.
    for (const std::size_t size : {std::size_t{0}, std::size_t{125}, std::size_t{126}, std::size_t{65'535},
                                   std::size_t{65'536}, std::size_t{200'001}}) {
      SCOPED_TRACE(size);
      std::string payload(size, '\0');
      // A running pattern makes bytes that were shifted, lost or wrongly unmasked visible, and
      // being ASCII it is valid as a text message too.
      for (std::size_t i = 0; i < size; ++i)
        payload[i] = static_cast<char>('a' + i % 26);
      session->set_write_deadline(MonotonicClock::now() + 5s);
      // Even sizes go as text and odd ones as binary. The server answers in binary for both, so
      // only the payload is compared, and that against the caller's string after the send, which
      // must therefore leave it unchanged.
      ASSERT_TRUE(session->send_wiped(size % 2 == 0 ? MessageKind::Text : MessageKind::Binary, payload));
      auto echoed = read_within(*session, 5s);
      ASSERT_TRUE(echoed.has_value()) << message(echoed.error().kind);
      EXPECT_EQ(echoed->payload, payload);
    }
  }
}

TEST(WebSocketSession, AWipedSendWaitsForNoReadAndIsNoPong) {
  // Sends nothing, so that the read further down is sure to run out of time.
  auto server = start_server([](ServerConnection& connection) { connection.pause(2s); });
  auto session = Connect{server->url()}();
  ASSERT_TRUE(session.has_value());
  session->set_write_deadline(MonotonicClock::now() + 2s);
  // This path takes data messages only; a pong is turned down with the same error as a closed
  // pipe.
  const auto refused = session->send_wiped(MessageKind::Pong, "p");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().io.kind, IoErrorKind::BrokenPipe);
  // A read whose deadline passed stays pending in the session.
  ASSERT_FALSE(read_within(*session, 20ms).has_value());
  // The write deadline still has nearly 2s left, yet the send is refused instead of waiting for
  // the pending read to finish.
  const auto during_read = session->send_wiped(MessageKind::Binary, "secret");
  ASSERT_FALSE(during_read.has_value());
  EXPECT_EQ(during_read.error().io.kind, IoErrorKind::BrokenPipe);
}

TEST(WebSocketSession, PlainSchemeRunsWithoutTls) {
  auto server = start_server([](ServerConnection& connection) { connection.send_text("plain"); },
                             HandshakeMode::Accept, false);
  auto session = Connect{server->url("127.0.0.1")}();
  ASSERT_TRUE(session.has_value());
  expect_text(read_within(*session, 2s), "plain");
}

TEST(WebSocketSession, HandshakeFailures) {
  const testing::TestCertificateAuthority stranger("untrusted root");
  struct Case {
    const char* name;
    testing::CertifiedKey identity;
    HandshakeMode mode;
  };
  // Each case has a single fault: a trusted root with the wrong name, the right name under an
  // unknown root, and a good certificate whose server declines the upgrade. All three are reported
  // as the same failure.
  const Case cases[] = {
      {"certificate for another host", authority().issue_server({"other.test"}, {}), HandshakeMode::Accept},
      {"chain to an untrusted root", stranger.issue_localhost(), HandshakeMode::Accept},
      {"upgrade answered with 200", authority().issue_localhost(), HandshakeMode::RefuseUpgrade},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebSocketTestServer server({c.identity, true, c.mode}, [](ServerConnection&) {});
    for (const auto* host : {"localhost", "127.0.0.1"}) {
      auto session = Connect{server.url(host)}();
      ASSERT_FALSE(session.has_value());
      EXPECT_EQ(session.error().failure, WebSocketConnectFailure::HandshakeFailed);
    }
  }
}

TEST(WebSocketSession, UpgradeAnswerNamingWhatWasNeverAskedForIsRefused) {
  struct Case {
    const char* name;
    std::pair<std::string, std::string> header;
    bool accepted;
  };
  // The client offers neither a subprotocol nor an extension, so an answer that picks one breaks
  // the protocol. The last case shows that extra headers as such do no harm.
  const Case cases[] = {
      {"subprotocol", {"Sec-WebSocket-Protocol", "chat"}, false},
      {"extension", {"Sec-WebSocket-Extensions", "permessage-deflate"}, false},
      {"unrelated header", {"X-Served-By", "test"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebSocketTestServer server({authority().issue_localhost(), true, HandshakeMode::Accept, {c.header}},
                               [](ServerConnection& connection) { connection.send_text("upgraded"); });
    auto session = Connect{server.url()}();
    if (c.accepted) {
      ASSERT_TRUE(session.has_value()) << message(session.error().failure);
      expect_text(read_within(*session, 2s), "upgraded");
    } else {
      ASSERT_FALSE(session.has_value());
      EXPECT_EQ(session.error().failure, WebSocketConnectFailure::HandshakeFailed);
    }
  }
}

TEST(WebSocketSession, BracketedIpv6HostSettingConnects) {
  if (!testing::ipv6_loopback_available())
    GTEST_SKIP() << "this machine has no IPv6 loopback";
  std::string host_header;
  std::mutex seen;
  // The certificate has to list ::1 as an address, because the client connects to an IP literal
  // and checks the certificate against it.
  WebSocketTestServer server(
      {authority().issue_server({"localhost"}, {"::1"}), true, HandshakeMode::Accept, {}, true},
      [&](ServerConnection& connection) {
        {
          std::lock_guard lock(seen);
          for (const auto& [name, value] : connection.request_headers())
            if (name == "host")
              host_header = value;
        }
        connection.send_text("over ipv6");
      });
  // The brackets keep the colons of the address apart from the one before the port. The same text
  // has to survive the setting parser, the URL and the Host header.
  const std::string authority_text = "[::1]:" + std::to_string(server.port());
  const auto setting = parse_host_setting(authority_text);
  ASSERT_TRUE(setting.has_value());
  auto session = Connect{"wss://" + setting->authority + "/ws"}();
  ASSERT_TRUE(session.has_value()) << message(session.error().failure);
  expect_text(read_within(*session, 2s), "over ipv6");
  std::lock_guard lock(seen);
  EXPECT_EQ(host_header, authority_text);
}

TEST(WebSocketSession, SilentServerRunsOutTheConnectDeadlineOrIsCancelled) {
  // The TCP connection succeeds and only the answer to the handshake is withheld, which is why
  // both parts expect a handshake failure and not a connect failure.
  auto server = start_server([](ServerConnection&) {}, HandshakeMode::Silent);
  {
    const auto start = MonotonicClock::now();
    auto session = Connect{server->url(), nullptr, 400ms}();
    const auto elapsed = MonotonicClock::now() - start;
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().failure, WebSocketConnectFailure::HandshakeFailed);
    EXPECT_TRUE(session.error().io.is_deadline());
    // The timeout may not end early, and 200ms are allowed for noticing it.
    EXPECT_GE(elapsed, 400ms);
    EXPECT_LT(elapsed, 600ms);
  }
  {
    auto cancel = new_flag();
    MonotonicClock::time_point cancelled_at;
    std::jthread stopper([&] {
      std::this_thread::sleep_for(150ms);
      cancelled_at = MonotonicClock::now();
      cancel->store(true);
    });
    // With 10s to go, an early end can only come from the cancel flag.
    auto session = Connect{server->url(), cancel, 10s}();
    const auto ended = MonotonicClock::now();
    // The join comes before cancelled_at is read, since the other thread writes it without a lock.
    stopper.join();
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().failure, WebSocketConnectFailure::HandshakeFailed);
    EXPECT_EQ(session.error().io, IoError::cancelled(IoErrorKind::ConnectionAborted));
    EXPECT_LE(ended - cancelled_at, 100ms);
  }
}

TEST(WebSocketSession, ConnectFailuresBeforeTheHandshake) {
  auto cancelled = new_flag();
  cancelled->store(true);
  struct Case {
    const char* name;
    Connect connect;
    WebSocketConnectFailure expected;
  };
  // The URL lacks a slash, and adding the largest duration to the current time overflows; neither
  // needs a peer. A flag set beforehand gives Cancelled, whereas one set during the handshake
  // gives HandshakeFailed with a cancelled I/O error.
  const Case cases[] = {
      {"bad url", {"wss:/localhost/ws"}, WebSocketConnectFailure::UrlInvalid},
      {"deadline overflow",
       {"wss://localhost/ws", nullptr, foundation::Duration::max()},
       WebSocketConnectFailure::DeadlineOverflowed},
      {"cancelled first", {"wss://127.0.0.1:1/ws", cancelled}, WebSocketConnectFailure::Cancelled},
      {"nothing listens",
       {"wss://127.0.0.1:" + std::to_string(test::closed_port()) + "/ws"},
       WebSocketConnectFailure::ConnectFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = c.connect();
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().failure, c.expected);
  }
}

TEST(WebSocketSession, ReadCancelledWhileWaitingEndsWithinOneSlice) {
  // The script sends nothing, so the read has nothing to return and waits until the flag is set.
  auto server = start_server([](ServerConnection&) {});
  auto cancel = new_flag();
  auto session = Connect{server->url(), cancel}();
  ASSERT_TRUE(session.has_value());
  MonotonicClock::time_point cancelled_at;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(150ms);
    cancelled_at = MonotonicClock::now();
    cancel->store(true);
  });
  // The far deadline makes sure that the flag, and not the time limit, ends the read.
  auto read = read_within(*session, 30s);
  const auto ended = MonotonicClock::now();
  stopper.join();
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, WebSocketErrorKind::Io);
  EXPECT_EQ(read.error().io, IoError::cancelled(IoErrorKind::ConnectionAborted));
  EXPECT_LE(ended - cancelled_at, 100ms);
}

TEST(WebSocketSession, AReadWakeEndsAWaitingReadAndLosesNothingOfAFrameUnderWay) {
  auto server = start_server([](ServerConnection& connection) {
    // The frame has a 4-byte header and 2,000 bytes of payload. The first write carries the header
    // and 696 payload bytes, so the read is in the middle of a frame when the wake comes.
    const std::string frame = testing::server_frame(0x1, std::string(2000, 'w'));
    connection.write_raw(frame.substr(0, 700));
    connection.pause(400ms);
    connection.write_raw(frame.substr(700));
  });
  auto session = Connect{server->url()}();
  ASSERT_TRUE(session.has_value());
  auto wake = ReadWake::create();
  ASSERT_TRUE(wake.has_value());
  // Has to be set before the read starts, so that the waiting read has it to watch.
  session->set_read_wake(*wake);
  // Signalled while the read waits, well before its deadline.
  MonotonicClock::time_point signalled_at;
  std::jthread waker([&] {
    std::this_thread::sleep_for(100ms);
    signalled_at = MonotonicClock::now();
    (*wake)->signal();
  });
  auto woken = read_within(*session, 30s);
  const auto ended = MonotonicClock::now();
  waker.join();
  ASSERT_FALSE(woken.has_value());
  EXPECT_EQ(woken.error().io, IoError::woken());
  EXPECT_LE(ended - signalled_at, 100ms);
  // A signal given before the read is kept for it; the one it ends is taken.
  (*wake)->signal();
  (*wake)->signal();
  // Two signals before one read count as one: the read ends as woken and takes the signal, so
  // nothing is left for take() below.
  auto early = read_within(*session, 30s);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().io, IoError::woken());
  EXPECT_FALSE((*wake)->take());
  // The part received before the two wakes was kept, so the message comes out whole once the rest
  // arrives.
  expect_text(read_within(*session, 5s), std::string(2000, 'w'));
}

TEST(WebSocketSession, SendBlockedByASilentReaderIsCancelledWithinOneSlice) {
  auto server = start_server([](ServerConnection& connection) { connection.pause(30s); });
  auto cancel = new_flag();
  auto session = Connect{server->url(), cancel}();
  ASSERT_TRUE(session.has_value());
  // The server never reads, so the socket buffers fill and a send waits for
  // room: the cancel comes once the socket has no room and its queue no
  // longer drains towards the peer, whose window has closed.
  std::atomic<bool> cancelled_while_full{false};
  std::atomic<bool> sending{true};
  MonotonicClock::time_point cancelled_at;
  // Watches the socket from outside the blocked send. The descriptor is copied, and it stays open
  // because the thread is joined before the session ends.
  std::jthread stopper([&, fd = session->socket()->fd()] {
    // Gives the number of bytes still in the send queue, but only while the socket has no room; a
    // writable socket or a failed query gives nothing.
    const auto queued_when_full = [fd]() -> std::optional<int> {
      pollfd room{fd, POLLOUT, 0};
      int queued = 0;
      if (::poll(&room, 1, 0) != 0 || ::ioctl(fd, TIOCOUTQ, &queued) != 0)
        return std::nullopt;
      return queued;
    };
    std::optional<int> before;
    while (sending.load()) {
      const std::optional<int> now = queued_when_full();
      // Needs two samples in a row, 20ms apart, that are both full and hold the same number of
      // bytes. A sample with room in between resets the comparison, because it is stored as empty.
      if (now && before == now) {
        cancelled_at = MonotonicClock::now();
        cancelled_while_full.store(true);
        cancel->store(true);
        return;
      }
      before = now;
      std::this_thread::sleep_for(20ms);
    }
  });
  const std::string large(1 << 20, 'x');
  // A default result counts as success, which lets the loop below start.
  foundation::Result<void, WebSocketError> sent;
  // Up to 512 messages of 1 MiB each, far more than the socket buffers hold, so the loop normally
  // ends through the failed send and not through its count.
  for (int i = 0; i < 512 && sent.has_value(); ++i)
    sent = send_within(*session, large, 30s);
  const auto ended = MonotonicClock::now();
  // Lets the watcher finish if the socket never filled; without it the join would wait for ever.
  sending.store(false);
  stopper.join();
  ASSERT_TRUE(cancelled_while_full.load()) << "the socket never filled";
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().io, IoError::cancelled(IoErrorKind::ConnectionAborted));
  // Seen at the end of the slice it waits in, not at the send's deadline: a
  // tenth of that deadline leaves a loaded machine room.
  EXPECT_LT(ended - cancelled_at, 3s);
}

TEST(WebSocketSession, FrameSplitAcrossTimedOutReadsIsReturnedWhole) {
  auto server = start_server([](ServerConnection& connection) {
    const std::string text(3000, 'a');
    // With its 4-byte header the frame has 3,004 bytes, sent as 1, 1,500 and 1,503. The first cut
    // falls inside the header itself.
    const std::string frame = testing::server_frame(0x1, text);
    connection.write_raw(frame.substr(0, 1));
    connection.pause(150ms);
    connection.write_raw(frame.substr(1, 1500));
    connection.pause(150ms);
    connection.write_raw(frame.substr(1501));
    // A message in a first frame and two continuation frames.
    connection.write_raw(testing::server_frame(0x1, "fra", false));
    connection.pause(100ms);
    connection.write_raw(testing::server_frame(0x0, "gme", false));
    connection.write_raw(testing::server_frame(0x0, "nted", true));
  });
  auto session = Connect{server->url()}();
  ASSERT_TRUE(session.has_value());
  int timeouts = 0;
  for (const std::string& expected : {std::string(3000, 'a'), std::string("fragmented")}) {
    // Only a passed deadline is retried. Each new call has to pick up the partial frame or the
    // partial message that the last one left behind.
    for (;;) {
      auto read = read_within(*session, 20ms);
      if (!read.has_value()) {
        ASSERT_TRUE(read.error().io.is_deadline()) << message(read.error().kind);
        ++timeouts;
        continue;
      }
      expect_text(read, expected);
      break;
    }
  }
  // The pauses add up to 400ms, about twenty reads of 20ms. Six is a low bar that still shows the
  // reads were interrupted.
  EXPECT_GE(timeouts, 6);
}

// Asks the kernel how much has arrived but not been received, without taking any of it. A failed
// query counts as zero.
std::size_t bytes_queued(const WebSocketSession& session) {
  int queued = 0;
  ::ioctl(session.socket()->fd(), FIONREAD, &queued);
  return static_cast<std::size_t>(queued);
}

TEST(WebSocketSession, OneReceiveFillsTheReadBufferAndLaterReadsComeFromIt) {
  const std::string text(1000, 't');
  // 40 frames of 1,004 bytes make 40,160 bytes, which fit into the 65,536-byte buffer in one go.
  const std::string frames = repeated(testing::server_frame(0x1, text), 40);
  auto server = start_server(
      [&](ServerConnection& connection) {
        // The wait keeps the frames apart from the upgrade answer, so the client cannot receive
        // some of them while still in the handshake.
        if (connection.pause(100ms))
          connection.write_raw(frames);
      },
      HandshakeMode::Accept, false);
  for (const std::size_t read_buffer : {std::size_t{65'536}, std::size_t{0}}) {
    SCOPED_TRACE(read_buffer);
    auto session = Connect{server->url("127.0.0.1"), nullptr, 5s, read_buffer}();
    ASSERT_TRUE(session.has_value());
    // Waits until all the frames lie in the kernel. Otherwise the first receive could take just a
    // part, and the counts below would mean nothing.
    ASSERT_TRUE(foundation::poll_until(
        foundation::Deadline::after(2s), [&] { return bytes_queued(*session) >= frames.size(); }, 5ms));
    expect_text(read_within(*session, 2s), text);
    if (read_buffer == 0) {
      // Beast asks for 1,536 bytes, and that is all a receive takes.
      EXPECT_GT(bytes_queued(*session), frames.size() - 2048);
      continue;
    }
    // Returning one message has emptied the socket, so the other 39 are already held by the
    // session.
    EXPECT_EQ(bytes_queued(*session), 0u);
    // Complete in the session's buffer, so returned under a passed deadline.
    session->set_read_deadline(MonotonicClock::now() - 1s);
    for (int i = 1; i < 40; ++i)
      expect_text(session->read(), text);
  }
}

TEST(WebSocketSession, BufferedMessageIsReturnedUnderAPassedDeadline) {
  auto server = start_server([](ServerConnection& connection) {
    // Both frames go out in one write, so that the second is already with the session when the
    // first is returned.
    connection.write_raw(testing::server_frame(0x1, "one") + testing::server_frame(0x1, "two"));
  });
  auto session = Connect{server->url()}();
  ASSERT_TRUE(session.has_value());
  expect_text(read_within(*session, 2s), "one");
  std::this_thread::sleep_for(50ms);
  session->set_read_deadline(MonotonicClock::now() - 1s);
  expect_text(session->read(), "two");
  const auto start = MonotonicClock::now();
  // Nothing is buffered any more, so the same passed deadline now ends the read at once instead of
  // letting it wait.
  auto empty = session->read();
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(empty.error().io.is_deadline());
  EXPECT_LT(MonotonicClock::now() - start, 20ms);
}

// Frames that carry nothing and never end a message: a read that counts
// only progress and not time never returns while they keep coming.
TEST(WebSocketSession, EndlessEmptyFramesDoNotHoldAReadPastItsDeadline) {
  struct Case {
    const char* name;
    std::string first;
    std::string flood;
  };
  // The lengths are explicit because the frames contain zero bytes. Continuation frames are legal
  // only inside an open message, hence the unfinished text frame sent first in that case.
  const Case cases[] = {
      {"empty pings", "", repeated(std::string_view("\x89\x00", 2), 4096)},
      {"empty continuation frames", testing::server_frame(0x1, "x", false),
       repeated(std::string_view("\x00\x00", 2), 4096)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = start_server(
        [&](ServerConnection& connection) {
          if (!c.first.empty())
            connection.write_raw(c.first);
          connection.flood(c.flood, 3s, true);
        },
        HandshakeMode::Accept, false);
    auto session = Connect{server->url("127.0.0.1")}();
    ASSERT_TRUE(session.has_value());
    const auto start = MonotonicClock::now();
    auto read = read_within(*session, 200ms);
    const auto elapsed = MonotonicClock::now() - start;
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().io.is_deadline()) << message(read.error().kind);
    // The flood lasts 3s, so ending within 1s shows that the 200ms deadline stopped the read and
    // not the end of the frames.
    EXPECT_LT(elapsed, 1s);
  }
}

TEST(WebSocketSession, SendBehindAReadOfEndlessFramesKeepsItsDeadline) {
  // The server never reads, so the send blocks on a full socket; meanwhile
  // the read left pending inside the session starts receiving empty frames
  // that never end its message.
  auto server = start_server(
      [](ServerConnection& connection) {
        connection.send_text("go");
        // Opens a message that is never finished, so the empty frames that follow keep a read busy
        // without completing it.
        connection.write_raw(testing::server_frame(0x1, "x", false));
        if (connection.pause(300ms))
          connection.flood(repeated(std::string_view("\x00\x00", 2), 4096), 4s, false);
      },
      HandshakeMode::Accept, false);
  auto session = Connect{server->url("127.0.0.1")}();
  ASSERT_TRUE(session.has_value());
  expect_text(read_within(*session, 2s), "go");
  // Runs out of time on purpose, leaving a read pending in the session for the send to run beside.
  auto pending = read_within(*session, 50ms);
  ASSERT_FALSE(pending.has_value());
  ASSERT_TRUE(pending.error().io.is_deadline());
  // 32 MiB, meant to be more than the socket buffers take while the server reads nothing.
  const std::string large(32 << 20, 'x');
  const auto start = MonotonicClock::now();
  auto sent = send_within(*session, large, 800ms);
  const auto elapsed = MonotonicClock::now() - start;
  ASSERT_FALSE(sent.has_value());
  EXPECT_TRUE(sent.error().io.is_deadline()) << message(sent.error().kind);
  // Well below the 4s of the flood, so the send cannot merely have waited for the frames to stop.
  EXPECT_LT(elapsed, 1500ms);
}

TEST(WebSocketSession, PingAfterLongSilenceIsAnsweredUnderAFreshWriteDeadline) {
  // The connect deadline (the write deadline in force) is long gone when the
  // ping comes; the pong must still leave.
  auto server = start_server([](ServerConnection& connection) {
    // Longer than the 1s connect timeout and also longer than the 5s control reply timeout, so no
    // deadline set at the start can still be running.
    if (!connection.pause(6200ms))
      return;
    connection.send_ping("keepalive");
    connection.send_text("after ping");
    // The server meets the client's pong while reading, so it reads the next message first and
    // only then looks at the pongs collected.
    auto ack = connection.read_message();
    const auto pongs = connection.pongs();
    std::string summary = "pongs:" + std::to_string(pongs.size());
    for (const auto& payload : pongs)
      summary += ":" + payload;
    connection.send_text(ack ? summary : "no ack");
  });
  auto session = Connect{server->url(), nullptr, 1s}();
  ASSERT_TRUE(session.has_value());
  int idle_polls = 0;
  foundation::Result<WebSocketMessage, WebSocketError> read = read_within(*session, 2ms);
  // Each read gives up after 2ms, so the ping is met by a session that has timed out again and
  // again, as in a caller that polls.
  while (!read.has_value() && read.error().io.is_deadline()) {
    ++idle_polls;
    read = read_within(*session, 2ms);
  }
  const auto answered_by = MonotonicClock::now();
  // The ping is not returned as a message: the read answers it and goes on to the text behind it.
  expect_text(read, "after ping");
  EXPECT_GT(idle_polls, 100);
  // Answering the ping set the write deadline to about 5s ahead; up to 1s may have passed before
  // the clock was read here.
  EXPECT_GE(session->write_deadline(), answered_by + 4s);
  ASSERT_TRUE(send_within(*session, "ack").has_value());
  expect_text(read_within(*session, 2s), "pongs:1:keepalive");
}

TEST(WebSocketSession, PongFromTheServerIsReported) {
  auto server = start_server([](ServerConnection& connection) {
    connection.send_pong("p");
    connection.send_text("after pong");
  });
  auto session = Connect{server->url()}();
  ASSERT_TRUE(session.has_value());
  // Unlike a ping, a pong ends the read and is handed to the caller, so callers must expect a
  // message that carries no data of theirs.
  auto pong = read_within(*session, 2s);
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->kind, MessageKind::Pong);
  expect_text(read_within(*session, 2s), "after pong");
}

TEST(WebSocketSession, MessageLimitAndBadTextEndTheSession) {
  // 4 MiB. Connect sets no limit of its own, so this has to equal the one a session has by
  // default.
  constexpr std::size_t kLimit = 4'194'304;
  struct Case {
    const char* name;
    std::string frame;
    std::optional<WebSocketErrorKind> error;
  };
  // The limit is for the whole message: a full frame plus one byte in a second frame is too big,
  // though neither frame is on its own. For the bad text, 0xC3 opens a two-byte sequence that 0x28
  // cannot continue. A server may not mask its frames, so the last case is an error whatever its
  // payload.
  const Case cases[] = {
      {"largest message", testing::server_frame(0x1, std::string(kLimit, 'm')), std::nullopt},
      {"one byte more", testing::server_frame(0x1, std::string(kLimit + 1, 'm')),
       WebSocketErrorKind::MessageTooBig},
      {"two frames above the limit",
       testing::server_frame(0x1, std::string(kLimit, 'm'), false) + testing::server_frame(0x0, "m"),
       WebSocketErrorKind::MessageTooBig},
      {"invalid utf-8", testing::server_frame(0x1, "\xc3\x28"), WebSocketErrorKind::InvalidUtf8},
      {"masked server frame", std::string("\x81\x81\x01\x02\x03\x04\x60", 7),
       WebSocketErrorKind::ProtocolViolation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The script borrows the case's frame; the server is local to the loop body and ends before
    // the next case.
    auto server = start_server([&](ServerConnection& connection) { connection.write_raw(c.frame); });
    auto session = Connect{server->url()}();
    ASSERT_TRUE(session.has_value());
    auto read = read_within(*session, 5s);
    if (!c.error) {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->payload.size(), kLimit);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().kind, *c.error);
    }
  }
}

TEST(WebSocketSession, ServerCloseAndDroppedConnection) {
  {
    // An orderly close is reported as its own error kind, apart from the I/O errors.
    auto server = start_server([](ServerConnection& connection) { connection.send_close(); });
    auto session = Connect{server->url()}();
    ASSERT_TRUE(session.has_value());
    auto read = read_within(*session, 2s);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, WebSocketErrorKind::Closed);
  }
  {
    auto server = start_server([](ServerConnection& connection) {
      connection.send_close();
      // Beast's server side reads the client's close answer, then ends.
      (void)connection.read_message();
      connection.drop();
    });
    auto session = Connect{server->url()}();
    ASSERT_TRUE(session.has_value());
    // The close frame has to be read first, as finish_close() only waits for the end of a
    // connection whose close is already under way.
    ASSERT_EQ(read_within(*session, 2s).error().kind, WebSocketErrorKind::Closed);
    // A fresh deadline, so that waiting for the server to hang up has its own 2s.
    session->set_read_deadline(MonotonicClock::now() + 2s);
    EXPECT_TRUE(session->finish_close().has_value());
  }
  {
    auto server = start_server([](ServerConnection& connection) {
      connection.send_text("last");
      // Ends the connection without a close frame. What was sent before is still delivered, and
      // only the next read reports an unexpected end, which lets a caller tell a cut from a close.
      connection.drop();
    });
    auto session = Connect{server->url()}();
    ASSERT_TRUE(session.has_value());
    expect_text(read_within(*session, 2s), "last");
    auto read = read_within(*session, 2s);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, WebSocketErrorKind::Io);
    EXPECT_EQ(read.error().io.kind, IoErrorKind::UnexpectedEof);
  }
}

TEST(WebSocketSession, ShutdownThroughTheSharedSocketEndsABlockedRead) {
  auto server = start_server([](ServerConnection&) {});
  auto session = Connect{server->url()}();
  ASSERT_TRUE(session.has_value());
  // The thread gets its own copy of the handle, so it can reach the socket while the session is
  // busy inside the read.
  const SharedSocket socket = session->socket();
  std::jthread stopper([socket] {
    std::this_thread::sleep_for(100ms);
    socket->shutdown_both();
  });
  const auto start = MonotonicClock::now();
  auto read = read_within(*session, 10s);
  ASSERT_FALSE(read.has_value());
  // The read must end because of the shutdown; with 10s on its deadline and the shutdown after
  // 100ms, a timeout here would mean it went unnoticed.
  EXPECT_FALSE(read.error().io.is_deadline());
  EXPECT_LT(MonotonicClock::now() - start, 300ms);
}

}  // namespace
}  // namespace torvelane::net
