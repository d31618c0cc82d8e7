/*
 * Checks that parse_hyperliquid_frame turns a raw stream text into a kind, coin, interval and data
 * text, or refuses it with an exact error text. Two tables do most of the work: accepted texts are
 * compared as whole frames, refused ones by message. The remaining tests cover the size limit and
 * the overload that fills a frame owned by the caller.
 */
#include "hyperliquid_market/stream_frame.hpp"

#include <gtest/gtest.h>

#include <string>

namespace torvelane::hyperliquid_market {
namespace {

using Kind = HyperliquidStreamFrame::Kind;

// The texts are string literals, so views are enough; name only labels the row in failure output.
struct Accepted {
  std::string_view name;
  std::string_view text;
  HyperliquidStreamFrame expected;
};

TEST(StreamFrame, ClassifiesChannelsAndKeepsDataTextExactly) {
  // Data keeps its inner bytes but loses the white space around it: 2.50 is not shortened to 2.5,
  // while the tab before {"coin":"ETH"} and the blank and line end after it are dropped. Service
  // error text is the exception: it is expected decoded, without its outer quotes and backslashes.
  // A trades batch with no entries names no coin, so it has its own kind instead of an error.
  const Accepted cases[] = {
      {"pong with data", R"({"channel":"pong","data":{"x":1}})", {Kind::Pong, "", "", ""}},
      {"ack without data", R"({"channel":"subscriptionResponse"})", {Kind::SubscriptionAck, "", "", ""}},
      {"ack data kept as written",
       R"({"data": { "a" : [1, 2.50] } ,"channel":"subscribed"})",
       {Kind::SubscriptionAck, "", "", R"({ "a" : [1, 2.50] })"}},
      {"escaped key, data last with white space",
       "{\"channel\":\"bbo\" , \"d\\u0061ta\" :\t{\"coin\":\"ETH\"} \n}",
       {Kind::Bbo, "ETH", "", R"({"coin":"ETH"})"}},
      {"last data string holding a brace",
       R"({"channel":"allMids","data":"a\"}b"})",
       {Kind::AllMids, "", "", R"("a\"}b")"}},
      {"array form", R"(["bbo",{"coin":"ETH"}])", {Kind::Bbo, "ETH", "", R"({"coin":"ETH"})"}},
      {"l2Book",
       R"({"channel":"l2Book","data":{"coin":"BTC","levels":[]}})",
       {Kind::L2Book, "BTC", "", R"({"coin":"BTC","levels":[]})"}},
      {"asset context",
       R"({"channel":"activeAssetContext","data":{"coin":"SOL"}})",
       {Kind::ActiveAssetContext, "SOL", "", R"({"coin":"SOL"})"}},
      {"all mids not looked into", R"({"channel":"allMids","data":7})", {Kind::AllMids, "", "", "7"}},
      {"trades of one coin",
       R"({"channel":"trades","data":[{"coin":"BTC"},{"coin":"BTC"}]})",
       {Kind::Trades, "BTC", "", R"([{"coin":"BTC"},{"coin":"BTC"}])"}},
      {"empty trades batch", R"({"channel":"trades","data":[]})", {Kind::EmptyTrades, "", "", ""}},
      {"single candle object",
       R"({"channel":"candle","data":{"s":"BTC","i":"1m"}})",
       {Kind::Candle, "BTC", "1m", R"({"s":"BTC","i":"1m"})"}},
      {"s shadows coin",
       R"({"channel":"candle","data":[{"s":"A","coin":"B","i":"5m"}]})",
       {Kind::Candle, "A", "5m", R"([{"s":"A","coin":"B","i":"5m"}])"}},
      {"i not a string shadows interval",
       R"({"channel":"candle","data":[{"coin":"A","i":5,"interval":"1m"}]})",
       {Kind::Candle, "A", "", R"([{"coin":"A","i":5,"interval":"1m"}])"}},
      {"service error text",
       R"({"channel":"error","data":"Already subscribed: {\"coin\":\"BTC\"}"})",
       {Kind::ServiceError, "", "", R"(Already subscribed: {"coin":"BTC"})"}},
      {"greeting", "Websocket connection established.", {Kind::Greeting, "", "", ""}},
      {"trailing white space", "{\"channel\":\"pong\"} \n", {Kind::Pong, "", "", ""}},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = parse_hyperliquid_frame(c.text);
    // Ends the test at the first refused row, since the comparison below dereferences the result.
    ASSERT_TRUE(frame.has_value()) << frame.error().text();
    EXPECT_EQ(*frame, c.expected);
  }
}

// Here text owns its bytes, because the nesting row is concatenated at run time and a view of that
// temporary would dangle.
struct Refused {
  std::string_view name;
  std::string text;
  std::string_view expected;
};

