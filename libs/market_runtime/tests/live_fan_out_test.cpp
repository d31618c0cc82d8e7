/*
 * Checks how one provider event is spread over a map of live series. A trade or candle goes to the
 * series that match its instrument, session generation and live flag; those with history fold it
 * into bars, those without buffer it, and errors are collected per series. Further steps mark
 * series live when a session becomes ready and collect the bars waiting to be published. The
 * helpers set up a series as covered by history or still waiting for it before any event is sent.
 */
#include "market_runtime/live_fan_out.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "market_runtime/engine_coordinator.hpp"

namespace torvelane::market_runtime {
namespace {

using market_engine::BarCadenceKind;
using market_engine::CanonicalBar;
using market_engine::CanonicalTrade;
using market_engine::SeriesDefinition;

constexpr std::int64_t NANOS = 1'000'000'000;
// Falls on a whole hour, so a bar opening here lies on the one-minute and five-minute grids the
// tests use.
constexpr std::int64_t BASE = 1'705'309'200;

SeriesDefinition rithmic(const std::string& instrument, std::uint32_t seconds) {
  return SeriesDefinition{"rithmic", instrument, "rithmic-cme", {BarCadenceKind::Seconds, seconds}, 1};
}

// Revision 4 equals the generation the tests pass to the fan-out. Without an exchange time the
// received time falls back to BASE.
CanonicalTrade trade(std::uint64_t sequence, std::optional<std::int64_t> nanos, std::int64_t price) {
  CanonicalTrade out;
  out.metadata.provider_id = "rithmic";
  out.metadata.instrument_id = "ESZ6";
  out.metadata.entitlement_id = "rithmic-cme";
  out.metadata.source_sequence = sequence;
  out.metadata.revision = 4;
  out.metadata.exchange_unix_nanos = nanos;
  out.metadata.received_unix_nanos = nanos.value_or(BASE * NANOS);
  out.trade_id = "t" + std::to_string(sequence);
  out.price = price;
  out.quantity = 1;
  return out;
}

// The tests keep the returned references while adding further series, so the map must leave its
// elements in place on insertion. The definitions have to differ as well: emplacing an existing
// key returns the series already there.
RithmicLiveSeries& add(RithmicLiveSeriesMap& map, const SeriesDefinition& definition,
                       std::uint64_t generation, bool covered) {
  RithmicLiveSeries& live =
      map.emplace(definition, *RithmicLiveSeries::make(definition, generation, "CME")).first->second;
  live.session_live = true;
  if (covered) {
    // One bar with sequence 1 and price 100, marked as still forming, so trades in its period
    // extend it. The watermark sits at its opening, so trades after BASE count as new.
    live.window.assign(1, CanonicalBar{1, BASE, BASE * NANOS, 100, 100, 100, 100, 1});
    live.forming_sequence = 1;
    live.handoff_watermark_nanos = BASE * NANOS;
    live.covering_history = CoveringHistory::Present;
  }
  return live;
}

TEST(LiveFanOutTest, ATradeReachesEveryCadenceOfItsInstrumentAndFailuresStayPerSeries) {
  RithmicLiveSeriesMap map;
  RithmicLiveSeries& minute = add(map, rithmic("ESZ6", 60), 4, true);
  RithmicLiveSeries& five = add(map, rithmic("ESZ6", 300), 4, true);
  RithmicLiveSeries& waiting = add(map, rithmic("ESZ6", 900), 4, false);
  RithmicLiveSeries& other = add(map, rithmic("NQZ6", 60), 4, true);
  RithmicLiveSeries& old = add(map, rithmic("ESZ6", 1800), 3, true);
  RithmicLiveSeries& quiet = add(map, rithmic("ESZ6", 3600), 4, true);
  // Matches instrument and generation, so only the session flag keeps the trade away.
  quiet.session_live = false;
  // This one's window is empty, so folding fails for it alone.
  RithmicLiveSeries& broken = add(map, rithmic("ESZ6", 7200), 4, false);
  broken.covering_history = CoveringHistory::Present;

  std::vector<LiveSeriesFailure> failures;
  // At 61 seconds the trade falls into the second minute and opens a new one-minute bar, but it
  // still extends the first five-minute bar. The series without history only buffers it.
  fan_out_rithmic_trade(map, 4, trade(1, (BASE + 61) * NANOS, 105), failures);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].series, rithmic("ESZ6", 7200));
  EXPECT_EQ(failures[0].text, RITHMIC_HANDOFF_WITHOUT_HISTORY);
  EXPECT_TRUE(minute.publication_pending);
  EXPECT_EQ(minute.window.size(), 2u);
  EXPECT_TRUE(five.publication_pending);
  EXPECT_EQ(waiting.buffered_trades.size(), 1u);
  for (const RithmicLiveSeries* untouched : {&other, &old, &quiet})
    EXPECT_FALSE(untouched->publication_pending);

