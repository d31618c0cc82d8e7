// The outbound text messages of the Hyperliquid stream: the keep-alive ping,
// the subscribe messages of the four stream kinds and the unsubscribe
// message. Each is one compact JSON object with its members in the order the
// service documents; the coin and interval go in exactly as given, after a
// check on a trimmed copy. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/json/value.hpp"
#include "hyperliquid_market/adapter_error.hpp"

namespace torvelane::hyperliquid_market {

inline constexpr std::size_t MAX_SUBSCRIPTION_COIN_BYTES = 96;
inline constexpr std::size_t MAX_CANDLE_INTERVAL_BYTES = 8;

// {"method":"ping"}; answered on the channel "pong".
std::string hyperliquid_ping_message();

// A coin is refused when longer than 96 bytes or blank; an interval when
// longer than 8 bytes or blank. The coin is checked first.
HyperliquidResult<std::string> hyperliquid_l2_book_subscribe_message(std::string_view coin);
HyperliquidResult<std::string> hyperliquid_bbo_subscribe_message(std::string_view coin);
HyperliquidResult<std::string> hyperliquid_candle_subscribe_message(std::string_view coin,
                                                                    std::string_view interval);
HyperliquidResult<std::string> hyperliquid_trades_subscribe_message(std::string_view coin);

// Repeats `subscription` (the "subscription" member of a subscribe message
// sent earlier) member for member under "unsubscribe".
std::string hyperliquid_unsubscribe_message(const foundation::json::Value& subscription);

}  // namespace torvelane::hyperliquid_market
