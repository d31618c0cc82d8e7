// A Hyperliquid-compatible stream server for tests, on the loopback TLS
// WebSocket test server: it greets, answers "ping" with a "pong" frame,
// acknowledges subscriptions as the service does (the request echoed) and
// refuses a repeated one on the "error" channel, and after each subscription
// pushes frames of that stream: the recorded frames for "BTC", frames of the
// same shape built here for other coins. Per connection it can also stall,
// drop the connection or send malformed frames.
//
// With a live market it is the whole service on one host and port, as a
// development configuration points the program at it: POST /info answers
// with the info test server's documents and the market's candle pages, and
// the stream pushes the market's candles, trades, books and quotes of its
// coin on the market's clock, built from the recorded frames. Each
// connection reads and streams on its own thread with a timed read, so the
// market's schedule is kept while requests arrive, and a client that does
// not read holds only its own connection. Test tree only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/trust_anchors.hpp"
#include "net_testing/test_certificate_authority.hpp"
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
  // After the first subscription, starts a text frame, sends part of it and
  // drops the connection.
  CutFrameAfterSubscribe,
};

// A market of one coin whose 1m candles are made on a fast clock, and the
// candles of the longer intervals of whole minutes (up to "1d") made of
// them, on the clock's grid as the service's. Minute k
// opens at `first_open_ms` + k minutes; minutes before `history_minutes` are
// closed when the server starts, and then one market minute passes every
// `minute` of real time while some connection streams the candles. The market lies hours in the past, inside
// the latest history window of the wall clock, so that no candle of it looks unfinished to a client that
// reads the wall clock.
struct LiveMarket {
  std::string coin = "BTC";
  std::chrono::milliseconds minute{400};
  int history_minutes = 30;
  // Updates of each stream per market minute.
  int updates_per_minute = 8;
  // Minutes without trades: no candle, no trade, in history as in the stream.
  std::vector<int> silent_minutes;
  // The first connection is dropped when the market enters this minute.
  std::optional<int> drop_first_connection_at;
  // A page leaves out this many of the newest closed minutes, as a service
  // whose pages lag its stream: page and stream do not meet.
  int page_lag_minutes = 0;
  // After the first subscription of a connection, the service's recorded
  // answers to a redundant and a bad request, which a client must tell from
  // malformed data; a development run, where they would only be noise in
  // the terminal's output, leaves them out.
  bool service_errors = true;
};

// A candle of the market, prices in whole units, volume in 1e-4 units.
struct MarketCandle {
  std::int64_t open_time_ms = 0;
  std::int64_t open = 0;
  std::int64_t high = 0;
  std::int64_t low = 0;
  std::int64_t close = 0;
  std::int64_t volume_e4 = 0;
  std::int64_t trades = 0;
};

class HyperliquidTestServer {
 public:
  // `modes[i]` is the mode of the i-th connection; later ones Serve.
  explicit HyperliquidTestServer(std::vector<ServerMode> modes = {});
  explicit HyperliquidTestServer(LiveMarket market);
  // A live market on a chosen port (0: an ephemeral one) whose certificate
  // `authority` issues: the development server, whose port and root a build
  // of the program names.
  HyperliquidTestServer(LiveMarket market, const net::testing::TestCertificateAuthority& authority,
                        std::uint16_t port);
  ~HyperliquidTestServer();

  std::string url() const;
  // "localhost:<port>", the host setting of a development configuration.
  std::string host() const;
  const net::TrustAnchors& anchors() const;
  std::size_t connections() const;
  // Every text message received on any connection, in arrival order.
  std::vector<std::string> received() const;
  // The messages received on the i-th connection.
  std::vector<std::string> received_on(std::size_t connection) const;
  // The bodies of the POST /info requests a live market answered, in
  // arrival order.
  std::vector<std::string> info_requests() const;

  // The market's clock and candles (a live market only): the minute it is
  // in, whether a minute is silent, and the closed candle of a minute.
  int market_minute() const;
  bool silent(int minute) const;
  MarketCandle closed_candle(int minute) const;

  // Shared with the connection scripts.
  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<net::testing::WebSocketTestServer> server_;
};

}  // namespace torvelane::market_runtime::testing
