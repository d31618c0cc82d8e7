/*
 * Drives a replay consumer with snapshots, deltas and updates and checks its outcomes, cursor,
 * status and window of bars. A snapshot installs a window and places the cursor just after the
 * newest bar; deltas and appending updates extend the window by one sequence, and other updates
 * replace its newest bar. After a skipped sequence, or a bar from another session or schema, the
 * consumer asks for a snapshot before it takes further bars. Refused messages must change nothing,
 * and windows already handed out must keep their bars. The later tests take the window, the
 * cursor, the provenance store and the series identity on their own.
 */
#include "chart_integration/replay_consumer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <thread>

#include "test_bars.hpp"

namespace torvelane::chart_integration {
namespace {

using testing::replace_text;
using testing::test_bar;
using testing::test_bar_definition;
using testing::test_bars;
using testing::test_instrument;
using OutcomeKind = ReplayOutcome::Kind;

// A sealed publication of test bars. The session generation is written into each bar because
// build_publication takes no such argument; the header gets it from the bars' provenance.
ChartPublication snapshot(std::uint64_t first, std::uint64_t last, std::uint64_t publication_generation = 1,
                          std::uint64_t session_generation = 1) {
  std::vector<ReplayBar> bars = test_bars(first, last);
  for (ReplayBar& bar : bars)
    bar.provenance.session_generation = session_generation;
  auto publication = build_publication(test_instrument(), true, test_bar_definition(), publication_generation,
                                       std::move(bars));
  EXPECT_TRUE(publication) << publication.error().display();
  return std::move(publication).value();
}

// A delta names the sequence it follows as well as its own, so the argument must be at least 1.
ReplayDelta delta(std::uint64_t sequence) {
  return ReplayDelta{test_bar(sequence), sequence - 1, sequence};
}

// The flag says whether the bar is new or replaces the newest one; the consumer checks that claim
// against the bar's sequence.
ReplayUpdate update(ReplayBar bar, bool appends, std::uint64_t publication_generation = 7) {
  return ReplayUpdate{std::move(bar), publication_generation, 0, appends};
}

// The result itself is a success: asking for a snapshot is an outcome and not an error.
void expect_resnapshot(const ApplyResult& result, std::uint8_t reason) {
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->kind, OutcomeKind::ResnapshotRequired);
  EXPECT_EQ(result->reason, reason);
}

// The sequences of a window's bars, which must also match its range.
std::vector<std::uint64_t> sequences(const ReplayWindow& window) {
  // Needs a window with at least one bar, since the first and last entries are read below.
  std::vector<std::uint64_t> out;
  for (const ReplayBar& bar : window.bars())
    out.push_back(bar.bar.source_sequence);
  EXPECT_EQ(out.front(), window.first_sequence());
  EXPECT_EQ(out.back(), window.last_sequence());
  return out;
}

// Neither a delta nor an update can start a window, even if it would append; both leave the status
// at 0.
TEST(ReplayConsumer, AsksForAFirstSnapshot) {
  ReplayConsumer consumer(600);
  expect_resnapshot(consumer.apply(delta(2)), REASON_NO_SNAPSHOT);
  expect_resnapshot(consumer.apply(update(test_bar(2), true)), REASON_NO_SNAPSHOT);
  EXPECT_EQ(consumer.status(), 0);
  EXPECT_FALSE(consumer.window());
}

TEST(ReplayConsumer, AppliesDeltasUntilAGapThenWaitsForASnapshot) {
  ReplayConsumer consumer(600);
  auto installed = consumer.apply(snapshot(1, 3, 5));
  ASSERT_TRUE(installed);
  ASSERT_EQ(installed->kind, OutcomeKind::Applied);
  EXPECT_EQ(consumer.status(), STATUS_CURRENT);
  // After bars 1 to 3 the cursor expects 4, has no gap pending and remembers the time of bar 3,
  // which bar 4 must exceed.
  EXPECT_EQ(consumer.cursor(),
            (ReplayCursor{CURSOR_POSITIONED, 4, false, test_bar(3).provenance.exchange_nanos}));

  auto fourth = consumer.apply(delta(4));
  ASSERT_TRUE(fourth);
  ASSERT_EQ(fourth->kind, OutcomeKind::Applied);
  EXPECT_EQ(sequences(*fourth->window), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  // A delta carries no publication generation, so the window's own is raised by one, here from 5
  // to 6.
  EXPECT_EQ(fourth->window->publication_generation(), 6u);

  // Sequence 4 lies below the expected 5, so a repeated delta is ignored without an error and
  // delivery twice does no harm.
  auto again = consumer.apply(delta(4));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->kind, OutcomeKind::Ignored);

  // Sequence 6 arrives where 5 is expected. The gap is remembered in the cursor, which stays
  // positioned at 5.
  expect_resnapshot(consumer.apply(delta(6)), REASON_SEQUENCE_GAP);
  EXPECT_TRUE(consumer.cursor().gap_pending);
  // The missing bar itself no longer closes the gap, nor do appending updates.
  expect_resnapshot(consumer.apply(delta(5)), REASON_SEQUENCE_GAP);
  expect_resnapshot(consumer.apply(delta(7)), REASON_SEQUENCE_GAP);
  expect_resnapshot(consumer.apply(update(test_bar(5), true)), REASON_SEQUENCE_GAP);
  // The bars from before the gap remain available while the consumer waits.
  EXPECT_EQ(sequences(*consumer.window()), (std::vector<std::uint64_t>{1, 2, 3, 4}));

  // Must advance on the current window to be accepted: generation 7 against 6, and last sequence 6
  // against 4.
  auto recovered = consumer.apply(snapshot(1, 6, 7));
  ASSERT_TRUE(recovered) << recovered.error().display();
  EXPECT_EQ(recovered->kind, OutcomeKind::Applied);
  EXPECT_EQ(consumer.status(), STATUS_CURRENT);
  EXPECT_FALSE(consumer.cursor().gap_pending);
  EXPECT_EQ(consumer.cursor().next_sequence, 7u);
  auto seventh = consumer.apply(delta(7));
  ASSERT_TRUE(seventh);
  EXPECT_EQ(seventh->kind, OutcomeKind::Applied);
}

TEST(ReplayConsumer, KeepsOnlyTheNewestBarsOfItsLimit) {
  ReplayConsumer consumer(2);
  auto installed = consumer.apply(snapshot(1, 5));
  ASSERT_TRUE(installed);
  // A snapshot longer than the limit is cut from the front, so 1 to 5 with a limit of 2 leaves 4
  // and 5.
  EXPECT_EQ(sequences(*installed->window), (std::vector<std::uint64_t>{4, 5}));
  auto next = consumer.apply(delta(6));
  ASSERT_TRUE(next);
  EXPECT_EQ(sequences(*next->window), (std::vector<std::uint64_t>{5, 6}));
  // Replacing the newest bar adds nothing, so no bar is dropped, unlike the append that follows.
  auto replaced = consumer.apply(update(test_bar(6), false));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(sequences(*replaced->window), (std::vector<std::uint64_t>{5, 6}));
  auto appended = consumer.apply(update(test_bar(7), true));
  ASSERT_TRUE(appended);
  EXPECT_EQ(sequences(*appended->window), (std::vector<std::uint64_t>{6, 7}));

  // With a limit of 0 no bar of the snapshot can be kept, and it is refused as empty.
  ReplayConsumer none(0);
  auto refused = none.apply(snapshot(1, 2));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "invalid replay stream: stream snapshot must not be empty");
}

