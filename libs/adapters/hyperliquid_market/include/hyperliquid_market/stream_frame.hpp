// Inbound frames of the Hyperliquid stream: every text message is a JSON
// object with a "channel" and a "data" value. parse_hyperliquid_frame reads
// one, classifies it by channel, takes what routing needs (the coin, and for
// candles the interval), checks that it carries one market only, and hands
// the data on as its exact JSON text for the payload readers. Pure apart from
// a per-thread parser that keeps its scratch memory: parsing into a reused
// frame does not touch the heap once warm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hyperliquid_market/adapter_error.hpp"

namespace torvelane::hyperliquid_market {

inline constexpr std::size_t MAX_FRAME_BYTES = 4'194'304;

// The text the service has sent as its first message on a new connection; it
// is no frame and means nothing.
inline constexpr std::string_view HYPERLIQUID_GREETING = "Websocket connection established.";

struct HyperliquidStreamFrame {
  enum class Kind : std::uint8_t {
    // "subscriptionResponse", "subscribed": data text, empty without data.
    SubscriptionAck,
    // "pong": nothing.
    Pong,
    // "candle": coin, interval (empty when the entry names none), data text.
    Candle,
    // "trades": coin and data text.
    Trades,
    // "l2Book", "bbo", "activeAssetCtx"/"activeAssetContext": coin and data text.
    L2Book,
    Bbo,
    ActiveAssetContext,
    // "allMids": data text.
    AllMids,
    // "error": the service's answer to a redundant or bad request. `data`
    // holds its text (a string's decoded value, else the JSON text).
    ServiceError,
    // A "trades" frame with an empty array, which the service sends at times:
    // nothing to route. Nothing is carried.
    EmptyTrades,
    // The connection greeting. Nothing is carried.
    Greeting,
  };

  Kind kind = Kind::Pong;
  std::string coin;
  std::string interval;
  std::string data;

  friend bool operator==(const HyperliquidStreamFrame&, const HyperliquidStreamFrame&) = default;
};

HyperliquidResult<HyperliquidStreamFrame> parse_hyperliquid_frame(std::string_view text);
// The same into `frame`, whose texts keep their storage; on failure `frame`
// holds nothing of the text.
HyperliquidResult<void> parse_hyperliquid_frame(std::string_view text, HyperliquidStreamFrame& frame);

}  // namespace torvelane::hyperliquid_market
