#include "hyperliquid_test_server.hpp"

#include <set>

#include "foundation/json/parse.hpp"
#include "foundation/json/write.hpp"
#include "hyperliquid_testing/recorded_documents.hpp"

namespace torvelane::market_runtime::testing {

namespace {

namespace json = foundation::json;
using net::testing::ServerConnection;

const net::testing::TestCertificateAuthority& authority() {
  static const net::testing::TestCertificateAuthority ca("hyperliquid stream test root");
  return ca;
}

std::string recorded(std::string_view name) {
  return hyperliquid_market::testing::recorded_document("ws/" + std::string(name));
}

std::string json_string(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

constexpr std::string_view kTime = "1791480444439";

std::string book_frame(const std::string& coin) {
  std::string bids, asks;
  for (int i = 0; i < 5; ++i) {
    bids += std::string(i ? "," : "") + R"({"px":")" + std::to_string(100 - i) + R"(.5","sz":"1.25","n":)" +
            std::to_string(i + 1) + "}";
    asks += std::string(i ? "," : "") + R"({"px":")" + std::to_string(101 + i) + R"(.5","sz":"2.5","n":)" +
            std::to_string(i + 2) + "}";
  }
  return R"({"channel":"l2Book","data":{"coin":)" + json_string(coin) + R"(,"time":)" + std::string(kTime) +
         R"(,"levels":[[)" + bids + "],[" + asks + R"(]],"fast":true}})";
}

std::string bbo_frame(const std::string& coin) {
  return R"({"channel":"bbo","data":{"coin":)" + json_string(coin) + R"(,"time":)" + std::string(kTime) +
         R"(,"bbo":[{"px":"100.5","sz":"1.25","n":1},{"px":"101.5","sz":"2.5","n":2}]}})";
}

std::string trades_frame(const std::string& coin) {
  std::string out = R"({"channel":"trades","data":[)";
  for (int i = 0; i < 3; ++i)
    out += std::string(i ? "," : "") + R"({"coin":)" + json_string(coin) +
           R"(,"side":"B","px":"100.75","sz":"0.5",)" + R"("time":)" + std::string(kTime) +
           R"(,"hash":"0x00","tid":)" + std::to_string(700 + i) + R"(,"users":["0xa","0xb"]})";
  return out + "]}";
}

std::string candle_frame(const std::string& coin, const std::string& interval) {
  return R"({"channel":"candle","data":{"t":1791480420000,"T":1791480479999,"s":)" + json_string(coin) +
         R"(,"i":)" + json_string(interval) +
         R"(,"o":"100.5","c":"101.0","h":"101.5","l":"100.0","v":"12.34","n":7}})";
}

// The frames a subscription is answered with after its acknowledgement.
std::vector<std::string> pushes(std::string_view type, const std::string& coin, const std::string& interval) {
  const bool btc = coin == "BTC";
  if (type == "l2Book")
    return {btc ? recorded("l2book_btc_20x20.json") : book_frame(coin)};
  if (type == "bbo")
    return {btc ? recorded("bbo_btc.json") : bbo_frame(coin)};
  if (type == "trades")
    return {btc ? recorded("trades_btc.json") : trades_frame(coin), recorded("trades_empty.json")};
  if (type == "candle")
    return {btc && interval == "1m" ? recorded("candle_btc_1m.json") : candle_frame(coin, interval)};
  return {};
}

std::string text_of(const json::Value* value) {
  if (value == nullptr)
    return {};
  if (const auto text = value->get_string())
    return std::string(*text);
  return json::to_compact(*value);
}

}  // namespace

struct HyperliquidTestServer::State {
  std::vector<ServerMode> modes;
  mutable std::mutex mutex;
  std::vector<std::string> received;
  std::size_t connections = 0;