TEST(ReplayConsumer, RefusesSnapshotsThatDoNotAdvance) {
  struct Case {
    const char* name;
    ChartPublication offered;
    std::string message;
  };
  // Advancing takes both numbers: generation 2 is refused although it reaches sequence 9, and
  // generation 4 is refused because it ends at 3, before the current 4.
  const Case cases[] = {
      {"same generations", snapshot(1, 4, 3),
       "snapshot generation 3 sequence 4 does not advance current generation 3 sequence 4"},
      {"older publication", snapshot(1, 9, 2),
       "snapshot generation 2 sequence 9 does not advance current generation 3 sequence 4"},
      {"fewer bars", snapshot(1, 3, 4),
       "snapshot generation 4 sequence 3 does not advance current generation 3 sequence 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplayConsumer consumer(600);
    ASSERT_TRUE(consumer.apply(snapshot(1, 4, 3)));
    auto result = consumer.apply(c.offered);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ReplayError::Kind::StaleSnapshot);
    EXPECT_EQ(result.error().display(), c.message);
    // The refused snapshot has not replaced the window installed first.
    EXPECT_EQ(consumer.window()->publication_generation(), 3u);
  }

  ReplayConsumer consumer(600);
  ASSERT_TRUE(consumer.apply(snapshot(1, 4, 3, 5)));
  // Publication generation 9 and last sequence 9 would both advance, yet the older session
  // decides.
  auto regressed = consumer.apply(snapshot(1, 9, 9, 3));
  ASSERT_FALSE(regressed);
  EXPECT_EQ(regressed.error().display(), "snapshot session generation 3 regresses current generation 5");
  // A new session starts its own publication generations.
  auto new_session = consumer.apply(snapshot(1, 2, 1, 6));
  // Generation 1 and last sequence 2 would be stale within session 5. Under session 6 they are
  // accepted, and the cursor moves back to expect 3.
  ASSERT_TRUE(new_session) << new_session.error().display();
  EXPECT_EQ(new_session->window->session_generation(), 6u);
  EXPECT_EQ(consumer.cursor().next_sequence, 3u);
}

