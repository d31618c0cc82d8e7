/*
 * Checks how a live series is joined to loaded history: bars from a history read fill the window,
 * then trades or candles buffered meanwhile are replayed on top. The tests put a series into a
 * coordinator, fill its buffer by hand, call the hand-off, and read window, transitions and
 * coverage back through the same reference. A Rithmic window includes the forming bar, while a
 * Hyperliquid series keeps that bar apart from its window. Candle handling is also tested on a
 * bare series without a coordinator.
 */
#include "market_runtime/history_handoff.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hyperliquid_market/adapter_error.hpp"
#include "market_runtime/engine_coordinator.hpp"
#include "market_runtime/runtime_failure_slot.hpp"

namespace torvelane::market_runtime {
namespace {

using market_engine::BarCadenceKind;
using market_engine::CanonicalBar;
using market_engine::CanonicalTrade;
using market_engine::SeriesDefinition;

constexpr std::int64_t NANOS = 1'000'000'000;
constexpr std::int64_t BASE = 1'705'309'200;  // Monday 2024-01-15 09:00 UTC, a minute boundary.

SeriesDefinition rithmic(BarCadenceKind kind = BarCadenceKind::Seconds, std::uint32_t count = 60) {
  return SeriesDefinition{"rithmic", "ESZ6", "rithmic-cme", {kind, count}, 1};
}
SeriesDefinition hyperliquid() {
  return SeriesDefinition{"hyperliquid", "BTC", "hyperliquid-public", {BarCadenceKind::Seconds, 60}, 1};
}

// Sequence n opens n minutes after BASE, so minute_bar(4) and candle(4, ...) share one open time
// and the tests can pair them by number. Equal prices make a later change to high or close easy to
// see.
CanonicalBar minute_bar(std::uint64_t sequence, std::int64_t price = 100) {
  const std::int64_t open = BASE + static_cast<std::int64_t>(sequence) * 60;
  return CanonicalBar{sequence, open, open * NANOS, price, price, price, price, 1};
}

std::vector<CanonicalBar> history(std::uint64_t count) {
  std::vector<CanonicalBar> bars;
  for (std::uint64_t sequence = 1; sequence <= count; ++sequence)
    bars.push_back(minute_bar(sequence));
  return bars;
}

// Without an exchange time the field stays empty and only the received time falls back to BASE.
// Revision 4 matches the session begun in Fixture and the number passed to
// RithmicLiveSeries::make, so change them together.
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

HyperliquidCandle candle(std::int64_t minute, std::int64_t price) {
  return HyperliquidCandle{"BTC", "1m", (BASE + minute * 60) * NANOS, price, price + 1, price - 1, price, 2};
}

// Puts the Rithmic provider in session and selects consumer 1 onto the default series, so a failed
// hand-off has somebody to tell. Declare it before any series reference, because those point into
// it.
struct Fixture {
  Fixture() : coordinator(market_engine::MarketEngine{}, {}) {
    auto& engine = coordinator.engine;
    const market_engine::ProviderRegistration registration{
        "rithmic-cme", market_engine::ReconnectDelay{0, 250'000'000},
        market_engine::ProviderCapabilities{true, true, 11}};
    EXPECT_TRUE(engine.register_provider("rithmic", registration));
    EXPECT_TRUE(engine.providers().begin_session("rithmic", 4));
    EXPECT_TRUE(engine.register_consumer(1, 0, 1, 0));
    EXPECT_TRUE(engine.select_series(1, 11, rithmic(), 1));
    coordinator.outboxes[1];
  }
  // emplace keeps an entry that already exists, so a second call with the same definition returns
  // the earlier series with its state. The result of make is dereferenced at once, so pass only a
  // definition it accepts.
  RithmicLiveSeries& add(const SeriesDefinition& definition) {
    return coordinator.rithmic_live_series.emplace(definition, *RithmicLiveSeries::make(definition, 4, "CME"))
        .first->second;
  }
  HyperliquidLiveSeries& add_hyperliquid() {
    HyperliquidLiveSeries live;
    live.definition = hyperliquid();
    return coordinator.hyperliquid_live_series.emplace(hyperliquid(), std::move(live)).first->second;
  }
  EngineCoordinator coordinator;
};

TEST(HistoryHandoffTest, RithmicSeedsTheLastBarsTakesTheFormingBarAndReplaysBufferedTrades) {
  Fixture f;
  RithmicLiveSeries& live = f.add(rithmic());
  const auto bars = history(1000);
  const CanonicalBar forming = minute_bar(1001, 105);
  // One trade already in the history, one in the forming minute, one opening the next minute.
  live.buffered_trades = {trade(1, forming.exchange_timestamp, 90),
                          trade(2, forming.exchange_timestamp + 5, 107),
                          trade(3, forming.exchange_timestamp + 60 * NANOS, 109)};
  // Coverage is stated only up to the open of sequence 999, two minutes before the forming bar
  // opens. With the watermark at that later open, trade 1 lies exactly on it and counts as held,
  // while trade 2 is five nanoseconds past it.
  const HistoryHandoff handoff{bars[998].exchange_timestamp, forming, bars, 2, 0};

  ASSERT_TRUE(hand_off_rithmic(f.coordinator, rithmic(), handoff));
  EXPECT_EQ(live.covering_history, CoveringHistory::Present);
  EXPECT_TRUE(live.buffered_trades.empty());
  EXPECT_TRUE(live.publication_pending);
  EXPECT_EQ(live.forming_sequence, 1001u);
  EXPECT_EQ(live.price_precision, 2);
  // The coverage ended before the forming bar: its open is the watermark.
  EXPECT_EQ(live.handoff_watermark_nanos, forming.exchange_timestamp);
  // 488..1000 and the forming bar (514), then the next minute trims back to 513.
  ASSERT_EQ(live.window.size(), LIVE_WINDOW_BARS);
  EXPECT_EQ(live.window.front().source_sequence, 490u);
  EXPECT_EQ(live.window[LIVE_WINDOW_BARS - 2].close, 107);
  EXPECT_EQ(live.window.back().source_sequence, 1002u);
  const auto pending = live.transitions.pending();
  // Only bars the replay touched are pending: 1001, changed by trade 2, and 1002, opened by trade
  // 3. The seeded history is not queued.
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].source_sequence, 1001u);
  EXPECT_EQ(pending[0].high, 107);
  EXPECT_EQ(pending[1].source_sequence, 1002u);

