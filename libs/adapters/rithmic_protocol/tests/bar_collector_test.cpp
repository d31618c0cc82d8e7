/*
 * Feeds hand-built bar messages to a BarCollector and checks whether each is consumed, rejected or
 * handed back. Bars go in one at a time until an end message of the request's kind turns the held
 * ones into ReplayedBars, or until a broken rule leaves the collector Failed. Neither state takes
 * further bars, so the table tests build a new collector for each case. The builders' defaults
 * form acceptable input, and a case changes only what it needs to break a rule.
 */
#include "rithmic_protocol/bar_collector.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "replay_requests.hpp"

namespace torvelane::rithmic_protocol {
namespace {

BarReplayRequest time_request(std::int32_t start = 0, std::int32_t end = 100'000,
                              std::uint64_t budget = 100) {
  return testing::minute_replay(start, end, budget);
}

// With period 0 the collector still accepts the "100" specifier that tick_bar writes, while "50"
// is refused below.
BarReplayRequest trade_request(std::int32_t start = 0, std::int32_t end = 100'000,
                               std::uint64_t budget = 100) {
  BarReplayRequest request = testing::trade_replay(start, end, budget);
  request.period = 0;
  return request;
}

// The period text counts seconds although the unit is Minute: "60" suits the default request and
// "300" a period of 5. A second bar with the same marker but another `close` is a conflicting
// repeat.
BarMessage time_bar(std::int32_t marker, double close = 10.0, std::string period = "60") {
  TimeBarRecord bar{
      "ESZ6", "CME", std::move(period), TimeBarUnit::Minute, marker, 10.0, 11.0, 9.0, close, {}, 5, {}, {}};
  // `true` marks the bar as replayed; HandsLiveBarsBack clears that flag.
  return BarMessage{BarMessage::TimeBar{std::move(bar), true}};
}

BarMessage tick_bar(std::vector<TickBarKey> keys, double close = 10.0) {
  TickBarRecord bar;
  bar.symbol = "ESZ6";
  bar.exchange = "CME";
  bar.type_specifier = "100";
  bar.keys = std::move(keys);
  bar.open = 10.0;
  bar.high = 11.0;
  bar.low = 9.0;
  bar.close = close;
  bar.volume = 100;
  return BarMessage{BarMessage::TickBar{std::move(bar), true}};
}

BarMessage end_of(BarKind kind, bool success = true) {
  return BarMessage{BarMessage::ReplayCompleted{kind, success}};
}

// Takes the time first so that the sequence text can have a default; the aggregate itself starts
// with the sequence.
TickBarKey key(std::int32_t seconds, std::uint32_t micros, std::string sequence = "1") {
  return TickBarKey{std::move(sequence), seconds, micros};
}

bool consumed(const BarCollector::Outcome& outcome) {
  return std::holds_alternative<BarCollector::Consumed>(outcome);
}
bool rejected(const BarCollector::Outcome& outcome) {
  return std::holds_alternative<BarCollector::Rejected>(outcome);
}

// The last 600 arrives after 660, yet it counts as a repeat and not as a bar out of order, because
// it equals the one already held. Four bars in thus give two kept and two duplicates.
TEST(BarCollector, KeepsTimeBarsInMarkerOrderAndCountsExactRepeats) {
  BarCollector collector(time_request());
  EXPECT_TRUE(consumed(collector.accept(time_bar(600))));
  EXPECT_TRUE(consumed(collector.accept(time_bar(660))));
  EXPECT_TRUE(consumed(collector.accept(time_bar(660))));
  EXPECT_TRUE(consumed(collector.accept(time_bar(600))));
  auto outcome = collector.accept(end_of(BarKind::Time));
  ASSERT_TRUE(std::holds_alternative<ReplayedBars>(outcome));
  const auto& replayed = std::get<ReplayedBars>(outcome);
  ASSERT_EQ(replayed.time_bars.size(), 2u);
  EXPECT_EQ(replayed.time_bars[0].marker, 600);
  EXPECT_EQ(replayed.time_bars[1].marker, 660);
  EXPECT_EQ(replayed.duplicate_count, 2u);
  EXPECT_EQ(replayed.earliest_latest, std::make_pair(600, 660));
  EXPECT_EQ(collector.state(), CollectorState::Finished);
  EXPECT_TRUE(rejected(collector.accept(time_bar(720))));
}

TEST(BarCollector, RejectsTimeBarsThatBreakARule) {
  struct Case {
    const char* name;
    std::vector<BarMessage> before;
    BarMessage bar;
    // A window of 0 to 1,000 and a budget of two bars put 1,020 outside and make a third distinct
    // bar one too many.
    BarReplayRequest request = time_request(0, 1'000, 2);
  };
  TimeBarRecord other_symbol = std::get<BarMessage::TimeBar>(time_bar(600).value).bar;
  other_symbol.symbol = "NQZ6";
  TimeBarRecord other_unit = std::get<BarMessage::TimeBar>(time_bar(600).value).bar;
  other_unit.unit = TimeBarUnit::Second;
  // Period 5 needs the text "300", so "5" is refused. The wider default window and budget leave
  // the period as the only thing wrong in that case.
  BarReplayRequest five_minutes = time_request();
  five_minutes.period = 5;
  const Case cases[] = {
      {"out of order", {time_bar(600), time_bar(660)}, time_bar(630)},
      {"repeat that differs", {time_bar(600)}, time_bar(600, 10.5)},
      {"before the window", {}, time_bar(-60)},
      {"after the window", {}, time_bar(1'020)},
      {"period in units", {}, time_bar(600, 10.0, "5"), five_minutes},
      {"period with a leading zero", {}, time_bar(600, 10.0, "060")},
      {"other symbol", {}, BarMessage{BarMessage::TimeBar{other_symbol, true}}},
      {"other unit", {}, BarMessage{BarMessage::TimeBar{other_unit, true}}},
      {"budget exceeded", {time_bar(60), time_bar(120)}, time_bar(180)},
      {"trade bar in a time replay", {}, tick_bar({key(600, 0)})},
      {"end of another kind", {}, end_of(BarKind::Tick)},
      {"refused end", {time_bar(600)}, end_of(BarKind::Time, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BarCollector collector(c.request);
    for (const BarMessage& earlier : c.before)
      ASSERT_TRUE(consumed(collector.accept(earlier)));
    EXPECT_TRUE(rejected(collector.accept(c.bar)));
    EXPECT_EQ(collector.state(), CollectorState::Failed);
    // Failure is final: even a successful end message no longer yields the bars held so far.
    EXPECT_TRUE(rejected(collector.accept(end_of(BarKind::Time))));
  }
}

TEST(BarCollector, AcceptsTheMinutePeriodInSeconds) {
  BarReplayRequest request = time_request();
  request.period = 5;
  BarCollector collector(request);
  EXPECT_TRUE(consumed(collector.accept(time_bar(600, 10.0, "300"))));
}

TEST(BarCollector, HandsLiveBarsBack) {
  BarCollector collector(time_request());
  BarMessage live = time_bar(600);
  std::get<BarMessage::TimeBar>(live.value).replayed = false;
  auto outcome = collector.accept(live);
  ASSERT_TRUE(std::holds_alternative<BarCollector::HandedBack>(outcome));
  EXPECT_EQ(std::get<BarCollector::HandedBack>(outcome).message, live);
}

// An end with no bars before it is a success, and the span is then absent instead of a pair of
// zeros.
TEST(BarCollector, AnEmptyReplayHasNoSpan) {
  BarCollector collector(trade_request());
  auto outcome = collector.accept(end_of(BarKind::Tick));
  ASSERT_TRUE(std::holds_alternative<ReplayedBars>(outcome));
  EXPECT_TRUE(std::get<ReplayedBars>(outcome).tick_bars.empty());
  EXPECT_FALSE(std::get<ReplayedBars>(outcome).earliest_latest);
}

// A trade bar belongs to the window of 100 to 200 if its keys reach into it from either side. The
// first bar runs from 90 to 100 and the second from 150 to 210, so both stay, and the reported
// span of 90 to 210 is not cut to the window.
TEST(BarCollector, KeepsTradeBarsByFirstKeyAndReportsTheSecondsSpan) {
  BarCollector collector(trade_request(100, 200));
  // Reaches into the window from before its start.
  EXPECT_TRUE(consumed(collector.accept(tick_bar({key(90, 5), key(100, 0, "7")}))));
  EXPECT_TRUE(consumed(collector.accept(tick_bar({key(150, 0), key(150, 0, "2"), key(210, 1)}))));
  EXPECT_TRUE(consumed(collector.accept(tick_bar({key(90, 5), key(100, 0, "7")}))));
  auto outcome = collector.accept(end_of(BarKind::Tick));
  ASSERT_TRUE(std::holds_alternative<ReplayedBars>(outcome));
  const auto& replayed = std::get<ReplayedBars>(outcome);
  ASSERT_EQ(replayed.tick_bars.size(), 2u);
  EXPECT_EQ(replayed.tick_bars[0].keys.front().seconds, 90);
  EXPECT_EQ(replayed.duplicate_count, 1u);
  EXPECT_EQ(replayed.earliest_latest, std::make_pair(90, 210));
}

// Keys must rise strictly within a bar, by seconds, then micros, then sequence, and across bars
// too: after a bar ending at 160, one with keys 155 and 160 is refused. The bar ending at 99 s and
// 999,999 micros misses the window's start by one microsecond.
TEST(BarCollector, RejectsTradeBarsThatBreakARule) {
  struct Case {
    const char* name;
    std::vector<BarMessage> before;
    BarMessage bar;
  };
  BarMessage wrong_specifier = tick_bar({key(150, 0)});
  std::get<BarMessage::TickBar>(wrong_specifier.value).bar.type_specifier = "50";
  const Case cases[] = {
      {"empty list", {}, tick_bar({})},
      {"not increasing", {}, tick_bar({key(150, 2), key(150, 1)})},
      {"equal keys", {}, tick_bar({key(150, 1), key(150, 1)})},
      {"sequence text not increasing", {}, tick_bar({key(150, 1, "10"), key(150, 1, "1")})},
      {"key of an earlier bar", {tick_bar({key(150, 0), key(160, 0)})}, tick_bar({key(155, 0), key(160, 0)})},
      {"repeat that differs", {tick_bar({key(150, 0)})}, tick_bar({key(150, 0)}, 10.5)},
      {"before the window", {}, tick_bar({key(50, 0), key(99, 999'999)})},
      {"after the window", {}, tick_bar({key(201, 0)})},
      {"type specifier", {}, wrong_specifier},
      {"budget exceeded", {tick_bar({key(110, 0)}), tick_bar({key(120, 0)})}, tick_bar({key(130, 0)})},
      {"time bar in a trade replay", {}, time_bar(120)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BarCollector collector(trade_request(100, 200, 2));
    for (const BarMessage& earlier : c.before)
      ASSERT_TRUE(consumed(collector.accept(earlier)));
    EXPECT_TRUE(rejected(collector.accept(c.bar)));
    EXPECT_EQ(collector.state(), CollectorState::Failed);
  }
}

// The limit counts keys over all held bars. Ten bars of 9,999 keys make 99,990, ten more reach
// exactly 100,000 and are taken, and a single further key is refused. Twelve bars stay far below
// the budget of 10,000, so the key limit is what rejects.
TEST(BarCollector, HoldsAtMostAHundredThousandDataBarKeys) {
  BarCollector collector(trade_request(0, 1'000'000, 10'000));
  const auto bar_of = [](std::int32_t first_second, std::size_t count) {
    std::vector<TickBarKey> keys;
    for (std::size_t i = 0; i < count; ++i)
      keys.push_back(key(first_second + static_cast<std::int32_t>(i), 0));
    return tick_bar(std::move(keys));
  };
  // Starts lie 10,000 seconds apart and each bar covers 9,999, so no two bars share a key.
  for (std::int32_t bar = 0; bar < 10; ++bar)
    ASSERT_TRUE(consumed(collector.accept(bar_of(bar * 10'000, 9'999))));
  ASSERT_EQ(collector.data_bar_keys(), 99'990u);
  EXPECT_TRUE(consumed(collector.accept(bar_of(200'000, 10))));
  EXPECT_TRUE(rejected(collector.accept(bar_of(300'000, 1))));
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