TEST(ReplayConsumer, RefusesASnapshotOfAnotherSeries) {
  ReplayConsumer consumer(600);
  ASSERT_TRUE(consumer.apply(snapshot(1, 3)));
  ChartPublication other = snapshot(1, 4, 2);
  other.instrument.symbol = "XYZ";  // outside the checksum, inside the series identity
  // The publication still passes validation after the change, so it takes the comparison with the
  // installed series to refuse it.
  auto result = consumer.apply(other);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(), "SnapshotEvidenceMismatch(\"series_identity\")");
  EXPECT_EQ(consumer.instrument()->symbol, "ABC");

  ChartPublication cadence = snapshot(1, 4, 2);
  // The cadence is changed after sealing and is part of the checksummed definition, so only the
  // refusal is asserted and not which check makes it.
  cadence.bar_definition.interval_seconds = 300;
  EXPECT_FALSE(consumer.apply(cadence));
}

TEST(ReplayConsumer, ChecksUpdatesAgainstTheNewestBar) {
  ReplayConsumer consumer(600);
  ASSERT_TRUE(consumer.apply(snapshot(1, 3)));

  ReplayBar moved = test_bar(3);
  // The provenance time is raised by 1 ns and the result assigned to the bar, so the two still
  // agree. What is wrong is that the newest bar's time has moved, and a replacement must keep it.
  moved.bar.exchange_timestamp = moved.provenance.exchange_nanos += 1;
  ReplayBar forming = test_bar(3);
  // A changed but valid bar, since the close may equal the high.
  forming.bar.close = forming.bar.high;
  struct Case {
    const char* name;
    ReplayUpdate offered;
    std::string message;
  };
  // Appending needs the sequence after the newest bar and replacing needs the newest itself. A
  // flag that contradicts the sequence is refused rather than corrected.
  const Case refused[] = {
      {"tail time changed", update(moved, false), "forming replay timestamp changed at source sequence 3"},
      {"append of the newest bar", update(test_bar(3), true),
       "engine tail operation does not match source sequence 3"},
      {"replacement of a new bar", update(test_bar(4), false),
       "engine tail operation does not match source sequence 4"},
  };
  const ReplayCursor before = consumer.cursor();
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto result = consumer.apply(c.offered);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.message);
    EXPECT_EQ(consumer.cursor(), before);
    EXPECT_EQ(consumer.window()->publication_generation(), 1u);
  }

  // An update for a bar older than the newest is ignored, not treated as an error.
  auto stale = consumer.apply(update(test_bar(2), false));
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->kind, OutcomeKind::Ignored);

  auto replaced = consumer.apply(update(forming, false, 9));
  ASSERT_TRUE(replaced) << replaced.error().display();
  ASSERT_EQ(replaced->kind, OutcomeKind::Applied);
  // An update brings its own publication generation, here 9, where a delta only adds one to the
  // window's.
  EXPECT_EQ(replaced->window->publication_generation(), 9u);
  EXPECT_EQ(replaced->window->bars().back(), forming);
  EXPECT_EQ(sequences(*replaced->window), (std::vector<std::uint64_t>{1, 2, 3}));
  // A replacement keeps sequence and time, so the cursor has no reason to move.
  EXPECT_EQ(consumer.cursor(), before);
}