  // A forming bar no newer than the history is not used; without live state there is nothing to do.
  const HistoryHandoff stale{std::nullopt, minute_bar(1000), bars, 2, 0};
  ASSERT_TRUE(hand_off_rithmic(f.coordinator, rithmic(), stale));
  EXPECT_EQ(live.window.size(), LIVE_WINDOW_BARS);
  EXPECT_EQ(live.window.front().source_sequence, 488u);
  EXPECT_EQ(live.forming_sequence, std::nullopt);
  EXPECT_FALSE(live.publication_pending);
  EXPECT_TRUE(hand_off_rithmic(f.coordinator, rithmic(BarCadenceKind::Seconds, 300), stale));
}

// A ten-trade bar can be continued only if the number of trades already in it is known. A plain
// forming bar lacks that number and is left out, with the count at 10, a full bar. FormingTickBar
// brings 6, so the bar is kept with four trades to go.
TEST(HistoryHandoffTest, TickBarsTakeOnlyAFormingBarWithItsTickCount) {
  Fixture f;
  const auto ticks = rithmic(BarCadenceKind::Trades, 10);
  RithmicLiveSeries& live = f.add(ticks);
  const auto bars = history(3);
  ASSERT_TRUE(
      hand_off_rithmic(f.coordinator, ticks, HistoryHandoff{std::nullopt, minute_bar(4), bars, 0, 0}));
  EXPECT_EQ(live.window.size(), 3u);
  EXPECT_EQ(live.bar_rule.ticks_in_bar, 10u);
  ASSERT_TRUE(hand_off_rithmic(f.coordinator, ticks,
                               HistoryHandoff{std::nullopt, FormingTickBar{minute_bar(4), 6}, bars, 0, 0}));
  EXPECT_EQ(live.window.size(), 4u);
  EXPECT_EQ(live.bar_rule.ticks_in_bar, 6u);
}

