/*
 * Builds the JSON texts sent on the Hyperliquid stream: ping, subscribe and unsubscribe. Each
 * subscribe function checks its arguments, takes the shared opening from subscribe_prefix, adds
 * its own members and closes both objects. The unsubscribe message instead wraps a subscription
 * value that was already parsed.
 */
#include "hyperliquid_market/stream_requests.hpp"

#include "foundation/json/write.hpp"
#include "market_engine/text_rules.hpp"

namespace torvelane::hyperliquid_market {
namespace {

using market_engine::is_blank;

// The limit counts bytes, not characters; a blank coin is refused too.
bool coin_valid(std::string_view coin) {
  return coin.size() <= MAX_SUBSCRIPTION_COIN_BYTES && !is_blank(coin);
}

bool interval_valid(std::string_view interval) {
  return interval.size() <= MAX_CANDLE_INTERVAL_BYTES && !is_blank(interval);
}

// {"method":"subscribe","subscription":{"type":<type>,"coin":<coin>
// with the caller closing the subscription object.
std::string subscribe_prefix(std::string_view type, std::string_view coin) {
  std::string out;
  // A size hint only; a longer message still grows the string.
  out.reserve(64 + coin.size());
  out.append(R"({"method":"subscribe","subscription":{"type":)");
  foundation::json::append_quoted(out, type);
  out.append(R"(,"coin":)");
  foundation::json::append_quoted(out, coin);
  return out;
}

}  // namespace

std::string hyperliquid_ping_message() {
  return R"({"method":"ping"})";
}

HyperliquidResult<std::string> hyperliquid_l2_book_subscribe_message(std::string_view coin) {
  if (!coin_valid(coin))
    return hyperliquid_failure(text::SUBSCRIPTION_COIN_INVALID);
  std::string out = subscribe_prefix("l2Book", coin);
  // The first brace closes the subscription, the second the message.
  out.append(R"(,"fast":true}})");
  return out;
}

HyperliquidResult<std::string> hyperliquid_bbo_subscribe_message(std::string_view coin) {
  if (!coin_valid(coin))
    return hyperliquid_failure(text::SUBSCRIPTION_COIN_INVALID);
  std::string out = subscribe_prefix("bbo", coin);
  // For coin "BTC" the result is
  // {"method":"subscribe","subscription":{"type":"bbo","coin":"BTC"}}.
  out.append("}}");
  return out;
}

HyperliquidResult<std::string> hyperliquid_candle_subscribe_message(std::string_view coin,
                                                                    std::string_view interval) {
  if (!coin_valid(coin))
    return hyperliquid_failure(text::SUBSCRIPTION_COIN_INVALID);
  if (!interval_valid(interval))
    return hyperliquid_failure(text::CANDLE_INTERVAL_INVALID);
  std::string out = subscribe_prefix("candle", coin);
  out.append(R"(,"interval":)");
  foundation::json::append_quoted(out, interval);
  out.append("}}");
  return out;
}

HyperliquidResult<std::string> hyperliquid_trades_subscribe_message(std::string_view coin) {
  if (!coin_valid(coin))
    return hyperliquid_failure(text::SUBSCRIPTION_COIN_INVALID);
  std::string out = subscribe_prefix("trades", coin);
  out.append("}}");
  return out;
}

// The subscription is written back as given, so extra members such as "fast" or "interval" are
// repeated and the message names the same subscription that was opened.
std::string hyperliquid_unsubscribe_message(const foundation::json::Value& subscription) {
  std::string out;
  foundation::json::Writer writer(out);
  writer.begin_object();
  writer.key("method");
  writer.string("unsubscribe");
  writer.key("subscription");
  writer.value(subscription);
  writer.end_object();
  return out;
}

}  // namespace torvelane::hyperliquid_market
