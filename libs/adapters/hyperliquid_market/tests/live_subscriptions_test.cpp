/*
 * Checks how reconcile_hyperliquid_subscriptions brings a live session from its active
 * subscriptions to the wanted candles, trades and books. A fake Wire supplies the sender, which
 * records each text or fails at a chosen call. The tables hold the active keys, the instruments
 * and the book sequences between calls, so a test that reconciles again passes the same tables and
 * empties the record in between to see only the new messages.
 */
#include "hyperliquid_market/live_subscriptions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvelane::hyperliquid_market {
namespace {

using Key = HyperliquidSubscriptionKey;

// Records what the session would carry; the send numbered `fail_at`
// (1-based) fails as a broken connection does.
struct Wire {
  std::vector<std::string> sent;
  // 0 means no send fails, because `calls` is raised before the comparison and so starts at 1.
  std::size_t fail_at = 0;
  std::size_t calls = 0;

  HyperliquidTextSender sender() {
    // The sender refers to this Wire, which must outlive it; senders taken from one Wire share its
    // record and count.
    return [this](std::string_view text) -> HyperliquidResult<void> {
      // A failing send is counted but its text is not recorded.
      if (++calls == fail_at)
        return hyperliquid_failure(text::SOCKET_SEND_FAILED);
      sent.emplace_back(text);
      return {};
    };
  }
  // Empties the record but leaves `calls` running, so `fail_at` counts over the whole life of the
  // Wire.
  std::vector<std::string> take() { return std::exchange(sent, {}); }
};

// A given id lets two lists name the same coin with different instruments, which shows whose
// record is kept.
HyperliquidLiveInstrument instrument(std::string coin, std::string id = "") {
  if (id.empty())
    id = "hyperliquid:perp:" + coin;
  return {coin, id, "hyperliquid-public", 2, 4};
}

HyperliquidCandleStream candle(std::string coin, std::string interval, std::string id = "") {
  const auto base = instrument(coin, id);
  return {base.coin,        base.instrument_id,  base.entitlement_id,
          base.price_scale, base.quantity_scale, interval};
}

std::string sub(std::string_view body) {
  return R"({"method":"subscribe","subscription":)" + std::string(body) + "}";
}
std::string unsub(std::string_view body) {
  return R"({"method":"unsubscribe","subscription":)" + std::string(body) + "}";
}

TEST(LiveSubscriptions, SubscribesInKeyOrderAndSendsOnlyTheDifference) {
  Wire wire;
  HyperliquidSubscriptionTables tables;
  // ETH 1m is wanted twice under different ids. It is one key, so one subscribe goes out for both.
  const std::vector<HyperliquidCandleStream> candles = {candle("ETH", "1m", "first"), candle("BTC", "5m"),
                                                        candle("ETH", "1m", "second")};
  const std::vector<HyperliquidLiveInstrument> trades = {instrument("BTC")};
  std::vector<HyperliquidLiveInstrument> books = {instrument("ETH", "from-books")};
  ASSERT_TRUE(reconcile_hyperliquid_subscriptions(wire.sender(), candles, trades, books, tables));
  EXPECT_EQ(wire.take(), (std::vector<std::string>{
                             sub(R"({"type":"candle","coin":"BTC","interval":"5m"})"),
                             sub(R"({"type":"candle","coin":"ETH","interval":"1m"})"),
                             sub(R"({"type":"trades","coin":"BTC"})"),
                             sub(R"({"type":"bbo","coin":"ETH"})"),
                             sub(R"({"type":"l2Book","coin":"ETH","fast":true})"),
                         }));
  // Books are entered last, so their record names the coin's instrument.
  EXPECT_EQ(tables.instruments.at("ETH").instrument_id, "from-books");
  // Two candles and one trades key, plus bbo and l2Book for the single book, make 5.
  EXPECT_EQ(tables.active.size(), 5u);

  // The lists are unchanged, so there is no difference to send.
  ASSERT_TRUE(reconcile_hyperliquid_subscriptions(wire.sender(), candles, trades, books, tables));
  EXPECT_TRUE(wire.take().empty());

  // Plants a sequence to show that dropping the book removes it as well.
  tables.book_sequences["ETH"] = 42;
  books.clear();
  ASSERT_TRUE(reconcile_hyperliquid_subscriptions(wire.sender(), candles, trades, books, tables));
  EXPECT_EQ(wire.take(), (std::vector<std::string>{unsub(R"({"type":"bbo","coin":"ETH"})"),
                                                   unsub(R"({"type":"l2Book","coin":"ETH","fast":true})")}));
  EXPECT_FALSE(tables.book_sequences.contains("ETH"));
  // Without the book, the later of the two ETH candle streams supplies the record.
  EXPECT_EQ(tables.instruments.at("ETH").instrument_id, "second");

  // Unsubscribes go out before subscribes.
  ASSERT_TRUE(
      reconcile_hyperliquid_subscriptions(wire.sender(), {}, trades, std::vector{instrument("SOL")}, tables));
  EXPECT_EQ(wire.take(), (std::vector<std::string>{
                             unsub(R"({"type":"candle","coin":"BTC","interval":"5m"})"),
                             unsub(R"({"type":"candle","coin":"ETH","interval":"1m"})"),
                             sub(R"({"type":"bbo","coin":"SOL"})"),
                             sub(R"({"type":"l2Book","coin":"SOL","fast":true})"),
                         }));
}

TEST(LiveSubscriptions, BoundsListsAndSkipsRecordsWithoutAMessage) {
  Wire wire;
  HyperliquidSubscriptionTables tables;
  std::vector<HyperliquidLiveInstrument> trades;
  // The coins run from C1000 to C1599, but only the first 512 entries are taken, so C1511 is the
  // last. The blank coin at position 3 uses up one of these places and gets an instrument record
  // but no message, which leaves 511 sends.
  for (int i = 0; i < 600; ++i)
    trades.push_back(instrument("C" + std::to_string(1000 + i)));
  trades[3].coin = "  ";
  ASSERT_TRUE(reconcile_hyperliquid_subscriptions(wire.sender(), {}, trades, {}, tables));
  EXPECT_EQ(wire.take().size(), 511u);
  EXPECT_EQ(tables.instruments.size(), 512u);
  EXPECT_TRUE(tables.instruments.contains("  "));
  EXPECT_FALSE(tables.instruments.contains("C1512"));
}

TEST(LiveSubscriptions, FailedSendKeepsWhatWasHandledAndTheOldInstruments) {
  Wire wire;
  HyperliquidSubscriptionTables tables;
  const std::vector<HyperliquidLiveInstrument> first = {instrument("BTC")};
  ASSERT_TRUE(reconcile_hyperliquid_subscriptions(wire.sender(), {}, {}, first, tables));
  wire.take();
  // The first reconcile made 2 calls, so call 4 fails: the second of the two unsubscribes for BTC.
  wire.fail_at = wire.calls + 2;
  const std::vector<HyperliquidLiveInstrument> second = {instrument("ETH")};
  const auto result = reconcile_hyperliquid_subscriptions(wire.sender(), {}, second, {}, tables);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), text::SOCKET_SEND_FAILED);
  // The bbo unsubscribe went out; the l2Book key was taken out before its send failed.
  EXPECT_EQ(wire.take(), (std::vector<std::string>{unsub(R"({"type":"bbo","coin":"BTC"})")}));
  EXPECT_TRUE(tables.active.empty());
  // The reconcile stopped before the ETH subscribe, and the instrument table still shows the state
  // before the call.
  EXPECT_TRUE(tables.instruments.contains("BTC"));
  EXPECT_FALSE(tables.instruments.contains("ETH"));
}

}  // namespace
}  // namespace torvelane::hyperliquid_market