TEST(HistoryHandoffTest, FailuresTellTheConsumersAndLeaveTheSeriesUncovered) {
  Fixture f;
  RithmicLiveSeries& live = f.add(rithmic());
  live.buffered_trades = {trade(1, BASE * NANOS, 100)};
  // A hand-off without bars fails and leaves the buffered trade where it was.
  EXPECT_FALSE(hand_off_rithmic(f.coordinator, rithmic(), HistoryHandoff{}));
  EXPECT_EQ(live.covering_history, CoveringHistory::Absent);
  EXPECT_EQ(live.buffered_trades.size(), 1u);
  auto event = f.coordinator.outboxes.at(1).take_next();
  ASSERT_TRUE(event);
  EXPECT_EQ(std::get<RealtimeState>(event->payload).status_text, std::string(RITHMIC_HANDOFF_FAILED));

  // A buffered trade that cannot be folded aborts the replay; the later ones are lost.
  const auto bars = history(2);
  // Trade 2 has no exchange time, so the replay stops there and trade 3 goes with the emptied
  // buffer. The two history bars stay in the window although the series is Absent, so a filled
  // window alone does not mean coverage.
  live.buffered_trades = {trade(2, std::nullopt, 100), trade(3, (BASE + 600) * NANOS, 100)};
  EXPECT_FALSE(hand_off_rithmic(f.coordinator, rithmic(), HistoryHandoff{std::nullopt, {}, bars, 0, 0}));
  EXPECT_EQ(live.covering_history, CoveringHistory::Absent);
  EXPECT_FALSE(live.publication_pending);
  EXPECT_TRUE(live.buffered_trades.empty());
  EXPECT_EQ(live.window.size(), 2u);
}

TEST(HistoryHandoffTest, ReloadBuffersLiveTradesAndAFailedReloadReplaysThem) {
  Fixture f;
  RithmicLiveSeries& live = f.add(rithmic());
  // Nothing has been handed off yet, so there is no coverage to reload: the state stays Absent,
  // and resuming succeeds without turning it into Present.
  begin_covering_reload(f.coordinator, rithmic());
  EXPECT_EQ(live.covering_history, CoveringHistory::Absent);
  EXPECT_TRUE(resume_live_after_failed_reload(f.coordinator, rithmic()));
  EXPECT_EQ(live.covering_history, CoveringHistory::Absent);

  const auto bars = history(5);
  ASSERT_TRUE(
      hand_off_rithmic(f.coordinator, rithmic(), HistoryHandoff{std::nullopt, minute_bar(6), bars, 0, 0}));
  EXPECT_EQ(live_window_span(f.coordinator, rithmic()),
            std::pair(bars[0].exchange_timestamp, minute_bar(6).exchange_timestamp));
  // Starting a reload clears the pending transitions and the publication flag, but the window has
  // to survive, because a failed reload carries on from it.
  begin_covering_reload(f.coordinator, rithmic());
  EXPECT_EQ(live.covering_history, CoveringHistory::Reloading);
  EXPECT_TRUE(live.transitions.empty());
  EXPECT_FALSE(live.publication_pending);

  // One nanosecond after the open of sequence 6, this trade belongs to the forming bar, and the
  // resume raises its high from 100 to 120.
  live.buffered_trades = {trade(1, minute_bar(6).exchange_timestamp + 1, 120)};
  ASSERT_TRUE(resume_live_after_failed_reload(f.coordinator, rithmic()));
  EXPECT_EQ(live.covering_history, CoveringHistory::Present);
  EXPECT_TRUE(live.publication_pending);
  EXPECT_EQ(live.window.back().high, 120);
  EXPECT_EQ(live_window_span(f.coordinator, hyperliquid()), std::nullopt);
}

// With no history, numbering starts at 1, and a repeated candle for the same minute updates the
// forming bar in place. The window stays empty until a rollover, since it holds completed bars
// only.
TEST(HyperliquidLiveCandleTest, CandlesKeepTheCadenceRollOverAndKeep513Bars) {
  HyperliquidLiveSeries live;
  live.definition = hyperliquid();
  ASSERT_TRUE(live.apply_candle(candle(0, 100)));
  EXPECT_EQ(live.forming_bar->source_sequence, 1u);
  ASSERT_TRUE(live.apply_candle(candle(0, 101)));
  EXPECT_EQ(live.forming_bar->close, 101);
  EXPECT_TRUE(live.window.empty());

  // A candle off the minute grid is a gap and changes nothing.
  HyperliquidCandle off_grid = candle(1, 102);
  off_grid.open_time_nanos += 30 * NANOS;
  auto gap = live.apply_candle(off_grid);
  ASSERT_FALSE(gap);
  EXPECT_EQ(gap.error(), HYPERLIQUID_CANDLE_TIME_GAP);
  EXPECT_EQ(live.forming_bar->close, 101);
  // A high of 90 lies under the candle's own low of 99. The refusal must come before any change,
  // so the forming bar still closes at 101.
  HyperliquidCandle bad = candle(1, 100);
  bad.high = 90;
  EXPECT_FALSE(live.apply_candle(bad));
  EXPECT_EQ(live.forming_bar->close, 101);

  // Each minute completes the one before, which leaves bars 88 to 600 in the window and 601
  // forming. There is one transition per bar: both updates to minute 0 share an entry, and
  // trimming the window does not shorten the queue.
  for (std::int64_t minute = 1; minute <= 600; ++minute)
    ASSERT_TRUE(live.apply_candle(candle(minute, 100 + minute)));
  EXPECT_EQ(live.window.size(), LIVE_WINDOW_BARS);
  EXPECT_EQ(live.window.back().source_sequence, 600u);
  EXPECT_EQ(live.forming_bar->source_sequence, 601u);
  EXPECT_EQ(live.transitions.size(), 601u);
  // An older candle than the forming one is refused by the rollover check.
  EXPECT_FALSE(live.apply_candle(candle(599, 1)));
}