TEST(ReplayConsumer, ReplacesTheTailWhileAGapIsPendingButAppendsNothing) {
  ReplayConsumer consumer(600);
  ASSERT_TRUE(consumer.apply(snapshot(1, 3)));
  expect_resnapshot(consumer.apply(delta(5)), REASON_SEQUENCE_GAP);
  ReplayBar forming = test_bar(3);
  forming.bar.volume = 99;
  // Bar 3 is already held, so replacing it does not depend on the missing bar 4 and is still
  // applied.
  auto replaced = consumer.apply(update(forming, false));
  ASSERT_TRUE(replaced) << replaced.error().display();
  EXPECT_EQ(replaced->kind, OutcomeKind::Applied);
  // The pending gap survives the replacement, which is why the append below is turned away
  // although 4 is the very bar expected.
  EXPECT_TRUE(consumer.cursor().gap_pending);
  expect_resnapshot(consumer.apply(update(test_bar(4), true)), REASON_SEQUENCE_GAP);
  EXPECT_EQ(consumer.status(), REASON_SEQUENCE_GAP);
}

TEST(ReplayConsumer, ReportsSessionAndSchemaChangesUntilASnapshot) {
  ReplayConsumer consumer(600);
  ASSERT_TRUE(consumer.apply(snapshot(1, 3)));
  // The right next bar in all other respects, so only the session in its provenance can cause the
  // outcome.
  ReplayDelta other_session = delta(4);
  other_session.bar.provenance.session_generation = 2;
  expect_resnapshot(consumer.apply(other_session), REASON_SESSION_CHANGED);
  // A change of session takes the cursor out of its position, where a gap leaves it positioned
  // with a flag set.
  EXPECT_EQ(consumer.cursor().state, CURSOR_AWAITING_SNAPSHOT);
  // A fitting bar of the old session no longer helps, and the first reason is repeated until a
  // snapshot arrives.
  expect_resnapshot(consumer.apply(delta(4)), REASON_SESSION_CHANGED);
  expect_resnapshot(consumer.apply(update(test_bar(4), true)), REASON_SESSION_CHANGED);

  ReplayConsumer schema(600);
  ASSERT_TRUE(schema.apply(snapshot(1, 3)));
  ReplayDelta other_schema = delta(4);
  other_schema.bar.provenance.schema_version = 2;
  expect_resnapshot(schema.apply(other_schema), REASON_SCHEMA_CHANGED);
  expect_resnapshot(schema.apply(delta(4)), REASON_SCHEMA_CHANGED);
  // The schema version is not compared for updates; the cursor still waits.
  expect_resnapshot(schema.apply(update(test_bar(4), true)), REASON_SCHEMA_CHANGED);
  // Generation 2 with last sequence 4 advances on generation 1 ending at 3, and the snapshot makes
  // the consumer current again.
  ASSERT_TRUE(schema.apply(snapshot(1, 4, 2)));
  EXPECT_EQ(schema.status(), STATUS_CURRENT);
}

