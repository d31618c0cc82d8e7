// Random sequences of fixture snapshots, deltas and updates against one
// consumer, with its invariants checked after every message.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "chart_integration/fixture_replay.hpp"
#include "chart_integration/replay_consumer.hpp"

namespace torvelane::chart_integration {
namespace {

using OutcomeKind = ReplayOutcome::Kind;

// Fixture sequences run from 1 to this number, and the generated messages are clamped to it so
// that each refers to an existing bar.
constexpr std::uint64_t kBars = 400;

// A window the consumer handed out, beside a separate copy of its bars. Comparing the two at the
// end of a seed reveals a later write into shared storage.
struct Held {
  ReplayWindow window;
  std::vector<ReplayBar> contents;
};

// A failed ASSERT returns from this helper only, not from the test, so the caller has to look for
// failures itself.
void expect_invariants(const ReplayConsumer& consumer) {
  const std::uint8_t status = consumer.status();
  EXPECT_TRUE(status == 0 || status == 1 || status == 2 || status == 4 || status == STATUS_CURRENT)
      << int(status);
  // Messages that arrive before the first snapshot must not move the status away from 0.
  if (!consumer.window()) {
    EXPECT_EQ(status, 0);
    return;
  }
  const ReplayWindow& window = *consumer.window();
  const std::vector<ReplayBar>& bars = window.bars();
  ASSERT_FALSE(bars.empty());
  EXPECT_LE(bars.size(), consumer.window_limit());
  // Both ends count: a window from 3 to 5 holds 5 - 3 + 1 = 3 bars.
  EXPECT_EQ(window.last_sequence() - window.first_sequence() + 1, bars.size());
  for (std::size_t i = 0; i < bars.size(); ++i) {
    EXPECT_EQ(bars[i].bar.source_sequence, window.first_sequence() + i);
    EXPECT_TRUE(validate_replay_bar(bars[i]));
    if (i > 0) {
      EXPECT_GT(bars[i].provenance.exchange_nanos, bars[i - 1].provenance.exchange_nanos);
    }
  }
  EXPECT_TRUE(consumer.instrument().has_value());
  EXPECT_TRUE(consumer.bar_definition().has_value());
  const ReplayCursor& cursor = consumer.cursor();
  // Holds in this direction only. A pending gap is not ruled out here, because a replacement of
  // the newest bar is applied even while one is pending.
  if (status == STATUS_CURRENT) {
    EXPECT_TRUE(cursor.positioned());
  }
  if (cursor.positioned()) {
    // The cursor stands just after the window's newest bar.
    EXPECT_EQ(cursor.next_sequence, window.last_sequence() + 1);
    EXPECT_EQ(cursor.last_exchange_nanos, bars.back().provenance.exchange_nanos);
  }
}

TEST(ReplayConsumerProperty, KeepsItsInvariantsOverRandomFixtureStreams) {
  std::vector<ReplayBar> fixture;
  for (const CanonicalBar& raw : fixture_raw_bars(kBars))
    fixture.push_back(fixture_provenance(raw));
  // Sequence 1 is at index 0. at() throws for a sequence outside the fixture, including 0, which
  // wraps to a huge index.
  const auto bar = [&fixture](std::uint64_t sequence) { return fixture.at(sequence - 1); };

  // What the streams reached, so that the property cannot hold vacuously:
  // errors, applied, ignored, and a resnapshot for reasons 1, 2 and 4.
  std::array<int, 6> reached{};
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 random(seed);
    // Gives 0 to bound - 1, so bound must not be 0. The C++ standard fixes this engine's numbers
    // for a seed, whereas the library's distributions may differ between implementations.
    const auto below = [&random](std::uint64_t bound) { return random() % bound; };
    // Limits from 1 to 40; a limit of 0 would leave no bars to install.
    ReplayConsumer consumer(1 + below(40));
    std::uint64_t publication_generation = 1;
    std::vector<Held> held;

    for (int step = 0; step < 600; ++step) {
      const std::uint64_t newest = consumer.window() ? consumer.window()->last_sequence() : 1;
      ChartMarketUpdate message = ReplayDelta{};
      // Of ten draws, one makes a snapshot, four a delta, one a bar of another session or schema,
      // and four an update.
      switch (below(10)) {
        case 0: {
          // A snapshot, usually further on and newer, sometimes stale.
          const std::uint64_t last =
              std::min<std::uint64_t>(kBars - 1, newest + below(5) + (below(4) == 0 ? 0 : 1));
          auto built = fixture_replay_snapshot(last);
          ASSERT_TRUE(built);
          // One time in four the generation stays the same, which makes a snapshot that may not
          // advance the current one.
          publication_generation += below(4) == 0 ? 0 : 1;
          auto republished = republish_publication(*built, publication_generation);
          ASSERT_TRUE(republished);
          message = std::move(republished).value();
          break;
        }
        case 1:
        case 2:
        case 3:
        case 4: {
          // A delta near the newest bar: old, next or ahead.
          const std::uint64_t sequence =
              std::clamp<std::uint64_t>(newest + 1 + below(4) - (below(3) == 0 ? 2 : 0), 2, kBars);
          // With newest 10 the sequence is 11 to 14, or 9 to 12 when 2 is taken off. The lower
          // bound of 2 keeps the preceding sequence at 1 or more.
          message = ReplayDelta{bar(sequence), sequence - 1, sequence};
          break;
        }
        case 5: {
          // A bar from another session or schema.
          const std::uint64_t sequence = std::min(newest + 1, kBars);
          ReplayBar other = bar(sequence);
          if (below(2) == 0)
            other.provenance.session_generation = 2;
          else
            other.provenance.schema_version = 2;
          message = ReplayDelta{std::move(other), sequence - 1, sequence};
          break;
        }
        default: {
          // An update: a tail replacement, an append, or either with the
          // wrong operation.
          const std::uint64_t sequence = std::min(newest + below(2), kBars);
          ReplayBar forming = bar(sequence);
          forming.bar.volume += static_cast<std::int64_t>(below(100));
          // The newest bar is to be replaced and a later one appended; one time in eight the flag
          // is inverted to provoke a refusal.
          const bool appends = below(8) == 0 ? (sequence == newest) : (sequence != newest);
          message = ReplayUpdate{std::move(forming), 1 + below(1000), 0, appends};
          break;
        }
      }

      const ReplayCursor cursor = consumer.cursor();
      const std::uint8_t status = consumer.status();
      // Comparing this pointer later shows that the same stored bars are still in place, not
      // merely equal ones.
      const ReplayWindow::Bars before = consumer.window() ? consumer.window()->shared_bars() : nullptr;
      auto outcome = consumer.apply(std::move(message));
      if (!outcome) {
        // A refused message must leave the cursor, the status and the window as they were.
        ++reached[0];
        EXPECT_EQ(consumer.cursor(), cursor) << outcome.error().display();
        EXPECT_EQ(consumer.status(), status);
        EXPECT_EQ(consumer.window() ? consumer.window()->shared_bars() : nullptr, before);
      } else if (outcome->kind == OutcomeKind::Applied) {
        ++reached[1];
        EXPECT_EQ(consumer.status(), STATUS_CURRENT);
        ASSERT_TRUE(outcome->window);
        EXPECT_EQ(outcome->window->shared_bars(), consumer.window()->shared_bars());
        if (below(20) == 0)
          held.push_back({*outcome->window, outcome->window->bars()});
      } else if (outcome->kind == OutcomeKind::ResnapshotRequired) {
        if (outcome->reason == REASON_SEQUENCE_GAP)
          ++reached[3];
        else if (outcome->reason == REASON_SCHEMA_CHANGED)
          ++reached[4];
        else if (outcome->reason == REASON_SESSION_CHANGED)
          ++reached[5];
        // The reason in the outcome and the consumer's own status must not drift apart.
        EXPECT_EQ(outcome->reason, consumer.status());
        EXPECT_NE(consumer.status(), STATUS_CURRENT);
      } else {
        ++reached[2];
        EXPECT_EQ(consumer.window() ? consumer.window()->shared_bars() : nullptr, before);
      }
      expect_invariants(consumer);
      // Stops at the first broken step, because later steps would only report its consequences.
      if (::testing::Test::HasFailure())
        return;
    }
    // Windows handed out earlier still hold what they held.
    for (const Held& h : held)
      EXPECT_EQ(h.window.bars(), h.contents);
  }
  // Changing the seeds, the weights or the number of steps can leave one of these outcomes
  // unreached, and then the test fails here.
  for (std::size_t i = 0; i < reached.size(); ++i)
    EXPECT_GT(reached[i], 0) << "outcome " << i << " never reached";
}

}  // namespace
}  // namespace torvelane::chart_integration
