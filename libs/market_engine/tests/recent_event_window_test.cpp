/*
 * Checks a sliding window of trades that keeps the volume bought and sold at each price. A trade
 * must belong to the instrument, be valid and carry a higher sequence within its revision; it then
 * moves the window's clock, expires old entries and adds to the sums. Entries leave after 480
 * seconds or when the window is full, and their quantity is taken off the sums again. Time comes
 * from the trades and from prune(), so the tests set it freely in nanoseconds.
 */
#include "market_engine/recent_event_window.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "records.hpp"

namespace torvelane::market_engine {
namespace {

using namespace testing_records;

// Must match the provider, instrument and entitlement that metadata() in records.hpp fills in, or
// the window would refuse the trades built here.
constexpr WindowInstrument kBtc{"hyperliquid", "BTC", "hyperliquid-public"};
constexpr std::int64_t kStart = 1'700'000'000'000'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;

// Sequence, time and revision are what the window orders trades by, so each can be set on its own.
// Passing std::nullopt as side builds a trade without an aggressor.
CanonicalTrade trade_at(std::uint64_t sequence, std::int64_t time, std::int64_t price, std::int64_t quantity,
                        std::optional<AggressorSide> side = AggressorSide::Buy, std::uint64_t revision = 1) {
  CanonicalTrade t = trade(sequence, price, quantity);
  t.metadata.received_unix_nanos = time;
  t.metadata.revision = revision;
  t.aggressor = side;
  return t;
}

TEST(RecentEventWindow, SumsTradesByPriceAndAggressorSide) {
  RecentEventWindow window;
  EXPECT_TRUE(window.record_market_event(kBtc, trade_at(1, kStart, 100, 3)));
  EXPECT_TRUE(window.record_market_event(kBtc, trade_at(2, kStart + 1, 100, 2, AggressorSide::Sell)));
  EXPECT_TRUE(window.record_market_event(kBtc, trade_at(3, kStart + 2, 101, 5)));
  // Each pair holds the bought quantity, then the sold one: price 100 has 3 bought and 2 sold.
  EXPECT_EQ(window.volume_by_price(), (TradeVolumeByPrice{{100, {3, 2}}, {101, {5, 0}}}));
  EXPECT_EQ(window.size(), 3u);
  EXPECT_EQ(window.revision(), 1u);
  EXPECT_EQ(window.last_sequence(), 3u);
  EXPECT_EQ(window.clock(), kStart + 2);
}

TEST(RecentEventWindow, RefusesTradesThatDoNotBelongWithoutChange) {
  RecentEventWindow window;
  ASSERT_TRUE(window.record_market_event(kBtc, trade_at(5, kStart, 100, 1)));

  CanonicalTrade blank_id = trade_at(6, kStart, 100, 1);
  // The bytes are U+3000, an ideographic space, so the id is blank without being empty.
  blank_id.trade_id = "\xE3\x80\x80";
  CanonicalTrade zero_price = trade_at(6, kStart, 0, 1);
  // A received time of 0 makes the metadata invalid.
  CanonicalTrade bad_metadata = trade_at(6, 0, 100, 1);
  CanonicalTrade other_entitlement = trade_at(6, kStart, 100, 1);
  other_entitlement.metadata.entitlement_id = "hyperliquid-pro";

  EXPECT_FALSE(window.record_market_event(kBtc, blank_id));
  EXPECT_FALSE(window.record_market_event(kBtc, zero_price));
  EXPECT_FALSE(window.record_market_event(kBtc, bad_metadata));
  EXPECT_FALSE(window.record_market_event(kBtc, other_entitlement));
  // Sequences 5 and 4 come with a later time, so the clock check below would show it if a refused
  // trade had moved the clock.
  EXPECT_FALSE(window.record_market_event(kBtc, trade_at(5, kStart + kSecond, 100, 1)));
  EXPECT_FALSE(window.record_market_event(kBtc, trade_at(4, kStart + kSecond, 100, 1)));
  EXPECT_FALSE(window.record_market_event(kBtc, trade_at(9, kStart, 100, 1, AggressorSide::Buy, 0)));
  EXPECT_EQ(window.last_sequence(), 5u);
  EXPECT_EQ(window.clock(), kStart);
  EXPECT_EQ(window.size(), 1u);

  // Sequence 6 is still free after the refused trades that carried it. The quantity at price 100
  // becomes 1 + 1.
  EXPECT_TRUE(window.record_market_event(kBtc, trade_at(6, kStart, 100, 1)));
  EXPECT_EQ(window.volume_by_price().at(100).bought, 2);
}

TEST(RecentEventWindow, NewRevisionStartsOverAndOlderOneIsRefused) {
  RecentEventWindow window;
  ASSERT_TRUE(
      window.record_market_event(kBtc, trade_at(50, kStart + 10 * kSecond, 100, 1, AggressorSide::Buy, 3)));
  // The revision is compared before the sequence: 51 is above 50, but revision 2 is below 3.
  EXPECT_FALSE(window.record_market_event(kBtc, trade_at(51, kStart, 100, 1, AggressorSide::Buy, 2)));

  // A greater revision drops the entries and sums, so sequence 1 is accepted after 50.
  ASSERT_TRUE(window.record_market_event(kBtc, trade_at(1, kStart, 200, 4, AggressorSide::Sell, 4)));
  EXPECT_EQ(window.revision(), 4u);
  EXPECT_EQ(window.last_sequence(), 1u);
  // The clock started over too: the new revision's time stands on its own.
  EXPECT_EQ(window.clock(), kStart);
  EXPECT_EQ(window.volume_by_price(), (TradeVolumeByPrice{{200, {0, 4}}}));
}

TEST(RecentEventWindow, TradeWithoutSideAdvancesSequenceAndClockOnly) {
  RecentEventWindow window;
  ASSERT_TRUE(window.record_market_event(kBtc, trade_at(1, kStart, 100, 1)));
  // The entry at kStart is then 481 s old, one second past the limit.
  const std::int64_t later = kStart + 481 * kSecond;
  // Returns false because no volume changed, although the sequence and the clock moved.
  EXPECT_FALSE(window.record_market_event(kBtc, trade_at(2, kStart + kSecond, 100, 1, std::nullopt)));
  EXPECT_EQ(window.last_sequence(), 2u);
  EXPECT_EQ(window.clock(), kStart + kSecond);
  EXPECT_EQ(window.size(), 1u);
  // When it expires entries it reports the change.
  EXPECT_TRUE(window.record_market_event(kBtc, trade_at(3, later, 100, 1, std::nullopt)));
  EXPECT_TRUE(window.empty());
  EXPECT_TRUE(window.volume_by_price().empty());
}

TEST(RecentEventWindow, LateTradeIsRecordedAtTheClock) {
  RecentEventWindow window;
  ASSERT_TRUE(window.record_market_event(kBtc, trade_at(1, kStart + 100 * kSecond, 100, 1)));
  // The trade is 100 s behind the clock. Storing it at the clock time keeps the entry times in
  // ascending order, so the oldest entry stays at the front.
  ASSERT_TRUE(window.record_market_event(kBtc, trade_at(2, kStart, 101, 1)));
  EXPECT_EQ(window.entry(1).time, kStart + 100 * kSecond);
  EXPECT_EQ(window.clock(), kStart + 100 * kSecond);
}

TEST(RecentEventWindow, AgesOnlyWhenAnEventArrives) {
  RecentEventWindow window;
  ASSERT_TRUE(window.record_market_event(kBtc, trade_at(1, kStart, 100, 2)));
  ASSERT_TRUE(window.record_market_event(kBtc, trade_at(2, kStart + 10 * kSecond, 101, 3)));

  // Exactly 480 s behind the clock is still inside.
  EXPECT_FALSE(window.prune(kStart + 480 * kSecond));
  EXPECT_EQ(window.size(), 2u);
  // One nanosecond more puts the first entry past the limit. The second is 10 s younger and stays.
  EXPECT_TRUE(window.prune(kStart + 480 * kSecond + 1));
  EXPECT_EQ(window.size(), 1u);
  EXPECT_EQ(window.volume_by_price(), (TradeVolumeByPrice{{101, {3, 0}}}));
  // The clock does not go back.
  EXPECT_FALSE(window.prune(kStart));
  EXPECT_EQ(window.clock(), kStart + 480 * kSecond + 1);
  // The second entry was recorded at 10 s, so its last moment inside is 490 s after kStart.
  EXPECT_TRUE(window.prune(kStart + 10 * kSecond + 480 * kSecond + 1));
  EXPECT_TRUE(window.volume_by_price().empty());

  RecentEventWindow fresh;
  // A new window's clock is 0, and a negative time does not move it back.
  EXPECT_FALSE(fresh.prune(-5));
  EXPECT_EQ(fresh.clock(), 0);
}

TEST(RecentEventWindow, AtTheLimitEachTradeExpiresTheOldest) {
  RecentEventWindow window;
  const std::uint64_t limit = RecentEventWindow::MAX_ENTRIES;
  // Each trade has its own price, so the map has as many prices as the window has entries. The
  // equal times keep expiry by age out of this test.
  for (std::uint64_t i = 1; i <= limit; ++i)
    ASSERT_TRUE(window.record_market_event(kBtc, trade_at(i, kStart, static_cast<std::int64_t>(i), 1)));
  EXPECT_EQ(window.size(), limit);
  EXPECT_EQ(window.volume_by_price().size(), limit);

  // The full window first drops the oldest entry, at price 1. Price 7 already holds 1 and rises to
  // 2.
  ASSERT_TRUE(window.record_market_event(kBtc, trade_at(limit + 1, kStart, 7, 1)));
  EXPECT_EQ(window.size(), limit);
  EXPECT_FALSE(window.volume_by_price().contains(1));
  EXPECT_EQ(window.entry(0).price, 2);
  EXPECT_EQ(window.volume_by_price().at(7).bought, 2);
  ASSERT_TRUE(window.record_market_event(kBtc, trade_at(limit + 2, kStart, 7, 1, AggressorSide::Sell)));
  EXPECT_EQ(window.entry(0).price, 3);
  // Entry 0 is the oldest and limit - 1 the newest. Price 2 made room for this sell.
  EXPECT_EQ(window.entry(limit - 1).side, AggressorSide::Sell);
}

TEST(RecentEventWindow, SumsSaturateAndPricesLeaveWhenTheirSumsReachZero) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  RecentEventWindow window;
  ASSERT_TRUE(window.record_market_event(kBtc, trade_at(1, kStart, 100, kMax)));
  // The sum would be twice the largest 64-bit value. It stays at kMax instead of overflowing.
  ASSERT_TRUE(window.record_market_event(kBtc, trade_at(2, kStart + kSecond, 100, kMax)));
  EXPECT_EQ(window.volume_by_price().at(100).bought, kMax);