TEST(ReplayConsumer, LeavesItselfUnchangedOnRefusedBars) {
  ReplayBar crossed = test_bar(4);
  crossed.bar.high = crossed.bar.low - 1;
  // Bar 4 with the prices and times of bar 3. Both sequence fields and the provenance time are
  // brought into line, so that the refusal is about the time alone: it equals that of the newest
  // bar and must be later.
  ReplayBar early = test_bar(4);
  early.bar = test_bar(3).bar;
  early.bar.source_sequence = early.provenance.provenance_sequence = 4;
  early.provenance.exchange_nanos = early.bar.exchange_timestamp;
  // Valid but for a source made of a single space, which counts as empty.
  ReplayBar unnamed = test_bar(4);
  replace_text(unnamed.provenance, &ProvenanceTexts::source_id, " ");
  struct Case {
    const char* name;
    ChartMarketUpdate message;
    std::string error;
  };
  const Case cases[] = {
      {"crossed delta", ReplayDelta{crossed, 3, 4},
       "invalid replay market data: invalid OHLC values at source sequence 4"},
      {"delta not later", ReplayDelta{early, 3, 4}, "replay timestamp did not increase at source sequence 4"},
      {"update not later", update(early, true), "replay timestamp did not increase at source sequence 4"},
      {"update without source", update(unnamed, true), "market provenance field source_id must not be empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new consumer for each message, so that an earlier refusal cannot affect a later case.
    ReplayConsumer consumer(600);
    auto installed = consumer.apply(snapshot(1, 3));
    ASSERT_TRUE(installed);
    const ReplayCursor cursor = consumer.cursor();
    auto result = consumer.apply(c.message);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.error);
    EXPECT_EQ(consumer.cursor(), cursor);
    EXPECT_EQ(consumer.status(), STATUS_CURRENT);
    // The same storage and not just equal bars: a refused message must not even rebuild the
    // window.
    EXPECT_EQ(consumer.window()->shared_bars(), installed->window->shared_bars());
  }
}

TEST(ReplayConsumer, WindowsHandedOutNeverChange) {
  ReplayConsumer consumer(3);
  auto first = consumer.apply(snapshot(1, 3));
  ASSERT_TRUE(first);
  // Refers to the bars of the first window, which ends at sequence 3.
  const ReplayWindow::Bars held = first->window->shared_bars();
  // Another thread reads the first window while the consumer moves on.
  std::thread reader([held] {
    for (int round = 0; round < 100; ++round)
      ASSERT_EQ(held->back().bar.source_sequence, 3u);
  });
  // Appends 4 to 49, which with a limit of 3 pushes the first bars out of the consumer's own
  // window. Building in place instead of making new storage would change what the reader sees.
  for (std::uint64_t sequence = 4; sequence < 50; ++sequence)
    ASSERT_TRUE(consumer.apply(delta(sequence)));
  reader.join();
  EXPECT_EQ(held->size(), 3u);
  EXPECT_EQ(held->front().bar.source_sequence, 1u);
  EXPECT_EQ(sequences(*consumer.window()), (std::vector<std::uint64_t>{47, 48, 49}));
}

TEST(ReplayWindow, ChecksItsNumbersBeforeItsBars) {
  struct Case {
    std::uint64_t session;
    std::uint64_t publication;
    std::uint64_t first;
    std::uint64_t last;
    std::uint64_t bars;
    StreamError expected;
  };
  // Zero numbers come first, then an empty window, a reversed range and the count. Unlike
  // StreamBatch, the range 3 to 2 without bars is reported here as empty.
  const Case cases[] = {
      {0, 1, 1, 1, 0, StreamError::Kind::ZeroSequence},
      {1, 0, 1, 1, 1, StreamError::Kind::ZeroSequence},
      {1, 1, 0, 1, 1, StreamError::Kind::ZeroSequence},
      {1, 1, 3, 2, 0, StreamError::Kind::EmptySnapshot},
      {1, 1, 3, 2, 1, StreamError::invalid_sequence_range(3, 2)},
      {1, 1, 1, 3, 2, StreamError::item_count_mismatch(3, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.debug());
    auto window = ReplayWindow::create(c.session, c.publication, c.first, c.last, test_bars(1, c.bars));
    ASSERT_FALSE(window);
    EXPECT_EQ(window.error(), c.expected);
  }
  // Session 2, publication 3 and sequences 4 to 5, all different so that no two arguments can be
  // confused unnoticed.
  auto window = ReplayWindow::create(2, 3, 4, 5, test_bars(4, 5));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->bars().size(), 2u);
}

