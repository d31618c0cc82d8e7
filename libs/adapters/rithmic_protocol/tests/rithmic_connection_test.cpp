/*
 * Drives websocket_connect against a local TLS test gateway and checks which SessionFailureKind
 * comes back when name resolution, TCP, TLS or the WebSocket upgrade goes wrong. Each test scripts
 * a gateway or a refusing port, takes quick_settings, and passes a cancel flag, an optional
 * AbortSlot and a TLS configuration that tls_for builds from that gateway's anchors. Several
 * checks measure elapsed time, so the timeouts and sleeps in a test depend on one another and must
 * be changed together.
 */
#include "rithmic_protocol/rithmic_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "rithmic_test_gateway.hpp"

namespace torvelane::rithmic_protocol {
namespace {

using namespace std::chrono_literals;
using testing::GatewayOptions;
using testing::GatewayScript;
using testing::RithmicTestGateway;
using Clock = foundation::MonotonicClock;

// Short limits keep a stuck connect from stalling the run. Tests that measure a timeout override
// just the one they are about.
RithmicTransportSettings quick_settings() {
  RithmicTransportSettings settings;
  settings.connect_timeout = 2s;
  settings.handshake_timeout = 2s;
  settings.request_timeout = 2s;
  settings.close_timeout = 1s;
  return settings;
}

// The anchors belong to one gateway, so pass the same gateway whose endpoint is being connected
// to.
net::TlsClientConfig tls_for(const RithmicTestGateway& gateway) {
  auto config = build_tls_client_config(gateway.anchors());
  EXPECT_TRUE(config);
  return std::move(*config);
}

// The flag starts out false; storing true makes a connect that holds it end with Stopped. It is
// shared so that another thread can set it while the connect runs.
std::shared_ptr<std::atomic<bool>> new_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

// A loopback port that refuses connections: bound, never listened on.
struct RefusingPort {
  // The port in the address stays 0, so the kernel picks a free one at bind, and getsockname then
  // reads back which it was.
  RefusingPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  // Until this close the bound socket keeps the port reserved, so the object must outlive every
  // connect aimed at it.
  ~RefusingPort() { ::close(fd); }
  int fd = -1;
  std::uint16_t port = 0;
};

TEST(RithmicConnect, ConnectsAndRegistersTheSocketInTheAbortSlot) {
  RithmicTestGateway gateway({GatewayScript().hold_open()});
  AbortSlot slot;
  auto connection =
      websocket_connect(gateway.endpoint(), quick_settings(), new_flag(), &slot, tls_for(gateway));
  ASSERT_TRUE(connection) << name(connection.error());
  EXPECT_TRUE(slot.holds_socket());
  // 1'048'576 is 1024 * 1024, a limit of 1 MiB that applies when the settings leave it alone.
  EXPECT_EQ(connection->max_message_bytes(), 1'048'576u);

  // A second connect through the same slot replaces the first socket; an
  // abort then cuts the second connection.
  auto second =
      websocket_connect(gateway.endpoint("127.0.0.1"), quick_settings(), new_flag(), &slot, tls_for(gateway));
  ASSERT_TRUE(second);
  slot.abort();
  EXPECT_FALSE(slot.holds_socket());
  // Bounds the read at one second, so the test ends even if nothing arrives.
  second->set_deadline(Clock::now() + 1s);
  EXPECT_FALSE(second->websocket().read());
}

TEST(RithmicConnect, TheUpgradeRequestCarriesOnlyTheWebSocketHeaders) {
  RithmicTestGateway gateway({GatewayScript().hold_open()});
  auto connection =
      websocket_connect(gateway.endpoint(), quick_settings(), new_flag(), nullptr, tls_for(gateway));
  ASSERT_TRUE(connection) << name(connection.error());
  // The gateway records the request when the connection's script starts,
  // which may be just after the client has read the 101.
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  // Polls for at most five seconds. If no request turns up, the loop just ends and the size check
  // below reports it.
  while (gateway.upgrade_requests().empty() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(5ms);
  const auto requests = gateway.upgrade_requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests.front();

  std::vector<std::string> names;
  for (const auto& header : request.headers)
    names.push_back(header.first);
  // Sorting makes the check independent of header order. The whole list is compared, so an extra
  // or repeated header, such as an origin or user agent, fails it.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"connection", "host", "sec-websocket-key",
                                             "sec-websocket-version", "upgrade"}));
  EXPECT_EQ(request.target, "/");
  EXPECT_EQ(request.header("host"), "localhost:" + std::to_string(gateway.port()));
  EXPECT_EQ(request.header("upgrade"), "websocket");
  EXPECT_EQ(request.header("sec-websocket-version"), "13");
  const auto key = request.header("sec-websocket-key");
  ASSERT_TRUE(key);
  // Sixteen random bytes in base64.
  EXPECT_EQ(key->size(), 24u);
  // Sixteen bytes are five groups of three, giving 20 characters, plus one byte left over, giving
  // two characters and two padding signs: 24 in all.
  EXPECT_TRUE(key->ends_with("=="));
}