TEST(StreamFrame, RefusesWithTheFirstFailingRule) {
  // Where several complaints are possible, the row fixes which one wins. In the trades list ending
  // in 3, the first entry gives coin A and the bare number cannot match it, so the answer is mixed
  // markets, not a missing coin. The nesting row opens 129 levels: the outer object plus 128
  // arrays.
  const Refused cases[] = {
      {"not json", "{", text::FRAME_MALFORMED},
      {"trailing text", R"({"channel":"pong"}x)", text::FRAME_MALFORMED},
      {"repeated channel", R"({"channel":"pong","channel":"pong"})", text::FRAME_MALFORMED},
      {"repeated data", R"({"channel":"bbo","data":{"coin":"A"},"data":{"coin":"A"}})",
       text::FRAME_MALFORMED},
      {"channel not a string", R"({"channel":1})", text::FRAME_MALFORMED},
      {"no channel", R"({"data":{}})", text::FRAME_MALFORMED},
      {"array too long", R"(["pong",1,2])", text::FRAME_MALFORMED},
      {"too deep",
       std::string(R"({"channel":"bbo","data":)") + std::string(128, '[') + std::string(128, ']') + "}",
       text::FRAME_MALFORMED},
      {"lower-case b", R"({"channel":"l2book","data":{}})", "hyperliquid channel is unsupported: l2book"},
      {"capital P", R"({"channel":"Pong"})", "hyperliquid channel is unsupported: Pong"},
      {"bbo data null", R"({"channel":"bbo","data":null})", text::FRAME_DATA_MISSING},
      {"all mids without data", R"({"channel":"allMids"})", text::FRAME_DATA_MISSING},
      {"bbo coin not a string", R"({"channel":"bbo","data":{"coin":7}})", text::FRAME_COIN_MISSING},
      {"trades not an array", R"({"channel":"trades","data":{"coin":"A"}})", text::FRAME_PAYLOAD_NOT_ARRAY},
      {"trades under s only", R"({"channel":"trades","data":[{"s":"A"}]})", text::FRAME_COIN_MISSING},
      {"trades of two coins", R"({"channel":"trades","data":[{"coin":"A"},{"coin":"B"}]})",
       text::TRADES_FRAME_MIXES_MARKETS},
      {"trades entry not an object", R"({"channel":"trades","data":[{"coin":"A"},3]})",
       text::TRADES_FRAME_MIXES_MARKETS},
      {"candle data a string", R"({"channel":"candle","data":"x"})", text::CANDLE_PAYLOAD_MALFORMED},
      {"candle list empty", R"({"channel":"candle","data":[]})", text::CANDLE_PAYLOAD_EMPTY},
      {"candle s not a string", R"({"channel":"candle","data":{"s":1,"coin":"A"}})",
       text::FRAME_COIN_MISSING},
      {"candles of two coins", R"({"channel":"candle","data":[{"s":"A"},{"coin":"B"}]})",
       text::CANDLE_FRAME_MIXES_MARKETS},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = parse_hyperliquid_frame(c.text);
    ASSERT_FALSE(frame.has_value());
    EXPECT_EQ(frame.error().text(), c.expected);
  }
}

TEST(StreamFrame, BoundIsFourMebibytesInclusive) {
  const std::string head = R"({"channel":"allMids","data":")";
  // head takes 29 bytes and the closing quote and brace 2, so the filler is MAX_FRAME_BYTES - 31
  // and the text lands exactly on the limit.
  std::string text = head + std::string(MAX_FRAME_BYTES - head.size() - 2, 'a') + "\"}";
  ASSERT_EQ(text.size(), MAX_FRAME_BYTES);
  EXPECT_TRUE(parse_hyperliquid_frame(text).has_value());
  // The extra byte goes inside the string value, so the text is still valid JSON and only its
  // length can be refused.
  text.insert(head.size(), "a");
  EXPECT_EQ(parse_hyperliquid_frame(text).error().text(), text::FRAME_EXCEEDS_BOUND);
}

TEST(StreamFrame, ReusedFrameHoldsNothingOfARefusedText) {
  HyperliquidStreamFrame frame;
  // This has to succeed, so that coin and data hold text for the refused call to clear.
  ASSERT_TRUE(parse_hyperliquid_frame(R"({"channel":"bbo","data":{"coin":"ETH"}})", frame).has_value());
  // The mix of A and B shows only at the second entry, after the first has offered a usable coin.
  ASSERT_FALSE(parse_hyperliquid_frame(R"({"channel":"candle","data":[{"s":"A"},{"s":"B"}]})", frame));
  EXPECT_TRUE(frame.coin.empty() && frame.interval.empty() && frame.data.empty());
}

}  // namespace
}  // namespace torvelane::hyperliquid_market