TEST(ReplayCursor, PlacesDeltasAndUpdates) {
  // As after a snapshot ending at bar 3, so that sequence 4 comes next.
  const ReplayCursor positioned{CURSOR_POSITIONED, 4, false, test_bar(3).provenance.exchange_nanos};
  struct Case {
    const char* name;
    ReplayCursor cursor;
    std::uint64_t sequence;
    ReplayClass::Kind expected;
    ReplayCursor after;
  };
  // Only an accepted bar moves the cursor on. A gap sets the flag and keeps sequence and time, and
  // the other placements change nothing. A state the cursor does not know is handled like one that
  // waits for a snapshot.
  const Case cases[] = {
      {"next",
       positioned,
       4,
       ReplayClass::Kind::Accepted,
       {CURSOR_POSITIONED, 5, false, test_bar(4).provenance.exchange_nanos}},
      {"old", positioned, 2, ReplayClass::Kind::Stale, positioned},
      {"ahead",
       positioned,
       6,
       ReplayClass::Kind::Gap,
       {CURSOR_POSITIONED, 4, true, positioned.last_exchange_nanos}},
      {"gap pending",
       {CURSOR_POSITIONED, 4, true, 0},
       4,
       ReplayClass::Kind::NeedsSnapshot,
       {CURSOR_POSITIONED, 4, true, 0}},
      {"awaiting",
       {CURSOR_AWAITING_SNAPSHOT, 4, false, 0},
       4,
       ReplayClass::Kind::NeedsSnapshot,
       {CURSOR_AWAITING_SNAPSHOT, 4, false, 0}},
      {"unknown state", {7, 4, false, 0}, 4, ReplayClass::Kind::NeedsSnapshot, {7, 4, false, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplayCursor cursor = c.cursor;
    // Works on a copy of the case's cursor, because advance changes the cursor it is called on.
    auto placed = cursor.advance(delta(c.sequence));
    ASSERT_TRUE(placed) << placed.error().display();
    EXPECT_EQ(placed->kind, c.expected);
    EXPECT_EQ(cursor, c.after);
    // An appending update of the same bar is placed the same way.
    ReplayCursor through_update = c.cursor;
    auto classified = through_update.classify_bar(update(test_bar(c.sequence), true));
    ASSERT_TRUE(classified);
    EXPECT_EQ(classified->kind, c.expected);
    // For cursors in other states only the placement of the update is asserted.
    if (c.cursor.positioned()) {
      EXPECT_EQ(through_update, c.after);
    }
  }

  // Accepting the greatest sequence would require the cursor to expect one more, which does not
  // fit in 64 bits, so an error is returned instead of wrapping to 0.
  ReplayCursor last{CURSOR_POSITIONED, std::numeric_limits<std::uint64_t>::max(), false, 0};
  ReplayDelta at_end{test_bar(1), 0, std::numeric_limits<std::uint64_t>::max()};
  at_end.bar.bar.source_sequence = at_end.bar.provenance.provenance_sequence = at_end.sequence;
  auto overflow = last.advance(at_end);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().display(), "invalid replay stream: stream sequence overflowed");

  // An appended bar 1 would have to follow sequence 0, which is not a valid sequence, even though
  // this cursor expects 1.
  ReplayCursor fresh{CURSOR_POSITIONED, 1, false, 0};
  auto first = fresh.classify_bar(update(test_bar(1), true));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().display(), "invalid replay stream: stream sequences must be non-zero");
}

