/*
 * Checks how a RithmicLiveSeries folds trades into bars and how the ring of bar transitions
 * behaves at its limits. A series is made, seeded with one history bar and then given trades in
 * sequence order; seeding comes first because an empty window is an error. The result of
 * apply_trade has two layers: an error means the trade could not be handled, while a value of
 * false means it was skipped on purpose. Hand-traced trades cover the gates, and random ones are
 * compared with bars grouped independently by recompute().
 */
#include "market_runtime/live_series.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "rithmic_protocol/trade_date.hpp"

namespace torvelane::market_runtime {
namespace {

using market_engine::BarCadenceKind;
using market_engine::CanonicalBar;
using market_engine::CanonicalTrade;
using market_engine::SeriesDefinition;

constexpr std::int64_t NANOS = 1'000'000'000;
// Monday 2024-01-15 00:00:00 UTC.
constexpr std::int64_t BASE_SECONDS = 1'705'276'800;

SeriesDefinition series(BarCadenceKind kind, std::uint32_t count) {
  return SeriesDefinition{"rithmic", "ESZ6", "rithmic-cme", {kind, count}, 1};
}

CanonicalTrade trade(std::uint64_t sequence, std::int64_t nanos, std::int64_t price,
                     std::int64_t quantity = 1) {
  CanonicalTrade out;
  out.metadata.provider_id = "rithmic";
  out.metadata.instrument_id = "ESZ6";
  out.metadata.entitlement_id = "rithmic-cme";
  out.metadata.source_sequence = sequence;
  // Equals the generation that live() gives the series; another value makes apply_trade fail with
  // RITHMIC_GENERATION_CHANGED.
  out.metadata.revision = 4;
  out.metadata.exchange_unix_nanos = nanos;
  out.metadata.received_unix_nanos = nanos;
  out.trade_id = "t" + std::to_string(sequence);
  out.price = price;
  out.quantity = quantity;
  return out;
}

RithmicLiveSeries live(BarCadenceKind kind, std::uint32_t count, const std::string& venue = "CME") {
  auto made = RithmicLiveSeries::make(series(kind, count), 4, venue);
  EXPECT_TRUE(made);
  return std::move(*made);
}

// Seeds the window as a hand-off does: one history bar, which is the
// forming bar taken over when `forming`.
void seed(RithmicLiveSeries& state, const CanonicalBar& bar, bool forming) {
  state.window.assign(1, bar);
  // Without a forming sequence the history bar counts as complete, and a later trade inside its
  // period is skipped instead of added.
  state.forming_sequence = forming ? std::optional<std::uint64_t>(bar.source_sequence) : std::nullopt;
  // Until the first live trade is applied, trades up to this time are taken as already contained
  // in the history.
  state.handoff_watermark_nanos = bar.exchange_timestamp;
  state.covering_history = CoveringHistory::Present;
}

TEST(RithmicLiveSeriesTest, CalendarCadencesNeedOnePeriodOnAnExchangeWithTradeDates) {
  for (const char* venue : {"CME", "CBOT", "NYMEX", "COMEX"}) {
    EXPECT_TRUE(RithmicLiveSeries::make(series(BarCadenceKind::CalendarWeeks, 1), 4, venue)) << venue;
    EXPECT_TRUE(RithmicLiveSeries::make(series(BarCadenceKind::CalendarMonths, 1), 4, venue)) << venue;
  }
  // Two weeks in one bar are refused, as are calendar bars for an exchange outside the four above.
  // The venue is compared with regard to case, so "cme" does not match.
  EXPECT_FALSE(RithmicLiveSeries::make(series(BarCadenceKind::CalendarWeeks, 2), 4, "CME"));
  EXPECT_FALSE(RithmicLiveSeries::make(series(BarCadenceKind::CalendarMonths, 1), 4, "EUREX"));
  EXPECT_FALSE(RithmicLiveSeries::make(series(BarCadenceKind::CalendarWeeks, 1), 4, "cme"));
  // Bars counted in trades need no trade dates, so the same exchange is accepted here.
  const auto ticks = RithmicLiveSeries::make(series(BarCadenceKind::Trades, 100), 4, "EUREX");
  ASSERT_TRUE(ticks);
  EXPECT_EQ(ticks->bar_rule.kind, LiveBarRuleKind::TickCount);
  EXPECT_EQ(ticks->bar_rule.ticks_in_bar, 100u);
  // Session days become a fixed interval: 3 days give 259200 seconds.
  EXPECT_EQ(RithmicLiveSeries::make(series(BarCadenceKind::SessionDays, 3), 4, "")->bar_rule.interval_seconds,
            3 * 86'400);
}

TEST(RithmicLiveSeriesTest, OneMinuteBarsGateTradesByTheWatermarkThenBySequence) {
  const std::int64_t ten = BASE_SECONDS + 10 * 3600;
  // The fields are sequence, open time, exchange timestamp, open, high, low, close and volume.
  const CanonicalBar history{7, ten, ten * NANOS, 100, 100, 100, 100, 1};
  {
    // A completed history bar: a trade inside its minute is already counted.
    RithmicLiveSeries state = live(BarCadenceKind::Seconds, 60);
    seed(state, history, false);
    EXPECT_FALSE(*state.apply_trade(trade(1, (ten + 30) * NANOS, 105)));
    EXPECT_EQ(state.window.back(), history);
  }
  RithmicLiveSeries state = live(BarCadenceKind::Seconds, 60);
  seed(state, history, true);
  // At the watermark: in the history already.
  EXPECT_FALSE(*state.apply_trade(trade(1, ten * NANOS, 90)));
  // The last nanosecond of the minute still belongs to the bar. Price 104 with quantity 2 lifts
  // high and close to 104 and the volume from 1 to 3.
  EXPECT_TRUE(*state.apply_trade(trade(2, (ten + 59) * NANOS + 999'999'999, 104, 2)));
  EXPECT_EQ(state.window.back(), (CanonicalBar{7, ten, ten * NANOS, 100, 104, 100, 104, 3}));
  // After a live trade only the sequence gates: the watermark time now counts.
  EXPECT_TRUE(*state.apply_trade(trade(3, ten * NANOS, 99)));
  EXPECT_FALSE(*state.apply_trade(trade(3, (ten + 1) * NANOS, 120)));   // repeated sequence
  EXPECT_FALSE(*state.apply_trade(trade(4, (ten - 30) * NANOS, 120)));  // before the bar
  // 190 seconds is in the fourth minute, so the new bar opens at ten + 180. The two minutes
  // without trades get no bar: the sequence goes from 7 to 8 and the window holds two bars.
  EXPECT_TRUE(*state.apply_trade(trade(5, (ten + 190) * NANOS, 101)));
  EXPECT_EQ(state.window.back(), (CanonicalBar{8, ten + 180, (ten + 180) * NANOS, 101, 101, 101, 101, 1}));
  EXPECT_EQ(state.window.size(), 2u);
  EXPECT_TRUE(state.publication_pending);
  // Several changes to bar 7 take up one entry in the ring, and bar 8 takes the other.
  EXPECT_EQ(state.transitions.size(), 2u);

  // A trade of another instrument is skipped without an error, unlike the cases below.
  CanonicalTrade other = trade(6, (ten + 200) * NANOS, 101);
  other.metadata.instrument_id = "NQZ6";
  EXPECT_FALSE(*state.apply_trade(other));

  struct Failure {
    const char* name;
    CanonicalTrade trade;
    std::string error;
  };
  // Sequence 6 is newer than the last applied 5 and the time lies in the current bar, so each of
  // these trades would be taken but for the one field that is changed.
  CanonicalTrade no_time = trade(6, (ten + 200) * NANOS, 101);
  no_time.metadata.exchange_unix_nanos.reset();
  CanonicalTrade next_session = trade(6, (ten + 200) * NANOS, 101);
  next_session.metadata.revision = 5;
  // The current bar already has volume 1, so adding the largest 64-bit value overflows.
  CanonicalTrade volume = trade(6, (ten + 200) * NANOS, 101, std::numeric_limits<std::int64_t>::max());
  const Failure failures[] = {
      {"no exchange time", no_time, std::string(RITHMIC_TRADE_WITHOUT_TIMESTAMP)},
      {"another session", next_session, std::string(RITHMIC_GENERATION_CHANGED)},
      {"volume", volume, std::string(RITHMIC_VOLUME_OVERFLOWED)},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    // A failed trade must leave the window untouched, so no price may be changed before the volume
    // check has passed.
    const auto before = state.window;
    auto applied = state.apply_trade(f.trade);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), f.error);
    EXPECT_EQ(state.window, before);
  }
  RithmicLiveSeries empty = live(BarCadenceKind::Seconds, 60);
  EXPECT_EQ(empty.apply_trade(trade(1, ten * NANOS, 1)).error(), RITHMIC_HANDOFF_WITHOUT_HISTORY);
  CanonicalTrade bad = trade(1, ten * NANOS, 0);
  EXPECT_FALSE(empty.apply_trade(bad));
}

TEST(RithmicLiveSeriesTest, TheWindowKeepsTheNewest513BarsAndTheRingItsLimit) {
  RithmicLiveSeries state = live(BarCadenceKind::Seconds, 60);
  seed(state, CanonicalBar{1, BASE_SECONDS, BASE_SECONDS * NANOS, 1, 1, 1, 1, 1}, true);
  // Each trade is a minute after the one before and opens a new bar, so 600 trades on top of bar 1
  // end at sequence 601.
  for (std::uint64_t n = 1; n <= 600; ++n)
    ASSERT_TRUE(state.apply_trade(trade(n, (BASE_SECONDS + 60 * static_cast<std::int64_t>(n)) * NANOS, 2)));
  ASSERT_EQ(state.window.size(), LIVE_WINDOW_BARS);
  EXPECT_EQ(state.window.back().source_sequence, 601u);
  // 513 bars ending at 601 begin at 89; the older ones were dropped from the front.
  EXPECT_EQ(state.window.front().source_sequence, 601u - 512u);

  // The text given to push is the error returned when the ring is full.
  LiveBarTransitions ring(3);
  const auto bar = [](std::uint64_t sequence, std::int64_t close) {
    return CanonicalBar{sequence, 0, 0, 1, 1, 1, close, 1};
  };
  ASSERT_TRUE(ring.push(bar(5, 1), "full"));
  // The same sequence as the newest entry replaces it, so three pushes leave two entries and the
  // first one has close 2.
  ASSERT_TRUE(ring.push(bar(5, 2), "full"));
  ASSERT_TRUE(ring.push(bar(6, 1), "full"));
  EXPECT_EQ(ring.size(), 2u);
  EXPECT_EQ(ring.pending().front().close, 2);
  // Sequence 4 is older than the newest entry, 6, and is refused even though there is still room.
  EXPECT_EQ(ring.push(bar(4, 1), "full").error(), LIVE_BAR_SEQUENCE_REGRESSED);
  ASSERT_TRUE(ring.push(bar(7, 1), "full"));
  EXPECT_EQ(ring.push(bar(8, 1), "full").error(), "full");
  // An update of the newest bar needs no new place and is accepted in a full ring, where the new
  // bar 8 was not.
  EXPECT_TRUE(ring.push(bar(7, 9), "full"));
  EXPECT_EQ(ring.size(), 3u);
}

// The bars of the same trades grouped from scratch: `period` gives each
// trade's group; a group's bar opens at `open(group, first trade)`.
template <typename Period, typename Open>
std::vector<CanonicalBar> recompute(const CanonicalBar& seed_bar, const std::vector<CanonicalTrade>& trades,
                                    Period period, Open open) {
  std::vector<CanonicalBar> bars{seed_bar};
  // Index -1 stands for the seed bar, which is not one of the trades.
  std::int64_t group = period(seed_bar.open_time, -1);
  for (std::size_t index = 0; index < trades.size(); ++index) {
    const CanonicalTrade& t = trades[index];
    const std::int64_t seconds = *t.metadata.exchange_unix_nanos / NANOS;
    const std::int64_t g = period(seconds, static_cast<std::int64_t>(index));
    // Any change of group opens a bar, so the trades have to be in time order. The sequence
    // follows the previous bar, not the group number, and periods without trades leave no gap in
    // it.
    if (g != group) {
      group = g;
      const auto [open_seconds, open_nanos] = open(g, *t.metadata.exchange_unix_nanos);
      bars.push_back({bars.back().source_sequence + 1, open_seconds, open_nanos, t.price, t.price, t.price,
                      t.price, t.quantity});
      continue;
    }
    // The window limit is not applied here; a caller that expects more bars than the window holds
    // has to cut the result.
    CanonicalBar& b = bars.back();
    b.high = std::max(b.high, t.price);
    b.low = std::min(b.low, t.price);
    b.close = t.price;
    b.volume += t.quantity;
  }
  return bars;
}

std::vector<CanonicalTrade> random_trades(std::int64_t start_seconds, std::int64_t max_gap_seconds,
                                          int count) {
  // The fixed seed gives the same draws on each run. Sequences rise from 1 and times never go
  // back, as the sequence gate and the grouping need; prices lie in 1000 to 1049 and quantities in
  // 1 to 9.
  std::mt19937_64 random(27);
  std::vector<CanonicalTrade> out;
  std::int64_t nanos = start_seconds * NANOS;
  for (int n = 1; n <= count; ++n) {
    nanos += static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(max_gap_seconds * NANOS));
    out.push_back(trade(static_cast<std::uint64_t>(n), nanos, 1000 + static_cast<std::int64_t>(random() % 50),
                        1 + static_cast<std::int64_t>(random() % 9)));
  }
  return out;
}