  // The buffer takes 2048 trades, then refuses and keeps them.
  waiting.buffered_trades.resize(LIVE_EVENT_BUFFER_CAPACITY - 1, trade(9, BASE * NANOS, 1));
  failures.clear();
  // This trade takes the last free place in the buffer, so the one failure left is that of the
  // 7200-second series with its empty window.
  fan_out_rithmic_trade(map, 4, trade(2, (BASE + 62) * NANOS, 106), failures);
  EXPECT_EQ(waiting.buffered_trades.size(), LIVE_EVENT_BUFFER_CAPACITY);
  ASSERT_EQ(failures.size(), 1u);
  failures.clear();
  fan_out_rithmic_trade(map, 4, trade(3, (BASE + 63) * NANOS, 107), failures);
  ASSERT_EQ(failures.size(), 2u);
  // The overflow is reported next to the failure of the 7200-second series, with the shorter
  // cadence first.
  EXPECT_EQ(failures[0].series, rithmic("ESZ6", 900));
  EXPECT_EQ(failures[0].text, RITHMIC_HISTORY_BUFFER_OVERFLOWED);
  EXPECT_EQ(waiting.buffered_trades.size(), LIVE_EVENT_BUFFER_CAPACITY);
  // The last buffered trade is still number 2, so the refused trade 3 pushed nothing out.
  EXPECT_EQ(waiting.buffered_trades.back().metadata.source_sequence, 2u);
}

TEST(LiveFanOutTest, SessionReadySplitsCoveredSeriesAndPublicationsDrainOnce) {
  RithmicLiveSeriesMap map;
  RithmicLiveSeries& covered = add(map, rithmic("ESZ6", 60), 4, true);
  add(map, rithmic("ESZ6", 300), 4, false);
  RithmicLiveSeries& old = add(map, rithmic("ESZ6", 900), 3, true);
  // add() switches the flag on; it is cleared here so that only mark_session_ready can set it
  // again.
  for (auto& [definition, live] : map)
    live.session_live = false;

  std::vector<SeriesDefinition> live;
  std::vector<SeriesDefinition> waiting;
  // Both series of generation 4 are reported, split by whether they have history. The one of
  // generation 3 is in neither list and stays off.
  mark_session_ready(map, 4, live, waiting);
  EXPECT_EQ(live, std::vector{rithmic("ESZ6", 60)});
  EXPECT_EQ(waiting, std::vector{rithmic("ESZ6", 300)});
  EXPECT_FALSE(old.session_live);

  std::vector<LiveSeriesFailure> failures;
  // The trade at 5 seconds extends the seeded bar to a close of 101, and the one at 65 seconds
  // opens the next bar. The 300-second series buffers both and so has nothing to publish.
  fan_out_rithmic_trade(map, 4, trade(1, (BASE + 5) * NANOS, 101), failures);
  fan_out_rithmic_trade(map, 4, trade(2, (BASE + 65) * NANOS, 102), failures);
  EXPECT_TRUE(failures.empty());
  // Set after the trades, because the publication takes the precision at the time it is collected.
  covered.price_precision = 2;
  std::vector<PendingPublication> out;
  collect_pending_publications(map, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].series, rithmic("ESZ6", 60));
  EXPECT_EQ(out[0].live_session_generation, 4u);
  EXPECT_EQ(out[0].price_precision, 2);
  ASSERT_EQ(out[0].bars.size(), 2u);
  EXPECT_EQ(out[0].bars[0].close, 101);
  // Bar sequences continue from the seeded bar's 1; they are not taken from the trade.
  EXPECT_EQ(out[0].bars[1].source_sequence, 2u);
  EXPECT_FALSE(covered.publication_pending);
  // Emptied so that the second collection shows whether the pending flag was really cleared by the
  // first.
  out.clear();
  collect_pending_publications(map, out);
  EXPECT_TRUE(out.empty());

  std::map<SeriesDefinition, std::vector<HistoryWaiter>> waiters;
  // Indexing leaves an empty waiter list, which is the state that has to be reported; the other
  // series has one waiter.
  waiters[rithmic("ESZ6", 60)];
  waiters[rithmic("ESZ6", 300)].push_back(HistoryWaiter{});
  EXPECT_EQ(series_without_waiters(waiters), std::vector{rithmic("ESZ6", 60)});
}

