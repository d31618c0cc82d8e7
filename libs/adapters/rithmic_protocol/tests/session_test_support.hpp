// Shared pieces of the session tests: short timeouts, the gateway's
// discovery and login scripts, subscription entries, and a request sink that
// writes down what a worker sent without any socket.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rithmic_protocol/callback_sink.hpp"
#include "rithmic_protocol/rithmic_connection.hpp"
#include "rithmic_protocol/session_worker.hpp"
#include "rithmic_test_gateway.hpp"

namespace torvelane::rithmic_protocol::testing {

using namespace std::chrono_literals;

// Unscoped with a fixed underlying type, so a name converts to its number without a cast, both in
// a script's expect() and when compared with a recorded template_id.
enum RequestTemplate : std::int32_t {
  LOGIN = 10,
  LOGOUT = 12,
  REFERENCE_DATA = 14,
  SYSTEM_INFO = 16,
  HEARTBEAT = 18,
  MARKET_DATA_UPDATE = 100,
  SEARCH_SYMBOLS = 109,
  DEPTH_SNAPSHOT = 115,
  DEPTH_UPDATES = 117,
};

// Connecting and the handshake keep two seconds, while the waits for an answer and for the close
// stay under half a second, so tests that must run into those end quickly.
inline RithmicTransportSettings fast_settings() {
  RithmicTransportSettings settings;
  settings.connect_timeout = 2s;
  settings.handshake_timeout = 2s;
  settings.request_timeout = 400ms;
  settings.close_timeout = 300ms;
  return settings;
}

inline net::TlsClientConfig tls_for(const RithmicTestGateway& gateway) {
  auto config = build_tls_client_config(gateway.anchors());
  EXPECT_TRUE(config);
  return std::move(*config);
}

// Shared ownership lets a test set the flag after a session or worker has taken its own copy.
inline std::shared_ptr<std::atomic<bool>> new_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

// The discovery connection as a gateway serves it: the list, then its close.
inline GatewayScript discovery(const std::vector<std::string>& systems = {"Rithmic Test"}) {
  return GatewayScript().expect(SYSTEM_INFO).answer(gateway_frames::system_info(systems)).close();
}

// A login connection up to an accepted login.
inline GatewayScript logged_in(double heartbeat_seconds = 60.0) {
  // Stops right after the login answer, so each test appends its own steps and says how the
  // connection ends, with hold_open() or expect_close().
  return GatewayScript().expect(LOGIN).answer(gateway_frames::login("0", heartbeat_seconds));
}

// entry("ESZ6", "CME") gets the id "rithmic:CME:ESZ6", which is also the key of its order book in
// the market state. Scale 2 with increment 25 means steps of 0.25, so a price of 5000.25 becomes
// 500025.
inline RithmicInstrumentEntry entry(const std::string& symbol, const std::string& exchange,
                                    bool order_book = false) {
  RithmicInstrumentEntry made;
  made.instrument.instrument_id = "rithmic:" + exchange + ":" + symbol;
  made.instrument.provider_symbol = symbol;
  made.instrument.display_symbol = symbol;
  made.instrument.venue_id = exchange;
  made.instrument.price_scale = 2;
  made.instrument.price_increment = 25;
  made.entitlement_id = "cme-live";
  made.last_trades = true;
  made.best_bid_offer = true;
  made.order_book = order_book;
  return made;
}

// "MDU+ESZ6.CME" (subscribe), "MDU-..." (unsubscribe), "DBO+...", "SNAP ...",
// "HB", "SEARCH <text>", "REF <symbol>.<exchange>".
inline std::string describe(const RithmicRequest& request) {
  using R = RithmicRequest;
  const auto id = [](std::string_view symbol, std::string_view exchange) {
    return std::string(symbol) + "." + std::string(exchange);
  };
  if (const auto* update = std::get_if<R::MarketDataUpdate>(&request.value))
    return std::string(update->action == SubscriptionAction::Subscribe ? "MDU+" : "MDU-") +
           id(update->symbol, update->exchange);
  if (const auto* depth = std::get_if<R::DepthByOrderUpdates>(&request.value))
    return std::string(depth->action == SubscriptionAction::Subscribe ? "DBO+" : "DBO-") +
           id(depth->symbol, depth->exchange);
  if (const auto* snapshot = std::get_if<R::DepthByOrderSnapshot>(&request.value))
    return "SNAP " + id(snapshot->symbol, snapshot->exchange);
  if (std::holds_alternative<R::Heartbeat>(request.value))
    return "HB";
  if (const auto* search = std::get_if<R::SearchSymbols>(&request.value))
    return "SEARCH " + std::string(search->search_text);
  if (const auto* reference = std::get_if<R::ReferenceData>(&request.value))
    return "REF " + id(reference->symbol, reference->exchange);
  // A request kind without a branch above still leaves a mark, so an unexpected one breaks a
  // comparison of lists instead of going unseen.
  return "OTHER";
}

class RecordingRequests final : public RequestSink {
 public:
  // The request is written down before fail_next is looked at, so a send that fails is listed too.
  foundation::Result<void, SessionFailureKind> send(const RithmicRequest& request) override {
    sent.push_back(describe(request));
    if (fail_next) {
      // Clears itself, so exactly one send fails for each time it is set.
      fail_next = false;
      return foundation::fail(SessionFailureKind::ConnectionLost);
    }
    return {};
  }
  // Empties the list as it returns it, so each call shows only the requests since the previous
  // one.
  std::vector<std::string> take() { return std::exchange(sent, {}); }
  std::vector<std::string> sent;
  bool fail_next = false;
};

inline CallbackSinkLimits roomy_limits() {
  CallbackSinkLimits limits;
  limits.capacity = 512;
  // Matches the 128 entries that the worker tests use as a full subscription list.
  limits.instrument_limit = 128;
  return limits;
}

}  // namespace torvelane::rithmic_protocol::testing
