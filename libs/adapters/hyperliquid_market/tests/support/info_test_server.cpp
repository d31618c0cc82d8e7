/*
 * Answers info requests from a shared State: recorded documents, a fixed builder dex, generated
 * candles, or what a test has put in their place. Each request goes to State::answer, which parses
 * the body, copies the settings under the mutex, then works unlocked through early returns whose
 * order decides which answer wins. The setters change the same State, so a change applies to
 * requests that take the lock after it.
 */
#include "hyperliquid_testing/info_test_server.hpp"

#include "foundation/json/parse.hpp"
#include "foundation/json/write.hpp"
#include "hyperliquid_testing/recorded_documents.hpp"

namespace torvelane::hyperliquid_market::testing {

namespace {

namespace json = foundation::json;
using net::testing::HttpReply;
using net::testing::HttpRequestSeen;

// One authority serves the whole process, so the certificates of all InfoTestServer objects come
// from the same root that anchors() returns.
const net::testing::TestCertificateAuthority& authority() {
  static const net::testing::TestCertificateAuthority ca("hyperliquid info test root");
  return ca;
}

// A builder dex written from the metadata and context field lists.
constexpr std::string_view kBuilderDex =
    R"([{"universe":[{"szDecimals":4,"name":"xyz:XYZ100","maxLeverage":20},)"
    R"({"szDecimals":2,"name":"xyz:TSLA","maxLeverage":10}]},)"
    R"([{"funding":"0.0000125","openInterest":"1500.2","dayNtlVlm":"987654.5","markPx":"25000.0"},)"
    R"({"funding":"0.0000125","openInterest":"20.0","dayNtlVlm":"1200.0","markPx":"250.5"}]])";

// A missing key gives an empty text, a string its own text, other values their compact JSON. So a
// request without dex means the main dex, while "dex":null becomes the name "null" and is answered
// as an unknown dex.
std::string text_of(const json::Object& object, std::string_view key) {
  const json::Value* value = object.find(key);
  if (value == nullptr)
    return {};
  if (const auto text = value->get_string())
    return std::string(*text);
  return json::to_compact(*value);
}

// Returns 0 for an unknown interval. Case matters: 1m is one minute, 1M a fixed 30 days.
std::int64_t interval_ms(const std::string& interval) {
  static const std::map<std::string, std::int64_t, std::less<>> table = {
      {"1m", 60'000},     {"3m", 180'000},     {"5m", 300'000},     {"15m", 900'000},     {"30m", 1'800'000},
      {"1h", 3'600'000},  {"2h", 7'200'000},   {"4h", 14'400'000},  {"8h", 28'800'000},   {"12h", 43'200'000},
      {"1d", 86'400'000}, {"3d", 259'200'000}, {"1w", 604'800'000}, {"1M", 2'592'000'000}};
  const auto found = table.find(interval);
  return found == table.end() ? 0 : found->second;
}

// Candles for every period of [start, end), the first the one containing
// start, keys in the service's alphabetical order.
std::string candle_page(const std::string& coin, const std::string& interval, std::int64_t start,
                        std::int64_t end) {
  const std::int64_t step = interval_ms(interval);
  // Also keeps the remainder below from dividing by zero.
  if (step <= 0)
    return "[]";
  std::string out = "[";
  // Rounds down to the opening of the period: for 1m, start 90000 gives 60000, and with end 180000
  // the page holds the candles opening at 60000 and 120000.
  std::int64_t open = start - (start % step);
  // A page stops at 5000 candles, dropping the later part of a longer window. Prices follow the
  // index in the page, not the time, so a period can get another price when the window starts
  // elsewhere.
  for (int i = 0; open < end && i < 5000; open += step, ++i) {
    const int price = 100 + i % 7;
    std::string quoted_coin;
    json::append_quoted(quoted_coin, coin);
    // The first candle opens at 100.0, closes at 100.5 and ranges from 99.0 to 101.0. T is the
    // last millisecond of the period: 119999 for the 1m candle opening at 60000. The interval
    // needs no escaping, as only names from the table get this far.
    out += std::string(i ? "," : "") + R"({"T":)" + std::to_string(open + step - 1) + R"(,"c":")" +
           std::to_string(price) + R"(.5","h":")" + std::to_string(price + 1) + R"(.0","i":")" + interval +
           R"(","l":")" + std::to_string(price - 1) + R"(.0","n":)" + std::to_string(10 + i) + R"(,"o":")" +
           std::to_string(price) + R"(.0","s":)" + quoted_coin + R"(,"t":)" + std::to_string(open) +
           R"(,"v":"12.5"})";
  }
  return out + "]";
}

HttpReply json_reply(std::string body) {
  return HttpReply{200, {{"Content-Type", "application/json"}}, std::move(body)};
}

}  // namespace

struct InfoTestServer::State {
  mutable std::mutex mutex;
  std::vector<std::string> bodies;
  std::map<std::string, HttpReply> replies;
  std::string perp_dexes = R"([null,{"name":"xyz","fullName":"XYZ","deployer":"0x00"}])";
  std::function<void()> candle_hook;
  CandleSource candle_source;