// The service leaves out minutes without trades: a candle whole periods on
// finishes the forming bar and opens the next; only a candle off the period
// grid or behind the forming bar breaks the series.
TEST(HyperliquidLiveCandleTest, QuietPeriodsAreSkippedAndOnlyOffGridOrOlderCandlesFail) {
  // The offset counts from the open of the newest bar: the forming bar or, without one, the last
  // in the window. With 60-second bars, 240 is four periods on and skips three, while 90 is one
  // and a half and fails. The series' cadence sets the grid, so 360 fails for five-minute bars
  // although it is a whole number of minutes.
  struct Case {
    const char* name;
    std::uint32_t cadence_seconds;
    bool with_forming_bar;
    std::int64_t offset_seconds;
    std::optional<std::string_view> failure;
  };
  const Case cases[] = {
      {"next minute", 60, true, 60, std::nullopt},
      {"three quiet minutes", 60, true, 240, std::nullopt},
      {"a day of quiet minutes", 60, true, 86'400, std::nullopt},
      {"half a minute on", 60, true, 90, HYPERLIQUID_CANDLE_TIME_GAP},
      {"one second on", 60, true, 1, HYPERLIQUID_CANDLE_TIME_GAP},
      {"a minute back", 60, true, -60, hyperliquid_market::text::LIVE_CANDLE_STALE},
      {"two quiet five-minute periods", 300, true, 900, std::nullopt},
      {"a minute into a five-minute period", 300, true, 360, HYPERLIQUID_CANDLE_TIME_GAP},
      {"after the newest bar, no forming bar", 60, false, 180, std::nullopt},
      {"off grid after the newest bar", 60, false, 150, HYPERLIQUID_CANDLE_TIME_GAP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HyperliquidLiveSeries live;
    live.definition = hyperliquid();
    live.definition.cadence.count = c.cadence_seconds;
    const std::int64_t reference = BASE * NANOS;
    HyperliquidCandle first = candle(0, 100);
    if (c.with_forming_bar) {
      ASSERT_TRUE(live.apply_candle(first));
    } else {
      // Starting at 7 shows that numbering goes on from the window's last bar: the new forming bar
      // has to be 8.
      live.window = {CanonicalBar{7, BASE, reference, 100, 101, 99, 100, 2}};
    }
    // Drops the transition left by the first candle, so that an empty queue further down proves a
    // refused candle queued nothing.
    live.transitions.clear();
    HyperliquidCandle next = first;
    next.open_time_nanos = reference + c.offset_seconds * NANOS;
    next.close = 105;
    // The high has to rise with the close: left at 101 it would be under 105 and make the candle
    // itself inconsistent.
    next.high = 106;
    const auto applied = live.apply_candle(next);
    if (c.failure) {
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error(), *c.failure);
      EXPECT_TRUE(live.transitions.empty());
      EXPECT_EQ(live.window.size(), c.with_forming_bar ? 0u : 1u);
      continue;
    }
    ASSERT_TRUE(applied) << applied.error();
    // The bar before is kept as it was, and the new one follows it.
    ASSERT_EQ(live.window.size(), 1u);
    EXPECT_EQ(live.window.back().exchange_timestamp, reference);
    EXPECT_EQ(live.window.back().close, 100);
    ASSERT_TRUE(live.forming_bar);
    EXPECT_EQ(live.forming_bar->exchange_timestamp, next.open_time_nanos);
    // Sequences count bars, not periods, so even a day of quiet minutes moves the number on by
    // just one.
    EXPECT_EQ(live.forming_bar->source_sequence, live.window.back().source_sequence + 1);
    const auto pending = live.transitions.pending();
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(pending.back().close, 105);
  }

  // A new period after the largest sequence has no number left.
  HyperliquidLiveSeries live;
  live.definition = hyperliquid();
  ASSERT_TRUE(live.apply_candle(candle(0, 100)));
  // Adding one to this value would wrap to zero and break the ascending order, so the rollover has
  // to be refused before the forming bar moves into the window.
  live.forming_bar->source_sequence = std::numeric_limits<std::uint64_t>::max();
  const auto applied = live.apply_candle(candle(1, 101));
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), hyperliquid_live_sequence_overflow_error());
  EXPECT_TRUE(live.transitions.size() == 1 && live.forming_bar->close == 100) << "nothing changed";
}

