// A Hyperliquid-compatible info endpoint for tests, on the loopback HTTPS
// test server: POST /info answers "metaAndAssetCtxs" (the main dex and
// builder dexes), "spotMetaAndAssetCtxs", "perpDexs", "meta" and
// "candleSnapshot". The main dex, spot and meta answers and the kPEPE 1h
// candle page are the recorded responses; the builder dex "xyz" and candles
// of other coins are written here in the same shape (a candle for every
// period of the window, the one containing "startTime" first, as the service
// does). Any answer can be replaced per request type. Test tree only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/trust_anchors.hpp"
#include "net_testing/test_peers.hpp"

namespace torvelane::hyperliquid_market::testing {

class InfoTestServer {
 public:
  InfoTestServer();
  ~InfoTestServer();

  // "https://127.0.0.1:<port>/info".
  std::string url() const;
  const net::TrustAnchors& anchors() const;
  std::size_t requests() const;
  std::size_t connections() const;
  // Request bodies received, in arrival order.
  std::vector<std::string> bodies() const;

  // Replaces the answer to requests whose "type" is `type` (and, for
  // "metaAndAssetCtxs", whose "dex" is `dex`; empty: the main dex).
  void set_reply(const std::string& type, net::testing::HttpReply reply, const std::string& dex = "");
  // The "perpDexs" document; by default null and the dex "xyz".
  void set_perp_dexes(std::string document);
  // Called for each candle request (coin, interval, start, end) before it is answered.
  void on_candle_request(std::function<void()> hook);
  // Answers candle requests in place of the written pages: the page of
  // (coin, interval, start, end), or nullopt for the usual answer.
  using CandleSource = std::function<std::optional<std::string>(
      const std::string& coin, const std::string& interval, std::int64_t start, std::int64_t end)>;
  void set_candle_source(CandleSource source);
  // These answers for another server, one that serves them on its own port.
  net::testing::HttpsTestServer::Handler handler() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<net::testing::HttpsTestServer> server_;
};

}  // namespace torvelane::hyperliquid_market::testing