TEST(RithmicConnect, HandshakeFailuresHaveTheirKinds) {
  {
    // The client gets this gateway's anchors as usual, so the chain it presents is the only thing
    // wrong.
    RithmicTestGateway untrusted({GatewayScript().hold_open()}, GatewayOptions{.untrusted_chain = true});
    EXPECT_EQ(
        websocket_connect(untrusted.endpoint(), quick_settings(), new_flag(), nullptr, tls_for(untrusted))
            .error(),
        SessionFailureKind::HandshakeFailed);
  }
  {
    // The certificate names localhost and 127.0.0.1 only.
    RithmicTestGateway gateway({GatewayScript().hold_open()});
    RithmicEndpoint other_name = gateway.endpoint("localhost");
    other_name.url = "wss://127.0.0.2:" + std::to_string(gateway.port()) + "/";
    // Ignores the requested host and resolves to the gateway's real address. TCP therefore
    // connects, and the name in the URL is what fails.
    auto resolver = start_name_resolver(
        [](const std::string&, std::uint16_t port) { return resolve_with_system("127.0.0.1", port); });
    EXPECT_EQ(websocket_connect(other_name, quick_settings(), new_flag(), nullptr, tls_for(gateway), resolver)
                  .error(),
              SessionFailureKind::HandshakeFailed);
    // A host that is no server name is refused by the TLS client before any
    // handshake, though it resolves and connects.
    const RithmicEndpoint bad_name{"wss://bad!name:" + std::to_string(gateway.port()) + "/", "bad!name",
                                   gateway.port()};
    EXPECT_EQ(websocket_connect(bad_name, quick_settings(), new_flag(), nullptr, tls_for(gateway), resolver)
                  .error(),
              SessionFailureKind::TlsFailed);
  }
  {
    RithmicTestGateway refusing({GatewayScript()},
                                GatewayOptions{.mode = net::testing::HandshakeMode::RefuseUpgrade});
    // A refused upgrade gives the same kind as a rejected certificate, so callers cannot tell the
    // two apart by the kind alone.
    EXPECT_EQ(websocket_connect(refusing.endpoint(), quick_settings(), new_flag(), nullptr, tls_for(refusing))
                  .error(),
              SessionFailureKind::HandshakeFailed);
  }
  {
    RithmicTestGateway silent({GatewayScript()}, GatewayOptions{.mode = net::testing::HandshakeMode::Silent});
    RithmicTransportSettings settings = quick_settings();
    // The gateway never answers, so the handshake limit has to end the attempt. The elapsed time
    // must reach 300 ms, which shows that the full limit was waited out.
    settings.handshake_timeout = 300ms;
    const auto started = Clock::now();
    EXPECT_EQ(websocket_connect(silent.endpoint(), settings, new_flag(), nullptr, tls_for(silent)).error(),
              SessionFailureKind::TimedOut);
    EXPECT_GE(Clock::now() - started, 300ms);
  }
}