TEST(HistoryHandoffTest, HyperliquidCandlesBeforeDuringAndAfterTheHistory) {
  Fixture f;
  HyperliquidLiveSeries& live = f.add_hyperliquid();
  const auto bars = history(3);
  // Buffered: the forming minute updated once, then the next minute.
  live.buffered_candles = {candle(4, 140), candle(5, 150)};
  // The window is seeded with 1 to 3 and minute 4 becomes the forming bar. Candle 4 then updates
  // it to 140 and candle 5 completes it, which gives four window bars with 5 forming.
  ASSERT_TRUE(hand_off_hyperliquid(f.coordinator, hyperliquid(),
                                   HistoryHandoff{std::nullopt, minute_bar(4), bars, 0, 0}));
  EXPECT_EQ(live.covering_history, CoveringHistory::Present);
  ASSERT_EQ(live.window.size(), 4u);
  EXPECT_EQ(live.window.back().close, 140);
  EXPECT_EQ(live.forming_bar->source_sequence, 5u);
  EXPECT_EQ(live_window_span(f.coordinator, hyperliquid()),
            std::pair(bars[0].exchange_timestamp, minute_bar(5).exchange_timestamp));
  const auto pending = live.transitions.pending();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].close, 140);
  EXPECT_EQ(pending[1].close, 150);

  // After the hand-off, a candle applies at once.
  ASSERT_TRUE(live.apply_candle(candle(6, 160)));
  EXPECT_EQ(live.window.size(), 5u);
  // An empty hand-off also takes coverage away from a series that was already Present.
  EXPECT_FALSE(hand_off_hyperliquid(f.coordinator, hyperliquid(), HistoryHandoff{}));
  EXPECT_EQ(live.covering_history, CoveringHistory::Absent);
}

// History read just after a minute closed holds that minute completed, while
// the live feed buffered its last update before the close: that candle is
// covered and passed over, and the hand-off goes on with the newer ones.
TEST(HistoryHandoffTest, HyperliquidCandlesOfAPeriodTheHistoryHoldsArePassedOver) {
  Fixture f;
  HyperliquidLiveSeries& live = f.add_hyperliquid();
  const auto bars = history(4);
  // With 5 forming, candles 3 and 4 are passed over, 5 updates the forming bar and 6 rolls it
  // over. Given straight to apply_candle, 3 and 4 would be refused as older than the forming bar,
  // so the replay must skip them instead of stopping.
  live.buffered_candles = {candle(3, 130), candle(4, 140), candle(5, 150), candle(6, 160)};
  ASSERT_TRUE(hand_off_hyperliquid(f.coordinator, hyperliquid(),
                                   HistoryHandoff{std::nullopt, minute_bar(5), bars, 0, 0}));
  EXPECT_EQ(live.covering_history, CoveringHistory::Present);
  ASSERT_EQ(live.window.size(), 5u);
  EXPECT_EQ(live.window[3].close, 100) << "the history's minute stays as it was read";
  EXPECT_EQ(live.window.back().close, 150);
  ASSERT_TRUE(live.forming_bar);
  EXPECT_EQ(live.forming_bar->close, 160);

  // Without a forming bar, a candle of the last completed minute is covered too.
  HyperliquidLiveSeries& again = f.add_hyperliquid();
  again.covering_history = CoveringHistory::Absent;
  again.buffered_candles = {candle(4, 141), candle(5, 151)};
  ASSERT_TRUE(
      hand_off_hyperliquid(f.coordinator, hyperliquid(), HistoryHandoff{std::nullopt, {}, bars, 0, 0}));
  EXPECT_EQ(again.window.back().close, 100);
  ASSERT_TRUE(again.forming_bar);
  EXPECT_EQ(again.forming_bar->close, 151);
}

}  // namespace
}  // namespace torvelane::market_runtime
