/*
 * Checks how a store of bar series takes in history and live bars, keeps its counts and limits,
 * and hands out snapshots. Most tests install a history through install(), often put a live tail
 * behind it through live() or add_live_bar(), and then compare the returned snapshot or error.
 * Bars, publication sequence and total_bars are read back as well, so a refusal that still changed
 * something shows up. Table tests build a fresh store per case, so cases cannot affect one
 * another. A random walk mixes installs and live bars on one store and tests its invariants after
 * each step.
 */
#include "market_engine/series_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine_records.hpp"

namespace torvelane::market_engine {
namespace {

using namespace testing_records;
using E = MarketEngineError;
using Kind = E::Kind;
using VKind = MarketDataValidationError::Kind;

// Stands for a sequence number that has no successor, and for a budget that can never be exceeded.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Fixes the precisions at 2 and 3, the pair that live() passes too, because a live bar with other
// precisions is refused. A failed install is recorded with EXPECT, since ASSERT cannot be used in
// a function that returns a value. The test then goes on with a null snapshot, so a caller that
// dereferences the result relies on the install having worked.
SharedSeriesSnapshot install(SeriesStore& store, InstallMode mode, std::uint64_t generation,
                             std::vector<CanonicalBar> history,
                             const SeriesDefinition& definition = series()) {
  auto installed = store.install(mode, generation, definition, 2, 3, std::move(history));
  EXPECT_TRUE(installed) << (installed ? "" : installed.error().display());
  return installed ? *installed : nullptr;
}

// Adds to the default series only, as a forming bar of generation 1 unless told otherwise. The
// generation must equal that of the installed history, so a test that installs under another one
// has to pass it here.
void live(SeriesStore& store, const CanonicalBar& b, bool forming = true, std::uint64_t generation = 1) {
  const auto added = store.add_live_bar(generation, series(), 2, 3, b, forming);
  EXPECT_TRUE(added) << (added ? "" : added.error().display());
}

// Each broken history meets a new store, which afterwards must hold neither a series nor a bar: a
// history is accepted whole or not at all, even when its first bar is valid.
TEST(SeriesStore, RefusesInvalidHistoryWithoutStoringAnything) {
  // Moves the open time but not the exchange timestamp, so the two disagree by a second.
  CanonicalBar off_by_a_second = bar(2);
  off_by_a_second.open_time += 1;
  CanonicalBar negative_volume = bar(2);
  negative_volume.volume = -1;
  // The top number has no successor. The bar behind it must give an overflow error instead of a
  // sequence that wraps round to 0.
  CanonicalBar top = bar(5);
  top.source_sequence = kMax;
  // Timestamp and open time are both copied from bar 1, so they still agree with each other and
  // the only fault is that time stands still while the sequence goes from 1 to 2.
  CanonicalBar same_time = bar(2);
  same_time.exchange_timestamp = bar(1).exchange_timestamp;
  same_time.open_time = bar(1).open_time;
  SeriesDefinition no_revision = series();
  no_revision.revision = 0;

  struct Case {
    std::string name;
    SeriesDefinition definition;
    std::uint8_t price_precision;
    std::vector<CanonicalBar> history;
    E expected;
  };
  // Errors carry the place of the fault. Bars 5, 6, 8 fail with expected 7 and received 8, and a
  // negative volume names the bar's source sequence 2, not its index 1. Precision 19 is the first
  // value above the maximum of 18.
  const std::vector<Case> cases = {
      {"definition", no_revision, 2, bars(1, 2), E::invalid_market_data(VKind::InvalidRevision)},
      {"precision above 18", series(), 19, bars(1, 2), Kind::DecimalPrecisionExceeded},
      {"no bars", series(), 2, {}, Kind::EmptySeriesSnapshot},
      {"open time off its timestamp",
       series(),
       2,
       {bar(1), off_by_a_second},
       E::invalid_market_data(MarketDataValidationError::invalid_timestamp("bar_exchange_timestamp"))},
      {"negative volume",
       series(),
       2,
       {bar(1), negative_volume},
       E::invalid_market_data(MarketDataValidationError::negative_volume(2))},
      {"gap", series(), 2, {bar(5), bar(6), bar(8)}, E::sequence_gap(7, 8)},
      {"equal timestamps", series(), 2, {bar(1), same_time}, Kind::NonIncreasingTimestamps},
      {"sequence at the top", series(), 2, {top, bar(6)}, Kind::CapacityOverflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeriesStore store;
    const auto installed =
        store.install(InstallMode::Replace, 1, c.definition, c.price_precision, 3, c.history);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.expected);
    EXPECT_TRUE(store.series().empty());
    EXPECT_EQ(store.total_bars(), 0u);
  }
  EXPECT_EQ(E::sequence_gap(7, 8).display(), "series sequence gap: expected 7, received 8");
}

// The timestamp lies one unit before the epoch and the open time is second -1. Division that
// truncates toward zero would put that timestamp in second 0 and refuse the bar, so the store has
// to round down.
TEST(SeriesStore, NegativeTimestampBelongsToTheSecondBefore) {
  SeriesStore store;
  const CanonicalBar before_epoch{1, -1, -1, 100, 100, 100, 100, 0};
  EXPECT_TRUE(store.install(InstallMode::Replace, 1, series(), 0, 0, {before_epoch}));
}

// 64 different instruments fit and the 65th is refused. Installing I7 again with a newer
// generation still works on the full store, because it adds no series.
TEST(SeriesStore, SeriesLimitCountsDistinctSeries) {
  SeriesStore store;
  for (int i = 0; i < 64; ++i)
    install(store, InstallMode::Replace, 1, bars(1, 1), series("I" + std::to_string(i)));
  const auto refused = store.install(InstallMode::Replace, 1, series("I64"), 2, 3, bars(1, 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "series limit 64 exceeded");
  EXPECT_EQ(store.series().size(), 64u);
  EXPECT_TRUE(store.install(InstallMode::Replace, 2, series("I7"), 2, 3, bars(1, 2)));
}

// Two series fill the store exactly: 1,048,576 - 1000 bars in one and 1000 in the other. From
// there a single further bar must be refused, whichever way it arrives.
TEST(SeriesStore, BarLimitCountsEveryBarHeldAndSubtractsTheReplacedSeries) {
  SeriesStore store;
  install(store, InstallMode::Replace, 1, bars(1, BAR_LIMIT - 1000), series("BIG"));
  install(store, InstallMode::Replace, 1, bars(1, 1000));
  ASSERT_EQ(store.total_bars(), BAR_LIMIT);

  const auto refused = store.install(InstallMode::Replace, 1, series("ONE"), 2, 3, bars(1, 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "bar limit 1048576 exceeded by requested total 1048577");
  // The live path has its own way to grow the total, so it has to apply the same limit: 1,048,576
  // held plus one appended.
  const auto live_refused = store.add_live_bar(1, series(), 2, 3, bar(1001), true);
  ASSERT_FALSE(live_refused);
  EXPECT_EQ(live_refused.error(), E::bar_limit_exceeded(BAR_LIMIT + 1, BAR_LIMIT));

  // A newer generation's 1000 other bars take the place of the old 1000.
  install(store, InstallMode::Replace, 2, bars(5001, 6000));
  // The outgoing 1000 bars must be subtracted before the limit is tested. Adding first would give
  // 1,049,576 and refuse a replacement that leaves the total as it was.
  EXPECT_EQ(store.total_bars(), BAR_LIMIT);
  EXPECT_EQ(store.series_bars(series())->bars->front().source_sequence, 5001u);
}

// Snapshots are compared as handles, so equality means the very same object came back, in all
// three modes. No publication number is spent on a repeat either: after three of them the next
// real change gets 2, not 5.
TEST(SeriesStore, IdenticalReinstallReturnsTheCurrentSnapshotUnchanged) {
  SeriesStore store;
  const SharedSeriesSnapshot first = install(store, InstallMode::Replace, 1, bars(1, 3));
  EXPECT_EQ(first->publication_sequence, 1u);
  for (const InstallMode mode : {InstallMode::Replace, InstallMode::Extend, InstallMode::Repair}) {
    const SharedSeriesSnapshot again = install(store, mode, 1, bars(1, 3));
    EXPECT_EQ(again, first);
  }
  EXPECT_EQ(store.total_bars(), 3u);
  // Other precisions are a new state.
  const auto other = store.install(InstallMode::Repair, 1, series(), 4, 3, bars(1, 3));
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)->publication_sequence, 2u);
}

// Within one generation, completed bars are settled. Against the stored 1..5 a replacement must
// agree wherever it overlaps, must reach at least bar 5 and must start no later than 6, so that no
// gap opens. Hence 6..7 and 3..9 pass, while 1..4 and 7..8 conflict.
TEST(SeriesStore, ReplaceInTheSameGenerationMustAgreeWithPublishedBars) {
  std::vector<CanonicalBar> changed = bars(2, 4);
  changed[1].volume = 7;  // sequence 3
  struct Case {
    std::string name;
    std::vector<CanonicalBar> history;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"overlap with one different volume", changed, false},
      {"ends before the last bar", bars(1, 4), false},
      {"starts after a gap", bars(7, 8), false},
      {"continues at the next sequence", bars(6, 7), true},
      {"overlaps and extends", bars(3, 9), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeriesStore store;
    const SharedSeriesSnapshot before = install(store, InstallMode::Replace, 1, bars(1, 5));
    const auto installed = store.install(InstallMode::Replace, 1, series(), 2, 3, c.history);
    EXPECT_EQ(installed.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(installed.error(), E::conflicting_series_snapshot(1));
      // The same handle as before the call shows that the refused install published nothing.
      EXPECT_EQ(store.series_bars(series()), before);
    }
  }
}

// Bar 5 is live and still forming, so its volume is not final and the same generation may supply
// another one. Once the replacement is in, bar 5 counts as completed.
TEST(SeriesStore, FormingLastBarMayBeCorrectedByTheSameGeneration) {
  SeriesStore store;
  install(store, InstallMode::Replace, 1, bars(1, 4));
  live(store, bar(5));
  std::vector<CanonicalBar> corrected = bars(1, 5);
  // Index 4 is sequence 5, the forming bar; index 3, changed further down, is sequence 4, a
  // completed one.
  corrected[4].volume = 9;
  const SharedSeriesSnapshot replaced = install(store, InstallMode::Replace, 1, corrected);
  EXPECT_EQ(replaced->bars->back().volume, 9);
  EXPECT_FALSE(replaced->last_bar_forming);
  // A completed bar may not be contradicted.
  corrected[3].volume = 9;
  corrected.push_back(bar(6));
  EXPECT_EQ(store.install(InstallMode::Replace, 1, series(), 2, 3, corrected).error(),
            E::conflicting_series_snapshot(1));
}

// The agreement rule holds only inside one generation. Generation 3 may shorten the series and
// contradict bar 1, while a history from generation 2 that arrives afterwards is refused even in
// Repair mode.
TEST(SeriesStore, NewerGenerationReplacesEvenContradictingBarsAndOlderIsStale) {
  SeriesStore store;
  install(store, InstallMode::Replace, 2, bars(1, 5));
  std::vector<CanonicalBar> different = bars(1, 2);
  different[0].volume = 50;
  const SharedSeriesSnapshot replaced = install(store, InstallMode::Replace, 3, different);
  EXPECT_EQ(sequences(*replaced), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(replaced->generation, 3u);
  // The five old bars must leave the count as the two new ones enter it; otherwise the total would
  // be 7.
  EXPECT_EQ(store.total_bars(), 2u);
  const auto stale = store.install(InstallMode::Repair, 2, series(), 2, 3, bars(1, 2));
  ASSERT_FALSE(stale);
  // The error names the stored generation first, then the one offered.
  EXPECT_EQ(stale.error(), E::stale_series_generation(3, 2));
}

// Follows the live tail through its life: bar 4 is appended, updated in place, and then pushed
// into the pending bars when bar 5 arrives. The total grows on an append and stays the same on an
// update.
TEST(SeriesStore, LiveBarsReplaceTheTailOrAppendAfterIt) {
  SeriesStore store;
  const SharedSeriesSnapshot installed = install(store, InstallMode::Replace, 1, bars(1, 3));

  CanonicalBar forming = bar(4, 101);
  ASSERT_EQ(*store.add_live_bar(1, series(), 2, 3, forming, true), LiveBarEffect::Appended);
  EXPECT_EQ(store.total_bars(), 4u);
  // Close and high rise together, because a close above the high would not be a valid bar.
  forming.close = 102;
  forming.high = 102;
  ASSERT_EQ(*store.add_live_bar(1, series(), 2, 3, forming, true), LiveBarEffect::ReplacedTail);
  EXPECT_EQ(store.total_bars(), 4u);
  ASSERT_EQ(*store.add_live_bar(1, series(), 2, 3, bar(5), false), LiveBarEffect::Appended);
  EXPECT_EQ(store.total_bars(), 5u);

  const CanonicalSeries* entry = store.find(series());
  // Only the last version of bar 4, with close 102, becomes pending. The earlier one with close
  // 101 was overwritten while it was the tail.
  EXPECT_EQ(entry->pending(), (std::vector<CanonicalBar>{forming}));
  EXPECT_EQ(entry->tail_state(), TailState::Appended);
  const SharedSeriesSnapshot now = store.series_bars(series());
  EXPECT_EQ(sequences(*now), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(now->bars->at(3).close, 102);
  // One install and three accepted live bars make four publications; an update of the tail counts
  // just like an append.
  EXPECT_EQ(now->publication_sequence, 4u);
  EXPECT_FALSE(now->last_bar_forming);
  // The installed snapshot outlives the live bars unchanged, and so does a materialised one.
  EXPECT_EQ(sequences(*installed), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(installed->publication_sequence, 1u);
  live(store, bar(6));
  EXPECT_EQ(sequences(*now), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
}

// With 1..3 installed and 4 as the live tail, the next live bar must either be 4 at the same time
// or 5 at a later time. Each case breaks one rule, and the tail, the total and the publication
// sequence must stay as they were.
TEST(SeriesStore, RefusesLiveBarsThatBreakTheSeries) {
  // Sequence 5 would be the right next number, but it comes at bar 4's time.
  CanonicalBar same_time_next = bar(4);
  same_time_next.source_sequence = 5;
  // Has the tail's number at a slightly later time, so it is neither an update of the tail nor its
  // successor.
  CanonicalBar moved_tail = bar(4);
  moved_tail.exchange_timestamp += 1;
  CanonicalBar invalid = bar(5);
  invalid.source_sequence = 0;
  struct Case {
    std::string name;
    SeriesDefinition definition;
    std::uint64_t generation;
    std::uint8_t price_precision;
    CanonicalBar bar;
    E expected;
  };
  // A live bar must name exactly the stored generation. Generation 2 against a stored 1 is refused
  // although it is newer, because a live bar cannot begin a generation; that takes an install.
  const std::vector<Case> cases = {
      {"never installed", series("ETH"), 1, 2, bar(5), Kind::EmptySeriesSnapshot},
      {"other generation", series(), 2, 2, bar(5), E::stale_series_generation(1, 2)},
      {"other precision", series(), 1, 3, bar(5), E::conflicting_series_snapshot(1)},
      {"next sequence at the same time", series(), 1, 2, same_time_next, E::conflicting_series_snapshot(1)},
      {"tail sequence at another time", series(), 1, 2, moved_tail, E::conflicting_series_snapshot(1)},
      {"skips a sequence", series(), 1, 2, bar(6), E::conflicting_series_snapshot(1)},
      {"invalid bar", series(), 1, 2, invalid, E::invalid_market_data(VKind::ZeroSourceSequence)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeriesStore store;
    install(store, InstallMode::Replace, 1, bars(1, 3));
    live(store, bar(4));
    const auto added = store.add_live_bar(c.generation, c.definition, c.price_precision, 3, c.bar, true);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), c.expected);
    EXPECT_EQ(store.total_bars(), 4u);
    EXPECT_EQ(*store.find(series())->tail(), bar(4));
    // Still 2: one for the install, one for the live bar added during setup.
    EXPECT_EQ(store.series_bars(series())->publication_sequence, 2u);
  }
  // Without a tail, the last installed bar cannot be replaced live.
  SeriesStore store;
  install(store, InstallMode::Replace, 1, bars(1, 3));
  EXPECT_EQ(store.add_live_bar(1, series(), 2, 3, bar(3), true).error(), E::conflicting_series_snapshot(1));
}

// The installed bar already has the highest number, so no live bar can follow it. The offered bar
// has a later time and a non-zero number, which leaves the missing successor as the reason for the
// refusal.
TEST(SeriesStore, LiveSequenceAtTheTopOverflows) {
  SeriesStore store;
  CanonicalBar top = bar(1);
  top.source_sequence = kMax;
  install(store, InstallMode::Replace, 1, {top});
  CanonicalBar next = bar(2);
  next.source_sequence = 1;
  EXPECT_EQ(store.add_live_bar(1, series(), 2, 3, next, true).error(),
            MarketEngineError(Kind::CapacityOverflow));
}

// What happens to the live tail depends on the mode and on where the new history ends. The tail
// closes at 120, so it can be told apart from an installed bar 4.
TEST(SeriesStore, TailCarryPerMode) {
  // History 1..3, live tail 4 at bar(4)'s time (forming).
  struct Case {
    std::string name;
    InstallMode mode;
    std::vector<CanonicalBar> history;
    std::vector<std::uint64_t> sequences;
    std::uint64_t total;
  };
  // Number 3 at minute 4: a history that reaches the tail's time with fewer bars before it, so
  // number and minute no longer match.
  CanonicalBar at_tail_time = bar(4);
  at_tail_time.source_sequence = 3;
  std::vector<CanonicalBar> extend_to_tail = bars(1, 2);
  extend_to_tail.push_back(at_tail_time);
  // In the Extend case with bar 2 alone, the live bar of minute 4 survives but becomes sequence 3,
  // one after the history's last bar, giving {2, 3}. Keeping its old number 4 would leave a gap.
  // Repair with 1..2 drops the tail, so only those two remain.
  const std::vector<Case> cases = {
      {"replace ending before the tail keeps it", InstallMode::Replace, bars(1, 3), {1, 2, 3, 4}, 4},
      {"extend ending at the tail's time keeps the tail in its place",
       InstallMode::Extend,
       extend_to_tail,
       {1, 2, 3},
       3},
      {"extend ending before the tail renumbers it", InstallMode::Extend, bars(2, 2), {2, 3}, 2},
      {"repair never keeps the tail", InstallMode::Repair, bars(1, 2), {1, 2}, 2},
      {"replace reaching the tail's time drops it", InstallMode::Replace, bars(1, 4), {1, 2, 3, 4}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeriesStore store;
    install(store, InstallMode::Replace, 1, bars(1, 3));
    live(store, bar(4, 120));
    const SharedSeriesSnapshot result = install(store, c.mode, 1, c.history);
    ASSERT_TRUE(result);
    EXPECT_EQ(sequences(*result), c.sequences);
    EXPECT_EQ(store.total_bars(), c.total);
    // Install, live bar and second install are one publication each; carrying a tail along costs
    // no extra one.
    EXPECT_EQ(result->publication_sequence, 3u);
    const CanonicalSeries* entry = store.find(series());
    // A carried tail keeps its close and its forming flag, and its state becomes Replaced instead
    // of the Appended it had before the install.
    if (entry->tail()) {
      EXPECT_EQ(entry->tail()->close, 120);
      EXPECT_TRUE(result->last_bar_forming);
      EXPECT_EQ(entry->tail_state(), TailState::Replaced);
    } else {
      EXPECT_FALSE(result->last_bar_forming);
    }
  }
}

TEST(SeriesStore, ReplaceAfterAnExtendKeepsTheCarriedTailInOrder) {
  // The extend renumbers the live tail to follow its shorter history (31 at
  // minute 46); the replace that follows in the same generation carries it
  // again behind bars up to 38, so it must be renumbered there too.
  SeriesStore store;
  install(store, InstallMode::Replace, 1, bars(1, 45));
  live(store, bar(46, 120));
  const SharedSeriesSnapshot extended = install(store, InstallMode::Extend, 1, bars(1, 30));
  ASSERT_TRUE(extended);
  EXPECT_EQ(extended->bars->back().source_sequence, 31u);

  const SharedSeriesSnapshot replaced = install(store, InstallMode::Replace, 1, bars(1, 38));
  ASSERT_TRUE(replaced);
  // The 38 bars of the history plus the carried tail.
  ASSERT_EQ(replaced->bar_count(), 39u);
  const CanonicalBar& tail = replaced->bars->back();
  EXPECT_EQ(tail.source_sequence, 39u);
  // Renumbering touches the sequence only. The tail is now 39 but still stands at minute 46 with
  // its own close.
  EXPECT_EQ(tail.exchange_timestamp, bar(46).exchange_timestamp);
  EXPECT_EQ(tail.close, 120);
  EXPECT_TRUE(replaced->last_bar_forming);
  EXPECT_EQ(store.total_bars(), 39u);

  // Live bars continue from the renumbered tail, not from its old number.
  CanonicalBar next = bar(47);
  next.source_sequence = 40;
  EXPECT_TRUE(store.add_live_bar(1, series(), 2, 3, next, true));
  // Its time lies after the tail's, so only the number is wrong: 32 would have followed the tail
  // when it was 31.
  CanonicalBar stale = bar(48);
  stale.source_sequence = 32;
  EXPECT_FALSE(store.add_live_bar(1, series(), 2, 3, stale, true));
}

// The store's own promises, checked over every series after each step: bars
// numbered one after another in time order, pending bars only behind a tail,
// the forming flag that of the tail, and the global count the sum of the
// series' counts.
testing::AssertionResult holds_its_invariants(const SeriesStore& store) {
  // Checking stops at the first broken rule and says which instrument and bars broke it. The sum
  // built here is compared with the store's own total at the end.
  std::uint64_t total = 0;
  for (const auto& [definition, entry] : store.series()) {
    // The rules are tested on the joined series, since a gap could sit exactly where installed
    // bars, pending bars and tail meet.
    const SharedSeriesSnapshot materialised = entry.shared_bars();
    const auto held = materialised->bar_span();
    if (held.empty())
      return testing::AssertionFailure() << definition.instrument_id << " holds no bars";
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (!validate_canonical_bar(held[i]))
        return testing::AssertionFailure() << definition.instrument_id << " bar " << i << " is invalid";
      if (i == 0)
        continue;
      if (held[i].source_sequence != held[i - 1].source_sequence + 1 ||
          held[i].exchange_timestamp <= held[i - 1].exchange_timestamp)
        return testing::AssertionFailure()
               << definition.instrument_id << " holds sequence " << held[i - 1].source_sequence << " at "
               << held[i - 1].open_time << " followed by " << held[i].source_sequence << " at "
               << held[i].open_time;
    }
    if (!entry.pending().empty() && !entry.tail())
      return testing::AssertionFailure() << definition.instrument_id << " has pending bars without a tail";
    // tail_forming() is read only when there is a tail; without one the snapshot's flag must be
    // false.
    if (materialised->last_bar_forming != (entry.tail() && entry.tail_forming()))
      return testing::AssertionFailure() << definition.instrument_id << " has the wrong forming flag";
    if ((entry.tail_state() == TailState::None) != !entry.tail())
      return testing::AssertionFailure() << definition.instrument_id << " has the wrong tail state";
    // The entry's own count must match the bars that materialising it really yields.
    if (entry.bar_count() != held.size())
      return testing::AssertionFailure() << definition.instrument_id << " counts its bars wrongly";
    total += held.size();
  }
  if (total != store.total_bars())
    return testing::AssertionFailure() << "total_bars " << store.total_bars() << " for " << total << " bars";
  return testing::AssertionSuccess();
}

TEST(SeriesStore, RandomOperationsKeepOrderSequenceAndCounts) {
  // Two series on a minute grid, a bar limit that some installs hit, and a few
  // provider generations. Histories mostly agree with one another (a bar's
  // close depends on its minute, sometimes on a variant) and are numbered from
  // their minute or from an offset, so replaces in one generation succeed
  // often enough to meet tails renumbered by extends and live bars.
  constexpr std::uint64_t kBarLimit = 150;
  const std::vector<SeriesDefinition> definitions = {series("BTC"), series("ETH")};
  // The fixed seed makes a failing step repeatable. The generator's output is laid down by the C++
  // standard but the distribution's is not, so another standard library may take a different walk.
  std::mt19937_64 random(20'261'215);
  // Both ends are included, so pick(0, 99) < 2 holds in 2 of 100 draws.
  const auto pick = [&](std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
  };
  // Sets number and minute apart, which bar() alone would tie together.
  const auto at = [](std::uint64_t sequence, std::uint64_t minute, std::int64_t close) {
    CanonicalBar b = bar(minute, close);
    b.source_sequence = sequence;
    return b;
  };
  // Copies the bars out of the store, so the result stays a true picture of the earlier state
  // after the next operation.
  const auto state_of = [](const SeriesStore& store) {
    std::map<SeriesDefinition, std::vector<CanonicalBar>> out;
    for (const auto& [definition, entry] : store.series()) {
      const SharedSeriesSnapshot materialised = entry.shared_bars();
      out.emplace(definition, *materialised->bars);
    }
    return out;
  };

  using State = std::map<SeriesDefinition, std::vector<CanonicalBar>>;
  // Writes each bar as sequence@time/close, with the open time cut to its last five digits to keep
  // failure messages readable.
  const auto describe = [](const State& state) {
    std::string out;
    for (const auto& [definition, held] : state) {
      out += definition.instrument_id + ":";
      for (const CanonicalBar& b : held)
        out += " " + std::to_string(b.source_sequence) + "@" + std::to_string(b.open_time % 100'000) + "/" +
               std::to_string(b.close);
      out += "\n";
    }
    return out;
  };

  SeriesStore store(SERIES_LIMIT, kBarLimit);
  std::uint64_t generation = 1;
  std::map<SeriesDefinition, std::uint64_t> publication;
  std::uint64_t installs = 0;
  std::uint64_t live_bars = 0;
  for (int step = 0; step < 20'000; ++step) {
    const SeriesDefinition& definition = definitions[pick(0, 1)];
    const auto before = state_of(store);
    const std::uint64_t total_before = store.total_bars();
    const CanonicalSeries* entry = store.find(definition);
    // A series not yet held counts as 0, so its first install is expected to publish 1.
    const std::uint64_t publication_before =
        entry == nullptr ? 0 : entry->shared_bars()->publication_sequence;
    bool changed = false;
    std::string operation;

    // After a step up, live bars are refused as stale for each series until an install brings it
    // to the new generation.
    if (pick(0, 99) < 2)
      ++generation;
    // An unknown series has to be installed first; the live branch reads its last bar through
    // entry.
    if (entry == nullptr || pick(0, 99) < 30) {
      const auto mode = static_cast<InstallMode>(pick(0, 2));
      const std::uint64_t first_minute = pick(1, 80);
      const std::uint64_t count = pick(1, 50);
      // One history in four gets a start number unrelated to its minute; the others are numbered
      // by minute and so can agree with each other.
      const std::uint64_t first_sequence = pick(0, 3) == 0 ? pick(1, 80) : first_minute;
      // Normal closes run from 100 to 104, the variant's from 107 to 111, so a variant history
      // contradicts a normal one at each minute they share. Minute 8, for example, closes at 103
      // or at 110.
      const std::int64_t variant = pick(0, 9) == 0 ? 7 : 0;
      std::vector<CanonicalBar> history;
      for (std::uint64_t i = 0; i < count; ++i)
        history.push_back(at(first_sequence + i, first_minute + i,
                             100 + static_cast<std::int64_t>((first_minute + i) % 5) + variant));
      // One install in twenty comes from the previous generation, to meet the stale check. The
      // generation starts at 1, so the subtraction cannot go below 0.
      const std::uint64_t given = pick(0, 19) == 0 ? generation - 1 : generation;
      operation = "install mode " + std::to_string(static_cast<int>(mode)) + " minutes " +
                  std::to_string(first_minute) + ".." + std::to_string(first_minute + count - 1) +
                  " from sequence " + std::to_string(first_sequence) + " generation " + std::to_string(given);
      const auto installed = store.install(mode, given, definition, 2, 3, std::move(history));
      changed = installed.has_value();
      installs += changed ? 1 : 0;
      if (installed) {
        // An identical re-install returns the current state unchanged.
        const bool same = state_of(store) == before;
        EXPECT_EQ((*installed)->publication_sequence, same ? publication_before : publication_before + 1)
            << operation;
      }
    } else {
      const SharedSeriesSnapshot current = entry->shared_bars();
      const CanonicalBar& last = current->bars->back();
      // Turns the open time, in seconds, back into its minute on the grid. The number would not
      // do, since renumbering separates it from the minute.
      const std::uint64_t last_minute = static_cast<std::uint64_t>((last.open_time - bar(0).open_time) / 60);
      CanonicalBar next;
      // Two draws in five update the last bar, two append one to three minutes later, and one
      // mixes number and time freely. The last kind is mostly wrong but can hit a valid bar, so
      // the code below goes by the store's answer and not by the kind drawn.
      switch (pick(0, 4)) {
        case 0:
        case 1:
          next = at(last.source_sequence, last_minute, 100 + static_cast<std::int64_t>(pick(0, 20)));
          operation = "live bar replacing " + std::to_string(last.source_sequence);
          break;
        case 2:
        case 3:
          next = at(last.source_sequence + 1, last_minute + pick(1, 3), 100);
          operation = "live bar after " + std::to_string(last.source_sequence);
          break;
        default:
          next = at(last.source_sequence + pick(0, 2), last_minute + pick(0, 2) - 1, 100);
          operation = "odd live bar";
          break;
      }
      const auto added = store.add_live_bar(generation, definition, 2, 3, next, pick(0, 3) != 0);
      changed = added.has_value();
      live_bars += changed ? 1 : 0;
      if (added) {
        // An accepted live bar publishes even if it repeats the tail's values, unlike an identical
        // install.
        EXPECT_EQ(store.find(definition)->publication_sequence(), publication_before + 1) << operation;
      }
    }

    // Ends the walk at the first violation, as later steps would only build on a broken state.
    ASSERT_TRUE(holds_its_invariants(store)) << "after step " << step << ": " << operation << " on\n"
                                             << describe(before);
    if (!changed) {
      const State after = state_of(store);
      EXPECT_TRUE(after == before) << operation << " refused, yet changed\n"
                                   << describe(before) << "to\n"
                                   << describe(after);
      EXPECT_EQ(store.total_bars(), total_before) << operation;
    }
  }
  // The walk must have exercised both kinds of change, not only refusals.
  EXPECT_GT(installs, 1000u);
  EXPECT_GT(live_bars, 1000u);
}

// Without live bars there is nothing to join, so the installed snapshot itself is handed out. With
// a tail, each call builds a new snapshot: equal content under different handles. A series that is
// not held gives null.
TEST(SeriesStore, MaterialisingWithoutLiveBarsReturnsTheInstalledSnapshot) {
  SeriesStore store;
  const SharedSeriesSnapshot installed = install(store, InstallMode::Replace, 1, bars(1, 3));
  EXPECT_EQ(store.find(series())->shared_bars(), installed);
  EXPECT_EQ(store.series_bars(series()), installed);
  EXPECT_EQ(store.series_bars(series("ETH")), nullptr);
  live(store, bar(4));
  const SharedSeriesSnapshot first = store.series_bars(series());
  const SharedSeriesSnapshot second = store.series_bars(series());
  EXPECT_NE(first, second);
  EXPECT_EQ(sequences(*first), sequences(*second));
  EXPECT_EQ(installed->bar_count(), 3u);
}

// Instruments go in as D, B, A, C, so the expected eviction of B before C cannot come from
// insertion order.
TEST(SeriesStore, CompactionEvictsInDefinitionOrderAndSubtractsEveryBar) {
  SeriesStore store;
  for (const char* instrument : {"D", "B", "A", "C"})
    install(store, InstallMode::Replace, 1, bars(1, 2), series(instrument));
  // B now holds four bars, two of them live. The total is 4 × 2 + 2 = 10, and evicting B has to
  // subtract its live bars too.
  ASSERT_TRUE(store.add_live_bar(1, series("B"), 2, 3, bar(3), true));
  ASSERT_TRUE(store.add_live_bar(1, series("B"), 2, 3, bar(4), true));
  ASSERT_EQ(store.total_bars(), 10u);

  const auto evictable_unless_a = [](const SeriesDefinition& definition) {
    return definition.instrument_id != "A";
  };
  // Two of four series must go. A comes first in order but the predicate protects it, so B and C
  // are evicted and 10 - 4 - 2 = 4 bars stay.
  EXPECT_EQ(store.compact_and_publish(2, kMax, evictable_unless_a),
            (std::vector<SeriesDefinition>{series("B"), series("C")}));
  EXPECT_EQ(store.total_bars(), 4u);
  EXPECT_NE(store.find(series("A")), nullptr);
  EXPECT_NE(store.find(series("D")), nullptr);
  // Even with a budget of nothing, a protected series is kept: D goes and A's two bars remain.
  EXPECT_EQ(store.compact_and_publish(0, 0, evictable_unless_a),
            (std::vector<SeriesDefinition>{series("D")}));
  EXPECT_EQ(store.total_bars(), 2u);
}

}  // namespace
}  // namespace torvelane::market_engine
