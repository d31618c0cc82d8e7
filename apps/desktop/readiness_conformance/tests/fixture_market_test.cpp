/*
 * Checks that the fixture market publishes a small snapshot under the generation that follows the
 * client's retained one, and that it stops with an error text when a step fails. Successful runs
 * use the real replay client twice in a row, which shows the generation going from 1 to 2.
 * Failures come from an exhausted client, a client with a scripted answer, or a request for zero
 * bars.
 */
#include "readiness_conformance/fixture_market.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "chart_integration/fixture_replay.hpp"

namespace torvelane::readiness_conformance {
namespace {

using chart_integration::ApplyResult;
using chart_integration::ChartMarketUpdate;
using chart_integration::ReplayOutcome;
using chart_integration::ReplayWindow;

// A client that answers every snapshot with a fixed outcome and keeps what a
// real consumer would have kept, or nothing.
class ScriptedClient final : public ReplayClient {
 public:
  ScriptedClient(ReplayOutcome::Kind answer, bool retains) : answer_(answer), retains_(retains) {}

  // The real client does the work but its answer is dropped, and callers see the fixed one. This
  // lets a client claim Applied while holding nothing, or refuse while still holding a window.
  ApplyResult apply(ChartMarketUpdate update) override {
    auto real = real_.apply(std::move(update));
    if (!retains_)
      kept_.reset();
    else
      kept_ = real_.retained();
    return ReplayOutcome{answer_, std::nullopt, chart_integration::REASON_SEQUENCE_GAP};
  }
  const std::optional<ReplayWindow>& retained() const override { return kept_; }

 private:
  ReplayOutcome::Kind answer_;
  bool retains_;
  ChartReplayClient real_{FIXTURE_MARKET_CLIENT_BARS};
  std::optional<ReplayWindow> kept_;
};

TEST(FixtureMarket, PublishesUnderTheClientsNextGeneration) {
  ChartReplayClient client(FIXTURE_MARKET_CLIENT_BARS);
  auto first = run_fixture_market(client, FIXTURE_SNAPSHOT_BARS);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->publication.header.publication_generation, 1u);
  EXPECT_EQ(first->publication.batch.bars().size(), 2u);
  EXPECT_EQ(first->publication.instrument.instrument_id, "instrument:fixture:tvx:xnas");
  EXPECT_EQ(first->retained.publication_generation(), 1u);
  EXPECT_EQ(first->consumer_label.size(), 27u);
  EXPECT_EQ(first->display_text, "deterministic fixture \xC2\xB7 disconnected");
  // Bytes, not characters: the middle dot takes two bytes in UTF-8, so 36 characters make 37.
  EXPECT_EQ(first->display_text.size(), 37u);
  // The result shares the client's bars rather than copying them.
  EXPECT_EQ(first->retained.shared_bars(), client.retained()->shared_bars());

  auto second = run_fixture_market(client, FIXTURE_SNAPSHOT_BARS);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->publication.header.publication_generation, 2u);
  EXPECT_EQ(client.retained()->publication_generation(), 2u);
  EXPECT_EQ(second->publication.batch.bars(), first->publication.batch.bars());
  // The bars are equal, so the checksum must cover more than the bars.
  EXPECT_NE(second->publication.checksum(), first->publication.checksum());
}

TEST(FixtureMarket, RefusesWhatCannotBePublished) {
  // Brings a client to the largest generation, 18446744073709551615, whose successor would wrap to
  // 0.
  ChartReplayClient exhausted(FIXTURE_MARKET_CLIENT_BARS);
  auto snapshot = chart_integration::fixture_replay_snapshot(FIXTURE_SNAPSHOT_BARS);
  ASSERT_TRUE(snapshot);
  auto last = chart_integration::republish_publication(*snapshot, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(last);
  ASSERT_TRUE(exhausted.apply(ChartMarketUpdate(std::move(last).value())));

  // The first two retain a window, so only their answer can cause the refusal; the third answers
  // Applied and fails on the empty window instead.
  ScriptedClient ignoring(ReplayOutcome::Kind::Ignored, true);
  ScriptedClient recovering(ReplayOutcome::Kind::ResnapshotRequired, true);
  ScriptedClient forgetting(ReplayOutcome::Kind::Applied, false);
  ChartReplayClient fresh(FIXTURE_MARKET_CLIENT_BARS);
  struct Case {
    const char* name;
    // A reference, so that the clients' state can be inspected after the loop.
    ReplayClient& client;
    std::uint64_t bars;
    std::string error;
  };
  const Case cases[] = {
      {"generation at its maximum", exhausted, 2, "desktop fixture generation overflow"},
      {"ignored", ignoring, 2, "fixture update did not publish a client generation"},
      {"recovery asked", recovering, 2, "fixture update did not publish a client generation"},
      {"nothing retained", forgetting, 2, "fixture snapshot did not retain a generation"},
      {"no bars", fresh, 0, "invalid replay stream: stream snapshot contains 0 items; maximum is 32769"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto market = run_fixture_market(c.client, c.bars);
    ASSERT_FALSE(market);
    EXPECT_EQ(market.error(), c.error);
  }
  // Nothing was offered to the exhausted client.
  EXPECT_EQ(exhausted.retained()->publication_generation(), std::numeric_limits<std::uint64_t>::max());
  // The request for zero bars fails before the client holds anything.
  EXPECT_FALSE(fresh.retained().has_value());
}

}  // namespace
}  // namespace torvelane::readiness_conformance