TEST(ReplayBar, WithCursorFieldsValidatesFirst) {
  auto made = ReplayBar::with_cursor_fields(test_bar(2), 3, 9, true);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->publication_generation, 3u);
  EXPECT_EQ(made->update_kind, 9);
  EXPECT_TRUE(made->appends);
  // Crossed prices and generation 0 together give the market data error, so the bar is checked
  // first; the valid bar below then reveals the zero generation.
  ReplayBar crossed = test_bar(2);
  crossed.bar.low = crossed.bar.high + 1;
  auto invalid = ReplayBar::with_cursor_fields(crossed, 0, 0, false);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind(), ReplayError::Kind::MarketData);
  auto zero = ReplayBar::with_cursor_fields(test_bar(2), 0, 0, false);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().debug(), "InvalidSnapshotEvidence(\"publication_generation\")");
}

TEST(ProvenanceStore, KeepsTheNewestWithinItsLimit) {
  ProvenanceStore store(4096);
  const std::vector<ReplayBar> bars = test_bars(1, 5000);
  record_bar_provenance(store, bars);
  ASSERT_EQ(store.size(), 4096u);
  // Of 5000 bars the newest 4096 stay, so the oldest is 5000 - 4096 + 1 = 905, found at index 904
  // of the vector.
  EXPECT_EQ(store.oldest()->sequence, 905u);
  EXPECT_EQ(store.newest()->sequence, 5000u);
  ASSERT_NE(store.find(905), nullptr);
  EXPECT_EQ(*store.find(905), bars[904].provenance);
  EXPECT_EQ(store.find(904), nullptr);

  // Recording a sequence that is already held replaces its provenance and pushes nothing out.
  ReplayBar again = test_bar(5000);
  replace_text(again.provenance, &ProvenanceTexts::producer, "replacement");
  record_bar_provenance(store, std::span(&again, 1));
  EXPECT_EQ(store.size(), 4096u);
  EXPECT_EQ(store.find(5000)->producer(), "replacement");

  store.clear();
  EXPECT_TRUE(store.empty());
  EXPECT_EQ(store.newest(), nullptr);
  // After clearing, the store may begin at any sequence and keeps no memory of the old range.
  record_bar_provenance(store, std::span(&again, 1));
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.oldest()->sequence, 5000u);

  // Series after series in one store, each past the limit bar by bar, as
  // live bars arrive: the storage never holds more than the limit.
  for (std::uint64_t series = 0; series < 3; ++series) {
    store.clear();
    const std::vector<ReplayBar> next = test_bars(1, 3000);
    // The first 2000 go in as one batch and the rest singly, so growth is tested both ways before
    // the limit is passed.
    record_bar_provenance(store, std::span(next).first(2000));
    for (std::size_t i = 2000; i < next.size(); ++i)
      record_bar_provenance(store, std::span(&next[i], 1));
    for (std::uint64_t extra = 3001; extra <= 5000; ++extra) {
      const ReplayBar bar = test_bar(extra);
      record_bar_provenance(store, std::span(&bar, 1));
    }
    ASSERT_EQ(store.size(), 4096u);
    EXPECT_EQ(store.oldest()->sequence, 905u);
    EXPECT_EQ(store.newest()->sequence, 5000u);
    EXPECT_EQ(store.find(3000)->provenance_sequence, next[2999].provenance.provenance_sequence);
    // Storage that grew by doubling without regard to the limit could pass 4096 even while the
    // size stayed within it.
    EXPECT_LE(store.capacity(), 4096u);
  }
  // A short series after a long one gives the storage back.
  store.clear();
  // After a clear, 100 bars may occupy at most twice their number, so the room taken by the long
  // series must not be kept.
  record_bar_provenance(store, std::span(bars).first(100));
  EXPECT_EQ(store.size(), 100u);
  EXPECT_LE(store.capacity(), 200u);
}

