/*
 * Runs the gap recovery contract against the terminal's own consumers, which must pass, and then
 * against deliberately broken ones, which must make it fail. The broken consumers wrap or call the
 * real ones and alter one behaviour each, so the contract is shown to notice that single fault.
 * They are put in by replacing one factory or function in the subjects before the run. The
 * comparison of retained bars is tested separately.
 */
#include "readiness_conformance/gap_recovery_contract.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "chart_integration/fixture_replay.hpp"

namespace torvelane::readiness_conformance {
namespace {

using chart_integration::ApplyResult;
using chart_integration::ChartMarketUpdate;
using chart_integration::ChartPublication;
using chart_integration::ReplayWindow;

// The chart's own consumer, with one fault put in front of it.
class FaultyClient final : public ReplayClient {
 public:
  enum class Fault : std::uint8_t {
    // A snapshot that is not newer than what it holds is taken anyway.
    AcceptsDuplicateSnapshot,
    // Such a snapshot is refused, but the held bars are dropped with it.
    DropsBarsOnRejection,
  };

  FaultyClient(std::uint64_t bar_limit, Fault fault)
      : bar_limit_(bar_limit), real_(bar_limit), fault_(fault) {}

  // Updates other than snapshots, the first snapshot and newer ones go straight to the real
  // client. The fault acts only on a snapshot whose generation is at or below the held one, for
  // example 5 or 4 while 5 is held.
  ApplyResult apply(ChartMarketUpdate update) override {
    auto* snapshot = std::get_if<ChartPublication>(&update);
    const auto& held = real_.retained();
    const bool stale = snapshot != nullptr && held.has_value() &&
                       snapshot->header.publication_generation <= held->publication_generation();
    if (!stale)
      return real_.apply(std::move(update));
    if (fault_ == Fault::AcceptsDuplicateSnapshot) {
      // Renumbering to one above the held generation makes the real client take it: with 5 held, a
      // repeated 5 goes in as 6.
      auto newer = chart_integration::republish_publication(*snapshot, held->publication_generation() + 1);
      return real_.apply(ChartMarketUpdate(std::move(newer).value()));
    }
    // The real refusal is taken first so that the answer stays genuine; only then does a new
    // client with the same bar limit replace the old one, and retained() turns empty.
    auto refused = real_.apply(std::move(update));
    real_ = ChartReplayClient(bar_limit_);
    return refused;
  }
  const std::optional<ReplayWindow>& retained() const override { return real_.retained(); }

 private:
  std::uint64_t bar_limit_;
  ChartReplayClient real_;
  Fault fault_;
};

// The market engine's book, except that an update of sequence 13 is applied
// as if it were the next one.
class GapBlindBook final : public DepthBook {
 public:
  market_engine::OrderBookResult apply_snapshot(const market_engine::DepthUpdate& snapshot) override {
    return real_.apply_snapshot(snapshot);
  }
  market_engine::OrderBookResult apply_depth_update(const market_engine::DepthLevelUpdate& update) override {
    market_engine::DepthLevelUpdate next = update;
    // Rewriting the sequence to the one after the book's last hides the gap: a book at 11 receives
    // 13 as 12 and sees nothing missing. Other sequences keep the real checks.
    if (next.metadata.source_sequence == 13)
      next.metadata.source_sequence = real_.to_snapshot().last_sequence + 1;
    return real_.apply_depth_update(next);
  }
  market_engine::OrderBookSnapshot to_snapshot() const override { return real_.to_snapshot(); }

 private:
  MarketOrderBook real_;
};

TEST(GapRecoveryContract, TheTerminalsConsumersPassAllTenCases) {
  auto cases = run_gap_recovery_contract();
  ASSERT_TRUE(cases) << cases.error();
  EXPECT_TRUE(cases->all());
  EXPECT_TRUE(cases->chart_ordering_fault_rejected);
  EXPECT_TRUE(cases->current_order_book_selection_recovers);
}

TEST(GapRecoveryContract, AFaultyConsumerFailsTheWholeContract) {
  struct Case {
    const char* name;
    std::function<void(ContractSubjects&)> break_it;
  };
  const Case cases[] = {
      {"replay client accepts a duplicate snapshot",
       [](ContractSubjects& s) {
         s.replay_client = [](std::uint64_t limit) -> std::unique_ptr<ReplayClient> {
           return std::make_unique<FaultyClient>(limit, FaultyClient::Fault::AcceptsDuplicateSnapshot);
         };
       }},
      {"replay client drops its bars on a rejection",
       [](ContractSubjects& s) {
         s.replay_client = [](std::uint64_t limit) -> std::unique_ptr<ReplayClient> {
           return std::make_unique<FaultyClient>(limit, FaultyClient::Fault::DropsBarsOnRejection);
         };
       }},
      {"order book accepts the update of sequence 13",
       [](ContractSubjects& s) {
         s.order_book = []() -> std::unique_ptr<DepthBook> { return std::make_unique<GapBlindBook>(); };
       }},
      {"ladder rebuilds rows for another instrument",
       [](ContractSubjects& s) {
         s.ladder = [](terminal_ui::OrderBookLadderRequest request,
                       const market_engine::OrderBookSnapshot& book) {
           // Copying the book's own identity into the request makes the two agree, whatever
           // instrument or session the caller asked for.
           request.instrument_id = book.instrument_id;
           request.session_generation = book.revision;
           return terminal_ui::build_order_book_rows(request, book);
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh subjects for each case, so one fault does not mix with another.
    ContractSubjects subjects = terminal_contract_subjects();
    c.break_it(subjects);
    auto result = run_gap_recovery_contract(subjects);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "desktop gap recovery contract failed");
  }
}

TEST(GapRecoveryContract, RetainedGenerationsCompareBarForBar) {
  ChartReplayClient a(CHART_SCENARIO_BARS);
  ChartReplayClient b(CHART_SCENARIO_BARS);
  // Two clients that hold nothing compare equal.
  EXPECT_TRUE(chart_bars_snapshot_eq(a.retained(), b.retained()));
  ASSERT_TRUE(a.apply(ChartMarketUpdate(chart_integration::fixture_replay_snapshot(2).value())));
  EXPECT_FALSE(chart_bars_snapshot_eq(a.retained(), b.retained()));
  // Clients fed separately compare equal when their bars agree; a third bar below breaks the
  // equality.
  ASSERT_TRUE(b.apply(ChartMarketUpdate(chart_integration::fixture_replay_snapshot(2).value())));
  EXPECT_TRUE(chart_bars_snapshot_eq(a.retained(), b.retained()));
  ChartReplayClient c(CHART_SCENARIO_BARS);
  ASSERT_TRUE(c.apply(ChartMarketUpdate(chart_integration::fixture_replay_snapshot(3).value())));
  EXPECT_FALSE(chart_bars_snapshot_eq(a.retained(), c.retained()));
}

}  // namespace
}  // namespace torvelane::readiness_conformance