TEST(RithmicConnect, TcpAndResolutionFailures) {
  RefusingPort refusing;
  RithmicTransportSettings settings = quick_settings();
  // With a retry every 100 ms, 350 ms leaves room for several attempts. The limit also has to stay
  // below the 600 ms sleep of the late resolver further down.
  settings.connect_timeout = 350ms;
  const RithmicEndpoint nowhere{"wss://127.0.0.1:" + std::to_string(refusing.port) + "/", "127.0.0.1",
                                refusing.port};
  const auto started = Clock::now();
  EXPECT_EQ(websocket_connect(nowhere, settings, new_flag(), nullptr, *build_tls_client_config()).error(),
            SessionFailureKind::TcpConnectFailed);
  // Retried every 100 ms until the connect deadline, not given up at once.
  EXPECT_GE(Clock::now() - started, 350ms);

  // With no resolver the connect fails at name resolution, even though the host is already a
  // numeric address.
  EXPECT_EQ(
      websocket_connect(nowhere, settings, new_flag(), nullptr, *build_tls_client_config(), std::nullopt)
          .error(),
      SessionFailureKind::NameResolutionFailed);
  auto unknown = start_name_resolver(
      [](const std::string&, std::uint16_t) -> ResolveResult { return foundation::fail(ResolveError{-2}); });
  EXPECT_EQ(
      websocket_connect(nowhere, settings, new_flag(), nullptr, *build_tls_client_config(), unknown).error(),
      SessionFailureKind::NameResolutionFailed);
  // Would return a usable address, but only after 600 ms, past the 350 ms connect limit. Running
  // out of time while resolving is TimedOut, not NameResolutionFailed.
  auto late = start_name_resolver([](const std::string& host, std::uint16_t port) {
    std::this_thread::sleep_for(600ms);
    return resolve_with_system(host, port);
  });
  EXPECT_EQ(
      websocket_connect(nowhere, settings, new_flag(), nullptr, *build_tls_client_config(), late).error(),
      SessionFailureKind::TimedOut);
}

TEST(RithmicConnect, CancelAndAbortStopTheConnect) {
  RithmicTestGateway silent({GatewayScript()}, GatewayOptions{.mode = net::testing::HandshakeMode::Silent});
  RithmicTransportSettings settings = quick_settings();
  // Far longer than the 250 ms before the cancel, so the handshake limit cannot be what ends the
  // connect.
  settings.handshake_timeout = 10s;
  auto cancel = new_flag();
  std::atomic<Clock::time_point> cancelled_at{};
  std::thread canceller([&] {
    std::this_thread::sleep_for(250ms);
    // The time is stored before the flag is set. In the other order the connect could return first
    // and the subtraction would use the empty initial time.
    cancelled_at = Clock::now();
    cancel->store(true);
  });
  EXPECT_EQ(websocket_connect(silent.endpoint(), settings, cancel, nullptr, tls_for(silent)).error(),
            SessionFailureKind::Stopped);
  // Taken before the join, so that waiting for the thread does not count towards the delay.
  const auto seen_after = Clock::now() - cancelled_at.load();
  canceller.join();
  // One slice, with room for a loaded machine's scheduling.
  EXPECT_LT(seen_after, 200ms);

  // The flag is still true from the first attempt, so a connect that starts out cancelled also
  // reports Stopped.
  EXPECT_EQ(websocket_connect(silent.endpoint(), settings, cancel, nullptr, tls_for(silent)).error(),
            SessionFailureKind::Stopped);

  AbortSlot aborted;
  // An abort on an empty slot is remembered: the later connect is stopped although its gateway
  // would accept it, and no socket is left in the slot.
  aborted.abort();
  RithmicTestGateway gateway({GatewayScript().hold_open()});
  EXPECT_EQ(websocket_connect(gateway.endpoint(), settings, new_flag(), &aborted, tls_for(gateway)).error(),
            SessionFailureKind::Stopped);
  EXPECT_FALSE(aborted.holds_socket());
}

TEST(RithmicConnect, TheBuiltInAnchorsMakeAConfiguration) {
  EXPECT_TRUE(build_tls_client_config());
  // A default-constructed anchor set is refused while the configuration is being built, before any
  // connection is tried. Calling with no argument uses the built-in anchors instead.
  EXPECT_EQ(build_tls_client_config(net::TrustAnchors()).error(), SessionFailureKind::TlsFailed);
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