  ServerMode next_mode() {
    std::lock_guard lock(mutex);
    const std::size_t index = connections++;
    return index < modes.size() ? modes[index] : ServerMode::Serve;
  }
  void record(const std::string& text) {
    std::lock_guard lock(mutex);
    received.push_back(text);
  }
};

namespace {

void serve(ServerConnection& connection, HyperliquidTestServer::State& state) {
  const ServerMode mode = state.next_mode();
  if (!connection.send_text("Websocket connection established."))
    return;
  std::set<std::string> subscribed;
  bool silent = false;
  bool errors_sent = false;
  for (;;) {
    const auto message = connection.read_message();
    if (!message)
      return;
    state.record(*message);
    if (silent)
      continue;
    auto request = json::parse(*message);
    const json::Object* object = request ? request->if_object() : nullptr;
    const std::string method = object != nullptr ? text_of(object->find("method")) : std::string();
    if (method == "ping") {
      if (!connection.send_text(R"({"channel":"pong"})"))
        return;
      continue;
    }
    const json::Value* subscription = object != nullptr ? object->find("subscription") : nullptr;
    if ((method != "subscribe" && method != "unsubscribe") || subscription == nullptr ||
        !subscription->is_object()) {
      if (!connection.send_text(R"({"channel":"error","data":)" +
                                json_string("Error parsing JSON into valid websocket request: " + *message) +
                                "}"))
        return;
      continue;
    }
    const std::string canonical = json::to_compact(*subscription);
    if (method == "unsubscribe") {
      subscribed.erase(canonical);
      if (!connection.send_text(R"({"channel":"subscriptionResponse","data":)" + *message + "}"))
        return;
      continue;
    }
    if (!subscribed.insert(canonical).second) {
      if (!connection.send_text(R"({"channel":"error","data":)" +
                                json_string("Already subscribed: " + canonical) + "}"))
        return;
      continue;
    }
    if (!connection.send_text(R"({"channel":"subscriptionResponse","data":)" + *message + "}"))
      return;
    switch (mode) {
      case ServerMode::StallAfterSubscribe:
        silent = true;
        continue;
      case ServerMode::DropAfterSubscribe:
        connection.drop();
        return;
      case ServerMode::Misbehave:
        for (int i = 0; i < 100; ++i) {
          if (!connection.send_text(R"({"channel":"bbo","data":{"coin":)" + std::to_string(i) + "}}"))
            return;
        }
        break;
      case ServerMode::Serve:
        break;
    }
    // The service's answers to redundant and bad requests, each twice: the
    // client must tell them from malformed data.
    if (!errors_sent) {
      errors_sent = true;
      for (const char* name : {"error_already_subscribed.json", "error_bad_interval.json"}) {
        for (int i = 0; i < 2; ++i) {
          if (!connection.send_text(recorded(name)))
            return;
        }
      }
    }
    const json::Object& fields = *subscription->if_object();
    for (const std::string& frame : pushes(text_of(fields.find("type")), text_of(fields.find("coin")),
                                           text_of(fields.find("interval")))) {
      if (!connection.send_text(frame))
        return;
    }
  }
}

}  // namespace

HyperliquidTestServer::HyperliquidTestServer(std::vector<ServerMode> modes)
    : state_(std::make_shared<State>()) {
  state_->modes = std::move(modes);
  server_ = std::make_unique<net::testing::WebSocketTestServer>(
      net::testing::WebSocketServerOptions{authority().issue_localhost(), true,
                                           net::testing::HandshakeMode::Accept},
      [state = state_](ServerConnection& connection) { serve(connection, *state); });
}

HyperliquidTestServer::~HyperliquidTestServer() = default;

std::string HyperliquidTestServer::url() const {
  return server_->url();
}

const net::TrustAnchors& HyperliquidTestServer::anchors() const {
  static const net::TrustAnchors anchors = authority().anchors();
  return anchors;
}

std::size_t HyperliquidTestServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

std::vector<std::string> HyperliquidTestServer::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

}  // namespace torvelane::market_runtime::testing
