/*
 * Checks how a LumetraChartView takes in market data once a publication of bars is installed.
 * Updates wait in a bounded queue and reach the rows, the engine's series and the cursor when
 * apply_queued_market_updates drains it. A gap, a rejected batch or a full queue opens a recovery
 * request, which is marked sent and then answered by id through apply_recovery_snapshot. Test bars
 * are numbered from 1, so a view of n bars expects sequence n + 1 next.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "chart_integration/chart_view.hpp"
#include "test_bars.hpp"
#include "test_support/stderr_capture.hpp"

namespace torvelane::chart_integration {
namespace {

using testing::test_bar;
using testing::test_bars;

// Holds bars first through last, so publication(30, 1, 2) has sequences 2 to 30 under generation
// 1. A build error is reported with EXPECT because gtest's ASSERT macros return without a value
// and cannot be used in a function that returns one.
ChartPublication publication(std::uint64_t last, std::uint64_t generation = 1, std::uint64_t first = 1) {
  auto built = build_publication(testing::test_instrument(), false, testing::test_bar_definition(),
                                 generation, test_bars(first, last));
  EXPECT_TRUE(built) << (built ? "" : built.error().display());
  return std::move(*built);
}

LumetraChartView view_of(std::uint64_t bars) {
  return LumetraChartView::make_with_publication(publication(bars), true);
}

// The sequence before it is passed as the predecessor, so delta(101) continues a view of 100 bars,
// while delta(103) right after it leaves a gap at 102.
ReplayDelta delta(std::uint64_t sequence) {
  return ReplayDelta{test_bar(sequence), sequence - 1, sequence};
}

ChartMarketHost& host(LumetraChartView& view) {
  EXPECT_TRUE(view.market_host.has_value());
  return *view.market_host;
}

TEST(ChartMarketHost, ThePublicationDecidesWhetherAHostIsInstalled) {
  LumetraChartView view = view_of(10);
  ASSERT_TRUE(view.market_host.has_value());
  EXPECT_EQ(host(view).cursor.next_sequence, 11U);
  EXPECT_EQ(host(view).pending.capacity(), MARKET_QUEUE_BOUND);
  EXPECT_EQ(host(view).next_request_id, 1U);
  EXPECT_EQ(view.market_data_status(), ChartMarketStatus{});
}

TEST(ChartMarketHost, AFullQueueIsDroppedAndOneRecoveryRequested) {
  LumetraChartView view = view_of(10);
  const auto* storage = host(view).pending.data();
  for (std::uint64_t i = 0; i < MARKET_QUEUE_BOUND; ++i)
    ASSERT_FALSE(view.enqueue_market_update(delta(11 + i)).has_value());
  EXPECT_EQ(host(view).pending.data(), storage);
  auto handed_back = view.enqueue_market_update(delta(75));
  ASSERT_TRUE(handed_back.has_value());
  EXPECT_EQ(std::get<ReplayDelta>(*handed_back).sequence, 75U);
  ChartMarketStatus status = view.market_data_status();
  EXPECT_EQ(status.overflows, 1U);
  EXPECT_EQ(status.queued_updates, 0U);
  EXPECT_EQ(status.recovery_request_id, 1U);
  EXPECT_EQ(host(view).request->reason, RECOVERY_QUEUE_OVERFLOW);
  EXPECT_TRUE(status.stale);
  EXPECT_TRUE(status.recovery_pending);
  EXPECT_EQ(status.resnapshot_requests, 1U);

  // The loop runs one past the bound: the first MARKET_QUEUE_BOUND updates fit the emptied queue
  // and the last overflows it again. The overflow count rises to 2, but request 1 is still open,
  // so no second request is made.
  for (std::uint64_t i = 0; i <= MARKET_QUEUE_BOUND; ++i)
    (void)view.enqueue_market_update(delta(11 + i));
  status = view.market_data_status();
  EXPECT_EQ(status.overflows, 2U);
  EXPECT_EQ(status.recovery_request_id, 1U);
  EXPECT_EQ(status.resnapshot_requests, 1U);
  EXPECT_EQ(host(view).pending.data(), storage);

  // An explicit resnapshot replaces the overflow request; the answer to the
  // old id is then ignored.
  host(view).request_resnapshot();
  EXPECT_EQ(host(view).request, (RecoveryRequest{2, RECOVERY_SNAPSHOT_REQUIRED}));
  // Asking again while a request for the same reason is open keeps id 2 instead of taking a new
  // one.
  host(view).request_resnapshot();
  EXPECT_EQ(host(view).request, (RecoveryRequest{2, RECOVERY_SNAPSHOT_REQUIRED}));
  host(view).mark_request_sent();
  // False inside a successful result means the snapshot was not installed; it is not an error. Id
  // 1 was replaced, so its answer is only counted as ignored. The same bars under id 2 are
  // installed and close the request.
  auto answered = view.apply_recovery_snapshot(1, publication(20));
  ASSERT_TRUE(answered);
  EXPECT_FALSE(*answered);
  EXPECT_EQ(view.market_data_status().ignored_snapshots, 1U);
  answered = view.apply_recovery_snapshot(2, publication(20));
  ASSERT_TRUE(answered);
  EXPECT_TRUE(*answered);
  status = view.market_data_status();
  EXPECT_FALSE(status.stale);
  EXPECT_FALSE(status.recovery_pending);
  EXPECT_EQ(status.recoveries_completed, 1U);
  EXPECT_TRUE(status.last_recovery_nanos.has_value());
  EXPECT_EQ(view.primary_rows.size(), 20U);
  EXPECT_EQ(host(view).cursor.next_sequence, 21U);
}

TEST(ChartMarketHost, RecoverySnapshotsAreCheckedAgainstTheRequestAndTheInstalledData) {
  // `ignored` counts answers that match no sent request, `rejected` counts answers to the right
  // request whose publication is refused. Each case gets a fresh view of bars 1 to 30 at
  // generation 1, so no count carries over.
  struct Case {
    const char* name;
    ChartPublication answer;
    bool send_first;
    bool installed;
    std::uint64_t ignored, rejected;
  };
  InstrumentIdentity renamed = testing::test_instrument();
  renamed.instrument_id = "instrument:test:other:xnys";
  std::vector<Case> cases;
  cases.push_back({"before it was sent", publication(30), false, false, 1, 0});
  // A recovery answer may repeat the installed generation and sequence, unlike a snapshot taken
  // from the queue, which has to move forward.
  cases.push_back({"the same pair", publication(30), true, true, 0, 0});
  // A newer generation does not make up for lost bars: sequence 29 lies before the installed 30,
  // so generation 2 is refused.
  cases.push_back({"newer generation, earlier sequence", publication(29, 2), true, false, 0, 1});
  cases.push_back({"the same pair over fewer bars", publication(30, 1, 2), true, true, 0, 0});
  // Sequence 40 is ahead of the installed 30, so only the differing instrument id can cause the
  // refusal.
  cases.push_back({"another instrument",
                   *build_publication(renamed, false, testing::test_bar_definition(), 1, test_bars(1, 40)),
                   true, false, 0, 1});
  cases.push_back({"later sequence", publication(40), true, true, 0, 0});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    LumetraChartView view = view_of(30);
    host(view).request_resnapshot();
    if (c.send_first)
      host(view).mark_request_sent();
    auto result = view.apply_recovery_snapshot(1, c.answer);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.installed);
    const ChartMarketStatus status = view.market_data_status();
    EXPECT_EQ(status.ignored_snapshots, c.ignored);
    EXPECT_EQ(status.rejected_snapshots, c.rejected);
    EXPECT_EQ(status.recovery_pending, !c.installed);
  }
}

// A late answer to a request that was replaced is told apart by its id
// before anything in it is checked, so a bad publication in it cannot count
// against, or break, the request now in flight.
TEST(ChartMarketHost, AnAnswerToAnotherRequestIsIgnoredBeforeItsPublicationIsChecked) {
  InstrumentIdentity renamed = testing::test_instrument();
  renamed.instrument_id = "instrument:test:other:xnys";
  auto foreign = build_publication(renamed, false, testing::test_bar_definition(), 1, test_bars(1, 40));
  ASSERT_TRUE(foreign);
  LumetraChartView view = view_of(30);
  host(view).request_resnapshot();
  host(view).mark_request_sent();
  host(view).recovery_failed(1);
  // The open request is dropped by hand, since request_resnapshot would otherwise keep it. The new
  // one therefore takes id 2 and counts its own sends from zero.
  host(view).request.reset();
  host(view).request_resnapshot();  // request 2 replaces the abandoned one
  host(view).mark_request_sent();
  ASSERT_EQ(host(view).request->id, 2U);
  // Either would be refused as an answer to request 2.
  const std::vector<ChartPublication> answers{*foreign, publication(29)};
  for (const ChartPublication& answer : answers) {
    auto result = view.apply_recovery_snapshot(1, answer);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_FALSE(*result);
  }
  const ChartMarketStatus status = view.market_data_status();
  EXPECT_EQ(status.ignored_snapshots, 2U);
  EXPECT_EQ(status.rejected_snapshots, 0U);
  EXPECT_TRUE(status.recovery_pending);
  EXPECT_TRUE(status.request_sent);
  EXPECT_EQ(status.attempts, 1U);
}

// Each send raises attempts and each failure clears request_sent, so the request can go out again.
// On the third failure it is dropped: its attempts return to 0, one abandonment is counted, and
// the view stays stale since nothing was installed.
TEST(ChartMarketHost, ARequestIsAbandonedAfterItsThirdSend) {
  LumetraChartView view = view_of(30);
  host(view).request_resnapshot();
  const ChartPublication older = publication(29);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    host(view).mark_request_sent();
    EXPECT_EQ(host(view).attempts, static_cast<std::uint64_t>(attempt));
    if (attempt < 3) {
      host(view).recovery_failed(99);  // another id changes nothing
      host(view).recovery_failed(1);
      EXPECT_TRUE(host(view).request.has_value());
      EXPECT_FALSE(host(view).request_sent);
    } else {
      // A refused publication counts as a failed attempt just like recovery_failed, which gives
      // failed_attempts 3: two reported failures plus this one. The calls with id 99 add nothing.
      auto refused = view.apply_recovery_snapshot(1, older);
      ASSERT_TRUE(refused);
      EXPECT_FALSE(*refused);
    }
  }
  const ChartMarketStatus status = view.market_data_status();
  EXPECT_EQ(status.abandoned_recoveries, 1U);
  EXPECT_FALSE(status.recovery_pending);
  EXPECT_EQ(status.attempts, 0U);
  EXPECT_EQ(status.failed_attempts, 3U);
  EXPECT_TRUE(status.stale);
}

TEST(ChartMarketHost, RequestIdsWrapPastZero) {
  LumetraChartView view = view_of(5);
  // The largest id is still handed out; the counter then goes on at 1, so 0 is skipped.
  host(view).next_request_id = std::numeric_limits<std::uint64_t>::max();
  host(view).request_resnapshot();
  EXPECT_EQ(host(view).request->id, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(host(view).next_request_id, 1U);
}

TEST(ChartMarketDrain, AnEmptyQueueChangesNothing) {
  LumetraChartView view = view_of(5);
  // The single pane is a marker: a drain that changes data empties the frame cache, and one that
  // changes nothing must leave it alone.
  view.frame_cache.panes.resize(1);
  EXPECT_EQ(view.apply_queued_market_updates(), MarketUpdateKind::None);
  EXPECT_EQ(view.frame_cache.panes.size(), 1U);
}

TEST(ChartMarketDrain, DeltasAppendAndTailUpdatesReplace) {
  LumetraChartView view = view_of(100);
  const auto* storage = host(view).pending.data();
  ASSERT_FALSE(view.enqueue_market_update(delta(101)));
  ASSERT_FALSE(view.enqueue_market_update(delta(102)));
  view.frame_cache.panes.resize(1);
  EXPECT_EQ(view.apply_queued_market_updates(), MarketUpdateKind::Append);
  EXPECT_TRUE(view.frame_cache.panes.empty());
  EXPECT_EQ(view.primary_rows.size(), 102U);
  EXPECT_EQ(view.engine.data.series_view_or_empty(0).time_index().row_count(), 102U);
  EXPECT_EQ(view.engine.data.series_view_or_empty(view.volume_series).time_index().row_count(), 102U);
  EXPECT_EQ(host(view).last_sequence, 102U);
  EXPECT_EQ(host(view).cursor.next_sequence, 103U);
  EXPECT_EQ(view.provenance.newest()->sequence, 102U);
  EXPECT_TRUE(host(view).pending.empty());
  EXPECT_EQ(host(view).pending.capacity(), MARKET_QUEUE_BOUND);
  (void)storage;

  // This has the sequence of the newest row, so it replaces that row instead of adding one.
  // Generation 2 is newer than the installed 1, which lets it through.
  ReplayBar replaced = test_bar(102);
  replaced.bar.close = replaced.bar.high;
  ASSERT_FALSE(view.enqueue_market_update(ReplayUpdate{replaced, 2, 0, false}));
  EXPECT_EQ(view.apply_queued_market_updates(), MarketUpdateKind::TailReplace);
  EXPECT_EQ(view.primary_rows.size(), 102U);
  EXPECT_DOUBLE_EQ(view.primary_rows.close.back(), static_cast<double>(replaced.bar.close) / 100.0);
  EXPECT_EQ(host(view).publication_generation, 2U);
  // The same generation again is old news.
  ASSERT_FALSE(view.enqueue_market_update(ReplayUpdate{test_bar(102), 2, 0, false}));
  EXPECT_EQ(view.apply_queued_market_updates(), MarketUpdateKind::None);
  EXPECT_DOUBLE_EQ(view.primary_rows.close.back(), static_cast<double>(replaced.bar.close) / 100.0);
}

TEST(ChartMarketDrain, AGapOpensOneRequestAndLaterBarsWaitForASnapshot) {
  LumetraChartView view = view_of(100);
  ASSERT_FALSE(view.enqueue_market_update(delta(101)));
  ASSERT_FALSE(view.enqueue_market_update(delta(103)));
  ASSERT_FALSE(view.enqueue_market_update(delta(104)));
  // Bar 101 goes in before 103 exposes the missing 102, so the drain still reports Append. Bars
  // 103 and 104 are not added, and together they open just one request.
  EXPECT_EQ(view.apply_queued_market_updates(), MarketUpdateKind::Append);
  EXPECT_EQ(view.primary_rows.size(), 101U);
  ChartMarketStatus status = view.market_data_status();
  EXPECT_EQ(status.resnapshot_requests, 1U);
  EXPECT_EQ(host(view).request->reason, RECOVERY_SNAPSHOT_REQUIRED);
  EXPECT_TRUE(status.stale);
  // Sequence 102 would have filled the gap, but while a request is open the drain adds no bars and
  // opens no second request.
  ASSERT_FALSE(view.enqueue_market_update(delta(102)));
  EXPECT_EQ(view.apply_queued_market_updates(), MarketUpdateKind::None);
  EXPECT_EQ(view.primary_rows.size(), 101U);
  EXPECT_EQ(view.market_data_status().resnapshot_requests, 1U);
  // A queued snapshot does not answer the request.
  ASSERT_FALSE(view.enqueue_market_update(publication(110)));
  EXPECT_EQ(view.apply_queued_market_updates(), MarketUpdateKind::None);
  EXPECT_EQ(view.market_data_status().ignored_snapshots, 1U);
}

TEST(ChartMarketDrain, AnOutOfOrderBarRejectsTheWholeBatch) {
  LumetraChartView view = view_of(100);
  // Bar 102 keeps its sequence but takes the times of bar 101, so there is no gap and only the
  // time order is broken. The provenance time is changed too, to agree with the bar.
  ReplayBar late = test_bar(102);
  late.bar.exchange_timestamp = test_bar(101).bar.exchange_timestamp;
  late.bar.open_time = test_bar(101).bar.open_time;
  late.provenance.exchange_nanos = late.bar.exchange_timestamp;
  ASSERT_FALSE(view.enqueue_market_update(delta(101)));
  ASSERT_FALSE(view.enqueue_market_update(ReplayDelta{late, 101, 102}));
  ASSERT_FALSE(view.enqueue_market_update(delta(103)));
  view.frame_cache.panes.resize(1);
  // Capturing has to begin before the drain, since the rejection message is written to stderr
  // during it.
  test_support::StderrCapture capture;
  EXPECT_EQ(view.apply_queued_market_updates(), MarketUpdateKind::None);
  const std::string printed = capture.take();
  EXPECT_EQ(printed.rfind("replay update rejected; snapshot required: ", 0), 0U) << printed;
  EXPECT_EQ(printed.back(), '\n');
  // Bar 101 was valid on its own, yet it is not kept: rows, frame cache, next_sequence and
  // last_sequence stay as they were before the batch. The cursor state does change, to waiting for
  // a snapshot.
  EXPECT_EQ(view.primary_rows.size(), 100U);
  EXPECT_EQ(view.frame_cache.panes.size(), 1U);
  EXPECT_EQ(host(view).cursor.state, CURSOR_AWAITING_SNAPSHOT);
  EXPECT_EQ(host(view).cursor.next_sequence, 101U);
  EXPECT_EQ(host(view).last_sequence, 100U);
  EXPECT_EQ(host(view).request->reason, RECOVERY_SNAPSHOT_REQUIRED);
}

TEST(ChartMarketDrain, QueuedSnapshotsMustMoveForwardAndTheLastOneWins) {
  LumetraChartView view = view_of(100);
  ASSERT_FALSE(view.enqueue_market_update(publication(100)));  // the installed one: stale
  ASSERT_FALSE(view.enqueue_market_update(publication(105, 2)));
  ASSERT_FALSE(view.enqueue_market_update(delta(106)));
  ASSERT_FALSE(view.enqueue_market_update(publication(110, 3)));
  ASSERT_FALSE(view.enqueue_market_update(delta(111)));
  // The last snapshot brings 110 rows and delta 111 adds one. Snapshot takes precedence over
  // Append in the result. The overtaken publication of 105 does not count as rejected; the one
  // rejection is publication(100).
  EXPECT_EQ(view.apply_queued_market_updates(), MarketUpdateKind::Snapshot);
  EXPECT_EQ(view.market_data_status().rejected_snapshots, 1U);
  EXPECT_EQ(view.primary_rows.size(), 111U);
  EXPECT_EQ(host(view).publication_generation, 3U);
  EXPECT_EQ(host(view).last_sequence, 111U);
  EXPECT_EQ(view.provenance.newest()->sequence, 111U);
  EXPECT_TRUE(view.market_apply_nanos.has_value());
}

TEST(ChartMarketDrain, BarsOfAnotherSessionOrSchemaAreDropped) {
  struct Case {
    const char* name;
    std::uint64_t session;
    std::uint32_t schema;
  };
  for (const Case& c : {Case{"session", 2, 1}, Case{"schema", 1, 2}}) {
    SCOPED_TRACE(c.name);
    LumetraChartView view = view_of(100);
    ReplayDelta foreign = delta(101);
    foreign.bar.provenance.session_generation = c.session;
    foreign.bar.provenance.schema_version = c.schema;
    ASSERT_FALSE(view.enqueue_market_update(foreign));
    // A tail update of the newest bar from that stream is dropped as well.
    ReplayBar tail = test_bar(100);
    tail.bar.close = tail.bar.high;
    tail.provenance.session_generation = c.session;
    tail.provenance.schema_version = c.schema;
    ASSERT_FALSE(view.enqueue_market_update(ReplayUpdate{tail, 2, 0, false}));
    // Sequence 101 would fit the cursor and generation 2 would be newer than the installed 1, so
    // only the session or schema can make the drain drop these. Cursor and generation stay put, so
    // the right stream's bar 101 can still follow.
    EXPECT_EQ(view.apply_queued_market_updates(), MarketUpdateKind::None);
    EXPECT_EQ(view.primary_rows.size(), 100U);
    EXPECT_DOUBLE_EQ(view.primary_rows.close.back(), static_cast<double>(test_bar(100).bar.close) / 100.0);
    EXPECT_EQ(host(view).cursor.next_sequence, 101U);
    EXPECT_EQ(host(view).publication_generation, 1U);
  }
}

TEST(ChartMarketDrain, DisplayDecimalsOnlyGrow) {
  InstrumentIdentity instrument = testing::test_instrument();
  // With four implied decimals 15000 is 1.5 and 12500 is 1.25, so two decimals are enough at
  // first. Bar 3 at 12345 is 1.2345 and raises the precision to 4; bar 4 at 10000 is 1.0 and does
  // not lower it again.
  instrument.price_scale = 4;
  std::vector<ReplayBar> bars = test_bars(1, 2);
  const std::int64_t prices[] = {15000, 12500};
  for (std::size_t i = 0; i < 2; ++i)
    bars[i].bar.open = bars[i].bar.high = bars[i].bar.low = bars[i].bar.close = prices[i];
  auto built = build_publication(instrument, false, testing::test_bar_definition(), 1, bars);
  ASSERT_TRUE(built);
  LumetraChartView view = LumetraChartView::make_with_publication(*built, true);
  EXPECT_EQ(view.display_precision, 2);
  ReplayDelta next = delta(3);
  next.bar.bar.open = next.bar.bar.high = next.bar.bar.low = next.bar.bar.close = 12345;
  ASSERT_FALSE(view.enqueue_market_update(next));
  EXPECT_EQ(view.apply_queued_market_updates(), MarketUpdateKind::Append);
  EXPECT_EQ(view.display_precision, 4);
  EXPECT_EQ(view.engine.find_series(0)->options.price_format.precision, 4U);
  ReplayDelta round = delta(4);
  round.bar.bar.open = round.bar.bar.high = round.bar.bar.low = round.bar.bar.close = 10000;
  ASSERT_FALSE(view.enqueue_market_update(round));
  EXPECT_EQ(view.apply_queued_market_updates(), MarketUpdateKind::Append);
  EXPECT_EQ(view.display_precision, 4);
}

}  // namespace
}  // namespace torvelane::chart_integration
