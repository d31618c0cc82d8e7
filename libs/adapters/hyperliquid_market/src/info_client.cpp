#include "hyperliquid_market/info_client.hpp"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/json/parse.hpp"
#include "foundation/json/write.hpp"
#include "hyperliquid_market/hyperliquid_socket.hpp"
#include "market_engine/text_rules.hpp"
#include "net/https_client.hpp"

namespace torvelane::hyperliquid_market {

namespace json = foundation::json;

namespace {

constexpr std::size_t kMaxIdleAgents = 2;
constexpr unsigned kMaxRedirects = 10;
// "at most 127 levels": the parser counts the outermost container as one.
constexpr std::size_t kMaxNesting = 127;

// The agent every info call of the process shares: HTTPS clients are kept for
// reuse, each with at most one idle connection, and at most two of them are
// kept, so no more than two idle connections exist in total or to one host.
// A call takes a client for its own (an HTTPS client serves one thread at a
// time) and hands it back afterwards.
class InfoAgent {
 public:
  std::optional<net::HttpsClient> take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        net::HttpsClient client = std::move(idle_.back());
        idle_.pop_back();
        return client;
      }
    }
    auto created = net::HttpsClient::create(net::HttpsClientOptions{1, 0});
    if (!created)
      return std::nullopt;
    return std::move(created).value();
  }

  void give_back(net::HttpsClient client) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdleAgents)
      idle_.push_back(std::move(client));
  }

 private:
  std::mutex mutex_;
  std::vector<net::HttpsClient> idle_;
};

InfoAgent& hyperliquid_info_agent() {
  // Made once, also when first calls race; lives until the process ends.
  static InfoAgent* const agent = new InfoAgent();  // NOLINT: never destroyed, threads may still call
  return *agent;
}

// Collects at most `limit` + 1 body bytes and refuses the body of an error status.
class BoundedBody final : public net::HttpsBodySink {
 public:
  explicit BoundedBody(std::uint64_t limit) : limit_(limit) {}

  bool begin(const net::HttpsResponseHead& head) override {
    if (head.status >= 400 && head.status <= 599) {
      error_status_ = head.status;
      return false;
    }
    return true;
  }

  bool write(std::span<const char> bytes) override {
    if (bytes.size() > limit_ - std::min<std::uint64_t>(limit_, body_.size())) {
      exceeded_ = true;
      return false;
    }
    body_.append(bytes.data(), bytes.size());
    return true;
  }

  std::string body_;
  std::optional<long> error_status_;
  bool exceeded_ = false;

 private:
  std::uint64_t limit_;
};

std::string_view io_kind_name(net::IoErrorKind kind) {
  switch (kind) {
    case net::IoErrorKind::Interrupted:
      return "Interrupted";
    case net::IoErrorKind::ConnectionAborted:
      return "ConnectionAborted";
    case net::IoErrorKind::TimedOut:
      return "TimedOut";
    case net::IoErrorKind::WouldBlock:
      return "WouldBlock";
    case net::IoErrorKind::UnexpectedEof:
      return "UnexpectedEof";
    case net::IoErrorKind::InvalidData:
      return "InvalidData";
    case net::IoErrorKind::BrokenPipe:
      return "BrokenPipe";
    case net::IoErrorKind::ConnectionReset:
      return "ConnectionReset";
    case net::IoErrorKind::ConnectionRefused:
      return "ConnectionRefused";
    case net::IoErrorKind::Other:
      return "Other";
  }
  return "Other";
}

HyperliquidError exchange_failure(net::HttpsError error, const net::HttpsFailureDetail& detail,
                                  const BoundedBody& body) {
  if (body.error_status_)
    return info_request_failed_error(static_cast<std::uint32_t>(*body.error_status_));
  if (body.exceeded_)
    return HyperliquidError(text::INFO_RESPONSE_EXCEEDS_BOUND);
  if (error == net::HttpsError::Cancelled)
    return HyperliquidError(text::INFO_REQUEST_FAILED);
  // A time limit that runs out in the middle of the body is still a slow
  // service, not a broken answer: the user and the logs must tell the two apart.
  if (error == net::HttpsError::TimedOut)
    return HyperliquidError(text::INFO_REQUEST_TIMED_OUT);
  // Whatever else ends the exchange once the head is in happened while the
  // body was being read.
  if (detail.response_head_received)
    return HyperliquidError(text::INFO_RESPONSE_UNREADABLE);
  switch (error) {
    case net::HttpsError::TimedOut:
      return HyperliquidError(text::INFO_REQUEST_TIMED_OUT);
    case net::HttpsError::ResolutionFailed:
      return HyperliquidError(text::INFO_HOST_UNRESOLVED);
    case net::HttpsError::ConnectFailed:
      return HyperliquidError(text::INFO_CONNECTION_FAILED);
    case net::HttpsError::TlsFailed:
      return HyperliquidError(text::INFO_TLS_FAILED);
    case net::HttpsError::TransferFailed:
      if (detail.io_error)
        return info_transport_failed_error(io_kind_name(*detail.io_error));
      return HyperliquidError(text::INFO_REQUEST_FAILED);
    default:
      return HyperliquidError(text::INFO_REQUEST_FAILED);
  }
}

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim_json_space(std::string_view text) {
  while (!text.empty() && is_json_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_json_space(text.back()))
    text.remove_suffix(1);
  return text;
}

}  // namespace

