// The generated market served as the Hyperliquid service on one host and
// port: POST /info answers with its documents and candle pages, and the
// stream at /ws greets, answers "ping", acknowledges subscriptions (the
// request echoed), refuses a repeated one, an unknown coin or interval on
// the "error" channel as the service does, and pushes each subscribed
// stream on the market's clock: candles of any interval, trades, the book
// and its best bid and offer. Each connection reads and streams on its own
// thread with a timed read, so a client that does not read holds only its
// own connection. A candle page holds every candle up to the market clock
// (the forming one unless the client would read it as closed), whoever else
// loads the series, and a candle stream starts with the first candle that
// the pages of its coin and interval answered moments before left out, or
// with the current one: a client's page and the stream it asks for next meet
// without a gap.
// It bears its clients as the test peers do (`net::testing::PeerLimits`),
// with the service's request size as its message size, and keeps only the
// latest messages it was sent, for its log. Test tree only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "generated_market.hpp"
#include "net/trust_anchors.hpp"
#include "net_testing/test_certificate_authority.hpp"
#include "net_testing/test_peers.hpp"

namespace torvelane::market_runtime::testing {

// The largest request the service takes, on the stream or as a POST /info
// body.
inline constexpr std::size_t SERVICE_MESSAGE_BYTES = 65'536;
// How many of the latest messages the server keeps, and how much of each.
inline constexpr std::size_t KEPT_MESSAGES = 256;
inline constexpr std::size_t KEPT_MESSAGE_BYTES = 1'024;

// One message the server was sent: the body of a POST /info request or a
// text message of a stream, numbered in arrival order from 0.
struct SeenMessage {
  enum class Kind : std::uint8_t { Info, Stream };
  std::uint64_t sequence = 0;
  Kind kind = Kind::Info;
  // At most KEPT_MESSAGE_BYTES of it, then " ... (<size> bytes)".
  std::string text;
};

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

  // The kept messages numbered `first` or later, in arrival order; those
  // before the first one returned are no longer kept.
  std::vector<SeenMessage> messages_since(std::uint64_t first) const;
  // Processor time the server's connections have taken streaming (TLS
  // included) and answering info requests.
  std::chrono::nanoseconds processor_time() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<net::testing::WebSocketTestServer> server_;
};

}  // namespace torvelane::market_runtime::testing