  // The first expiry takes the saturated sum to zero, so the price leaves
  // while its second entry is still queued; that entry's expiry is harmless.
  EXPECT_TRUE(window.prune(kStart + 480 * kSecond + 1));
  EXPECT_TRUE(window.volume_by_price().empty());
  EXPECT_EQ(window.size(), 1u);
  // The second entry was recorded at 1 s, so at 482 s it is 481 s old.
  EXPECT_TRUE(window.prune(kStart + 482 * kSecond));
  EXPECT_TRUE(window.empty());
  EXPECT_TRUE(window.volume_by_price().empty());
}

TEST(RecentEventWindow, ClearingForSessionLossKeepsSequenceAndClock) {
  RecentEventWindow window;
  // The result tells whether there was anything to clear, so an empty window returns false.
  EXPECT_FALSE(window.clear_trades());
  ASSERT_TRUE(window.record_market_event(kBtc, trade_at(9, kStart, 100, 1)));
  EXPECT_TRUE(window.clear_trades());
  EXPECT_TRUE(window.empty());
  EXPECT_TRUE(window.volume_by_price().empty());
  EXPECT_EQ(window.last_sequence(), 9u);
  EXPECT_EQ(window.clock(), kStart);
  // The kept sequence refuses a replay of trade 9, which would otherwise count again after the
  // clear. The next new one, 10, is accepted.
  EXPECT_FALSE(window.record_market_event(kBtc, trade_at(9, kStart, 100, 1)));
  EXPECT_TRUE(window.record_market_event(kBtc, trade_at(10, kStart, 100, 1)));
}

}  // namespace
}  // namespace torvelane::market_engine