HyperliquidResult<std::string> post_hyperliquid_info(const HyperliquidInfoEndpoint& endpoint,
                                                     const json::Value& body, HyperliquidInfoLimits limits,
                                                     const net::CancelFlag& cancel) {
  net::HttpsRequest request;
  request.method = net::HttpMethod::Post;
  if (!json::write_compact(body, request.body))
    return hyperliquid_failure(text::INFO_REQUEST_FAILED);
  if (request.body.size() > MAX_INFO_REQUEST_BYTES)
    return hyperliquid_failure(text::INFO_REQUEST_TOO_LARGE);

  InfoAgent& agent = hyperliquid_info_agent();
  std::optional<net::HttpsClient> client = agent.take();
  if (!client)
    return hyperliquid_failure(text::INFO_REQUEST_FAILED);

  BoundedBody sink(limits.max_response_bytes);
  request.url = endpoint.url;
  request.headers = {{"Content-Type", "application/json"}};
  request.sink = &sink;
  request.timeout = std::chrono::duration_cast<foundation::Duration>(limits.time_limit);
  request.max_redirects = kMaxRedirects;
  request.cancel = cancel;
  request.anchors = endpoint.anchors != nullptr ? endpoint.anchors : &net::TrustAnchors::provider_default();

  auto performed = client->perform(request);
  const net::HttpsFailureDetail detail = client->last_failure();
  agent.give_back(std::move(*client));
  if (!performed)
    return foundation::fail(exchange_failure(performed.error(), detail, sink));
  return std::move(sink.body_);
}

HyperliquidResult<json::Value> parse_info_response(std::string_view body) {
  json::ParseOptions options;
  options.max_depth = kMaxNesting;
  options.repeated_key = json::RepeatedKey::KeepAll;
  options.out_of_range_numbers = json::OutOfRangeNumbers::KeepText;
  auto parsed = json::parse(body, options);
  if (!parsed)
    return hyperliquid_failure(text::INFO_RESPONSE_MALFORMED);
  return std::move(parsed).value();
}

json::Value hyperliquid_candle_snapshot_body(std::string_view coin, std::string_view interval,
                                             std::int64_t start_time_ms, std::int64_t end_time_ms) {
  json::Object req;
  req.append("coin", json::Value(coin));
  req.append("interval", json::Value(interval));
  req.append("startTime", json::Value(start_time_ms));
  req.append("endTime", json::Value(end_time_ms));
  json::Object body;
  body.append("type", json::Value(std::string_view("candleSnapshot")));
  body.append("req", json::Value(std::move(req)));
  return json::Value(std::move(body));
}

HyperliquidResult<HyperliquidCandlePage> fetch_hyperliquid_candles(const HyperliquidInfoEndpoint& endpoint,
                                                                   const HyperliquidCandleRequest& request) {
  if (market_engine::is_blank(request.coin) || request.start_time_ms < 0 ||
      request.end_time_ms <= request.start_time_ms)
    return hyperliquid_failure(text::CANDLE_REQUEST_INVALID);
  auto interval = hyperliquid_candle_interval(request.cadence);
  if (!interval)
    return foundation::fail(std::move(interval.error()));
  auto body = post_hyperliquid_info(
      endpoint,
      hyperliquid_candle_snapshot_body(request.coin, *interval, request.start_time_ms, request.end_time_ms),
      request.limits, request.cancel);
  if (!body)
    return foundation::fail(std::move(body.error()));
  if (!json::is_valid_utf8(*body) || !parse_info_response(*body))
    return hyperliquid_failure(text::INFO_RESPONSE_MALFORMED);
  return parse_hyperliquid_candle_page(trim_json_space(*body), request.cadence, request.price_scale,
                                       request.volume_scale, request.now_ms);
}

}  // namespace torvelane::hyperliquid_market
