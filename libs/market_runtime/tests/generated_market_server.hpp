// The generated market served as the Hyperliquid service on one host and
// port: POST /info answers with its documents and candle pages, and the
// stream at /ws greets, answers "ping", acknowledges subscriptions (the
// request echoed), refuses a repeated one, an unknown coin or interval on
// the "error" channel as the service does, and pushes each subscribed
// stream on the market's clock: candles of any interval, trades, the book
// and its best bid and offer. Each connection reads and streams on its own
// thread with a timed read, so a client that does not read holds only its
// own connection. A candle page and a candle stream of one coin and interval
// asked for within moments of each other meet without a gap or an overlap,
// whichever came first: the page ends before the first candle the stream
// sent, and the stream starts with the first candle the page left out.
// Test tree only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "generated_market.hpp"
#include "net/trust_anchors.hpp"
#include "net_testing/test_certificate_authority.hpp"
#include "net_testing/test_peers.hpp"

namespace torvelane::market_runtime::testing {

class GeneratedMarketServer {
 public:
  // On `port` (0: an ephemeral one), with a certificate `authority` issues.
  GeneratedMarketServer(const GeneratedMarketSettings& settings,
                        const net::testing::TestCertificateAuthority& authority, std::uint16_t port);
  ~GeneratedMarketServer();
  GeneratedMarketServer(const GeneratedMarketServer&) = delete;
  GeneratedMarketServer& operator=(const GeneratedMarketServer&) = delete;

  std::uint16_t port() const;
  // "wss://localhost:<port>/ws".
  std::string url() const;
  // "localhost:<port>", the host setting of a development configuration.
  std::string host() const;
  const net::TrustAnchors& anchors() const;
  const GeneratedMarket& market() const;

  // Every text message received on any connection, in arrival order.
  std::vector<std::string> received() const;
  // The bodies of the POST /info requests, in arrival order.
  std::vector<std::string> info_requests() const;
  // Processor time the server's connections have taken streaming (TLS
  // included) and answering info requests.
  std::chrono::nanoseconds processor_time() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<net::testing::WebSocketTestServer> server_;
};

}  // namespace torvelane::market_runtime::testing