TEST(LiveFanOutTest, ACandleReachesOnlyItsCoinAndIntervalAndWaitsForHistory) {
  HyperliquidLiveSeriesMap map;
  // The interval is passed apart from the seconds, so a series can listen to a candle interval
  // that its definition does not imply.
  const auto add_candles = [&map](const std::string& coin, std::uint32_t seconds, const std::string& interval,
                                  bool covered) -> HyperliquidLiveSeries& {
    const SeriesDefinition definition{
        "hyperliquid", coin, "hyperliquid-public", {BarCadenceKind::Seconds, seconds}, 1};
    HyperliquidLiveSeries live;
    live.definition = definition;
    live.provider_symbol = coin;
    live.interval = interval;
    live.live_session_generation = 2;
    live.session_live = true;
    live.covering_history = covered ? CoveringHistory::Present : CoveringHistory::Absent;
    return map.emplace(definition, std::move(live)).first->second;
  };
  HyperliquidLiveSeries& minute = add_candles("BTC", 60, "1m", true);
  // Listens to "1m" under a 300-second definition, since a second 60-second BTC entry would
  // collide with the key of minute.
  HyperliquidLiveSeries& waiting = add_candles("BTC", 300, "1m", false);
  HyperliquidLiveSeries& five = add_candles("BTC", 300, "5m", true);
  HyperliquidLiveSeries& eth = add_candles("ETH", 60, "1m", true);

  std::vector<LiveSeriesFailure> failures;
  fan_out_hyperliquid_candle(map, 2, HyperliquidCandle{"BTC", "1m", BASE * NANOS, 10, 12, 9, 11, 3},
                             failures);
  EXPECT_TRUE(failures.empty());
  ASSERT_TRUE(minute.forming_bar);
  EXPECT_EQ(minute.forming_bar->close, 11);
  EXPECT_TRUE(minute.publication_pending);
  EXPECT_EQ(waiting.buffered_candles.size(), 1u);
  // Same coin but another interval, while eth has the same interval but another coin; neither may
  // take the candle.
  EXPECT_FALSE(five.forming_bar);
  EXPECT_FALSE(eth.forming_bar);

  // A candle off the minute grid fails for the covered series only; another
  // generation reaches nobody.
  fan_out_hyperliquid_candle(map, 2, HyperliquidCandle{"BTC", "1m", (BASE + 90) * NANOS, 10, 12, 9, 11, 3},
                             failures);
  // BASE + 90 lies 30 seconds into a minute. The waiting series buffers the candle without
  // checking its time, hence two buffered candles and one failure.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].text, HYPERLIQUID_CANDLE_TIME_GAP);
  EXPECT_EQ(waiting.buffered_candles.size(), 2u);
  fan_out_hyperliquid_candle(map, 3, HyperliquidCandle{"BTC", "1m", (BASE + 60) * NANOS, 10, 12, 9, 11, 3},
                             failures);
  // This candle lies on the minute grid, so only its generation 3 keeps it out. The failure
  // counted below is the earlier one, which the call leaves in the list.
  EXPECT_EQ(waiting.buffered_candles.size(), 2u);
  EXPECT_EQ(failures.size(), 1u);
}

}  // namespace
}  // namespace torvelane::market_runtime
