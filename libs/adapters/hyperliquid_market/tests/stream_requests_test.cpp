/*
 * Pins the exact bytes of the ping, subscribe and unsubscribe messages, and the checks on coin and
 * interval. Builders that take a coin return either the message or an error text. The last test
 * parses a subscribe message and hands its subscription object to the unsubscribe builder.
 */
#include "hyperliquid_market/stream_requests.hpp"

#include <gtest/gtest.h>

#include <string>

#include "foundation/json/parse.hpp"

namespace torvelane::hyperliquid_market {
namespace {

TEST(StreamRequests, WritesCompactMessagesWithMembersInProtocolOrder) {
  EXPECT_EQ(hyperliquid_ping_message(), R"({"method":"ping"})");
  EXPECT_EQ(hyperliquid_ping_message().size(), 17u);
  EXPECT_EQ(hyperliquid_l2_book_subscribe_message("BTC").value(),
            R"({"method":"subscribe","subscription":{"type":"l2Book","coin":"BTC","fast":true}})");
  EXPECT_EQ(hyperliquid_bbo_subscribe_message("@107").value(),
            R"({"method":"subscribe","subscription":{"type":"bbo","coin":"@107"}})");
  EXPECT_EQ(hyperliquid_candle_subscribe_message("ETH", "12h").value(),
            R"({"method":"subscribe","subscription":{"type":"candle","coin":"ETH","interval":"12h"}})");
  // Blanks around the coin are sent as given, not trimmed.
  EXPECT_EQ(hyperliquid_trades_subscribe_message(" SOL ").value(),
            R"({"method":"subscribe","subscription":{"type":"trades","coin":" SOL "}})");
}

TEST(StreamRequests, ChecksCoinBeforeInterval) {
  struct Case {
    std::string name;
    std::string coin;
    std::string interval;
    std::string_view expected;  // empty: accepted
  };
  // Lengths count bytes: a coin may have up to 96 and an interval up to 8. 12345678 passes, so
  // intervals are not matched against a list of known periods. The ideographic space takes three
  // bytes in UTF-8 yet counts as blank, so the blank check reaches beyond ASCII.
  const Case cases[] = {
      {"coin of 96 bytes", std::string(96, 'A'), "1m", {}},
      {"coin of 97 bytes mostly blank", "A" + std::string(96, ' '), "1m", text::SUBSCRIPTION_COIN_INVALID},
      {"empty coin", "", "1m", text::SUBSCRIPTION_COIN_INVALID},
      {"tabs and spaces", " \t ", "1m", text::SUBSCRIPTION_COIN_INVALID},
      {"ideographic space", "\u3000", "1m", text::SUBSCRIPTION_COIN_INVALID},
      {"interval of 8 bytes", "BTC", "12345678", {}},
      {"interval of 9 bytes", "BTC", "123456789", text::CANDLE_INTERVAL_INVALID},
      {"blank interval", "BTC", " ", text::CANDLE_INTERVAL_INVALID},
      {"both invalid", "", "123456789", text::SUBSCRIPTION_COIN_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto candle = hyperliquid_candle_subscribe_message(c.coin, c.interval);
    if (c.expected.empty()) {
      EXPECT_TRUE(candle.has_value());
    } else {
      ASSERT_FALSE(candle.has_value());
      EXPECT_EQ(candle.error().text(), c.expected);
    }
  }
  // These builders share one signature, so a single pointer type can walk over them; the candle
  // builder also takes an interval and is covered above.
  for (auto* build : {&hyperliquid_l2_book_subscribe_message, &hyperliquid_bbo_subscribe_message,
                      &hyperliquid_trades_subscribe_message}) {
    EXPECT_EQ(build(std::string(97, 'A')).error().text(), text::SUBSCRIPTION_COIN_INVALID);
    EXPECT_TRUE(build(std::string(96, 'A')).has_value());
  }
}

TEST(StreamRequests, EscapedCoinStaysValidJsonAndUnsubscribeRepeatsTheSubscription) {
  const auto subscribe = hyperliquid_l2_book_subscribe_message("A\"B\\");
  ASSERT_TRUE(subscribe.has_value());
  const auto parsed = foundation::json::parse(*subscribe);
  ASSERT_TRUE(parsed.has_value());
  // Points into parsed, which must stay alive until the unsubscribe call below.
  const auto* subscription = parsed->if_object()->find("subscription");
  ASSERT_NE(subscription, nullptr);
  EXPECT_EQ(subscription->if_object()->find("coin")->get_string(), "A\"B\\");
  // type still comes before coin, so the parsed member order is kept, not sorted, and the quote
  // and backslash are escaped again.
  EXPECT_EQ(hyperliquid_unsubscribe_message(*subscription),
            R"({"method":"unsubscribe","subscription":{"type":"l2Book","coin":"A\"B\\","fast":true}})");
}

}  // namespace
}  // namespace torvelane::hyperliquid_market