// Bars out of order, repeated, below the kept range and within it, over a
// ring that has wrapped: the store holds what a map by sequence trimmed from
// its smallest would.
TEST(ProvenanceStore, MatchesAnOrderedMapTrimmedToTheLimit) {
  struct Case {
    std::uint64_t limit;
    std::vector<std::uint64_t> sequences;
  };
  // The values lie between 1 and 211 and begin 1, 113, 14. With 300 entries the pattern repeats
  // from index 211 on.
  std::vector<std::uint64_t> shuffled(300);
  for (std::uint64_t i = 0; i < shuffled.size(); ++i)
    shuffled[i] = (i * 7919) % 211 + 1;  // repeats and jumps both ways
  // A limit of 0 must hold nothing at all. In the second case with limit 4, bar 9 arrives while 11
  // to 14 are held and must not push any of them out.
  const Case cases[] = {
      {0, {1, 2, 3}},
      {1, {5, 3, 7, 7, 6}},
      {4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},      // wraps twice
      {4, {10, 11, 12, 13, 14, 9, 15, 12, 16, 13}},  // below the range, within it, after wrapping
      {5, {9, 3, 7, 1, 8, 2, 6, 4, 5, 10, 0}},
      {6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 4, 8, 8, 3, 10, 11, 7}},
      {16, shuffled},
  };
  for (const Case& c : cases) {
    ProvenanceStore store(c.limit);
    std::map<std::uint64_t, MarketProvenance> model;
    std::uint64_t step = 0;
    for (std::uint64_t sequence : c.sequences) {
      // Sequence 0 borrows the contents of bar 1 and then has its own number set, as the store
      // goes by the sequence in the bar.
      ReplayBar bar = test_bar(sequence == 0 ? 1 : sequence);
      bar.bar.source_sequence = sequence;
      // Each recording differs, so that a replacement shows.
      bar.provenance.stage1_nanos = static_cast<std::int64_t>(++step);
      record_bar_provenance(store, std::span(&bar, 1));
      model.insert_or_assign(sequence, bar.provenance);
      // Trimming from the smallest key means that a bar below a full range is itself the one
      // removed, straight after being inserted.
      while (model.size() > c.limit)
        model.erase(model.begin());

      SCOPED_TRACE("limit " + std::to_string(c.limit) + ", step " + std::to_string(step));
      ASSERT_EQ(store.size(), model.size());
      if (model.empty()) {
        EXPECT_EQ(store.oldest(), nullptr);
        continue;
      }
      EXPECT_EQ(store.oldest()->sequence, model.begin()->first);
      EXPECT_EQ(store.newest()->sequence, model.rbegin()->first);
      EXPECT_EQ(store.newest()->provenance, model.rbegin()->second);
      // Covers the sequences in use, 0 to 211, and one beyond, so bars that were dropped or never
      // recorded must be reported as missing too.
      for (std::uint64_t probe = 0; probe <= 212; ++probe) {
        const auto held = model.find(probe);
        const MarketProvenance* found = store.find(probe);
        ASSERT_EQ(found != nullptr, held != model.end()) << "sequence " << probe;
        if (found != nullptr) {
          // The step number stored in this field tells which recording of a repeated sequence was
          // kept; it must be the latest.
          EXPECT_EQ(found->stage1_nanos, held->second.stage1_nanos) << "sequence " << probe;
        }
      }
    }
  }
}

TEST(PublicationSeriesIdentity, NamesInstrumentDefinitionAndSchema) {
  const ChartPublication publication = snapshot(1, 2);
  const PublicationIdentity identity = publication_series_identity(publication);
  // The last sequence, 2, appears nowhere in the identity: it names a series and not the stretch
  // of bars one publication holds.
  EXPECT_EQ(identity, (PublicationIdentity{"instrument:test:abc:xnys", "test:one_minute:v1", std::nullopt,
                                           std::nullopt, 3, 1, 60, 1}));
}

}  // namespace
}  // namespace torvelane::chart_integration