  HttpReply answer(const HttpRequestSeen& seen) {
    std::function<void()> hook;
    CandleSource source;
    std::optional<HttpReply> replaced;
    std::string dexes;
    auto parsed = json::parse(seen.body);
    const json::Object* request = parsed ? parsed->if_object() : nullptr;
    const std::string type = request != nullptr ? text_of(*request, "type") : std::string();
    const std::string dex = request != nullptr ? text_of(*request, "dex") : std::string();
    {
      std::lock_guard lock(mutex);
      // Recorded before the checks, so bodies() also holds requests that end in 404 or 422.
      bodies.push_back(seen.body);
      if (auto found = replies.find(type + "\n" + dex); found != replies.end())
        replaced = found->second;
      hook = candle_hook;
      source = candle_source;
      dexes = perp_dexes;
    }
    if (seen.method != "POST" || seen.target != "/info")
      return HttpReply{404, {}, "not found"};
    // Runs without the lock, so the hook may call the setters. The reply and source for this
    // request are already copied, so what the hook sets applies to later requests.
    if (type == "candleSnapshot" && hook)
      hook();
    // Placed before the body check and the candle branch, so a set reply also wins over a candle
    // source.
    if (replaced)
      return *replaced;
    if (request == nullptr)
      return HttpReply{422, {}, "Failed to deserialize the JSON body"};
    if (type == "metaAndAssetCtxs" && dex.empty())
      return json_reply(recorded_document("info/metaandassetctxs_main_trimmed34.json"));
    if (type == "metaAndAssetCtxs" && dex == "xyz")
      return json_reply(std::string(kBuilderDex));
    if (type == "metaAndAssetCtxs")
      return HttpReply{500, {}, "null"};
    if (type == "spotMetaAndAssetCtxs")
      return json_reply(recorded_document("info/spotmetaandassetctxs_trimmed_2026.json"));
    if (type == "perpDexs")
      return json_reply(dexes);
    if (type == "meta")
      return json_reply(recorded_document("info/meta_2023.json"));
    if (type == "candleSnapshot") {
      const json::Value* req_value = request->find("req");
      const json::Object* req = req_value != nullptr ? req_value->if_object() : nullptr;
      if (req == nullptr)
        return HttpReply{422, {}, "Failed to deserialize the JSON body"};
      const std::string coin = text_of(*req, "coin");
      const std::string interval = text_of(*req, "interval");
      const auto start = req->find("startTime") ? req->find("startTime")->get_int64() : std::nullopt;
      const auto end = req->find("endTime") ? req->find("endTime")->get_int64() : std::nullopt;
      if (!start || !end)
        return HttpReply{422, {}, "Failed to deserialize the JSON body"};
      const std::int64_t first = *start;
      const std::int64_t last = *end;
      if (source) {
        if (auto page = source(coin, interval, first, last))
          return json_reply(std::move(*page));
      }
      // The recording is sent whole, whatever window was asked for.
      if (coin == "kPEPE" && interval == "1h")
        return json_reply(recorded_document("info/candlesnapshot_kpepe_1h_24.json"));
      return json_reply(candle_page(coin, interval, first, last));
    }
    return HttpReply{422, {}, "Failed to deserialize the JSON body"};
  }
};

InfoTestServer::InfoTestServer() : state_(std::make_shared<State>()) {
  server_ = std::make_unique<net::testing::HttpsTestServer>(
      authority().issue_localhost(),
      [state = state_](const HttpRequestSeen& seen) { return state->answer(seen); });
}

InfoTestServer::~InfoTestServer() = default;

std::string InfoTestServer::url() const {
  return server_->url("/info", "127.0.0.1");
}

const net::TrustAnchors& InfoTestServer::anchors() const {
  static const net::TrustAnchors anchors = authority().anchors();
  return anchors;
}

std::size_t InfoTestServer::requests() const {
  return server_->requests();
}

std::size_t InfoTestServer::connections() const {
  return server_->connections();
}

std::vector<std::string> InfoTestServer::bodies() const {
  std::lock_guard lock(state_->mutex);
  return state_->bodies;
}

// The key must be joined exactly as State::answer joins it. A later call for the same type and dex
// replaces the earlier reply, and a reply set without dex is not used for a request that names
// one.
void InfoTestServer::set_reply(const std::string& type, HttpReply reply, const std::string& dex) {
  std::lock_guard lock(state_->mutex);
  state_->replies.insert_or_assign(type + "\n" + dex, std::move(reply));
}

void InfoTestServer::set_perp_dexes(std::string document) {
  std::lock_guard lock(state_->mutex);
  state_->perp_dexes = std::move(document);
}

void InfoTestServer::on_candle_request(std::function<void()> hook) {
  std::lock_guard lock(state_->mutex);
  state_->candle_hook = std::move(hook);
}

void InfoTestServer::set_candle_source(CandleSource source) {
  std::lock_guard lock(state_->mutex);
  state_->candle_source = std::move(source);
}

// Requests to the other server are added to bodies() here, but requests() and connections() count
// only this object's own server. The handler shares ownership of the state, so it stays usable
// after this object is gone.
net::testing::HttpsTestServer::Handler InfoTestServer::handler() const {
  return [state = state_](const HttpRequestSeen& seen) { return state->answer(seen); };
}

}  // namespace torvelane::hyperliquid_market::testing
