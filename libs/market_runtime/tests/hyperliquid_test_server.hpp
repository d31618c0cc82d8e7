// A Hyperliquid-compatible stream server for tests, on the loopback TLS
// WebSocket test server: it greets, answers "ping" with a "pong" frame,
// acknowledges subscriptions as the service does (the request echoed) and
// refuses a repeated one on the "error" channel, and after each subscription
// pushes frames of that stream: the recorded frames for "BTC", frames of the
// same shape built here for other coins. Per connection it can also stall,
// drop the connection or send malformed frames. Test tree only.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/trust_anchors.hpp"
#include "net_testing/test_peers.hpp"

namespace torvelane::market_runtime::testing {

enum class ServerMode : std::uint8_t {
  Serve,
  // After the first subscription, answers nothing and sends nothing.
  StallAfterSubscribe,
  // Drops the TCP connection after the first subscription.
  DropAfterSubscribe,
  // After each subscription, sends 100 frames that are not frames.
  Misbehave,
};

class HyperliquidTestServer {
 public:
  // `modes[i]` is the mode of the i-th connection; later ones Serve.
  explicit HyperliquidTestServer(std::vector<ServerMode> modes = {});
  ~HyperliquidTestServer();

  std::string url() const;
  const net::TrustAnchors& anchors() const;
  std::size_t connections() const;
  // Every text message received on any connection, in arrival order.
  std::vector<std::string> received() const;

  // Shared with the connection scripts.
  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<net::testing::WebSocketTestServer> server_;
};

}  // namespace torvelane::market_runtime::testing
