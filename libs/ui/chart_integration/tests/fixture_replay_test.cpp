/*
 * Pins down the generated market data: raw bars, their provenance, whole snapshots and single-bar
 * deltas. Snapshots and deltas must agree bar for bar, so that a stream started from a snapshot
 * can go on with deltas without a gap. The same request has to give the same result on a later
 * call. Refusals are compared by error value or full text, so a reworded message or a changed
 * order of checks fails here.
 */
#include "chart_integration/fixture_replay.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace torvelane::chart_integration {
namespace {

// Open time of the first bar in whole seconds; the factor 1'000'000'000 below turns it into the
// nanosecond exchange time.
constexpr std::int64_t kT0 = 1735689600;

TEST(FixtureReplay, GeneratesTheKnownFirstBars) {
  const std::vector<CanonicalBar> bars = fixture_raw_bars(3);
  // The bars form a chain: 18368 closes the first and opens the second, 18343 closes the second
  // and opens the third, and the open times step by 60 seconds.
  const std::vector<CanonicalBar> expected = {
      {1, kT0, kT0 * 1'000'000'000, 18400, 18443, 18304, 18368, 99486},
      {2, kT0 + 60, (kT0 + 60) * 1'000'000'000, 18368, 18406, 18308, 18343, 97531},
      {3, kT0 + 120, (kT0 + 120) * 1'000'000'000, 18343, 18396, 18250, 18293, 71806},
  };
  EXPECT_EQ(bars, expected);

  const ReplayBar first = fixture_provenance(bars[0]);
  const std::int64_t t = kT0 * 1'000'000'000;
  MarketProvenance provenance;
  // The expected event id is spelled out whole. Equality goes by the text that is read, so the
  // fixture may hold its id as a prefix and a number and still match.
  provenance.share_texts(std::make_shared<const ProvenanceTexts>(ProvenanceTexts{
                             "embedded_market_bar_1", "embedded_replay_source", "embedded_replay", "",
                             "embedded_fixture_entitlement_v1", "embedded_fixture"}),
                         EventIdForm::Whole);
  provenance.event_nanos = t;
  // The four stages lie 1000 nanoseconds apart, from t + 1000 to t + 4000.
  provenance.stage4_nanos = t + 4000;
  provenance.schema_version = 1;
  provenance.session_generation = 1;
  provenance.provenance_sequence = 1;
  provenance.exchange_nanos = t;
  provenance.stage1_nanos = t + 1000;
  provenance.stage2_nanos = t + 2000;
  provenance.stage3_nanos = t + 3000;
  provenance.aux_kind = 2;
  EXPECT_EQ(first.provenance, provenance);
  EXPECT_EQ(first.bar, bars[0]);
}

TEST(FixtureReplay, StageTimesSaturate) {
  CanonicalBar late = fixture_raw_bars(1)[0];
  // Stage 1 adds 1000 and ends 500 below the largest value. Stage 2 would add 2000 and pass it by
  // 500, so it is held at the maximum, as is stage 4; plain signed addition would overflow.
  late.exchange_timestamp = std::numeric_limits<std::int64_t>::max() - 1500;
  const ReplayBar bar = fixture_provenance(late);
  EXPECT_EQ(bar.provenance.stage1_nanos, std::numeric_limits<std::int64_t>::max() - 500);
  EXPECT_EQ(bar.provenance.stage2_nanos, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(bar.provenance.stage4_nanos, std::numeric_limits<std::int64_t>::max());
}

TEST(FixtureReplay, SnapshotsCarryOneToTheLargestBatch) {
  auto one = fixture_replay_snapshot(1);
  ASSERT_TRUE(one) << one.error().display();
  EXPECT_EQ(one->header.first_sequence, 1u);
  EXPECT_EQ(one->header.last_sequence, 1u);
  EXPECT_EQ(one->header.publication_generation, 1u);
  EXPECT_EQ(one->header.session_generation, 1u);
  EXPECT_EQ(one->header.schema_version, 1u);
  EXPECT_FALSE(one->live);
  EXPECT_EQ(one->instrument, fixture_instrument());
  EXPECT_EQ(one->bar_definition, fixture_bar_definition());
  // Validates the finished snapshot again from its parts, which shows that header and checksum fit
  // the bars.
  EXPECT_TRUE(validate_publication(one->instrument, one->live, one->bar_definition, one->header,
                                   one->checksum(), one->batch.bars()));

  // A count of zero gets the same limit error as one that is too large, unlike the empty vector
  // further down, which is refused with its own text.
  for (std::uint64_t count :
       {std::uint64_t{0}, MAX_STREAM_ITEMS + 1, std::numeric_limits<std::uint64_t>::max()}) {
    SCOPED_TRACE(count);
    auto refused = fixture_replay_snapshot(count);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ReplayError::Kind::Stream);
    EXPECT_EQ(refused.error().stream_error(), StreamError::item_limit_exceeded(count, MAX_STREAM_ITEMS));
  }

  auto largest = fixture_replay_snapshot(MAX_STREAM_ITEMS);
  ASSERT_TRUE(largest) << largest.error().display();
  EXPECT_EQ(largest->header.last_sequence, MAX_STREAM_ITEMS);
  // The series never drops below its floor price.
  for (const ReplayBar& bar : largest->batch.bars())
    ASSERT_GE(bar.bar.close, 100);

  // The last delta is the largest snapshot's last bar.
  auto last = fixture_replay_bar(MAX_STREAM_ITEMS - 1);
  // There are two layers to check before reading the delta: the result tells whether the request
  // was valid, the optional inside whether a bar exists there.
  ASSERT_TRUE(last);
  ASSERT_TRUE(last->has_value());
  EXPECT_EQ((*last)->sequence, MAX_STREAM_ITEMS);
  EXPECT_EQ((*last)->previous_sequence, MAX_STREAM_ITEMS - 1);
  EXPECT_EQ((*last)->bar, largest->batch.bars().back());
}

TEST(FixtureReplay, DeltasFollowTheSnapshotBarForBar) {
  auto two = fixture_replay_snapshot(2);
  ASSERT_TRUE(two);
  // The argument is the sequence already reached, which is also the zero-based index of the next
  // bar: 1 gives the bar at index 1, with sequence 2.
  auto second = fixture_replay_bar(1);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ((*second)->bar, two->batch.bars()[1]);
  EXPECT_EQ((*second)->previous_sequence, 1u);
  EXPECT_EQ((*second)->sequence, 2u);

  // Sequences start at 1, so there is no delta from zero and the first bar has to come from a
  // snapshot.
  auto zero = fixture_replay_bar(0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().display(), "invalid replay stream: stream sequences must be non-zero");
  // Having reached the last bar is no error; the empty optional marks the end of the data.
  auto past = fixture_replay_bar(MAX_STREAM_ITEMS);
  ASSERT_TRUE(past);
  EXPECT_FALSE(past->has_value());
  // Here the next sequence would not fit in 64 bits, which is reported as an overflow and not as
  // the end.
  auto end = fixture_replay_bar(std::numeric_limits<std::uint64_t>::max());
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().stream_error(), StreamError(StreamError::Kind::SequenceOverflow));
}

TEST(FixtureReplay, IsTheSameOnEveryCall) {
  auto first = fixture_replay_snapshot(500);
  auto second = fixture_replay_snapshot(500);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->header, second->header);
  EXPECT_EQ(first->batch.bars(), second->batch.bars());
  // Dropping a single bar must show in the checksum.
  auto shorter = fixture_replay_snapshot(499);
  ASSERT_TRUE(shorter);
  EXPECT_NE(shorter->checksum(), first->checksum());
}

TEST(FixtureReplay, BuildsOnlyValidPublications) {
  auto empty = fixture_bars_to_publication(fixture_instrument(), false, fixture_bar_definition(), {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "invalid replay stream: stream snapshot must not be empty");

  std::vector<CanonicalBar> raw = fixture_raw_bars(4);
  // Two bars are spoiled and the earlier one is reported: index 2 holds source sequence 3.
  raw[2].volume = -1;
  raw[3].high = raw[3].low - 1;
  auto refused = fixture_bars_to_publication(fixture_instrument(), false, fixture_bar_definition(), raw);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "invalid replay market data: negative volume at source sequence 3");

  InstrumentIdentity blank = fixture_instrument();
  // A venue id made only of a space counts as empty.
  blank.venue_id = " ";
  auto unnamed = fixture_bars_to_publication(blank, true, fixture_bar_definition(), fixture_raw_bars(2));
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().display(), "invalid replay instrument: venue_id must not be empty");

  auto live =
      fixture_bars_to_publication(fixture_instrument(), true, fixture_bar_definition(), fixture_raw_bars(2));
  ASSERT_TRUE(live);
  EXPECT_TRUE(live->live);
}

}  // namespace
}  // namespace torvelane::chart_integration