std::vector<CanonicalBar> fold(RithmicLiveSeries& state, const std::vector<CanonicalTrade>& trades) {
  for (const auto& t : trades) {
    auto applied = state.apply_trade(t);
    // This only catches errors. A trade that is skipped passes here and shows up later as a
    // difference in the bars.
    EXPECT_TRUE(applied) << (applied ? "" : applied.error());
  }
  return state.window;
}

TEST(RithmicLiveSeriesTest, FoldedBarsEqualARecomputationFromTheSameTrades) {
  const CanonicalBar seed_bar{10, BASE_SECONDS, BASE_SECONDS * NANOS, 1000, 1000, 1000, 1000, 1};
  {
    SCOPED_TRACE("five-minute bars");
    RithmicLiveSeries state = live(BarCadenceKind::Seconds, 300);
    seed(state, seed_bar, true);
    // Trades start after the watermark; gaps up to 20 minutes leave periods empty.
    const auto trades = random_trades(BASE_SECONDS + 1, 1200, 400);
    // A trade 400 seconds after the base is in group 400 / 300 = 1, whose bar opens at 300 seconds
    // whatever the time of its first trade. 400 trades give at most 401 bars, which fit in the
    // window.
    const auto expected = recompute(
        seed_bar, trades, [](std::int64_t s, std::int64_t) { return (s - BASE_SECONDS) / 300; },
        [](std::int64_t g, std::int64_t) {
          const std::int64_t open = BASE_SECONDS + g * 300;
          return std::pair{open, open * NANOS};
        });
    EXPECT_EQ(fold(state, trades), expected);
  }
  {
    SCOPED_TRACE("100-trade bars");
    RithmicLiveSeries state = live(BarCadenceKind::Trades, 100);
    // The history bar is complete here, so counting starts afresh with the first trade. 1050
    // trades make ten full bars and one of 50, twelve bars with the seed.
    seed(state, seed_bar, false);
    const auto trades = random_trades(BASE_SECONDS + 1, 5, 1050);
    // The seed needs its own group: -1 / 100 is 0 in C++, which would merge it with the first
    // hundred trades.
    const auto expected = recompute(
        seed_bar, trades, [](std::int64_t, std::int64_t index) { return index < 0 ? -1 : index / 100; },
        [](std::int64_t, std::int64_t nanos) {
          // A trade-count bar opens at the exact time of its first trade, not on a time grid.
          return std::pair{nanos / NANOS, nanos};
        });
    EXPECT_EQ(fold(state, trades), expected);
  }
  for (const auto kind : {BarCadenceKind::CalendarWeeks, BarCadenceKind::CalendarMonths}) {
    SCOPED_TRACE(kind == BarCadenceKind::CalendarWeeks ? "weeks" : "months");
    const auto mode = kind == BarCadenceKind::CalendarWeeks ? rithmic_protocol::TradePeriodKind::TradeWeek
                                                            : rithmic_protocol::TradePeriodKind::TradeMonth;
    RithmicLiveSeries state = live(kind, 1);
    seed(state, seed_bar, true);
    // Two years of trades, up to six hours apart: every DST change on the way.
    const auto trades = random_trades(BASE_SECONDS + 1, 6 * 3600, 5000);
    // The expected groups come from exchange_trade_period_index, so this part checks the folding
    // against that function, not the calendar rules themselves.
    const auto expected = recompute(
        seed_bar, trades,
        [mode](std::int64_t s, std::int64_t) {
          return rithmic_protocol::exchange_trade_period_index(s, mode);
        },
        [](std::int64_t, std::int64_t nanos) {
          // Calendar bars also open at their first trade and not at the start of the week or
          // month.
          return std::pair{nanos / NANOS, nanos};
        });
    // The window keeps only the newest bars, so the expected list is cut to the same length.
    // Taking the smaller of the two sizes keeps the iterator from going before the beginning when
    // there are fewer bars.
    EXPECT_EQ(
        fold(state, trades),
        std::vector<CanonicalBar>(
            expected.end() - std::min<std::ptrdiff_t>(expected.size(), LIVE_WINDOW_BARS), expected.end()));
    // Makes sure the trades crossed many periods, so that the comparison does not pass on a
    // handful of bars.
    EXPECT_GT(expected.size(), 20u);
  }
}

}  // namespace
}  // namespace torvelane::market_runtime
