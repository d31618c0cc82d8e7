// The Hyperliquid info client: one POST of a compact JSON body to the info
// endpoint's "/info" and the raw response body back, under a request text cap
// of 65,536 bytes, a caller's bound on the response size and a caller's time
// limit for the whole exchange; every failure is one fixed "hyperliquid info "
// text. Calls block their thread and may come from several threads at once:
// they share one process-wide agent that keeps at most two idle connections.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/json/value.hpp"
#include "hyperliquid_market/adapter_error.hpp"
#include "hyperliquid_market/candles.hpp"
#include "market_engine/series_definition.hpp"
#include "net/deadline_socket.hpp"
#include "net/trust_anchors.hpp"

namespace torvelane::hyperliquid_market {

inline constexpr std::size_t MAX_INFO_REQUEST_BYTES = 65536;

struct HyperliquidInfoLimits {
  // The largest response body accepted.
  std::uint64_t max_response_bytes = 0;
  // From name resolution to the last body byte.
  std::chrono::nanoseconds time_limit{0};
};

// What both callers pass: 8 MiB and 15 s.
inline constexpr HyperliquidInfoLimits DEFAULT_INFO_LIMITS{8'388'608, std::chrono::seconds(15)};

struct HyperliquidInfoEndpoint {
  // "https://" host "/info".
  std::string url;
  // Null: the compiled-in provider anchors. Must outlive every call.
  const net::TrustAnchors* anchors = nullptr;
};

// One POST; the body is written compactly. The complete response body. A
// raised `cancel` ends the exchange within a tenth of a second, at any stage,
// with "hyperliquid info request failed".
HyperliquidResult<std::string> post_hyperliquid_info(const HyperliquidInfoEndpoint& endpoint,
                                                     const foundation::json::Value& body,
                                                     HyperliquidInfoLimits limits,
                                                     const net::CancelFlag& cancel = {});

// Exactly one JSON value, white space (space, tab, line feed, carriage
// return) around it, at most 127 levels of nesting; members stay in the
// received order.
HyperliquidResult<foundation::json::Value> parse_info_response(std::string_view body);

struct HyperliquidCandleRequest {
  market_engine::BarCadence cadence;
  HyperliquidInfoLimits limits;
  // Sent exactly as given, surrounding white space included.
  std::string coin;
  // The window [start, end) in Unix milliseconds.
  std::int64_t start_time_ms = 0;
  std::int64_t end_time_ms = 0;
  // The wall-clock time of the request, for the page reader.
  std::int64_t now_ms = 0;
  std::uint32_t price_scale = 8;
  std::uint32_t volume_scale = 8;
  // Raised: the fetch gives up, also while it waits for the service.
  net::CancelFlag cancel;
};

// The "candleSnapshot" body of a request, members in the service's order.
foundation::json::Value hyperliquid_candle_snapshot_body(std::string_view coin, std::string_view interval,
                                                         std::int64_t start_time_ms,
                                                         std::int64_t end_time_ms);

// Refuses a blank coin, a negative start or an end not after the start
// before anything is sent; the page as parse_hyperliquid_candle_page reads it.
HyperliquidResult<HyperliquidCandlePage> fetch_hyperliquid_candles(const HyperliquidInfoEndpoint& endpoint,
                                                                   const HyperliquidCandleRequest& request);

}  // namespace torvelane::hyperliquid_market
